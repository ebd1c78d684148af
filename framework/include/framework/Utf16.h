// Conversions between UTF-8 and UTF-16, for interfaces that take wide text
// (a database driver's wide entry points). Inline: a writer converts every
// text value of a batch, and the call must not cost more than the copy.
// Pure functions, safe from any thread. The input is taken as valid: a
// sequence cut short at the end keeps the bits it has, and nothing is
// refused or replaced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fw {

// UTF-16 code units, as the ODBC headers define a wide character.
using WideString = std::basic_string<uint16_t>;

// "a\xe4\xb8\xad" (a中) => {0x61, 0x4E2D}; "\xf0\x9f\x98\x80" (U+1F600) =>
// {0xD83D, 0xDE00}. Appends to out.
inline void AppendWide(std::string_view utf8, WideString& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* end = p + utf8.size();
  while (p < end) {
    uint32_t c = *p++;
    int more = 0;
    if (c >= 0xF0) {
      c &= 0x07;
      more = 3;
    } else if (c >= 0xE0) {
      c &= 0x0F;
      more = 2;
    } else if (c >= 0xC0) {
      c &= 0x1F;
      more = 1;
    }
    for (; more > 0 && p < end; --more) c = (c << 6) | (*p++ & 0x3F);
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<uint16_t>(0xD800 + (c >> 10));
      out += static_cast<uint16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<uint16_t>(c);
    }
  }
}

inline WideString Wide(std::string_view utf8) {
  WideString out;
  out.reserve(utf8.size());
  AppendWide(utf8, out);
  return out;
}

// {0xD83D, 0xDE00} => "\xf0\x9f\x98\x80". A half of a pair with no other half
// is written as the unit it is. Appends to out.
inline void AppendUtf8(const uint16_t* w, size_t n, std::string& out) {
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = w[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (w[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
}

inline std::string Utf8(const uint16_t* w, size_t n) {
  std::string out;
  AppendUtf8(w, n, out);
  return out;
}

}  // namespace fw
