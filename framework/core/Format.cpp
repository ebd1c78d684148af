#include "framework/Format.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace fw {
namespace {

// "000" to "999", each after a spare byte: four bytes go in as one copy,
// the spare one where the next digits to the left are put later.
struct Triples {
  char text[1000][4];
  char pad[4];  // a copy from the last entry's last digits reads past it
};

constexpr Triples MakeTriples() {
  Triples t{};
  for (int i = 0; i < 1000; ++i) {
    t.text[i][1] = static_cast<char>('0' + i / 100);
    t.text[i][2] = static_cast<char>('0' + i / 10 % 10);
    t.text[i][3] = static_cast<char>('0' + i % 10);
  }
  return t;
}

constexpr Triples kTriples = MakeTriples();

}  // namespace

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
  const uint32_t frac = static_cast<uint32_t>(q % 1000000);
  if (ip < 1000) {
    // Most values: their one to three digits go straight out as one
    // four-byte copy, whose bytes beyond them the fraction overwrites.
    const size_t n = 1 + (ip >= 10) + (ip >= 100);
    std::memcpy(p, &kTriples.text[ip][4 - n], 4);
    p += n;
  } else {
    // Up to 13 digits, in threes from the right, end at digits + 24 and go
    // out as one 16-byte copy: what it takes beyond them is overwritten by
    // the fraction or lies past the returned length.
    char digits[40];
    char* d2 = digits + 24;
    while (ip >= 1000) {
      std::memcpy(d2 - 4, kTriples.text[ip % 1000], 4);
      d2 -= 3;
      ip /= 1000;
    }
    std::memcpy(d2 - 4, kTriples.text[ip], 4);
    d2 -= 1 + (ip >= 10) + (ip >= 100);
    const size_t n = static_cast<size_t>(digits + 24 - d2);
    std::memcpy(p, d2, 16);
    p += n;
  }
  // "." and six digits: the last three first, so that the first three
  // overwrite the byte the second copy puts before them.
  const uint32_t hi = frac / 1000;
  std::memcpy(p + 3, kTriples.text[frac - hi * 1000], 4);
  std::memcpy(p, kTriples.text[hi], 4);
  *p = '.';
  p += 7;
  return static_cast<int>(p - out);
}

}  // namespace fw
