/*
 * Drives modal dialogs from inside their own event loop while the test's body is blocked in them.
 * The Script builders only queue steps; Run then starts a timer and calls the body, and the modal
 * loop delivers the ticks that poll the current step until it returns true. Steps look up the
 * topmost modal dialog when they run, since it need not exist while the script is being built. A
 * step that times out or fails fatally makes the script close the modal dialogs, so that the
 * blocked body can return. Helpers convert text between CP936 and wxString, check screenshots,
 * collect trace output and make temporary folders.
 */
#include "UiTest.h"

#include <wx/evtloop.h>
#include <wx/treectrl.h>
#include <wx/uiaction.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "framework/SharedLibrary.h"

namespace uitest {

namespace {

// The dialogs' templates come with the settings UI library, which the store
// loads at the first SetKRB. The tests that open a dialog of their own load
// it first, as that SetKRB would.
class SettingsUiLibrary : public ::testing::Environment {
 public:
  void SetUp() override {
    CString why;
    ASSERT_TRUE(m_lib.Open(ORDELLA_UI_LIBRARY_FILE, TRUE, &why)) << why.GetString();
  }

 private:
  // A member, so that the library object outlives SetUp and stays as long as the environment does.
  fw::SharedLibrary m_lib;
};
// GoogleTest takes ownership of the environment, so nothing here deletes it. The initializer
// matters for its side effect: it registers the environment during static initialization, before
// the tests run.
[[maybe_unused]] ::testing::Environment* const g_settingsUi =
    ::testing::AddGlobalTestEnvironment(new SettingsUiLibrary);

constexpr int kTickMs = 30;
constexpr int kStepTimeoutMs = 8000;

// Shifted symbols of a US keyboard => the key that gives them with Shift.
int ShiftedBase(char c) {
  static const std::map<char, char> kShifted = {
      {'!', '1'},  {'@', '2'}, {'#', '3'},  {'$', '4'}, {'%', '5'}, {'^', '6'}, {'&', '7'},
      {'*', '8'},  {'(', '9'}, {')', '0'},  {'_', '-'}, {'+', '='}, {'{', '['}, {'}', ']'},
      {'|', '\\'}, {':', ';'}, {'"', '\''}, {'<', ','}, {'>', '.'}, {'?', '/'}, {'~', '`'}};
  const auto it = kShifted.find(c);
  // Zero tells Type that the character is not in the table; it then tests for a capital and
  // otherwise sends the character plain.
  return it == kShifted.end() ? 0 : it->second;
}

void MovePointerInto(wxWindow* w) {
  wxUIActionSimulator sim;
  const wxRect r = w->GetScreenRect();
  sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
}

}  // namespace

wxString Wx(const char* cp936) {
  const std::string utf8 = fw::Cp936ToUtf8(cp936);
  return wxString::FromUTF8(utf8.data(), utf8.size());
}

CString Cp(const wxString& s) { return fw::Utf8ToCp936(s.utf8_string()); }

std::string TitleOf(wxWindow* w) {
  if (!w) return std::string();
  return w->GetLabel().utf8_string();
}

// Keeps the last match, not the first. Top-level windows are appended to the list as they are
// created, so a message box opened over a dialog is the one returned.
wxDialog* TopDialog() {
  wxDialog* top = nullptr;
  for (wxWindow* w : wxTopLevelWindows) {
    auto* d = dynamic_cast<wxDialog*>(w);
    if (d && d->IsShown() && d->IsModal()) top = d;
  }
  return top;
}

// Compares direct children only, so a control nested in a panel gives null, as does having no
// modal dialog when dlg is null.
wxWindow* Control(int nID, wxDialog* dlg) {
  wxDialog* d = dlg ? dlg : TopDialog();
  if (!d) return nullptr;
  for (wxWindow* child : d->GetChildren())
    if (child->GetId() == nID) return child;
  return nullptr;
}

// Recognized by window name, whatever its title. A box lying beneath another modal dialog gives
// null.
wxDialog* MessageBoxDialog() {
  wxDialog* d = TopDialog();
  return d && d->GetName() == wxS("ordella-message-box") ? d : nullptr;
}

CString MessageBoxText() {
  wxDialog* d = MessageBoxDialog();
  wxWindow* text = d ? d->FindWindow(wxS("message")) : nullptr;
  return text ? Cp(text->GetLabel()) : CString();
}

std::string MessageBoxIcon() {
  wxDialog* d = MessageBoxDialog();
  if (!d) return std::string();
  for (const char* name : {"icon-information", "icon-exclamation", "icon-stop", "icon-question"})
    if (d->FindWindow(wxString::FromAscii(name))) return name;
  return std::string();
}

bool HaveUi() {
  const char* display = std::getenv("DISPLAY");
  return display && *display && fw::ui::EnsureUi();
}

// ---------------------------------------------------------------------------

class Script::Timer : public wxTimer {
 public:
  explicit Timer(Script* s) : m_s(s) {}
  void Notify() override { m_s->Tick(); }

