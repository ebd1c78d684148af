// CPasswordDlg: asks for the database password of a connection test
// (template 194). OK and cancel are the base class's.
#pragma once

#include "framework/Framework.h"
#include "framework/ui/Ui.h"

class CPasswordDlg : public CDialog {
 public:
  explicit CPasswordDlg(CWnd* pParent = nullptr);
  ~CPasswordDlg() override;

  CString m_csPassword;  // the typed password, exchanged with edit 1381

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  // The focus starts in the password field, so that what the user types at
  // once is the password (the template's first tab stop is OK).
  BOOL OnInitDialog() override;
};
