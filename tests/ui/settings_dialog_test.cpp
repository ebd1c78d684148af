// The output settings dialog through the library's facade (SetKRB): how it
// shows the five values, what OK gives back, and the rules of its fields.
#include "SettingsCase.h"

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
  }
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

}  // namespace
