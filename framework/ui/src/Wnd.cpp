// CWnd and the registry that ties wx windows to the CWnd objects in charge
// of them; data exchange; keyboard routing for edit controls.
#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "WxBridge.h"
#include "framework/Trace.h"
#include "framework/ui/Edit.h"
#include "framework/ui/MessageBox.h"

using namespace fw::ui::detail;

// Which CWnd speaks for a wx window: the one attached to it (permanent), or a
// temporary made on demand, deleted with the window.
class CWndRegistry {
 public:
  struct Entry {
    CWnd* pPermanent = nullptr;
    std::unique_ptr<CWnd> pTemporary;
    ControlInfo info;
    bool bHasInfo = false;
    bool bWatched = false;
    bool bKeysHooked = false;
    bool bModified = false;  // an edit whose text changed since the program set it
  };

  static CWndRegistry& Get() {
    static CWndRegistry s_registry;
    return s_registry;
  }

  Entry& At(wxWindow* w) {
    // Creates the entry on first use. References into an unordered_map survive later insertions,
    // so callers may hold on to the entry while others are added.
    Entry& e = m_map[w];
    if (!e.bWatched) {
      e.bWatched = true;
      w->Bind(wxEVT_DESTROY, [this, w](wxWindowDestroyEvent& ev) {
        // Destroy events travel up from child windows. Without this test the end of a child would
        // also drop the entry of its parent.
        if (ev.GetEventObject() == w) Forget(w);
        ev.Skip();
      });
    }
    return e;
  }
  Entry* Find(wxWindow* w) {
    const auto it = m_map.find(w);
    return it == m_map.end() ? nullptr : &it->second;
  }

  CWnd* FromHandle(HWND h) {
    wxWindow* w = Win(h);
    if (!w) return nullptr;
    Entry& e = At(w);
    if (e.pPermanent) return e.pPermanent;
    if (!e.pTemporary) {
      // An edit control gets a CEdit even if no object was attached, so that its characters still
      // go through the byte handling of CEdit.
      e.pTemporary.reset(dynamic_cast<wxTextCtrl*>(w) ? new CEdit : new CWnd);
      // Set directly and not through Attach: the object is not marked permanent, and its
      // destructor has nothing to detach.
      e.pTemporary->m_hWnd = h;
    }
    return e.pTemporary.get();
  }

  // One window has at most one permanent object, so a second one is refused. The handle must
  // belong to a living window, because At binds an event on it.
  bool Attach(CWnd* p, HWND h) {
    Entry& e = At(Win(h));
    if (e.pPermanent) return false;
    e.pPermanent = p;
    p->m_hWnd = h;
    p->m_bPermanent = true;
    return true;
  }
  void Detach(CWnd* p) {
    if (!p->m_hWnd) return;
    // Only the link is cut. The entry keeps its control info and its key hooks, and the window can
    // be attached again.
    if (Entry* e = Find(Win(p->m_hWnd)); e && e->pPermanent == p) e->pPermanent = nullptr;
    p->m_hWnd = nullptr;
    p->m_bPermanent = false;
  }

 private:
  void Forget(wxWindow* w) {
    const auto it = m_map.find(w);
    if (it == m_map.end()) return;
    // The entry leaves the map before OnWindowDestroyed runs. That method is free to delete its
    // object or to call the registry, which by then no longer knows the window.
    Entry e = std::move(it->second);
    m_map.erase(it);
    if (e.pPermanent) {
      // Cleared first, so that an object deleted inside OnWindowDestroyed does not try to detach
      // itself.
      e.pPermanent->m_bPermanent = false;
      e.pPermanent->OnWindowDestroyed();
    }
    if (e.pTemporary) e.pTemporary->m_hWnd = nullptr;
  }

  std::unordered_map<wxWindow*, Entry> m_map;
};

