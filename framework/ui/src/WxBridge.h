// Private to the UI library: the bridge between the framework's handles and
// code page 936 texts and the wx windows and UTF-8 strings behind them.
#pragma once

#include <wx/wx.h>

#include <string>

#include "framework/String.h"
#include "framework/ui/DialogTemplate.h"
#include "framework/ui/Wnd.h"

namespace fw::ui::detail {

inline wxWindow* Win(HWND h) { return reinterpret_cast<wxWindow*>(h); }
inline HWND Handle(wxWindow* w) { return reinterpret_cast<HWND>(w); }

// "\xd6\xd0" (中 in code page 936) => wxString "中"
wxString ToWx(const char* cp936);
inline wxString ToWx(const CString& s) { return ToWx(s.GetString()); }
// wxString "中" => "\xd6\xd0"; what has no code page 936 form becomes "?".
CString FromWx(const wxString& s);
// As FromWx, but false (out untouched) when s holds a character without a
// code page 936 form: "a\u00e4" (ä) => false.
bool TryFromWx(const wxString& s, CString& out);
// The bytes of the code page 936 form of s [0, nChars).
int ByteLength(const wxString& s, long nChars);
// The character index that byte position nBytes of s falls on (a position
// inside a two-byte character counts as the character's start).
long CharIndexOfByte(const wxString& s, int nBytes);

// The dialog font: the template's face when the system has it, otherwise the
// closest installed font that has Chinese glyphs, at the given size.
wxFont DialogFont(const char* pszFaceCp936, int nPointSize);

// Shrinks the theme's padding so that a control fits the size its template
// gives it (dialog templates leave no room for large paddings).
void MakeCompact(wxWindow* w);

// What the framework knows about a control it created.
struct ControlInfo {
  ControlKind kind = ControlKind::kLabel;
  DWORD dwStyle = 0;
  wxRadioButton* pHiddenLeader = nullptr;  // radio: selecting it clears the group
};
void SetControlInfo(wxWindow* w, const ControlInfo& info);
const ControlInfo* GetControlInfo(wxWindow* w);

// Direct child of parent with that id (ids <= 0 never match).
wxWindow* FindChild(wxWindow* parent, int nID);

// Routes the wx keyboard input of an edit control through its CWnd as
// WM_KEYDOWN and WM_CHAR (one per code page 936 byte), and marks it
// modified at every change of its text.
void HookEditKeys(wxWindow* w);
// The mark of CEdit::GetModify and SetModify.
void SetEditModified(wxWindow* w, bool bModified);
bool IsEditModified(wxWindow* w);
// Applies the colours that a CWnd's reflected WM_CTLCOLOR chooses.
void ApplyCtlColor(CWnd* pWnd);

// A window that answers SendMessage itself (the folder browser).
class MessageTarget {
 public:
  virtual bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) = 0;

 protected:
  ~MessageTarget() = default;
};

// Set while a message's default processing should fall to the native control.
extern thread_local bool t_bPassToNative;

// Routes a control notification of dialog pDlg: to the control's own CWnd
// when it reflects it, otherwise to the dialog's message map.
void RouteCommand(CWnd* pDlg, int nID, UINT nCode);

}  // namespace fw::ui::detail
