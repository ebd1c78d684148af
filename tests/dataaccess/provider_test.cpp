// What the providers do, the same on SQLite and PostgreSQL, natively and
// through ODBC, and on MariaDB through ODBC: listing, creating and dropping
// tables, and adding rows through a record set. What landed is read back
// with the database's own client (TestDb).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "TestDb.h"
#include "dataaccess/Ado.h"
#include "framework/Codepage.h"

namespace {

namespace fs = std::filesystem;
using ado::_com_error;
using ado::_variant_t;
using dt::Raised;
using dt::Rows;
using dt::TestDb;

// The store's eight columns: name, type, defined size.
const struct {
  const char* name;
  ado::DataTypeEnum type;
  long size;
} kRecordColumns[] = {
    {"事件名", ado::adVarWChar, 50},     {"位号名", ado::adVarWChar, 30},         {"位号类型", ado::adVarWChar, 10},
    {"记录时间", ado::adVarWChar, 25},   {"位号值(布尔型)", ado::adVarWChar, 25}, {"位号值(整型)", ado::adInteger, 15},
    {"位号值(实型)", ado::adDouble, 20}, {"位号值(字符型)", ado::adVarWChar, 50},
};

// Commits in an SQLite write-ahead log: frames of the log's current salt
// whose header carries the database size, which only a commit's last frame
// does. Read from the bytes on disk, since nothing else counts transactions.
int WalCommits(const std::filesystem::path& wal) {
  std::ifstream in(wal, std::ios::binary);
  const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](size_t at) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3]));
  };
  if (b.size() < 32) return 0;
  const size_t page = u32(8);
  int commits = 0;
  for (size_t at = 32; at + 24 + page <= b.size(); at += 24 + page) {
    if (u32(at + 8) != u32(16) || u32(at + 12) != u32(20)) break;
    if (u32(at + 4) != 0) ++commits;
  }
  return commits;
}

class ProviderTest : public ::testing::TestWithParam<TestDb::Kind> {
 protected:
  void SetUp() override {
    std::string skip;
    m_db = TestDb::Make(GetParam(), &skip);
    if (!m_db) GTEST_SKIP() << skip;
    m_conn.CreateInstance();
    m_conn->Open(m_db->ConnectionString(), "", "", ado::adOptionUnspecified);
    m_catalog.CreateInstance();
    m_catalog->PutActiveConnection(m_conn);
  }

  void MakeTable(const CString& name, const std::vector<std::tuple<const char*, ado::DataTypeEnum, long>>& columns) {
    ado::TablePtr t;
    t.CreateInstance();
    t->PutName(name);
    for (const auto& [n, type, size] : columns) t->GetColumns()->Append(n, type, size);
    m_catalog->GetTables()->Append(t);
  }

  void MakeRecordTable(const CString& name) {
    std::vector<std::tuple<const char*, ado::DataTypeEnum, long>> columns;
    for (const auto& c : kRecordColumns) columns.emplace_back(c.name, c.type, c.size);
    MakeTable(name, columns);
  }

  ado::RecordsetPtr OpenSet(const CString& table) {
    ado::RecordsetPtr rs;
    rs.CreateInstance();
    rs->Open(table, m_conn, ado::adOpenStatic, ado::adLockOptimistic, ado::adCmdTable);
    return rs;
  }

  std::vector<std::string> Listed() {
    std::vector<std::string> names;
    ado::TablesPtr tables = m_catalog->GetTables();
    for (short i = 0; i < tables->GetCount(); ++i) names.push_back(tables->GetItem(i)->GetName().str());
    return names;
  }

  // The texts of column "v" of table "t", in any order, are these.
  void ExpectSameTexts(std::vector<std::string> want) {
    std::vector<std::string> got;
    for (const auto& row : m_db->Query("SELECT \"v\" FROM \"t\";")) got.push_back(row[0]);
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(want, got);
  }

  long RowsIn(const std::string& table) {
    const Rows r = m_db->Query("SELECT count(*) FROM " + TestDb::Quote(table) + ";");
    return r.size() == 1 ? std::stol(r[0][0]) : -1;
  }

  bool Pg() const { return m_db->family() == TestDb::kPostgresServer; }
  bool Sqlite() const { return m_db->family() == TestDb::kSqliteFile; }

  std::unique_ptr<TestDb> m_db;  // outlives the objects below
  ado::ConnectionPtr m_conn;
  ado::CatalogPtr m_catalog;
};

TEST_P(ProviderTest, ListsTheUserTablesAfreshInNameOrder) {
  m_db->Query(
      "CREATE TABLE \"b_t\" (x INTEGER); CREATE TABLE \"a_t\" (x INTEGER);"
      "CREATE TABLE \"中文表\" (x INTEGER); CREATE VIEW \"a_view\" AS SELECT 1 AS x;");
  if (Sqlite()) {
    // An AUTOINCREMENT key makes SQLite's own table sqlite_sequence.
    m_db->Query(
        "CREATE TABLE \"c_t\" (id INTEGER PRIMARY KEY AUTOINCREMENT); "
        "INSERT INTO \"c_t\" DEFAULT VALUES;");
  } else {
    m_db->Query("CREATE TABLE \"c_t\" (id INTEGER);");
  }
  const ado::TablesPtr held = m_catalog->GetTables();
  const std::vector<std::string> want = {"a_t", "b_t", "c_t", "中文表"};
  EXPECT_EQ(want, Listed());

  m_db->Query("DROP TABLE \"a_t\"; CREATE TABLE \"d_t\" (x INTEGER);");
  // A collection in hand is a snapshot; the catalog lists afresh.
  ASSERT_EQ(4, held->GetCount());
  EXPECT_EQ("a_t", held->GetItem(0)->GetName());
  const std::vector<std::string> now = {"b_t", "c_t", "d_t", "中文表"};
  EXPECT_EQ(now, Listed());
  EXPECT_EQ(ado::kErrNoSuchColumn, Raised([&] { held->GetItem(4); }).Error());
  EXPECT_EQ(ado::kErrNoSuchColumn, Raised([&] { held->GetItem(-1); }).Error());
}

