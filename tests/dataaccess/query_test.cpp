// Record sets opened on a query, the same on SQLite and PostgreSQL (natively
// and through ODBC) and on MariaDB through ODBC: rows
// ordered by a column's bytes and, among equals, as they were stored;
// conditions on texts bound as values (quotes, pattern characters and
// Chinese text mean themselves, "*" any run of characters); a summary row;
// the rows read forward and never changed; and a connection opened with
// Mode=Read that changes nothing. Rows are put in with the database's own
// client (TestDb).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "TestDb.h"
#include "dataaccess/Ado.h"

namespace {

using ado::_variant_t;
using dt::Raised;
using dt::TestDb;

class QueryTest : public ::testing::TestWithParam<TestDb::Kind> {
 protected:
  void SetUp() override {
    std::string skip;
    m_db = TestDb::Make(GetParam(), &skip);
    if (!m_db) GTEST_SKIP() << skip;
    m_conn.CreateInstance();
    m_conn->Open(m_db->ConnectionString(), "", "", ado::adOptionUnspecified);
  }

  // A table of a text and an integer, rows put in this order.
  void MakeTable(const std::string& table, const std::string& column,
                 const std::vector<std::pair<std::string, int>>& rows) {
    std::string sql =
        "CREATE TABLE " + TestDb::Quote(table) + " (" + TestDb::Quote(column) + " varchar(20), k integer);";
    for (const auto& [text, k] : rows)
      sql +=
          "INSERT INTO " + TestDb::Quote(table) + " VALUES (" + TestDb::Literal(text) + ", " + std::to_string(k) + ");";
    m_db->Query(sql);
  }

  ado::RecordsetPtr Open(const ado::RowQuery& q) {
    ado::RecordsetPtr rs;
    rs.CreateInstance();
    rs->OpenQuery(q, m_conn);
    return rs;
  }

  // Every row's text and integer, as "text:k".
  std::vector<std::string> Read(const ado::RowQuery& q) {
    ado::RecordsetPtr rs = Open(q);
    std::vector<std::string> out;
    for (; !rs->GetEndOfFile(); rs->MoveNext()) {
      const _variant_t text = rs->GetFields()->GetItem(0L)->GetValue();
      const _variant_t k = rs->GetFields()->GetItem(1L)->GetValue();
      EXPECT_EQ(k.kind(), _variant_t::kInt);
      out.push_back((text.kind() == _variant_t::kEmpty ? std::string("NULL") : text.text().str()) + ":" +
                    std::to_string(k.intValue()));
    }
    return out;
  }

