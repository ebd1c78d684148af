// What a database-mode recorder meets in a plant: a server that goes away
// and comes back, another writer holding the database, a table dropped
// behind its back, late records, values a database would change, a kill.
// Whatever AddFields took with TRUE must be found once afterwards.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <set>
#include <thread>

#include "Databases.h"
#include "KillWhileRecording.h"
#include "Records.h"
#include "dataaccess/Ado.h"

namespace {

CExtractInfo Numbered(CTime t, int n) {
  CExtractInfo r = Rec("E", "T", 2, t);
  r.nValue = n;
  return r;
}

class DbSafety : public DbStore {
 protected:
  // The integer values of every row of our tables, table by table in name order.
  std::multiset<int> StoredValues() {
    std::multiset<int> out;
    for (const auto& t : OurTables())
      for (const auto& v : m_db->Query("SELECT \"位号值(整型)\" FROM " + m_db->Quote(t) + ";"))
        out.insert(std::atoi(v.c_str()));
    return out;
  }
  bool IsSqlite() const { return std::string(GetParam()) == "SQLite"; }
  // SQLite would store a NaN as NULL, MariaDB has none: only PostgreSQL
  // takes one.
  bool StoresNaN() const { return std::string(GetParam()).find("PostgreSQL") != std::string::npos; }
  bool StoresInfinity() const { return std::string(GetParam()) != "OdbcMariaDB"; }
};

// Every value of `accepted` once, and nothing else.
void ExpectEachOnce(const std::set<int>& accepted, const std::multiset<int>& stored) {
  EXPECT_EQ(accepted.size(), stored.size());
  const std::set<int> distinct(stored.begin(), stored.end());
  EXPECT_EQ(distinct.size(), stored.size()) << "a row was stored twice";
  EXPECT_EQ(accepted, distinct);
}

// A second writer on the SQLite file, holding it with BEGIN EXCLUSIVE.
class SqliteLock {
 public:
  explicit SqliteLock(const std::string& file) {
    sqlite3_open(file.c_str(), &m_db);
    m_ok = sqlite3_exec(m_db, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~SqliteLock() { Release(); }
  void Release() {
    if (!m_db) return;
    sqlite3_exec(m_db, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(m_db);
    m_db = nullptr;
  }
  bool ok() const { return m_ok; }

 private:
  sqlite3* m_db = nullptr;
  bool m_ok = false;
};

}  // namespace

// The commit of a batch fails while another writer holds the file past the
// busy timeout: the rows wait in the spool, the calls say TRUE and the next
// one says why, and once the file is free they are stored once (also where
// the table fills up while they wait, so that they continue in the next
// number).
// (A PostgreSQL writer waits for a lock without a timeout: SQLite only.)
class DbSafetySqlite : public DbSafety {};

TEST_P(DbSafetySqlite, RowsWaitWhileAnotherWriterHoldsTheDatabase) {
  const std::string file = (m_dir / "rec.db").string();
  const CString conn = ("Provider=SQLite;Data Source=" + file + ";Busy Timeout=100").c_str();
  for (int before : {0, 9900}) {
    SCOPED_TRACE(before);
    fs::remove(file);
    COrdellaDll s;
    ASSERT_TRUE(s.InitializeData(conn, m_prefix.c_str(), 2, 2, 100, m_error)) << m_error;
    const CTime t(2008, 3, 18, 8, 0, 0);
    std::set<int> accepted;
    int n = 0;
    for (; n < before; ++n) {
      CExtractInfo r = Numbered(t, n);
      ASSERT_TRUE(s.AddFields(r, m_error)) << m_error;
      accepted.insert(n);
    }
    SqliteLock lock(file);
    ASSERT_TRUE(lock.ok());
    for (int i = 0; i < 150; ++i, ++n) {
      CExtractInfo r = Numbered(t, n);
      CString e;
      ASSERT_TRUE(s.AddFields(r, e)) << e;
      accepted.insert(n);
    }
    CString e;
    EXPECT_FALSE(s.Flush(1500, e));
    EXPECT_NE(-1, e.Find("行仍在本地缓存等待写入数据库")) << e;
    bool told = false;
    for (int i = 0; i < 2; ++i, ++n) {
      CExtractInfo r = Numbered(t, n);
      e.Empty();
      ASSERT_TRUE(s.AddFields(r, e)) << e;
      accepted.insert(n);
      if (e.Find("CKRB::AddFields Source :  SQLite") == 0 && e.Find("行等待写入数据库)") >= 0) told = true;
      // Once only: the next call says nothing of it.
      if (i == 1) EXPECT_TRUE(e.IsEmpty()) << e;
    }
    EXPECT_TRUE(told) << "no call said that rows are waiting";
    lock.Release();
    Forwarded(s);
    CExtractInfo r = Numbered(t, n);
    e.Empty();
    ASSERT_TRUE(s.AddFields(r, e)) << e;
    EXPECT_NE(-1, e.Find("数据库已恢复")) << e;
    accepted.insert(n);
    s.Close();
    ExpectEachOnce(accepted, StoredValues());
    if (before) {
      EXPECT_EQ(10000, m_db->Count(Name(m_prefix, t, 2, 0)));
      EXPECT_EQ(53, m_db->Count(Name(m_prefix, t, 2, 1)));
    }
  }
}

// The current table dropped by someone else: the window continues in its
// next number with the rows that follow.
TEST_P(DbSafety, ADroppedCurrentTableContinuesInTheNextNumber) {
  COrdellaDll s;
  ASSERT_TRUE(Init(s)) << m_error;
  const CTime t(2008, 3, 18, 8, 0, 0);
  std::set<int> after;
  int n = 0;
  for (; n < 150; ++n) {
    CExtractInfo r = Numbered(t, n);
    ASSERT_TRUE(s.AddFields(r, m_error)) << m_error;
  }
  Forwarded(s);  // these go with the table
  m_db->Query("DROP TABLE " + m_db->Quote(Name(m_prefix, t, 2, 0)) + ";");
  for (; n < 400; ++n) {
    CExtractInfo r = Numbered(t, n);
    ASSERT_TRUE(s.AddFields(r, m_error)) << n << m_error;
    after.insert(n);
  }
  Forwarded(s);
  EXPECT_EQ(Name(m_prefix, t, 2, 1), s.GetTableName().str());
  s.Close();
  const auto tables = OurTables();
  EXPECT_EQ(tables.end(), std::find(tables.begin(), tables.end(), Name(m_prefix, t, 2, 0)));
  EXPECT_EQ(after.size(), static_cast<size_t>(m_db->Count(Name(m_prefix, t, 2, 1))));
  ExpectEachOnce(after, StoredValues());
}

// Two recorders of one prefix meet a new window at the same moment: the
// table the other made between this one's listing and its own CREATE
// takes this one's record, which is not refused.
TEST_P(DbSafety, ATableMadeMeanwhileByAnotherRecorderTakesTheRecord) {
  COrdellaDll s;
  ASSERT_TRUE(Init(s)) << m_error;
  const CTime late(2008, 3, 18, 8, 0, 0);
  m_db->CreateRecordTable(Name(m_prefix, late, 2, 0));
  m_db->Query("INSERT INTO " + m_db->Quote(Name(m_prefix, late, 2, 0)) + " (\"位号值(整型)\") VALUES (7);");
  CExtractInfo r = Numbered(late, 1);
  ASSERT_TRUE(s.AddFields(r, m_error)) << m_error;
  CExtractInfo next = Numbered(late + CTimeSpan(1), 2);
  ASSERT_TRUE(s.AddFields(next, m_error)) << m_error;
  Forwarded(s);
  EXPECT_EQ(Name(m_prefix, late, 2, 0), s.GetTableName().str());
  s.Close();
  EXPECT_EQ((std::multiset<int>{1, 2, 7}), StoredValues());
}

// Late records for a window whose first table is full fill one next table,
// instead of making a table each.
TEST_P(DbSafety, LateRecordsForAFullWindowShareOneTable) {
  COrdellaDll s;
  ASSERT_TRUE(Init(s, 2, 100)) << m_error;
  const CTime t(2008, 3, 18, 8, 0, 0);
  for (int i = 0; i < 10000; ++i) {
    CExtractInfo r = Numbered(t, i);
    ASSERT_TRUE(s.AddFields(r, m_error)) << m_error;
  }
  const CTime now = CTime::GetCurrentTime();
  for (int i = 0; i < 20; ++i) {
    CExtractInfo current = Numbered(now, i);
    ASSERT_TRUE(s.AddFields(current, m_error)) << m_error;
    CExtractInfo late = Numbered(t + CTimeSpan(60), i);
    ASSERT_TRUE(s.AddFields(late, m_error)) << m_error;
  }
  // Close gives the worker only its Close Wait; ten thousand rows through
  // ODBC under valgrind take longer than that.
  Forwarded(s);
  s.Close();
  std::vector<std::string> window;
  for (const auto& name : OurTables())
    if (name.rfind(Name(m_prefix, t, 2, 0).substr(0, Name(m_prefix, t, 2, 0).size() - 3), 0) == 0)
      window.push_back(name);
  EXPECT_EQ(std::vector<std::string>({Name(m_prefix, t, 2, 0), Name(m_prefix, t, 2, 1)}), window);
  EXPECT_EQ(20, m_db->Count(Name(m_prefix, t, 2, 1)));
}

// A value the database would store as something else is refused when it is
// put, with a reason, and the row is not stored; the others are.
TEST_P(DbSafety, ValuesADatabaseWouldChangeAreRefusedAtOnce) {
  COrdellaDll s;
  ASSERT_TRUE(Init(s)) << m_error;
  const CTime t(2008, 3, 18, 8, 0, 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* event;
    int type;
    double d;
    const char* text;
    bool stored;
  } kCases[] = {
      {"ok", 3, 1.5, "", true},
      {"bad\xFF", 2, 0, "", false},     // a byte that is no code page 936 character
      {"ok", 4, 0, "\xFF\xFF", false},  // nor is this
      {"ok", 3, nan, "", StoresNaN()},  // SQLite would store NULL, MariaDB refuse it
      {"ok", 3, inf, "", StoresInfinity()},
      {"ok", 3, -inf, "", StoresInfinity()},
  };
  std::set<int> accepted;
  int n = 0;
  for (const auto& c : kCases) {
    CExtractInfo r = Rec(c.event, "T", c.type, t + CTimeSpan(n));
    r.dValue = c.d;
    r.csValue = c.text;
    CString e;
    EXPECT_EQ(c.stored, s.AddFields(r, e) != FALSE) << n << " " << e;
    if (!c.stored) EXPECT_EQ(0, e.Find("CKRB::AddFields ")) << e;
    if (c.stored) accepted.insert(n);
    ++n;
  }
  Forwarded(s);
  const std::string table = s.GetTableName().str();
  s.Close();
  EXPECT_EQ(static_cast<long>(accepted.size()), m_db->Count(table));
  EXPECT_EQ(std::vector<std::string>(accepted.size(), "ok"),
            m_db->Query("SELECT \"事件名\" FROM " + m_db->Quote(table) + " ORDER BY \"记录时间\";"));
}

// A row the database refuses only at commit (here a constraint of the
// table), though its values passed every check when it was accepted, is
// the one not stored: it goes to the spool's rejected file with the
// database's reason, the next call says how many, and the rest of the batch
// is stored.
TEST_P(DbSafety, ARowRefusedAtCommitGoesToTheRejectedFile) {
  const CTime t(2008, 3, 18, 8, 0, 0);
  m_db->CreateRecordTable(Name(m_prefix, t, 2, 0), ", CHECK (\"位号值(整型)\" <> 13 AND \"位号值(整型)\" <> 99)");
  COrdellaDll s;
  ASSERT_TRUE(Init(s)) << m_error;
  std::set<int> accepted;
  for (int i = 0; i < 100; ++i) {
    CExtractInfo r = Numbered(t, i);
    CString e;
    EXPECT_TRUE(s.AddFields(r, e)) << i << " " << e;
    if (i != 13 && i != 99) accepted.insert(i);
  }
  Forwarded(s);
  CExtractInfo r = Numbered(t, 100);
  CString e;
  ASSERT_TRUE(s.AddFields(r, e)) << e;
  accepted.insert(100);
  EXPECT_EQ(0, e.Find("CKRB::AddFields 2行被数据库拒绝, 已记入")) << e;
  s.Close();
  ExpectEachOnce(accepted, StoredValues());
  // The rejected file names each refused row with its value and a reason
  // (which may run over several lines, quoted).
  std::vector<std::string> rows;
  std::string header;
  for (const auto& entry : fs::recursive_directory_iterator(m_dir / "state"))
    if (entry.path().filename() == "rejected.csv") {
      std::ifstream in(entry.path());
      std::getline(in, header);
      for (std::string line; std::getline(in, line);)
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) rows.push_back(line);
    }
  EXPECT_EQ("seq,event,tag,type,time,value,reason", header);
  ASSERT_EQ(2u, rows.size());
  EXPECT_NE(std::string::npos, rows[0].find(",13,")) << rows[0];
  EXPECT_NE(std::string::npos, rows[1].find(",99,")) << rows[1];
}

// A table that refuses some rows, and commits of one to five rows about a
// second apart, with refused rows alone, first, last or between: each row
// not refused is stored once with its own values (its tag names of changing
// lengths byte for byte), and nothing else. (A lone refused row followed by
// a commit of several once made a driver write into the rows' buffers.)
TEST_P(DbSafety, RowsRefusedInSmallCommitsLeaveEveryOtherRowWithItsValues) {
  const CTime t(2008, 3, 18, 8, 0, 0);
  const std::string table = Name(m_prefix, t, 2, 0);
  const std::string check = "CHECK (\"位号值(整型)\" % 7 <> 0)";
  // SQLite cannot add a constraint to a table: its table has it from the start.
  const bool sqlite = std::string(GetParam()).find("SQLite") != std::string::npos;
  if (sqlite) m_db->CreateRecordTable(table, ", " + check);
  COrdellaDll s;
  ASSERT_TRUE(Init(s)) << m_error;
  std::map<int, std::string> kept;  // value => tag name
  {
    CExtractInfo r = Rec("E", "T0", 2, t);
    r.nValue = 1;
    ASSERT_TRUE(s.AddFields(r, m_error)) << m_error;
    kept[1] = "T0";
    Forwarded(s);  // the table is made
  }
  // Elsewhere the constraint comes behind the store's back, on the table it
  // has open and prepared its inserts on.
  if (!sqlite) m_db->Query("ALTER TABLE " + m_db->Quote(table) + " ADD CONSTRAINT c7 " + check + ";");
  // A commit a text, r for a refused row and g for one the table takes.
  const char* const commits[] = {"r", "rggg", "r", "grg", "g", "gr", "r", "rr", "ggggr", "r", "gg", "rgrgr"};
  std::mt19937 random(22);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  int id = 0;
  for (const std::string commit : commits) {
    for (size_t k = 0; k < commit.size(); ++k) {
      ++id;
      const bool refuse = commit[k] == 'r';
      const int n = refuse ? 7 * id : 7 * id + pick(1, 6);
      std::string tag = "T" + std::to_string(id) + std::string(static_cast<size_t>(pick(0, 12)), 'x');
      CExtractInfo r = Rec("E", tag.c_str(), 2, t + CTimeSpan(id));
      r.nValue = n;
      // The last row of a commit comes once its second is up and goes with it.
      if (k + 1 == commit.size()) usleep(950 * 1000);
      CString e;
      s.AddFields(r, e);  // the first row of a table is committed at once
      if (!refuse) kept[n] = tag;
    }
  }
  s.Close();
  std::map<int, std::string> stored;
  for (const auto& name : OurTables())
    for (const auto& line : m_db->Query("SELECT \"位号值(整型)\", \"位号名\" FROM " + m_db->Quote(name) + ";")) {
      const std::vector<std::string> f = Split(line, '|');
      ASSERT_EQ(2u, f.size()) << line;
      EXPECT_TRUE(stored.emplace(std::atoi(f[0].c_str()), f[1]).second) << "stored twice: " << line;
    }
  EXPECT_EQ(kept, stored);
}

// Rows that arrive slowly reach the database soon after, without a Close
// or a Flush: the worker does not wait for a batch to fill.
TEST_P(DbSafety, RowsReachTheDatabaseSoonWhileTheyArrive) {
  COrdellaDll s;
  ASSERT_TRUE(Init(s)) << m_error;
  const CTime t(2008, 3, 18, 8, 0, 0);
  for (int i = 0; i < 5; ++i) {
    CExtractInfo r = Numbered(t, i);
    ASSERT_TRUE(s.AddFields(r, m_error)) << m_error;
  }
  long count = 0;
  for (int i = 0; i < 50 && count < 5; ++i) {
    usleep(100 * 1000);
    const auto tables = OurTables();
    count = 0;
    for (const auto& table : tables) count += m_db->Count(table);
  }
  EXPECT_EQ(5, count);
  s.Close();
}

// A recording process killed while rows keep arriving at a plant's pace
// has every row it took more than a second before the kill in the database
// or in its spool: the next start with the same connection and prefix
// forwards what the spool holds, each row once.
TEST_P(DbSafety, AKilledRecorderLeavesEveryRowItTookToTheNextStart) {
  const KillResult k = KillWhileRecording([&](COrdellaDll& s) { return Init(s) != FALSE; },
                                          [&](COrdellaDll& s, int i) {
                                            CExtractInfo r = Numbered(CTime::GetCurrentTime(), i);
                                            return s.AddFields(r, m_error) != FALSE;
                                          },
                                          3000, 3000);
  ASSERT_GT(k.handed, 50);
  COrdellaDll next;
  ASSERT_TRUE(Init(next)) << m_error;
  Forwarded(next);
  next.Close();
  const std::multiset<int> stored = StoredValues();
  int64_t missing = 0, twice = 0;
  for (int i : k.due) missing += stored.count(i) ? 0 : 1;
  for (int i : stored) twice += stored.count(i) > 1 ? 1 : 0;
  std::printf("%s: handed over %lld, more than a second before the kill %zu, stored %zu\n", GetParam(),
              static_cast<long long>(k.handed), k.due.size(), stored.size());
  EXPECT_EQ(0, missing) << "of " << k.due.size() << " rows handed over more than a second before the kill";
  EXPECT_EQ(0, twice) << "rows stored twice";
}

INSTANTIATE_TEST_SUITE_P(Providers, DbSafety, ::testing::ValuesIn(kAllDatabases),
                         [](const auto& info) { return std::string(info.param); });
INSTANTIATE_TEST_SUITE_P(Providers, DbSafetySqlite, ::testing::Values("SQLite"),
                         [](const auto& info) { return std::string(info.param); });

namespace {

int Shell(const std::string& cmd) { return std::system(cmd.c_str()); }

// A PostgreSQL cluster of the test's own, to stop and start while the
// shared one serves the other tests.
class OwnCluster {
 public:
  OwnCluster() {
    char tmpl[] = "/tmp/ordella-outage-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    m_tmp = tmpl;
    m_env = "ORDELLA_PG_STATE='" + (m_tmp / "state").string() + "' ";
    m_script = std::string(ORDELLA_SOURCE_DIR) + "/scripts/pg-test-cluster";
    if (Shell(m_env + m_script + " start 2>/dev/null") != 0) return;
    std::ifstream state(m_tmp / "state");
    for (std::string line; std::getline(state, line);)
      if (line.rfind("dir=", 0) == 0) m_dir = line.substr(4);
    std::ifstream cs(m_dir + "/connection-string");
    std::getline(cs, m_conn);
  }
  ~OwnCluster() {
    if (!m_dir.empty()) Signal("CONT");  // a test that failed while it hung
    Shell(m_env + m_script + " stop 2>/dev/null");
    if (!m_tmp.empty()) fs::remove_all(m_tmp);
  }
  const std::string& conn() const { return m_conn; }
  const fs::path& tmp() const { return m_tmp; }
  bool Stop() { return Shell(Ctl("-m fast -w stop")) == 0; }
  // The server and its processes stopped by SIGSTOP (or going on by
  // SIGCONT): connections stay up and nothing answers, like a server that
  // hangs.
  bool Signal(const char* sig) {
    std::ifstream pidFile(m_dir + "/data/postmaster.pid");
    std::string pid;
    if (!std::getline(pidFile, pid) || pid.empty()) return false;
    return Shell(std::string("pkill -") + sig + " -P " + pid + " && kill -" + sig + " " + pid) == 0;
  }
  // On the port it had: the connection string stays the same.
  bool Start() {
    const size_t at = m_conn.find("Port=") + 5;
    const std::string port = m_conn.substr(at, m_conn.find(';', at) - at);
    return Shell(Ctl("-l '" + m_dir + "/server.log' -w -t 60 start -o \"-c listen_addresses=127.0.0.1 -c port=" + port +
                     " -c unix_socket_directories=" + m_dir + "\"")) == 0;
  }

