// The application object that the UI needs, installed on demand when the
// host has none, and the screenshots of windows.

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "WxBridge.h"

#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/init.h>
#include <wx/log.h>
#include "framework/Trace.h"
#include "framework/ui/App.h"

using namespace fw::ui::detail;

namespace {

// wx's own messages go to the trace: a library must not pop up dialogs of
// its own about its internals.
class TraceLog : public wxLog {
 protected:
  void DoLogTextAtLevel(wxLogLevel, const wxString& msg) override {
    TRACE("wx: %s\n", FromWx(msg).GetString());
  }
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

bool g_bOurs = false;
std::thread::id g_uiThread;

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
    if (g_bOurs && std::this_thread::get_id() == g_uiThread) fw::ui::ShutdownUi();
  }
} g_unloadGuard;

}  // namespace

namespace fw::ui {

BOOL EnsureUi(CString* pWhy) {
  if (g_bOurs) {
    if (std::this_thread::get_id() != g_uiThread)
      return Fail(pWhy, "dialogs can only be shown on the thread that started the UI");
    return TRUE;
  }
  if (wxTheApp) {
    // The host is a wx application: use it as it is.
    if (!dynamic_cast<wxApp*>(wxTheApp))
      return Fail(pWhy, "the host's wx application has no windows (console application)");
    if (!wxIsMainThread()) return Fail(pWhy, "dialogs can only be shown on the host's UI thread");
    return TRUE;
  }
  if (!HasDisplay()) return Fail(pWhy, "no display (DISPLAY is not set)");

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
    return Fail(pWhy, why);
  }
  if (!wxTheApp->CallOnInit()) {
    wxEntryCleanup();
    return Fail(pWhy, "the UI's application object did not start");
  }
  wxTheApp->SetExitOnFrameDelete(false);
  wxTheApp->SetAppName(wxString::FromUTF8(program_invocation_short_name));
  g_bOurs = true;
  g_uiThread = std::this_thread::get_id();
  TRACE("UI started on display \"%s\"\n", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
  return TRUE;
}

void ShutdownUi() {
  if (!g_bOurs) return;
  if (std::this_thread::get_id() != g_uiThread) {
    TRACE("ShutdownUi: not the UI thread; the UI stays\n");
    return;
  }
  // Windows that are still open go with the application object.
  for (wxWindow* w : wxTopLevelWindows) w->Hide();
  wxEntryCleanup();
  g_bOurs = false;
  TRACE("UI stopped\n");
}

BOOL OwnsUi() { return g_bOurs; }

BOOL SaveWindowImage(HWND hWnd, const char* pszPngPath) {
  wxWindow* w = Win(hWnd);
  if (!w || !pszPngPath || !w->IsShownOnScreen()) return FALSE;
  wxWindow* tlw = wxGetTopLevelParent(w);
  w->Update();
  const wxRect r = tlw->GetScreenRect();
  wxBitmap bitmap(r.width, r.height);
  {
    wxScreenDC screen;
    wxMemoryDC mem(bitmap);
    if (!mem.Blit(0, 0, r.width, r.height, &screen, r.x, r.y)) return FALSE;
  }
  static bool s_pngHandler = false;
  if (!s_pngHandler) {
    wxImage::AddHandler(new wxPNGHandler);
    s_pngHandler = true;
  }
  return bitmap.ConvertToImage().SaveFile(wxString::FromUTF8(pszPngPath), wxBITMAP_TYPE_PNG);
}

}  // namespace fw::ui