// A name prefix is compared as bytes, never as a pattern: "_" and "%" are
// themselves, and a Chinese prefix matches only its own characters.
TEST_P(ProviderTest, ANamePrefixListsOnlyTheTablesThatBeginWithIt) {
  m_db->Query(
      "CREATE TABLE \"ab1\" (x INTEGER); CREATE TABLE \"ab_2\" (x INTEGER); CREATE TABLE \"aXb\" (x INTEGER);"
      "CREATE TABLE \"a%b\" (x INTEGER); CREATE TABLE \"记录1\" (x INTEGER); CREATE TABLE \"记忆1\" (x INTEGER);"
      "CREATE TABLE \"xab1\" (x INTEGER);");
  const struct {
    const char* prefix;
    std::vector<std::string> want;
  } kCases[] = {
      {"ab", {"ab1", "ab_2"}},
      {"a_", {}},
      {"a%", {"a%b"}},
      {"记录", {"记录1"}},
      {"ab1", {"ab1"}},
      {"ab1x", {}},
      {"", {"a%b", "aXb", "ab1", "ab_2", "xab1", "记录1", "记忆1"}},
  };
  for (const auto& c : kCases) {
    m_catalog->PutNamePrefix(c.prefix);
    EXPECT_EQ(c.want, Listed()) << c.prefix;
  }
  // What is made through the filtered list is listed with it.
  m_catalog->PutNamePrefix("ab");
  MakeTable("ab3", {{"x", ado::adInteger, 0}});
  EXPECT_EQ(std::vector<std::string>({"ab1", "ab3", "ab_2"}), Listed());
}

TEST_P(ProviderTest, AppendMakesTheColumnsInOrderWithTheirTypes) {
  const CString name = "AB20080318080000_20080318095959_000";
  MakeRecordTable(name);
  // The types each database reports for what the provider chose: the
  // native SQLite provider writes NVARCHAR, the SQLite ODBC driver offers
  // varchar; the other drivers their usual names.
  struct Types {
    const char *text, *integer, *real;
  };
  static const Types kSqliteTypes{"NVARCHAR(%ld)", "INTEGER", "REAL"};
  static const Types kOdbcSqliteTypes{"varchar(%ld)", "INTEGER", "double"};
  static const Types kPgTypes{"character varying(%ld)", "integer", "double precision"};
  static const Types kMariaTypes{"varchar(%ld)", "int(11)", "double"};
  const Types& types = m_db->family() == TestDb::kMariaDbServer ? kMariaTypes
                       : Pg()                                   ? kPgTypes
                       : m_db->odbc()                           ? kOdbcSqliteTypes
                                                                : kSqliteTypes;
  Rows want;
  for (const auto& c : kRecordColumns) {
    CString type;
    if (c.type == ado::adVarWChar)
      type.Format(types.text, c.size);
    else if (c.type == ado::adInteger)
      type = types.integer;
    else
      type = types.real;
    want.push_back({c.name, type.str()});
  }
  EXPECT_EQ(want, m_db->ColumnTypes(name.str()));
  EXPECT_EQ(std::vector<std::string>{name.str()}, Listed());

  // A record set reads the same columns back.
  const ado::RecordsetPtr rs = OpenSet(name);
  const ado::FieldsPtr fields = rs->GetFields();
  ASSERT_EQ(8, fields->GetCount());
  for (long i = 0; i < 8; ++i) {
    const ado::FieldPtr f = fields->GetItem(i);
    EXPECT_EQ(kRecordColumns[i].name, f->GetName()) << i;
    EXPECT_EQ(kRecordColumns[i].type, f->GetType()) << i;
    if (kRecordColumns[i].type == ado::adVarWChar) {
      EXPECT_EQ(kRecordColumns[i].size, f->GetDefinedSize()) << i;
    }
    EXPECT_EQ(f.get(), fields->GetItem(CString(kRecordColumns[i].name)).get());
  }
  EXPECT_EQ(ado::kErrNoSuchColumn, Raised([&] { fields->GetItem("位号"); }).Error());
  EXPECT_EQ(ado::kErrNoSuchColumn, Raised([&] { fields->GetItem(8L); }).Error());

  const _com_error e = Raised([&] { MakeRecordTable(name); });
  EXPECT_EQ(ado::kErrTableExists, e.Error()) << e.Description().GetString();
  EXPECT_EQ(m_db->Provider(), e.Source());
  EXPECT_FALSE(e.Description().IsEmpty());
}

// Another session creates the same name at the same moment: the creation
// waits for it, and then meets the name taken (on PostgreSQL, through the
// catalog's unique index), which is told as a table that exists.
TEST_P(ProviderTest, ATableAnotherSessionIsMakingMeanwhileIsReportedAsExisting) {
  if (m_db->family() != dt::TestDb::kPostgresServer) GTEST_SKIP() << "only a PostgreSQL creation waits for another";
  const std::string tag = "race " + std::to_string(getpid()) + " " + dt::TestDb::KindName(GetParam());
  bool held = false;
  std::string error;
  std::thread other([&] {
    held = m_db->TryQuery(
        "BEGIN;\nCREATE TABLE \"made\" (n integer);\nSELECT pg_sleep(2), " + dt::TestDb::Literal(tag) + ";\nCOMMIT;",
        nullptr, &error);
  });
  // Until the other session sleeps in its transaction, its table made.
  const std::string sleeping = "SELECT count(*) FROM pg_stat_activity WHERE query LIKE " +
                               dt::TestDb::Literal("SELECT pg_sleep(2), " + dt::TestDb::Literal(tag) + "%") + ";";
  for (int i = 0; i < 200 && m_db->Query(sleeping) != Rows{{"1"}}; ++i) usleep(20000);
  const _com_error e = Raised([&] { MakeTable("made", {{"n", ado::adInteger, 0}}); });
  other.join();
  ASSERT_TRUE(held) << error;
  EXPECT_EQ(ado::kErrTableExists, e.Error()) << e.Description().GetString();
}

