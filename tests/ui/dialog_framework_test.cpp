// The dialog framework on real windows: templates become controls at their
// dialog-unit positions in the dialog's font, and Enter, Escape, the close
// box and the message box keep to the rules of dialog boxes.
#include <wx/uiaction.h>

#include <clocale>
#include <cstring>
#include <vector>

#include "Dialogs.h"
#include "Hexedit.h"
#include "PasswordDlg.h"
#include "Resource.h"
#include "UiTest.h"
#include "Version.h"

using uitest::Script;

namespace {

TEST(DialogFramework, ModuleEntryRegisteredBothTemplates) {
  // The settings UI library's load registered them (the tests load it as
  // the first SetKRB does); nobody in this test did: they are the library's
  // own copies, not this program's.
  const DialogTemplate* settings = fw::ui::FindDialogTemplate(193);
  const DialogTemplate* password = fw::ui::FindDialogTemplate(194);
  ASSERT_NE(settings, nullptr);
  ASSERT_NE(password, nullptr);
  EXPECT_NE(settings, &kSetTagToEventFileTemplate);
  EXPECT_NE(password, &kPasswordTemplate);
  EXPECT_STREQ(settings->pszTitle, "提取输出设置");
  EXPECT_STREQ(password->pszTitle, "测试连接");
  EXPECT_STREQ(settings->pszFontFace, "宋体");
  EXPECT_EQ(settings->nPointSize, 9);
  EXPECT_EQ(kOrdellaVersion.wMajor * 1000 + kOrdellaVersion.wMinor * 100 + kOrdellaVersion.wBuild * 10 +
                kOrdellaVersion.wRevision,
            1002);
  EXPECT_STREQ(kOrdellaVersion.pszFileVersion, "1.0.0.2");
}

TEST(DialogFramework, StartingTheUiLeavesTheCLocaleAlone) {
  UI_TEST_REQUIRES_DISPLAY();
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
}

// Every control of both templates sits where its template puts it, in
// pixels of the dialog's own font, with its exact text.
TEST(DialogFramework, ControlsFollowTheirTemplates) {
  UI_TEST_REQUIRES_DISPLAY();
  for (const DialogTemplate* t : {&kSetTagToEventFileTemplate, &kPasswordTemplate}) {
    CDialog dlg;
    dlg.InitModalIndirect(t);
    Script s;
    s.WaitDialog(t->pszTitle).Do([t] {
      wxDialog* d = uitest::TopDialog();
      const wxFont font = d->GetFont();
      // A Chinese face was found for 宋体 (fontconfig's names for it).
      EXPECT_FALSE(font.GetFaceName().empty());
      EXPECT_EQ(font.GetPointSize(), 9);
      EXPECT_EQ(d->GetClientSize(), d->ConvertDialogToPixels(wxSize(t->cx, t->cy)));
      for (int i = 0; i < t->nControls; ++i) {
        const DialogControlTemplate& c = t->pControls[i];
        if (c.nID <= 0) continue;
        wxWindow* w = uitest::Control(c.nID);
        ASSERT_NE(w, nullptr) << c.nID;
        EXPECT_EQ(w->GetPosition(), d->ConvertDialogToPixels(wxPoint(c.x, c.y))) << c.nID;
        const wxSize want = d->ConvertDialogToPixels(wxSize(c.cx, c.cy));
        // The toolkit may add a pixel or two to what a widget needs at least.
        EXPECT_NEAR(w->GetSize().x, want.x, 2) << c.nID;
        EXPECT_NEAR(w->GetSize().y, want.y, 2) << c.nID;
        if (c.pszText) {
          EXPECT_EQ(uitest::Cp(w->GetLabel()), CString(c.pszText)) << c.nID;
        }
      }
      EXPECT_TRUE(uitest::Control(IDC_EDIT_PASSWORD) == nullptr ||
                  uitest::Control(IDC_EDIT_PASSWORD)->HasFlag(wxTE_PASSWORD));
    });
    s.Key(WXK_ESCAPE);
    s.Run([&] { EXPECT_EQ(dlg.DoModal(), IDCANCEL); });
  }
}

TEST(DialogFramework, EnterInTheFieldAcceptsWithTheTypedText) {
  UI_TEST_REQUIRES_DISPLAY();
  CPasswordDlg dlg;
  Script s;
  s.WaitDialog("测试连接").Type(IDC_EDIT_PASSWORD, "s3cret Pw").Screenshot("dialog194").Key(WXK_RETURN);
  s.Run([&] { EXPECT_EQ(dlg.DoModal(), IDOK); });
  EXPECT_EQ(dlg.m_csPassword, "s3cret Pw");
}

// Dialog 194 opens with the focus in the password field: what is typed at
// once is the password, and Enter tests it.
TEST(DialogFramework, ThePasswordDialogTakesTypingAtOnce) {
  UI_TEST_REQUIRES_DISPLAY();
  CPasswordDlg dlg;
  Script s;
  s.WaitDialog("测试连接")
      .Do([] { EXPECT_EQ(wxWindow::FindFocus(), uitest::Control(IDC_EDIT_PASSWORD)); })
      .Do([] {
        wxUIActionSimulator sim;
        sim.Text("pw1");
      })
      .Settle(100)
      .Key(WXK_RETURN);
  s.Run([&] { EXPECT_EQ(dlg.DoModal(), IDOK); });
  EXPECT_EQ(dlg.m_csPassword, "pw1");
}

// A typed text without a code page 936 form is refused by the exchange with
// a reason, never taken with "?" in it: the dialog stays, and takes the
// mended text.
TEST(DialogFramework, ExchangeRefusesATextOutsideCodePage936) {
  UI_TEST_REQUIRES_DISPLAY();
  CPasswordDlg dlg;
  dlg.m_csPassword = "before";
  CString csDuring;
  Script s;
  s.WaitDialog("测试连接")
      .Do([] {
        dynamic_cast<wxTextCtrl*>(uitest::Control(IDC_EDIT_PASSWORD))->SetValue(wxString::FromUTF8("p\xc3\xa4ss"));
      })
      .Key(WXK_RETURN)
      .WaitMessageBox()
      .Do([&] {
        EXPECT_EQ(uitest::MessageBoxText(), "输入的内容含有代码页936中没有的字符，请修改。");
        EXPECT_EQ(uitest::MessageBoxIcon(), "icon-exclamation");
        csDuring = dlg.m_csPassword;
      })
      .Key(WXK_RETURN)
      .WaitDialog("测试连接")
      .Settle(100)
      .Do([] { EXPECT_EQ(wxWindow::FindFocus(), uitest::Control(IDC_EDIT_PASSWORD)); })
      .SetText(IDC_EDIT_PASSWORD, "pass")
      .Key(WXK_RETURN);
  s.Run([&] { EXPECT_EQ(dlg.DoModal(), IDOK); });
  EXPECT_EQ(csDuring, "before");
  EXPECT_EQ(dlg.m_csPassword, "pass");
}

TEST(DialogFramework, ClickOnTheDefaultButtonAccepts) {
  UI_TEST_REQUIRES_DISPLAY();
  CPasswordDlg dlg;
  Script s;
  s.WaitDialog("测试连接").Type(IDC_EDIT_PASSWORD, "abc").Click(IDOK);
  s.Run([&] { EXPECT_EQ(dlg.DoModal(), IDOK); });
  EXPECT_EQ(dlg.m_csPassword, "abc");
}

TEST(DialogFramework, EscapeAndTheCloseBoxCancelAndKeepTheMember) {
  UI_TEST_REQUIRES_DISPLAY();
  for (bool bCloseBox : {false, true}) {
    CPasswordDlg dlg;
    dlg.m_csPassword = "before";
    Script s;
    s.WaitDialog("测试连接").Type(IDC_EDIT_PASSWORD, "typed");
    if (bCloseBox) {
      s.CloseBox();
    } else {
      s.Key(WXK_ESCAPE);
    }
    s.Run([&] { EXPECT_EQ(dlg.DoModal(), IDCANCEL) << bCloseBox; });
    EXPECT_EQ(dlg.m_csPassword, "before") << bCloseBox;
  }
}

// An edit without auto-scrolling takes no more than its width shows; the
// password edit takes a long password whole, since a masked field cannot
// show what it would refuse.
constexpr DialogControlTemplate kNarrowControls[] = {
    {100, ControlKind::kEdit, nullptr, 10, 10, 60, 13, WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP},
    {IDOK, ControlKind::kDefPushButton, "确定", 10, 30, 50, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP},
};
constexpr DialogTemplate kNarrowTemplate = {0,      "Narrow",        "宋体", 9, 120, 50, DS_MODALFRAME | WS_CAPTION,
                                            0x0804, kNarrowControls, 2};

TEST(DialogFramework, EditWithoutAutoScrollStopsAtItsWidthButPasswordsDoNot) {
  UI_TEST_REQUIRES_DISPLAY();
  const std::string longText(40, 'w');
  CString narrow;
  {
    CDialog dlg;
    dlg.InitModalIndirect(&kNarrowTemplate);
    Script s;
    s.WaitDialog("Narrow").Type(100, longText.c_str()).Do([&] {
      narrow = uitest::Cp(dynamic_cast<wxTextCtrl*>(uitest::Control(100))->GetValue());
    });
    s.Key(WXK_ESCAPE);
    s.Run([&] { dlg.DoModal(); });
  }
  EXPECT_GT(narrow.GetLength(), 3);
  EXPECT_LT(narrow.GetLength(), 40);

  CPasswordDlg dlg;
  Script s;
  s.WaitDialog("测试连接").Type(IDC_EDIT_PASSWORD, longText.c_str()).Key(WXK_RETURN);
  s.Run([&] { EXPECT_EQ(dlg.DoModal(), IDOK); });
  EXPECT_EQ(dlg.m_csPassword, longText.c_str());
}

// A drop-down list and an edit: what the framework's combo box and the
// strict text reads do on real controls.
constexpr DialogControlTemplate kListControls[] = {
    {100, ControlKind::kComboBox, nullptr, 10, 10, 100, 13, WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST | WS_TABSTOP},
    {101, ControlKind::kEdit, nullptr, 10, 30, 100, 13, WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP},
    {IDOK, ControlKind::kDefPushButton, "确定", 10, 50, 50, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP},
};
constexpr DialogTemplate kListTemplate = {0,      "List",        "宋体", 9, 120, 70, DS_MODALFRAME | WS_CAPTION,
                                          0x0804, kListControls, 3};

class CListDlg : public CDialog {
 public:
  CListDlg() { InitModalIndirect(&kListTemplate); }
  CComboBox m_combo;
  std::vector<int> m_picks;  // the selection at each CBN_SELCHANGE

