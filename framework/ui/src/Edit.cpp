// CEdit over wxTextCtrl: byte positions of code page 936 texts, and the
// default processing of typed characters (insertion, backspace, limits).
#include "framework/ui/Edit.h"

#include "WxBridge.h"

using namespace fw::ui::detail;

namespace {

wxTextCtrl* TextOf(HWND h) { return dynamic_cast<wxTextCtrl*>(Win(h)); }

// Whether text fits the visible width of an edit that does not scroll.
bool FitsWidth(wxTextCtrl* t, const wxString& text) {
  int width = 0;
  t->GetTextExtent(text, &width, nullptr);
  // Frame and padding of the compact entry (see MakeCompact).
  const int available = t->GetSize().x - 8;
  return width <= available;
}

}  // namespace

CEdit::~CEdit() = default;

BOOL CEdit::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  wxWindow* parent = pParentWnd ? Win(pParentWnd->m_hWnd) : nullptr;
  if (!parent || m_hWnd) return FALSE;
  long flags = 0;
  if (dwStyle & ES_PASSWORD) flags |= wxTE_PASSWORD;
  auto* t = new wxTextCtrl(parent, static_cast<int>(nID), wxEmptyString, wxPoint(rect.left, rect.top),
                           wxSize(rect.right - rect.left, rect.bottom - rect.top), flags);
  t->SetFont(parent->GetFont());
  MakeCompact(t);
  ControlInfo info;
  info.kind = ControlKind::kEdit;
  info.dwStyle = dwStyle;
  SetControlInfo(t, info);
  if (!(dwStyle & WS_VISIBLE)) t->Hide();
  if (dwStyle & WS_DISABLED) t->Disable();
  HookEditKeys(t);
  return SubclassWindow(Handle(t));
}

BOOL CEdit::GetModify() const { return IsEditModified(Win(m_hWnd)); }

void CEdit::SetModify(BOOL bModified) {
  if (wxWindow* w = Win(m_hWnd)) SetEditModified(w, bModified != FALSE);
}

void CEdit::GetSel(int& nStartChar, int& nEndChar) const {
  nStartChar = nEndChar = 0;
  wxTextCtrl* t = TextOf(m_hWnd);
  if (!t) return;
  long from = 0, to = 0;
  t->GetSelection(&from, &to);
  const wxString text = t->GetValue();
  nStartChar = ByteLength(text, from);
  nEndChar = ByteLength(text, to);
}

DWORD CEdit::GetSel() const {
  int s = 0, e = 0;
  GetSel(s, e);
  return static_cast<DWORD>((s & 0xFFFF) | ((e & 0xFFFF) << 16));
}

void CEdit::SetSel(int nStartChar, int nEndChar, BOOL) {
  wxTextCtrl* t = TextOf(m_hWnd);
  if (!t) return;
  const wxString text = t->GetValue();
  if (nStartChar < 0) {
    t->SetInsertionPoint(t->GetInsertionPoint());  // drops the selection
    return;
  }
  const long from = CharIndexOfByte(text, nStartChar);
  const long to = nEndChar < 0 ? static_cast<long>(text.length()) : CharIndexOfByte(text, nEndChar);
  t->SetSelection(std::min(from, to), std::max(from, to));
}

void CEdit::ReplaceSel(LPCTSTR lpszNewText, BOOL) {
  wxTextCtrl* t = TextOf(m_hWnd);
  if (!t) return;
  long from = 0, to = 0;
  t->GetSelection(&from, &to);
  if (from != to) t->Remove(from, to);
  t->SetInsertionPoint(from);
  if (lpszNewText && *lpszNewText) t->WriteText(ToWx(lpszNewText));
}

void CEdit::Clear() {
  wxTextCtrl* t = TextOf(m_hWnd);
  if (!t) return;
  long from = 0, to = 0;
  t->GetSelection(&from, &to);
  if (from != to) t->Remove(from, to);
}

void CEdit::LimitText(int nChars) {
  m_nLimit = nChars > 0 ? static_cast<UINT>(nChars) : 0;
  if (wxTextCtrl* t = TextOf(m_hWnd)) t->SetMaxLength(m_nLimit);
}

LRESULT CEdit::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CHAR:
      return DefChar(static_cast<UINT>(wParam));
    case EM_GETSEL: {
      int s = 0, e = 0;
      GetSel(s, e);
      if (wParam) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(s);
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(e);
      return static_cast<LRESULT>(GetSel());
    }
    case EM_SETSEL:
      SetSel(static_cast<int>(wParam), static_cast<int>(lParam));
      return 0;
    case EM_REPLACESEL:
      ReplaceSel(reinterpret_cast<LPCTSTR>(lParam), static_cast<BOOL>(wParam));
      return 0;
    case EM_LIMITTEXT:
      LimitText(static_cast<int>(wParam));
      return 0;
    default:
      return CWnd::DefWindowProc(message, wParam, lParam);
  }
}

// "a" inserts a; 8 deletes the selection or the character before the caret;
// a lead byte waits for its trail byte; other control characters are the
// native control's (copy, paste, select all).
LRESULT CEdit::DefChar(UINT nChar) {
  if (!TextOf(m_hWnd)) return 0;
  const BYTE b = static_cast<BYTE>(nChar);
  if (m_bDropTrail) {
    m_bDropTrail = false;
    return 0;
  }
  if (m_bLeadByte) {
    const char pair[3] = {static_cast<char>(m_bLeadByte), static_cast<char>(b), 0};
    m_bLeadByte = 0;
    InsertTyped(pair, 2);
    return 0;
  }
  if (b >= 0x81 && b <= 0xFE) {
    m_bLeadByte = b;
    return 0;
  }
  if (b == 8) {
    wxTextCtrl* t = TextOf(m_hWnd);
    long from = 0, to = 0;
    t->GetSelection(&from, &to);
    if (from != to) {
      t->Remove(from, to);
    } else if (from > 0) {
      t->Remove(from - 1, from);
    }
    return 0;
  }
  if (b == 27 || b >= 0x80) return 0;
  if (b < 0x20 || b == 0x7F) {
    t_bPassToNative = true;
    return 0;
  }
  const char one[2] = {static_cast<char>(b), 0};
  InsertTyped(one, 1);
  return 0;
}

void CEdit::InsertTyped(const char* pBytes, int nBytes) {
  wxTextCtrl* t = TextOf(m_hWnd);
  long from = 0, to = 0;
  t->GetSelection(&from, &to);
  const wxString text = t->GetValue();
  const wxString typed = ToWx(pBytes);
  if (m_nLimit) {
    const int nSelBytes = ByteLength(text, to) - ByteLength(text, from);
    if (FromWx(text).GetLength() - nSelBytes + nBytes > static_cast<int>(m_nLimit)) return;
  }
  // An edit that does not scroll takes no more than it can show. A password
  // edit is spared: its masked text cannot show what was refused, and a
  // silently shortened password only fails later as a wrong one.
  const ControlInfo* info = GetControlInfo(t);
  if (info && !(info->dwStyle & (ES_AUTOHSCROLL | ES_PASSWORD))) {
    const wxString next = text.Left(static_cast<size_t>(from)) + typed + text.Mid(static_cast<size_t>(to));
    if (!FitsWidth(t, next)) return;
  }
  if (from != to) t->Remove(from, to);
  t->SetInsertionPoint(from);
  t->WriteText(typed);
}