TEST_P(ProviderTest, UpdateStoresTheRowsAddedSinceTheLastInOneTransaction) {
  const CString name = "T_batch";
  MakeRecordTable(name);
  m_db->Query("INSERT INTO \"T_batch\" (\"事件名\") VALUES ('old'), ('old'), ('old');");
  const ado::RecordsetPtr rs = OpenSet(name);
  ASSERT_EQ(3, rs->GetRecordCount());
  const fs::path wal = m_db->dir() / "test.db-wal";
  const int commits = Sqlite() ? WalCommits(wal) : 0;

  // As the store writes: every value put by name, the count read twice per
  // row, an Update after every 100 rows.
  for (int i = 0; i < 250; ++i) {
    rs->AddNew();
    const ado::FieldsPtr f = rs->GetFields();
    CString tag;
    tag.Format("TAG%03d", i);
    f->GetItem("事件名")->PutValue("报警事件");
    f->GetItem("位号名")->PutValue(tag);
    f->GetItem("位号值(整型)")->PutValue(0);
    f->GetItem("位号值(实型)")->PutValue(0.0);
    if (i != 5) f->GetItem("位号值(字符型)")->PutValue(" ");
    f->GetItem("位号类型")->PutValue("整型      ");
    f->GetItem("位号值(整型)")->PutValue(i - 100);
    f->GetItem("位号值(布尔型)")->PutValue("");
    f->GetItem("位号值(实型)")->PutValue(i * 0.25);
    f->GetItem("记录时间")->PutValue("2008.03.18 08:00:05");
    ASSERT_EQ(3 + i + 1, rs->GetRecordCount());
    ASSERT_EQ(3 + i + 1, rs->GetRecordCount());
    if ((i + 1) % 100 == 0) {
      rs->Update();
      ASSERT_EQ(3 + i + 1, RowsIn(name.str())) << i;
      if (Sqlite()) {
        ASSERT_EQ(commits + (i + 1) / 100, WalCommits(wal)) << i;
      }
    }
  }
  EXPECT_EQ(203, RowsIn(name.str()));
  rs->Update();
  EXPECT_EQ(253, RowsIn(name.str()));
  EXPECT_EQ(253, rs->GetRecordCount());

  const Rows r = m_db->Query(
      "SELECT \"事件名\", \"位号名\", \"位号类型\", \"记录时间\", \"位号值(布尔型)\", "
      "\"位号值(整型)\", "
      "\"位号值(实型)\", \"位号值(字符型)\" FROM \"T_batch\" WHERE \"位号名\" IN ('TAG005', "
      "'TAG007', "
      "'TAG249') ORDER BY \"位号名\";");
  const Rows want = {
      {"报警事件", "TAG005", "整型      ", "2008.03.18 08:00:05", "", "-95", "1.25", dt::kNull},
      {"报警事件", "TAG007", "整型      ", "2008.03.18 08:00:05", "", "-93", "1.75", " "},
      {"报警事件", "TAG249", "整型      ", "2008.03.18 08:00:05", "", "149", "62.25", " "},
  };
  EXPECT_EQ(want, r);

  if (Pg()) {
    // One transaction per Update: the rows of a batch share their xmin.
    const Rows tx = m_db->Query("SELECT count(DISTINCT xmin::text) FROM \"T_batch\" WHERE \"位号名\" IS NOT NULL;");
    EXPECT_EQ(Rows{{"3"}}, tx);
  } else if (Sqlite()) {
    // Values keep their types rather than landing as texts.
    const Rows types = m_db->Query(
        "SELECT DISTINCT typeof(\"位号名\"), typeof(\"位号值(整型)\"), typeof(\"位号值(实型)\") "
        "FROM \"T_batch\" WHERE \"位号名\" IS NOT NULL;");
    EXPECT_EQ((Rows{{"text", "integer", "real"}}), types);
  }
}

TEST_P(ProviderTest, RecordCountCountsTheStartedRowAndCancelDropsIt) {
  MakeTable("t", {{"v", ado::adVarWChar, 10}});
  const ado::RecordsetPtr rs = OpenSet("t");
  EXPECT_EQ(0, rs->GetRecordCount());
  rs->AddNew();
  rs->GetFields()->GetItem("v")->PutValue("first");
  EXPECT_EQ(1, rs->GetRecordCount());
  // A second AddNew keeps the first row as an added one.
  rs->AddNew();
  rs->GetFields()->GetItem("v")->PutValue("second");
  EXPECT_EQ("second", rs->GetFields()->GetItem("v")->GetValue().text());
  EXPECT_EQ(2, rs->GetRecordCount());
  rs->CancelUpdate();
  EXPECT_EQ(1, rs->GetRecordCount());
  EXPECT_EQ(ado::kErrState, Raised([&] { rs->GetFields()->GetItem("v")->PutValue("x"); }).Error());
  rs->Update();
  rs->CancelUpdate();
  rs->Update();
  EXPECT_EQ(1, rs->GetRecordCount());
  EXPECT_EQ(Rows{{"first"}}, m_db->Query("SELECT \"v\" FROM \"t\";"));
}