 protected:
  void DoDataExchange(CDataExchange* pDX) override {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, 100, m_combo);
  }
  void OnPick() { m_picks.push_back(m_combo.GetCurSel()); }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CListDlg, CDialog)
ON_CBN_SELCHANGE(100, OnPick)
END_MESSAGE_MAP()

// Entries go in and come out as code page 936; a selection made from code
// tells nobody, one made with the keyboard tells the dialog.
TEST(DialogFramework, ComboBoxListsEntriesAndTellsTheDialogOfAPick) {
  UI_TEST_REQUIRES_DISPLAY();
  CListDlg dlg;
  Script s;
  s.WaitDialog("List")
      .Do([&] {
        wxDialog* d = uitest::TopDialog();
        wxWindow* w = uitest::Control(100);
        ASSERT_NE(dynamic_cast<wxComboBox*>(w), nullptr);
        EXPECT_EQ(w->GetPosition(), d->ConvertDialogToPixels(wxPoint(10, 10)));
        EXPECT_EQ(dlg.m_combo.GetCount(), 0);
        EXPECT_EQ(dlg.m_combo.GetCurSel(), CB_ERR);
        EXPECT_EQ(dlg.m_combo.AddString("SQLite3"), 0);
        EXPECT_EQ(dlg.m_combo.AddString("数据源 中"), 1);
        EXPECT_EQ(dlg.m_combo.AddString("MariaDB Unicode"), 2);
        EXPECT_EQ(dlg.m_combo.SetCurSel(3), CB_ERR);
        EXPECT_EQ(dlg.m_combo.GetCurSel(), CB_ERR);
        EXPECT_EQ(dlg.m_combo.SetCurSel(0), 0);
        CString text;
        dlg.m_combo.GetLBText(1, text);
        EXPECT_EQ(text, "数据源 中");
        dlg.m_combo.GetLBText(3, text);
        EXPECT_EQ(text, "");
        w->SetFocus();
      })
      .Key(WXK_DOWN)
      .Settle(50)
      .Key(WXK_DOWN)
      .Settle(50)
      .Key(WXK_UP)
      .Settle(50)
      .Do([&] {
        CString text;
        dlg.m_combo.GetWindowText(text);
        EXPECT_EQ(text, "数据源 中");
        EXPECT_EQ(dlg.m_combo.SetCurSel(-1), CB_ERR);
        EXPECT_EQ(dlg.m_combo.GetCurSel(), CB_ERR);
        dlg.m_combo.ResetContent();
        EXPECT_EQ(dlg.m_combo.GetCount(), 0);
      })
      .Key(WXK_ESCAPE);
  s.Run([&] { EXPECT_EQ(dlg.DoModal(), IDCANCEL); });
  EXPECT_EQ(dlg.m_picks, (std::vector<int>{1, 2, 1}));
}

