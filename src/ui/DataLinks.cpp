/*
 * Asks the user for a database in a modal dialog and returns a connection object that carries the
 * resulting connection string. The dialog offers a SQLite file, a PostgreSQL server or an ODBC
 * source; OnProvider enables the fields that fit the choice, and OnOK reads just those into
 * key=value pairs. A refused field shows a message and leaves the dialog open, so
 * m_csConnectionString is set only once the whole string was accepted. CheckServerList holds the
 * rules for lists of hosts and ports and works without a window. PromptNew runs the dialog and
 * gives null when it is cancelled.
 */
#include "DataLinks.h"

#include <string>
#include <vector>

#include "Hexedit.h"
#include "dataaccess/ConnectionString.h"
#include "dataaccess/OdbcFamily.h"
#include "dataaccess/OdbcList.h"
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
  kIdOdbc = 2008,
  kIdOdbcSource = 2009,
  kIdOdbcServer = 2010,
  kIdOdbcPort = 2011,
  kIdOdbcDatabase = 2012,
  kIdOdbcUser = 2013,
  kIdOdbcOther = 2014,
};

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
// ES_AUTOHSCROLL lets a text grow past the width of its box, which paths and host lists easily do.
constexpr DWORD kEdit = kChild | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;

// The three choices form one radio group: the fields between them carry no
// WS_GROUP, the hint after the last one closes it.
constexpr DialogControlTemplate kControls[] = {
    {IDC_STATIC, ControlKind::kLabel, "请选择要连接的数据：", 10, 8, 180, 8, kChild},
    {kIdSqlite, ControlKind::kRadioButton, "SQLite 数据库文件", 16, 22, 120, 10,
     kChild | BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP},
    {IDC_STATIC, ControlKind::kLabel, "文件：", 28, 38, 36, 8, kChild},
    {kIdFile, ControlKind::kEdit, nullptr, 74, 36, 142, 13, kEdit},
    {kIdPostgres, ControlKind::kRadioButton, "PostgreSQL 服务器", 16, 56, 120, 10, kChild | BS_AUTORADIOBUTTON},
    {IDC_STATIC, ControlKind::kLabel, "主机：", 28, 72, 44, 8, kChild},
    {kIdHost, ControlKind::kEdit, nullptr, 74, 70, 72, 13, kEdit},
    {IDC_STATIC, ControlKind::kLabel, "端口：", 152, 72, 28, 8, kChild},
    {kIdPort, ControlKind::kEdit, nullptr, 180, 70, 36, 13, kEdit},
    {IDC_STATIC, ControlKind::kLabel, "数据库：", 28, 88, 44, 8, kChild},
    {kIdDatabase, ControlKind::kEdit, nullptr, 74, 86, 142, 13, kEdit},
    {IDC_STATIC, ControlKind::kLabel, "用户名：", 28, 104, 44, 8, kChild},
    {kIdUser, ControlKind::kEdit, nullptr, 74, 102, 142, 13, kEdit},
    {kIdOdbc, ControlKind::kRadioButton, "ODBC 数据源", 16, 122, 120, 10, kChild | BS_AUTORADIOBUTTON},
    {IDC_STATIC, ControlKind::kLabel, "驱动程序：", 28, 138, 44, 8, kChild},
    {kIdOdbcSource, ControlKind::kComboBox, nullptr, 74, 136, 142, 13, kChild | CBS_DROPDOWNLIST | WS_TABSTOP},
    {IDC_STATIC, ControlKind::kLabel, "服务器：", 28, 154, 44, 8, kChild},
    {kIdOdbcServer, ControlKind::kEdit, nullptr, 74, 152, 72, 13, kEdit},
    {IDC_STATIC, ControlKind::kLabel, "端口：", 152, 154, 28, 8, kChild},
    {kIdOdbcPort, ControlKind::kEdit, nullptr, 180, 152, 36, 13, kEdit},
    {IDC_STATIC, ControlKind::kLabel, "数据库：", 28, 170, 44, 8, kChild},
    {kIdOdbcDatabase, ControlKind::kEdit, nullptr, 74, 168, 142, 13, kEdit},
    {IDC_STATIC, ControlKind::kLabel, "用户名：", 28, 186, 44, 8, kChild},
    {kIdOdbcUser, ControlKind::kEdit, nullptr, 74, 184, 142, 13, kEdit},
    {IDC_STATIC, ControlKind::kLabel, "其他参数：", 28, 202, 44, 8, kChild},
    {kIdOdbcOther, ControlKind::kEdit, nullptr, 74, 200, 142, 13, kEdit},
    {IDC_STATIC, ControlKind::kLabel, "其他参数写成“键=值;键=值”。密码在测试连接时输入。", 16, 220, 210, 8,
     kChild | WS_GROUP},
    {IDOK, ControlKind::kDefPushButton, "确定", 112, 236, 50, 14, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP},
    {IDCANCEL, ControlKind::kPushButton, "取消", 166, 236, 50, 14, kChild | BS_PUSHBUTTON | WS_TABSTOP},
};