TEST_P(ProviderTest, OpenReadsTheCountOnceAndADroppedTableRaisesAtUpdate) {
  MakeTable("t", {{"v", ado::adVarWChar, 10}});
  const ado::RecordsetPtr rs = OpenSet("t");
  // Rows and even the table going behind the record set's back are not
  // seen until Update: no row asks the database anything.
  m_db->Query("INSERT INTO \"t\" VALUES ('a'), ('b');");
  EXPECT_EQ(0, rs->GetRecordCount());
  m_db->Query("DROP TABLE \"t\";");
  for (int i = 0; i < 2; ++i) {
    rs->AddNew();
    rs->GetFields()->GetItem("v")->PutValue("x");
    EXPECT_EQ(i + 1, rs->GetRecordCount());
  }
  const _com_error e = Raised([&] { rs->Update(); });
  EXPECT_EQ(ado::kErrNoSuchTable, e.Error()) << e.Description().GetString();
  EXPECT_EQ(m_db->Provider(), e.Source());
  // Nothing was stored, so the rows wait for the next Update.
  EXPECT_EQ(2, rs->GetRecordCount());
  rs->Close();
  EXPECT_EQ(ado::adStateClosed, rs->GetState());

  // The provider's message names the table, in code page 936.
  const _com_error missing = Raised([&] { OpenSet("记录表"); });
  EXPECT_EQ(ado::kErrNoSuchTable, missing.Error()) << missing.Description().GetString();
  EXPECT_EQ(m_db->Provider(), missing.Source());
  EXPECT_NE(-1, missing.Description().Find("记录表")) << missing.Description().GetString();
}

// Texts are looked at eight bytes at a time: a NUL or a Chinese character
// at the start, in the middle or at the end of every length up to two words
// and a byte is found.
TEST_P(ProviderTest, ANulOrAWideCharacterIsFoundAnywhereInAText) {
  MakeTable("t", {{"v", ado::adVarWChar, 20}});
  const ado::RecordsetPtr rs = OpenSet("t");
  std::vector<std::string> want;
  for (int len = 2; len <= 17; ++len) {
    for (int at : {0, len / 2, len - 1}) {
      std::string nul(static_cast<size_t>(len), 'a');
      nul[static_cast<size_t>(at)] = '\0';
      rs->AddNew();
      const ado::FieldPtr v = rs->GetFields()->GetItem("v");
      EXPECT_EQ(ado::kErrFail, Raised([&] { v->PutValue(CString(nul.data(), len)); }).Error()) << len << " " << at;
      rs->CancelUpdate();
      // "中" in code page 936 is two bytes, stored as its UTF-8 three.
      std::string wide(static_cast<size_t>(len - 2), 'a');
      wide.insert(static_cast<size_t>(std::min(at, len - 2)), "\xD6\xD0");
      rs->AddNew();
      rs->GetFields()->GetItem("v")->PutValue(CString(wide.data(), len));
      std::string utf8 = std::string(static_cast<size_t>(len - 2), 'a');
      utf8.insert(static_cast<size_t>(std::min(at, len - 2)), "中");
      want.push_back(utf8);
    }
  }
  rs->Update();
  ExpectSameTexts(want);
}

// A cell keeps its room from row to row and from put to put: a text put
// over one of the same length, or of another, is stored whole, at every
// length around the word sizes, in a row of its own and in the rows of the
// next batch, which take the same cells again.
TEST_P(ProviderTest, ATextPutOverAnotherIsStoredWhole) {
  MakeTable("t", {{"v", ado::adVarWChar, 40}});
  const ado::RecordsetPtr rs = OpenSet("t");
  std::vector<std::string> want;
  for (int batch = 0; batch < 2; ++batch) {
    for (int len = 0; len <= 34; ++len) {
      std::string first(static_cast<size_t>(len), 'a'), last;
      for (int i = 0; i < len; ++i) last += static_cast<char>('A' + (i * 7 + batch) % 26);
      rs->AddNew();
      const ado::FieldPtr v = rs->GetFields()->GetItem("v");
      // Shorter, then the length, then the same length again.
      if (len > 1) v->PutText(std::string_view(first.data(), static_cast<size_t>(len - 1)));
      v->PutValue(CString(first.data(), len));
      v->PutText(last);
      want.push_back(last);
    }
    rs->Update();
  }
  ExpectSameTexts(want);
}

// A table made again with other columns behind the session's back: what
// the session knew of it gives way at the latest when an insert fails.
// (PostgreSQL keeps the columns of the tables it opened; the SQLite ODBC
// driver may list the old columns once after another connection changed
// them.)
TEST_P(ProviderTest, ATableMadeAgainWithOtherColumnsIsReadAfresh) {
  MakeTable("t", {{"v", ado::adVarWChar, 10}});
  OpenSet("t")->Close();
  m_db->Query("DROP TABLE \"t\"; CREATE TABLE \"t\" (\"w\" varchar(10));");
  for (int attempt = 0; attempt < 2; ++attempt) {
    const ado::RecordsetPtr rs = OpenSet("t");
    const ado::FieldsPtr fields = rs->GetFields();
    if (fields->GetItem(0L)->GetName() == "w") {
      rs->AddNew();
      fields->GetItem("w")->PutValue("x");
      rs->Update();
      break;
    }
    // The columns of the table as it was: its insert fails.
    rs->AddNew();
    fields->GetItem("v")->PutValue("x");
    Raised([&] { rs->Update(); });
  }
  EXPECT_EQ(Rows{{"x"}}, m_db->Query("SELECT \"w\" FROM \"t\";"));
}

