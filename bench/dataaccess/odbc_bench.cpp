// Rows per second through the ODBC provider, side by side with the same
// driver used directly, doing the least that the same job needs:
//   BM_*Direct  one prepared insert, the 100 rows of a batch bound as
//               parameter arrays (column-wise, SQL_ATTR_PARAMSET_SIZE; row
//               by row where the driver takes no arrays), texts already
//               UTF-8, autocommit off and a commit per 100 rows
//   BM_*Layer   the store's calls per row: AddNew, ten puts by column name,
//               the record count read twice, Update per 100 rows
// for the SQLite3 ODBC driver on a file in a temporary folder and the
// MariaDB driver on the server of ORDELLA_TEST_MARIADB
// (scripts/mariadb-test-cluster; skipped without it). An iteration is one
// batch; rates are of wall-clock time, the median of repetitions interleaved
// at random, and the ratios layer/direct are printed at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "RecordSchema.h"
#include "dataaccess/Ado.h"
#include "dataaccess/ConnectionString.h"
#include "framework/Codepage.h"

// After our own headers: the ODBC headers define BOOL as a macro.
// clang-format off
#include <sql.h>
#include <sqlext.h>
// clang-format on

namespace {

namespace fs = std::filesystem;

constexpr int kBatch = 100;
fs::path g_root;

// A cycle of records as a host hands them over: texts in code page 936.
struct Record {
  const char* event;
  const char* tag;
  const char* type;
  const char* boolText;
  int n;
  double d;
  const char* text;
};
const Record kRecords[] = {
    {"周期采样", "FIC101.PV", "实型", "", 0, 50.125, " "},
    {"ALM1", "FIC101", "整型      ", "", 25, 0.0, " "},
    {"泵启停", "P101.RUN", "布尔型    ", "ON", 0, 0.0, " "},
    {"工况", "UNIT1.STATE", "字符型", "", 0, 0.0, "正常"},
    {"周期采样", "TI201.PV", "实型", "", 0, 181.5, " "},
    {"批次", "BATCH.NO", "整型      ", "", 20080318, 0.0, " "},
    {"阀门动作", "XV102.OPEN", "布尔型    ", "OFF", 0, 0.0, " "},
    {"周期采样", "LIC301.PV", "实型", "", 0, -3.75, " "},
};
constexpr int kCycle = sizeof kRecords / sizeof kRecords[0];

CString TimeText(int row) {
  // A new second every 50 rows, as a busy host would give them.
  CString s;
  s.Format("2008.03.18 %02d:%02d:%02d", 8 + row / 50 / 3600 % 10, row / 50 / 60 % 60, row / 50 % 60);
  return s;
}

ado::ConnectionPtr Open(const CString& text) {
  ado::ConnectionPtr c;
  c.CreateInstance();
  c->Open(text, "", "", ado::adOptionUnspecified);
  return c;
}

void MakeRecordTable(const ado::ConnectionPtr& conn, const CString& name) {
  ado::CatalogPtr catalog;
  catalog.CreateInstance();
  catalog->PutActiveConnection(conn);
  ado::TablesPtr tables = catalog->GetTables();
  for (short i = 0; i < tables->GetCount(); ++i)
    if (tables->GetItem(i)->GetName() == name) tables->Delete(i);
  ado::TablePtr t;
  t.CreateInstance();
  t->PutName(name);
  for (const ColumnDef& c : kRecordColumns)
    t->GetColumns()->Append(c.pszName, static_cast<ado::DataTypeEnum>(c.type), c.size);
  tables->Append(t);
}

// The store's calls for one record: its column names held as CStrings, its
// texts as the host's CStrings, the fixed texts as literals.
void AddRecord(const ado::RecordsetPtr& rs, const Record& r, const CString& time) {
  static const CString names[kColumnCount] = {
      kRecordColumns[0].pszName, kRecordColumns[1].pszName, kRecordColumns[2].pszName, kRecordColumns[3].pszName,
      kRecordColumns[4].pszName, kRecordColumns[5].pszName, kRecordColumns[6].pszName, kRecordColumns[7].pszName};
  const CString event(r.event), tag(r.tag), text(r.text);
  rs->AddNew();
  ado::FieldsPtr fields = rs->GetFields();
  const auto put = [&](int column, const ado::_variant_t& v) { fields->GetItem(names[column])->PutValue(v); };
  put(0, event);
  put(1, tag);
  put(5, 0);
  put(6, 0.0);
  put(7, text);
  put(2, r.type);
  put(5, r.n);
  put(6, r.d);
  put(4, r.boolText);
  put(3, time);
  benchmark::DoNotOptimize(rs->GetRecordCount());
  benchmark::DoNotOptimize(rs->GetRecordCount());
}

void RunLayer(benchmark::State& state, const CString& connection, const CString& table) {
  ado::ConnectionPtr conn = Open(connection);
  MakeRecordTable(conn, table);
  ado::RecordsetPtr rs;
  rs.CreateInstance();
  rs->Open(table, conn, ado::adOpenStatic, ado::adLockOptimistic, ado::adCmdTable);
  int row = 0;
  CString time = TimeText(0);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i, ++row) {
      if (row % 50 == 0) time = TimeText(row);
      AddRecord(rs, kRecords[row % kCycle], time);
    }
    rs->Update();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  rs->Close();
  conn->Close();
}

