// Basic types and constants that host code written for the original class
// framework expects to find. Header-only; no state.
#pragma once

#include <cstddef>
#include <cstdint>

// Maps Windows-style names to fixed-width or pointer-wide types, packs colours into one integer
// and marks the symbols that a shared library exports.
typedef int BOOL;
typedef unsigned int UINT;
typedef uint32_t DWORD;
// Stays 32 bits wide even where the compiler's long has 64, so long cannot stand in for it.
typedef int32_t LONG;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef char TCHAR;
typedef const char* LPCTSTR;
typedef const char* LPCSTR;
typedef char* LPTSTR;
typedef char* LPSTR;
typedef void* HANDLE;
typedef uint32_t COLORREF;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LPARAM;
typedef uintptr_t WPARAM;
typedef intptr_t LRESULT;
typedef long HRESULT;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef MAX_PATH
#define MAX_PATH 260
#endif

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

// Red lies in the low byte: RGB(1, 2, 3) gives 0x030201. Each part is cut to eight bits first, so
// 256 counts as 0.
#define RGB(r, g, b)                                                                                   \
  (static_cast<COLORREF>((static_cast<BYTE>(r)) | (static_cast<COLORREF>(static_cast<BYTE>(g)) << 8) | \
                         (static_cast<COLORREF>(static_cast<BYTE>(b)) << 16)))
#define GetRValue(c) (static_cast<BYTE>((c)&0xff))
#define GetGValue(c) (static_cast<BYTE>(((c) >> 8) & 0xff))
#define GetBValue(c) (static_cast<BYTE>(((c) >> 16) & 0xff))

#define FW_API __attribute__((visibility("default")))