// The number of controls is taken from the array, so a row added to kControls needs no change
// here.
constexpr DialogTemplate kTemplate = {0,
                                      "数据链接属性",
                                      "宋体",
                                      9,
                                      228,
                                      258,
                                      DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU,
                                      0x0804,
                                      kControls,
                                      static_cast<int>(sizeof kControls / sizeof kControls[0])};

// Serves two fields: the file of the SQLite choice, and the database field when an ODBC driver is
// of the SQLite family.
constexpr const char* kSqliteFileMissing = "请输入SQLite数据库文件的路径。";
constexpr const char* kNotCp936 = "输入的内容含有代码页936中没有的字符，请修改。";

// Which of the named ODBC fields a driver takes, by the family its name
// tells: "SQLite3", "PostgreSQL Unicode", "MariaDB Unicode".
enum class OdbcKeys { kOtherOnly, kFile, kServer };

// A driver of no known family gets kOtherOnly: its settings then have to be written as further
// keys.
OdbcKeys KeysOfDriver(const CString& strDriver) {
  switch (ado::OdbcFamilyOf(strDriver.view())) {
    case ado::OdbcFamily::kSqlite:
      return OdbcKeys::kFile;
    case ado::OdbcFamily::kPostgres:
    case ado::OdbcFamily::kMySql:
      return OdbcKeys::kServer;
    case ado::OdbcFamily::kOther:
      break;
  }
  return OdbcKeys::kOtherOnly;
}

// Lets through only what a list of ports holds: digits and commas.
class CPortListEdit : public CEdit {
 protected:
  void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags) {
    // 8 is backspace and 27 is escape, which arrive as characters too. Only typed characters pass
    // here; text pasted through WM_PASTE does not, so CheckServerList tests the digits again.
    if ((nChar >= '0' && nChar <= '9') || nChar == ',' || nChar == 8 || nChar == 27)
      CEdit::OnChar(nChar, nRepCnt, nFlags);
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CPortListEdit, CEdit)
ON_WM_CHAR()
END_MESSAGE_MAP()

bool IsUri(const CString& s) {
  CString head = s.Left(13);
  head.MakeLower();
  return head == "postgresql://" || head.Left(11) == "postgres://";
}

// "a,,b" => {"a", "", "b"}
std::vector<CString> SplitList(const CString& s) {
  // There is always at least one item: an empty text gives one empty item, and "a," gives "a" and
  // an empty one. CheckServerList relies on the empty items to find stray commas.
  std::vector<CString> out;
  int from = 0;
  for (;;) {
    const int at = s.Find(',', from);
    out.push_back(s.Mid(from, at < 0 ? s.GetLength() - from : at - from));
    if (at < 0) break;
    from = at + 1;
  }
  return out;
}

// One entry of the ODBC list: an installed driver, or a data source.
struct OdbcEntry {
  // Decides whether the name goes into the string as DSN or as Driver, and whether the server
  // fields apply at all.
  bool bDataSource;
  CString csName;
};

class CDataLinkDlg : public CDialog {
 public:
  CDataLinkDlg() { InitModalIndirect(&kTemplate); }

  // Set by OnOK just before the dialog closes, so it is meaningful only when DoModal returned
  // IDOK.
  CString m_csConnectionString;

 protected:
  void DoDataExchange(CDataExchange* pDX) override {
    CDialog::DoDataExchange(pDX);
    // Ties each member to its control, so that messages of the port field reach
    // CPortListEdit::OnChar.
    DDX_Control(pDX, kIdPort, m_editPorts);
    DDX_Control(pDX, kIdOdbcPort, m_editOdbcPort);
    DDX_Control(pDX, kIdOdbcSource, m_comboOdbc);
  }

  BOOL OnInitDialog() override {
    // Has to come first: the base class runs DoDataExchange, and until then the member controls
    // have no window to fill or set up.
    CDialog::OnInitDialog();
    m_editOdbcPort.SetFilterType(2);
    FillOdbcList();
    CheckDlgButton(kIdSqlite, BST_CHECKED);
    // Checking a button or selecting a list entry from code sends no notification, so the enabled
    // state is set by hand here. It comes after FillOdbcList because it may look at the selected
    // entry.
    OnProvider();
    return TRUE;
  }