std::string Diagnostic(SQLSMALLINT type, SQLHANDLE h) {
  SQLCHAR state[6] = {}, text[1024] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &length);
  return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
}

// One column of a batch as ODBC's column-wise arrays: texts of a fixed
// width, UTF-8.
struct Column {
  size_t width = 0;
  std::vector<char> text;
  std::vector<SQLINTEGER> ints;
  std::vector<SQLDOUBLE> doubles;
  std::vector<SQLLEN> lengths;
};

// The driver straight: `odbc` is the connection string for SQLDriverConnect.
void RunDirect(benchmark::State& state, const CString& ours, const std::string& odbc, const std::string& table) {
  {
    ado::ConnectionPtr c = Open(ours);
    MakeRecordTable(c, table.c_str());
  }
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT st = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(odbc.c_str())),
                                      SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT))) {
    state.SkipWithError(Diagnostic(SQL_HANDLE_DBC, dbc).c_str());
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return;
  }
  SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  const std::string sql = "INSERT INTO " + table + " VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
  SQLPrepare(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  const bool arrays =
      SQL_SUCCEEDED(SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kBatch), 0));
  const size_t rows = arrays ? kBatch : 1;

  struct Raw {
    std::string event, tag, type, boolText, text;
    int n;
    double d;
  };
  std::vector<Raw> records;
  for (const Record& r : kRecords)
    records.push_back({fw::Cp936ToUtf8(std::string(r.event)), fw::Cp936ToUtf8(std::string(r.tag)),
                       fw::Cp936ToUtf8(std::string(r.type)), r.boolText, fw::Cp936ToUtf8(std::string(r.text)), r.n,
                       r.d});
  Column cols[8];
  for (int c = 0; c < 8; ++c) {
    cols[c].width = static_cast<size_t>(kRecordColumns[c].size) * 4 + 1;
    cols[c].text.resize(rows * cols[c].width);
    cols[c].ints.resize(rows);
    cols[c].doubles.resize(rows);
    cols[c].lengths.resize(rows);
    SQLRETURN rc;
    if (c == 5)
      rc = SQLBindParameter(st, 6, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, cols[c].ints.data(), 0,
                            cols[c].lengths.data());
    else if (c == 6)
      rc = SQLBindParameter(st, 7, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, cols[c].doubles.data(), 0,
                            cols[c].lengths.data());
    else
      rc = SQLBindParameter(st, static_cast<SQLUSMALLINT>(c + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                            static_cast<SQLULEN>(kRecordColumns[c].size), 0, cols[c].text.data(),
                            static_cast<SQLLEN>(cols[c].width), cols[c].lengths.data());
    if (!SQL_SUCCEEDED(rc)) state.SkipWithError(Diagnostic(SQL_HANDLE_STMT, st).c_str());
  }
  const auto putText = [&](int c, size_t at, const std::string& s) {
    std::memcpy(&cols[c].text[at * cols[c].width], s.data(), s.size());
    cols[c].lengths[at] = static_cast<SQLLEN>(s.size());
  };
  int row = 0;
  std::string time = TimeText(0).str();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i, ++row) {
      if (row % 50 == 0) time = TimeText(row).str();
      const Raw& r = records[row % kCycle];
      const size_t at = arrays ? static_cast<size_t>(i) : 0;
      putText(0, at, r.event);
      putText(1, at, r.tag);
      putText(2, at, r.type);
      putText(3, at, time);
      putText(4, at, r.boolText);
      cols[5].ints[at] = r.n;
      cols[6].doubles[at] = r.d;
      putText(7, at, r.text);
      if (!arrays && !SQL_SUCCEEDED(SQLExecute(st))) state.SkipWithError(Diagnostic(SQL_HANDLE_STMT, st).c_str());
    }
    if (arrays && !SQL_SUCCEEDED(SQLExecute(st))) state.SkipWithError(Diagnostic(SQL_HANDLE_STMT, st).c_str());
    SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

