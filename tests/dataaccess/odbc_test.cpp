// The ODBC provider's own cases: the connection string handed to the driver
// manager, the driver manager's lists, and the faults of drivers and
// servers: a driver or DSN that is not there, a wrong password, names and
// values longer than the database allows, a session killed mid-batch. The
// provider is used through the record-set objects and, where those would
// catch a fault first, through the provider interface itself.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "Provider.h"
#include "TestDb.h"
#include "dataaccess/Ado.h"
#include "dataaccess/OdbcList.h"
#include "framework/Codepage.h"
#include "odbc/ConnectionText.h"

namespace {

// The driver manager unloads a driver when its last connection closes. What
// the driver keeps from its globals (the SQLite driver does after a DSN
// connection) then looks leaked, from a module that is gone and that no
// suppression can name. Every installed driver is held loaded instead, so
// that such memory stays reachable and a real leak is still named.
class KeepDriversLoaded : public ::testing::Environment {
 public:
  void SetUp() override {
    std::error_code ec;
    for (const char* folder : {"/usr/lib/x86_64-linux-gnu/odbc", "/usr/lib/aarch64-linux-gnu/odbc", "/usr/lib/odbc"})
      for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().extension() == ".so") dlopen(entry.path().c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
  }
};
const ::testing::Environment* const g_keepDrivers = ::testing::AddGlobalTestEnvironment(new KeepDriversLoaded);

using ado::_com_error;
using dt::Raised;
using dt::Rows;
using dt::TestDb;

std::string AllTexts(const _com_error& e) {
  return e.Source().str() + "|" + e.Description().str() + "|" + e.ErrorMessage();
}

ado::ConnectionProperties Parsed(const CString& text) {
  ado::ConnectionProperties props;
  CString error;
  EXPECT_TRUE(ado::ParseConnectionString(text.view(), props, error)) << error.GetString();
  return props;
}

TEST(OdbcConnectionString, IsRebuiltFromTheParsedPairs) {
  static const struct {
    const char* ours;
    const char* odbc;
  } kCases[] = {
      {"Provider=ODBC;DSN=plant", "DSN=plant"},
      {"Provider=ODBC;Driver=SQLite3;Database=/tmp/a.db", "DRIVER=SQLite3;database=/tmp/a.db"},
      {"Provider=ODBC;Driver=MariaDB Unicode;Server=h;Port=3306", "DRIVER=MariaDB Unicode;server=h;port=3306"},
      // Our rule: a repeated key takes its last value (ODBC would take the
      // first), also where two of our keys name one of ODBC's.
      {"Provider=ODBC;DSN=a;dsn=b", "DSN=b"},
      {"Provider=ODBC;DSN=x;UID=a;User ID=b", "DSN=x;UID=b"},
      {"Provider=ODBC;DSN=x;Password=a;PWD=b;PASSWORD=c", "DSN=x;PWD=c"},
      {"Provider=ODBC;DSN=x;User ID=u;Password=p", "DSN=x;UID=u;PWD=p"},
      // Braces where the value would end early or lose blanks; "}" doubled.
      {"Provider=ODBC;DSN=x;PWD=\"a;b\"", "DSN=x;PWD={a;b}"},
      {"Provider=ODBC;DSN=x;PWD=\"a}b\"", "DSN=x;PWD={a}}b}"},
      {"Provider=ODBC;DSN=x;PWD=\"{a}\"", "DSN=x;PWD={{a}}}"},
      {"Provider=ODBC;DSN=x;PWD=\" ab \"", "DSN=x;PWD={ ab }"},
      {"Provider=ODBC;DSN=x;PWD=a b", "DSN=x;PWD=a b"},
      {"Provider=ODBC;DSN=x;PWD='it''s'", "DSN=x;PWD=it's"},
      {"Provider=ODBC;DSN=x;PWD=", "DSN=x;PWD="},
      // Our own keys stay with us.
      {"Provider=ODBC;Mode=Read;DSN=x;Persist Security Info=False", "DSN=x"},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.odbc, ado::OdbcConnectionString(Parsed(c.ours))) << c.ours;
  // Texts go to the driver manager as UTF-8.
  EXPECT_EQ("DSN=" + fw::Cp936ToUtf8(std::string("记录")),
            ado::OdbcConnectionString(Parsed(CString("Provider=ODBC;DSN=记录"))));
}

// A driver or data source that is not there is the driver manager's own
// message, and no password of the string shows anywhere.
TEST(OdbcFaults, ADriverOrDataSourceThatIsNotThereIsTheDriverManagersMessage) {
  static const char kSecret[] = "Sekr1t-Odbc-42";
  static const struct {
    const char* text;
    const char* says;
  } kCases[] = {
      {"Provider=ODBC;Driver=No Such Driver 42;Database=x;PWD=Sekr1t-Odbc-42", "No Such Driver 42"},
      {"Provider=ODBC;DSN=NoSuchDsn42;UID=u;PASSWORD=Sekr1t-Odbc-42", "Data source name not found"},
      {"Provider=ODBC;Password=Sekr1t-Odbc-42", "names no DSN and no Driver"},
  };
  dt::TraceCapture traces;
  for (const auto& c : kCases) {
    ado::ConnectionPtr conn;
    conn.CreateInstance();
    const _com_error e = Raised([&] { conn->Open(c.text, "", "", ado::adOptionUnspecified); });
    EXPECT_EQ(ado::kErrConnection, e.Error()) << c.text;
    EXPECT_EQ("ODBC", e.Source()) << c.text;
    EXPECT_NE(-1, e.Description().Find(c.says)) << e.Description().GetString();
    EXPECT_EQ(std::string::npos, AllTexts(e).find(kSecret)) << AllTexts(e);
    EXPECT_EQ(ado::adStateClosed, conn->GetState());
  }
  EXPECT_EQ(std::string::npos, traces.text().find(kSecret)) << traces.text();
}

TEST(OdbcList, ListsTheInstalledDriversAndADataSourceOfOurOwn) {
  std::vector<std::string> drivers;
  for (const ado::OdbcDriver& d : ado::ListOdbcDrivers()) drivers.push_back(d.name.str());
  for (const char* wanted : {"SQLite3", "PostgreSQL Unicode", "MariaDB Unicode"})
    EXPECT_NE(drivers.end(), std::find(drivers.begin(), drivers.end(), wanted)) << wanted;

  // A user data source in a file of the test's own: listed, and it opens.
  std::string skip;
  const auto db = TestDb::Make(TestDb::kOdbcSqlite, &skip);
  const std::string ini = (db->dir() / "odbc.ini").string();
  std::ofstream(ini) << "[OrdellaListed]\nDescription=A test's own\nDriver=SQLite3\nDatabase="
                     << (db->dir() / "test.db").string() << "\n";
  ASSERT_EQ(0, setenv("ODBCINI", ini.c_str(), 1));
  bool listed = false;
  for (const ado::OdbcDataSource& s : ado::ListOdbcDataSources())
    if (s.name == "OrdellaListed") listed = true;
  EXPECT_TRUE(listed);
  ado::ConnectionPtr conn;
  conn.CreateInstance();
  conn->Open("Provider=ODBC;DSN=OrdellaListed", "", "", ado::adOptionUnspecified);
  ado::CatalogPtr catalog;
  catalog.CreateInstance();
  catalog->PutActiveConnection(conn);
  ado::TablePtr t;
  t.CreateInstance();
  t->PutName("through_dsn");
  t->GetColumns()->Append("v", ado::adInteger, 0);
  catalog->GetTables()->Append(t);
  conn->Close();
  unsetenv("ODBCINI");
  EXPECT_EQ(Rows{{"through_dsn"}}, db->Query("SELECT name FROM sqlite_master WHERE type = 'table';"));
}

// The SQLite drivers have only narrow entry points: a file name that is not
// ASCII reaches them whole, named directly and through a data source.
TEST(OdbcList, ASqliteFileNameInChineseNamesThatFile) {
  std::string skip;
  const auto db = TestDb::Make(TestDb::kOdbcSqlite, &skip);
  const std::string ini = (db->dir() / "odbc.ini").string();
  const std::string viaDsn = (db->dir() / fw::Cp936ToUtf8("记录 2.db")).string();
  std::ofstream(ini) << "[OrdellaChinese]\nDriver=SQLite3\nDatabase=" << viaDsn << "\n";
  ASSERT_EQ(0, setenv("ODBCINI", ini.c_str(), 1));
  const std::string direct = (db->dir() / fw::Cp936ToUtf8("记录 1.db")).string();
  for (const CString& text : {CString("Provider=ODBC;Driver=SQLite3;Database=") + fw::Utf8ToCp936(direct),
                              CString("Provider=ODBC;DSN=OrdellaChinese")}) {
    ado::ConnectionPtr conn;
    conn.CreateInstance();
    conn->Open(text, "", "", ado::adOptionUnspecified);
    ado::CatalogPtr catalog;
    catalog.CreateInstance();
    catalog->PutActiveConnection(conn);
    ado::TablePtr t;
    t.CreateInstance();
    t->PutName("表");
    t->GetColumns()->Append("v", ado::adInteger, 0);
    catalog->GetTables()->Append(t);
    conn->Close();
  }
  unsetenv("ODBCINI");
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(db->dir()))
    if (entry.path().extension() == ".db") ++files;
  EXPECT_TRUE(std::filesystem::exists(direct));
  EXPECT_TRUE(std::filesystem::exists(viaDsn));
  EXPECT_EQ(2u, files) << "a file under another name was made";
}

