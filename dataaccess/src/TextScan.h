// What a text holds, found a word at a time where texts are many and short:
// the scan of a text put (ASCII or not, a NUL, bytes a writer escapes), its
// characters, and whether a text read back needs converting. Pure; the
// record set's puts and reads call them, the ODBC provider counts names.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace ado {

enum TextKind { kAsciiText, kWideText, kTextWithNul };

struct TextScan {
  TextKind kind;
  bool plain;  // no byte below 0x20, no backslash
};

// One pass over a text put: ASCII (the same bytes in UTF-8), or not, or
// holding a NUL, which would end the text early in some clients; and
// whether it holds a control character or a backslash, which some writers
// escape. Eight bytes at a time: the texts of a row are short, and most are
// ASCII. The bytes after the last whole word are read as the last eight
// (or, in a text of four to seven bytes, as its first and last four), which
// may overlap words already read, so no text takes a byte loop but one of
// three bytes. A trail byte of a Chinese character may be 0x5C: such a text
// is only taken for one that needs looking at.
[[gnu::always_inline]] inline TextScan ScanText(std::string_view s) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  const char* p = s.data();
  const size_t n = s.size();
  uint64_t high = 0, zero = 0, special = 0;
  // Each test leaves a high bit set in some byte exactly when a byte of w
  // is 0, is below 0x20, or is a backslash.
  const auto take = [&](uint64_t w) {
    const uint64_t slash = w ^ (kOnes * '\\');
    high |= w;
    zero |= (w - kOnes) & ~w;
    special |= ((w - kOnes * 0x20) & ~w) | ((slash - kOnes) & ~slash);
  };
  if (n >= 8) {
    uint64_t w;
    for (size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&w, p + i, 8);
      take(w);
    }
    std::memcpy(&w, p + n - 8, 8);
    take(w);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    take((static_cast<uint64_t>(a) << 32) | b);
  } else {
    bool plain = true;
    for (size_t i = 0; i < n; ++i) {
      const unsigned char b = static_cast<unsigned char>(p[i]);
      high |= b;
      if (b == 0) return {kTextWithNul, false};
      if (b < 0x20 || b == '\\') plain = false;
    }
    return {(high & 0x80) != 0 ? kWideText : kAsciiText, plain};
  }
  if (zero & kHighs) return {kTextWithNul, false};
  return {(high & kHighs) != 0 ? kWideText : kAsciiText, (special & kHighs) == 0};
}

// Characters of UTF-8 text: bytes that do not continue a sequence.
inline long CountCodePoints(std::string_view utf8) {
  long n = 0;
  for (char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// True when a text has a byte of 0x80 or more; eight bytes at a time, as
// most texts read back are short and ASCII.
inline bool HasWideByte(std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
  uint64_t any = 0;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    any |= w;
  }
  for (; n > 0; ++p, --n) any |= static_cast<unsigned char>(*p);
  return (any & 0x8080808080808080ull) != 0;
}

}  // namespace ado
