// Opening connections: providers, the SQLite file, the PostgreSQL server's
// refusals, and that no password reaches an error text or a trace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "TestDb.h"
#include "dataaccess/Ado.h"
#include "framework/Codepage.h"

namespace fs = std::filesystem;

namespace {

using ado::_com_error;
using dt::Raised;
using dt::Rows;
using dt::TestDb;

// Uses a new connection for each call, so one refusal leaves nothing behind for the next. If Open
// succeeds, Raised records the failure and the caller gets an error with code 0.
_com_error OpenFails(const CString& text) {
  ado::ConnectionPtr c;
  c.CreateInstance();
  return Raised([&] { c->Open(text, "", "", ado::adOptionUnspecified); });
}

// The texts of an error, all of them, for looking for what must not be there.
std::string AllTexts(const _com_error& e) {
  return e.Source().str() + "|" + e.Description().str() + "|" + e.ErrorMessage();
}

// The cases cover a foreign provider, no provider key, an empty string, an empty value, and a
// known name with more text after it, which must not match by its beginning. Find gives -1 when
// the text is absent.
TEST(Connect, AnUnknownOrMissingProviderNamesTheProviders) {
  static const char* const kCases[] = {
      "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb",
      "Data Source=/tmp/x.db",
      "",
      "Provider=;Data Source=/tmp/x.db",
      "Provider=SQLite Extra;Data Source=/tmp/x.db",
  };
  for (const char* text : kCases) {
    const _com_error e = OpenFails(text);
    EXPECT_EQ(ado::kErrProviderNotFound, e.Error()) << text;
    EXPECT_NE(-1, e.Description().Find("SQLite")) << text;
    EXPECT_NE(-1, e.Description().Find("PostgreSQL")) << text;
    EXPECT_NE(-1, e.Description().Find("ODBC")) << text;
  }
}

TEST(Connect, AMalformedStringShowsNoValue) {
  // The quote before the value is never closed, so parsing itself fails. The search is for the
  // first part of the value, so that an error quoting just a piece of it is caught too.
  const _com_error e = OpenFails("Provider=PostgreSQL;Password='Sekr1t-Value;Host=127.0.0.1");
  EXPECT_EQ(std::string::npos, AllTexts(e).find("Sekr1t")) << AllTexts(e);
  EXPECT_FALSE(e.Description().IsEmpty());
}

class SqliteConnect : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ordella-da-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    m_dir = tmpl;
  }
  void TearDown() override { fs::remove_all(m_dir); }
  fs::path m_dir;
};

// The name is given in code page 936, while the file on disk must carry it in UTF-8. The
// lower-case provider name also shows that case does not matter there.
TEST_F(SqliteConnect, MakesTheFileOnFirstOpenInWalMode) {
  // A quoted name may hold ";" and blanks; the name is used as it is.
  const fs::path file = m_dir / "a; b 数据.db";
  ado::ConnectionPtr c;
  c.CreateInstance();
  const CString text = ("Provider=sqlite; Data Source=\"" + file.string() + "\"").c_str();
  c->Open(text, "", "", ado::adOptionUnspecified);
  EXPECT_EQ(ado::adStateOpen, c->GetState());
  // The string comes back exactly as it was given, with its quotes, blank and lower-case provider.
  EXPECT_EQ(text, c->GetConnectionString());
  c->Close();
  const fs::path utf8 = m_dir / fw::Cp936ToUtf8("a; b 数据.db");
  ASSERT_TRUE(fs::exists(utf8));
  // WAL mode is stored in the database file, so another process still sees it after the connection
  // has closed. The single quotes keep the shell from splitting the name at its ";" and blank.
  const std::string cmd = "sqlite3 '" + utf8.string() + "' 'PRAGMA journal_mode;'";
  FILE* p = popen(cmd.c_str(), "r");
  char buf[64] = {};
  ASSERT_NE(nullptr, fgets(buf, sizeof buf, p));
  pclose(p);
  EXPECT_STREQ("wal\n", buf);
}