  // Drivers first, then data sources, each in the driver manager's order.
  void FillOdbcList() {
    // m_entries and the combo box are filled in step, and the box has no CBS_SORT style, so an
    // index in one is the index in the other. Sorting the box would pair names with the wrong
    // entries.
    for (const ado::OdbcDriver& driver : ado::ListOdbcDrivers()) {
      m_entries.push_back({false, driver.name});
      m_comboOdbc.AddString(driver.name);
    }
    for (const ado::OdbcDataSource& source : ado::ListOdbcDataSources()) {
      m_entries.push_back({true, source.name});
      CString strShown;
      strShown.Format("数据源 %s (%s)", source.name.GetString(), source.driver.GetString());
      m_comboOdbc.AddString(strShown);
    }
    if (!m_entries.empty()) m_comboOdbc.SetCurSel(0);
  }

  const OdbcEntry* SelectedOdbcEntry() const {
    const int n = m_comboOdbc.GetCurSel();
    // GetCurSel gives -1 when nothing is selected, as when no driver or source is installed; that
    // yields null. The pointer leads into m_entries, which is filled once at start and must not
    // grow while the pointer is in use.
    return n >= 0 && n < static_cast<int>(m_entries.size()) ? &m_entries[static_cast<size_t>(n)] : nullptr;
  }

  OdbcKeys SelectedOdbcKeys() const {
    const OdbcEntry* pEntry = SelectedOdbcEntry();
    // A data source holds its own settings; only further keys are added.
    if (!pEntry || pEntry->bDataSource) return OdbcKeys::kOtherOnly;
    return KeysOfDriver(pEntry->csName);
  }

  // Runs on a click on any of the three choices and on a change of the ODBC entry. Disabled fields
  // keep their text, so going back to a choice finds it as it was; OnOK does not read the fields
  // of the other choices.
  void OnProvider() {
    const BOOL bSqlite = IsDlgButtonChecked(kIdSqlite) != BST_UNCHECKED;
    const BOOL bPostgres = IsDlgButtonChecked(kIdPostgres) != BST_UNCHECKED;
    const BOOL bOdbc = IsDlgButtonChecked(kIdOdbc) != BST_UNCHECKED;
    GetDlgItem(kIdFile)->EnableWindow(bSqlite);
    for (int id : {kIdHost, kIdPort, kIdDatabase, kIdUser}) GetDlgItem(id)->EnableWindow(bPostgres);
    GetDlgItem(kIdOdbcSource)->EnableWindow(bOdbc);
    GetDlgItem(kIdOdbcOther)->EnableWindow(bOdbc);
    // With another provider chosen, kOtherOnly turns off all the named ODBC fields below. For an
    // ODBC driver of the SQLite family the database field alone is on; for a server family the
    // server, port and user fields are on as well.
    const OdbcKeys keys = bOdbc ? SelectedOdbcKeys() : OdbcKeys::kOtherOnly;
    GetDlgItem(kIdOdbcDatabase)->EnableWindow(keys != OdbcKeys::kOtherOnly);
    for (int id : {kIdOdbcServer, kIdOdbcPort, kIdOdbcUser}) GetDlgItem(id)->EnableWindow(keys == OdbcKeys::kServer);
  }

  // Tells the user why OK does nothing and puts the focus where the fault is.
  void Refuse(const char* pszWhy, int nFocusID) {
    // The box returns only when it is closed, so the focus is set afterwards and stays on the
    // field to be corrected.
    AfxMessageBox(pszWhy, MB_ICONEXCLAMATION | MB_OK);
    if (CWnd* p = GetDlgItem(nFocusID)) p->SetFocus();
  }

  // The field's text, or FALSE after saying why: a character without a code
  // page 936 form would otherwise go into the string as "?".
  BOOL ReadField(int nID, CString& strValue) {
    if (GetDlgItemTextStrict(nID, strValue)) return TRUE;
    Refuse(kNotCp936, nID);
    return FALSE;
  }

  // Reads the field; refuses an empty one with pszMissing when that is set.
  BOOL ReadField(int nID, CString& strValue, const char* pszMissing) {
    if (!ReadField(nID, strValue)) return FALSE;
    if (pszMissing && strValue.IsEmpty()) {
      Refuse(pszMissing, nID);
      return FALSE;
    }
    return TRUE;
  }

