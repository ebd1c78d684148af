// The few names of the original class framework that the library's public
// interface uses: BOOL and UINT, TRUE and FALSE, and the framework's export
// macro. The public headers include only this; the other Windows-style
// names (DWORD, HANDLE, MAX_PATH, RGB...) are in framework/Types.h, which
// code built on the framework includes itself. Header-only; no state.
#pragma once

typedef int BOOL;
typedef unsigned int UINT;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define FW_API __attribute__((visibility("default")))
