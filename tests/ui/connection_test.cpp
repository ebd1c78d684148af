// The connection test of the settings dialog against a real SQLite file and
// the test PostgreSQL cluster: its messages, where the focus goes, which
// password the store keeps, and that the returned connection string never
// carries the password part.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "DataLinks.h"
#include "SetTagToEventFileDlg.h"
#include "SettingsCase.h"
#include "dataaccess/ConnectionString.h"
#include "dataaccess/OdbcList.h"

using uitest::Script;
using uitest::Settings;
using uitest::TextOf;

namespace {

// A loopback port that nothing listens on.
int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

// Clicks "测试连接", answers the password dialog (typing password, or
// cancelling it when null), and checks the message that follows.
void TestConnection(Script& s, const char* password, const char* message, const char* icon) {
  s.Click(IDC_TESTCONNECT).WaitDialog("测试连接");
  if (password) {
    s.Type(IDC_EDIT_PASSWORD, password).Key(WXK_RETURN);
  } else {
    s.Key(WXK_ESCAPE);
  }
  const std::string text(message), iconName(icon);
  s.WaitMessageBox()
      .Do([text, iconName] {
        EXPECT_EQ(uitest::MessageBoxText(), text.c_str());
        EXPECT_EQ(uitest::MessageBoxIcon(), iconName);
      })
      .Key(WXK_RETURN)
      .WaitDialog("提取输出设置");
}

void ExpectSuccess(Script& s, const char* password, const char* message = "连接成功！") {
  TestConnection(s, password, message, "icon-information");
}

void ExpectFailure(Script& s, const char* password) {
  TestConnection(s, password, "连接失败", "icon-exclamation");
  s.Settle(100).Do([] {
    EXPECT_EQ(wxWindow::FindFocus(), uitest::Control(IDC_EDIT_SAVEPATH)) << "focus after a failed test";
    // The caret at the end, nothing selected: a key adds to the string.
    auto* t = dynamic_cast<wxTextCtrl*>(uitest::Control(IDC_EDIT_SAVEPATH));
    ASSERT_NE(nullptr, t);
    long from = 0, to = 0;
    t->GetSelection(&from, &to);
    EXPECT_EQ(from, to) << "text selected after a failed test";
    EXPECT_EQ(t->GetLastPosition(), t->GetInsertionPoint());
  });
}

// The part the connection test appends: whatever was typed reads back as
// the password, over one that the typed string already held, and changes
// no other key.
TEST(PasswordPart, ReadsBackAsTypedAndChangesNoOtherKey) {
  static const struct {
    const char* typed;
    const char* part;
  } kCases[] = {
      {"pw", ";PASSWORD=pw;"},
      {"", ";PASSWORD=;"},
      {" pw x ", ";PASSWORD=\" pw x \";"},
      {"a;b", ";PASSWORD=\"a;b\";"},
      {"it's", ";PASSWORD=\"it's\";"},
      {"a'b\"c;Host=x", ";PASSWORD=\"a'b\"\"c;Host=x\";"},
      {"密码", ";PASSWORD=密码;"},
  };
  for (const auto& c : kCases) {
    const CString part = CSetTagToEventFileDlg::MakePasswordPart(c.typed);
    EXPECT_EQ(part, c.part) << c.typed;
    const CString text = "Provider=PostgreSQL;Host=db;Password=old" + part;
    ado::ConnectionProperties p;
    CString error;
    ASSERT_TRUE(ado::ParseConnectionString(text.view(), p, error)) << c.typed << ": " << error.GetString();
    ASSERT_EQ(p.items().size(), 3u) << c.typed;
    EXPECT_EQ(*p.Find("provider"), "PostgreSQL") << c.typed;
    EXPECT_EQ(*p.Find("host"), "db") << c.typed;
    EXPECT_EQ(*p.Find("password"), c.typed) << c.typed;
  }
}

class SqliteConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_csConnect = CString("Provider=SQLite;Data Source=" + m_dir.Path() + "/test.db");
    m_settings.csPath = m_csConnect;
    m_settings.uMode = 2;
  }
  // An accepted dialog whose connection test took password: the store
  // holds it.
  void AcceptWithTestedPassword(const char* password) {
    Script s;
    s.WaitDialog("提取输出设置");
    ExpectSuccess(s, password);
    s.Click(IDC_BUTTON_OK);
    ASSERT_EQ(uitest::RunSetKRB(m_dll, m_settings, s), TRUE);
    ASSERT_EQ(m_dll.GetSQLPassword(), password);
  }

  uitest::TempDir m_dir;
  CString m_csConnect;
  Settings m_settings;
  COrdellaDll m_dll;
};