// The strict read refuses a text that code page 936 has no form for, where
// the ordinary one gives "?" for the character; what it refuses it leaves
// alone.
TEST(DialogFramework, StrictTextReadRefusesWhatCodePage936Lacks) {
  UI_TEST_REQUIRES_DISPLAY();
  static const struct {
    const char* utf8;
    bool bTaken;
    const char* cp936;  // the ordinary read
  } kCases[] = {
      {"plain", true, "plain"},
      {"\xe8\xae\xb0\xe5\xbd\x95 \xc3\xa9\xc3\xbc", true, "记录 éü"},  // é and ü are in it
      {"a\xc3\xa4"
       "b",
       false, "a??b"},  // "?" for each byte that does not convert
      {"\xf0\x9f\x98\x80", false, "????"},
      {"", true, ""},
  };
  CListDlg dlg;
  Script s;
  s.WaitDialog("List").Do([&] {
    for (const auto& c : kCases) {
      dynamic_cast<wxTextCtrl*>(uitest::Control(101))->SetValue(wxString::FromUTF8(c.utf8));
      CString strict = "untouched", plain;
      EXPECT_EQ(dlg.GetDlgItemTextStrict(101, strict), c.bTaken ? TRUE : FALSE) << c.cp936;
      EXPECT_EQ(strict, c.bTaken ? CString(c.cp936) : CString("untouched")) << c.cp936;
      dlg.GetDlgItemText(101, plain);
      EXPECT_EQ(plain, c.cp936);
    }
  });
  s.Key(WXK_ESCAPE);
  s.Run([&] { dlg.DoModal(); });
}