TEST_P(ProviderTest, TooLongTextIsRefusedWhereItIsPut) {
  MakeTable("t", {{"v", ado::adVarWChar, 5}, {"n", ado::adInteger, 15}});
  const ado::RecordsetPtr rs = OpenSet("t");
  // The size counts characters, whatever their width in bytes.
  static const struct {
    _variant_t value;
    const char* stored;  // null: refused
  } kCases[] = {
      {"abcde", "abcde"},
      {"abcdef", nullptr},
      {"中文字符串", "中文字符串"},
      {"中文字符串长", nullptr},
      {"ab中文c", "ab中文c"},
      {"ab中文cd", nullptr},
      {"", ""},
      {12345, "12345"},
      {123456, nullptr},
  };
  std::vector<std::string> want;
  for (const auto& c : kCases) {
    rs->AddNew();
    const ado::FieldPtr v = rs->GetFields()->GetItem("v");
    v->PutValue("keep");
    if (c.stored) {
      v->PutValue(c.value);
      want.push_back(c.stored);
    } else {
      const _com_error e = Raised([&] { v->PutValue(c.value); });
      EXPECT_EQ(ado::kErrDataOverflow, e.Error()) << c.value.text().GetString();
      // The row keeps what it held before.
      EXPECT_EQ("keep", v->GetValue().text());
      rs->CancelUpdate();
    }
  }
  rs->Update();
  ExpectSameTexts(want);
}

// One record set object opened on one table, closed, then opened on another
// (as the store switches): the fields are the second table's, by name and
// by place, and its texts are converted for it.
TEST_P(ProviderTest, ARecordSetOpenedAgainTakesTheNewTablesColumns) {
  MakeTable("first", {{"位号名", ado::adVarWChar, 20}, {"n", ado::adInteger, 0}});
  MakeTable("second", {{"m", ado::adInteger, 0}, {"位号名", ado::adVarWChar, 20}, {"备注", ado::adVarWChar, 20}});
  ado::RecordsetPtr rs;
  rs.CreateInstance();
  for (const char* table : {"first", "second", "first"}) {
    rs->Open(table, m_conn, ado::adOpenStatic, ado::adLockOptimistic, ado::adCmdTable);
    const ado::FieldsPtr f = rs->GetFields();
    const bool second = std::string(table) == "second";
    ASSERT_EQ(second ? 3 : 2, f->GetCount());
    EXPECT_EQ(CString(second ? "m" : "位号名"), f->GetItem(0L)->GetName());
    rs->AddNew();
    f->GetItem("位号名")->PutValue("流量计");
    f->GetItem(second ? "m" : "n")->PutValue(7);
    if (second) f->GetItem("备注")->PutValue("高高报警");
    rs->Update();
    rs->Close();
  }
  EXPECT_EQ((Rows{{"流量计", "7"}, {"流量计", "7"}}), m_db->Query("SELECT \"位号名\", n FROM \"first\";"));
  EXPECT_EQ((Rows{{"7", "流量计", "高高报警"}}), m_db->Query("SELECT m, \"位号名\", \"备注\" FROM \"second\";"));
}

// A session keeps what it prepared for the last few tables it opened or
// wrote: a record set held open while a dozen others come and go, and
// written between each of them, still stores, and a table opened again
// after them takes its rows.
TEST_P(ProviderTest, RowsGoToEachOfManyTablesOpenedInTurn) {
  constexpr int kTables = 12;
  for (int i = 0; i < kTables; ++i) MakeTable(CString(("t" + std::to_string(i)).c_str()), {{"n", ado::adInteger, 0}});
  const ado::RecordsetPtr held = OpenSet("t0");
  ado::RecordsetPtr rs;
  rs.CreateInstance();
  Rows heldRows;
  for (int round = 0; round < 2; ++round) {
    for (int i = 1; i < kTables; ++i) {
      rs->Open(CString(("t" + std::to_string(i)).c_str()), m_conn, ado::adOpenStatic, ado::adLockOptimistic,
               ado::adCmdTable);
      rs->AddNew();
      rs->GetFields()->GetItem("n")->PutValue(round * 100 + i);
      rs->Update();
      rs->Close();
      held->AddNew();
      held->GetFields()->GetItem("n")->PutValue(1000 + round * 100 + i);
      held->Update();
      heldRows.push_back({std::to_string(1000 + round * 100 + i)});
    }
  }
  EXPECT_EQ(heldRows, m_db->Query("SELECT n FROM \"t0\" ORDER BY n;"));
  for (int i = 1; i < kTables; ++i)
    EXPECT_EQ((Rows{{std::to_string(i)}, {std::to_string(100 + i)}}),
              m_db->Query("SELECT n FROM \"t" + std::to_string(i) + "\" ORDER BY n;"))
        << i;
}

TEST_P(ProviderTest, ValuesAreConvertedToTheColumnsType) {
  MakeTable("t", {{"s", ado::adVarWChar, 20}, {"n", ado::adInteger, 0}, {"d", ado::adDouble, 0}});
  const ado::RecordsetPtr rs = OpenSet("t");
  static const struct {
    const char* column;
    _variant_t value;
    const char* stored;  // an SQL literal equal to what is stored; null: refused
  } kCases[] = {
      {"n", " 42 ", "42"},   {"n", 2.6, "3"},       {"n", "4x", nullptr}, {"n", 3e10, nullptr}, {"d", 7, "7"},
      {"d", "-1.5", "-1.5"}, {"d", "abc", nullptr}, {"s", -17, "'-17'"},  {"s", 0.5, "'0.5'"},
  };
  for (const auto& c : kCases) {
    rs->AddNew();
    const ado::FieldPtr f = rs->GetFields()->GetItem(c.column);
    if (!c.stored) {
      EXPECT_EQ(ado::kErrFail, Raised([&] { f->PutValue(c.value); }).Error()) << c.column;
      rs->CancelUpdate();
      continue;
    }
    f->PutValue(c.value);
    rs->Update();
    const Rows r =
        m_db->Query("SELECT count(*) FROM \"t\" WHERE \"" + std::string(c.column) + "\" = " + c.stored + ";");
    EXPECT_EQ(Rows{{"1"}}, r) << c.column << " " << c.stored;
    m_db->Query("DELETE FROM \"t\";");
  }
}

