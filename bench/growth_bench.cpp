// How the store's costs grow with what it keeps, each against the raw
// operation measured alongside it in the same run (the two interleaved,
// each round's ratio taken, and the median of those ratios set against the
// goal):
//   start-up      InitializeData among N record sets, against listing the
//                 folder (text, N = 10, 1000, 100000, in UTC, Asia/Shanghai
//                 and Europe/Berlin), or against connecting and running the
//                 catalog query filtered by the prefix (SQLite, PostgreSQL,
//                 N = 10, 1000, 5000, with 3000 tables of another prefix)
//   rollover      a record of a new window, keep 1000 (nothing pruned) and
//                 keep 10 (the oldest goes), against close + create (+ remove)
//                 of a file, or CREATE + first row (+ DROP) + commit
//   switch        records alternating between two kept windows, against
//                 reopening a file and writing a line, or one prepared insert
//                 and its commit
//   appends       records per second against the write limit (memcpy into a
//                 64 KiB buffer + write(2)) and spdlog's file sink, prepared
//                 sqlite3 inserts per 100 rows, libpq COPY per 100 rows
//   memory        RSS after 10^6 and 10^7 records (text, and SQLite), and the
//                 heap of a list of kept sets per entry beyond its name
// --quick (or ORDELLA_BENCH_QUICK=1) shrinks the sizes and repetitions for a
// look in a few seconds. PostgreSQL needs ORDELLA_TEST_PG
// (scripts/pg-test-cluster); without it those rows say so. Files go to one
// temporary folder, removed at the end; the PostgreSQL tables are dropped.
#include <dirent.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <malloc.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ExtractInfo.h"
#include "OrdellaDll.h"
#include "RecordSchema.h"
#include "RecordSetRules.h"
#include "dataaccess/ConnectionString.h"
#include "framework/Codepage.h"

namespace {

namespace fs = std::filesystem;

fs::path g_root;
bool g_quick = false;
int g_misses = 0;

// ---- Timing and the table ----

double NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Pair {
  double store = 0, raw = 0;  // medians, ns per operation
  double ratio = 0;           // median of each round's store / raw
};

// reps rounds of one raw operation then one store operation, each timed;
// setup runs untimed before each store operation. The ratio is taken
// round by round, as the VM's speed drifts within a run.
Pair Interleaved(int reps, const std::function<void()>& raw, const std::function<void()>& store,
                 const std::function<void()>& setup = nullptr) {
  std::vector<double> r, s, ratios;
  for (int i = 0; i < reps; ++i) {
    double t = NowNs();
    raw();
    r.push_back(NowNs() - t);
    if (setup) setup();
    t = NowNs();
    store();
    s.push_back(NowNs() - t);
    ratios.push_back(s.back() / r.back());
  }
  return Pair{Median(s), Median(r), Median(ratios)};
}

std::string Us(double ns) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", ns / 1000);
  return b;
}

// One line of the table: the case, the store's and the raw's time (or
// rate), their ratio and the goal. bAtMost: the ratio store/raw must stay at
// most goal; else rates, store/raw at least goal. `paired`, when given, is
// the ratio measured round by round, which is printed instead.
void Row(const std::string& what, double store, double raw, double goal, bool bAtMost, const char* unit = "us",
         double paired = 0) {
  if (store <= 0 || raw <= 0) {
    std::printf("  %-46s %12s %12s %7s\n", what.c_str(), "-", "-", "n/a");
    return;
  }
  const double r = paired > 0 ? paired : store / raw;
  const bool met = bAtMost ? r <= goal : r >= goal;
  if (!met) ++g_misses;
  const bool rate = std::strcmp(unit, "us") != 0;
  std::printf("  %-46s %12s %12s %7.2f  (%s %.2f) %s\n", what.c_str(),
              rate ? std::to_string(static_cast<long>(store)).c_str() : Us(store).c_str(),
              rate ? std::to_string(static_cast<long>(raw)).c_str() : Us(raw).c_str(), r, bAtMost ? "<=" : ">=", goal,
              met ? "" : "MISSED");
  std::fflush(stdout);
}

void Row(const std::string& what, const Pair& p, double goal) { Row(what, p.store, p.raw, goal, true, "us", p.ratio); }

void Header(const char* title, const char* unit = "us") {
  std::printf("\n%s\n  %-46s %12s %12s %7s  goal\n", title, "case", (std::string("store ") + unit).c_str(),
              (std::string("raw ") + unit).c_str(), "ratio");
}

void SetZone(const char* zone) {
  setenv("TZ", zone, 1);
  tzset();
}

std::string Fail(const CString& err) { return fw::Cp936ToUtf8(err.view()); }

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "ordella_bench_growth: %s\n", what.c_str());
  std::exit(1);
}

// ---- Records ----