// A database through its ODBC driver: every driver, the servers (PostgreSQL
// and MariaDB), and MariaDB alone, for what only it does.
class OdbcDriver : public ::testing::TestWithParam<TestDb::Kind> {
 protected:
  void SetUp() override {
    std::string skip;
    m_db = TestDb::Make(GetParam(), &skip);
    if (!m_db) GTEST_SKIP() << skip;
  }
  std::shared_ptr<ado::Provider> OpenProvider() { return ado::OpenOdbc(Parsed(m_db->ConnectionString())); }
  bool Sqlite() const { return m_db->family() == TestDb::kSqliteFile; }
  bool Maria() const { return m_db->family() == TestDb::kMariaDbServer; }

  std::unique_ptr<TestDb> m_db;
};
class OdbcServer : public OdbcDriver {};
class OdbcMariaDb : public OdbcDriver {};

// Straight through the provider, past the record set's own check: a text
// longer than its column is refused by the database (MariaDB in strict
// mode too), never cut; SQLite, which has no lengths, keeps it whole.
TEST_P(OdbcDriver, AValueLongerThanItsColumnIsRefusedNotCut) {
  const auto p = OpenProvider();
  p->CreateTable("t", {{"v", ado::adVarWChar, 5}, {"n", ado::adInteger, 0}});
  ado::TableShape shape;
  const auto writer = p->OpenTable("t", shape);
  const std::vector<std::string> texts = {"abcde", "abcdef", fw::Cp936ToUtf8(std::string("中文字符串")),
                                          fw::Cp936ToUtf8(std::string("中文字符串长"))};
  std::vector<ado::Cell> cells;
  for (size_t i = 0; i < texts.size(); ++i) {
    ado::Cell v, n;
    v.kind = ado::Cell::kText;
    v.text = texts[i];
    n.kind = ado::Cell::kInt;
    n.intValue = static_cast<int>(i);
    cells.push_back(v);
    cells.push_back(n);
  }
  const ado::InsertResult r = writer->Insert(cells.data(), texts.size(), nullptr);
  const Rows stored = m_db->Query("SELECT \"v\" FROM \"t\" ORDER BY \"n\";");
  if (Sqlite()) {
    EXPECT_EQ(4u, r.stored);
    EXPECT_EQ((Rows{{"abcde"}, {"abcdef"}, {"中文字符串"}, {"中文字符串长"}}), stored);
    return;
  }
  EXPECT_EQ(2u, r.stored);
  EXPECT_EQ((std::vector<size_t>{1, 3}), r.refusedRows);
  ASSERT_TRUE(r.refused);
  EXPECT_EQ(ado::kErrDataOverflow, r.refused->Error()) << r.refused->Description().GetString();
  EXPECT_EQ(m_db->Provider(), r.refused->Source());
  EXPECT_EQ((Rows{{"abcde"}, {"中文字符串"}}), stored);
}