TEST_F(SqliteConnect, RefusesWhatItCannotOpen) {
  // 4096 bytes of "x" lack the SQLite file header, so the file exists and can be read but is no
  // database. The first case below uses the same file as if it were a folder.
  std::ofstream(m_dir / "junk.db") << std::string(4096, 'x');
  const struct {
    std::string text;
    HRESULT hr;
  } kCases[] = {
      {"Provider=SQLite;Data Source=" + (m_dir / "junk.db" / "a.db").string(), ado::kErrConnection},
      {"Provider=SQLite;Data Source=" + (m_dir / "junk.db").string(), ado::kErrConnection},
      {"Provider=SQLite", ado::kErrConnection},
      {"Provider=SQLite;Data Source=" + (m_dir / "a.db").string() + ";Synchronous=Sometimes", ado::kErrConnection},
      {"Provider=SQLite;Data Source=" + (m_dir / "a.db").string() + ";Busy Timeout=soon", ado::kErrConnection},
  };
  for (const auto& c : kCases) {
    const _com_error e = OpenFails(c.text.c_str());
    EXPECT_EQ(c.hr, e.Error()) << c.text << ": " << e.Description().GetString();
    EXPECT_EQ("SQLite", e.Source()) << c.text;
    EXPECT_FALSE(e.Description().IsEmpty()) << c.text;
  }
  // A valid Synchronous value opens, so the refusal of "Sometimes" above is due to the value and
  // not to the key.
  ado::ConnectionPtr full;
  full.CreateInstance();
  full->Open(("Provider=SQLite;Synchronous=Full;Data Source=" + (m_dir / "a.db").string()).c_str(), "", "",
             ado::adOptionUnspecified);
}

// A recorder's file in folders not yet there: they are made, as text mode
// makes its save folder. A file that still cannot be opened is named.
TEST_F(SqliteConnect, MakesTheFilesFolderAndNamesAFileItCannotOpen) {
  // Two folder levels are missing, so making just the last one would not be enough.
  const fs::path file = m_dir / "new" / "deeper" / "rec.db";
  ado::ConnectionPtr c;
  c.CreateInstance();
  c->Open(("Provider=SQLite;Data Source=" + file.string()).c_str(), "", "", ado::adOptionUnspecified);
  c->Close();
  EXPECT_TRUE(fs::exists(file));
  // A regular file stands where the folder would have to be, so neither the folder nor the
  // database can be made, whatever rights the test runs with.
  std::ofstream(m_dir / "plain") << "x";
  const std::string blocked = (m_dir / "plain" / "rec.db").string();
  const _com_error e = OpenFails(("Provider=SQLite;Data Source=" + blocked).c_str());
  EXPECT_NE(-1, e.Description().Find(blocked.c_str())) << e.Description().GetString();
  // A reader makes nothing.
  const std::string absent = (m_dir / "absent" / "rec.db").string();
  const _com_error r = OpenFails(("Provider=SQLite;Mode=Read;Data Source=" + absent).c_str());
  EXPECT_FALSE(fs::exists(m_dir / "absent"));
  EXPECT_NE(-1, r.Description().Find(absent.c_str())) << r.Description().GetString();
}

// A port on 127.0.0.1 that nothing listens on: bound, then let go.
int ClosedPort() {
  // The address is zeroed, so bind is asked for port 0 and the system picks a free one, which
  // getsockname then reads back. listen is never called. The port is in network byte order: 5432
  // is stored as the bytes 0x15 0x38, which a little-endian machine would read as 14357 without
  // ntohs.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

class PostgresConnect : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so the password is
    // looked up only when the properties are there.
    if (!dt::PostgresProperties(&m_props))
      GTEST_SKIP() << "ORDELLA_TEST_PG is not set: start a cluster with scripts/pg-test-cluster start";
    // Find gives null for a missing key, so the string in ORDELLA_TEST_PG has to hold a password.
    m_password = *m_props.Find("password");
  }
  CString With(const char* key, const std::string& value) const {
    // Changes a copy, so m_props keeps the working settings for the next case.
    ado::ConnectionProperties p = m_props;
    p.Set(key, value);
    return dt::BuildConnectionString(p);
  }
  ado::ConnectionProperties m_props;
  std::string m_password;
};