CExtractInfo Record(const char* event, const char* tag, int type, double value, const char* text = nullptr) {
  CExtractInfo info;
  info.csEventName = fw::Utf8ToCp936(event);
  info.csTagName = fw::Utf8ToCp936(tag);
  info.nTagType = type;
  info.bValue = value != 0;
  info.nValue = static_cast<int>(value);
  info.dValue = value;
  if (text) info.csValue = fw::Utf8ToCp936(text);
  return info;
}

std::vector<CExtractInfo> RecordCycle() {
  return {Record("周期采样", "FIC101.PV", kTagReal, 50.125), Record("ALM1", "FIC101", kTagInt, 25),
          Record("泵启停", "P101.RUN", kTagBool, 1),         Record("工况", "UNIT1.STATE", kTagString, 0, "正常"),
          Record("周期采样", "TI201.PV", kTagReal, 181.5),   Record("批次", "BATCH.NO", kTagInt, 20080318),
          Record("阀门动作", "XV102.OPEN", kTagBool, 0),     Record("周期采样", "LIC301.PV", kTagReal, -3.75)};
}

std::string Folder(const std::string& name) {
  const fs::path p = g_root / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p.string() + "/";
}

std::string WindowName(const std::string& prefix, int64_t start, int64_t seconds) {
  return MakeRecordSetName(prefix.c_str(), CTime(start), CTime(start + seconds - 1), 0).str();
}

// The hour that holds now, in the zone set: windows of 2 hours from there
// back, the newest covering now.
int64_t WindowNow() { return CTime::GetCurrentTime().GetTime() / 3600 * 3600 - 3600; }

int CountEntries(const std::string& folder) {
  int n = 0;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

// ---- Text mode ----

// A folder of n record sets of 2 hours, named in the zone set.
std::string TextFolder(const std::string& name, int n) {
  const std::string folder = Folder(name);
  const int64_t last = WindowNow();
  for (int k = 0; k < n; ++k) {
    const std::string path =
        folder + WindowName("GT", last - static_cast<int64_t>(k) * 7200, 7200) + kRecordSetExtension;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, "\r\n", 2) != 2) Die("cannot make " + path);
    ::close(fd);
  }
  return folder;
}