namespace fw::ui::detail {

// How the default processing tells the key handlers below that the native control should have the
// key too. They clear it before WindowProc and call Skip afterwards if it was set.
thread_local bool t_bPassToNative = false;

void SetControlInfo(wxWindow* w, const ControlInfo& info) {
  CWndRegistry::Entry& e = CWndRegistry::Get().At(w);
  e.info = info;
  e.bHasInfo = true;
}

// Null when no info was ever set, even if the window has an entry for other reasons. The pointer
// leads into the registry and ends with the window.
const ControlInfo* GetControlInfo(wxWindow* w) {
  CWndRegistry::Entry* e = CWndRegistry::Get().Find(w);
  return e && e->bHasInfo ? &e->info : nullptr;
}

namespace {

UINT VirtualKeyOf(int wxKey) {
  switch (wxKey) {
    case WXK_BACK:
      return VK_BACK;
    case WXK_TAB:
      return VK_TAB;
    case WXK_RETURN:
      return VK_RETURN;
    case WXK_ESCAPE:
      return VK_ESCAPE;
    case WXK_END:
      return VK_END;
    case WXK_HOME:
      return VK_HOME;
    case WXK_LEFT:
      return VK_LEFT;
    case WXK_UP:
      return VK_UP;
    case WXK_RIGHT:
      return VK_RIGHT;
    case WXK_DOWN:
      return VK_DOWN;
    case WXK_DELETE:
      return VK_DELETE;
    default:
      break;
  }
  // Virtual keys of letters are the capitals: 'a' (97) becomes 'A' (65). Keys not listed above
  // keep their wx value.
  if (wxKey >= 'a' && wxKey <= 'z') return static_cast<UINT>(wxKey - 'a' + 'A');
  return static_cast<UINT>(wxKey);
}

void OnEditKeyDown(wxKeyEvent& ev) {
  wxWindow* w = static_cast<wxWindow*>(ev.GetEventObject());
  CWnd* pWnd = CWnd::FromHandle(Handle(w));
  t_bPassToNative = false;
  pWnd->WindowProc(WM_KEYDOWN, VirtualKeyOf(ev.GetKeyCode()), 1);
  // A key down that is not skipped produces no character event in wx, so a handler that does not
  // call Default also stops the character.
  if (t_bPassToNative) ev.Skip();
}

void OnEditChar(wxKeyEvent& ev) {
  const int uni = ev.GetUnicodeKey();
  const int key = ev.GetKeyCode();
  // Keys an edit control handles when they go down, and focus moves, are
  // never typed characters.
  if (uni == WXK_NONE || key == WXK_TAB || key == WXK_DELETE) {
    ev.Skip();
    return;
  }
  wxWindow* w = static_cast<wxWindow*>(ev.GetEventObject());
  CWnd* pWnd = CWnd::FromHandle(Handle(w));
  CString bytes;
  if (uni < 0x80) {
    bytes = CString(static_cast<char>(uni));
  } else if (!TryFromWx(wxString(wxUniChar(static_cast<unsigned>(uni))), bytes)) {
    // No code page 936 form, so no bytes to hand on ("?" would stand for a
    // character that was not typed). A control that filters what is typed
    // lists none such and drops it; a plain edit shows it as typed, and the
    // strict reads of its text refuse it with a reason.
    if (!pWnd->FindMessageEntry(WM_CHAR, 0, 0)) ev.Skip();
    return;
  }
  t_bPassToNative = false;
  CEdit* pEdit = dynamic_cast<CEdit*>(pWnd);
  // WindowProc gets one WM_CHAR for each byte, as a code page 936 program expects: "中" arrives as
  // 0xD6 and then 0xD0.
  for (int i = 0; i < bytes.GetLength(); ++i) {
    const UINT b = static_cast<unsigned char>(bytes[i]);
    // If no lead byte is pending after the first message, a handler refused it, and the trail byte
    // has to go as well. Otherwise DefChar would take the 0xD0 of "中" for a new lead byte and join
    // it to the next character typed.
    if (i == 1 && pEdit && !pEdit->HasPendingLeadByte()) pEdit->DropNextTrailByte();
    pWnd->WindowProc(WM_CHAR, b, 1);
  }
  if (pEdit) pEdit->EndCharacter();
  if (t_bPassToNative) ev.Skip();
}

}  // namespace

void HookEditKeys(wxWindow* w) {
  CWndRegistry::Entry& e = CWndRegistry::Get().At(w);
  if (e.bKeysHooked) return;
  e.bKeysHooked = true;
  w->Bind(wxEVT_KEY_DOWN, &OnEditKeyDown);
  w->Bind(wxEVT_CHAR, &OnEditChar);
  // Every change marks the edit, typed, pasted or cut alike; SetWindowText
  // clears the mark after its own change.
  w->Bind(wxEVT_TEXT, [w](wxCommandEvent& ev) {
    SetEditModified(w, true);
    ev.Skip();
  });
}

void SetEditModified(wxWindow* w, bool bModified) {
  if (CWndRegistry::Entry* e = CWndRegistry::Get().Find(w)) e->bModified = bModified;
}

bool IsEditModified(wxWindow* w) {
  const CWndRegistry::Entry* e = CWndRegistry::Get().Find(w);
  return e && e->bModified;
}

// Asks the reflected WM_CTLCOLOR handler once and stores its colours in the wx window. They are
// not asked for at each paint, so a handler whose answer changes needs an Invalidate to show it.
void ApplyCtlColor(CWnd* pWnd) {
  wxWindow* w = Win(pWnd->m_hWnd);
  if (!w) return;
  const AFX_MSGMAP_ENTRY* entry = pWnd->FindMessageEntry(WM_REFLECT_BASE + WM_CTLCOLOR, 0, 0);
  if (!entry) return;
  CDC dc;
  const HBRUSH hBrush = (pWnd->*(entry->pfnCtlColor))(&dc, CTLCOLOR_EDIT);
  auto toWx = [](COLORREF c) { return wxColour(GetRValue(c), GetGValue(c), GetBValue(c)); };
  // The brush decides: without one both colours return to the defaults, even if the handler set a
  // text colour. The background comes from the brush and not from SetBkColor.
  if (hBrush) {
    w->SetBackgroundColour(toWx(CBrush::ColorOf(hBrush)));
    w->SetForegroundColour(dc.m_bTextSet ? toWx(dc.GetTextColor()) : wxNullColour);
  } else {
    w->SetBackgroundColour(wxNullColour);
    w->SetForegroundColour(wxNullColour);
  }
  w->Refresh();
}

// Offers a notification to the control's own object first, through its reflected entries, and to
// the dialog only if none matches. Temporaries are passed over, as they are plain CWnd or CEdit
// objects without handlers of a derived class.
void RouteCommand(CWnd* pDlg, int nID, UINT nCode) {
  if (wxWindow* ctl = FindChild(Win(pDlg->m_hWnd), nID)) {
    CWndRegistry::Entry* e = CWndRegistry::Get().Find(ctl);
    if (e && e->pPermanent) {
      CWnd* pCtl = e->pPermanent;
      if (const AFX_MSGMAP_ENTRY* entry = pCtl->FindMessageEntry(WM_REFLECT_BASE + WM_COMMAND, nCode, 0)) {
        (pCtl->*(entry->pfnVoid))();
        return;
      }
    }
  }
  pDlg->OnCommandFromFramework(static_cast<UINT>(nID), nCode);
}

}  // namespace fw::ui::detail

