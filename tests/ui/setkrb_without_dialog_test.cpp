// A SetKRB that shows no dialog still forgets the password that an earlier
// accepted one captured, and leaves the five values as they were. Built
// twice: with the dialogs, run without a display, and with the store alone,
// as a build without the settings UI has it. White-box: the store's members.
#include <gtest/gtest.h>

#include "KRB.h"

namespace {

TEST(SetKRBWithoutDialog, ForgetsTheCapturedPasswordAndKeepsTheValues) {
  CKRB krb;
  // As an accepted dialog with a tested password leaves the store.
  krb.m_csPassword = "old-pw";
  krb.m_bPasswordSet = 1;
  ASSERT_EQ(krb.GetSQLPassword(), "old-pw");

  CString path("Provider=SQLite;Data Source=/tmp/x.db"), prefix("KRB");
  UINT mode = 2, period = 8, keep = 5;
  EXPECT_EQ(krb.SetKRB(path, prefix, mode, period, keep), FALSE);
  EXPECT_EQ(krb.m_bPasswordSet, 0);
  EXPECT_TRUE(krb.m_csPassword.IsEmpty()) << krb.m_csPassword.GetString();
  EXPECT_EQ(krb.GetSQLPassword(), "");
  EXPECT_EQ(path, "Provider=SQLite;Data Source=/tmp/x.db");
  EXPECT_EQ(prefix, "KRB");
  EXPECT_EQ(mode, 2u);
  EXPECT_EQ(period, 8u);
  EXPECT_EQ(keep, 5u);

  // A store whose flag was never set hands out nothing, whatever the text.
  krb.m_csPassword = "stale";
  EXPECT_EQ(krb.GetSQLPassword(), "");
}

}  // namespace
