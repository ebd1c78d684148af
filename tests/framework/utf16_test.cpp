/*
 * Checks the conversions between UTF-8 and UTF-16 in both directions, onto text already there, and
 * for a surrogate without its partner.
 */
#include "framework/Utf16.h"

#include <gtest/gtest.h>

TEST(Utf16, RoundTripsOneToFourByteSequences) {
  static const struct {
    const char* utf8;
    std::initializer_list<uint16_t> utf16;
  } kCases[] = {
      {"", {}},
      {"a", {0x61}},                           // one byte
      {"\xC3\xA9", {0xE9}},                    // é: two bytes
      {"\xE4\xB8\xAD", {0x4E2D}},              // 中: three bytes
      {"\xE9\xAB\x98", {0x9AD8}},              // 高
      {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},  // U+1F600: four bytes, a pair
      {"\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},  // U+10FFFF, the last
      {"a\xE4\xB8\xAD\xF0\x90\x80\x80z", {0x61, 0x4E2D, 0xD800, 0xDC00, 0x7A}},
  };
  // Each direction is held against the table, not against the other, so two errors that cancel out
  // still fail.
  for (const auto& c : kCases) {
    const fw::WideString want(c.utf16);
    EXPECT_EQ(want, fw::Wide(c.utf8)) << c.utf8;
    EXPECT_EQ(std::string(c.utf8), fw::Utf8(want.data(), want.size())) << c.utf8;
  }
}

TEST(Utf16, AppendsToWhatIsThere) {
  fw::WideString w = fw::Wide("x");
  fw::AppendWide("\xE4\xB8\xAD", w);
  EXPECT_EQ(fw::WideString({0x78, 0x4E2D}), w);
  std::string s = "y";
  fw::AppendUtf8(w.data(), w.size(), s);
  EXPECT_EQ("yx\xE4\xB8\xAD", s);
}

TEST(Utf16, ALoneHalfOfAPairIsWrittenAsItsUnit) {
  const uint16_t high[] = {0xD83D, 0x61};
  // 0xD83D splits into 0xD, 0x20 and 0x3D, giving ED A0 BD. The literal is in two parts because
  // \xBD would take the a as another hex digit.
  EXPECT_EQ(
      "\xED\xA0\xBD"
      "a",
      fw::Utf8(high, 2));
  // Here the text ends after the high half, with no next unit to look at.
  const uint16_t cutPair[] = {0xD83D};
  EXPECT_EQ("\xED\xA0\xBD", fw::Utf8(cutPair, 1));
}