  static void AppendPair(CString& strOut, const char* pszKey, const CString& strValue) {
    // An empty value leaves out the key as well, instead of writing "key=". The pair starts with a
    // semicolon, so strOut must already hold the Provider pair.
    if (strValue.IsEmpty()) return;
    strOut.AppendFormat(";%s=%s", pszKey, ado::QuoteConnectionValue(strValue.view()).c_str());
  }

  struct Field {
    const char* pszKey;
    int nID;
    const char* pszMissing;  // null: may stay empty
  };

  // Appends ";key=value" for each field that has a value.
  BOOL AppendFields(CString& strOut, std::initializer_list<Field> fields) {
    // Stops at the first field refused, so the user sees one message at a time. strOut may then
    // hold some of the pairs; the callers give up the whole string on FALSE.
    for (const Field& field : fields) {
      CString strValue;
      if (!ReadField(field.nID, strValue, field.pszMissing)) return FALSE;
      AppendPair(strOut, field.pszKey, strValue);
    }
    return TRUE;
  }

  // The further keys as "k=v;k=v", each appended with its last value. A
  // password never goes into the string, and the provider is ours to name.
  BOOL AppendOtherKeys(CString& strOut) {
    CString strOther;
    if (!ReadField(kIdOdbcOther, strOther)) return FALSE;
    ado::ConnectionProperties props;
    CString strError;
    if (!ado::ParseConnectionString(strOther.view(), props, strError)) {
      CString strWhy = "其他参数的格式不正确：" + strError;
      Refuse(strWhy, kIdOdbcOther);
      return FALSE;
    }
    // All keys are checked before the loop below appends the first one.
    for (const auto& [key, value] : props.items()) {
      if (key == "pwd" || key == "password") {
        Refuse("密码在测试连接时输入，请不要写在其他参数中。", kIdOdbcOther);
        return FALSE;
      }
      if (key == "provider") {
        Refuse("其他参数中不能指定Provider。", kIdOdbcOther);
        return FALSE;
      }
    }
    for (const auto& [key, value] : props.items()) {
      strOut.AppendFormat(";%s=%s", key.c_str(), ado::QuoteConnectionValue(value).c_str());
    }
    return TRUE;
  }

  // Builds the string in a fixed order: provider, then the driver or data source, then the named
  // fields, then the further keys. For the driver "SQLite3" and the file a.db that is
  // Provider=ODBC, Driver=SQLite3, Database=a.db, joined by semicolons, quoting aside.
  BOOL BuildOdbc(CString& strOut) {
    const OdbcEntry* pEntry = SelectedOdbcEntry();
    if (!pEntry) {
      Refuse("请选择ODBC驱动程序或数据源。", kIdOdbcSource);
      return FALSE;
    }
    strOut = "Provider=ODBC";
    AppendPair(strOut, pEntry->bDataSource ? "DSN" : "Driver", pEntry->csName);
    switch (SelectedOdbcKeys()) {
      case OdbcKeys::kFile:
        // For this family the database is a file, hence the message that asks for a path.
        if (!AppendFields(strOut, {{"Database", kIdOdbcDatabase, kSqliteFileMissing}})) return FALSE;
        break;
      case OdbcKeys::kServer:
        if (!AppendFields(strOut, {{"Server", kIdOdbcServer, "请输入数据库服务器的名称或地址。"},
                                   {"Port", kIdOdbcPort, nullptr},
                                   {"Database", kIdOdbcDatabase, "请输入数据库的名称。"},
                                   {"UID", kIdOdbcUser, nullptr}}))
          return FALSE;
        break;
      // The named fields are disabled in this case, and text left in them from an earlier choice
      // must not get into the string.
      case OdbcKeys::kOtherOnly:
        break;
    }
    return AppendOtherKeys(strOut);
  }

  BOOL BuildPostgres(CString& strOut) {
    CString strHosts, strPorts, strWhy;
    if (!ReadField(kIdHost, strHosts) || !ReadField(kIdPort, strPorts)) return FALSE;
    int nServers = 1;
    // The lists are checked together before anything is written, as the number of ports has to fit
    // the number of hosts.
    if (!CheckServerList(strHosts, strPorts, nServers, strWhy)) {
      Refuse(strWhy, strPorts.IsEmpty() || IsUri(strHosts.Trim()) ? kIdHost : kIdPort);
      return FALSE;
    }
    strOut = "Provider=PostgreSQL";
    // None of these is required: a field left empty is simply missing from the string.
    if (!AppendFields(strOut, {{"Host", kIdHost, nullptr},
                               {"Port", kIdPort, nullptr},
                               {"Database", kIdDatabase, nullptr},
                               {"User ID", kIdUser, nullptr}}))
      return FALSE;
    // Of several servers, the recorder writes to the one that takes writes:
    // a failover pair's primary.
    if (nServers > 1 && !IsUri(strHosts.Trim())) strOut += ";Target Session Attrs=read-write";
    return TRUE;
  }

