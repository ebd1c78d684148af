// The folder picker: the shortened status line, the chosen path exactly as
// the browser gives it, and the settings dialog's "?" button in text mode.
#include <filesystem>

#include "FolderDialog.h"
// wx's own headers first, as wx/dirctrl.h needs them.
// clang-format off
#include "SettingsCase.h"
#include <wx/dirctrl.h>
// clang-format on

using uitest::Script;

namespace {

TEST(FolderDialog, ShortNameCutsAtFortyBytesWithoutSplittingACharacter) {
  static const struct {
    std::string in;
    std::string out;
  } kCases[] = {
      {"", ""},
      {std::string(40, 'a'), std::string(40, 'a')},
      {std::string(41, 'a'), std::string(40, 'a') + "..."},
      // 中 as bytes 39 and 40 fits; as bytes 40 and 41 its half is dropped.
      {std::string(38, 'a') + "中b", std::string(38, 'a') + "中..."},
      {std::string(39, 'a') + "中", std::string(39, 'a') + "..."},
      {std::string(38, 'a') + "中", std::string(38, 'a') + "中"},
      {"中文中文中文中文中文中文中文中文中文中文中", "中文中文中文中文中文中文中文中文中文中文..."},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(CFolderDialog::ShortName(CString(c.in)), CString(c.out)) << c.in.size() << " bytes";
  }
}

wxGenericDirCtrl* Tree() {
  wxDialog* d = uitest::TopDialog();
  return d ? dynamic_cast<wxGenericDirCtrl*>(d->FindWindow(wxS("tree"))) : nullptr;
}

CString StatusLine() {
  wxDialog* d = uitest::TopDialog();
  wxWindow* w = d ? d->FindWindow(wxS("status")) : nullptr;
  return w ? uitest::Cp(w->GetLabel()) : CString("(no status line)");
}

// A folder whose path is longer than the status line, with a Chinese
// character across byte 40.
class FolderPickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // "/tmp/ordella-ui-XXXXXX" is 22 bytes; pad so that 中 takes bytes 40, 41.
    const std::string base = m_dir.Path() + "/";
    m_csFolder = CString(base + std::string(39 - base.size(), 'd') + "中文目录");
    std::filesystem::create_directories(fw::Cp936ToUtf8(m_csFolder.view()));
  }
  uitest::TempDir m_dir;
  CString m_csFolder;
};

TEST_F(FolderPickerTest, StatusLineFollowsTheSelectionAndOkGivesThePath) {
  UI_TEST_REQUIRES_DISPLAY();
  CFolderDialog dlg(nullptr, BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT);
  CString csStatus;
  Script s;
  s.WaitDialog("浏览文件夹")
      .Do([&] {
        EXPECT_EQ(StatusLine(), "") << "no initial folder: the status starts empty";
        wxDialog* d = uitest::TopDialog();
        EXPECT_EQ(uitest::Cp(d->FindWindow(wxS("title"))->GetLabel()), "当前文件夹:");
        // The user picks the folder in the tree.
        Tree()->SetPath(uitest::Wx(m_csFolder));
      })
      .Wait(100)
      .Do([&] { csStatus = StatusLine(); })
      .Screenshot("folder-browser")
      .Key(WXK_RETURN);
  s.Run([&] { EXPECT_EQ(dlg.DoModal(), IDOK); });
  EXPECT_EQ(csStatus, CFolderDialog::ShortName(m_csFolder));
  EXPECT_EQ(csStatus.GetLength(), 42);         // 39 bytes, the half 中 dropped, "..."
  EXPECT_EQ(dlg.GetFolderPath(), m_csFolder);  // no separator added
}

TEST_F(FolderPickerTest, InitialFolderIsSelectedAndShown) {
  UI_TEST_REQUIRES_DISPLAY();
  CFolderDialog dlg(m_csFolder, BIF_RETURNONLYFSDIRS);
  CString csStatus, csSelected;
  Script s;
  s.WaitDialog("浏览文件夹")
      .Do([&] {
        csStatus = StatusLine();
        csSelected = uitest::Cp(Tree()->GetPath());
      })
      .Key(WXK_ESCAPE);
  s.Run([&] { EXPECT_EQ(dlg.DoModal(), IDCANCEL); });
  EXPECT_EQ(csStatus, CFolderDialog::ShortName(m_csFolder));
  EXPECT_EQ(csSelected, m_csFolder);
}

TEST_F(FolderPickerTest, BrowseButtonFillsTheSavePathAndCancelKeepsIt) {
  UI_TEST_REQUIRES_DISPLAY();
  for (bool bChoose : {true, false}) {
    COrdellaDll dll;
    uitest::Settings st;
    st.csPath = "/old/path";
    Script s;
    s.WaitDialog("提取输出设置").Click(IDC_BROWSE).WaitDialog("浏览文件夹");
    if (bChoose) {
      s.Do([&] { Tree()->SetPath(uitest::Wx(m_csFolder)); }).Wait(100).Click(wxID_OK);
    } else {
      s.Do([&] { Tree()->SetPath(uitest::Wx(m_csFolder)); }).Wait(100).Key(WXK_ESCAPE);
    }
    s.WaitDialog("提取输出设置").Click(IDC_BUTTON_OK);
    EXPECT_EQ(uitest::RunSetKRB(dll, st, s), TRUE);
    EXPECT_EQ(st.csPath, bChoose ? m_csFolder : CString("/old/path")) << bChoose;
  }
}

}  // namespace
