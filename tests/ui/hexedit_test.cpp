// CHexEdit on a real edit control: what each filter type lets through when
// characters are typed, the overwrite rule of type 17, the range rule of
// type 18 and the colours.
#include "Hexedit.h"

#include "UiTest.h"

using uitest::Script;

namespace {

// Ties three places together: the template creates the edit under this id, DDX_Control binds
// m_edit to it, and Edit() finds it again. They must all use the same number.
constexpr int kEditId = 100;

constexpr DialogControlTemplate kControls[] = {
    {kEditId, ControlKind::kEdit, nullptr, 10, 10, 200, 13, WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL | WS_TABSTOP},
    {IDOK, ControlKind::kDefPushButton, "确定", 160, 30, 50, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP},
};
// The caption is what each script waits for with WaitDialog("CHexEdit"), and the closing 2 is the
// number of entries in kControls, so adding a control means changing it too.
constexpr DialogTemplate kTemplate = {0,      "CHexEdit", "宋体", 9, 220, 50, DS_MODALFRAME | WS_CAPTION | WS_SYSMENU,
                                      0x0804, kControls,  2};

// A dialog that subclasses its edit with a CHexEdit, as the settings dialog
// does with its keep-count field.
class CHexHostDlg : public CDialog {
 public:
  CHexHostDlg() { InitModalIndirect(&kTemplate); }
  CHexEdit m_edit;

