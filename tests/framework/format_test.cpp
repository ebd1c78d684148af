/*
 * Compares the project's own number formatting with snprintf, which serves as the reference for
 * "%f" and "%d". Both tests run chosen edge cases first and then 200000 random values from a fixed
 * seed, so a failure can be repeated.
 */
#include "framework/Format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

namespace {

std::string Printf(double d) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "%f", d);
  return buf;
}

std::string Ours(double d) {
  // -1e300 alone takes 309 characters: a sign, 301 digits, the point and six decimals.
  char buf[400];
  const int n = fw::FormatFixed6(d, buf);
  return std::string(buf, n);
}

}  // namespace

TEST(FormatFixed6, MatchesPrintf) {
  const double kCases[] = {0.0,          -0.0,      3.5,
                           -7.0,         0.0000005, 0.0000015,
                           0.0000025,    1.0000005, 2.5e-7,
                           -1e-9,        9.9999996, 99.9999994,
                           -999.9999996, 1000.0,    123456.7890125,
                           8.0e12 - 0.5, 8.0e12,    1e20,
                           -1e300,       5e-324,    std::numeric_limits<double>::infinity(),
                           std::nan("")};
  for (double d : kCases) EXPECT_EQ(Printf(d), Ours(d)) << d;
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200000; ++i) {
    // Random bit patterns over the magnitudes a plant sends, and ties.
    const double scale = std::ldexp(1.0, static_cast<int>(rng() % 80) - 40);
    // The top 53 bits give a fraction from 0 up to 1, shifted to run from -0.5 to 0.5 and then
    // scaled by a power of two from -40 to 39.
    double d = (static_cast<double>(rng() >> 11) / 9007199254740992.0 - 0.5) * scale;
    // Rounds to a multiple of 0.0000005, so that many values lie at or next to the midpoint
    // between two results, as 0.0000015 does.
    if (i % 4 == 0) d = std::round(d * 2e6) / 2e6;
    ASSERT_EQ(Printf(d), Ours(d)) << d;
  }
}

TEST(FormatInt, MatchesPrintf) {
  const auto check = [](int v) {
    char want[16], got[16];
    std::snprintf(want, sizeof want, "%d", v);
    const int n = fw::FormatInt(v, got);
    ASSERT_EQ(std::string(want), std::string(got, n)) << v;
  };
  // Every boundary between numbers of digits, on both sides of zero.
  for (long long b = 1; b <= 1000000000; b *= 10)
    for (long long v : {b - 1, b, b + 1}) {
      check(static_cast<int>(v));
      check(static_cast<int>(-v));
    }
  for (int v : {0, 999999, 1000000, 2147483647, -2147483647 - 1}) check(v);
  std::mt19937 rng(11);
  // Shifting by 0 to 30 bits spreads the values over all lengths, where unshifted ones would
  // nearly all have nine or ten digits.
  for (int i = 0; i < 200000; ++i) check(static_cast<int>(rng()) >> (rng() % 31));
}