TEST_F(SqliteConnectionTest, TestedPasswordComesBackWithoutBlanks) {
  UI_TEST_REQUIRES_DISPLAY();
  Script s;
  s.WaitDialog("提取输出设置");
  ExpectSuccess(s, " pw x ");
  s.Click(IDC_BUTTON_OK);
  EXPECT_EQ(uitest::RunSetKRB(m_dll, m_settings, s), TRUE);
  EXPECT_EQ(m_dll.GetSQLPassword(), "pwx");
  EXPECT_EQ(m_settings.csPath, m_csConnect);
  EXPECT_LT(m_settings.csPath.Find("PASSWORD"), 0);
}

TEST_F(SqliteConnectionTest, CancelledPasswordDialogStillTestsAndKeepsNoPassword) {
  UI_TEST_REQUIRES_DISPLAY();
  Script s;
  s.WaitDialog("提取输出设置");
  ExpectSuccess(s, " first ");
  ExpectSuccess(s, nullptr);  // the last test counts
  s.Click(IDC_BUTTON_OK);
  EXPECT_EQ(uitest::RunSetKRB(m_dll, m_settings, s), TRUE);
  EXPECT_EQ(m_dll.GetSQLPassword(), "");
}

TEST_F(SqliteConnectionTest, EditedConnectionStringDropsThePassword) {
  UI_TEST_REQUIRES_DISPLAY();
  Script s;
  s.WaitDialog("提取输出设置");
  ExpectSuccess(s, "pw");
  s.Type(IDC_EDIT_SAVEPATH, ";").Click(IDC_BUTTON_OK);
  EXPECT_EQ(uitest::RunSetKRB(m_dll, m_settings, s), TRUE);
  EXPECT_EQ(m_settings.csPath, m_csConnect + ";");
  EXPECT_EQ(m_dll.GetSQLPassword(), "");
}

// A path ending in ";" gets a second one before the password part, which the
// connection string's rules ignore.
TEST_F(SqliteConnectionTest, SavePathEndingInSemicolonStillConnects) {
  UI_TEST_REQUIRES_DISPLAY();
  m_settings.csPath += ";";
  Script s;
  s.WaitDialog("提取输出设置");
  ExpectSuccess(s, "pw");
  s.Click(IDC_BUTTON_OK);
  EXPECT_EQ(uitest::RunSetKRB(m_dll, m_settings, s), TRUE);
  EXPECT_EQ(m_settings.csPath, m_csConnect + ";");
  EXPECT_EQ(m_dll.GetSQLPassword(), "pw");
}

TEST_F(SqliteConnectionTest, FailuresShowTheMessageAndForgetTheEarlierPassword) {
  UI_TEST_REQUIRES_DISPLAY();
  static const char* const kBadPaths[] = {
      "",                                            // the password part alone
      "Provider=SQLite;Data Source=/dev/null/x.db",  // a folder that cannot be made
      "Provider=Nothing",
  };
  for (const char* bad : kBadPaths) {
    Settings st = m_settings;
    Script s;
    s.WaitDialog("提取输出设置");
    ExpectSuccess(s, "good");
    s.SetText(IDC_EDIT_SAVEPATH, bad);
    ExpectFailure(s, "good");
    // Back to the string that worked: the password of the first test is gone.
    s.SetText(IDC_EDIT_SAVEPATH, m_csConnect).Click(IDC_BUTTON_OK);
    COrdellaDll dll;
    EXPECT_EQ(uitest::RunSetKRB(dll, st, s), TRUE) << bad;
    EXPECT_EQ(dll.GetSQLPassword(), "") << bad;
  }
}