  // Does not call the base class, which would close the dialog at once. Each return before
  // EndDialog leaves it open with the user's input in place.
  void OnOK() override {
    CString strOut;
    if (IsDlgButtonChecked(kIdSqlite)) {
      strOut = "Provider=SQLite";
      if (!AppendFields(strOut, {{"Data Source", kIdFile, kSqliteFileMissing}})) return;
    } else if (IsDlgButtonChecked(kIdPostgres)) {
      if (!BuildPostgres(strOut)) return;
    } else {
      // ODBC needs no test of its own: OnInitDialog checks one button, and the automatic radio
      // group keeps exactly one checked.
      if (!BuildOdbc(strOut)) return;
    }
    m_csConnectionString = strOut;
    EndDialog(IDOK);
  }

 private:
  CPortListEdit m_editPorts;
  CHexEdit m_editOdbcPort;
  CComboBox m_comboOdbc;
  std::vector<OdbcEntry> m_entries;  // one per entry of m_comboOdbc

  DECLARE_MESSAGE_MAP()
};

// A change of the ODBC entry goes to OnProvider like the buttons, because the driver decides which
// fields apply.
BEGIN_MESSAGE_MAP(CDataLinkDlg, CDialog)
ON_BN_CLICKED(kIdSqlite, OnProvider)
ON_BN_CLICKED(kIdPostgres, OnProvider)
ON_BN_CLICKED(kIdOdbc, OnProvider)
ON_CBN_SELCHANGE(kIdOdbcSource, OnProvider)
END_MESSAGE_MAP()

}  // namespace

// Checks both lists as the user typed them, blanks around each list aside. nServers is the number
// of hosts, set before the ports are looked at; it is 1 for a URI, whatever the URI names, and
// when an empty host is refused. strWhy is written only on FALSE.
BOOL CheckServerList(const CString& strHosts, const CString& strPorts, int& nServers, CString& strWhy) {
  CString hosts = strHosts, ports = strPorts;
  hosts.Trim();
  ports.Trim();
  nServers = 1;
  if (IsUri(hosts)) {
    if (!ports.IsEmpty()) {
      strWhy = "主机处填写了URI, 端口已在URI中, 请清空端口。";
      return FALSE;
    }
    return TRUE;
  }
  const std::vector<CString> h = SplitList(hosts);
  // Takes a copy of each item because Trim changes the string in place. A single empty item
  // passes, so the host may be left blank; "a,,b" and "a," are refused.
  for (CString item : h) {
    if (item.Trim().IsEmpty() && h.size() > 1) {
      strWhy = "主机列表中有空项: 多个主机之间用逗号分开。";
      return FALSE;
    }
  }
  nServers = static_cast<int>(h.size());
  if (ports.IsEmpty()) return TRUE;
  const std::vector<CString> p = SplitList(ports);
  for (const CString& item : p) {
    long n = 0;
    // At most five characters keep n at 99999 or less, so it cannot overflow before the range
    // check. Blanks are not trimmed here: "5432, 5433" is refused for its second item, while
    // "05432" passes as 5432.
    bool ok = !item.IsEmpty() && item.GetLength() <= 5;
    for (int i = 0; ok && i < item.GetLength(); ++i) {
      ok = item[i] >= '0' && item[i] <= '9';
      n = n * 10 + (item[i] - '0');
    }
    if (!ok || n < 1 || n > 65535) {
      strWhy = "端口须为1至65535的数字, 多个端口之间用逗号分开。";
      return FALSE;
    }
  }
  // For the hosts "a,b,c" the ports "5432" and "5432,5433,5434" pass, but "5432,5433" does not, as
  // it would be unclear which host goes without. One host with two ports is refused too.
  if (p.size() != 1 && p.size() != h.size()) {
    strWhy.Format("有%d个主机和%d个端口: 端口须为一个(所有主机共用)或每个主机一个。", nServers,
                  static_cast<int>(p.size()));
    return FALSE;
  }
  return TRUE;
}

// The connection is handed back with its string set; nothing here opens it, so that is left to the
// caller, who must also expect null after a cancel.
ado::ConnectionPtr PromptNew() {
  CDataLinkDlg dlg;
  if (dlg.DoModal() != IDOK) return nullptr;
  ado::ConnectionPtr pConnection;
  pConnection.CreateInstance();
  pConnection->PutConnectionString(dlg.m_csConnectionString);
  return pConnection;
}