// ---- SQLite3 ODBC driver ----

std::string SqliteOdbc(const char* file) { return "Driver=SQLite3;Database=" + (g_root / file).string(); }

void BM_OdbcSqliteLayer(benchmark::State& state) {
  RunLayer(state, CString(("Provider=ODBC;" + SqliteOdbc("layer.db")).c_str()), "records");
}

void BM_OdbcSqliteDirect(benchmark::State& state) {
  RunDirect(state, CString(("Provider=ODBC;" + SqliteOdbc("direct.db")).c_str()), SqliteOdbc("direct.db"), "records");
}

// ---- MariaDB ODBC driver ----

const char* MariaConnection() {
  const char* m = std::getenv("ORDELLA_TEST_MARIADB");
  return m && *m ? m : nullptr;
}

void BM_OdbcMariaDbLayer(benchmark::State& state) {
  if (!MariaConnection()) {
    state.SkipWithError("ORDELLA_TEST_MARIADB is not set");
    return;
  }
  RunLayer(state, MariaConnection(), "bench_layer");
}

void BM_OdbcMariaDbDirect(benchmark::State& state) {
  if (!MariaConnection()) {
    state.SkipWithError("ORDELLA_TEST_MARIADB is not set");
    return;
  }
  // The same pairs, without our Provider key.
  ado::ConnectionProperties props;
  CString error;
  ado::ParseConnectionString(MariaConnection(), props, error);
  std::string odbc;
  for (const auto& [key, value] : props.items())
    if (key != "provider") odbc += key + "=" + value + ";";
  RunDirect(state, MariaConnection(), odbc, "bench_direct");
}

void Setup(benchmark::internal::Benchmark* b) {
  b->MinTime(0.5)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_OdbcSqliteDirect)->Apply(Setup);
BENCHMARK(BM_OdbcSqliteLayer)->Apply(Setup);
BENCHMARK(BM_OdbcMariaDbDirect)->Apply(Setup);
BENCHMARK(BM_OdbcMariaDbLayer)->Apply(Setup);

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/ordella-bench-odbc-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_root = tmpl;
  RatioReporter reporter;
  RunInterleaved(argc, argv, reporter);
  reporter.PrintRatio("ODBC SQLite", "BM_OdbcSqliteLayer", "BM_OdbcSqliteDirect", 0.8, "direct");
  reporter.PrintRatio("ODBC MariaDB", "BM_OdbcMariaDbLayer", "BM_OdbcMariaDbDirect", 0.8, "direct");
  benchmark::Shutdown();
  fs::remove_all(g_root);
  // A script that runs the benchmark learns of a missed goal from the exit.
  return bench::ExitStatus();
}
