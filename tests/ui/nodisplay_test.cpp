// Without a display (none set, or one that cannot be opened) every entry of
// the UI fails cleanly, says why in a trace, and the process goes on.
#include <gtest/gtest.h>

#include <string>

#include "FolderDialog.h"
#include "OrdellaDll.h"
#include "PasswordDlg.h"
#include "framework/Framework.h"
#include "framework/ui/Ui.h"

namespace {

std::string g_traces;
void Sink(void*, const char* text) { g_traces += text; }

TEST(NoDisplay, EveryEntryFailsCleanlyAndTracesWhy) {
  fw::SetTraceSink(&Sink, nullptr);
  COrdellaDll dll;
  CString path("/keep"), prefix("KRB");
  UINT mode = 1, period = 8, keep = 5;
  EXPECT_EQ(dll.SetKRB(path, prefix, mode, period, keep), FALSE);
  EXPECT_EQ(path, "/keep");
  EXPECT_EQ(prefix, "KRB");
  EXPECT_EQ(mode, 1u);
  EXPECT_EQ(period, 8u);
  EXPECT_EQ(keep, 5u);
  EXPECT_EQ(dll.GetSQLPassword(), "");
  // What a host is told, apart from a cancel: the display's own reason.
  CString why;
  EXPECT_EQ(dll.GetLastError(why), COrdellaDll::kNoDisplay);
  EXPECT_NE(std::string(why.GetString()).find("display"), std::string::npos) << why.GetString();
  EXPECT_NE(g_traces.find("settings dialog cannot be shown"), std::string::npos) << g_traces;
  EXPECT_NE(g_traces.find("display"), std::string::npos) << g_traces;

  CPasswordDlg password;
  EXPECT_EQ(password.DoModal(), -1);
  EXPECT_EQ(AfxMessageBox("连接失败", MB_ICONEXCLAMATION), 0);
  CFolderDialog folder;
  EXPECT_EQ(folder.DoModal(), IDCANCEL);
  EXPECT_FALSE(fw::ui::OwnsUi());
  fw::SetTraceSink(nullptr, nullptr);
}

}  // namespace
