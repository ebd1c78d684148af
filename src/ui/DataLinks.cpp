#include "DataLinks.h"

#include "Hexedit.h"
#include "dataaccess/ConnectionString.h"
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
    {kIdSqlite, ControlKind::kRadioButton, "SQLite 数据库文件", 16, 22, 120, 10,
     kChild | BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP},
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

constexpr DialogTemplate kTemplate = {0,
                                      "数据链接属性",
                                      "宋体",
                                      9,
                                      228,
                                      158,
                                      DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU,
                                      0x0804,
                                      kControls,
                                      static_cast<int>(sizeof kControls / sizeof kControls[0])};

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

  // Appends ";key=value" when the field has a value.
  void AppendField(CString& strOut, const char* pszKey, int nID) {
    CString strValue;
    GetDlgItemText(nID, strValue);
    if (strValue.IsEmpty()) return;
    strOut.AppendFormat(";%s=%s", pszKey, ado::QuoteConnectionValue(strValue.view()).c_str());
  }

  void OnOK() override {
    CString strOut;
    if (IsDlgButtonChecked(kIdSqlite)) {
      CString strFile;
      GetDlgItemText(kIdFile, strFile);
      if (strFile.IsEmpty()) {
        // Nothing usable to build: say so, and stay with the field to fill
        // in focus.
        AfxMessageBox("请输入SQLite数据库文件的路径。", MB_ICONEXCLAMATION | MB_OK);
        GetDlgItem(kIdFile)->SetFocus();
        return;
      }
      strOut = "Provider=SQLite";
      AppendField(strOut, "Data Source", kIdFile);
    } else {
      strOut = "Provider=PostgreSQL";
      const struct {
        const char* pszKey;
        int nID;
      } kFields[] = {{"Host", kIdHost}, {"Port", kIdPort}, {"Database", kIdDatabase}, {"User ID", kIdUser}};
      for (const auto& field : kFields) AppendField(strOut, field.pszKey, field.nID);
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

ado::ConnectionPtr PromptNew() {
  CDataLinkDlg dlg;
  if (dlg.DoModal() != IDOK) return nullptr;
  ado::ConnectionPtr pConnection;
  pConnection.CreateInstance();
  pConnection->PutConnectionString(dlg.m_csConnectionString);
  return pConnection;
}
