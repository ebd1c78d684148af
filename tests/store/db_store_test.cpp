// The database-mode store through the facade, against real databases: an
// SQLite file in a temporary folder and the test PostgreSQL cluster
// (ORDELLA_TEST_PG). What landed is read back with the databases' own
// command-line clients, not through our data-access layer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include "Databases.h"
#include "ExtractInfo.h"
#include "OrdellaDll.h"
#include "Records.h"
#include "dataaccess/Ado.h"
#include "framework/Framework.h"

namespace fs = std::filesystem;

// Name and type are compared as one string per column and in order, so a renamed, retyped or
// reordered column fails here. The five names of 50, 30, 10, 25 and 50 characters are the limits
// the other tests rely on.
TEST_P(DbStore, MakesTheEightColumnTable) {
  COrdellaDll s;
  ASSERT_TRUE(Init(s)) << m_error;
  Forwarded(s);
  const std::string table = s.GetTableName().str();
  EXPECT_EQ(std::vector<std::string>{table}, OurTables());
  // The types each database reports for what its provider chose.
  const std::string kind = GetParam();
  // PostgreSQL is recognised before the Odbc prefix is looked at, because a kind carrying both
  // marks must expect "double precision" and not the "double" of the other Odbc kinds.
  const bool pg = kind.find("PostgreSQL") != std::string::npos;
  const std::string text = pg || kind.find("Odbc") == 0 ? "varchar(" : "nvarchar(";
  const std::string integer = kind == "OdbcMariaDB" ? "int(11)" : "integer";
  const std::string real = pg ? "double precision" : kind.find("Odbc") == 0 ? "double" : "real";
  const std::vector<std::string> want = {"事件名 " + text + "50)",         "位号名 " + text + "30)",
                                         "位号类型 " + text + "10)",       "记录时间 " + text + "25)",
                                         "位号值(布尔型) " + text + "25)", "位号值(整型) " + integer,
                                         "位号值(实型) " + real,           "位号值(字符型) " + text + "50)"};
  EXPECT_EQ(want, m_db->Columns(table));
}

TEST_P(DbStore, RowsFollowTheColumnTable) {
  COrdellaDll s;
  ASSERT_TRUE(Init(s)) << m_error;
  // Each case fills every value field, yet only the one its type selects may reach the table. Type
  // 2 with n = -7, d = 5 and v = "x" must store -7, 0 and a single space. An unselected boolean
  // column is an empty string for types 2 to 4, but type 7 leaves both it and the type column
  // null.
  const struct {
    int type;
    BOOL b;
    int n;
    double d;
    const char* v;
    const char* want;  // columns 2..7; <null> where the row received nothing
  } kCases[] = {
      {1, 1, 5, 5, "x", "布尔型    |ON|0|0| "}, {1, 0, 5, 5, "x", "布尔型    |OFF|0|0| "},
      {2, 0, -7, 5, "x", "整型      ||-7|0| "}, {3, 0, 5, 3.5, "x", "实型||0|3.5| "},
      {4, 0, 5, 5, "开阀", "字符型||0|0|开阀"}, {7, 1, 5, 5, "x", "<null>|<null>|0|0| "},
  };
  CTime t(2008, 3, 18, 8, 0, 0);
  std::vector<std::string> want;
  for (const auto& c : kCases) {
    CExtractInfo r = Rec("事件", "FIC101", c.type, t);
    r.bValue = c.b;
    r.nValue = c.n;
    r.dValue = c.d;
    r.csValue = c.v;
    ASSERT_TRUE(s.AddFields(r, m_error)) << m_error;
    want.push_back("事件|FIC101|" + std::string(c.want) + "|" + t.Format("%Y.%m.%d %H:%M:%S").str());
    // One second apart, the six rows keep distinct times inside one window. The zero-padded
    // year-first text sorts chronologically, so ORDER BY returns the rows in the order they were
    // added.
    t += CTimeSpan(1);
  }
  Forwarded(s);
  const std::string table = s.GetTableName().str();
  EXPECT_EQ(Name(m_prefix, CTime(2008, 3, 18, 8, 0, 0), 2, 0), table);
  s.Close();  // commits the pending rows
  // coalesce turns a null into visible text; without it a null and an empty string could look the
  // same in a client's output. The select order must match the fields of the expected string,
  // since both are split on '|' and compared by position.
  const auto rows = m_db->Query(
      "SELECT \"事件名\", \"位号名\", coalesce(\"位号类型\", '<null>'), coalesce(\"位号值(布尔型)\", '<null>'), "
      "\"位号值(整型)\", \"位号值(实型)\", \"位号值(字符型)\", \"记录时间\" FROM " +
      m_db->Quote(table) + " ORDER BY \"记录时间\";");
  ASSERT_EQ(want.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    // Doubles print as 0 or 0.0 depending on the client: compare them as numbers.
    auto got = Split(rows[i], '|');
    auto exp = Split(want[i], '|');
    ASSERT_EQ(exp.size(), got.size()) << rows[i];
    EXPECT_DOUBLE_EQ(std::stod(exp[5]), std::stod(got[5])) << rows[i];
    // Field 5 is the real value, already compared as a number. Blanking it on both sides lets the
    // remaining seven fields be compared exactly as text.
    got[5] = exp[5] = "";
    EXPECT_EQ(exp, got) << rows[i];
  }
}