 private:
  Script* m_s;
};

Script::Script() : m_pTimer(nullptr) {}

Script::~Script() { delete m_pTimer; }

Script& Script::Do(std::function<void()> action) {
  m_steps.push_back({[action] {
                       action();
                       return true;
                     },
                     "action", kStepTimeoutMs});
  return *this;
}

Script& Script::WaitFor(std::function<bool()> condition, const char* what) {
  m_steps.push_back({std::move(condition), what, kStepTimeoutMs});
  return *this;
}

Script& Script::Wait(int ms) {
  // The clock starts at the first poll, because the script is built before it runs. The shared
  // pointer gives copies of the lambda one start time. For ms = 150 the step's time limit is 8150,
  // so the pause ends well before it could time out.
  auto start = std::make_shared<wxLongLong>(0);
  m_steps.push_back({[start, ms] {
                       if (*start == 0) *start = wxGetLocalTimeMillis();
                       return wxGetLocalTimeMillis() - *start >= ms;
                     },
                     "wait", ms + kStepTimeoutMs, true});
  return *this;
}

Script& Script::Settle(int ms) {
  // Input from the simulator travels through the X server; after a pause,
  // wait until the toolkit has nothing left to process.
  Wait(ms);
  // Marked as a pause as well, so a click that closes the dialog may leave this step undone.
  m_steps.push_back({[] {
                       wxEventLoopBase* loop = wxEventLoopBase::GetActive();
                       return !loop || !loop->Pending();
                     },
                     "input processed", kStepTimeoutMs, true});
  return *this;
}

Script& Script::WaitDialog(const char* title) {
  // Titles are compared as UTF-8, the form TitleOf returns, and must match exactly.
  const std::string wanted = fw::Cp936ToUtf8(title);
  WaitFor(
      [wanted] {
        wxDialog* d = TopDialog();
        return d && TitleOf(d) == wanted && d->IsShownOnScreen();
      },
      "dialog shown");
  // Let it map and take the pointer.
  Wait(150);
  return Do([] {
           if (wxDialog* d = TopDialog()) MovePointerInto(d);
         })
      .Wait(60);
}

Script& Script::WaitMessageBox() {
  WaitFor([] { return MessageBoxDialog() != nullptr; }, "message box shown");
  return Wait(150)
      .Do([] {
        if (wxDialog* d = MessageBoxDialog()) MovePointerInto(d);
      })
      .Wait(60);
}

// Takes a function, not a window, because the lookup has to wait until the step runs. Moving and
// clicking are separate steps with a pause between them, so that the motion can arrive before the
// button press, which acts wherever the pointer is.
Script& Script::ClickWindow(std::function<wxWindow*()> which) {
  Do([which] {
    wxWindow* w = which();
    ASSERT_NE(w, nullptr) << "no window to click";
    MovePointerInto(w);
  });
  Wait(60);
  Do([] {
    wxUIActionSimulator sim;
    sim.MouseClick();
  });
  return Settle(120);
}

Script& Script::Click(int nID) {
  return ClickWindow([nID] { return Control(nID); });
}

Script& Script::Type(int nID, const char* ascii) {
  std::string text(ascii);
  Do([nID] {
    wxWindow* w = Control(nID);
    ASSERT_NE(w, nullptr) << "no control " << nID;
    // Control has just found its window in the topmost dialog, so TopDialog is not null here.
    MovePointerInto(TopDialog());
    if (wxWindow::FindFocus() != w) {
      // Focusing an entry selects its text; typing goes after it instead,
      // as after a click behind the text.
      w->SetFocus();
      if (auto* t = dynamic_cast<wxTextCtrl*>(w)) t->SetInsertionPointEnd();
    }
  });
  Wait(80);
  Do([text] {
    wxUIActionSimulator sim;
    for (char c : text) {
      // Symbols and capitals are sent as the unshifted key plus Shift: '!' goes as '1' and 'A' as
      // 'a'.
      if (const int base = ShiftedBase(c)) {
        sim.Char(base, wxMOD_SHIFT);
      } else if (c >= 'A' && c <= 'Z') {
        sim.Char(c - 'A' + 'a', wxMOD_SHIFT);
      } else {
        sim.Char(static_cast<unsigned char>(c));
      }
    }
  });
  // The pause grows with the text: 20 characters give 100 + 5 * 20 = 200 ms.
  return Settle(100 + 5 * static_cast<int>(text.size()));
}

// Replaces the whole value without simulated keys, which suits CP936 text, whereas Type sends one
// key per byte.
Script& Script::SetText(int nID, const char* cp936) {
  const std::string text(cp936);
  return Do([nID, text] {
    auto* t = dynamic_cast<wxTextCtrl*>(Control(nID));
    ASSERT_NE(t, nullptr) << "no edit " << nID;
    t->SetValue(Wx(text.c_str()));
  });
}

Script& Script::Key(int wxKeyCode) {
  Do([wxKeyCode] {
    if (wxDialog* d = TopDialog()) MovePointerInto(d);
    wxUIActionSimulator sim;
    sim.Char(wxKeyCode);
  });
  return Settle(120);
}

// Close sends a close event, so the dialog's own close handling runs, unlike with the EndModal in
// Abort.
Script& Script::CloseBox() {
  return Do([] {
    if (wxDialog* d = TopDialog()) d->Close();
  });
}

namespace {

// Allows a difference of up to 8 in each channel: 240 matches 248 but not 249.
bool Near(const wxColour& a, unsigned char r, unsigned char g, unsigned char b) {
  const auto close = [](int x, int y) { return x - y <= 8 && y - x <= 8; };
  return close(a.Red(), r) && close(a.Green(), g) && close(a.Blue(), b);
}

// The first entry or tree of w's windows, depth first, and the point inside
// it that shows its own colour (off the text and inside the border): an
// entry's text starts at the left, a tree's rows start after its margin.
wxWindow* ProbeControl(wxWindow* w, wxPoint* pAt) {
  // Hidden windows are skipped with all they contain, and disabled entries are not accepted. The
  // point is in screen coordinates because the control may be nested at any depth; pAt is written
  // only when a control is returned.
  for (wxWindow* child : w->GetChildren()) {
    if (!child->IsShown()) continue;
    const wxSize size = child->GetClientSize();
    if (dynamic_cast<wxTextCtrl*>(child) && child->IsEnabled()) {
      *pAt = child->ClientToScreen(wxPoint(size.x - 5, size.y / 2));
      return child;
    }
    if (dynamic_cast<wxTreeCtrl*>(child)) {
      *pAt = child->ClientToScreen(wxPoint(3, size.y / 2));
      return child;
    }
    if (wxWindow* inner = ProbeControl(child, pAt)) return inner;
  }
  return nullptr;
}

// The picture shows the dialog it is taken of: it has the dialog's size, its
// corner has the dialog's colour, and where the dialog has its first entry
// or tree, the picture has that control's colour, not the dialog's.
void CheckScreenshot(wxDialog* d, const std::string& path) {
  wxImage image;
  ASSERT_TRUE(image.LoadFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG)) << path;
  ASSERT_EQ(image.GetSize(), d->GetClientSize()) << path;
  wxPoint at;
  wxWindow* probe = ProbeControl(d, &at);
  ASSERT_NE(probe, nullptr) << path << ": no entry or tree to look for in the picture";
  // The picture covers the client area, so client coordinates serve directly as pixel positions.
  at = d->ScreenToClient(at);
  ASSERT_TRUE(wxRect(image.GetSize()).Contains(at)) << path;
  const wxColour own = probe->GetBackgroundColour(), back = d->GetBackgroundColour();
  EXPECT_TRUE(Near(back, image.GetRed(1, 1), image.GetGreen(1, 1), image.GetBlue(1, 1)))
      << path << ": the corner has not the dialog's colour " << back.GetAsString(wxC2S_HTML_SYNTAX).utf8_string();
  const unsigned char r = image.GetRed(at.x, at.y), g = image.GetGreen(at.x, at.y), b = image.GetBlue(at.x, at.y);
  EXPECT_TRUE(Near(own, r, g, b)) << path << ": at (" << at.x << ", " << at.y << ") in control " << probe->GetId()
                                  << " the picture has " << int(r) << "," << int(g) << "," << int(b) << ", the control "
                                  << own.GetAsString(wxC2S_HTML_SYNTAX).utf8_string();
  // If both colours were nearly the same, the check above could pass without the control being
  // drawn; this one rules that out.
  EXPECT_FALSE(Near(back, r, g, b)) << path << ": the control has the dialog's colour";
}

}  // namespace

