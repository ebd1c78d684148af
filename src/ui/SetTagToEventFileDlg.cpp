/*
 * Runs the output settings dialog and hands its results back to the caller. RunSettingsDialog
 * copies the caller's values into the dialog's members, OnInitDialog shows them in the controls,
 * and OnButtonOk reads the controls back into the members, which are copied out after an accepted
 * run. The save-path field holds a folder in text mode and a connection string in database mode,
 * so browsing, error texts and the connection test depend on the radio buttons. A successful test
 * leaves its password and the string it was tried on in the members. OnButtonOk compares that
 * string with the final one to decide whether the password still belongs to it.
 */
#include "SetTagToEventFileDlg.h"

#include <climits>
#include <cstring>
#include <string>

#include "DataLinks.h"
#include "FolderDialog.h"
#include "PasswordDlg.h"
#include "Resource.h"
#include "SettingsUi.h"
#include "dataaccess/Ado.h"
#include "dataaccess/ConnectionString.h"
#include "format/RecordSetName.h"

namespace {

// Counted in bytes, which equals letters here because IsValidPrefix accepts just A-Z and a-z.
constexpr int kMaxPrefix = 10;
// The keep count reported when automatic deletion is off; the edit's text is then not read.
constexpr UINT kNoAutoDelete = 1000;

// Why a save path is refused.
constexpr const char* kFolderNotCp936 = "保存路径含有代码页936中没有的字符，请选择其他文件夹。";
constexpr const char* kConnectionNotCp936 = "连接字符串含有代码页936中没有的字符，请修改连接字符串。";
constexpr const char* kFolderTooLong = "文件夹路径太长，请选择其他文件夹。";

}  // namespace

BEGIN_MESSAGE_MAP(CSetTagToEventFileDlg, CDialog)
ON_BN_CLICKED(IDC_BROWSE, OnBrowse)
ON_BN_CLICKED(IDC_TESTCONNECT, OnTestConnect)
ON_BN_CLICKED(IDC_RADIO_TEXT, OnTextMode)
ON_BN_CLICKED(IDC_RADIO_DATABASE, OnDatabaseMode)
ON_BN_CLICKED(IDC_CHECK_AUTODELETE, OnAutoDelete)
ON_BN_CLICKED(IDC_BUTTON_OK, OnButtonOk)
END_MESSAGE_MAP()

CSetTagToEventFileDlg::CSetTagToEventFileDlg(CWnd* pParent) : CDialog(IDD_SETTAGTOEVENTFILE_DIALOG, pParent) {}

// Wipes the password however the dialog ended, cancel included.
CSetTagToEventFileDlg::~CSetTagToEventFileDlg() { SecureClear(m_csPassword); }

void CSetTagToEventFileDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_EDIT_KEEPNUM, m_editKeepNum);
}

BOOL CSetTagToEventFileDlg::OnInitDialog() {
  // The base call runs DoDataExchange, which attaches m_editKeepNum to its control.
  CDialog::OnInitDialog();
  // Type 2 lets typed digits through and stops letters. Pasted text is not filtered, which is why
  // ParseKeepCount copes with other characters.
  m_editKeepNum.SetFilterType(2);
  ShowSavePath(m_csSavePath);
  SetDlgItemText(IDC_EDIT_PREFIX, m_csPrefix);

  // With a save type other than 1 or 2 neither radio is checked. Browse then does nothing, and OK
  // keeps the type as it was unless the user picks one.
  if (m_uSaveType == 1) {
    CheckDlgButton(IDC_RADIO_TEXT, BST_CHECKED);
    UpdateTestButton(1);
  } else if (m_uSaveType == 2) {
    CheckDlgButton(IDC_RADIO_DATABASE, BST_CHECKED);
    UpdateTestButton(0);
  }

  // A period that has no button, such as 0 or 12, shows as 8 hours, and OK then stores 8.
  int nPeriodButton = IDC_RADIO_8HOURS;
  switch (m_uPeriod) {
    case 2:
      nPeriodButton = IDC_RADIO_2HOURS;
      break;
    case 4:
      nPeriodButton = IDC_RADIO_4HOURS;
      break;
    case 16:
      nPeriodButton = IDC_RADIO_16HOURS;
      break;
    case 24:
      nPeriodButton = IDC_RADIO_24HOURS;
      break;
    default:
      break;
  }
  CheckDlgButton(nPeriodButton, BST_CHECKED);

  CheckDlgButton(IDC_CHECK_AUTODELETE, m_bAutoDelete ? BST_CHECKED : BST_UNCHECKED);
  CString strKeep;
  strKeep.Format("%d", static_cast<int>(m_uKeepNum));
  SetDlgItemText(IDC_EDIT_KEEPNUM, strKeep);
  // The box was set by code, not by a click, so the handler is called here to bring the keep-count
  // controls in line with it.
  OnAutoDelete();
  return TRUE;
}