TEST_F(SqliteConnectionTest, CancelAfterAnAcceptedDialogForgetsThePassword) {
  UI_TEST_REQUIRES_DISPLAY();
  AcceptWithTestedPassword("pw");
  if (HasFatalFailure()) return;
  Settings before = m_settings;
  Script s;
  s.WaitDialog("提取输出设置").Key(WXK_ESCAPE);
  EXPECT_EQ(uitest::RunSetKRB(m_dll, m_settings, s), FALSE);
  EXPECT_EQ(m_dll.GetSQLPassword(), "");
  EXPECT_EQ(m_settings.csPath, before.csPath);
}

// A SetKRB that cannot show its dialog (here: called on a thread other than
// the one the UI runs on) still forgets the password of the accepted one
// before it, and leaves the five values alone.
TEST_F(SqliteConnectionTest, SetKRBThatCannotShowTheDialogForgetsThePassword) {
  UI_TEST_REQUIRES_DISPLAY();
  AcceptWithTestedPassword("pw");
  if (HasFatalFailure()) return;
  uitest::TraceCapture traces;
  Settings st = m_settings;
  int nResult = -1;
  std::thread other([&] { nResult = m_dll.SetKRB(st.csPath, st.csPrefix, st.uMode, st.uPeriod, st.uKeep); });
  other.join();
  EXPECT_EQ(nResult, FALSE);
  EXPECT_EQ(m_dll.GetSQLPassword(), "");
  EXPECT_NE(traces.Text().find("settings dialog cannot be shown"), std::string::npos) << traces.Text();
  EXPECT_EQ(st.csPath, m_settings.csPath);
  EXPECT_EQ(st.csPrefix, m_settings.csPrefix);
  EXPECT_EQ(st.uMode, m_settings.uMode);
  EXPECT_EQ(st.uPeriod, m_settings.uPeriod);
  EXPECT_EQ(st.uKeep, m_settings.uKeep);
}

// The data-link prompt builds the connection string of the provider chosen;
// it never holds a password.
// OK with the SQLite file left empty says why nothing happens and leaves
// the prompt open with the file field in focus.
TEST_F(SqliteConnectionTest, DataLinkPromptSaysWhatIsMissing) {
  UI_TEST_REQUIRES_DISPLAY();
  Settings st;
  st.uMode = 2;
  st.csPath = "kept";
  const CString file = CString(m_dir.Path() + "/new.db");
  Script s;
  s.WaitDialog("提取输出设置")
      .Click(IDC_BROWSE)
      .WaitDialog("数据链接属性")
      .Click(IDOK)
      .WaitMessageBox()
      .Do([] {
        EXPECT_EQ(uitest::MessageBoxText(), "请输入SQLite数据库文件的路径。");
        EXPECT_EQ(uitest::MessageBoxIcon(), "icon-exclamation");
      })
      .Key(WXK_RETURN)
      .WaitDialog("数据链接属性")
      .Settle(100)
      .Do([] { EXPECT_EQ(wxWindow::FindFocus(), uitest::Control(2003)); })
      .SetText(2003, file)
      .Click(IDOK)
      .WaitDialog("提取输出设置")
      .Click(IDC_BUTTON_OK);
  COrdellaDll dll;
  EXPECT_EQ(uitest::RunSetKRB(dll, st, s), TRUE);
  EXPECT_EQ(st.csPath, "Provider=SQLite;Data Source=" + file);
}

