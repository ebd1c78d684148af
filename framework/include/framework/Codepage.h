// Conversions between code page 936 (GBK) bytes and UTF-8.
// Safe to call from any thread (each thread keeps its own converters).
// Bytes that cannot be converted raise no error: they become U+FFFD on the way
// to UTF-8 and "?" on the way to code page 936, so the rest of a text survives.
#pragma once

#include <string>
#include <string_view>

#include "framework/String.h"

namespace fw {

// "\xd6\xd0" (中 in code page 936) => "\xe4\xb8\xad" (中 in UTF-8)
FW_API std::string Cp936ToUtf8(std::string_view cp936);
FW_API CString Utf8ToCp936(std::string_view utf8);

// Strict forms for callers that must refuse what does not convert: return
// false (and leave out untouched) on the first byte that is not valid input.
FW_API bool TryCp936ToUtf8(std::string_view cp936, std::string& out);
FW_API bool TryUtf8ToCp936(std::string_view utf8, CString& out);

// Converts text between the process's locale encoding (nl_langinfo(CODESET))
// and code page 936; used to print texts to a terminal.
FW_API std::string Cp936ToLocale(std::string_view cp936);
FW_API CString LocaleToCp936(std::string_view text);
// Whether the process's locale encoding is code page 936 (or GB2312, or
// GB18030, which hold it).
FW_API bool LocaleIsCp936();

// Length in bytes of the longest head of s[0, n) that does not end inside a
// two-byte character: "a\xd6\xd0b" with n 2 => 1 (the cut would split 中).
inline int Cp936SafeCut(const char* s, int len, int n) {
  if (n >= len) return len;
  if (n <= 0) return 0;
  // A byte below 0x81 ends a character (single byte or trail byte), so the
  // bytes from there up to the cut pair up as lead and trail bytes: an odd
  // run means the cut would split the last pair.
  int j = n;
  while (j > 0 && static_cast<unsigned char>(s[j - 1]) >= 0x81) --j;
  return ((n - j) & 1) ? n - 1 : n;
}

}  // namespace fw