TEST_P(ProviderTest, ARefusedRowDoesNotTakeTheOthersWithIt) {
  m_db->Query("CREATE TABLE \"chk\" (\"v\" VARCHAR(10) CHECK (\"v\" <> 'bad'), \"n\" INTEGER);");
  const ado::RecordsetPtr rs = OpenSet("chk");
  const char* values[] = {"good1", "bad", "good2", "bad", "good3"};
  for (const char* v : values) {
    rs->AddNew();
    rs->GetFields()->GetItem("v")->PutValue(v);
  }
  const _com_error e = Raised([&] { rs->Update(); });
  EXPECT_EQ(m_db->Provider(), e.Source());
  CString lower = e.Description();
  lower.MakeLower();
  // MariaDB names the constraint, not its kind.
  EXPECT_NE(-1, lower.Find(m_db->family() == TestDb::kMariaDbServer ? "constraint" : "check"))
      << e.Description().GetString();
  EXPECT_EQ((Rows{{"good1"}, {"good2"}, {"good3"}}), m_db->Query("SELECT \"v\" FROM \"chk\" ORDER BY 1;"));
  // The refused rows are gone from the count and from the next batch.
  EXPECT_EQ(3, rs->GetRecordCount());
  rs->AddNew();
  rs->GetFields()->GetItem("v")->PutValue("good4");
  rs->Update();
  EXPECT_EQ(4, RowsIn("chk"));
  EXPECT_EQ(4, rs->GetRecordCount());
  // A refused first row, alone or before others (a driver may roll the
  // whole transaction back for it), and a batch of one row, which may take
  // another way to the database.
  for (const std::vector<const char*>& batch :
       {std::vector<const char*>{"bad"}, std::vector<const char*>{"bad", "good5", "bad", "good6"}}) {
    const long before = rs->GetRecordCount();
    long good = 0;
    for (const char* v : batch) {
      rs->AddNew();
      rs->GetFields()->GetItem("v")->PutValue(v);
      good += std::string(v) != "bad";
    }
    EXPECT_EQ(m_db->Provider(), Raised([&] { rs->Update(); }).Source());
    EXPECT_EQ(before + good, rs->GetRecordCount());
    EXPECT_EQ(before + good, RowsIn("chk"));
  }
}

// A store's position goes in with the rows of its batch and only with them:
// a batch of one row or many, one with a refused row (the others and the
// mark stay), and a batch that fails whole (the mark stays where it was).
TEST_P(ProviderTest, AProgressMarkIsCommittedWithItsRowsOrNotAtAll) {
  m_db->Query("CREATE TABLE \"chk\" (\"v\" VARCHAR(10), \"n\" INTEGER CHECK (\"n\" <> 7));");
  EXPECT_EQ(0, m_conn->ReadProgress("k1"));
  EXPECT_EQ(0, m_conn->ReadProgress("k1"));  // made once, read again
  const ado::RecordsetPtr rs = OpenSet("chk");
  const auto batch = [&](std::vector<int> ns, int64_t seq) {
    for (int n : ns) {
      rs->AddNew();
      rs->GetFields()->GetItem("n")->PutValue(n);
    }
    rs->PutProgress("k1", seq);
    rs->Update();
  };
  batch({1}, 1);
  EXPECT_EQ(1, m_conn->ReadProgress("k1"));
  batch({2, 3, 4}, 4);
  EXPECT_EQ(4, m_conn->ReadProgress("k1"));
  EXPECT_EQ(m_db->Provider(), Raised([&] { batch({5, 7, 8}, 7); }).Source());
  EXPECT_EQ(7, m_conn->ReadProgress("k1"));
  EXPECT_EQ(6, RowsIn("chk"));
  EXPECT_EQ(0, m_conn->ReadProgress("k2"));  // each key its own row
  // The whole batch refused: the table is gone, neither rows nor mark go in.
  rs->AddNew();
  rs->GetFields()->GetItem("n")->PutValue(9);
  rs->PutProgress("k1", 9);
  m_db->Query("DROP TABLE \"chk\";");
  Raised([&] { rs->Update(); });
  EXPECT_EQ(7, m_conn->ReadProgress("k1"));
  // A key is never spliced into SQL as it comes.
  EXPECT_EQ(ado::kErrFail, Raised([&] { m_conn->ReadProgress("k'; DROP TABLE x; --"); }).Error());
  EXPECT_EQ(ado::kErrFail, Raised([&] { m_conn->ReadProgress(""); }).Error());
}

