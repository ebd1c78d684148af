/*
 * Checks the conversions between UTF-8 and code page 936, and the cutting of code page 936 text at
 * a byte limit. The lenient conversions put a replacement where a character cannot be converted,
 * while the Try forms return false. The Chinese literals must be compiled as code page 936, two
 * bytes a character, or the expected bytes and cuts do not hold.
 */
#include "framework/Codepage.h"

#include <gtest/gtest.h>

TEST(Codepage, RoundTrips) {
  static const struct {
    const char* utf8;
    int cp936Length;
  } kCases[] = {
      {"", 0},
      {"plain ascii", 11},
      {"\xE4\xBA\x8B\xE4\xBB\xB6\xE5\x90\x8D", 6},  // 事件名
      {"a\xE4\xB8\xAD"
       "b",
       4},                  // a中b
      {"\xE2\x82\xAC", 1},  // the euro sign is one byte in code page 936
  };
  for (const auto& c : kCases) {
    const CString cp = fw::Utf8ToCp936(c.utf8);
    EXPECT_EQ(c.cp936Length, cp.GetLength()) << c.utf8;
    EXPECT_EQ(std::string(c.utf8), fw::Cp936ToUtf8(cp.view())) << c.utf8;
  }
  EXPECT_EQ(CString("事件名"), fw::Utf8ToCp936("\xE4\xBA\x8B\xE4\xBB\xB6\xE5\x90\x8D"));
}

TEST(Codepage, StrictFormsRefuseAndLenientFormsReplace) {
  std::string out = "untouched";
  EXPECT_FALSE(fw::TryCp936ToUtf8("ab\xD6", out));  // a lead byte with nothing after it
  EXPECT_EQ("untouched", out);
  EXPECT_EQ("ab\xEF\xBF\xBD", fw::Cp936ToUtf8("ab\xD6"));
  CString cp;
  EXPECT_FALSE(fw::TryUtf8ToCp936("\xF0\x9F\x98\x80", cp));  // an emoji has no code page 936 form
  EXPECT_EQ(CString("?"), fw::Utf8ToCp936("\xF0\x9F\x98\x80").Left(1));
}

TEST(Codepage, SafeCutNeverSplitsACharacter) {
  static const struct {
    const char* text;
    int n;
    int want;
  } kCases[] = {
      {"abcdef", 3, 3}, {"abcdef", 10, 6}, {"a中b", 1, 1}, {"a中b", 2, 1},
      {"a中b", 3, 3},   {"中中", 3, 2},    {"中中", 0, 0},
  };
  // In "a中b" a limit of 2 falls just after the lead byte, so the cut moves back to 1; 3 is a
  // boundary and stays.
  for (const auto& c : kCases) {
    const CString s(c.text);
    EXPECT_EQ(c.want, fw::Cp936SafeCut(s, s.GetLength(), c.n)) << c.text << " cut at " << c.n;
  }
}