  std::unique_ptr<TestDb> m_db;
  ado::ConnectionPtr m_conn;
};

TEST_P(QueryTest, OrdersByBytesThenAsStored) {
  MakeTable("T", "t", {{"b", 1}, {"a", 2}, {"b", 3}, {"a", 4}, {"c", 5}, {"B", 6}, {"中", 7}});
  ado::RowQuery q;
  q.table = "T";
  q.orderBy = "t";
  // "B" before "a" and a Chinese text after both, by bytes, in any locale.
  EXPECT_EQ(Read(q), (std::vector<std::string>{"B:6", "a:2", "a:4", "b:1", "b:3", "c:5", "中:7"}));
  q.orderBy = CString();
  EXPECT_EQ(Read(q), (std::vector<std::string>{"b:1", "a:2", "b:3", "a:4", "c:5", "B:6", "中:7"}));
}

// Enough rows, stored out of order and with many equal texts, that an
// order made by a sort shows whether it is stable; the texts read in
// place, as a reader of many rows does (the literals here are code page
// 936, whose order of these texts is that of their UTF-8).
TEST_P(QueryTest, ManyEqualTextsKeepTheirStoredOrder) {
  std::vector<std::pair<std::string, int>> rows;
  for (int i = 0; i < 600; ++i) rows.emplace_back((i % 3 == 0 ? "中" : "k") + std::to_string(i * 7 % 13), i);
  MakeTable("M", "t", rows);
  std::vector<std::pair<std::string, int>> expected = rows;
  std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  ado::RowQuery q;
  q.table = "M";
  q.orderBy = "t";
  ado::RecordsetPtr rs = Open(q);
  ado::FieldsPtr f = rs->GetFields();
  size_t at = 0;
  for (; !rs->GetEndOfFile() && at < expected.size(); rs->MoveNext(), ++at) {
    std::string_view text;
    ASSERT_TRUE(f->GetItem(0L)->GetTextView(text));
    const int k = f->GetItem(1L)->GetValue().intValue();
    std::string_view none;
    EXPECT_FALSE(f->GetItem(1L)->GetTextView(none)) << "an integer is no text";
    ASSERT_EQ(std::string(text) + ":" + std::to_string(k),
              expected[at].first + ":" + std::to_string(expected[at].second))
        << "row " << at;
  }
  EXPECT_EQ(at, expected.size());
  EXPECT_TRUE(rs->GetEndOfFile());

  q.orderBy = "no such column";
  EXPECT_NE(Raised([&] { Open(q); }).Error(), 0) << "an order by a column the table lacks";
  q.bSummary = true;
  EXPECT_NE(Raised([&] { Open(q); }).Error(), 0) << "first and last of a column the table lacks";
}

TEST_P(QueryTest, ConditionsAreValuesNeverStatementText) {
  // A table and a column whose names need quoting, texts that mean
  // something to SQL or to a pattern.
  const std::string table = "表\"1", column = "名 'x'";
  MakeTable(
      table, column,
      {{"it's", 1}, {"a_b", 2}, {"axb", 3}, {"a%b", 4}, {"a?b", 5}, {"a[b", 6}, {"中文", 7}, {"a*b", 8}, {"高高", 9}});
  static const struct {
    std::vector<const char*> anyOf;
    const char* lowest;
    const char* highest;
    std::vector<std::string> rows;
  } kCases[] = {
      {{"it's"}, nullptr, nullptr, {"it's:1"}},
      {{"x", "it's", "axb"}, nullptr, nullptr, {"axb:3", "it's:1"}},
      {{"a_*"}, nullptr, nullptr, {"a_b:2"}},
      {{"a%*"}, nullptr, nullptr, {"a%b:4"}},
      {{"a?*"}, nullptr, nullptr, {"a?b:5"}},
      {{"a[*"}, nullptr, nullptr, {"a[b:6"}},
      {{"a*b"}, nullptr, nullptr, {"a%b:4", "a*b:8", "a?b:5", "a[b:6", "a_b:2", "axb:3"}},
      {{"中*"}, nullptr, nullptr, {"中文:7"}},
      // A driver once appended a NUL to wide values holding this character.
      {{"高高"}, nullptr, nullptr, {"高高:9"}},
      {{}, "高", nullptr, {"高高:9"}},
      {{"*'*", "a%b"}, nullptr, nullptr, {"a%b:4", "it's:1"}},
      {{}, "a%b", "a[b", {"a%b:4", "a*b:8", "a?b:5", "a[b:6"}},
      {{"a*"}, "a?", "a_c", {"a?b:5", "a[b:6", "a_b:2"}},
      {{"nothing"}, nullptr, nullptr, {}},
  };
  for (const auto& c : kCases) {
    ado::RowQuery q;
    q.table = CString(table.c_str());
    q.orderBy = CString(column.c_str());
    ado::RowCondition cond;
    cond.column = CString(column.c_str());
    for (const char* v : c.anyOf) cond.anyOf.emplace_back(v);
    if (c.lowest) cond.lowest = CString(c.lowest);
    if (c.highest) cond.highest = CString(c.highest);
    q.conditions.push_back(cond);
    std::string shown;
    for (const char* v : c.anyOf) shown += std::string(v) + " ";
    EXPECT_EQ(Read(q), c.rows) << shown << (c.lowest ? c.lowest : "") << ".." << (c.highest ? c.highest : "");
  }
  // Nothing was changed on the way.
  EXPECT_EQ(m_db->Query("SELECT count(*) FROM " + TestDb::Quote(table) + ";")[0][0], "9");
}

TEST_P(QueryTest, SummaryCountsAndGivesFirstAndLast) {
  MakeTable("S", "t", {{"2008.03.18 09:00:00", 1}, {"2008.03.18 08:00:00", 2}, {"2008.03.18 10:00:00", 3}});
  ado::RowQuery q;
  q.table = "S";
  q.orderBy = "t";
  q.bSummary = true;
  ado::RecordsetPtr rs = Open(q);
  ASSERT_FALSE(rs->GetEndOfFile());
  ado::FieldsPtr f = rs->GetFields();
  EXPECT_EQ(f->GetItem(0L)->GetValue().intValue(), 3);
  EXPECT_EQ(f->GetItem(1L)->GetValue().text(), CString("2008.03.18 08:00:00"));
  EXPECT_EQ(f->GetItem(2L)->GetValue().text(), CString("2008.03.18 10:00:00"));

  ado::RowCondition none;
  none.column = "t";
  none.anyOf.emplace_back("never");
  q.conditions.push_back(none);
  rs = Open(q);
  f = rs->GetFields();
  EXPECT_EQ(f->GetItem(0L)->GetValue().intValue(), 0);
  EXPECT_EQ(f->GetItem(1L)->GetValue().kind(), _variant_t::kEmpty);
}

TEST_P(QueryTest, ValuesComeBackInTheirTypes) {
  m_db->Query(
      "CREATE TABLE \"V\" (\"位号名\" varchar(30), i integer, r double precision, n varchar(5));"
      "INSERT INTO \"V\" VALUES ('流量计101', -7, 3.5, NULL);");
  ado::RowQuery q;
  q.table = "V";
  ado::RecordsetPtr rs = Open(q);
  ado::FieldsPtr f = rs->GetFields();
  ASSERT_EQ(f->GetCount(), 4);
  EXPECT_EQ(f->GetItem(CString("位号名"))->GetValue().text(), CString("流量计101"));
  EXPECT_EQ(f->GetItem(CString("位号名"))->GetName(), CString("位号名"));
  EXPECT_EQ(f->GetItem(CString("i"))->GetValue().intValue(), -7);
  EXPECT_EQ(f->GetItem(CString("r"))->GetValue().kind(), _variant_t::kDouble);
  EXPECT_EQ(f->GetItem(CString("r"))->GetValue().doubleValue(), 3.5);
  EXPECT_EQ(f->GetItem(CString("n"))->GetValue().kind(), _variant_t::kEmpty);
  rs->MoveNext();
  EXPECT_TRUE(rs->GetEndOfFile());
  EXPECT_EQ(Raised([&] { f->GetItem(0L)->GetValue(); }).Error(), ado::kErrState) << "no row is current";
  EXPECT_EQ(Raised([&] { rs->MoveNext(); }).Error(), ado::kErrState);
}

TEST_P(QueryTest, RowsOfAQueryCannotBeChanged) {
  MakeTable("R", "t", {{"a", 1}});
  ado::RowQuery q;
  q.table = "R";
  ado::RecordsetPtr rs = Open(q);
  EXPECT_EQ(rs->GetRecordCount(), -1);
  EXPECT_EQ(Raised([&] { rs->AddNew(); }).Error(), ado::kErrState);
  EXPECT_EQ(Raised([&] { rs->GetFields()->GetItem(0L)->PutValue(_variant_t("b")); }).Error(), ado::kErrState);
  EXPECT_EQ(Raised([&] { rs->OpenQuery(q, m_conn); }).Error(), ado::kErrState) << "already open";
  rs->Close();
  EXPECT_EQ(rs->GetState(), ado::adStateClosed);
  EXPECT_EQ(m_db->Query("SELECT t FROM \"R\";")[0][0], "a");
}

TEST_P(QueryTest, AMissingTableIsNamedAsMissing) {
  ado::RowQuery q;
  q.table = "NoSuchTable";
  ado::RecordsetPtr rs;
  rs.CreateInstance();
  const ado::_com_error e = Raised([&] { rs->OpenQuery(q, m_conn); });
  EXPECT_EQ(e.Error(), ado::kErrNoSuchTable) << e.Description().GetString();
  EXPECT_EQ(e.Source(), CString(m_db->Provider()));
}

TEST_P(QueryTest, ReadModeChangesNothing) {
  MakeTable("W", "t", {{"a", 1}});
  ado::ConnectionPtr reader;
  reader.CreateInstance();
  reader->Open(m_db->ConnectionString() + ";Mode=Read", "", "", ado::adOptionUnspecified);
  ado::CatalogPtr catalog;
  catalog.CreateInstance();
  catalog->PutActiveConnection(reader);
  ado::TablePtr t;
  t.CreateInstance();
  t->PutName("New");
  t->GetColumns()->Append("c", ado::adInteger, 0);
  Raised([&] { catalog->GetTables()->Append(t); });
  ado::TablesPtr tables = catalog->GetTables();
  ASSERT_EQ(tables->GetCount(), 1);
  Raised([&] { tables->Delete(0); });
  EXPECT_EQ(m_db->Query("SELECT count(*) FROM \"W\";")[0][0], "1");

  // Reading works the same.
  ado::RowQuery q;
  q.table = "W";
  ado::RecordsetPtr rs;
  rs.CreateInstance();
  rs->OpenQuery(q, reader);
  EXPECT_FALSE(rs->GetEndOfFile());
}

// Reals are stored as they were put, to the last bit, whether they go in a
// batch or as a row of their own: short decimals, the ones printed with the
// most digits, and the edges. SQLite and MariaDB keep no sign on a zero, and
// through the SQLite ODBC driver reals keep 15 significant digits.
TEST_P(QueryTest, RealsComeBackBitForBit) {
  m_db->Query("CREATE TABLE \"R\" (k integer, r double precision);");
  std::vector<double> values = {0.0,
                                -0.0,
                                0.1,
                                -3.75,
                                50.125,
                                181.5,
                                0.05,
                                -0.000001,
                                1e-7,
                                123456.7,
                                1e15,
                                -1e15,
                                1e16,
                                1e22,
                                9007199254740993.0,
                                2251799813685249.5,
                                4503599627370497.0,
                                1e300,
                                5e-324,
                                2.2250738585072014e-308,
                                0.30000000000000004,
                                -1234567.125,
                                99999.999999};
  std::mt19937_64 rng(11);
  for (int i = 0; i < 300; ++i) {
    // Decimals of up to eight places, and bit patterns of every magnitude.
    const double tens[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
    values.push_back(static_cast<double>(static_cast<int64_t>(rng() % 2000000001) - 1000000000) / tens[i % 9]);
    double d;
    uint64_t bits = rng();
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) values.push_back(d);
  }
  ado::RecordsetPtr rs;
  rs.CreateInstance();
  rs->Open("R", m_conn, ado::adOpenStatic, ado::adLockOptimistic, ado::adCmdTable);
  for (size_t i = 0; i < values.size(); ++i) {
    rs->AddNew();
    rs->GetFields()->GetItem("k")->PutValue(static_cast<int>(i));
    rs->GetFields()->GetItem("r")->PutValue(values[i]);
    // The first rows one at a time, the rest in one batch.
    if (i < 8) rs->Update();
  }
  rs->Update();
  rs->Close();

  ado::RowQuery q;
  q.table = "R";
  ado::RecordsetPtr back = Open(q);
  size_t i = 0;
  for (; !back->GetEndOfFile(); back->MoveNext(), ++i) {
    const int k = back->GetFields()->GetItem(CString("k"))->GetValue().intValue();
    ASSERT_TRUE(k >= 0 && static_cast<size_t>(k) < values.size());
    const double want = values[static_cast<size_t>(k)];
    const double d = back->GetFields()->GetItem(CString("r"))->GetValue().doubleValue();
    if (m_db->family() == TestDb::kPostgresServer) {
      EXPECT_EQ(std::signbit(d), std::signbit(want)) << want;
    }
    if (GetParam() == TestDb::kOdbcSqlite) {
      EXPECT_NEAR(d, want, std::fabs(want) * 1e-14) << want;
    } else {
      EXPECT_EQ(d, want) << std::hexfloat << want << " came back as " << d;
    }
  }
  EXPECT_EQ(i, values.size());
}

TEST(QueryReadMode, MakesNoSqliteFile) {
  std::string skip;
  auto db = TestDb::Make(TestDb::kSqlite, &skip);
  const std::filesystem::path file = db->dir() / "absent.db";
  ado::ConnectionPtr c;
  c.CreateInstance();
  const ado::_com_error e = Raised([&] {
    c->Open(CString(("Provider=SQLite;Data Source=" + file.string() + ";Mode=Read").c_str()), "", "",
            ado::adOptionUnspecified);
  });
  EXPECT_EQ(e.Error(), ado::kErrConnection);
  EXPECT_FALSE(std::filesystem::exists(file));
}

INSTANTIATE_TEST_SUITE_P(Providers, QueryTest,
                         ::testing::Values(TestDb::kSqlite, TestDb::kPostgres, TestDb::kOdbcSqlite,
                                           TestDb::kOdbcPostgres, TestDb::kOdbcMariaDb),
                         [](const ::testing::TestParamInfo<TestDb::Kind>& i) {
                           // The native names as they were, so that test names stay.
                           if (i.param == TestDb::kSqlite) return std::string("Sqlite");
                           if (i.param == TestDb::kPostgres) return std::string("Postgres");
                           return std::string(TestDb::KindName(i.param));
                         });

}  // namespace
