/*
 * Checks that CString counts lengths and positions in bytes, so a Chinese character takes two, and
 * that it trims, formats, removes and compares text.
 */
#include "framework/String.h"

#include <gtest/gtest.h>

TEST(CString, CutsAndFindsByBytes) {
  const CString s("中文ab");  // two two-byte characters, then ASCII
  EXPECT_EQ(6, s.GetLength());
  EXPECT_EQ(CString("ab"), s.Right(2));
  EXPECT_EQ(CString("文"), s.Mid(2, 2));
  EXPECT_EQ(4, s.Find('a'));
  EXPECT_EQ(-1, s.Find("zz"));
  // A start past the end or a negative count gives an empty string, not an error.
  EXPECT_EQ(CString(), s.Mid(10));
  EXPECT_EQ(CString(), s.Left(-1));
}

TEST(CString, TrimsAndFormats) {
  CString s("  abc  ");
  EXPECT_EQ(CString("abc"), s.Trim(' '));
  CString f;
  f.Format("%s-%03d", "x", 7);
  EXPECT_EQ(CString("x-007"), f);
  CString big;
  big.Format("%600d", 1);  // longer than the stack buffer
  EXPECT_EQ(600, big.GetLength());
  CString r("a b c");
  // Remove edits r itself and returns how many characters it took out.
  EXPECT_EQ(2, r.Remove(' '));
  EXPECT_EQ(CString("abc"), r);
  EXPECT_EQ(0, CString("ABC").CompareNoCase("abc"));
}