// Three hosts and two ports pair up in no way libpq reads: refused with the
// reason, the focus in the port field; one port for all then goes through.
TEST_F(SqliteConnectionTest, DataLinkPromptRefusesPortsThatDoNotPairUp) {
  UI_TEST_REQUIRES_DISPLAY();
  Settings st;
  st.uMode = 2;
  st.csPath = "kept";
  Script s;
  s.WaitDialog("提取输出设置")
      .Click(IDC_BROWSE)
      .WaitDialog("数据链接属性")
      .Click(2002)
      .SetText(2004, "db1,db2,db3")
      .Type(2005, "5432,5433")
      .Click(IDOK)
      .WaitMessageBox()
      .Do([] {
        EXPECT_EQ(uitest::MessageBoxText(), "有3个主机和2个端口: 端口须为一个(所有主机共用)或每个主机一个。");
        EXPECT_EQ(uitest::MessageBoxIcon(), "icon-exclamation");
      })
      .Key(WXK_RETURN)
      .WaitDialog("数据链接属性")
      .Settle(100)
      .Do([] { EXPECT_EQ(wxWindow::FindFocus(), uitest::Control(2005)); })
      .SetText(2005, "5432")
      .Click(IDOK)
      .WaitDialog("提取输出设置")
      .Click(IDC_BUTTON_OK);
  COrdellaDll dll;
  EXPECT_EQ(uitest::RunSetKRB(dll, st, s), TRUE);
  EXPECT_EQ(st.csPath, "Provider=PostgreSQL;Host=db1,db2,db3;Port=5432;Target Session Attrs=read-write");
}

TEST_F(SqliteConnectionTest, DataLinkPromptBuildsTheConnectionString) {
  UI_TEST_REQUIRES_DISPLAY();
  static const struct {
    const char* name;
    bool bPostgres;
    bool bCancel;
    const char* expected;
    const char* hosts = "db.example";
    const char* ports = "54a32";  // typed: the letter does not go in
  } kCases[] = {
      {"SQLite file", false, false, nullptr},
      {"PostgreSQL server", true, false,
       "Provider=PostgreSQL;Host=db.example;Port=5432;Database=plant;User ID=\"op; x\""},
      {"PostgreSQL failover pair", true, false,
       "Provider=PostgreSQL;Host=db1,db2;Port=5432,5433;Database=plant;User ID=\"op; x\";"
       "Target Session Attrs=read-write",
       "db1,db2", "5432,x5433"},
      {"PostgreSQL pair as a URI", true, false,
       "Provider=PostgreSQL;Host=postgres://db1:5432,db2:5433/plant?target_session_attrs=read-write;Database=plant;"
       "User ID=\"op; x\"",
       "postgres://db1:5432,db2:5433/plant?target_session_attrs=read-write", ""},
      {"cancelled", false, true, "kept"},
  };
  bool bFirst = true;
  for (const auto& c : kCases) {
    Settings st;
    st.uMode = 2;
    st.csPath = "kept";
    const CString file = CString(m_dir.Path() + "/new.db");
    Script s;
    s.WaitDialog("提取输出设置").Click(IDC_BROWSE).WaitDialog("数据链接属性");
    if (bFirst) s.Screenshot("data-link-prompt");
    bFirst = false;
    if (c.bCancel) {
      s.Key(WXK_ESCAPE);
    } else if (c.bPostgres) {
      s.Click(2002)
          .Do([] { EXPECT_FALSE(uitest::Control(2003)->IsEnabled()); })
          .SetText(2004, c.hosts)
          .Type(2005, c.ports)
          .SetText(2006, "plant")
          .SetText(2007, "op; x")
          .Click(IDOK);
    } else {
      s.SetText(2003, file).Click(IDOK);
    }
    s.WaitDialog("提取输出设置").Click(IDC_BUTTON_OK);
    COrdellaDll dll;
    EXPECT_EQ(uitest::RunSetKRB(dll, st, s), TRUE) << c.name;
    const CString expected = c.expected ? CString(c.expected) : "Provider=SQLite;Data Source=" + file;
    EXPECT_EQ(st.csPath, expected) << c.name;
    EXPECT_LT(st.csPath.Find("assword"), 0) << c.name;
  }
}