void TextGrowth(const std::vector<int>& sizes) {
  static const char* const kZones[] = {"UTC", "Asia/Shanghai", "Europe/Berlin"};
  const std::vector<CExtractInfo> cycle = RecordCycle();
  Header(
      "text mode: start-up, rollover and switch among N record sets (median us per operation; ratio: median of "
      "the rounds' ratios)");
  for (const char* zone : kZones) {
    SetZone(zone);
    for (int n : sizes) {
      const std::string folder = TextFolder("text", n);
      // Raw counterparts in a folder of their own on the same file system,
      // the files to remove made with the record sets, so that they are as
      // old as those the store prunes.
      const int rollovers = g_quick ? 20 : 100;
      const std::string rawFolder = Folder("text-raw");
      for (int i = 0; i < rollovers; ++i) {
        const int fd = ::open((rawFolder + "old" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, "\r\n", 2) != 2) Die("cannot make a file in " + rawFolder);
        ::close(fd);
      }
      const int reps = n <= 10 ? 400 : n <= 1000 ? 60 : g_quick ? 5 : 9;
      COrdellaDll dll;
      CString err;
      const Pair up = Interleaved(
          reps, [&] { CountEntries(folder); },
          [&] {
            if (!dll.InitializeData(folder.c_str(), "GT", 1, 2, 1000, err)) Die("InitializeData: " + Fail(err));
          },
          [&] { dll.Close(); });  // a start-up has no list of before to let go
      dll.Close();
      if (CountEntries(folder) != n) Die("start-up made or pruned a record set");
      const std::string tag = std::string(zone) + ", N=" + std::to_string(n);
      Row("start-up / listing, " + tag, up, 2.0);

      const std::string line =
          "ALM1                                              FIC101                        整型      "
          "2008.03.18 08:00:05      25\r\n";
      int rawFd = ::open((rawFolder + "cur").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      int serial = 0;
      for (int kind = 0; kind < 2; ++kind) {
        const UINT keep = kind == 0 ? 1000 : 10;
        if (!dll.InitializeData(folder.c_str(), "GT", 1, 2, keep, err)) Die("InitializeData: " + Fail(err));
        CExtractInfo info = cycle[1];
        int64_t t = WindowNow() + 86400 * (kind + 1) * 40;  // windows after all others
        int removed = 0;
        const Pair roll = Interleaved(
            rollovers,
            [&] {
              ::close(rawFd);
              rawFd = ::open((rawFolder + "new" + std::to_string(serial++)).c_str(),
                             O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
              if (::write(rawFd, line.data(), line.size()) < 0) Die("write");
              if (keep < 1000) ::unlink((rawFolder + "old" + std::to_string(removed++)).c_str());
            },
            [&] {
              t += 7200;
              info.tRecord = CTime(t);
              if (!dll.AddFields(info, err)) Die("AddFields: " + Fail(err));
            });
        Row(std::string("rollover, keep ") + std::to_string(keep) + ", " + tag, roll, 2.0);
      }
      // Switch: now, then a window six hours back, and so on.
      if (!dll.InitializeData(folder.c_str(), "GT", 1, 2, 1000, err)) Die("InitializeData: " + Fail(err));
      CExtractInfo info = cycle[1];
      const int64_t tNow = CTime::GetCurrentTime().GetTime();
      bool back = false;
      const Pair sw = Interleaved(
          g_quick ? 50 : 400,
          [&] {
            ::close(rawFd);
            rawFd = ::open((rawFolder + "cur").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (::write(rawFd, line.data(), line.size()) < 0) Die("write");
          },
          [&] {
            back = !back;
            info.tRecord = CTime(back ? tNow - 6 * 3600 : tNow);
            if (!dll.AddFields(info, err)) Die("AddFields: " + Fail(err));
          });
      dll.Close();
      ::close(rawFd);
      Row("switch / reopen + line, " + tag, sw, 3.0);
      fs::remove_all(rawFolder);
    }
  }
  fs::remove_all(g_root / "text");
  SetZone("UTC");
}

// ---- Text appends ----

std::vector<std::string> LibraryLines(const std::vector<CExtractInfo>& cycle) {
  const std::string folder = Folder("sample");
  std::string path;
  {
    COrdellaDll dll;
    CString err;
    if (!dll.InitializeData(folder.c_str(), "BS", 1, 24, 1000, err)) Die("InitializeData: " + Fail(err));
    const CTime now = CTime::GetCurrentTime();
    for (CExtractInfo info : cycle) {
      info.tRecord = now;
      if (!dll.AddFields(info, err)) Die("AddFields: " + Fail(err));
    }
    path = dll.GetTableName().str();
    dll.Close();
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  std::vector<std::string> lines;
  size_t pos = text.find('\n');
  while (pos != std::string::npos && pos + 1 < text.size()) {
    const size_t end = text.find('\n', pos + 1);
    if (end == std::string::npos) break;
    lines.push_back(text.substr(pos + 1, end - pos));
    pos = end;
  }
  fs::remove_all(folder);
  if (lines.size() != cycle.size()) Die("the sample lines were not read back");
  return lines;
}

// Records per second of each run, in rounds of `count` records. The VM's
// speed drifts from second to second (the same COPYs took 174 ms in one
// round and 408 ms in another), so each round is compared with itself:
// ratio[i] is the median over the rounds of run 0's rate over run i's, and
// the order of the runs turns from round to round so that neither always
// follows the other.
struct Rates {
  std::vector<double> rate;   // median records per second of each run
  std::vector<double> ratio;  // median of the rounds' rate[0] / rate[i]
};

Rates MeasureRates(int rounds, int64_t count, const std::vector<std::function<void(int64_t)>>& runs) {
  const size_t n = runs.size();
  std::vector<std::vector<double>> rates(n, std::vector<double>(static_cast<size_t>(rounds)));
  for (int r = 0; r < rounds; ++r)
    for (size_t k = 0; k < n; ++k) {
      const size_t i = (k + static_cast<size_t>(r)) % n;
      const double t = NowNs();
      runs[i](count);
      rates[i][static_cast<size_t>(r)] = static_cast<double>(count) * 1e9 / (NowNs() - t);
    }
  Rates out;
  for (size_t i = 0; i < n; ++i) {
    out.rate.push_back(Median(rates[i]));
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r)
      ratios.push_back(rates[0][static_cast<size_t>(r)] / rates[i][static_cast<size_t>(r)]);
    out.ratio.push_back(Median(ratios));
  }
  return out;
}

void TextAppends() {
  const std::vector<CExtractInfo> cycle = RecordCycle();
  const std::vector<std::string> lines = LibraryLines(cycle);
  const std::string folder = Folder("append");
  COrdellaDll dll;
  CString err;
  if (!dll.InitializeData(folder.c_str(), "BA", 1, 24, 1000, err)) Die("InitializeData: " + Fail(err));
  std::vector<CExtractInfo> records = cycle;
  const int64_t tBase = CTime::GetCurrentTime().GetTime();
  int64_t n = 0;
  const int fd = ::open((g_root / "limit.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::unique_ptr<char[]> buf(new char[64 * 1024]);
  size_t used = 0, li = 0;
  auto logger = std::make_shared<spdlog::logger>(
      "growth", std::make_shared<spdlog::sinks::basic_file_sink_st>((g_root / "spdlog.txt").string(), true));
  logger->set_pattern("%v");
  std::vector<spdlog::string_view_t> views;
  for (const std::string& l : lines) views.emplace_back(l.data(), l.size() - 1);
  size_t si = 0;
  const Rates r = MeasureRates(g_quick ? 3 : 15, g_quick ? 200000 : 500000,
                               {[&](int64_t count) {
                                  for (int64_t k = 0; k < count; ++k) {
                                    CExtractInfo& info = records[static_cast<size_t>(n % 8)];
                                    info.tRecord = CTime(tBase + (n++ / 1000) % 3600);
                                    if (!dll.AddFields(info, err)) Die("AddFields: " + Fail(err));
                                  }
                                },
                                [&](int64_t count) {
                                  for (int64_t k = 0; k < count; ++k) {
                                    const std::string& line = lines[li];
                                    if (++li == lines.size()) li = 0;
                                    if (used + line.size() > 64 * 1024) {
                                      if (::write(fd, buf.get(), used) < 0) Die("write");
                                      used = 0;
                                    }
                                    std::memcpy(buf.get() + used, line.data(), line.size());
                                    used += line.size();
                                  }
                                },
                                [&](int64_t count) {
                                  for (int64_t k = 0; k < count; ++k) {
                                    logger->info(views[si]);
                                    if (++si == views.size()) si = 0;
                                  }
                                }});
  dll.Close();
  ::close(fd);
  logger.reset();
  fs::remove_all(folder);
  fs::remove(g_root / "limit.txt");
  fs::remove(g_root / "spdlog.txt");
  Header("appends (records per second, median of interleaved rounds; ratio: median of the rounds' ratios)", "rec/s");
  Row("text / write limit", r.rate[0], r.rate[1], 0.75, false, "rec/s", r.ratio[1]);
  Row("text / spdlog basic_file_sink_st", r.rate[0], r.rate[2], 2.0, false, "rec/s", r.ratio[2]);
}

// ---- Database mode ----

// The store's table, as its providers make it. (This file is not built
// through the code page launcher: the schema's names are converted here.)
std::string TableDdl(const std::string& name, bool pg) {
  // Once: the raw rollover's timed loop makes tables with it.
  static const std::vector<std::string> kNames = [] {
    std::vector<std::string> names;
    for (const ColumnDef& c : kRecordColumns) names.push_back(fw::Cp936ToUtf8(c.pszName));
    return names;
  }();
  std::string sql = "CREATE TABLE \"" + name + "\" (";
  for (int i = 0; i < kColumnCount; ++i) {
    const ColumnDef& c = kRecordColumns[i];
    if (i) sql += ", ";
    sql += "\"" + kNames[static_cast<size_t>(i)] + "\" ";
    if (c.type == ColumnType::kInteger)
      sql += pg ? "integer" : "INTEGER";
    else if (c.type == ColumnType::kReal)
      sql += pg ? "double precision" : "REAL";
    else
      sql += (pg ? "varchar(" : "NVARCHAR(") + std::to_string(c.size) + ")";
  }
  return sql + ")";
}

const char kRowValues[] = "('ALM1', 'FIC101', '整型      ', '2008.03.18 08:00:05', '', 25, 0, ' ')";

// One raw session of either database: SQL text in, failures end the run.
class RawDb {
 public:
  virtual ~RawDb() = default;
  virtual void Exec(const std::string& sql) = 0;
  virtual std::vector<std::string> List(const std::string& prefix) = 0;  // the store's catalog query
  virtual void PrepareInsert(const std::string& table) = 0;
  virtual void InsertOne() = 0;  // the prepared insert of one row and its commit
  virtual void Append100(const std::string& table, int64_t& row) = 0;
};

class RawSqlite : public RawDb {
 public:
  explicit RawSqlite(const std::string& file) {
    if (sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
      Die("sqlite3_open_v2");
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=NORMAL");
  }
  ~RawSqlite() override {
    if (m_insert) sqlite3_finalize(m_insert);
    sqlite3_close(m_db);
  }
  void Exec(const std::string& sql) override {
    char* msg = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) Die(sql + ": " + (msg ? msg : ""));
  }
  std::vector<std::string> List(const std::string& prefix) override {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(m_db,
                       "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
                       "ESCAPE '\\' AND substr(CAST(name AS BLOB), 1, length(CAST(?1 AS BLOB))) = CAST(?1 AS BLOB) "
                       "ORDER BY name",
                       -1, &st, nullptr);
    sqlite3_bind_text(st, 1, prefix.data(), static_cast<int>(prefix.size()), SQLITE_STATIC);
    std::vector<std::string> names;
    while (sqlite3_step(st) == SQLITE_ROW)
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return names;
  }
  void PrepareInsert(const std::string& table) override {
    if (m_insert) sqlite3_finalize(m_insert);
    const std::string sql = "INSERT INTO \"" + table + "\" VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &m_insert, nullptr) != SQLITE_OK) Die(sqlite3_errmsg(m_db));
  }
  void Bind(int64_t row) {
    static const std::string kEvent = "周期采样", kTag = "FIC101.PV", kType = "实型";
    char time[32];
    std::snprintf(time, sizeof time, "2008.03.18 %02d:%02d:%02d", static_cast<int>(8 + row / 180000 % 10),
                  static_cast<int>(row / 3000 % 60), static_cast<int>(row / 50 % 60));
    sqlite3_bind_text(m_insert, 1, kEvent.data(), static_cast<int>(kEvent.size()), SQLITE_STATIC);
    sqlite3_bind_text(m_insert, 2, kTag.data(), static_cast<int>(kTag.size()), SQLITE_STATIC);
    sqlite3_bind_text(m_insert, 3, kType.data(), static_cast<int>(kType.size()), SQLITE_STATIC);
    sqlite3_bind_text(m_insert, 4, time, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(m_insert, 5, "", 0, SQLITE_STATIC);
    sqlite3_bind_int(m_insert, 6, 0);
    sqlite3_bind_double(m_insert, 7, 50.125);
    sqlite3_bind_text(m_insert, 8, " ", 1, SQLITE_STATIC);
    if (sqlite3_step(m_insert) != SQLITE_DONE) Die(sqlite3_errmsg(m_db));
    sqlite3_reset(m_insert);
  }
  void InsertOne() override { Bind(0); }  // outside a transaction: it commits
  void Append100(const std::string&, int64_t& row) override {
    Exec("BEGIN");
    for (int i = 0; i < 100; ++i) Bind(row++);
    Exec("COMMIT");
  }

 private:
  sqlite3* m_db = nullptr;
  sqlite3_stmt* m_insert = nullptr;
};

class RawPostgres : public RawDb {
 public:
  explicit RawPostgres(const std::string& connection) {
    ado::ConnectionProperties props;
    CString error;
    ado::ParseConnectionString(connection, props, error);
    const auto get = [&](const char* k) { return props.Find(k) ? *props.Find(k) : std::string(); };
    m_host = get("host"), m_port = get("port"), m_db = get("database"), m_user = get("user id");
    m_password = get("password");
    Connect();
  }
  ~RawPostgres() override { PQfinish(m_conn); }
  void Connect() {
    if (m_conn) PQfinish(m_conn);
    const char* keywords[] = {"host", "port", "dbname", "user", "password", "client_encoding", nullptr};
    const char* values[] = {m_host.c_str(),     m_port.c_str(), m_db.c_str(), m_user.c_str(),
                            m_password.c_str(), "UTF8",         nullptr};
    m_conn = PQconnectdbParams(keywords, values, 0);
    if (PQstatus(m_conn) != CONNECTION_OK) Die(PQerrorMessage(m_conn));
  }
  void Exec(const std::string& sql) override {
    PGresult* r = PQexec(m_conn, sql.c_str());
    const ExecStatusType s = PQresultStatus(r);
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) Die(sql.substr(0, 80) + ": " + PQresultErrorMessage(r));
    PQclear(r);
  }
  std::vector<std::string> List(const std::string& prefix) override {
    const char* params[] = {prefix.c_str()};
    PGresult* r = PQexecParams(m_conn,
                               "SELECT c.relname FROM pg_catalog.pg_class c "
                               "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                               "WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p') "
                               "AND left(c.relname::text, length($1)) = $1 "
                               "ORDER BY c.relname COLLATE \"C\"",
                               1, nullptr, params, nullptr, nullptr, 0);
    std::vector<std::string> names;
    for (int i = 0; i < PQntuples(r); ++i) names.emplace_back(PQgetvalue(r, i, 0));
    PQclear(r);
    return names;
  }
  void PrepareInsert(const std::string& table) override {
    Exec("DEALLOCATE ALL");
    PGresult* r = PQprepare(
        m_conn, "ins", ("INSERT INTO \"" + table + "\" VALUES ($1, $2, $3, $4, $5, $6, $7, $8)").c_str(), 8, nullptr);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) Die(PQresultErrorMessage(r));
    PQclear(r);
  }
  void InsertOne() override {
    const char* values[] = {"ALM1", "FIC101", "整型      ", "2008.03.18 08:00:05", "", "25", "0", " "};
    PGresult* r = PQexecPrepared(m_conn, "ins", 8, values, nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) Die(PQresultErrorMessage(r));
    PQclear(r);
  }
  void Append100(const std::string& table, int64_t& row) override {
    std::string data;
    char line[256];
    for (int i = 0; i < 100; ++i, ++row) {
      std::snprintf(line, sizeof line, "周期采样\tFIC101.PV\t实型\t2008.03.18 %02d:%02d:%02d\t\t0\t50.125\t \n",
                    static_cast<int>(8 + row / 180000 % 10), static_cast<int>(row / 3000 % 60),
                    static_cast<int>(row / 50 % 60));
      data += line;
    }
    PQclear(PQexec(m_conn, ("COPY \"" + table + "\" FROM STDIN").c_str()));
    PQputCopyData(m_conn, data.data(), static_cast<int>(data.size()));
    PQputCopyEnd(m_conn, nullptr);
    PGresult* r = PQgetResult(m_conn);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) Die(PQresultErrorMessage(r));
    PQclear(r);
    while ((r = PQgetResult(m_conn))) PQclear(r);
  }

 private:
  std::string m_host, m_port, m_db, m_user, m_password;
  PGconn* m_conn = nullptr;
};

// Makes tables of 2-hour windows named with `prefix`, from `from` on back
// in time, up to `to` of them; a transaction per 500 (PostgreSQL holds a
// lock per table made until the commit).
void MakeTables(RawDb& db, bool pg, const std::string& prefix, int from, int to) {
  const int64_t last = WindowNow();
  for (int k = from; k < to;) {
    db.Exec("BEGIN");
    for (int j = 0; j < 500 && k < to; ++j, ++k)
      db.Exec(TableDdl(WindowName(prefix, last - static_cast<int64_t>(k) * 7200, 7200), pg));
    db.Exec("COMMIT");
  }
}

void DropAll(RawDb& db, const std::vector<std::string>& prefixes) {
  for (const std::string& p : prefixes) {
    std::vector<std::string> names = db.List(p);
    for (size_t i = 0; i < names.size();) {
      db.Exec("BEGIN");
      for (int j = 0; j < 500 && i < names.size(); ++j, ++i) db.Exec("DROP TABLE \"" + names[i] + "\"");
      db.Exec("COMMIT");
    }
  }
}

void DatabaseGrowth(const char* label, const std::string& connection,
                    const std::function<std::unique_ptr<RawDb>()>& open, bool pg, const std::vector<int>& sizes) {
  std::unique_ptr<RawDb> db = open();
  DropAll(*db, {"gr", "ot", "rw"});
  MakeTables(*db, pg, "ot", 0, 3000);  // another store's, in the same database
  const std::vector<CExtractInfo> cycle = RecordCycle();
  Header((std::string(label) + ": start-up, rollover and switch among N tables, 3000 of another prefix beside "
                               "(median us per operation; ratio: median of the rounds' ratios)")
             .c_str());
  int made = 0;
  int rawSerial = 0;
  for (int n : sizes) {
    // The store's own tables: N of them, the newest covering now.
    std::vector<std::string> own = db->List("gr");
    MakeTables(*db, pg, "gr", made, made + std::max(0, n - static_cast<int>(own.size())));
    made += std::max(0, n - static_cast<int>(own.size()));
    const std::string tag = "N=" + std::to_string(n);
    COrdellaDll dll;
    CString err;
    const int reps = n <= 10 ? 60 : n <= 1000 ? 30 : 15;
    const Pair up = Interleaved(
        g_quick ? 5 : reps,
        [&] {
          std::unique_ptr<RawDb> fresh = open();
          if (fresh->List("gr").empty()) Die("no tables listed");
        },
        [&] {
          if (!dll.InitializeData(connection.c_str(), "gr", 2, 2, 1000, err)) Die("InitializeData: " + Fail(err));
        },
        [&] { dll.Close(); });
    dll.Close();
    Row("start-up / filtered catalog query, " + tag, up, 2.0);

    const int rollovers = g_quick ? 5 : 40;
    for (int kind = 0; kind < 2; ++kind) {
      const UINT keep = kind == 0 ? 1000 : 10;
      // Raw tables to drop, one per rollover.
      std::vector<std::string> oldRaw;
      db->Exec("BEGIN");
      for (int i = 0; i < rollovers; ++i) {
        oldRaw.push_back("rw_old" + std::to_string(rawSerial++));
        db->Exec(TableDdl(oldRaw.back(), pg));
      }
      db->Exec("COMMIT");
      if (!dll.InitializeData(connection.c_str(), "gr", 2, 2, keep, err)) Die("InitializeData: " + Fail(err));
      CExtractInfo info = cycle[1];
      int64_t t = WindowNow() + 86400 * 400 * (kind + 1) + 86400 * 40 * n / 1000;
      size_t dropped = 0;
      const Pair roll = Interleaved(
          rollovers,
          [&] {
            const std::string name = "rw_new" + std::to_string(rawSerial++);
            db->Exec("BEGIN");
            db->Exec(TableDdl(name, pg));
            db->Exec("INSERT INTO \"" + name + "\" VALUES " + kRowValues);
            if (keep < 1000) db->Exec("DROP TABLE \"" + oldRaw[dropped++] + "\"");
            db->Exec("COMMIT");
          },
          [&] {
            t += 7200;
            info.tRecord = CTime(t);
            if (!dll.AddFields(info, err)) Die("AddFields: " + Fail(err));
          });
      dll.Close();
      Row(std::string("rollover, keep ") + std::to_string(keep) + ", " + tag, roll, 2.0);
    }

    // Switch between the table of now and one six hours back.
    if (!dll.InitializeData(connection.c_str(), "gr", 2, 2, 1000, err)) Die("InitializeData: " + Fail(err));
    const std::string rawTable = "rw_switch" + std::to_string(rawSerial++);
    db->Exec(TableDdl(rawTable, pg));
    db->PrepareInsert(rawTable);
    CExtractInfo info = cycle[1];
    const int64_t tNow = CTime::GetCurrentTime().GetTime();
    bool back = false;
    const Pair sw = Interleaved(
        g_quick ? 20
        : pg    ? 200
                : 400,
        [&] { db->InsertOne(); },
        [&] {
          back = !back;
          info.tRecord = CTime(back ? tNow - 6 * 3600 : tNow);
          if (!dll.AddFields(info, err)) Die("AddFields: " + Fail(err));
        });
    dll.Close();
    Row("switch / insert of one row + commit, " + tag, sw, 3.0);
  }

  DropAll(*db, {"gr", "ot", "rw"});
}

// Appends: the store one record a call, committing per 100, against the raw
// client per 100 rows, in a database of their own (an SQLite session reads
// the whole schema again after another session changed it, and the store
// makes a table per 10000 rows).
void DatabaseAppends(const char* label, const std::string& connection,
                     const std::function<std::unique_ptr<RawDb>()>& open, bool pg) {
  std::unique_ptr<RawDb> db = open();
  DropAll(*db, {"gr", "ot", "rw"});
  const std::vector<CExtractInfo> cycle = RecordCycle();
  const std::string rawTable = "rw_append";
  db->Exec(TableDdl(rawTable, pg));
  db->PrepareInsert(rawTable);
  COrdellaDll dll;
  CString err;
  if (!dll.InitializeData(connection.c_str(), "gr", 2, 24, 1000, err)) Die("InitializeData: " + Fail(err));
  std::vector<CExtractInfo> records = cycle;
  const int64_t tBase = CTime::GetCurrentTime().GetTime();
  int64_t n = 0, rawRow = 0;
  const Rates r = MeasureRates(g_quick ? 3 : 15, g_quick ? 5000 : 20000,
                               {[&](int64_t count) {
                                  for (int64_t k = 0; k < count; ++k) {
                                    CExtractInfo& rec = records[static_cast<size_t>(n % 8)];
                                    rec.tRecord = CTime(tBase + (n++ / 1000) % 3600);
                                    if (!dll.AddFields(rec, err)) Die("AddFields: " + Fail(err));
                                  }
                                },
                                [&](int64_t count) {
                                  for (int64_t k = 0; k < count; k += 100) db->Append100(rawTable, rawRow);
                                }});
  dll.Close();
  Header((std::string(label) +
          ": appends (rows per second, median of interleaved rounds; ratio: median of the rounds' ratios)")
             .c_str(),
         "rows/s");
  Row(pg ? "store / raw COPY per 100 rows" : "store / raw prepared inserts per 100 rows", r.rate[0], r.rate[1], 0.9,
      false, "rows/s", r.ratio[1]);
  DropAll(*db, {"gr", "rw"});
}

// ---- Memory ----

long ResidentKiB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// RSS after `small` and after `large` records into one store, hourly
// record sets, keep 2: the run rolls over and prunes on the way.
void ResidentGrowth(const char* label, const std::string& path, UINT mode, int64_t small, int64_t large) {
  COrdellaDll dll;
  CString err;
  if (!dll.InitializeData(path.c_str(), "BM", mode, 1, 2, err)) Die("InitializeData: " + Fail(err));
  std::vector<CExtractInfo> records = RecordCycle();
  const int64_t tBase = CTime::GetCurrentTime().GetTime();
  long kibSmall = 0;
  for (int64_t n = 0; n < large; ++n) {
    CExtractInfo& info = records[static_cast<size_t>(n % 8)];
    info.tRecord = CTime(tBase + n / 100);
    if (!dll.AddFields(info, err)) Die("AddFields: " + Fail(err));
    if (n + 1 == small) kibSmall = ResidentKiB();
  }
  const long kibLarge = ResidentKiB();
  dll.Close();
  const long growth = kibLarge - kibSmall;
  if (growth > 1024) ++g_misses;
  std::printf("  %s: RSS after %lld records %ld KiB, after %lld %ld KiB: growth %ld KiB (goal: none) %s\n", label,
              static_cast<long long>(small), kibSmall, static_cast<long long>(large), kibLarge, growth,
              growth <= 1024 ? "" : "MISSED");
}

void Memory(int64_t small, int64_t large) {
  std::printf("\nmemory\n");
  const std::string folder = Folder("memory");
  ResidentGrowth("text", folder, 1, small, large);
  fs::remove_all(folder);
  // Database mode, SQLite: also a table per 10000 rows.
  const std::string dbFolder = Folder("memory-db");
  ResidentGrowth("SQLite", "Provider=SQLite;Data Source=" + dbFolder + "rss.db", 2, small, large);
  fs::remove_all(dbFolder);

  // The heap of the kept-set list itself: entries of 35-byte names, the
  // heap of the names' copies taken off.
  const int kSets = 100000;
  std::vector<TableInfo> infos(kSets);
  for (int k = 0; k < kSets; ++k) {
    infos[static_cast<size_t>(k)].tStart = CTime(1205798400 + int64_t{7200} * k);
    infos[static_cast<size_t>(k)].tEnd = CTime(1205798400 + int64_t{7200} * k + 7199);
    infos[static_cast<size_t>(k)].csTableName = WindowName("GR", 1205798400 + int64_t{7200} * k, 7200).c_str();
  }
  std::vector<CString> names;
  names.reserve(kSets);
  size_t before = mallinfo2().uordblks;
  for (const TableInfo& e : infos) names.push_back(e.csTableName);
  const size_t nameBytes = mallinfo2().uordblks - before;
  names.clear();
  names.shrink_to_fit();
  before = mallinfo2().uordblks;
  {
    RecordSetList list;
    for (const TableInfo& e : infos) list.Add(e);
    const double perSet = (static_cast<double>(mallinfo2().uordblks - before) - static_cast<double>(nameBytes)) / kSets;
    if (perSet > 200) ++g_misses;
    std::printf("  kept sets: %.0f bytes per set beyond its name, over %d sets (goal <= 200) %s\n", perSet, kSets,
                perSet <= 200 ? "" : "MISSED");
  }
}

void Machine() {
  std::string model;
  std::ifstream cpu("/proc/cpuinfo");
  for (std::string line; std::getline(cpu, line);)
    if (line.rfind("model name", 0) == 0) {
      model = line.substr(line.find(':') + 2);
      break;
    }
  std::printf("machine: %ld CPUs online, %s%s\n", ::sysconf(_SC_NPROCESSORS_ONLN), model.c_str(),
              g_quick ? "; quick run (smaller sizes, fewer repetitions)" : "");
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      g_quick = true;
    } else {
      std::fprintf(stderr, "usage: %s [--quick]\n", argv[0]);
      return 2;
    }
  }
  if (const char* q = std::getenv("ORDELLA_BENCH_QUICK")) g_quick = g_quick || (*q && *q != '0');
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ordella-growth-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    std::perror("ordella_bench_growth: mkdtemp");
    return 1;
  }
  g_root = pattern;
  SetZone("UTC");
  Machine();

  // ORDELLA_BENCH_ONLY=text, sqlite, postgresql or memory runs that part
  // alone; =appends runs only the three appends.
  const char* only = std::getenv("ORDELLA_BENCH_ONLY");
  const auto runs = [&](const char* part) { return !only || !*only || std::strcmp(only, part) == 0; };
  const bool appendsOnly = only && std::strcmp(only, "appends") == 0;
  if (runs("text") && !appendsOnly)
    TextGrowth(g_quick ? std::vector<int>{10, 1000, 10000} : std::vector<int>{10, 1000, 100000});
  if (runs("text") || appendsOnly) TextAppends();

  const std::vector<int> tables = g_quick ? std::vector<int>{10, 1000} : std::vector<int>{10, 1000, 5000};
  const std::string sqliteFile = (g_root / "growth.db").string(), appendFile = (g_root / "append.db").string();
  if (runs("sqlite") || appendsOnly) {
    if (!appendsOnly)
      DatabaseGrowth(
          "SQLite", "Provider=SQLite;Data Source=" + sqliteFile,
          [&] { return std::unique_ptr<RawDb>(new RawSqlite(sqliteFile)); }, false, tables);
    DatabaseAppends(
        "SQLite", "Provider=SQLite;Data Source=" + appendFile,
        [&] { return std::unique_ptr<RawDb>(new RawSqlite(appendFile)); }, false);
  }
  const char* pg = std::getenv("ORDELLA_TEST_PG");
  if (!runs("postgresql") && !appendsOnly) {
  } else if (pg && *pg) {
    const std::string connection = pg;
    const auto open = [&] { return std::unique_ptr<RawDb>(new RawPostgres(connection)); };
    if (!appendsOnly) DatabaseGrowth("PostgreSQL", connection, open, true, tables);
    DatabaseAppends("PostgreSQL", connection, open, true);
  } else {
    std::printf("\nPostgreSQL: not measured (ORDELLA_TEST_PG is not set)\n");
  }

  if (runs("memory")) Memory(g_quick ? 100000 : 1000000, g_quick ? 1000000 : 10000000);
  fs::remove_all(g_root);
  std::printf("\n%d ratio%s missed %s goal\n", g_misses, g_misses == 1 ? "" : "s", g_misses == 1 ? "its" : "their");
  // A script that runs the benchmark learns of a missed goal from the exit.
  return g_misses == 0 ? 0 : 1;
}