Script& Script::Screenshot(const char* name) {
  const std::string file(name);
  return Do([file] {
    const char* dir = std::getenv("ORDELLA_SCREENSHOT_DIR");
    // Without the variable the step passes and does nothing, so scripts can ask for pictures
    // unconditionally.
    if (!dir || !*dir) return;
    wxMkDir(wxString::FromUTF8(dir), wxS_DIR_DEFAULT);
    const std::string path = std::string(dir) + "/" + file + ".png";
    wxDialog* d = TopDialog();
    ASSERT_NE(d, nullptr);
    // reinterpret_cast does not adjust a pointer, so the static_cast comes first to make the
    // handle carry the address of the wxWindow part.
    ASSERT_TRUE(fw::ui::SaveWindowImage(reinterpret_cast<HWND>(static_cast<wxWindow*>(d)), path.c_str())) << path;
    CheckScreenshot(d, path);
  });
}

void Script::Run(const std::function<void()>& body) {
  ASSERT_TRUE(fw::ui::EnsureUi());
  m_next = 0;
  m_stepStart = wxGetLocalTimeMillis();
  m_pTimer = new Timer(this);
  m_pTimer->Start(kTickMs);
  // Returns only when the body does; until then the steps run from ticks in the event loops it
  // enters. A body that enters none leaves the steps undone.
  body();
  m_pTimer->Stop();
  EXPECT_FALSE(m_bFailed);
  // Pauses left after the last action need no dialog.
  size_t nDone = m_next;
  while (nDone < m_steps.size() && m_steps[nDone].bPause) ++nDone;
  // A script of one Click has five steps, the last two being pauses. If its dialog closes right
  // after the click, m_next is 3 and nDone still reaches 5. An action or condition left undone
  // stops the count and fails here.
  EXPECT_EQ(nDone, m_steps.size()) << "the dialog closed before the script ended";
}