// A table holds 10000 rows. The counts are taken on both sides of that limit: row 10000 still goes
// into number 0, and only row 10001 opens number 1 of the same window, although the record time
// never changes.
TEST_P(DbStore, AFullTableContinuesInTheNextNumberOfTheWindow) {
  COrdellaDll s;
  ASSERT_TRUE(Init(s)) << m_error;
  const CTime t(2008, 3, 18, 8, 0, 0);
  const std::string first = Name(m_prefix, t, 2, 0);
  CExtractInfo r = Rec("E", "T", 2, t);
  for (int i = 0; i < 9999; ++i) ASSERT_TRUE(s.AddFields(r, m_error)) << i << m_error;
  Forwarded(s);
  EXPECT_EQ(9999, m_db->Count(first));
  ASSERT_TRUE(s.AddFields(r, m_error));
  Forwarded(s);
  EXPECT_EQ(10000, m_db->Count(first));
  ASSERT_TRUE(s.AddFields(r, m_error));
  Forwarded(s);
  EXPECT_EQ(Name(m_prefix, t, 2, 1), s.GetTableName().str());
  s.Close();
  EXPECT_EQ(10000, m_db->Count(first));
  EXPECT_EQ(1, m_db->Count(Name(m_prefix, t, 2, 1)));
}

TEST_P(DbStore, RestartContinuesTheHighestNumberThatCoversNow) {
  // A start 60 seconds ago with a two-hour window surely covers now.
  const CTime start = CTime::GetCurrentTime() - CTimeSpan(60);
  // Number 1 is made before number 0, so a store that took the table created last would continue
  // the wrong one.
  for (int seq : {1, 0}) m_db->CreateRecordTable(Name(m_prefix, start, 2, seq));
  // This window ended when the other began, 60 seconds ago. Its number 5 is the highest of all and
  // must still lose, because covering the present counts before the number.
  m_db->CreateRecordTable(Name(m_prefix, start - CTimeSpan(7200), 2, 5));  // an earlier window
  COrdellaDll s;
  ASSERT_TRUE(Init(s)) << m_error;
  Forwarded(s);
  EXPECT_EQ(Name(m_prefix, start, 2, 1), s.GetTableName().str());
  CExtractInfo r = Rec("E", "T", 2, CTime::GetCurrentTime());
  ASSERT_TRUE(s.AddFields(r, m_error)) << m_error;
  s.Close();
  EXPECT_EQ(1, m_db->Count(Name(m_prefix, start, 2, 1)));
  // Still the three tables made above: the restart continued one and added none.
  EXPECT_EQ(3u, OurTables().size());
}