// A typed character that code page 936 lacks never becomes "?": a plain
// edit leaves it to the toolkit, which shows it as typed (and the strict
// reads refuse the text); a filtering edit drops it. The keyboard of the
// test display has no such key, so the key event is made here.
TEST(DialogFramework, TypedCharacterOutsideCodePage936IsNeverAQuestionMark) {
  UI_TEST_REQUIRES_DISPLAY();
  CListDlg dlg;
  Script s;
  s.WaitDialog("List").Do([&] {
    auto* t = dynamic_cast<wxTextCtrl*>(uitest::Control(101));
    ASSERT_NE(t, nullptr);
    const auto typeChar = [t](int uni) {
      wxKeyEvent ev(wxEVT_CHAR);
      ev.m_uniChar = static_cast<wxChar>(uni);
      ev.m_keyCode = uni;
      ev.SetEventObject(t);
      ev.SetId(t->GetId());
      // false: passed on to the native control, which would insert it.
      return t->GetEventHandler()->ProcessEvent(ev);
    };
    for (bool bFiltered : {false, true}) {
      CHexEdit hex;
      if (bFiltered) {
        ASSERT_TRUE(hex.SubclassDlgItem(101, &dlg));
        hex.SetFilterType(0);  // lets every character through
      }
      t->ChangeValue(wxS("p"));
      t->SetInsertionPointEnd();
      EXPECT_EQ(typeChar(0xE4), bFiltered) << bFiltered;     // ä
      EXPECT_EQ(typeChar(0x1F600), bFiltered) << bFiltered;  // an emoji
      EXPECT_EQ(t->GetValue(), wxS("p")) << bFiltered;
      // A character that has a form goes in as before.
      EXPECT_TRUE(typeChar(0x4E2D)) << bFiltered;  // 中
      EXPECT_EQ(uitest::Cp(t->GetValue()), "p中") << bFiltered;
      if (bFiltered) hex.UnsubclassWindow();
    }
  });
  s.Key(WXK_ESCAPE);
  s.Run([&] { dlg.DoModal(); });
}