// Batches of one to eight rows, refused rows anywhere in them (first, last,
// all, none), texts of changing lengths so that the parameter arrays are
// laid out anew from batch to batch: every row not refused is stored once,
// byte for byte, and nothing else. A driver that keeps pointing at an
// earlier batch's memory sends foreign bytes or writes into ours, which
// reading back the values (not counting them) shows within a few rounds.
TEST_P(ProviderTest, RefusedRowsAnywhereInBatchesLeaveTheOthersWhole) {
  m_db->Query("CREATE TABLE \"chk\" (\"v\" VARCHAR(40), \"n\" INTEGER CHECK (\"n\" % 7 <> 0), \"w\" VARCHAR(6));");
  const ado::RecordsetPtr rs = OpenSet("chk");
  std::mt19937 random(22);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  const char* const pieces[] = {"a", "位号", "Z9", "值", " ", "-"};
  Rows stored;
  int id = 0;
  for (int round = 0; round < 60; ++round) {
    const int size = pick(1, 8);
    bool anyRefused = false;
    for (int r = 0; r < size; ++r) {
      ++id;
      // Rounds 0-3 refuse the first row, the last, every row and none.
      const bool refuse = round == 0   ? r == 0
                          : round == 1 ? r == size - 1
                          : round == 2 ? true
                          : round == 3 ? false
                                       : pick(0, 3) == 0;
      std::string v = "r" + std::to_string(id) + ":";
      for (int k = pick(0, 12); k > 0; --k) v += fw::Utf8ToCp936(pieces[pick(0, 5)]).GetString();
      const std::string w = std::string(static_cast<size_t>(pick(1, 6)), static_cast<char>('a' + round % 26));
      const int n = refuse ? 7 * id : 7 * id + pick(1, 6);
      rs->AddNew();
      rs->GetFields()->GetItem("v")->PutValue(v.c_str());
      rs->GetFields()->GetItem("n")->PutValue(static_cast<long>(n));
      rs->GetFields()->GetItem("w")->PutValue(w.c_str());
      if (refuse) anyRefused = true;
      if (!refuse) stored.push_back({v, std::to_string(n), w});
    }
    if (anyRefused)
      EXPECT_EQ(m_db->Provider(), Raised([&] { rs->Update(); }).Source()) << "round " << round;
    else
      rs->Update();
    ASSERT_EQ(static_cast<long>(stored.size()), rs->GetRecordCount()) << "round " << round;
  }
  EXPECT_EQ(stored, m_db->Query("SELECT \"v\", \"n\", \"w\" FROM \"chk\" ORDER BY \"n\";"));
}

// Batches of thousands of rows, many times what one message of COPY data
// carries: nothing of one is in the database before its Update, whatever
// else the session runs meanwhile, and a refused row, a record set closed,
// a session interrupted or closed leave it as they leave a small batch.
TEST_P(ProviderTest, ALargeBatchGoesInAtItsUpdateOnly) {
  m_db->Query("CREATE TABLE \"big\" (\"v\" VARCHAR(200), \"n\" INTEGER CHECK (\"n\" <> 1500));");
  m_db->Query("CREATE TABLE \"other\" (\"v\" VARCHAR(200), \"n\" INTEGER);");
  const std::string filler(150, 'x');
  int next = 0;
  const auto add = [&](const ado::RecordsetPtr& to, int rows) {
    for (int i = 0; i < rows; ++i, ++next) {
      to->AddNew();
      to->GetFields()->GetItem("v")->PutValue((filler + std::to_string(next)).c_str());
      to->GetFields()->GetItem("n")->PutValue(next);
    }
  };
  const auto numbers = [&](const char* table) {
    return m_db->Query(std::string("SELECT count(DISTINCT \"n\"), count(*), min(\"n\"), max(\"n\") FROM \"") + table +
                       "\";");
  };
  EXPECT_EQ(0, m_conn->ReadProgress("k1"));  // the mark's row made, as a store does first
  const ado::RecordsetPtr rs = OpenSet("big");
  // The 1501st of 3000 rows refused: the others and the mark go in.
  add(rs, 3000);
  EXPECT_EQ(0, RowsIn("big"));
  rs->PutProgress("k1", 3000);
  EXPECT_EQ(m_db->Provider(), Raised([&] { rs->Update(); }).Source());
  EXPECT_EQ(3000, m_conn->ReadProgress("k1"));
  EXPECT_EQ((Rows{{"2999", "2999", "0", "2999"}}), numbers("big"));

  // Another table opened (its columns read from the database), filled and
  // committed in the middle of a batch.
  add(rs, 2000);  // 3000 to 4999
  const ado::RecordsetPtr other = OpenSet("other");
  add(other, 2000);  // 5000 to 6999
  add(rs, 1000);     // 7000 to 7999
  EXPECT_EQ(0, RowsIn("other"));
  other->Update();
  rs->PutProgress("k1", 7999);
  rs->Update();
  EXPECT_EQ(7999, m_conn->ReadProgress("k1"));
  EXPECT_EQ((Rows{{"2000", "2000", "5000", "6999"}}), numbers("other"));
  EXPECT_EQ((Rows{{"5999", "5999", "0", "7999"}}), numbers("big"));

  // Closed with its batch pending: none of it is stored, and the session
  // goes on.
  add(rs, 3000);
  rs->Close();
  EXPECT_EQ(7999, m_conn->ReadProgress("k1"));
  const ado::RecordsetPtr again = OpenSet("big");
  add(again, 10);  // 11000 to 11009
  again->Update();
  EXPECT_EQ(6009, RowsIn("big"));

  add(again, 3000);
  if (Pg() && !m_db->odbc()) {
    // As a store's Close does from its own thread: the session is lost.
    m_conn->Interrupt();
    EXPECT_EQ(ado::kErrConnection, Raised([&] { again->Update(); }).Error());
  }
  m_conn->Close();
  EXPECT_EQ(ado::kErrState, Raised([&] { again->Update(); }).Error());
  EXPECT_EQ((Rows{{"6009", "6009", "0", "11009"}}), numbers("big"));
}

