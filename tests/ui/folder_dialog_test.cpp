// The folder picker: the shortened status line, the chosen path exactly as
// the browser gives it, and the settings dialog's "?" button in text mode.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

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
      .Screenshot("folder-browser-top")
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

// The labels of the tree's top level, as code page 936.
std::vector<std::string> TopLabels() {
  std::vector<std::string> labels;
  wxGenericDirCtrl* tree = Tree();
  if (!tree) return labels;
  wxTreeCtrl* t = tree->GetTreeCtrl();
  wxTreeItemIdValue cookie;
  const wxTreeItemId root = tree->GetRootId();
  for (wxTreeItemId i = t->GetFirstChild(root, cookie); i.IsOk(); i = t->GetNextChild(root, cookie))
    labels.push_back(uitest::Cp(t->GetItemText(i)).str());
  return labels;
}

// The nearest folder at or above path that exists.
CString NearestFolder(std::filesystem::path path) {
  while (!std::filesystem::is_directory(path)) path = path.parent_path();
  return fw::Utf8ToCp936(path.string());
}

// "?" opens the picker at the save path in the field, or at the nearest
// folder above it that exists, with its tree labelled in Chinese.
TEST_F(FolderPickerTest, BrowseOpensAtTheSavePathInChinese) {
  UI_TEST_REQUIRES_DISPLAY();
  const struct {
    const char* name;
    CString csPath;
    CString csOpensAt;
  } kCases[] = {
      {"the folder", m_csFolder, m_csFolder},
      {"a folder yet to be made", m_csFolder + "/新建/记录", m_csFolder},
      {"empty: the store's default folder", "", NearestFolder("/var/lib/ordella")},
  };
  bool bFirst = true;
  for (const auto& c : kCases) {
    COrdellaDll dll;
    uitest::Settings st;
    st.csPath = c.csPath;
    CString csSelected;
    std::vector<std::string> labels;
    Script s;
    s.WaitDialog("提取输出设置").Click(IDC_BROWSE).WaitDialog("浏览文件夹").Settle(100).Do([&] {
      csSelected = uitest::Cp(Tree()->GetPath());
      labels = TopLabels();
    });
    if (bFirst) s.Screenshot("folder-browser-at-save-path");
    bFirst = false;
    s.Key(WXK_ESCAPE).WaitDialog("提取输出设置").Click(IDC_BUTTON_OK);
    EXPECT_EQ(uitest::RunSetKRB(dll, st, s), TRUE) << c.name;
    EXPECT_EQ(csSelected, c.csOpensAt) << c.name;
    EXPECT_EQ(st.csPath, c.csPath) << c.name;
    const std::string all = ::testing::PrintToString(labels);
    EXPECT_NE(std::find(labels.begin(), labels.end(), "文件系统"), labels.end()) << all;
    EXPECT_NE(std::find(labels.begin(), labels.end(), "主文件夹"), labels.end()) << all;
    for (const std::string& l : labels) {
      // Nothing in English: every label holds a character past ASCII.
      EXPECT_TRUE(std::any_of(l.begin(), l.end(), [](char ch) { return (ch & 0x80) != 0; })) << all;
    }
  }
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