void CSetTagToEventFileDlg::UpdateTestButton(BOOL bTextMode) {
  if (CWnd* pButton = GetDlgItem(IDC_TESTCONNECT)) pButton->EnableWindow(bTextMode == 0);
}

void CSetTagToEventFileDlg::OnTextMode() { UpdateTestButton(IsDlgButtonChecked(IDC_RADIO_TEXT)); }

void CSetTagToEventFileDlg::OnDatabaseMode() { UpdateTestButton(IsDlgButtonChecked(IDC_RADIO_TEXT)); }

void CSetTagToEventFileDlg::OnAutoDelete() {
  const BOOL bOn = IsDlgButtonChecked(IDC_CHECK_AUTODELETE) != BST_UNCHECKED;
  if (CWnd* p = GetDlgItem(IDC_EDIT_KEEPNUM)) p->EnableWindow(bOn);
  if (CWnd* p = GetDlgItem(IDC_STATIC_KEEPUNIT)) p->EnableWindow(bOn);
}

void CSetTagToEventFileDlg::FocusSavePath() {
  CWnd* pEdit = GetDlgItem(IDC_EDIT_SAVEPATH);
  if (!pEdit) return;
  pEdit->SetFocus();
  if (auto* edit = dynamic_cast<CEdit*>(pEdit)) {
    const int nEnd = edit->GetWindowTextLength();
    edit->SetSel(nEnd, nEnd);
  }
}

void CSetTagToEventFileDlg::ShowSavePath(const CString& strPath) {
  SetDlgItemText(IDC_EDIT_SAVEPATH, strPath);
  // Must change together with the field. Text put there by another route would leave this copy
  // stale, and CurrentSavePath would return the former path while the field counts as unmodified.
  m_csShownSavePath = strPath;
}

BOOL CSetTagToEventFileDlg::CurrentSavePath(CString& strPath) {
  auto* pEdit = dynamic_cast<CEdit*>(GetDlgItem(IDC_EDIT_SAVEPATH));
  if (pEdit && !pEdit->GetModify()) {
    strPath = m_csShownSavePath;
    return TRUE;
  }
  return GetDlgItemTextStrict(IDC_EDIT_SAVEPATH, strPath);
}

BOOL CSetTagToEventFileDlg::ReadSavePath(CString& strPath) {
  if (CurrentSavePath(strPath)) return TRUE;
  AfxMessageBox(IsDlgButtonChecked(IDC_RADIO_DATABASE) ? kConnectionNotCp936 : kFolderNotCp936,
                MB_ICONEXCLAMATION | MB_OK);
  FocusSavePath();
  return FALSE;
}

void CSetTagToEventFileDlg::OnBrowse() {
  if (IsDlgButtonChecked(IDC_RADIO_TEXT)) {
    // The picker opens where the field points (or the nearest folder above
    // it that exists), so that a change is a step from there; an empty
    // path is the store's default folder.
    CString strStart;
    // Text that cannot be read is no obstacle to browsing: the picker starts at the default folder
    // instead.
    if (!CurrentSavePath(strStart)) strStart.Empty();
    if (strStart.IsEmpty()) strStart = kDefaultSaveFolder;
    CFolderDialog dlg(strStart, BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT, this);
    if (dlg.DoModal() == IDOK) {
      ShowSavePath(dlg.GetFolderPath());
    } else if (dlg.GetPathProblem() != fw::ui::ItemPathProblem::kNone) {
      // The chosen folder cannot be written as our path: say why rather
      // than act as if the user had cancelled. The field keeps its text.
      AfxMessageBox(dlg.GetPathProblem() == fw::ui::ItemPathProblem::kTooLong ? kFolderTooLong : kFolderNotCp936,
                    MB_ICONEXCLAMATION | MB_OK);
      FocusSavePath();
    }
  } else if (IsDlgButtonChecked(IDC_RADIO_DATABASE)) {
    try {
      ado::ConnectionPtr pConnection = PromptNew();
      // A null pointer means there is nothing to take over, so the field keeps its text, as it
      // does after an exception.
      if (pConnection) ShowSavePath(pConnection->GetConnectionString());
    } catch (const ado::_com_error& e) {
      TRACE("Data link prompt failed: %s\n", e.Description().GetString());
    }
  }
}