// The PostgreSQL fields as libpq reads host and port lists.
TEST(ServerList, HostsAndPortsPairUpOrAreRefused) {
  static const struct {
    const char* hosts;
    const char* ports;
    int servers;  // 0: refused
  } kCases[] = {
      {"db", "", 1},
      {"db", "5432", 1},
      {"db1,db2", "", 2},
      {"db1,db2", "5432", 2},
      {"db1, db2", "5432,5433", 2},
      {"postgres://a:1,b:2/db", "", 1},
      {"PostgreSQL://a:1/db", "", 1},
      {"", "", 1},
      {"db1,,db2", "", 0},
      {"db1,", "", 0},
      {"db1,db2", "1,2,3", 0},
      {"db1,db2,db3", "1,2", 0},
      {"db", "0", 0},
      {"db", "65536", 0},
      {"db", "5432,", 0},
      {"db", "123456", 0},
      {"postgres://a:1/db", "5432", 0},
  };
  for (const auto& c : kCases) {
    int n = -1;
    CString why;
    const BOOL ok = CheckServerList(c.hosts, c.ports, n, why);
    EXPECT_EQ(ok, c.servers > 0) << c.hosts << " / " << c.ports;
    if (c.servers > 0) {
      EXPECT_EQ(n, c.servers) << c.hosts << " / " << c.ports;
    } else {
      EXPECT_FALSE(why.IsEmpty()) << c.hosts << " / " << c.ports;
    }
  }
}

// The ODBC choice of the data-link prompt, on the drivers installed here.
// The entry is picked with the keyboard, as a user without a mouse would:
// the list starts on its first entry and the Down key moves one on.
class OdbcPromptTest : public ::testing::Test {
 protected:
  enum : int {
    kIdOdbc = 2008,
    kIdSource = 2009,
    kIdServer = 2010,
    kIdPort = 2011,
    kIdDatabase = 2012,
    kIdUser = 2013,
    kIdOther = 2014,
  };

  // Skips the test unless the driver manager lists this driver.
  int DriverIndex(const char* name) {
    const std::vector<ado::OdbcDriver> drivers = ado::ListOdbcDrivers();
    for (size_t i = 0; i < drivers.size(); ++i)
      if (drivers[i].name == name) return static_cast<int>(i);
    return -1;
  }

  // Opens the prompt from the settings dialog, chooses ODBC and the driver.
  void OpenAndPick(Script& s, int nIndex) {
    s.WaitDialog("提取输出设置").Click(IDC_BROWSE).WaitDialog("数据链接属性").Click(kIdOdbc).Do([] {
      uitest::Control(kIdSource)->SetFocus();
    });
    for (int i = 0; i < nIndex; ++i) s.Key(WXK_DOWN).Settle(30);
  }

  Settings m_settings = [] {
    Settings st;
    st.uMode = 2;
    st.csPath = "kept";
    return st;
  }();
  uitest::TempDir m_dir;
};

