// CWnd: a window of the dialog framework, standing for one wx window behind
// an opaque HWND. A CWnd either owns a dialog it created (CDialog) or is
// attached to a control of a dialog ("subclassed", SubclassDlgItem), after
// which the control's keys and reflected notifications go through the CWnd's
// message map. CWnd objects returned by GetDlgItem and FromHandle for windows
// that nobody attached are temporary: they live as long as their window.
// UI thread only (the thread that started the UI, see App.h).
#pragma once

#include "framework/String.h"
#include "framework/ui/Gdi.h"
#include "framework/ui/MessageMap.h"
#include "framework/ui/WinTypes.h"

class CDataExchange;

class FW_UI_API CWnd {
 public:
  CWnd();
  virtual ~CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND m_hWnd = nullptr;

  HWND GetSafeHwnd() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }
  // The CWnd attached to hWnd, or a temporary one; null for a null handle.
  static CWnd* FromHandle(HWND hWnd);
  // The window that has the keyboard focus, or null.
  static CWnd* GetFocus();

  // Child control by id, or null when there is none.
  CWnd* GetDlgItem(int nID) const;
  int GetDlgCtrlID() const;
  CWnd* GetParent() const;

  void SetWindowText(LPCTSTR lpszString);
  void GetWindowText(CString& rString) const;
  // Copies at most nMaxCount - 1 bytes and a NUL; returns the bytes copied.
  int GetWindowText(LPTSTR lpszStringBuf, int nMaxCount) const;
  int GetWindowTextLength() const;
  void SetDlgItemText(int nID, LPCTSTR lpszString);
  int GetDlgItemText(int nID, CString& rString) const;
  // GetWindowText and GetDlgItemText turn a character that has no code page
  // 936 form into "?". These refuse such a text instead: FALSE, and rString
  // keeps what it held, so a caller can tell the user rather than go on
  // with another text than the one shown. A missing control reads as empty.
  BOOL GetWindowTextStrict(CString& rString) const;
  BOOL GetDlgItemTextStrict(int nID, CString& rString) const;

  // Returns TRUE when the window was disabled before.
  BOOL EnableWindow(BOOL bEnable = TRUE);
  BOOL IsWindowEnabled() const;
  BOOL ShowWindow(int nCmdShow);
  BOOL IsWindowVisible() const;
  // Returns the window that had the focus before, or null.
  CWnd* SetFocus();
  // Repaints; controls that answer the reflected WM_CTLCOLOR take their
  // colours again.
  void Invalidate(BOOL bErase = TRUE);

  // Check boxes and radio buttons of this dialog.
  void CheckDlgButton(int nIDButton, UINT nCheck);
  UINT IsDlgButtonChecked(int nIDButton) const;
  // Checks nIDCheckButton and clears every other button with an id in
  // [nIDFirstButton, nIDLastButton].
  void CheckRadioButton(int nIDFirstButton, int nIDLastButton, int nIDCheckButton);

  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

  // Attaches this object to an existing control: its messages go through
  // this object's message map from now on. FALSE when already attached or
  // the window does not exist.
  BOOL SubclassWindow(HWND hWnd);
  BOOL SubclassDlgItem(UINT nID, CWnd* pParent);
  HWND UnsubclassWindow();
  HWND Detach();

  // Runs DoDataExchange: from the controls into the members when
  // bSaveAndValidate is TRUE, the other way otherwise.
  BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

  // Runs a message through this window's message map; what the map does not
  // handle goes to DefWindowProc.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

 protected:
  virtual void DoDataExchange(CDataExchange* pDX);
  // The window's own processing of a message (the native control's).
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // The processing that a handler passes on: DefWindowProc of the message
  // being handled.
  LRESULT Default();

  // Handlers whose base behaviour is the default processing.
  void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags);
  void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);

  // A notification from child control nID. TRUE when a map entry took it.
  virtual BOOL OnCommand(UINT nID, UINT nCode);

  // Called once the window is attached or created.
  virtual void OnAttached() {}

 public:
  // Framework internals: the message map of this class and its bases.
  static const AFX_MSGMAP* GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const;
  // Finds the entry for (message, code, id) in this window's maps.
  const AFX_MSGMAP_ENTRY* FindMessageEntry(UINT nMessage, UINT nCode, UINT nID) const;
  // Called by the framework when the window goes away.
  virtual void OnWindowDestroyed();
  // A control notification that reached this window's map (OnCommand).
  BOOL OnCommandFromFramework(UINT nID, UINT nCode);
  // The handle of the message being processed, for Default().
  struct CurrentMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };

 private:
  CurrentMessage m_current{0, 0, 0};
  bool m_bPermanent = false;
  friend class CWndRegistry;
};

// Moves values between a dialog's controls and its members.
class FW_UI_API CDataExchange {
 public:
  CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate) : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
  BOOL m_bSaveAndValidate;  // TRUE: controls -> members
  CWnd* m_pDlgWnd;
  // The control nIDC of the dialog; null when it does not exist.
  HWND PrepareCtrl(int nIDC);
  HWND PrepareEditCtrl(int nIDC) { return PrepareCtrl(nIDC); }
  // A value was refused (the user has been told why): the exchange stops
  // and UpdateData returns FALSE, so the dialog stays open.
  void Fail() { m_bFailed = TRUE; }
  BOOL m_bFailed = FALSE;
};

// Attaches rControl to control nIDC the first time round.
FW_UI_API void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);
// Text of control nIDC <-> value (code page 936). A text that holds a
// character without a code page 936 form is refused, not taken with "?" in
// its place: a message box says why, the control gets the focus and the
// exchange fails.
FW_UI_API void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);

// Sends a message to a window of the framework (edits, the folder browser).
FW_UI_API LRESULT SendMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