 protected:
  void DoDataExchange(CDataExchange* pDX) override {
    CDialog::DoDataExchange(pDX);
    // m_edit is bound to the real control only when the dialog exchanges its data, which is why
    // the tests set filters, ranges and colours from script steps after WaitDialog and not before
    // DoModal.
    DDX_Control(pDX, kEditId, m_edit);
  }
};

// Call it only from a step that runs while the dialog is up, as the callers use the pointer
// without a check.
wxTextCtrl* Edit() { return dynamic_cast<wxTextCtrl*>(uitest::Control(kEditId)); }
CString EditText() { return uitest::Cp(Edit()->GetValue()); }

// A Chinese character arrives as the input method commits it.
void CommitChar(wchar_t ch) {
  wxKeyEvent ev(wxEVT_CHAR);
  ev.m_uniChar = ch;
  // With no key code, the character is carried by m_uniChar alone.
  ev.m_keyCode = WXK_NONE;
  ev.SetEventObject(Edit());
  // ProcessEvent runs the handlers before it returns, so the caller can read the edit's text
  // straight afterwards.
  Edit()->GetEventHandler()->ProcessEvent(ev);
}

TEST(HexEdit, EachFilterTypeLetsThroughItsCharacters) {
  UI_TEST_REQUIRES_DISPLAY();
  static const struct {
    int nType;
    // For example, type 1 takes a, 9 and the space from kTyped but drops g, Z and x, giving "a9 ".
    // The 中 survives only in the rows that let everything through: 0, 4, 16, 23 and -1.
    const char* expected;  // after typing kTyped, then 中
  } kCases[] = {
      {0, "agZ9 .-#,xX中"},
      {1, "a9 "},
      {2, "9"},
      {3, "9.-"},
      {19, "a9,"},
      {20, "9."},
      {21, "agZ#xX"},
      {22, "agZxX"},
      {4, "agZ9 .-#,xX中"},
      {16, "agZ9 .-#,xX中"},
      {23, "agZ9 .-#,xX中"},
      {-1, "agZ9 .-#,xX中"},
  };
  const char* kTyped = "agZ9 .-#,xX";
  CHexHostDlg dlg;
  // Sized before the script is built, because the steps keep a reference to it and write by index
  // once the dialog runs.
  std::vector<CString> got(std::size(kCases));
  Script s;
  s.WaitDialog("CHexEdit");
  for (size_t i = 0; i < std::size(kCases); ++i) {
    // Steps are only queued here and run inside s.Run, after the loop has ended, so i is captured
    // by value. kCases is static and needs no capture.
    s.Do([&dlg, i] {
       dlg.m_edit.SetFilterType(kCases[i].nType);
       // One dialog serves all cases, so each starts by emptying the text the case before left.
       dlg.m_edit.SetWindowText("");
     })
        .Type(kEditId, kTyped)
        .Do([&got, i] {
          CommitChar(L'中');
          got[i] = EditText();
        });
  }
  s.Key(WXK_ESCAPE);
  s.Run([&] { dlg.DoModal(); });
  for (size_t i = 0; i < std::size(kCases); ++i) EXPECT_EQ(got[i], kCases[i].expected) << "type " << kCases[i].nType;
}

// Backspace passes, other control characters do not (Ctrl+A would select
// everything, and the next digit would replace it); keys handled at
// key-down (arrows, Home, Delete) are never filtered; text set without
// typing is not filtered either.
TEST(HexEdit, EditingKeysAndSetTextInTheDigitField) {
  UI_TEST_REQUIRES_DISPLAY();
  CHexHostDlg dlg;
  CString afterBackspace, afterCtrlA, afterCtrlAUnfiltered, afterKeys, afterSet;
  Script s;
  s.WaitDialog("CHexEdit")
      .Do([&] { dlg.m_edit.SetFilterType(2); })
      .Type(kEditId, "123")
      .Key(WXK_BACK)
      .Do([&] { afterBackspace = EditText(); })
      .Do([] {
        wxUIActionSimulator sim;
        // If the filtered field let Ctrl+A through, "12" would be selected and the 7 would replace
        // it, leaving "7" and not "127".
        sim.Char('a', wxMOD_CONTROL);
      })
      .Settle(150)
      .Type(kEditId, "7")
      .Do([&] { afterCtrlA = EditText(); })
      .Key(WXK_LEFT)
      .Key(WXK_LEFT)
      .Key(WXK_DELETE)
      .Key(WXK_HOME)
      .Type(kEditId, "5")
      .Do([&] { afterKeys = EditText(); })
      .Do([&] {
        dlg.m_edit.SetWindowText("abc中");
        afterSet = EditText();
        // The control experiment: with no filter the same Ctrl+A must select "123" so that 7
        // replaces it. Without this, "127" above could just mean that the shortcut never reached
        // the edit.
        dlg.m_edit.SetFilterType(0);
        dlg.m_edit.SetWindowText("123");
      })
      .Do([] {
        wxUIActionSimulator sim;
        sim.Char('a', wxMOD_CONTROL);
      })
      .Settle(150)
      .Type(kEditId, "7")
      .Do([&] { afterCtrlAUnfiltered = EditText(); })
      .Key(WXK_ESCAPE);
  s.Run([&] { dlg.DoModal(); });
  EXPECT_EQ(afterBackspace, "12");
  EXPECT_EQ(afterCtrlA, "127");
  EXPECT_EQ(afterKeys, "517");  // "127": Left, Left, Delete takes the 2, Home, 5
  EXPECT_EQ(afterSet, "abc中");
  EXPECT_EQ(afterCtrlAUnfiltered, "7");
}

// Type 17 overwrites a dump of two digits and a separator per byte.
TEST(HexEdit, HexDumpOverwrite) {
  UI_TEST_REQUIRES_DISPLAY();
  // In the second case the caret is on the space at index 2, so the c lands on index 3 and turns
  // "11" into "c1"; the length of the text never changes.
  static const struct {
    const char* name;
    const char* text;
    int nCaret;
    const char* typed;
    const char* expected;
  } kCases[] = {
      {"digits overwrite", "00 11 22", 0, "ab", "ab 11 22"},
      {"a separator is skipped", "00 11 22", 2, "c", "00 c1 22"},
      {"backspace is refused", "00 11", 1, "\b", "00 11"},
      {"x and X pass", "00", 0, "xX", "xX"},
  };
  CHexHostDlg dlg;
  std::vector<CString> got(std::size(kCases));
  Script s;
  s.WaitDialog("CHexEdit");
  for (size_t i = 0; i < std::size(kCases); ++i) {
    s.Do([&dlg, i] {
       dlg.m_edit.SetFilterType(17);
       dlg.m_edit.SetWindowText(kCases[i].text);
       dlg.m_edit.SetFocus();
       // The caret is placed last, after the new text and the focus, so that neither can move it.
       // The simulator types into whatever has the focus.
       dlg.m_edit.SetSel(kCases[i].nCaret, kCases[i].nCaret);
     }).Wait(60);
    // "\b" is only a marker in the table for the Backspace key; other texts are typed character by
    // character, with X sent as Shift and x.
    if (std::string(kCases[i].typed) == "\b") {
      s.Key(WXK_BACK);
    } else {
      s.Do([i] {
         wxUIActionSimulator sim;
         for (const char* p = kCases[i].typed; *p; ++p)
           sim.Char(*p == 'X' ? 'x' : *p, *p == 'X' ? wxMOD_SHIFT : wxMOD_NONE);
       }).Settle(150);
    }
    s.Do([&got, i] { got[i] = EditText(); });
  }
  // At position 767 the dump is full: nothing more is taken.
  CString atEnd;
  // Longer than 767 so that the caret can stand there with text still behind it, and all zeros so
  // that an accepted a would show, whether overwritten or inserted.
  const std::string full(800, '0');
  s.Do([&] {
     // Filter type 17 and the focus are still those set by the last case of the loop.
     dlg.m_edit.SetWindowText(full.c_str());
     dlg.m_edit.SetSel(767, 767);
   })
      .Do([] {
        wxUIActionSimulator sim;
        sim.Char('a');
      })
      .Settle(150)
      .Do([&] { atEnd = EditText(); })
      .Key(WXK_ESCAPE);
  s.Run([&] { dlg.DoModal(); });
  for (size_t i = 0; i < std::size(kCases); ++i) EXPECT_EQ(got[i], kCases[i].expected) << kCases[i].name;
  EXPECT_EQ(atEnd, full.c_str());
}

// Type 18 keeps the typed number within [min, max].
TEST(HexEdit, RangeCheckAfterEachDigit) {
  UI_TEST_REQUIRES_DISPLAY();
  // The check runs after each digit: with 0 to 50, the 7 of "79" stays and the 9 is taken back, as
  // 79 is above 50. With 10 to 50, a lone 5 is already below the minimum and is cleared, though a
  // second digit could have brought it into range.
  static const struct {
    const char* name;
    int nMin, nMax, nMaxLength;
    const char* typed;
    const char* expected;
  } kCases[] = {
      {"within", 0, 50, 2, "39", "39"},
      {"above the top at full length", 0, 50, 2, "79", "7"},
      {"below the bottom empties", 10, 50, 2, "5", ""},
      {"one-value range refuses others", 5, 5, 1, "3", ""},
      {"one-value range takes its value", 5, 5, 1, "5", "5"},
      {"no length limit drops the digit typed", 0, 50, 0, "79", "7"},
      {"letters never reach the check", 0, 50, 2, "a4", "4"},
  };
  CHexHostDlg dlg;
  std::vector<CString> got(std::size(kCases));
  Script s;
  s.WaitDialog("CHexEdit");
  for (size_t i = 0; i < std::size(kCases); ++i) {
    s.Do([&dlg, i] {
       dlg.m_edit.SetFilterType(18);
       // Range and length are set anew for every case, since the control would otherwise keep
       // those of the case before.
       dlg.m_edit.SetRange(kCases[i].nMin, kCases[i].nMax);
       dlg.m_edit.SetMaxLength(kCases[i].nMaxLength);
       dlg.m_edit.SetWindowText("");
     })
        .Type(kEditId, kCases[i].typed)
        .Do([&got, i] { got[i] = EditText(); });
  }
  s.Key(WXK_ESCAPE);
  s.Run([&] { dlg.DoModal(); });
  for (size_t i = 0; i < std::size(kCases); ++i) EXPECT_EQ(got[i], kCases[i].expected) << kCases[i].name;
}

TEST(HexEdit, SetColorsPaintsTheControl) {
  UI_TEST_REQUIRES_DISPLAY();
  CHexHostDlg dlg;
  wxColour before, back, text;
  Script s;
  s.WaitDialog("CHexEdit")
      .Do([&] {
        before = Edit()->GetBackgroundColour();
        // The text colour comes first, the background second. Both are read back in the same step,
        // so SetColors has to apply them at once.
        dlg.m_edit.SetColors(RGB(255, 255, 0), RGB(0, 0, 128));
        back = Edit()->GetBackgroundColour();
        text = Edit()->GetForegroundColour();
      })
      .Key(WXK_ESCAPE);
  s.Run([&] { dlg.DoModal(); });
  EXPECT_EQ(back, wxColour(0, 0, 128));
  EXPECT_EQ(text, wxColour(255, 255, 0));
  // Guards against a control whose background was already this blue, where the check on back would
  // pass without SetColors doing anything.
  EXPECT_NE(before, back);
}

}  // namespace
