// CComboBox: a drop-down list of texts (code page 936) from which the user
// picks one; the template kind ControlKind::kComboBox. Picking an entry
// sends CBN_SELCHANGE to the dialog; setting the selection from code does
// not. Attach it to its control with DDX_Control. UI thread only.
#pragma once

#include "framework/ui/Wnd.h"

class FW_UI_API CComboBox : public CWnd {
 public:
  CComboBox() = default;
  ~CComboBox() override;

  // Appends an entry; its index, or CB_ERR when the control is not there.
  int AddString(LPCTSTR lpszString);
  int GetCount() const;
  void ResetContent();
  // The selected entry's index, or CB_ERR when none is selected.
  int GetCurSel() const;
  // Selects entry nSelect (-1: none); CB_ERR when nSelect is out of range.
  int SetCurSel(int nSelect);
  // The entry's text; empty for an index out of range.
  void GetLBText(int nIndex, CString& rString) const;
};
