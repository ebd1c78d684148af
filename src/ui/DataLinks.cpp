#include "DataLinks.h"

#include "Hexedit.h"
#include "framework/ui/Ui.h"

namespace {

enum : int {
  kIdSqlite = 2001,
  kIdPostgres = 2002,
  kIdFile = 2003,
  kIdHost = 2004,
  kIdPort = 2005,
  kIdDatabase = 2006,
  kIdUser = 2007,
};

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kEdit = kChild | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;

constexpr DialogControlTemplate kControls[] = {
    {IDC_STATIC, ControlKind::kLabel, "请选择要连接的数据：", 10, 8, 180, 8, kChild},
    {kIdSqlite, ControlKind::kRadioButton, "SQLite 数据库文件", 16, 22, 120, 10, kChild | BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP},
    {IDC_STATIC, ControlKind::kLabel, "文件：", 28, 38, 36, 8, kChild},
    {kIdFile, ControlKind::kEdit, nullptr, 66, 36, 150, 13, kEdit},
    {kIdPostgres, ControlKind::kRadioButton, "PostgreSQL 服务器", 16, 56, 120, 10, kChild | BS_AUTORADIOBUTTON},
    {IDC_STATIC, ControlKind::kLabel, "主机：", 28, 72, 36, 8, kChild | WS_GROUP},
    {kIdHost, ControlKind::kEdit, nullptr, 66, 70, 84, 13, kEdit},
    {IDC_STATIC, ControlKind::kLabel, "端口：", 154, 72, 30, 8, kChild},
    {kIdPort, ControlKind::kEdit, nullptr, 184, 70, 32, 13, kEdit},
    {IDC_STATIC, ControlKind::kLabel, "数据库：", 28, 88, 36, 8, kChild},
    {kIdDatabase, ControlKind::kEdit, nullptr, 66, 86, 150, 13, kEdit},
    {IDC_STATIC, ControlKind::kLabel, "用户名：", 28, 104, 36, 8, kChild},
    {kIdUser, ControlKind::kEdit, nullptr, 66, 102, 150, 13, kEdit},
    {IDC_STATIC, ControlKind::kLabel, "密码在测试连接时输入。", 28, 120, 188, 8, kChild},
    {IDOK, ControlKind::kDefPushButton, "确定", 112, 136, 50, 14, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP},
    {IDCANCEL, ControlKind::kPushButton, "取消", 166, 136, 50, 14, kChild | BS_PUSHBUTTON | WS_TABSTOP},
};

constexpr DialogTemplate kTemplate = {
    0, "数据链接属性", "宋体", 9, 228, 158, DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU,
    0x0804, kControls, static_cast<int>(sizeof kControls / sizeof kControls[0])};

class CDataLinkDlg : public CDialog {
 public:
  CDataLinkDlg() { InitModalIndirect(&kTemplate); }

  CString m_csConnectionString;

 protected:
  void DoDataExchange(CDataExchange* pDX) override {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, kIdPort, m_editPort);
  }

  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    m_editPort.SetFilterType(2);
    CheckDlgButton(kIdSqlite, BST_CHECKED);
    OnProvider();
    return TRUE;
  }

  void OnProvider() {
    const BOOL bSqlite = IsDlgButtonChecked(kIdSqlite) != BST_UNCHECKED;
    GetDlgItem(kIdFile)->EnableWindow(bSqlite);
    for (int id : {kIdHost, kIdPort, kIdDatabase, kIdUser}) GetDlgItem(id)->EnableWindow(!bSqlite);
  }

  // Appends ";key=value" when the field has a value; FALSE when the value
  // cannot be written in a connection string.
  BOOL AppendField(CString& strOut, const char* pszKey, int nID) {
    CString strValue, strQuoted;
    GetDlgItemText(nID, strValue);
    if (strValue.IsEmpty()) return TRUE;
    if (!QuoteConnectionValue(strValue, strQuoted)) return FALSE;
    strOut.AppendFormat(";%s=%s", pszKey, strQuoted.GetString());
    return TRUE;
  }

  void OnOK() override {
    CString strOut;
    int nBad = 0;
    if (IsDlgButtonChecked(kIdSqlite)) {
      CString strFile;
      GetDlgItemText(kIdFile, strFile);
      strOut = "Provider=SQLite";
      if (strFile.IsEmpty() || !AppendField(strOut, "Data Source", kIdFile)) nBad = kIdFile;
    } else {
      strOut = "Provider=PostgreSQL";
      const struct {
        const char* pszKey;
        int nID;
      } kFields[] = {{"Host", kIdHost}, {"Port", kIdPort}, {"Database", kIdDatabase}, {"User ID", kIdUser}};
      for (const auto& field : kFields) {
        if (!AppendField(strOut, field.pszKey, field.nID)) {
          nBad = field.nID;
          break;
        }
      }
    }
    if (nBad) {
      // Nothing usable to build: stay, with the field to mend in focus.
      GetDlgItem(nBad)->SetFocus();
      return;
    }
    m_csConnectionString = strOut;
    EndDialog(IDOK);
  }

 private:
  CHexEdit m_editPort;

  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDataLinkDlg, CDialog)
  ON_BN_CLICKED(kIdSqlite, OnProvider)
  ON_BN_CLICKED(kIdPostgres, OnProvider)
END_MESSAGE_MAP()

}  // namespace

BOOL QuoteConnectionValue(const CString& strValue, CString& strOut) {
  const int n = strValue.GetLength();
  const bool bNeedsQuotes = strValue.Find(';') >= 0 ||
                            (n > 0 && (strValue[0] == ' ' || strValue[n - 1] == ' ' ||
                                       strValue[0] == '"' || strValue[0] == '\''));
  if (!bNeedsQuotes) {
    strOut = strValue;
    return TRUE;
  }
  if (strValue.Find('"') < 0) {
    strOut = "\"" + strValue + "\"";
    return TRUE;
  }
  if (strValue.Find('\'') < 0) {
    strOut = "'" + strValue + "'";
    return TRUE;
  }
  return FALSE;
}

ado::ConnectionPtr PromptNew() {
  CDataLinkDlg dlg;
  if (dlg.DoModal() != IDOK) return nullptr;
  ado::ConnectionPtr pConnection;
  pConnection.CreateInstance();
  pConnection->PutConnectionString(dlg.m_csConnectionString);
  return pConnection;
}
