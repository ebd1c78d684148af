// The dialog framework on real windows: templates become controls at their
// dialog-unit positions in the dialog's font, and Enter, Escape, the close
// box and the message box keep to the rules of dialog boxes.
#include <wx/uiaction.h>

#include <clocale>
#include <cstring>

#include "Dialogs.h"
#include "PasswordDlg.h"
#include "Resource.h"
#include "UiTest.h"
#include "Version.h"

using uitest::Script;

namespace {

TEST(DialogFramework, ModuleEntryRegisteredBothTemplates) {
  // libordella's load registered them; nobody in this test did.
  const DialogTemplate* settings = fw::ui::FindDialogTemplate(193);
  const DialogTemplate* password = fw::ui::FindDialogTemplate(194);
  ASSERT_NE(settings, nullptr);
  ASSERT_NE(password, nullptr);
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
