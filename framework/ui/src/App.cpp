// The application object that the UI needs, installed on demand when the
// host has none, and the screenshots of windows.

#include "framework/ui/App.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "WxBridge.h"
#include "framework/Trace.h"

using namespace fw::ui::detail;

namespace {

// wx's own messages go to the trace: a library must not pop up dialogs of
// its own about its internals.
class TraceLog : public wxLog {
 protected:
  void DoLogTextAtLevel(wxLogLevel, const wxString& msg) override { TRACE("wx: %s\n", FromWx(msg).GetString()); }
};

class OrdellaUiApp : public wxApp {
 public:
  bool OnInit() override { return true; }
  void OnAssertFailure(const wxChar* file, int line, const wxChar* func, const wxChar* cond,
                       const wxChar* msg) override {
    TRACE("wx assertion failed at %s(%d) in %s: %s %s\n", FromWx(wxString(file)).GetString(), line,
          FromWx(wxString(func)).GetString(), FromWx(wxString(cond)).GetString(),
          msg ? FromWx(wxString(msg)).GetString() : "");
  }
};

// Our application object, from the thread that installs it to its removal.
// Two threads whose first dialogs come at once must not both install one (wx
// keeps one instance, and its start-up is not thread-safe): the first claims
// the start, the other is refused as any thread but the UI's is. The state
// changes under g_uiMutex, which is never held while wx runs: wx has locks
// of its own (the UI thread keeps its GUI mutex), and nobody should wait out
// a slow display.
enum class UiState { kNone, kStarting, kRunning, kStopping };
std::mutex g_uiMutex;
UiState g_uiState = UiState::kNone;  // guarded by g_uiMutex, as is g_uiThread
std::thread::id g_uiThread;

void SetUiState(UiState state) {
  std::lock_guard<std::mutex> lock(g_uiMutex);
  g_uiState = state;
}

// True when our application object runs on this thread; it is then being
// stopped. *pElsewhere: it runs on another thread.
bool BeginStop(bool* pElsewhere) {
  std::lock_guard<std::mutex> lock(g_uiMutex);
  *pElsewhere = false;
  if (g_uiState != UiState::kRunning) return false;
  if (std::this_thread::get_id() != g_uiThread) {
    *pElsewhere = true;
    return false;
  }
  g_uiState = UiState::kStopping;
  return true;
}

// REQUIRES: BeginStop returned TRUE on this thread.
void RemoveOurApp() {
  // Windows that are still open go with the application object.
  for (wxWindow* w : wxTopLevelWindows) w->Hide();
  wxEntryCleanup();
  SetUiState(UiState::kNone);
  TRACE("UI stopped\n");
}

BOOL Fail(CString* pWhy, const CString& why) {
  TRACE("UI unavailable: %s\n", why.GetString());
  if (pWhy) *pWhy = why;
  return FALSE;
}

bool HasDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wayland && *wayland);
}

// Ends our application object when the library goes away with it still
// installed (a host that never called ShutdownUi).
struct UnloadGuard {
  ~UnloadGuard() {
    bool bElsewhere;
    if (BeginStop(&bElsewhere)) RemoveOurApp();
  }
} g_unloadGuard;

}  // namespace

namespace fw::ui {

BOOL EnsureUi(CString* pWhy) {
  wxAppConsole* pHostApp = nullptr;
  bool bStart = false;
  {
    std::unique_lock<std::mutex> lock(g_uiMutex);
    if (g_uiState != UiState::kNone) {
      const bool bHere = std::this_thread::get_id() == g_uiThread;
      const bool bRunning = g_uiState == UiState::kRunning;
      lock.unlock();
      if (!bHere) return Fail(pWhy, "dialogs can only be shown on the thread that started the UI");
      if (bRunning) return TRUE;
      return Fail(pWhy, "the UI is starting or stopping");
    }
    pHostApp = wxTheApp;
    bStart = !pHostApp && HasDisplay();
    if (bStart) {
      g_uiState = UiState::kStarting;
      g_uiThread = std::this_thread::get_id();
    }
  }
  if (pHostApp) {
    // The host is a wx application: use it as it is.
    if (!dynamic_cast<wxApp*>(pHostApp))
      return Fail(pWhy, "the host's wx application has no windows (console application)");
    if (!wxIsMainThread()) return Fail(pWhy, "dialogs can only be shown on the host's UI thread");
    return TRUE;
  }
  if (!bStart) return Fail(pWhy, "no display (DISPLAY is not set)");

  // Errors of the toolkit's start-up go to the trace as well.
  if (!wxLog::GetActiveTarget() || !dynamic_cast<TraceLog*>(wxLog::GetActiveTarget()))
    delete wxLog::SetActiveTarget(new TraceLog);
  wxApp::SetInstance(new OrdellaUiApp);
  static char s_arg0[] = "ordella";
  static char* s_argv[] = {s_arg0, nullptr};
  static int s_argc = 1;
  s_argc = 1;
  s_argv[0] = s_arg0;
  if (!wxEntryStart(s_argc, s_argv)) {
    // wx has deleted the application object again.
    const char* display = std::getenv("DISPLAY");
    CString why;
    why.Format("cannot open the display \"%s\"", display ? display : "");
    SetUiState(UiState::kNone);
    return Fail(pWhy, why);
  }
  if (!wxTheApp->CallOnInit()) {
    wxEntryCleanup();
    SetUiState(UiState::kNone);
    return Fail(pWhy, "the UI's application object did not start");
  }
  wxTheApp->SetExitOnFrameDelete(false);
  wxTheApp->SetAppName(wxString::FromUTF8(program_invocation_short_name));
  SetUiState(UiState::kRunning);
  TRACE("UI started on display \"%s\"\n", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
  return TRUE;
}

void ShutdownUi() {
  bool bElsewhere;
  if (BeginStop(&bElsewhere))
    RemoveOurApp();
  else if (bElsewhere)
    TRACE("ShutdownUi: not the UI thread; the UI stays\n");
}

BOOL OwnsUi() {
  std::lock_guard<std::mutex> lock(g_uiMutex);
  return g_uiState == UiState::kRunning;
}

BOOL SaveWindowImage(HWND hWnd, const char* pszPngPath) {
  wxWindow* w = Win(hWnd);
  if (!w || !pszPngPath || !w->IsShownOnScreen()) return FALSE;
  wxWindow* tlw = wxGetTopLevelParent(w);
  // Paint what is pending, then read the window's own pixels: a copy of the
  // screen's rectangle would show whatever lies on top there (or what the
  // screen held when it was last read), not necessarily this window.
  tlw->Update();
  const wxSize size = tlw->GetClientSize();
  if (size.x <= 0 || size.y <= 0) return FALSE;
  wxBitmap bitmap(size, 24);
  {
    wxClientDC window(tlw);
    wxMemoryDC mem(bitmap);
    if (!mem.Blit(0, 0, size.x, size.y, &window, 0, 0)) return FALSE;
  }
  static bool s_pngHandler = false;
  if (!s_pngHandler) {
    wxImage::AddHandler(new wxPNGHandler);
    s_pngHandler = true;
  }
  return bitmap.ConvertToImage().SaveFile(wxString::FromUTF8(pszPngPath), wxBITMAP_TYPE_PNG);
}

}  // namespace fw::ui