// ---------------------------------------------------------------------------
// CWnd

CWnd::CWnd() = default;

CWnd::~CWnd() {
  // Temporaries skip this; the registry itself deletes them while it drops their entry.
  if (m_bPermanent) CWndRegistry::Get().Detach(this);
}

CWnd* CWnd::FromHandle(HWND hWnd) { return CWndRegistry::Get().FromHandle(hWnd); }

CWnd* CWnd::GetFocus() { return FromHandle(Handle(wxWindow::FindFocus())); }

CWnd* CWnd::GetDlgItem(int nID) const { return FromHandle(Handle(FindChild(Win(m_hWnd), nID))); }

int CWnd::GetDlgCtrlID() const {
  wxWindow* w = Win(m_hWnd);
  // Ids that wx assigns by itself are negative and are reported as 0.
  return w && w->GetId() > 0 ? w->GetId() : 0;
}

CWnd* CWnd::GetParent() const {
  wxWindow* w = Win(m_hWnd);
  return w ? FromHandle(Handle(w->GetParent())) : nullptr;
}

void CWnd::SetWindowText(LPCTSTR lpszString) {
  wxWindow* w = Win(m_hWnd);
  if (!w) return;
  const wxString text = ToWx(lpszString);
  if (auto* t = dynamic_cast<wxTextCtrl*>(w)) {
    t->SetValue(text);
    SetEditModified(t, false);
  } else if (auto* tlw = dynamic_cast<wxTopLevelWindow*>(w)) {
    tlw->SetTitle(text);
  } else {
    w->SetLabel(text);
  }
}