TEST_F(OdbcPromptTest, BuildsTheStringForTheChosenDriver) {
  UI_TEST_REQUIRES_DISPLAY();
  static const struct {
    const char* driver;
    bool bServer;
    const char* other;
    const char* expected;  // null: the SQLite3 file's string
  } kCases[] = {
      {"SQLite3", false, "", nullptr},
      {"PostgreSQL Unicode", true, " sslmode = disable ;;",
       "Provider=ODBC;Driver=PostgreSQL Unicode;Server=db.example;Port=5432;Database=plant;UID=\"op; x\";"
       "sslmode=disable"},
      {"MariaDB Unicode", true, "",
       "Provider=ODBC;Driver=MariaDB Unicode;Server=db.example;Port=5432;Database=plant;"
       "UID=\"op; x\""},
  };
  // The SQLite driver reads no ODBC braces, so the file's name holds no ";".
  const CString file = CString(m_dir.Path() + "/plant 1.db");
  bool bFirst = true;
  for (const auto& c : kCases) {
    const int nIndex = DriverIndex(c.driver);
    if (nIndex < 0) {
      ADD_FAILURE() << c.driver << " is not installed (scripts/install-deps installs it)";
      continue;
    }
    Settings st = m_settings;
    Script s;
    OpenAndPick(s, nIndex);
    s.Do([&] {
      EXPECT_EQ(uitest::Cp(dynamic_cast<wxComboBox*>(uitest::Control(kIdSource))->GetStringSelection()), c.driver);
      EXPECT_FALSE(uitest::Control(2003)->IsEnabled()) << "the SQLite file field";
      EXPECT_TRUE(uitest::Control(kIdDatabase)->IsEnabled()) << c.driver;
      for (int id : {kIdServer, kIdPort, kIdUser}) EXPECT_EQ(uitest::Control(id)->IsEnabled(), c.bServer) << id;
    });
    if (c.bServer) {
      s.SetText(kIdServer, "db.example").Type(kIdPort, "54a32").SetText(kIdDatabase, "plant").SetText(kIdUser, "op; x");
    } else {
      s.SetText(kIdDatabase, file);
    }
    s.SetText(kIdOther, c.other);
    if (bFirst) s.Screenshot("data-link-prompt-odbc");
    bFirst = false;
    s.Click(IDOK).WaitDialog("提取输出设置");
    // The file's string reaches the database through the driver.
    if (!c.bServer) ExpectSuccess(s, nullptr);
    s.Click(IDC_BUTTON_OK);
    COrdellaDll dll;
    EXPECT_EQ(uitest::RunSetKRB(dll, st, s), TRUE) << c.driver;
    const CString expected = c.expected ? CString(c.expected) : "Provider=ODBC;Driver=SQLite3;Database=" + file;
    EXPECT_EQ(st.csPath, expected) << c.driver;
    // The string reads back as the values chosen.
    ado::ConnectionProperties props;
    CString error;
    ASSERT_TRUE(ado::ParseConnectionString(st.csPath.view(), props, error)) << error.GetString();
    EXPECT_EQ(*props.Find("driver"), c.driver);
    EXPECT_EQ(*props.Find("database"), c.bServer ? std::string("plant") : std::string(file.view()));
    if (!c.bServer) {
      EXPECT_TRUE(std::filesystem::exists(fw::Cp936ToUtf8(file.view()))) << "the test made the file";
    }
  }
}

// OK with a required field empty, or a further key that must not be there,
// says why and leaves the prompt open with the faulty field in focus.
TEST_F(OdbcPromptTest, RefusesWithAReason) {
  UI_TEST_REQUIRES_DISPLAY();
  static const struct {
    const char* name;
    const char* driver;
    int nFill;  // a field filled before OK, or 0
    const char* other;
    const char* reason;
    int nFocus;
  } kCases[] = {
      {"SQLite3 without a file", "SQLite3", 0, "", "请输入SQLite数据库文件的路径。", kIdDatabase},
      {"server driver without a server", "PostgreSQL Unicode", kIdDatabase, "", "请输入数据库服务器的名称或地址。",
       kIdServer},
      {"server driver without a database", "MariaDB Unicode", kIdServer, "", "请输入数据库的名称。", kIdDatabase},
      {"a password among the further keys", "SQLite3", kIdDatabase, "busy=1; PWD=secret",
       "密码在测试连接时输入，请不要写在其他参数中。", kIdOther},
      {"a provider among the further keys", "SQLite3", kIdDatabase, "Provider=SQLite", "其他参数中不能指定Provider。",
       kIdOther},
  };
  for (const auto& c : kCases) {
    const int nIndex = DriverIndex(c.driver);
    if (nIndex < 0) {
      ADD_FAILURE() << c.driver << " is not installed";
      continue;
    }
    Settings st = m_settings;
    Script s;
    OpenAndPick(s, nIndex);
    if (c.nFill) s.SetText(c.nFill, "x.db");
    const std::string reason(c.reason), name(c.name);
    const int nFocus = c.nFocus;
    s.SetText(kIdOther, c.other)
        .Click(IDOK)
        .WaitMessageBox()
        .Do([reason, name] {
          EXPECT_EQ(uitest::MessageBoxText(), reason.c_str()) << name;
          EXPECT_EQ(uitest::MessageBoxIcon(), "icon-exclamation") << name;
        })
        .Key(WXK_RETURN)
        .WaitDialog("数据链接属性")
        .Settle(100)
        .Do([nFocus, name] { EXPECT_EQ(wxWindow::FindFocus(), uitest::Control(nFocus)) << name; })
        .Key(WXK_ESCAPE)
        .WaitDialog("提取输出设置")
        .Click(IDC_BUTTON_OK);
    COrdellaDll dll;
    EXPECT_EQ(uitest::RunSetKRB(dll, st, s), TRUE) << c.name;
    EXPECT_EQ(st.csPath, "kept") << c.name;
    EXPECT_LT(st.csPath.Find("secret"), 0) << c.name;
  }
}

