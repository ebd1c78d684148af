// Drives real modal dialogs under a display: a script of steps runs from a
// timer inside whatever modal loop is running, acting on the shown windows
// with wxUIActionSimulator (pointer moves, clicks, typed keys) the way a
// user would. There is no window manager under Xvfb, so the pointer is moved
// into a window before keys are typed.
#pragma once

#include <gtest/gtest.h>
#include <wx/uiaction.h>
#include <wx/wx.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/Framework.h"
#include "framework/ui/Ui.h"

namespace uitest {

// Code page 936 literal => wxString.
wxString Wx(const char* cp936);
// wxString => code page 936 bytes.
CString Cp(const wxString& s);

// The most recently shown modal dialog, or null.
wxDialog* TopDialog();
// Control id of the top dialog (or of dlg), or null.
wxWindow* Control(int nID, wxDialog* dlg = nullptr);
std::string TitleOf(wxWindow* w);  // UTF-8
// The shown message box, or null.
wxDialog* MessageBoxDialog();
CString MessageBoxText();
std::string MessageBoxIcon();  // "icon-information", "icon-exclamation"

class Script {
 public:
  Script();
  ~Script();

  Script& Do(std::function<void()> action);
  // Polls until the condition holds (fails the test after a few seconds).
  Script& WaitFor(std::function<bool()> condition, const char* what);
  Script& Wait(int ms);
  // A pause after input, then until the toolkit has processed it.
  Script& Settle(int ms);
  // Waits for a modal dialog titled title (code page 936) to be on top.
  Script& WaitDialog(const char* title);
  Script& WaitMessageBox();
  // Pointer into the window, then a click on it.
  Script& Click(int nID);
  Script& ClickWindow(std::function<wxWindow*()> which);
  // Focus to the control and type ASCII text (capitals and shifted
  // symbols with Shift, as on a US keyboard).
  Script& Type(int nID, const char* ascii);
  // Puts the text into the control without typing.
  Script& SetText(int nID, const char* cp936);
  // A key of the keyboard (WXK_ESCAPE, WXK_RETURN, WXK_LEFT...) to the top
  // dialog.
  Script& Key(int wxKeyCode);
  Script& CloseBox();
  // Saves the top window as ${ORDELLA_SCREENSHOT_DIR}/name.png and checks
  // that the picture shows that dialog (its size, a control where it lies).
  Script& Screenshot(const char* name);

  // Runs body (which shows a modal dialog) while the steps act; afterwards
  // every step must have run.
  void Run(const std::function<void()>& body);

 private:
  struct Step {
    std::function<bool()> fn;  // true when done
    std::string what;
    int timeoutMs;
    bool bPause = false;
  };
  void Tick();
  void Abort(const std::string& why);

  std::vector<Step> m_steps;
  size_t m_next = 0;
  wxLongLong m_stepStart = 0;
  bool m_bFailed = false;
  class Timer;
  Timer* m_pTimer;
};

// Skips the test when there is no display to show windows on.
#define UI_TEST_REQUIRES_DISPLAY()                                             \
  do {                                                                         \
    if (!::uitest::HaveUi()) GTEST_SKIP() << "no display: run under xvfb-run"; \
  } while (0)
bool HaveUi();

// Records traces while alive.
class TraceCapture {
 public:
  TraceCapture();
  ~TraceCapture();
  std::string Text() const;

 private:
  static void Sink(void* ctx, const char* text);
  std::string m_text;
  fw::TraceSinkFn m_prev;
};

}  // namespace uitest