// Names up to the database's limit work, a longer one is refused: MariaDB
// counts 64 characters and refuses more itself; PostgreSQL, which would cut
// a name past 63 bytes, has it refused by the provider first.
TEST_P(OdbcServer, ANameLongerThanTheDatabaseAllowsIsRefused) {
  const auto p = OpenProvider();
  const size_t limit = Maria() ? 64 : 63;
  const std::string longest(limit, 'a');
  const std::string zh = fw::Cp936ToUtf8(std::string("表"));
  std::string zhLongest;
  for (size_t i = 0; i < (Maria() ? limit : limit / zh.size()); ++i) zhLongest += zh;
  p->CreateTable(longest, {{"v", ado::adInteger, 0}});
  p->CreateTable("t", {{longest, ado::adInteger, 0}});
  // Refused by us or by the server, in its own words; never made under a
  // cut name.
  const auto tooLong = [](const _com_error& e) {
    return e.Description().Find("is longer than") >= 0 || e.Description().Find("too long") >= 0 ||
           e.Description().Find("Incorrect table name") >= 0;
  };
  for (const std::string& name : {longest + "b", zhLongest + zh}) {
    const _com_error e = Raised([&] { p->CreateTable(name, {{"v", ado::adInteger, 0}}); });
    EXPECT_TRUE(tooLong(e)) << e.Description().GetString();
    const _com_error c = Raised([&] { p->CreateTable("u", {{name, ado::adInteger, 0}}); });
    EXPECT_TRUE(tooLong(c)) << c.Description().GetString();
  }
  if (Maria()) {
    // 64 Chinese characters are a name MariaDB takes, but not a file name
    // it can make: the server's own refusal.
    const _com_error e = Raised([&] { p->CreateTable(zhLongest, {{"v", ado::adInteger, 0}}); });
    EXPECT_NE(-1, e.Description().Find("too long")) << e.Description().GetString();
  } else {
    p->CreateTable(zhLongest, {{"v", ado::adInteger, 0}});
  }
  std::vector<std::string> want = {longest, "t"};
  if (!Maria()) want.push_back(zhLongest);
  EXPECT_EQ(want, p->ListTables(""));
}