// The string built for the PostgreSQL ODBC driver reaches the test cluster
// with the password typed at the connection test, and comes back without it.
TEST_F(OdbcPromptTest, PostgresDriverReachesTheTestCluster) {
  UI_TEST_REQUIRES_DISPLAY();
  const char* pg = std::getenv("ORDELLA_TEST_PG");
  if (!pg || !*pg) GTEST_SKIP() << "ORDELLA_TEST_PG is not set: start a cluster with scripts/pg-test-cluster start";
  ado::ConnectionProperties cluster;
  CString error;
  ASSERT_TRUE(ado::ParseConnectionString(pg, cluster, error)) << error.GetString();
  for (const char* key : {"host", "port", "database", "user id", "password"})
    ASSERT_NE(cluster.Find(key), nullptr) << key;
  const int nIndex = DriverIndex("PostgreSQL Unicode");
  ASSERT_GE(nIndex, 0) << "PostgreSQL Unicode is not installed";
  const std::string password = *cluster.Find("password");
  Settings st = m_settings;
  Script s;
  OpenAndPick(s, nIndex);
  s.SetText(kIdServer, cluster.Find("host")->c_str())
      .Type(kIdPort, cluster.Find("port")->c_str())
      .SetText(kIdDatabase, cluster.Find("database")->c_str())
      .SetText(kIdUser, cluster.Find("user id")->c_str())
      .Click(IDOK)
      .WaitDialog("提取输出设置");
  ExpectFailure(s, (password + "x").c_str());
  ExpectSuccess(s, password.c_str());
  s.Click(IDC_BUTTON_OK);
  COrdellaDll dll;
  EXPECT_EQ(uitest::RunSetKRB(dll, st, s), TRUE);
  EXPECT_EQ(st.csPath, "Provider=ODBC;Driver=PostgreSQL Unicode;Server=" + CString(*cluster.Find("host")) + ";Port=" +
                           CString(*cluster.Find("port")) + ";Database=" + CString(*cluster.Find("database")) +
                           ";UID=" + CString(*cluster.Find("user id")));
  EXPECT_EQ(dll.GetSQLPassword(), password.c_str());
}