namespace {

// The text a window shows: an edit's contents, a dialog's title, a drop-down
// list's selected entry, a button's or label's caption.
wxString WxTextOf(wxWindow* w) {
  if (!w) return wxString();
  if (auto* t = dynamic_cast<wxTextCtrl*>(w)) return t->GetValue();
  if (auto* tlw = dynamic_cast<wxTopLevelWindow*>(w)) return tlw->GetTitle();
  if (auto* c = dynamic_cast<wxItemContainer*>(w)) return c->GetStringSelection();
  return w->GetLabel();
}

}  // namespace

void CWnd::GetWindowText(CString& rString) const { rString = FromWx(WxTextOf(Win(m_hWnd))); }

// Fails when the text holds a character without a code page 936 form, so that the caller can
// refuse the input.
BOOL CWnd::GetWindowTextStrict(CString& rString) const { return TryFromWx(WxTextOf(Win(m_hWnd)), rString); }

int CWnd::GetWindowText(LPTSTR lpszStringBuf, int nMaxCount) const {
  if (!lpszStringBuf || nMaxCount <= 0) return 0;
  CString text;
  GetWindowText(text);
  // Room is kept for the closing null: with nMaxCount 5 and a text of 7 bytes, 4 are copied and 4
  // is returned.
  const int n = std::min(text.GetLength(), nMaxCount - 1);
  memcpy(lpszStringBuf, text.GetString(), static_cast<size_t>(n));
  lpszStringBuf[n] = '\0';
  return n;
}

int CWnd::GetWindowTextLength() const {
  CString text;
  GetWindowText(text);
  return text.GetLength();
}

void CWnd::SetDlgItemText(int nID, LPCTSTR lpszString) {
  if (CWnd* p = GetDlgItem(nID)) p->SetWindowText(lpszString);
}

int CWnd::GetDlgItemText(int nID, CString& rString) const {
  rString.Empty();
  if (CWnd* p = GetDlgItem(nID)) p->GetWindowText(rString);
  return rString.GetLength();
}

BOOL CWnd::GetDlgItemTextStrict(int nID, CString& rString) const {
  CWnd* p = GetDlgItem(nID);
  if (!p) {
    rString.Empty();
    // A missing control counts as an empty text and not as a failure, so FALSE speaks only of
    // characters that cannot be converted.
    return TRUE;
  }
  return p->GetWindowTextStrict(rString);
}

BOOL CWnd::EnableWindow(BOOL bEnable) {
  wxWindow* w = Win(m_hWnd);
  if (!w) return FALSE;
  // Looks at the window's own flag and ignores a disabled parent, so the result reflects earlier
  // calls on this very window.
  const BOOL bWasDisabled = !w->IsThisEnabled();
  w->Enable(bEnable != FALSE);
  return bWasDisabled;
}

BOOL CWnd::IsWindowEnabled() const {
  wxWindow* w = Win(m_hWnd);
  return w && w->IsThisEnabled();
}

BOOL CWnd::ShowWindow(int nCmdShow) {
  wxWindow* w = Win(m_hWnd);
  if (!w) return FALSE;
  const BOOL bWasVisible = w->IsShown();
  w->Show(nCmdShow != SW_HIDE);
  return bWasVisible;
}

BOOL CWnd::IsWindowVisible() const {
  wxWindow* w = Win(m_hWnd);
  // Also requires that the parents are shown, unlike the result of ShowWindow, which tells only
  // the window's own state.
  return w && w->IsShownOnScreen();
}

CWnd* CWnd::SetFocus() {
  CWnd* pOld = GetFocus();
  if (wxWindow* w = Win(m_hWnd)) w->SetFocus();
  return pOld;
}

void CWnd::Invalidate(BOOL) {
  if (!m_hWnd) return;
  // Colours are stored in the wx window, so a repaint alone would show the old ones.
  ApplyCtlColor(this);
  Win(m_hWnd)->Refresh();
}