// A wrong password is the server's refusal through the driver; the password
// is in no error text and no trace.
TEST_P(OdbcServer, AWrongPasswordIsRefusedAndShownNowhere) {
  const std::string wrong = "Wr0ng;Odbc}Secret";
  ado::ConnectionProperties props = Parsed(m_db->ConnectionString());
  props.Set("pwd", wrong);
  dt::TraceCapture traces;
  const _com_error e = Raised([&] { ado::OpenOdbc(props); });
  EXPECT_EQ(ado::kErrConnection, e.Error()) << e.Description().GetString();
  EXPECT_EQ("ODBC", e.Source());
  EXPECT_NE(-1, e.Description().Find(Maria() ? "Access denied" : "password authentication failed"))
      << e.Description().GetString();
  EXPECT_EQ(std::string::npos, AllTexts(e).find("Wr0ng")) << AllTexts(e);
  EXPECT_EQ(std::string::npos, traces.text().find("Wr0ng")) << traces.text();
}

// The session is killed between two batches: the next Update raises the
// driver's message and keeps its rows; after a reconnect they are stored.
// (PostgreSQL's server going away: tests/store, DbStoreOutage.)
TEST_P(OdbcMariaDb, ASessionKilledMidRecordingRaisesAndAReconnectStoresTheRows) {
  ado::ConnectionPtr conn;
  conn.CreateInstance();
  conn->Open(m_db->ConnectionString(), "", "", ado::adOptionUnspecified);
  ado::CatalogPtr catalog;
  catalog.CreateInstance();
  catalog->PutActiveConnection(conn);
  ado::TablePtr t;
  t.CreateInstance();
  t->PutName("t");
  t->GetColumns()->Append("n", ado::adInteger, 0);
  catalog->GetTables()->Append(t);
  auto open = [&] {
    ado::RecordsetPtr rs;
    rs.CreateInstance();
    rs->Open("t", conn, ado::adOpenStatic, ado::adLockOptimistic, ado::adCmdTable);
    return rs;
  };
  auto add = [](const ado::RecordsetPtr& rs, int from, int to) {
    for (int i = from; i < to; ++i) {
      rs->AddNew();
      rs->GetFields()->GetItem("n")->PutValue(i);
    }
  };
  ado::RecordsetPtr rs = open();
  add(rs, 0, 100);
  rs->Update();
  // Every session of the test's own database but the client's.
  m_db->Query(
      "SELECT concat('KILL ', id, ';') FROM information_schema.processlist WHERE db = database() AND id <> "
      "connection_id() INTO @kill; PREPARE k FROM @kill; EXECUTE k;");
  add(rs, 100, 150);
  const _com_error e = Raised([&] { rs->Update(); });
  EXPECT_EQ(ado::kErrConnection, e.Error()) << e.Description().GetString();
  EXPECT_EQ("ODBC MariaDB", e.Source());
  EXPECT_FALSE(e.Description().IsEmpty());
  EXPECT_EQ(150, rs->GetRecordCount());
  EXPECT_EQ(Rows{{"100"}}, m_db->Query("SELECT count(*) FROM \"t\";"));

  // What the store does: close, open the same string, put the rows again.
  rs->Close();
  conn->Close();
  conn->Open(m_db->ConnectionString(), "", "", ado::adOptionUnspecified);
  rs = open();
  add(rs, 100, 150);
  rs->Update();
  EXPECT_EQ((Rows{{"150", "0", "149"}}), m_db->Query("SELECT count(*), min(\"n\"), max(\"n\") FROM \"t\";"));
}