CString CSetTagToEventFileDlg::MakePasswordPart(const CString& strPassword) {
  // Quoted where the bare password would end its value early or lose its
  // blanks, so the rest of the string means what was typed.
  std::string strValue = ado::QuoteConnectionValue(strPassword.view());
  CString strPart;
  // The leading semicolon ends the last value of a connection string that does not end with one.
  // "abc" gives ";PASSWORD=abc;".
  strPart.Format(";PASSWORD=%s;", strValue.c_str());
  // Wipes the working copy; the returned part still holds the password, and TestConnect wipes that
  // one.
  SecureClear(strValue);
  return strPart;
}

BOOL CSetTagToEventFileDlg::TestConnect() {
  CString strConnect;
  // The lossy read matters just for a direct call: OnTestConnect has already refused such text
  // through ReadSavePath.
  if (!CurrentSavePath(strConnect)) GetDlgItemText(IDC_EDIT_SAVEPATH, strConnect);
  CString strPasswordPart;
  {
    CPasswordDlg dlg;
    if (dlg.DoModal() == IDOK) {
      strPasswordPart = MakePasswordPart(dlg.m_csPassword);
      // Kept without the password part, so that OnButtonOk can compare it with the plain save
      // path.
      m_csTestConnect = strConnect;
      m_csPassword = dlg.m_csPassword;
    } else {
      // Cancelling the password prompt does not stop the test. It runs with an empty password, and
      // neither string nor password is remembered.
      strPasswordPart = ";PASSWORD=;";
      m_csTestConnect.Empty();
      m_csPassword.Empty();
    }
    SecureClear(dlg.m_csPassword);
  }
  strConnect += strPasswordPart;
  SecureClear(strPasswordPart);

  BOOL bOk = TRUE;
  // Cleared before the attempt, so that a failed test leaves no server name from an earlier one.
  m_csServerAnswered.Empty();
  {
    ado::ConnectionPtr pConnection;
    try {
      pConnection.CreateInstance();
      pConnection->Open(strConnect, "", "", ado::adOptionUnspecified);
      m_csServerAnswered = pConnection->GetServerAddress();
      pConnection->Close();
    } catch (...) {
      // The error text is not shown: it may repeat what the string holds.
      bOk = FALSE;
    }
  }
  // The string now contains the password. The catch above lets no exception past, so this line is
  // reached after failure too.
  SecureClear(strConnect);
  if (!bOk) {
    m_csTestConnect.Empty();
    SecureClear(m_csPassword);
  }
  return bOk;
}

void CSetTagToEventFileDlg::OnTestConnect() {
  // A string with "?" in place of what was typed would test another
  // connection than the one shown.
  CString strShown;
  if (!ReadSavePath(strShown)) return;
  if (TestConnect()) {
    // Of a failover pair's nodes, the one that answered: the primary, when
    // the string asks for a read-write session.
    CString strText = "连接成功！";
    if (!m_csServerAnswered.IsEmpty()) strText += "\n应答的服务器：" + m_csServerAnswered;
    AfxMessageBox(strText, MB_ICONINFORMATION | MB_OK);
  } else {
    AfxMessageBox("连接失败", MB_ICONEXCLAMATION | MB_OK);
    FocusSavePath();
  }
}

BOOL CSetTagToEventFileDlg::IsValidPrefix(const CString& strTrimmed) {
  const int n = strTrimmed.GetLength();
  if (n < 1 || n > kMaxPrefix) return FALSE;
  for (int i = 0; i < n; ++i) {
    // A two-byte character is refused at its lead byte, which lies above the ASCII letters, even
    // if its second byte looks like a letter.
    const unsigned char c = static_cast<unsigned char>(strTrimmed[i]);
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return FALSE;
  }
  return TRUE;
}

int CSetTagToEventFileDlg::ParseKeepCount(const char* psz) {
  const char* p = psz ? psz : "";
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool bNegative = false;
  if (*p == '+' || *p == '-') bNegative = *p++ == '-';
  long long llValue = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    llValue = llValue * 10 + (*p - '0');
    // Holding the value at 2147483648 keeps the next multiplication far from overflow and still
    // leaves room for the lowest int: "-99999999999" gives -2147483648, while the same digits
    // without the sign give 2147483647.
    if (llValue > static_cast<long long>(INT_MAX) + 1) llValue = static_cast<long long>(INT_MAX) + 1;
  }
  if (bNegative) return static_cast<int>(-llValue);
  return llValue > INT_MAX ? INT_MAX : static_cast<int>(llValue);
}