void CWnd::CheckDlgButton(int nIDButton, UINT nCheck) {
  wxWindow* w = FindChild(Win(m_hWnd), nIDButton);
  if (auto* c = dynamic_cast<wxCheckBox*>(w)) {
    c->SetValue(nCheck != BST_UNCHECKED);
  } else if (auto* r = dynamic_cast<wxRadioButton*>(w)) {
    if (nCheck != BST_UNCHECKED) {
      r->SetValue(true);
    } else if (r->GetValue()) {
      // A native radio group always has one member on; the group's hidden
      // member takes it so that none of the visible ones is.
      const ControlInfo* info = GetControlInfo(r);
      if (info && info->pHiddenLeader) info->pHiddenLeader->SetValue(true);
    }
  }
}

UINT CWnd::IsDlgButtonChecked(int nIDButton) const {
  wxWindow* w = FindChild(Win(m_hWnd), nIDButton);
  if (auto* c = dynamic_cast<wxCheckBox*>(w)) return c->GetValue() ? BST_CHECKED : BST_UNCHECKED;
  if (auto* r = dynamic_cast<wxRadioButton*>(w)) return r->GetValue() ? BST_CHECKED : BST_UNCHECKED;
  return BST_UNCHECKED;
}

void CWnd::CheckRadioButton(int nIDFirstButton, int nIDLastButton, int nIDCheckButton) {
  for (int id = nIDFirstButton; id <= nIDLastButton; ++id) {
    if (id != nIDCheckButton) CheckDlgButton(id, BST_UNCHECKED);
  }
  // Switched on last, because clearing a button that is on hands the selection to the hidden
  // member of its group.
  CheckDlgButton(nIDCheckButton, BST_CHECKED);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::SendMessage(m_hWnd, message, wParam, lParam);
}

// Fails if this object already has a window or the window already has a permanent object.
// Attachment comes first, so that OnAttached and the colour handler can already use m_hWnd.
BOOL CWnd::SubclassWindow(HWND hWnd) {
  if (m_hWnd || !hWnd) return FALSE;
  if (!CWndRegistry::Get().Attach(this, hWnd)) return FALSE;
  if (dynamic_cast<wxTextCtrl*>(Win(hWnd))) HookEditKeys(Win(hWnd));
  OnAttached();
  ApplyCtlColor(this);
  return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
  if (!pParent) return FALSE;
  wxWindow* w = FindChild(Win(pParent->m_hWnd), static_cast<int>(nID));
  if (!w) {
    TRACE("SubclassDlgItem: no control %u in the dialog\n", nID);
    return FALSE;
  }
  return SubclassWindow(Handle(w));
}

HWND CWnd::UnsubclassWindow() { return Detach(); }

HWND CWnd::Detach() {
  // Taken before the registry clears m_hWnd.
  HWND h = m_hWnd;
  CWndRegistry::Get().Detach(this);
  return h;
}

BOOL CWnd::UpdateData(BOOL bSaveAndValidate) {
  CDataExchange dx(this, bSaveAndValidate);
  DoDataExchange(&dx);
  return !dx.m_bFailed;
}

void CWnd::DoDataExchange(CDataExchange*) {}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // A handler may send further messages to the same object. Restoring the outer message afterwards
  // lets a later Default in that handler act on its own message and not on the nested one.
  const CurrentMessage saved = m_current;
  m_current = {message, wParam, lParam};
  LRESULT result = 0;
  // Only the two key messages are looked up here; commands come through OnCommand or RouteCommand,
  // and the rest goes straight to DefWindowProc. The lParam splits into repeat count and flags: 1
  // gives a count of 1 and flags 0.
  const AFX_MSGMAP_ENTRY* entry =
      (message == WM_CHAR || message == WM_KEYDOWN) ? FindMessageEntry(message, 0, 0) : nullptr;
  if (entry) {
    (this->*(entry->pfnKey))(static_cast<UINT>(wParam), static_cast<UINT>(lParam & 0xFFFF),
                             static_cast<UINT>((lParam >> 16) & 0xFFFF));
  } else {
    result = DefWindowProc(message, wParam, lParam);
  }
  m_current = saved;
  return result;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_KEYDOWN:
    case WM_CHAR:
      // CEdit processes WM_CHAR itself, so for an edit this is reached by WM_KEYDOWN, which leaves
      // caret movement and the like to the native control.
      t_bPassToNative = true;
      return 0;
    case WM_SETTEXT:
      SetWindowText(reinterpret_cast<LPCTSTR>(lParam));
      return TRUE;
    case WM_GETTEXTLENGTH:
      return GetWindowTextLength();
    case WM_GETTEXT:
      return GetWindowText(reinterpret_cast<LPTSTR>(lParam), static_cast<int>(wParam));
    default:
      return 0;
  }
}