TEST_P(ProviderTest, DeleteDropsTheTableAtThatPosition) {
  for (const char* n : {"a", "b", "c"}) MakeTable(n, {{"v", ado::adInteger, 0}});
  ado::TablesPtr tables = m_catalog->GetTables();
  ASSERT_EQ(3, tables->GetCount());
  tables->Delete(1);
  EXPECT_EQ(2, tables->GetCount());
  EXPECT_EQ("c", tables->GetItem(1)->GetName());
  EXPECT_EQ((std::vector<std::string>{"a", "c"}), Listed());
  EXPECT_EQ(ado::kErrNoSuchColumn, Raised([&] { tables->Delete(2); }).Error());

  m_db->Query("DROP TABLE \"c\";");
  const _com_error e = Raised([&] { tables->Delete(1); });
  EXPECT_EQ(ado::kErrNoSuchTable, e.Error()) << e.Description().GetString();
  EXPECT_EQ(m_db->Provider(), e.Source());
  EXPECT_EQ(std::vector<std::string>{"a"}, Listed());
}

TEST_P(ProviderTest, HostileNamesAndValuesStayInert) {
  m_db->Query("CREATE TABLE \"victim\" (x INTEGER); INSERT INTO \"victim\" VALUES (1);");
  const char* tableNames[] = {
      "a\"b", "x'; DROP TABLE victim; --", "表\"); DELETE FROM victim; --", "semi;colon", "back\\slash",
  };
  const char* columns[] = {"c\"1", "c'; DROP TABLE victim; --", "位号值(字符型)"};
  const char* values[] = {
      "'); DROP TABLE victim; --",
      "tab\there",
      "line\nfeed\r\n",
      "back\\slash\\N",
      "\\N",
      // After whole words with nothing to escape, and in the last one.
      "eight ok\ttab",
      "sixteen bytes ok\\N\nfeed",
      "a\tb\\c",
      // Texts of under four bytes, and of 32 or more, each of which the
      // put looks at otherwise.
      "\t",
      "\\",
      "a\n",
      "thirty-two bytes and then some\ttab",
      // Chinese characters whose second byte in code page 936 is 0x5C, a
      // backslash in ASCII: they hold none.
      "淺漒瀄",
      "quote\"'",
      // A driver once appended a NUL to wide texts holding this character.
      "高高报警",
  };
  for (const char* table : tableNames) {
    std::vector<std::tuple<const char*, ado::DataTypeEnum, long>> defs;
    for (const char* c : columns) defs.emplace_back(c, ado::adVarWChar, 40);
    MakeTable(table, defs);
    const ado::RecordsetPtr rs = OpenSet(table);
    for (const char* v : values) {
      rs->AddNew();
      for (const char* c : columns) rs->GetFields()->GetItem(c)->PutValue(v);
    }
    rs->Update();
    std::string select = "SELECT ";
    for (const char* c : columns) select += TestDb::Quote(c) + ", ";
    select += "1 FROM " + TestDb::Quote(table) + ";";
    Rows want;
    for (const char* v : values) want.push_back({v, v, v, "1"});
    Rows got = m_db->Query(select);
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(want, got) << table;
    if (Pg()) {
      // One xmin: the values went in as one COPY, not row by row after the
      // server misread them.
      EXPECT_EQ(Rows{{"1"}}, m_db->Query("SELECT count(DISTINCT xmin::text) FROM " + TestDb::Quote(table) + ";"))
          << table;
    }
  }
  std::vector<std::string> want(std::begin(tableNames), std::end(tableNames));
  want.push_back("victim");
  std::vector<std::string> listed = Listed();
  std::sort(want.begin(), want.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(want, listed);
  EXPECT_EQ(1, RowsIn("victim"));

  // The names work for dropping too.
  ado::TablesPtr tables = m_catalog->GetTables();
  for (short i = tables->GetCount() - 1; i >= 0; --i)
    if (tables->GetItem(i)->GetName() != "victim") tables->Delete(i);
  EXPECT_EQ(std::vector<std::string>{"victim"}, Listed());
}

TEST_P(ProviderTest, ObjectsOfAClosedConnectionRaise) {
  MakeTable("t", {{"v", ado::adInteger, 0}});
  const ado::RecordsetPtr rs = OpenSet("t");
  const ado::TablesPtr tables = m_catalog->GetTables();
  rs->AddNew();
  m_conn->Close();
  EXPECT_EQ(ado::adStateClosed, m_conn->GetState());
  EXPECT_EQ(ado::kErrState, Raised([&] { m_catalog->GetTables(); }).Error());
  EXPECT_EQ(ado::kErrState, Raised([&] { tables->Delete(0); }).Error());
  EXPECT_EQ(ado::kErrState, Raised([&] { rs->Update(); }).Error());
  EXPECT_EQ(ado::kErrState, Raised([&] { OpenSet("t"); }).Error());

  // A field outliving its record set, and calls through empty pointers.
  const ado::FieldPtr f = rs->GetFields()->GetItem("v");
  rs->Close();
  EXPECT_EQ(ado::kErrState, Raised([&] { f->PutValue(1); }).Error());
  EXPECT_EQ(ado::kErrState, Raised([&] { rs->AddNew(); }).Error());
  ado::RecordsetPtr none;
  EXPECT_EQ(ado::kErrInvalidPointer, Raised([&] { none->AddNew(); }).Error());

  m_conn->Open(m_db->ConnectionString(), "", "", ado::adOptionUnspecified);
  EXPECT_EQ(std::vector<std::string>{"t"}, Listed());
}

INSTANTIATE_TEST_SUITE_P(Providers, ProviderTest,
                         ::testing::Values(TestDb::kSqlite, TestDb::kPostgres, TestDb::kOdbcSqlite,
                                           TestDb::kOdbcPostgres, TestDb::kOdbcMariaDb),
                         [](const ::testing::TestParamInfo<TestDb::Kind>& info) {
                           return std::string(TestDb::KindName(info.param));
                         });

}  // namespace
