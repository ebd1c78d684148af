#include "framework/Format.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace fw {

int FormatFixed6(double d, char* out) {
  const double a = std::fabs(d);
  // Exact integer arithmetic covers every value below 2^43 (about 8.8e12);
  // beyond that, and for infinities and NaN, printf itself.
  if (!std::isfinite(d) || a >= 8.0e12) return std::snprintf(out, 330, "%f", d);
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
  const unsigned __int128 v = static_cast<unsigned __int128>(mant) * 1000000u;
  uint64_t q = 0;
  if (k < 74) {
    q = static_cast<uint64_t>(v >> k);
    const unsigned __int128 rem = v - (static_cast<unsigned __int128>(q) << k);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (k - 1);
    if (rem > half || (rem == half && (q & 1))) ++q;
  }
  char* p = out;
  if (std::signbit(d)) *p++ = '-';
  uint64_t ip = q / 1000000;
  uint32_t frac = static_cast<uint32_t>(q % 1000000);
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + ip % 10);
    ip /= 10;
  } while (ip);
  while (n) *p++ = digits[--n];
  *p++ = '.';
  for (int i = 5; i >= 0; --i) {
    p[i] = static_cast<char>('0' + frac % 10);
    frac /= 10;
  }
  p += 6;
  return static_cast<int>(p - out);
}

}  // namespace fw
