// Rows per second through the data-access layer, side by side with the raw
// client library doing the least that the same job needs:
//   BM_SqliteRaw      sqlite3: one prepared insert, a transaction per 100
//                     rows, WAL and synchronous=NORMAL, values already UTF-8
//   BM_SqliteLayer    the store's calls per row: AddNew, ten puts by column
//                     name, the record count read twice, Update per 100 rows
//   BM_PostgresRaw    libpq: one COPY per 100 rows, its data built from
//                     values already UTF-8
//   BM_PostgresLayer  as BM_SqliteLayer, on the cluster of ORDELLA_TEST_PG
//   BM_PairRaw, BM_PairLayer    the same two on the failover pair of
//                     ORDELLA_TEST_PG_HA (its host list, reaching the
//                     primary, each commit waiting for the standby)
//   BM_PairRaw20, BM_PairLayer20  twenty clients at once on the pair, each a
//                     session and a table of its own: rows per second of
//                     them all
// An iteration is one batch of 100 rows; rates are of wall-clock time, the
// median of repetitions interleaved at random, and the ratios layer/raw are
// printed at the end. SQLite files go to a temporary folder, removed at the
// end; the PostgreSQL cases are skipped when ORDELLA_TEST_PG is not set, the
// pair's when ORDELLA_TEST_PG_HA is not.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "RecordSchema.h"
#include "dataaccess/Ado.h"
#include "dataaccess/ConnectionString.h"
#include "framework/Codepage.h"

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

ado::ConnectionPtr Open(const CString& text) {
  ado::ConnectionPtr c;
  c.CreateInstance();
  c->Open(text, "", "", ado::adOptionUnspecified);
  return c;
}