// P and Q share a start and differ only in number, while R starts two hours later. The expected
// order of removal is therefore P, Q, R.
TEST_P(DbStore, PrunesTheEarliestStartWithTheLowestNumber) {
  const std::string P = Name(m_prefix, CTime(2008, 3, 18, 8, 0, 0), 2, 0);
  const std::string Q = Name(m_prefix, CTime(2008, 3, 18, 8, 0, 0), 2, 1);
  const std::string R = Name(m_prefix, CTime(2008, 3, 18, 10, 0, 0), 2, 0);
  for (const auto& t : {P, Q, R}) m_db->CreateRecordTable(t);
  COrdellaDll s;
  ASSERT_TRUE(Init(s, 2, 2)) << m_error;  // four listed, two kept: one goes per new set
  // The list is read as soon as Init returns, so the new table must exist and P must be gone by
  // then, without waiting for Forwarded.
  auto tables = OurTables();
  Forwarded(s);
  EXPECT_EQ(std::vector<std::string>({Q, R, s.GetTableName().str()}), tables);
  // A record from 2009 needs a window of its own, which makes four tables again and costs Q. The
  // total stays at three and does not shrink to two, since a single table goes for each new one.
  CExtractInfo r = Rec("E", "T", 2, CTime(2009, 1, 1, 0, 0, 0));
  ASSERT_TRUE(s.AddFields(r, m_error)) << m_error;
  Forwarded(s);
  tables = OurTables();
  EXPECT_EQ(3u, tables.size());
  EXPECT_EQ(tables.end(), std::find(tables.begin(), tables.end(), Q));
}

// A late record's new table is the earliest of all: the earliest of the
// others is dropped, never the table the row is written to.
TEST_P(DbStore, ALateRecordsTableIsNotPrunedUnderIt) {
  COrdellaDll s;
  ASSERT_TRUE(Init(s, 2, 2)) << m_error;
  Forwarded(s);
  const std::string now = s.GetTableName().str();
  // With two kept, the 8:00 table fits beside the current one. The 6:00 table is the third and the
  // earliest, but it is about to receive the row, so 8:00 is dropped together with its row.
  for (int h : {8, 6}) {
    CExtractInfo r = Rec("E", "T", 2, CTime(2008, 3, 18, h, 0, 0));
    ASSERT_TRUE(s.AddFields(r, m_error)) << m_error;
  }
  EXPECT_TRUE(m_error.IsEmpty()) << m_error;
  s.Close();
  const std::string late = Name(m_prefix, CTime(2008, 3, 18, 6, 0, 0), 2, 0);
  std::vector<std::string> want = {late, now};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(want, OurTables());
  EXPECT_EQ(1, m_db->Count(late));
}

TEST_P(DbStore, SwitchesToAnEarlierTableAndBack) {
  COrdellaDll s;
  ASSERT_TRUE(Init(s)) << m_error;
  const std::string t8 = Name(m_prefix, CTime(2008, 3, 18, 8, 0, 0), 2, 0);
  const std::string t6 = Name(m_prefix, CTime(2008, 3, 18, 6, 0, 0), 2, 0);
  // Each row goes to the table of its window, made once and found again.
  const struct {
    CTime t;
    std::string table;
    int stored;  // rows of that table in the database once forwarded
  } kSteps[] = {{CTime(2008, 3, 18, 8, 0, 0), t8, 1},
                {CTime(2008, 3, 18, 6, 0, 0), t6, 1},
                {CTime(2008, 3, 18, 8, 10, 0), t8, 2},
                {CTime(2008, 3, 18, 6, 30, 0), t6, 2},
                {CTime(2008, 3, 18, 6, 40, 0), t6, 3}};
  // Windows last two hours from their start: 8:10 belongs to the 8:00 table and 6:30 to the 6:00
  // one. Counting after each step shows that going back appends to the existing table; a table
  // made anew would restart at 1.
  for (const auto& step : kSteps) {
    CExtractInfo r = Rec("E", "T", 2, step.t);
    ASSERT_TRUE(s.AddFields(r, m_error)) << m_error;
    Forwarded(s);
    EXPECT_EQ(step.table, s.GetTableName().str());
    EXPECT_EQ(step.stored, m_db->Count(step.table)) << step.t.Format("%H:%M").GetString();
  }
  s.Close();
  EXPECT_EQ(3, m_db->Count(t6));
}