TEST_F(PostgresConnect, RefusalsRaiseWithTheServersWordsAndNoPassword) {
  const std::string wrong = "Wr0ng-Pa55word";
  // Each case looks for the password it really sent: the wrong one, the made-up one, or the
  // cluster's own. In the keyword case, "does not exist" proves the point: had libpq expanded the
  // name, port=1 would have been used and the connection refused instead.
  const struct {
    const char* what;
    CString text;
    const char* says;  // part of the provider's message
    std::string secret;
  } kCases[] = {
      {"wrong password", With("password", wrong), "password authentication failed", wrong},
      {"missing database", With("database", "ordella_no_such_db"), "does not exist", m_password},
      // The database name is a name, not a conninfo text to expand.
      {"database holding keywords", With("database", "ordella_test port=1"), "does not exist", m_password},
      {"closed port", With("port", std::to_string(ClosedPort())), "refused", m_password},
      // A server echoing a user name that equals the password.
      {"user equal to password", dt::BuildConnectionString([&] {
         // PostgreSQL names the user in this refusal, so the secret would come back inside the
         // server's own words. It has to be taken out while the rest of the message stays.
         ado::ConnectionProperties p = m_props;
         p.Set("user id", "Zq9-Secret-Zq");
         p.Set("password", "Zq9-Secret-Zq");
         return p;
       }()),
       "password authentication failed", "Zq9-Secret-Zq"},
  };
  dt::TraceCapture traces;
  for (const auto& c : kCases) {
    const _com_error e = OpenFails(c.text);
    EXPECT_EQ(ado::kErrConnection, e.Error()) << c.what << ": " << e.Description().GetString();
    EXPECT_EQ("PostgreSQL", e.Source()) << c.what;
    EXPECT_NE(-1, e.Description().Find(c.says)) << c.what << ": " << e.Description().GetString();
    EXPECT_EQ(std::string::npos, AllTexts(e).find(c.secret)) << c.what << ": " << AllTexts(e);
  }
  // Looked at after the loop, since the capture gathers the traces of all the cases.
  EXPECT_EQ(std::string::npos, traces.text().find(wrong));
  EXPECT_EQ(std::string::npos, traces.text().find(m_password));
}

TEST_F(PostgresConnect, TheLastPasswordAndTheArgumentsTakeEffect) {
  dt::TraceCapture traces;
  // What the connection test does: append ";PASSWORD=…;" to a typed string.
  const CString typed = With("password", "Wr0ng-Pa55word");
  ado::ConnectionPtr c;
  c.CreateInstance();
  // The parser keeps the last value of a repeated key, whatever its case, so the right password
  // replaces the wrong one. It is appended without quotes, so the cluster's password must be one
  // that needs none.
  c->Open(typed + ";PASSWORD=" + m_password.c_str() + ";", "", "", ado::adOptionUnspecified);
  EXPECT_EQ(ado::adStateOpen, c->GetState());
  c->Close();
  // A user and password passed to Open override the string's.
  c->Open(typed, "", m_password.c_str(), ado::adOptionUnspecified);
  c->Close();
  // Here the string by itself would connect, so the refusal shows that the user argument took
  // effect.
  const _com_error e =
      Raised([&] { c->Open(dt::BuildConnectionString(m_props), "nobody_here", "", ado::adOptionUnspecified); });
  EXPECT_EQ(ado::kErrConnection, e.Error());
  EXPECT_EQ(std::string::npos, traces.text().find(m_password)) << traces.text();
}