// The store's calls for one record (its columns and their order).
// The store's calls for one record: its column names held as CStrings, its
// texts as the host's CStrings, the fixed texts as literals.
void AddRecord(const ado::RecordsetPtr& rs, const Record& r, const CString& time) {
  static const CString names[kColumnCount] = {
      kRecordColumns[0].pszName, kRecordColumns[1].pszName, kRecordColumns[2].pszName, kRecordColumns[3].pszName,
      kRecordColumns[4].pszName, kRecordColumns[5].pszName, kRecordColumns[6].pszName, kRecordColumns[7].pszName};
  const CString event(r.event), tag(r.tag), text(r.text);  // as a CExtractInfo holds them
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

// The record values in UTF-8, as a raw client would hold them.
struct RawRecord {
  std::string event, tag, type, boolText, text;
  int n;
  double d;
};
std::vector<RawRecord> RawRecords() {
  std::vector<RawRecord> out;
  for (const Record& r : kRecords)
    out.push_back({fw::Cp936ToUtf8(r.event), fw::Cp936ToUtf8(r.tag), fw::Cp936ToUtf8(r.type), r.boolText,
                   fw::Cp936ToUtf8(r.text), r.n, r.d});
  return out;
}

// ---- SQLite ----

CString SqliteConnection(const char* file) {
  return CString(("Provider=SQLite;Data Source=" + (g_root / file).string()).c_str());
}

void BM_SqliteLayer(benchmark::State& state) { RunLayer(state, SqliteConnection("layer.db"), "records"); }

void BM_SqliteRaw(benchmark::State& state) {
  {
    ado::ConnectionPtr c = Open(SqliteConnection("raw.db"));
    MakeRecordTable(c, "records");
  }
  sqlite3* db = nullptr;
  sqlite3_open_v2((g_root / "raw.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
  std::string sql = "INSERT INTO records VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
  sqlite3_stmt *insert, *begin, *commit;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr);
  sqlite3_prepare_v2(db, "BEGIN", -1, &begin, nullptr);
  sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr);
  const std::vector<RawRecord> records = RawRecords();
  int row = 0;
  std::string time = TimeText(0).str();
  for (auto _ : state) {
    sqlite3_step(begin);
    sqlite3_reset(begin);
    for (int i = 0; i < kBatch; ++i, ++row) {
      if (row % 50 == 0) time = TimeText(row).str();
      const RawRecord& r = records[row % kCycle];
      sqlite3_bind_text(insert, 1, r.event.data(), static_cast<int>(r.event.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert, 2, r.tag.data(), static_cast<int>(r.tag.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert, 3, r.type.data(), static_cast<int>(r.type.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert, 4, time.data(), static_cast<int>(time.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert, 5, r.boolText.data(), static_cast<int>(r.boolText.size()), SQLITE_STATIC);
      sqlite3_bind_int(insert, 6, r.n);
      sqlite3_bind_double(insert, 7, r.d);
      sqlite3_bind_text(insert, 8, r.text.data(), static_cast<int>(r.text.size()), SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
      sqlite3_reset(insert);
    }
    sqlite3_step(commit);
    sqlite3_reset(commit);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  sqlite3_finalize(insert);
  sqlite3_finalize(begin);
  sqlite3_finalize(commit);
  sqlite3_close(db);
}

// ---- PostgreSQL ----

const char* PgConnection() {
  const char* pg = std::getenv("ORDELLA_TEST_PG");
  return pg && *pg ? pg : nullptr;
}

void BM_PostgresLayer(benchmark::State& state) {
  if (!PgConnection()) {
    state.SkipWithError("ORDELLA_TEST_PG is not set");
    return;
  }
  RunLayer(state, PgConnection(), "bench_layer");
}

void AppendCopyText(std::string& out, const std::string& s) {
  for (char c : s) {
    if (c == '\\' || c == '\t' || c == '\n' || c == '\r') out += '\\';
    out += c;
  }
}

// One COPY per batch on a libpq session of its own, made from the same
// keys as the layer's (a host list and target_session_attrs too).
void RunRaw(benchmark::State& state, const char* connection, const std::string& table) {
  {
    ado::ConnectionPtr c = Open(connection);
    MakeRecordTable(c, table.c_str());
  }
  ado::ConnectionProperties props;
  CString error;
  ado::ParseConnectionString(connection, props, error);
  auto get = [&](const char* k) { return props.Find(k) ? *props.Find(k) : std::string(); };
  const std::string host = get("host"), port = get("port"), db = get("database"), user = get("user id"),
                    password = get("password"), attrs = get("target session attrs");
  const char* keywords[] = {"host", "port", "dbname", "user", "password", "client_encoding", "target_session_attrs",
                            nullptr};
  const char* values[] = {host.c_str(),
                          port.c_str(),
                          db.c_str(),
                          user.c_str(),
                          password.c_str(),
                          "UTF8",
                          attrs.empty() ? "any" : attrs.c_str(),
                          nullptr};
  PGconn* conn = PQconnectdbParams(keywords, values, 0);
  if (PQstatus(conn) != CONNECTION_OK) {
    state.SkipWithError(PQerrorMessage(conn));
    PQfinish(conn);
    return;
  }
  const std::vector<RawRecord> records = RawRecords();
  std::string copy = "COPY " + table + " FROM STDIN";
  std::string data;
  int row = 0;
  std::string time = TimeText(0).str();
  char num[32];
  for (auto _ : state) {
    data.clear();
    for (int i = 0; i < kBatch; ++i, ++row) {
      if (row % 50 == 0) time = TimeText(row).str();
      const RawRecord& r = records[row % kCycle];
      AppendCopyText(data, r.event);
      data += '\t';
      AppendCopyText(data, r.tag);
      data += '\t';
      AppendCopyText(data, r.type);
      data += '\t';
      AppendCopyText(data, time);
      data += '\t';
      AppendCopyText(data, r.boolText);
      data += '\t';
      data.append(num, std::to_chars(num, num + sizeof num, r.n).ptr);
      data += '\t';
      data.append(num, std::to_chars(num, num + sizeof num, r.d).ptr);
      data += '\t';
      AppendCopyText(data, r.text);
      data += '\n';
    }
    PQclear(PQexec(conn, copy.c_str()));
    PQputCopyData(conn, data.data(), static_cast<int>(data.size()));
    PQputCopyEnd(conn, nullptr);
    PGresult* res = PQgetResult(conn);
    if (PQresultStatus(res) != PGRES_COMMAND_OK) state.SkipWithError(PQresultErrorMessage(res));
    PQclear(res);
    while ((res = PQgetResult(conn))) PQclear(res);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  PQfinish(conn);
}

void BM_PostgresRaw(benchmark::State& state) {
  if (!PgConnection()) {
    state.SkipWithError("ORDELLA_TEST_PG is not set");
    return;
  }
  RunRaw(state, PgConnection(), "bench_raw");
}

// ---- The failover pair ----

const char* PairConnection() {
  const char* pg = std::getenv("ORDELLA_TEST_PG_HA");
  return pg && *pg ? pg : nullptr;
}

// "bench_pair_raw" for the single client, "bench_pair_raw_7" for the
// eighth of several.
std::string PairTable(const benchmark::State& state, const char* base) {
  return state.threads() == 1 ? std::string(base) : std::string(base) + "_" + std::to_string(state.thread_index());
}

void PairRaw(benchmark::State& state) {
  if (!PairConnection()) {
    state.SkipWithError("ORDELLA_TEST_PG_HA is not set");
    return;
  }
  RunRaw(state, PairConnection(), PairTable(state, "bench_pair_raw"));
}

void PairLayer(benchmark::State& state) {
  if (!PairConnection()) {
    state.SkipWithError("ORDELLA_TEST_PG_HA is not set");
    return;
  }
  RunLayer(state, PairConnection(), PairTable(state, "bench_pair_layer").c_str());
}

void BM_PairRaw(benchmark::State& state) { PairRaw(state); }
void BM_PairLayer(benchmark::State& state) { PairLayer(state); }
void BM_PairRaw20(benchmark::State& state) { PairRaw(state); }
void BM_PairLayer20(benchmark::State& state) { PairLayer(state); }

// Repetitions, interleaved at random with those of the others (main turns
// that on), and their medians compared: the ratios hold up on a busy machine.
void Setup(benchmark::internal::Benchmark* b) {
  b->MinTime(0.5)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_SqliteRaw)->Apply(Setup);
BENCHMARK(BM_SqliteLayer)->Apply(Setup);
BENCHMARK(BM_PostgresRaw)->Apply(Setup);
BENCHMARK(BM_PostgresLayer)->Apply(Setup);
BENCHMARK(BM_PairRaw)->Apply(Setup);
BENCHMARK(BM_PairLayer)->Apply(Setup);
BENCHMARK(BM_PairRaw20)->Apply(Setup)->Threads(20);
BENCHMARK(BM_PairLayer20)->Apply(Setup)->Threads(20);

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/ordella-bench-da-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_root = tmpl;
  RatioReporter reporter;
  RunInterleaved(argc, argv, reporter);
  reporter.PrintRatio("SQLite", "BM_SqliteLayer", "BM_SqliteRaw", 0.9);
  reporter.PrintRatio("PostgreSQL", "BM_PostgresLayer", "BM_PostgresRaw", 0.9);
  reporter.PrintRatio("Pair", "BM_PairLayer", "BM_PairRaw", 0.9);
  reporter.PrintRatio("Pair, 20 at once", "BM_PairLayer20", "BM_PairRaw20", 0.9);
  benchmark::Shutdown();
  fs::remove_all(g_root);
  // The PostgreSQL tables stay for a look at what landed; the next run remakes them.
  // A script that runs the benchmark learns of a missed goal from the exit.
  return bench::ExitStatus();
}