 private:
  std::string Ctl(const std::string& args) const {
    const std::string ctl = "/usr/lib/postgresql/15/bin/pg_ctl -D '" + m_dir + "/data' " + args + " >/dev/null 2>&1";
    return getuid() == 0 ? "cd / && runuser -u postgres -- " + ctl : ctl;
  }
  fs::path m_tmp;
  std::string m_env, m_script, m_dir, m_conn;
};

// The outage tests run through the native provider and through the
// PostgreSQL ODBC driver: the string the store is given, and the source its
// errors name.
class DbStoreOutage : public ::testing::TestWithParam<bool> {
 protected:
  static std::string Through(const std::string& conn, bool odbc) {
    if (!odbc) return conn;
    PostgresDb keys(fs::temp_directory_path(), conn, true);
    return keys.ConnectionString().str();
  }
  const char* Source() const { return GetParam() ? "ODBC PostgreSQL" : "PostgreSQL"; }
};

}  // namespace

// The server goes away in the middle of recording and comes back: the host
// hears of it once from the calls, which go on taking rows, and every row a
// call took is in the database once afterwards, in the tables the rules
// give.
TEST_P(DbStoreOutage, TheServerStopsAndStartsAgain) {
  if (!std::getenv("ORDELLA_TEST_PG")) GTEST_SKIP() << "ORDELLA_TEST_PG is not set: no test PostgreSQL cluster";
  OwnCluster cluster;
  ASSERT_FALSE(cluster.conn().empty());
  PostgresDb db(cluster.tmp(), cluster.conn());
  const std::string conn = Through(cluster.conn(), GetParam());
  setenv("XDG_STATE_HOME", (cluster.tmp() / "xdg").c_str(), 1);

  COrdellaDll s;
  CString e;
  ASSERT_TRUE(s.InitializeData(conn.c_str(), "OUT", 2, 2, 100, e)) << e;
  const CTime t(2008, 3, 18, 8, 0, 0);
  std::set<int> accepted;
  int n = 0;
  const auto add = [&](CTime when) {
    CExtractInfo r = Numbered(when, n);
    CString err;
    const BOOL ok = s.AddFields(r, err);
    if (ok) accepted.insert(n);
    ++n;
    return std::make_pair(ok, err);
  };
  for (int i = 0; i < 250; ++i) ASSERT_TRUE(add(t).first);
  Forwarded(s);

  ASSERT_TRUE(cluster.Stop());
  // A later window begins while the server is away: its table is made on
  // reconnect.
  for (int i = 0; i < 150; ++i) {
    const auto r = add(i < 100 ? t : t + CTimeSpan(7200));
    EXPECT_TRUE(r.first) << r.second;
  }
  CString flushed;
  EXPECT_FALSE(s.Flush(1500, flushed));
  int told = 0;
  for (int i = 0; i < 3; ++i) {
    const auto r = add(t + CTimeSpan(7200));
    EXPECT_TRUE(r.first) << r.second;
    if (r.second.Find(CString("CKRB::AddFields Source :  ") + Source() + " description : ") == 0 &&
        r.second.Find("行等待写入数据库)") >= 0)
      ++told;
  }
  EXPECT_EQ(1, told) << "the host should hear once that the server went away";
  // Tries while it is still away fail and keep every row waiting.
  for (int i = 0; i < 2; ++i) {
    usleep(1100 * 1000);
    EXPECT_TRUE(add(t + CTimeSpan(7200)).first);
  }

  ASSERT_TRUE(cluster.Start());
  Forwarded(s);  // tried again once a second
  for (int i = 0; i < 119; ++i) ASSERT_TRUE(add(t + CTimeSpan(7200)).first);
  s.Close();
  std::multiset<int> stored;
  for (const auto& table : db.Tables())
    for (const auto& v : table == "ordella_spool_progress"
                             ? std::vector<std::string>()
                             : db.Query("SELECT \"位号值(整型)\" FROM " + db.Quote(table) + ";"))
      stored.insert(std::atoi(v.c_str()));
  ExpectEachOnce(accepted, stored);
  EXPECT_EQ(350, db.Count(Name("OUT", t, 2, 0)));
  EXPECT_EQ(174, db.Count(Name("OUT", t + CTimeSpan(7200), 2, 0)));
}

// A Close while the server is away, or hangs with a commit in flight,
// waits no longer than its Close Wait (the session is ended under the
// worker) and leaves what waits in the spool; the next start stores each
// row once, when the server is back.
TEST_P(DbStoreOutage, ACloseWhileTheServerIsAwayOrHangsLeavesTheRowsToTheNextStart) {
  if (!std::getenv("ORDELLA_TEST_PG")) GTEST_SKIP() << "ORDELLA_TEST_PG is not set: no test PostgreSQL cluster";
  for (const bool hangs : {false, true}) {
    SCOPED_TRACE(hangs ? "the server hangs" : "the server is away");
    OwnCluster cluster;
    ASSERT_FALSE(cluster.conn().empty());
    setenv("XDG_STATE_HOME", (cluster.tmp() / "xdg").c_str(), 1);
    const std::string conn = Through(cluster.conn(), GetParam()) + ";Close Wait=1";
    COrdellaDll s;
    CString e;
    ASSERT_TRUE(s.InitializeData(conn.c_str(), "OUT", 2, 2, 100, e)) << e;
    const CTime t(2008, 3, 18, 8, 0, 0);
    for (int i = 0; i < 130; ++i) {
      if (i == 100) {
        Forwarded(s);
        ASSERT_TRUE(hangs ? cluster.Signal("STOP") : cluster.Stop());
      }
      CExtractInfo r = Numbered(t, i);
      ASSERT_TRUE(s.AddFields(r, e)) << e;
    }
    usleep(300 * 1000);  // the worker is waiting on the server
    // A Close that waits on a hanging server would wait for ever: it goes
    // on after 8 s whatever happens, and the wait is measured.
    std::promise<void> closed;
    std::thread thaw([&, done = closed.get_future()] {
      if (hangs && done.wait_for(std::chrono::seconds(8)) != std::future_status::ready) cluster.Signal("CONT");
    });
    const auto before = std::chrono::steady_clock::now();
    s.Close();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before).count();
    closed.set_value();
    thaw.join();
    EXPECT_LT(ms, 5000) << "Close waited " << ms << " ms";
    ASSERT_TRUE(hangs ? cluster.Signal("CONT") : cluster.Start());
    ASSERT_TRUE(s.InitializeData(conn.c_str(), "OUT", 2, 2, 100, e)) << e;
    CExtractInfo r = Numbered(t, 999);
    ASSERT_TRUE(s.AddFields(r, e)) << e;
    Forwarded(s);
    s.Close();
    PostgresDb db(cluster.tmp(), cluster.conn());
    EXPECT_EQ(131, db.Count(Name("OUT", t, 2, 0)));
  }
}

INSTANTIATE_TEST_SUITE_P(Providers, DbStoreOutage, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "OdbcPostgreSQL" : "PostgreSQL"); });