TEST(DialogFramework, MessageBoxShowsTextAndIconAndEndsWithOk) {
  UI_TEST_REQUIRES_DISPLAY();
  static const struct {
    UINT nType;
    const char* icon;
    int key;
  } kCases[] = {{MB_ICONINFORMATION | MB_OK, "icon-information", WXK_RETURN},
                {MB_ICONEXCLAMATION | MB_OK, "icon-exclamation", WXK_ESCAPE}};
  for (const auto& c : kCases) {
    Script s;
    s.WaitMessageBox()
        .Do([&] {
          EXPECT_EQ(uitest::MessageBoxText(), "连接成功！");
          EXPECT_EQ(uitest::MessageBoxIcon(), c.icon);
        })
        .Key(c.key);
    s.Run([&] { EXPECT_EQ(AfxMessageBox("连接成功！", c.nType), IDOK); });
  }
}

// A short message under a long title: the box is wide enough for a title
// bar to show the title whole (its text in the dialog's own font, and room
// for the bar's buttons), not cut to "ordell...record".
TEST(DialogFramework, MessageBoxIsWideEnoughForItsTitle) {
  UI_TEST_REQUIRES_DISPLAY();
  struct AppName {
    wxString before = wxTheApp->GetAppDisplayName();
    ~AppName() { wxTheApp->SetAppDisplayName(before); }
  } keep;
  const wxString kTitle = wxS("ordella-record-of-the-second-unit");
  wxTheApp->SetAppDisplayName(kTitle);
  wxString title;
  int width = 0, needed = 0;
  Script s;
  s.WaitMessageBox()
      .Do([&] {
        wxDialog* d = uitest::MessageBoxDialog();
        title = d->GetTitle();
        width = d->GetSize().x;
        d->GetTextExtent(title, &needed, nullptr);
      })
      .Key(WXK_RETURN);
  s.Run([&] { EXPECT_EQ(AfxMessageBox("连接成功！", MB_ICONINFORMATION | MB_OK), IDOK); });
  EXPECT_EQ(title, kTitle);
  EXPECT_GE(width, needed + 60) << "title " << needed << " px";
}

}  // namespace

namespace {

// A wx assertion inside the library goes to the trace, not to a dialog that
// would stop the host.
TEST(DialogFramework, WxAssertionsGoToTheTrace) {
  UI_TEST_REQUIRES_DISPLAY();
  ASSERT_TRUE(fw::ui::OwnsUi());
  uitest::TraceCapture traces;
  wxFAIL_MSG("deliberate assertion for the test");
  EXPECT_NE(traces.Text().find("wx assertion failed"), std::string::npos) << traces.Text();
  EXPECT_NE(traces.Text().find("deliberate assertion for the test"), std::string::npos);
}

}  // namespace
