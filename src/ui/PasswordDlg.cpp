/*
 * Binds the password field to m_csPassword and gives it the first focus, falling back to the
 * dialog's default when the field is not found.
 */
#include "PasswordDlg.h"

#include "Resource.h"

CPasswordDlg::CPasswordDlg(CWnd* pParent) : CDialog(IDD_PASSWORD_DIALOG, pParent) {}

CPasswordDlg::~CPasswordDlg() = default;

BOOL CPasswordDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  if (CWnd* edit = GetDlgItem(IDC_EDIT_PASSWORD)) {
    edit->SetFocus();
    return FALSE;  // the focus is set
  }
  return TRUE;
}

void CPasswordDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Text(pDX, IDC_EDIT_PASSWORD, m_csPassword);
}