TEST_P(DbStore, ATableDroppedBehindTheStoresBack) {
  COrdellaDll s;
  ASSERT_TRUE(Init(s)) << m_error;
  const std::string t8 = Name(m_prefix, CTime(2008, 3, 18, 8, 0, 0), 2, 0);
  CExtractInfo r8 = Rec("E", "T", 2, CTime(2008, 3, 18, 8, 0, 0));
  CExtractInfo r10 = Rec("E", "T", 2, CTime(2008, 3, 18, 10, 0, 0));
  ASSERT_TRUE(s.AddFields(r8, m_error));
  ASSERT_TRUE(s.AddFields(r10, m_error));
  Forwarded(s);
  const std::string current = s.GetTableName().str();
  // The table vanishes while the store still knows it from the first row, and the 10:00 table is
  // the current one.
  m_db->Query("DROP TABLE " + m_db->Quote(t8) + ";");
  // The row was accepted before its table was found gone: its window gets
  // a record set again, and the current one takes the next row.
  CString e;
  EXPECT_TRUE(s.AddFields(r8, e)) << e;
  EXPECT_TRUE(s.AddFields(r10, e)) << e;
  Forwarded(s);
  EXPECT_EQ(current, s.GetTableName().str());
  s.Close();
  // The 10:00 table has its row from before the drop and the one after. The 8:00 table has one,
  // because its first row went with the dropped table.
  EXPECT_EQ(2, m_db->Count(current));
  EXPECT_EQ(1, m_db->Count(t8));

  // The table that covers now, dropped before a restart continues it.
  COrdellaDll t;
  ASSERT_TRUE(Init(t)) << m_error;
  Forwarded(t);
  const std::string now = t.GetTableName().str();
  t.Close();
  m_db->Query("DROP TABLE " + m_db->Quote(now) + ";");
  ASSERT_TRUE(Init(t)) << m_error;  // listed afresh: not there, so a new one is made
  const auto tables = OurTables();
  Forwarded(t);
  EXPECT_NE(tables.end(), std::find(tables.begin(), tables.end(), t.GetTableName().str()));
}

TEST_P(DbStore, ATextTooLongIsRefusedAloneAndNothingElseIsLost) {
  COrdellaDll s;
  ASSERT_TRUE(Init(s)) << m_error;
  const CTime t(2008, 3, 18, 8, 0, 0);
  // Fifty characters is the exact limit of the event name column and 51 is one too many. The
  // multibyte text proves that the limit counts characters and not bytes.
  std::string zh50;
  for (int i = 0; i < 50; ++i) zh50 += "中";
  CExtractInfo ok1 = Rec("ok1", "T", 2, t);
  CExtractInfo wide = Rec(zh50.c_str(), "T", 2, t + CTimeSpan(1));  // 50 characters in 100 bytes fit
  CExtractInfo bad = Rec(std::string(51, 'x').c_str(), "T", 2, t + CTimeSpan(2));
  CExtractInfo ok2 = Rec("ok2", "T", 2, t + CTimeSpan(3));
  ASSERT_TRUE(s.AddFields(ok1, m_error)) << m_error;
  ASSERT_TRUE(s.AddFields(wide, m_error)) << m_error;
  // The refusal must come from this very call, not from a later one. Good rows stand before and
  // after it because a failed statement in PostgreSQL aborts its whole transaction, which could
  // take the neighbours along.
  EXPECT_FALSE(s.AddFields(bad, m_error));
  EXPECT_EQ(0, m_error.Find("CKRB::AddFields Source :  ")) << m_error;
  ASSERT_TRUE(s.AddFields(ok2, m_error)) << m_error;
  Forwarded(s);
  const std::string table = s.GetTableName().str();
  s.Close();
  EXPECT_EQ(std::vector<std::string>({"ok1", zh50, "ok2"}),
            m_db->Query("SELECT \"事件名\" FROM " + m_db->Quote(table) + " ORDER BY \"记录时间\";"));
}