// The test cluster's connection string holds the role's password as
// Password=…; the dialog gets the string without it and the password typed.
class PostgresConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* pg = std::getenv("ORDELLA_TEST_PG");
    if (!pg || !*pg) GTEST_SKIP() << "ORDELLA_TEST_PG is not set: start a cluster with scripts/pg-test-cluster start";
    std::string rest(pg);
    std::string kept;
    size_t start = 0;
    while (start <= rest.size()) {
      size_t end = rest.find(';', start);
      if (end == std::string::npos) end = rest.size();
      const std::string pair = rest.substr(start, end - start);
      const size_t eq = pair.find('=');
      std::string key = pair.substr(0, eq);
      for (char& ch : key) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
      while (!key.empty() && key.front() == ' ') key.erase(0, 1);
      while (!key.empty() && key.back() == ' ') key.pop_back();
      if (eq != std::string::npos && (key == "password" || key == "pwd")) {
        m_password = pair.substr(eq + 1);
      } else if (!pair.empty()) {
        kept += (kept.empty() ? "" : ";") + pair;
      }
      start = end + 1;
    }
    ASSERT_FALSE(m_password.empty()) << "the test cluster's role has a password";
    m_settings.csPath = CString(kept);
    m_settings.uMode = 2;
    ado::ConnectionProperties p;
    CString why;
    ASSERT_TRUE(ado::ParseConnectionString(kept, p, why)) << why.GetString();
    // The success message names the server that answered.
    m_success = "连接成功！\n应答的服务器：" + *p.FindAny({"host", "server"}) + ":" + *p.Find("port");
  }
  std::string m_password;
  Settings m_settings;
  std::string m_success;
};

// Of two servers listed, the first closed: the message names the one that
// answered.
TEST_F(PostgresConnectionTest, AListOfServersNamesTheOneThatAnswered) {
  UI_TEST_REQUIRES_DISPLAY();
  ado::ConnectionProperties p;
  CString why;
  ASSERT_TRUE(ado::ParseConnectionString(m_settings.csPath.view(), p, why));
  const std::string host = *p.FindAny({"host", "server"}), port = *p.Find("port");
  p.Set("host", host + "," + host);
  p.Set("port", std::to_string(ClosedPort()) + "," + port);
  p.Set("target session attrs", "read-write");
  Settings st = m_settings;
  st.csPath.Empty();
  for (const auto& [k, v] : p.items()) st.csPath += CString(k) + "=" + ado::QuoteConnectionValue(v).c_str() + ";";
  COrdellaDll dll;
  Script s;
  s.WaitDialog("提取输出设置");
  ExpectSuccess(s, m_password.c_str(), m_success.c_str());
  s.Click(IDC_BUTTON_OK);
  EXPECT_EQ(uitest::RunSetKRB(dll, st, s), TRUE);
  EXPECT_EQ(dll.GetSQLPassword(), m_password.c_str());
}

TEST_F(PostgresConnectionTest, RightPasswordIsKeptWrongPasswordFails) {
  UI_TEST_REQUIRES_DISPLAY();
  uitest::TraceCapture traces;
  const std::string wrong = m_password + "x";
  {
    COrdellaDll dll;
    Settings st = m_settings;
    Script s;
    s.WaitDialog("提取输出设置");
    ExpectSuccess(s, m_password.c_str(), m_success.c_str());
    s.Click(IDC_BUTTON_OK);
    EXPECT_EQ(uitest::RunSetKRB(dll, st, s), TRUE);
    EXPECT_EQ(dll.GetSQLPassword(), m_password.c_str());
    EXPECT_EQ(st.csPath, m_settings.csPath);
  }
  {
    // A failed test also drops the password of an earlier good one.
    COrdellaDll dll;
    Settings st = m_settings;
    Script s;
    s.WaitDialog("提取输出设置");
    ExpectSuccess(s, m_password.c_str(), m_success.c_str());
    ExpectFailure(s, wrong.c_str());
    s.Click(IDC_BUTTON_OK);
    EXPECT_EQ(uitest::RunSetKRB(dll, st, s), TRUE);
    EXPECT_EQ(dll.GetSQLPassword(), "");
    EXPECT_LT(st.csPath.Find("PASSWORD"), 0);
  }
  {
    // Without a password the role is refused.
    COrdellaDll dll;
    Settings st = m_settings;
    Script s;
    s.WaitDialog("提取输出设置");
    ExpectFailure(s, nullptr);
    s.Key(WXK_ESCAPE);
    EXPECT_EQ(uitest::RunSetKRB(dll, st, s), FALSE);
  }
  EXPECT_EQ(traces.Text().find(m_password), std::string::npos) << "a trace holds the password";
}

}  // namespace