// Repeats the message as it arrived. Arguments that a handler changed on the way to OnChar or
// OnKeyDown have no effect here.
LRESULT CWnd::Default() { return DefWindowProc(m_current.message, m_current.wParam, m_current.lParam); }

void CWnd::OnChar(UINT, UINT, UINT) { Default(); }
void CWnd::OnKeyDown(UINT, UINT, UINT) { Default(); }

BOOL CWnd::OnCommand(UINT nID, UINT nCode) {
  const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(WM_COMMAND, nCode, nID);
  if (!entry) return FALSE;
  (this->*(entry->pfnVoid))();
  return TRUE;
}

BOOL CWnd::OnCommandFromFramework(UINT nID, UINT nCode) { return OnCommand(nID, nCode); }

// The end of each chain of maps: it holds just the end marker, and its null base stops the walk in
// FindMessageEntry.
const AFX_MSGMAP* CWnd::GetThisMessageMap() {
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, AfxSig_end, nullptr, nullptr, nullptr}};
  static const AFX_MSGMAP map = {nullptr, &entries[0]};
  return &map;
}

const AFX_MSGMAP* CWnd::GetMessageMap() const { return GetThisMessageMap(); }

// Searches from the most derived map to the base, so a derived class's entry hides one of its
// base. The code counts for commands only, and the id only for plain WM_COMMAND, since a reflected
// command already belongs to this control.
const AFX_MSGMAP_ENTRY* CWnd::FindMessageEntry(UINT nMessage, UINT nCode, UINT nID) const {
  const bool bCommand = nMessage == WM_COMMAND || nMessage == WM_REFLECT_BASE + WM_COMMAND;
  for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->nSig != AfxSig_end; ++e) {
      if (e->nMessage != nMessage) continue;
      if (bCommand && e->nCode != nCode) continue;
      if (nMessage == WM_COMMAND && e->nID != nID) continue;
      return e;
    }
  }
  return nullptr;
}

void CWnd::OnWindowDestroyed() { m_hWnd = nullptr; }

// ---------------------------------------------------------------------------
// Data exchange

HWND CDataExchange::PrepareCtrl(int nIDC) {
  wxWindow* w = FindChild(Win(m_pDlgWnd ? m_pDlgWnd->m_hWnd : nullptr), nIDC);
  if (!w) TRACE("Data exchange: no control %d in the dialog\n", nIDC);
  return Handle(w);
}

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
  // UpdateData runs the exchange many times, but a control is attached once; later passes find
  // m_hWnd set and leave it alone.
  if (pDX->m_bFailed || rControl.m_hWnd) return;
  if (HWND h = pDX->PrepareCtrl(nIDC)) rControl.SubclassWindow(h);
}

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
  if (pDX->m_bFailed) return;
  HWND h = pDX->PrepareEditCtrl(nIDC);
  if (!h) return;
  CWnd* p = CWnd::FromHandle(h);
  if (pDX->m_bSaveAndValidate) {
    if (!p->GetWindowTextStrict(value)) {
      AfxMessageBox("输入的内容含有代码页936中没有的字符，请修改。", MB_ICONEXCLAMATION | MB_OK);
      p->SetFocus();
      // Later exchange calls see the failure and return at once, so the user gets one message and
      // the focus stays on the first bad field. UpdateData then returns FALSE.
      pDX->Fail();
    }
  } else {
    p->SetWindowText(value);
  }
}

LRESULT SendMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  wxWindow* w = Win(hWnd);
  if (!w) return 0;
  // Windows that handle messages themselves, such as the folder browser, come first. What they
  // decline goes on to the CWnd in charge, which FromHandle creates if there is none.
  if (auto* target = dynamic_cast<MessageTarget*>(w)) {
    LRESULT result = 0;
    if (target->HandleMessage(message, wParam, lParam, &result)) return result;
  }
  t_bPassToNative = false;
  return CWnd::FromHandle(hWnd)->WindowProc(message, wParam, lParam);
}
