// Number formatting for hot paths, byte for byte what printf gives.
// Pure functions; thread-safe. Inline: a record's value is a few dozen
// instructions, and a call into the library would add a third again.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "framework/Types.h"

namespace fw {
namespace detail {

// "000" to "999", each after a byte holding how many digits the number has
// without its leading zeros: four bytes go in as one copy, and the spare
// byte lands where the next digits, or the text after them, go later.
struct DigitTriples {
  char text[1000][4];
  char pad[4];  // a copy from the last entry's last digits reads past it
};

constexpr DigitTriples MakeDigitTriples() {
  DigitTriples t{};
  for (int i = 0; i < 1000; ++i) {
    t.text[i][0] = static_cast<char>(1 + (i >= 10) + (i >= 100));
    t.text[i][1] = static_cast<char>('0' + i / 100);
    t.text[i][2] = static_cast<char>('0' + i / 10 % 10);
    t.text[i][3] = static_cast<char>('0' + i % 10);
  }
  return t;
}

inline constexpr DigitTriples kDigitTriples = MakeDigitTriples();

// u < 1000 without its leading zeros, as one four-byte copy; returns the
// digits written. The byte after them is written too.
inline int PutShort(uint32_t u, char* out) {
  const int n = kDigitTriples.text[u][0];
  std::memcpy(out, &kDigitTriples.text[u][4 - n], 4);
  return n;
}

// u < 1000 as three digits, and the byte after them.
inline void PutTriple(uint32_t u, char* out) { std::memcpy(out, &kDigitTriples.text[u][1], 4); }

// printf's own "%f", for what exact integer arithmetic does not cover.
FW_API int FormatFixed6Wide(double d, char* out);

}  // namespace detail

// Writes v as printf's "%d" does and returns the number of bytes:
// 20080318 => "20080318", -5 => "-5". out must have room for 12 bytes; the
// byte after the number may be written too.
[[gnu::always_inline]] inline int FormatInt(int v, char* out) {
  // Written from the left, digits straight to their places: a staging
  // buffer read back in one piece could not be forwarded from its stores.
  char* p = out;
  *p = '-';
  p += v < 0;
  uint32_t u = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  if (u < 1000) return static_cast<int>(p - out) + detail::PutShort(u, p);
  if (u < 1000000) {
    const uint32_t hi = u / 1000;
    p += detail::PutShort(hi, p);
    detail::PutTriple(u - hi * 1000, p);
    return static_cast<int>(p + 3 - out);
  }
  if (u >= 1000000000) {
    const uint32_t top = u / 1000000000;
    p += detail::PutShort(top, p);
    u -= top * 1000000000;
    const uint32_t hi = u / 1000000;
    detail::PutTriple(hi, p);
    p += 3;
    u -= hi * 1000000;
  } else {
    const uint32_t hi = u / 1000000;
    p += detail::PutShort(hi, p);
    u -= hi * 1000000;
  }
  const uint32_t mid = u / 1000;
  detail::PutTriple(mid, p);
  detail::PutTriple(u - mid * 1000, p + 3);
  return static_cast<int>(p + 6 - out);
}

// Writes d as printf's "%f" does (six decimals, the exact binary value
// rounded half to even) and returns the number of bytes: 3.5 => "3.500000",
// -1e-9 => "-0.000000". out must have room for 330 bytes.
[[gnu::always_inline]] inline int FormatFixed6(double d, char* out) {
  const double a = std::fabs(d);
  // Exact integer arithmetic covers every value below 2^43 (about 8.8e12);
  // beyond that, and for infinities and NaN, printf itself.
  if (!(a < 8.0e12)) return detail::FormatFixed6Wide(d, out);
  // a = mant * 2^-k, read off the bits (subnormals have no hidden bit).
  uint64_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  const int biased = static_cast<int>(bits >> 52);
  uint64_t mant = bits & ((uint64_t{1} << 52) - 1);
  int k;
  if (biased == 0) {
    k = 1074;
  } else {
    mant |= uint64_t{1} << 52;
    k = 1075 - biased;  // > 0 below 2^43
  }
  // a * 10^6 = mant * 10^6 / 2^k, rounded half to even; k >= 10 here.
  const unsigned __int128 v = static_cast<unsigned __int128>(mant) * 1000000u;
  uint64_t q = 0;
  if (k < 64) {
    // The remainder is in the low word: no 128-bit arithmetic but the shift.
    q = static_cast<uint64_t>(v >> k);
    const uint64_t rem = static_cast<uint64_t>(v) & ((uint64_t{1} << k) - 1);
    const uint64_t half = uint64_t{1} << (k - 1);
    q += rem > half || (rem == half && (q & 1));
  } else if (k < 74) {
    q = static_cast<uint64_t>(v >> k);
    const unsigned __int128 rem = v - (static_cast<unsigned __int128>(q) << k);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (k - 1);
    if (rem > half || (rem == half && (q & 1))) ++q;
  }
  char* p = out;
  *p = '-';
  p += std::signbit(d);
  uint64_t ip = q / 1000000;
  const uint32_t frac = static_cast<uint32_t>(q - ip * 1000000);
  if (ip < 1000) {
    // Most values: their one to three digits go out as one copy.
    p += detail::PutShort(static_cast<uint32_t>(ip), p);
  } else {
    // Up to 13 digits: the groups of three from the right, then out from
    // the left, each as one copy.
    uint32_t groups[4];
    int n = 0;
    while (ip >= 1000) {
      const uint64_t rest = ip / 1000;
      groups[n++] = static_cast<uint32_t>(ip - rest * 1000);
      ip = rest;
    }
    p += detail::PutShort(static_cast<uint32_t>(ip), p);
    while (n > 0) {
      detail::PutTriple(groups[--n], p);
      p += 3;
    }
  }
  // "." and six digits: the last three first, so that the first three
  // overwrite the byte the second copy puts before them.
  const uint32_t hi = frac / 1000;
  std::memcpy(p + 3, detail::kDigitTriples.text[frac - hi * 1000], 4);
  std::memcpy(p, detail::kDigitTriples.text[hi], 4);
  *p = '.';
  p += 7;
  return static_cast<int>(p - out);
}

}  // namespace fw