// Several hosts, as a failover pair is named: the first that answers and
// takes writes is the one connected to; none of them answering is refused.
TEST_F(PostgresConnect, SeveralHostsConnectToTheFirstThatTakesWrites) {
  const std::string host = *m_props.Find("host"), port = *m_props.Find("port");
  const std::string closed = std::to_string(ClosedPort());
  ado::ConnectionProperties p = m_props;
  // libpq pairs the two lists by position: with port 5432 and closed port 40001, it tries the host
  // at 40001, is refused, and goes on to the same host at 5432.
  p.Set("host", host + "," + host);
  p.Set("port", closed + "," + port);
  p.Set("target session attrs", "read-write");
  ado::ConnectionPtr c;
  c.CreateInstance();
  c->Open(dt::BuildConnectionString(p), "", "", ado::adOptionUnspecified);
  EXPECT_EQ(ado::adStateOpen, c->GetState());
  c->Close();
  p.Set("port", closed + "," + closed);
  EXPECT_EQ(ado::kErrConnection, OpenFails(dt::BuildConnectionString(p)).Error());
  // A value libpq does not know is refused by it, not dropped.
  p.Set("port", port);
  p.Set("target session attrs", "sometimes");
  EXPECT_NE(-1, OpenFails(dt::BuildConnectionString(p)).Description().Find("target_session_attrs"));
}

TEST_F(PostgresConnect, ALostSessionRaisesAndANewConnectionWorks) {
  std::string skip;
  std::unique_ptr<TestDb> db = TestDb::Make(TestDb::kPostgres, &skip);
  ASSERT_TRUE(db);
  // The session carries a name of its own, so that only it is ended.
  const std::string app = "ordella_lost_" + std::to_string(getpid());
  const CString text = db->ConnectionString() + ";application_name=" + app.c_str();
  ado::ConnectionPtr c;
  c.CreateInstance();
  c->Open(text, "", "", ado::adOptionUnspecified);
  ado::CatalogPtr catalog;
  catalog.CreateInstance();
  catalog->PutActiveConnection(c);
  ado::TablePtr t;
  t.CreateInstance();
  t->PutName("t");
  t->GetColumns()->Append("v", ado::adInteger, 0);
  catalog->GetTables()->Append(t);
  ado::RecordsetPtr rs;
  rs.CreateInstance();
  rs->Open("t", c, ado::adOpenStatic, ado::adLockOptimistic, ado::adCmdTable);
  rs->AddNew();
  rs->GetFields()->GetItem("v")->PutValue(1);

  // Ends the session while the new row is still pending, so that Update is the first call to meet
  // the loss. The statement runs in the client's own session, which does not carry this name.
  db->Query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = '" + app + "';");
  const _com_error e = Raised([&] { rs->Update(); });
  EXPECT_EQ(ado::kErrConnection, e.Error()) << e.Description().GetString();
  EXPECT_EQ("PostgreSQL", e.Source());
  // The failed Update does not remove the new row from the recordset.
  EXPECT_EQ(1, rs->GetRecordCount());
  EXPECT_EQ(ado::kErrConnection, Raised([&] { catalog->GetTables(); }).Error());
  rs->Close();
  c->Close();

  // The same connection object is opened again, and the catalog works through it without being
  // attached anew. The one table found was made before the session was lost.
  c->Open(text, "", "", ado::adOptionUnspecified);
  EXPECT_EQ(1, catalog->GetTables()->GetCount());
  rs->Open("t", c, ado::adOpenStatic, ado::adLockOptimistic, ado::adCmdTable);
  rs->AddNew();
  rs->GetFields()->GetItem("v")->PutValue(2);
  rs->Update();
  // Just the second row is there: the value 1 from the failed Update was neither stored nor sent
  // again. The client returns fields as text, hence "2".
  EXPECT_EQ(Rows{{"2"}}, db->Query("SELECT \"v\" FROM \"t\";"));
}

}  // namespace