void CSetTagToEventFileDlg::OnButtonOk() {
  CString strSavePath;
  // Comes before any member is changed, so a refused path leaves the dialog open with its members
  // as they were.
  if (!ReadSavePath(strSavePath)) return;

  CString strPrefix;
  GetDlgItemText(IDC_EDIT_PREFIX, strPrefix);
  strPrefix.Trim(' ');
  // A refused prefix does not stop OK: the former prefix stays in force and no message is shown.
  if (IsValidPrefix(strPrefix)) m_csPrefix = strPrefix;

  if (IsDlgButtonChecked(IDC_RADIO_TEXT)) {
    m_uSaveType = 1;
  } else if (IsDlgButtonChecked(IDC_RADIO_DATABASE)) {
    m_uSaveType = 2;
  }

  static const struct {
    int nID;
    UINT uHours;
  } kPeriods[] = {{IDC_RADIO_2HOURS, 2},
                  {IDC_RADIO_4HOURS, 4},
                  {IDC_RADIO_8HOURS, 8},
                  {IDC_RADIO_16HOURS, 16},
                  {IDC_RADIO_24HOURS, 24}};
  m_uPeriod = 0;
  for (const auto& period : kPeriods) {
    if (IsDlgButtonChecked(period.nID)) {
      m_uPeriod = period.uHours;
      break;
    }
  }

  m_bAutoDelete = IsDlgButtonChecked(IDC_CHECK_AUTODELETE) != BST_UNCHECKED;
  if (m_bAutoDelete) {
    CString strKeep;
    GetDlgItemText(IDC_EDIT_KEEPNUM, strKeep);
    m_uKeepNum = static_cast<UINT>(ParseKeepCount(strKeep));
  } else {
    m_uKeepNum = kNoAutoDelete;
  }

  m_csSavePath = strSavePath;

  if (m_uSaveType == 2) {
    m_csPassword.Remove(' ');
    // The password was tried on another string than the one being saved, so it is dropped rather
    // than paired with a connection it was not tested on.
    if (!m_csPassword.IsEmpty() && m_csTestConnect != m_csSavePath) {
      m_csTestConnect.Empty();
      SecureClear(m_csPassword);
    }
  }
  CDialog::OnOK();
}

int RunSettingsDialog(CString& strSavePath, CString& strPrefix, UINT& uSaveType, UINT& uPeriod, UINT& uFileNum,
                      CString& strStorePassword, LONG& bStorePasswordSet, CString& strWhy) {
  // Whatever happens below, the password of an earlier call is gone.
  bStorePasswordSet = 0;
  SecureClear(strStorePassword);
  // Must succeed before the dialog object is made; on failure strWhy carries the reason back to
  // the caller.
  if (!fw::ui::EnsureUi(&strWhy)) {
    TRACE("SetKRB: the settings dialog cannot be shown: %s\n", strWhy.GetString());
    return kUiNoDisplay;
  }
  CSetTagToEventFileDlg dlg;
  dlg.m_csSavePath = strSavePath;
  dlg.m_csPrefix = strPrefix;
  dlg.m_uSaveType = uSaveType;
  dlg.m_uPeriod = uPeriod;
  dlg.m_uKeepNum = uFileNum;
  dlg.m_bAutoDelete = uFileNum != 0;
  // The five settings stay untouched on cancel, but the stored password has already been cleared
  // above.
  if (dlg.DoModal() != IDOK) return kUiCancelled;

  strSavePath = dlg.m_csSavePath;
  strPrefix = dlg.m_csPrefix;
  uSaveType = dlg.m_uSaveType;
  if (dlg.m_bAutoDelete) {
    uFileNum = dlg.m_uKeepNum;
  } else {
    dlg.m_uKeepNum = kNoAutoDelete;
    uFileNum = kNoAutoDelete;
  }
  uPeriod = dlg.m_uPeriod;
  strStorePassword = dlg.GetPassword();
  // Set after any accepted dialog, even when the password is empty, so it does not tell whether a
  // password was given.
  bStorePasswordSet = 1;
  return kUiAccepted;
}
