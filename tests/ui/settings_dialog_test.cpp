// The output settings dialog through the library's facade (SetKRB): how it
// shows the five values, what OK gives back, and the rules of its fields.
#include <filesystem>
#include <string>

// wx's own headers first, as wx/dirctrl.h needs them.
// clang-format off
#include "SettingsCase.h"
#include <wx/dirctrl.h>
// clang-format on

using uitest::Checked;
using uitest::Enabled;
using uitest::Script;
using uitest::Settings;
using uitest::TextOf;

namespace {

constexpr int kPeriodButtons[] = {IDC_RADIO_2HOURS, IDC_RADIO_4HOURS, IDC_RADIO_8HOURS, IDC_RADIO_16HOURS,
                                  IDC_RADIO_24HOURS};

int CheckedPeriodButton() {
  int nFound = 0;
  for (int id : kPeriodButtons) {
    if (Checked(id)) {
      EXPECT_EQ(nFound, 0) << "two period buttons on";
      nFound = id;
    }
  }
  return nFound;
}

// What the dialog shows for the values passed in, and what OK without any
// change gives back.
TEST(SettingsDialog, ShowsTheValuesAndOkWithoutChangesReturnsThem) {
  UI_TEST_REQUIRES_DISPLAY();
  static const struct {
    const char* name;
    UINT uMode, uPeriod, uKeep;
    int nModeButton;  // 0: neither
    int nPeriodButton;
    bool bAutoDelete;
    const char* keepText;
    UINT uModeOut, uPeriodOut, uKeepOut;
  } kCases[] = {
      {"keep 0: box off, 0 shown, 1000 back", 1, 8, 0, IDC_RADIO_TEXT, IDC_RADIO_8HOURS, false, "0", 1, 8, 1000},
      {"keep 1000: box on", 2, 8, 1000, IDC_RADIO_DATABASE, IDC_RADIO_8HOURS, true, "1000", 2, 8, 1000},
      {"period 3 shows 8", 2, 3, 5, IDC_RADIO_DATABASE, IDC_RADIO_8HOURS, true, "5", 2, 8, 5},
      {"period 0 shows 8, mode 0 neither", 0, 0, 7, 0, IDC_RADIO_8HOURS, true, "7", 0, 8, 7},
      {"period 2", 1, 2, 1, IDC_RADIO_TEXT, IDC_RADIO_2HOURS, true, "1", 1, 2, 1},
      {"period 4", 1, 4, 1, IDC_RADIO_TEXT, IDC_RADIO_4HOURS, true, "1", 1, 4, 1},
      {"period 16", 1, 16, 1, IDC_RADIO_TEXT, IDC_RADIO_16HOURS, true, "1", 1, 16, 1},
      {"period 24", 1, 24, 1, IDC_RADIO_TEXT, IDC_RADIO_24HOURS, true, "1", 1, 24, 1},
  };
  bool bFirst = true;
  for (const auto& c : kCases) {
    COrdellaDll dll;
    Settings s;
    s.csPath = "/data/rec ";
    s.uMode = c.uMode;
    s.uPeriod = c.uPeriod;
    s.uKeep = c.uKeep;
    Script script;
    script.WaitDialog("提取输出设置").Do([&] {
      EXPECT_EQ(Checked(IDC_RADIO_TEXT), c.nModeButton == IDC_RADIO_TEXT) << c.name;
      EXPECT_EQ(Checked(IDC_RADIO_DATABASE), c.nModeButton == IDC_RADIO_DATABASE) << c.name;
      // The test button is off only in text mode.
      EXPECT_EQ(Enabled(IDC_TESTCONNECT), c.nModeButton != IDC_RADIO_TEXT) << c.name;
      EXPECT_EQ(CheckedPeriodButton(), c.nPeriodButton) << c.name;
      EXPECT_EQ(Checked(IDC_CHECK_AUTODELETE), c.bAutoDelete) << c.name;
      EXPECT_EQ(TextOf(IDC_EDIT_KEEPNUM), c.keepText) << c.name;
      EXPECT_EQ(Enabled(IDC_EDIT_KEEPNUM), c.bAutoDelete) << c.name;
      EXPECT_EQ(Enabled(IDC_STATIC_KEEPUNIT), c.bAutoDelete) << c.name;
      EXPECT_EQ(TextOf(IDC_EDIT_SAVEPATH), "/data/rec ") << c.name;
      EXPECT_EQ(TextOf(IDC_EDIT_PREFIX), "KRB") << c.name;
    });
    if (bFirst) script.Screenshot("dialog193");
    bFirst = false;
    script.Key(WXK_RETURN);
    EXPECT_EQ(uitest::RunSetKRB(dll, s, script), TRUE) << c.name;
    EXPECT_EQ(s.uMode, c.uModeOut) << c.name;
    EXPECT_EQ(s.uPeriod, c.uPeriodOut) << c.name;
    EXPECT_EQ(s.uKeep, c.uKeepOut) << c.name;
    EXPECT_EQ(s.csPath, "/data/rec ") << c.name;
    EXPECT_EQ(s.csPrefix, "KRB") << c.name;
    EXPECT_EQ(dll.GetSQLPassword(), "") << c.name;
  }
}

TEST(SettingsDialog, CancelKeepsEveryValue) {
  UI_TEST_REQUIRES_DISPLAY();
  for (bool bCloseBox : {false, true}) {
    COrdellaDll dll;
    Settings s;
    s.csPath = "/data/rec";
    Script script;
    script.WaitDialog("提取输出设置")
        .SetText(IDC_EDIT_PREFIX, "Other")
        .SetText(IDC_EDIT_SAVEPATH, "/elsewhere")
        .Click(IDC_RADIO_24HOURS)
        .Click(IDC_RADIO_DATABASE)
        .Click(IDC_CHECK_AUTODELETE);
    if (bCloseBox) {
      script.CloseBox();
    } else {
      script.Key(WXK_ESCAPE);
    }
    EXPECT_EQ(uitest::RunSetKRB(dll, s, script), FALSE);
    EXPECT_EQ(s.csPath, "/data/rec");
    EXPECT_EQ(s.csPrefix, "KRB");
    EXPECT_EQ(s.uMode, 1u);
    EXPECT_EQ(s.uPeriod, 8u);
    EXPECT_EQ(s.uKeep, 10u);
    EXPECT_EQ(dll.GetSQLPassword(), "");
    // Told apart from a SetKRB that could show nothing.
    CString why;
    EXPECT_EQ(dll.GetLastError(why), COrdellaDll::kCancelled) << bCloseBox;
    EXPECT_FALSE(why.IsEmpty());
  }
  // An accepted dialog after the cancelled one says so.
  COrdellaDll dll;
  Settings s;
  Script script;
  script.WaitDialog("提取输出设置").Key(WXK_RETURN);
  EXPECT_EQ(uitest::RunSetKRB(dll, s, script), TRUE);
  CString why("stale");
  EXPECT_EQ(dll.GetLastError(why), COrdellaDll::kOk);
  EXPECT_EQ(why, "");
}

TEST(SettingsDialog, PrefixIsTakenOnlyWhenOneToTenLetters) {
  UI_TEST_REQUIRES_DISPLAY();
  static const struct {
    const char* typed;
    const char* returned;
  } kCases[] = {
      {"  abc  ", "abc"}, {"abcdefghij", "abcdefghij"},
      {"ab1", "KRB"},     {"", "KRB"},
      {"   ", "KRB"},     {"abcdefghijk", "KRB"},
      {"中文", "KRB"},    {"a中", "KRB"},
      {"a b", "KRB"},     {"\tabc", "KRB"},
  };
  for (const auto& c : kCases) {
    COrdellaDll dll;
    Settings s;
    Script script;
    // Enter in the prefix field goes to the default button.
    script.WaitDialog("提取输出设置")
        .SetText(IDC_EDIT_PREFIX, c.typed)
        .Do([] { uitest::Control(IDC_EDIT_PREFIX)->SetFocus(); })
        .Key(WXK_RETURN);
    EXPECT_EQ(uitest::RunSetKRB(dll, s, script), TRUE) << c.typed;
    EXPECT_EQ(s.csPrefix, c.returned) << "[" << c.typed << "]";
  }
}

TEST(SettingsDialog, SelectingAPeriodClearsTheOneBefore) {
  UI_TEST_REQUIRES_DISPLAY();
  COrdellaDll dll;
  Settings s;
  s.uPeriod = 2;
  Script script;
  script.WaitDialog("提取输出设置").Click(IDC_RADIO_16HOURS).Do([] {
    EXPECT_FALSE(Checked(IDC_RADIO_2HOURS));
    EXPECT_TRUE(Checked(IDC_RADIO_16HOURS));
  });
  script.Click(IDC_BUTTON_OK);
  EXPECT_EQ(uitest::RunSetKRB(dll, s, script), TRUE);
  EXPECT_EQ(s.uPeriod, 16u);
}

// The arrow keys move through the period group in its order, 2, 4, 8, 16
// and 24 hours, round at the ends, whatever the buttons' places on screen.
TEST(SettingsDialog, ArrowKeysMoveThroughThePeriodsInTheGroupsOrder) {
  UI_TEST_REQUIRES_DISPLAY();
  COrdellaDll dll;
  Settings s;
  s.uPeriod = 2;
  const int kOrder[] = {IDC_RADIO_2HOURS, IDC_RADIO_4HOURS, IDC_RADIO_8HOURS, IDC_RADIO_16HOURS, IDC_RADIO_24HOURS};
  const auto expectOnly = [kOrder](int id) {
    for (int other : kOrder) EXPECT_EQ(other == id, Checked(other)) << "expected only " << id << ", " << other;
    EXPECT_EQ(wxWindow::FindFocus(), uitest::Control(id));
  };
  Script script;
  script.WaitDialog("提取输出设置").Click(IDC_RADIO_2HOURS);
  for (int i = 1; i <= 5; ++i) {
    const int key = i % 2 ? WXK_RIGHT : WXK_DOWN;
    script.Key(key).Settle(50).Do([=] { expectOnly(kOrder[i % 5]); });
  }
  script.Key(WXK_LEFT).Settle(50).Do([=] { expectOnly(IDC_RADIO_24HOURS); });
  script.Key(WXK_UP).Settle(50).Do([=] { expectOnly(IDC_RADIO_16HOURS); });
  script.Click(IDC_BUTTON_OK);
  EXPECT_EQ(uitest::RunSetKRB(dll, s, script), TRUE);
  EXPECT_EQ(s.uPeriod, 16u);
}

TEST(SettingsDialog, ModeButtonsSwitchTheTestButtonAndLeaveThePath) {
  UI_TEST_REQUIRES_DISPLAY();
  COrdellaDll dll;
  Settings s;
  s.csPath = "/var/rec";
  Script script;
  script.WaitDialog("提取输出设置")
      .Click(IDC_RADIO_DATABASE)
      .Do([] {
        EXPECT_TRUE(Enabled(IDC_TESTCONNECT));
        EXPECT_FALSE(Checked(IDC_RADIO_TEXT));
        EXPECT_EQ(TextOf(IDC_EDIT_SAVEPATH), "/var/rec");
      })
      .Click(IDC_RADIO_TEXT)
      .Do([] {
        EXPECT_FALSE(Enabled(IDC_TESTCONNECT));
        EXPECT_EQ(TextOf(IDC_EDIT_SAVEPATH), "/var/rec");
      })
      .Click(IDC_RADIO_DATABASE)
      .Click(IDC_BUTTON_OK);
  EXPECT_EQ(uitest::RunSetKRB(dll, s, script), TRUE);
  EXPECT_EQ(s.uMode, 2u);
  EXPECT_EQ(s.csPath, "/var/rec");
}

TEST(SettingsDialog, WithoutAModeTheBrowseButtonDoesNothing) {
  UI_TEST_REQUIRES_DISPLAY();
  COrdellaDll dll;
  Settings s;
  s.uMode = 0;
  s.csPath = "kept";
  Script script;
  wxDialog* pSettings = nullptr;
  script.WaitDialog("提取输出设置")
      .Do([&] { pSettings = uitest::TopDialog(); })
      .Click(IDC_BROWSE)
      .Wait(400)
      .Do([&] { EXPECT_EQ(uitest::TopDialog(), pSettings) << "a dialog opened"; })
      .Click(IDC_BUTTON_OK);
  EXPECT_EQ(uitest::RunSetKRB(dll, s, script), TRUE);
  EXPECT_EQ(s.uMode, 0u);
  EXPECT_EQ(s.csPath, "kept");
}

// The keep-count field takes typed digits only; text that arrives otherwise
// is read as atoi reads it.
TEST(SettingsDialog, KeepCountReadsTheFieldAsAtoiDoes) {
  UI_TEST_REQUIRES_DISPLAY();
  enum How { kSet, kType, kPaste };
  static const struct {
    How how;
    const char* text;
    const char* shown;  // what the field holds before OK
    UINT uKeep;
  } kCases[] = {
      {kSet, "", "", 0},
      {kSet, "  42x", "  42x", 42},
      {kType, "1a2b-3 .x", "123", 123},
      {kPaste, "12abc", "12abc", 12},
      {kSet, "99999999999", "99999999999", 2147483647u},
  };
  for (const auto& c : kCases) {
    COrdellaDll dll;
    Settings s;
    s.uKeep = 10;
    Script script;
    script.WaitDialog("提取输出设置").SetText(IDC_EDIT_KEEPNUM, "");
    switch (c.how) {
      case kSet:
        script.SetText(IDC_EDIT_KEEPNUM, c.text);
        break;
      case kType:
        script.Type(IDC_EDIT_KEEPNUM, c.text);
        break;
      case kPaste:
        script.Do([&] {
          auto* t = dynamic_cast<wxTextCtrl*>(uitest::Control(IDC_EDIT_KEEPNUM));
          // The clipboard's text goes in as the context menu's Paste puts it.
          t->SetFocus();
          t->SelectAll();
          t->WriteText(uitest::Wx(c.text));
        });
        break;
    }
    script.Do([&] { EXPECT_EQ(TextOf(IDC_EDIT_KEEPNUM), c.shown) << c.text; }).Click(IDC_BUTTON_OK);
    EXPECT_EQ(uitest::RunSetKRB(dll, s, script), TRUE) << c.text;
    EXPECT_EQ(s.uKeep, c.uKeep) << c.text;
  }
}

TEST(SettingsDialog, TheCheckBoxSwitchesTheKeepCount) {
  UI_TEST_REQUIRES_DISPLAY();
  COrdellaDll dll;
  Settings s;
  s.uKeep = 0;
  Script script;
  script.WaitDialog("提取输出设置")
      .Do([] { EXPECT_FALSE(Enabled(IDC_EDIT_KEEPNUM)); })
      .Click(IDC_CHECK_AUTODELETE)
      .Do([] {
        EXPECT_TRUE(Checked(IDC_CHECK_AUTODELETE));
        EXPECT_TRUE(Enabled(IDC_EDIT_KEEPNUM));
        EXPECT_TRUE(Enabled(IDC_STATIC_KEEPUNIT));
      })
      .Type(IDC_EDIT_KEEPNUM, "5")
      .Click(IDC_BUTTON_OK);
  EXPECT_EQ(uitest::RunSetKRB(dll, s, script), TRUE);
  EXPECT_EQ(s.uKeep, 5u);  // "0" with a 5 typed after it
}

// Puts UTF-8 text into an edit as a paste would: it may hold characters
// that code page 936 has no form for, which no code page 936 text can.
void SetUtf8Text(Script& s, int nID, const std::string& utf8) {
  s.Do([nID, utf8] {
    auto* t = dynamic_cast<wxTextCtrl*>(uitest::Control(nID));
    ASSERT_NE(t, nullptr) << "no edit " << nID;
    t->SetValue(wxString::FromUTF8(utf8.data(), utf8.size()));
  });
}

// Waits for the message box, checks its text and closes it; the settings
// dialog is on top again with the focus in the save-path field and the
// caret after its text.
void ExpectRefusal(Script& s, const char* reason, const std::string& name) {
  const std::string text(reason);
  s.WaitMessageBox()
      .Do([text, name] {
        EXPECT_EQ(uitest::MessageBoxText(), text.c_str()) << name;
        EXPECT_EQ(uitest::MessageBoxIcon(), "icon-exclamation") << name;
      })
      .Key(WXK_RETURN)
      .WaitDialog("提取输出设置")
      .Settle(100)
      .Do([name] {
        auto* t = dynamic_cast<wxTextCtrl*>(uitest::Control(IDC_EDIT_SAVEPATH));
        EXPECT_EQ(wxWindow::FindFocus(), t) << name;
        long from = 0, to = 0;
        t->GetSelection(&from, &to);
        EXPECT_EQ(from, to) << name;
        EXPECT_EQ(t->GetInsertionPoint(), t->GetLastPosition()) << name;
      });
}

constexpr const char* kFolderNotCp936 = "保存路径含有代码页936中没有的字符，请选择其他文件夹。";
constexpr const char* kConnectionNotCp936 = "连接字符串含有代码页936中没有的字符，请修改连接字符串。";

// A save path the host hands in that is no code page 936 text (0xFF
// begins no character) shows with U+FFFD. Left as it is, OK gives the
// host's bytes back, with the other fields as chosen; typed into, the
// field's text counts and is refused, since it still holds U+FFFD.
TEST(SettingsDialog, AHostPathOutsideCodePage936ComesBackUnlessEdited) {
  UI_TEST_REQUIRES_DISPLAY();
  const CString kHostBytes("/data/\xff rec");
  static const struct {
    const char* name;
    UINT uMode;
    bool bEdit;
  } kCases[] = {
      {"text mode, left as it is", 1, false},
      {"database mode, left as it is", 2, false},
      {"text mode, typed into", 1, true},
  };
  for (const auto& c : kCases) {
    COrdellaDll dll;
    Settings s;
    s.csPath = kHostBytes;
    s.uMode = c.uMode;
    Script script;
    script.WaitDialog("提取输出设置").Do([&] {
      auto* t = dynamic_cast<wxTextCtrl*>(uitest::Control(IDC_EDIT_SAVEPATH));
      ASSERT_NE(t, nullptr);
      EXPECT_NE(t->GetValue().Find(wxUniChar(0xFFFD)), wxNOT_FOUND) << c.name;
    });
    if (&c == kCases) script.Screenshot("dialog193-host-bytes");
    if (c.bEdit) {
      script.Type(IDC_EDIT_SAVEPATH, "x").Click(IDC_BUTTON_OK);
      ExpectRefusal(script, kFolderNotCp936, c.name);
      script.Key(WXK_ESCAPE);
      EXPECT_EQ(uitest::RunSetKRB(dll, s, script), FALSE) << c.name;
    } else {
      script.Click(IDC_RADIO_16HOURS).Click(IDC_BUTTON_OK);
      EXPECT_EQ(uitest::RunSetKRB(dll, s, script), TRUE) << c.name;
      EXPECT_EQ(s.uPeriod, 16u) << c.name;
    }
    EXPECT_EQ(s.csPath, kHostBytes) << c.name;
  }
}

// A save path with a character outside code page 936 (ä, ß, an emoji; é and
// ü are in it) is refused on OK and by the test button with a reason; the
// dialog stays, nothing "?"-replaced comes back, and a Chinese path then
// goes through.
TEST(SettingsDialog, SavePathOutsideCodePage936IsRefusedWithAReason) {
  UI_TEST_REQUIRES_DISPLAY();
  static const struct {
    const char* name;
    UINT uMode;
    const char* utf8;
    bool bTestButton;  // refused by "测试连接" rather than OK
    const char* reason;
  } kCases[] = {
      {"text mode, a-umlaut", 1, "/data/\xc3\xa4rger", false, kFolderNotCp936},
      {"text mode, emoji", 1, "/data/\xf0\x9f\x98\x80", false, kFolderNotCp936},
      {"database mode, sharp s", 2,
       "Provider=SQLite;Data Source=/data/stra\xc3\x9f"
       "e.db",
       false, kConnectionNotCp936},
      {"test button, sharp s", 2,
       "Provider=SQLite;Data Source=/data/stra\xc3\x9f"
       "e.db",
       true, kConnectionNotCp936},
  };
  for (const auto& c : kCases) {
    COrdellaDll dll;
    Settings st;
    st.uMode = c.uMode;
    st.csPath = "/data/old";
    const CString chinese =
        c.uMode == 1 ? CString("/data/记录/") : CString("Provider=SQLite;Data Source=/data/记录.db");
    Script script;
    script.WaitDialog("提取输出设置");
    SetUtf8Text(script, IDC_EDIT_SAVEPATH, c.utf8);
    script.Click(c.bTestButton ? IDC_TESTCONNECT : IDC_BUTTON_OK);
    ExpectRefusal(script, c.reason, c.name);
    script.SetText(IDC_EDIT_SAVEPATH, chinese).Click(IDC_BUTTON_OK);
    EXPECT_EQ(uitest::RunSetKRB(dll, st, script), TRUE) << c.name;
    EXPECT_EQ(st.csPath, chinese) << c.name;
  }
  // Refused, then cancelled: the path passed in comes back.
  COrdellaDll dll;
  Settings st;
  st.csPath = "/data/old";
  Script script;
  script.WaitDialog("提取输出设置");
  SetUtf8Text(script, IDC_EDIT_SAVEPATH, "/data/\xc3\xa4");
  script.Click(IDC_BUTTON_OK);
  ExpectRefusal(script, kFolderNotCp936, "then cancelled");
  script.Key(WXK_ESCAPE);
  EXPECT_EQ(uitest::RunSetKRB(dll, st, script), FALSE);
  EXPECT_EQ(st.csPath, "/data/old");
}

// A folder chosen in the browser whose path cannot be ours (a character
// outside code page 936, or MAX_PATH bytes or more) is refused with a
// reason, and the save-path field keeps its text.
TEST(SettingsDialog, BrowsedFolderThatCannotBeOurPathIsRefusedWithAReason) {
  UI_TEST_REQUIRES_DISPLAY();
  uitest::TempDir dir;
  static const struct {
    const char* name;
    std::string leaf;  // UTF-8
    const char* reason;
  } kCases[] = {
      {"a-umlaut", "m\xc3\xa4rz", kFolderNotCp936},
      {"260 bytes", std::string(240, 'd'), "文件夹路径太长，请选择其他文件夹。"},
  };
  for (const auto& c : kCases) {
    const std::string folder = dir.Path() + "/" + c.leaf;
    std::filesystem::create_directories(folder);
    COrdellaDll dll;
    Settings st;
    st.csPath = "/data/old";
    Script script;
    script.WaitDialog("提取输出设置")
        .Click(IDC_BROWSE)
        .WaitDialog("浏览文件夹")
        .Do([folder] {
          wxDialog* d = uitest::TopDialog();
          auto* tree = d ? dynamic_cast<wxGenericDirCtrl*>(d->FindWindow(wxS("tree"))) : nullptr;
          ASSERT_NE(tree, nullptr);
          tree->SetPath(wxString::FromUTF8(folder.data(), folder.size()));
          EXPECT_EQ(tree->GetPath().utf8_string(), folder);
        })
        .Wait(100)
        .Click(wxID_OK);
    ExpectRefusal(script, c.reason, c.name);
    script.Do([&] { EXPECT_EQ(TextOf(IDC_EDIT_SAVEPATH), "/data/old") << c.name; }).Click(IDC_BUTTON_OK);
    EXPECT_EQ(uitest::RunSetKRB(dll, st, script), TRUE) << c.name;
    EXPECT_EQ(st.csPath, "/data/old") << c.name;
  }
}

}  // namespace