// Runs at most one step per tick, so the event loop can handle the effects of one action before
// the next begins.
void Script::Tick() {
  if (m_bFailed) {
    // Repeated on later ticks so that dialogs the body opens after the failure are closed too.
    Abort(std::string());
    return;
  }
  if (m_next >= m_steps.size()) {
    // m_stepStart now holds the time the last step finished, so the dialog gets another 8 seconds
    // to close.
    if (TopDialog() && wxGetLocalTimeMillis() - m_stepStart > kStepTimeoutMs)
      Abort("a dialog is still open after the last step");
    return;
  }
  Step& step = m_steps[m_next];
  // A step's own modal loop (a message box it opened) may tick us again.
  static int s_depth = 0;
  // During such a nested loop m_next still points to the running step, which would be started a
  // second time without this check.
  if (s_depth > 0) return;
  ++s_depth;
  const bool bDone = step.fn();
  --s_depth;
  // An ASSERT leaves only the step's own function, and a Do step reports true even then. This test
  // must come before bDone is used, or the script would go on after the failure.
  if (::testing::Test::HasFatalFailure()) {
    Abort("a step failed");
    return;
  }
  if (bDone) {
    ++m_next;
    m_stepStart = wxGetLocalTimeMillis();
  } else if (wxGetLocalTimeMillis() - m_stepStart > step.timeoutMs) {
    Abort("timed out waiting for: " + step.what);
  }
}

void Script::Abort(const std::string& why) {
  // Only the first call reports; m_next still names the step that stopped the script.
  if (!m_bFailed) ADD_FAILURE() << "UI script stopped at step " << m_next << ": " << why;
  m_bFailed = true;
  // Close every dialog so that the test does not hang.
  for (wxWindow* w : wxTopLevelWindows) {
    auto* d = dynamic_cast<wxDialog*>(w);
    if (d && d->IsModal()) d->EndModal(wxID_CANCEL);
  }
}

// ---------------------------------------------------------------------------

TraceCapture::TraceCapture() { m_prev = fw::SetTraceSink(&TraceCapture::Sink, this); }

TraceCapture::~TraceCapture() { fw::SetTraceSink(nullptr, nullptr); }

std::string TraceCapture::Text() const { return m_text; }

// ctx is the capture that registered itself in the constructor. One mutex shared by all captures
// keeps appends from different threads apart.
void TraceCapture::Sink(void* ctx, const char* text) {
  static std::mutex s_mutex;
  std::lock_guard<std::mutex> lock(s_mutex);
  static_cast<TraceCapture*>(ctx)->m_text += text;
}

}  // namespace uitest

// ---------------------------------------------------------------------------

#include <filesystem>

#include "SettingsCase.h"

namespace uitest {

TempDir::TempDir() {
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char tmpl[] = "/tmp/ordella-ui-XXXXXX";
  const char* p = mkdtemp(tmpl);
  m_path = p ? p : "/tmp";
}

TempDir::~TempDir() {
  std::error_code ec;
  // When mkdtemp failed, the path is the shared /tmp itself, which must not be emptied. Errors go
  // to ec because an exception leaving a destructor would end the program.
  if (m_path != "/tmp") std::filesystem::remove_all(m_path, ec);
}

}  // namespace uitest