// A value holding ";", a quote and braces reaches the driver whole in ODBC's
// braces: the MariaDB driver runs the statement it was given at connect.
// (The SQLite driver reads no braces at all, the PostgreSQL driver not in its
// session settings.)
TEST_P(OdbcMariaDb, BracesCarryAValueWholeToTheDriver) {
  ado::ConnectionProperties props = Parsed(m_db->ConnectionString());
  props.Set("initstmt", "CREATE TABLE `a;b}c{d'` (x int)");
  EXPECT_EQ(std::string::npos, ado::OdbcConnectionString(props).find("initstmt=CREATE"));
  ado::ConnectionPtr conn;
  conn.CreateInstance();
  conn->Open(dt::BuildConnectionString(props), "", "", ado::adOptionUnspecified);
  conn->Close();
  EXPECT_EQ(Rows{{"a;b}c{d'"}}, m_db->Query("SHOW TABLES;"));
}

std::string KindName(const ::testing::TestParamInfo<TestDb::Kind>& info) { return TestDb::KindName(info.param); }

INSTANTIATE_TEST_SUITE_P(Drivers, OdbcDriver,
                         ::testing::Values(TestDb::kOdbcSqlite, TestDb::kOdbcPostgres, TestDb::kOdbcMariaDb), KindName);
INSTANTIATE_TEST_SUITE_P(Drivers, OdbcServer, ::testing::Values(TestDb::kOdbcPostgres, TestDb::kOdbcMariaDb), KindName);
INSTANTIATE_TEST_SUITE_P(Drivers, OdbcMariaDb, ::testing::Values(TestDb::kOdbcMariaDb), KindName);

}  // namespace