TEST_P(DbStore, NamesCannotChangeWhatSqlDoes) {
  // PostgreSQL names hold 63 bytes: the prefixes stay within 30.
  m_db->CreateRecordTable(m_prefix + "v");
  // The first prefix closes a double-quoted name and tries to drop the table made above, the
  // second would end a string literal and a bracket, and the third is not ASCII. All must end up
  // as plain characters of a table name.
  for (const std::string& prefix :
       {m_prefix + "\";DROP TABLE " + m_prefix + "v--", m_prefix + "a'b);", m_prefix + "记录"}) {
    COrdellaDll s;
    ASSERT_TRUE(s.InitializeData(m_db->ConnectionString(), prefix.c_str(), 2, 2, 100, m_error)) << prefix << m_error;
    // Type 4 makes the text value the stored one, so quotes of both kinds and a semicolon have to
    // come back unchanged.
    CExtractInfo r = Rec("'); DROP TABLE x; --", "\"", 4, CTime::GetCurrentTime());
    r.csValue = "a'b\"c;";
    ASSERT_TRUE(s.AddFields(r, m_error)) << m_error;
    Forwarded(s);
    const std::string table = s.GetTableName().str();
    s.Close();
    // rfind from position 0 can match only at the start, so 0 means that the table name begins
    // with the unaltered prefix.
    EXPECT_EQ(0u, table.rfind(prefix, 0)) << table;
    EXPECT_EQ(std::vector<std::string>{"a'b\"c;"},
              m_db->Query("SELECT \"位号值(字符型)\" FROM " + m_db->Quote(table) + ";"));
  }
  EXPECT_EQ(0, m_db->Count(m_prefix + "v"));  // still there
}

// Runs each DbStore test once per listed database. The entry is both the test's suffix, for which
// googletest accepts only letters, digits and underscores, and the kind string that the column
// type test inspects.
INSTANTIATE_TEST_SUITE_P(Providers, DbStore, ::testing::ValuesIn(kAllDatabases),
                         [](const auto& info) { return std::string(info.param); });

TEST(DbStoreErrors, BadConnectionsAreRefusedWithoutThePassword) {
  std::vector<std::string> cases = {"Provider=Nope;Data Source=/tmp/x.db", "Data Source=/tmp/x.db",
                                    "Provider=SQLite;Data Source=/dev/null/sub/x.db"};
  std::string password = "s3cret-Pw";
  if (const char* pg = std::getenv("ORDELLA_TEST_PG")) {
    std::string base = pg;
    const size_t at = base.find("Password=");
    // The 9 is the length of "Password=", and the value runs to the next semicolon or to the end.
    // For "Password=ab;Port=1" the semicolon is at 11, and 11 - 0 - 9 gives the 2 characters "ab".
    password =
        base.substr(at + 9, base.find(';', at) == std::string::npos ? std::string::npos : base.find(';', at) - at - 9);
    // The wrong password contains the real one, so the search below catches a message that repeats
    // either. These cases append a second value for a key and count on the later one taking
    // effect.
    cases.push_back(base + ";Password=wrong-" + password);
    cases.push_back(base + ";Database=ordella_no_such_db");
    cases.push_back(base + ";Host=127.0.0.1;Port=1;Connect Timeout=3");  // nothing listens there
  }
  for (const auto& c : cases) {
    COrdellaDll s;
    CString e;
    EXPECT_FALSE(s.InitializeData(c.c_str(), "AB", 2, 2, 10, e)) << c;
    EXPECT_EQ(0, e.Find(" Source :  ")) << e;
    // Searching from the last two characters finds a match only there, so this checks that the
    // message ends in two spaces.
    EXPECT_EQ(e.GetLength() - 2, e.Find("  ", e.GetLength() - 2)) << e;
    EXPECT_EQ(-1, e.Find(password.c_str())) << e;
    CExtractInfo r = Rec("E", "T", 2, CTime::GetCurrentTime());
    // After a failed InitializeData the store must refuse records, and its message replaces the
    // connection error entirely.
    EXPECT_FALSE(s.AddFields(r, e));
    EXPECT_EQ(CString("未初始化"), e);
  }
}
