// CDialog: a modal dialog built from a dialog template (DialogTemplate.h).
// DoModal creates the windows, runs OnInitDialog, then the modal loop until
// EndDialog; the windows are destroyed before DoModal returns, so the object
// may be reused. Enter activates the default push button (or the focused
// push button), Escape and the close box send IDCANCEL. UI thread only.
#pragma once

#include "framework/ui/DialogTemplate.h"
#include "framework/ui/Wnd.h"

class FW_UI_API CDialog : public CWnd {
 public:
  explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
  // A dialog on a template that is not registered.
  CDialog();
  ~CDialog() override;

  BOOL InitModalIndirect(const DialogTemplate* pTemplate, CWnd* pParentWnd = nullptr);

  // IDOK, IDCANCEL or what EndDialog got; -1 when the dialog could not be
  // shown (no template, no display), with a trace saying why.
  virtual INT_PTR DoModal();
  void EndDialog(int nResult);

  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();

  // The id of the default push button of the template (IDOK when none).
  int GetDefID() const;

 protected:
  UINT m_nIDHelp = 0;
  UINT m_nIDTemplate = 0;
  const DialogTemplate* m_pTemplate = nullptr;
  CWnd* m_pParentWnd = nullptr;

 public:
  // Framework internals.
  void OnWindowDestroyed() override;
  int m_nModalResult = -1;
  bool m_bEnded = false;

  DECLARE_MESSAGE_MAP()
};
