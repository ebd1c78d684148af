// Reading back, measured side by side in one run (wall-clock medians of
// repetitions taken in turn, so that a busy moment hits all alike):
//   text query      ordella-view query over ORDELLA_BENCH_RECORDS records
//                   (default 10 million) of a simulated plant in 2-hour text
//                   record sets, against LC_ALL=C grep -c over the same
//                   files: one tag (--tag / grep -c TAG) and every record
//                   (no filter / grep -c ""); output to /dev/null; the
//                   peak memory of a query over a tenth and over all of it
//   one hour        a one-hour range among the hourly sets of a day and of a
//                   year: the sets opened and the time, listing apart
//   database query  every row of 20 full tables of one window through
//                   RunQuery, against a plain SELECT * ... ORDER BY per
//                   table through the database's own client library reading
//                   every column: SQLite, and the cluster of ORDELLA_TEST_PG
// and prints the ratios against their goals. Everything is written under one
// temporary folder (and a schema of its own), removed at the end.
#include <fcntl.h>
#include <libpq-fe.h>
#include <poll.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ExtractInfo.h"
#include "Notes.h"
#include "OrdellaDll.h"
#include "Query.h"
#include "Ratios.h"
#include "RecordSchema.h"
#include "RecordSets.h"
#include "SimulatedPlant.h"
#include "dataaccess/ConnectionString.h"
#include "framework/Codepage.h"

// Measures how fast stored records are read back and prints ratios against goals. main creates the
// temporary folder kept in g_root, then runs the text, one-hour and database parts in turn. Each
// part first fills its own store through RecordPlant and only then reads it. The text part times
// child processes through Spawn, while the other two call RunQuery inside this process. Times come
// from NowSeconds and are reduced by Median over kRepetitions rounds. A store that cannot be set
// up ends the whole run at once.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// An odd count, so that Median returns a true middle sample: with 7 values, index 3 has three at
// or below it and three at or above.
constexpr int kRepetitions = 7;
// Set once in main before any part runs; the text stores and the SQLite file are created below it.
fs::path g_root;

double NowSeconds() { return bench::NowNs() * 1e-9; }

using bench::Median;

// status holds the exit code, or 128 when the child did not exit normally. maxRssKiB stays 0 if no
// sample was taken before the child ended.
struct Spawned {
  double seconds = 0;
  long maxRssKiB = 0;
  int status = -1;
};

// The peak resident memory of a running process (its own, not what a
// spawn from this process inherits in the kernel's count), KiB.
long PeakKiB(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  std::FILE* f = std::fopen(path, "r");
  long kib = 0;
  if (!f) return 0;
  char line[256];
  // VmHWM is the kernel's running high-water mark, so a later reading already includes earlier
  // peaks. atol skips the blanks after the label and stops before the unit. With no such line the
  // result is 0, which leaves the caller's maximum unchanged.
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::atol(line + 6);
  std::fclose(f);
  return kib;
}

// Runs argv with its standard output read and dropped through a pipe (grep
// stops at the first match when it writes to /dev/null); its time, and its
// peak memory as seen every few milliseconds while it runs.
Spawned Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The caller's entries go before the inherited ones, so a lookup that takes the first match
  // finds LC_ALL=C even if this process has an LC_ALL of its own.
  std::vector<std::string> envText(env);
  for (char** e = environ; *e; ++e) envText.emplace_back(*e);
  // The pointers are taken only once envText is complete; adding strings later could move them and
  // leave the pointers dangling.
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out[2];
  // Close-on-exec keeps both pipe ends out of the child, while the copy that adddup2 makes on
  // standard output stays open there.
  if (pipe2(out, O_CLOEXEC) != 0) std::exit(1);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  Spawned s;
  const double t0 = NowSeconds();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) {
    std::perror(args[0]);
    std::exit(1);
  }
  // The parent must drop its write end, or the read below would never see end of file after the
  // child finishes and the loop would not end.
  close(out[1]);
  static char sink[1 << 16];
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    // Waits at most 5 ms for output. A timeout or a successful read leads to another memory
    // sample, and a read of 0 bytes or an error ends the loop.
    if (poll(&p, 1, 5) > 0 && read(out[0], sink, sizeof sink) <= 0) break;
    s.maxRssKiB = std::max(s.maxRssKiB, PeakKiB(pid));
  }
  close(out[0]);
  int status = 0;
  // Reaps the child before the clock is stopped, so the time runs from just before the spawn to
  // the child's exit.
  waitpid(pid, &status, 0);
  s.seconds = NowSeconds() - t0;
  s.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  posix_spawn_file_actions_destroy(&fa);
  return s;
}

// Records the simulated plant into a store: nRecords, nStep seconds apart.
void RecordPlant(const CString& path, UINT uMode, UINT uPeriod, int64_t nRecords, int64_t nStep, CTime tStart) {
  COrdellaDll dll;
  CString error;
  // Callers pass mode 1 with a folder and mode 2 with a connection string. The period is in hours:
  // 2 for the text sets, 1 for the hourly sets, 24 for the databases.
  if (!dll.InitializeData(path, "B", uMode, uPeriod, 1000, error)) {
    std::fprintf(stderr, "bench: the store refused to start: %s\n", fw::Cp936ToLocale(error.view()).c_str());
    std::exit(1);
  }
  const CSimulatedPlant plant(tStart, nStep);
  // One object is reused for all records, and plant.Record fills it anew for index i before each
  // AddFields.
  CExtractInfo info;
  for (int64_t i = 0; i < nRecords; ++i) {
    plant.Record(i, info);
    if (!dll.AddFields(info, error)) {
      std::fprintf(stderr, "bench: record %lld refused: %s\n", static_cast<long long>(i),
                   fw::Cp936ToLocale(error.view()).c_str());
      std::exit(1);
    }
  }
  // Closed before returning, so the callers measure a store that is no longer being written.
  dll.Close();
}

// Looks only at regular files directly in the folder, without descending, and returns their total
// size; the count goes out through files.
int64_t FolderBytes(const fs::path& dir, int* files) {
  int64_t bytes = 0;
  *files = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) {
      bytes += static_cast<int64_t>(e.file_size());
      ++*files;
    }
  return bytes;
}

void Verdict(const char* what, double ratio, double goal) {
  const bool met = bench::Record(bench::Met(ratio, goal, bench::Goal::kAtLeast));
  std::printf("%-34s ratio %5.2f (goal %.2f) %s\n", what, ratio, goal, bench::Verdict(met));
}

// ---- text ----

void BenchText(const char* viewTool, int64_t nRecords) {
  const fs::path dir = g_root / "text";
  const CTime tStart(2008, 3, 18, 0, 0, 0);
  std::printf("== text: recording %lld records of the simulated plant, 1 s apart, 2-hour sets\n",
              static_cast<long long>(nRecords));
  RecordPlant(CString(dir.string().c_str()), 1, 2, nRecords, 1, tStart);
  int files = 0;
  const int64_t bytes = FolderBytes(dir, &files);
  std::printf("   %d record sets, %.0f MB\n", files, static_cast<double>(bytes) / 1e6);

  const std::vector<std::string> view = {viewTool,   "query", "--quiet",  "--path", dir.string(),
                                         "--prefix", "B",     "--format", "csv"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> v = view;
    v.insert(v.end(), extra.begin(), extra.end());
    return v;
  };
  const std::vector<std::string> c = {"LC_ALL=C"};
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::vector<double> seconds;
    long rss = 0;
  };
  // Records are 1 s apart, so a tenth of the count is also an offset in seconds: 10,000,000
  // records give the start plus 1,000,000 s.
  const std::string tenth = std::to_string(tStart.GetTime() + nRecords / 10);
  // The order matters: the ratios and the memory line below pick cases by index, 0 to 4.
  std::vector<Case> cases = {
      {"grep -c TAG", {"grep", "-c", "-r", "FIC101.PV", dir.string()}, c, {}},
      {"query --tag TAG", with({"--tag", "FIC101.PV"}), {}, {}},
      {"grep -c \"\" (every line)", {"grep", "-c", "-r", "", dir.string()}, c, {}},
      {"query (every record)", view, {}, {}},
      {"query (the first tenth)", with({"--to", tenth}), {}, {}},
  };
  for (int r = 0; r < kRepetitions; ++r) {
    for (size_t i = 0; i < cases.size(); ++i) {
      // Each round starts one case further on: round 0 runs 0,1,2,3,4 and round 1 runs 1,2,3,4,0,
      // so no case always follows the same start of a round.
      Case& k = cases[(i + static_cast<size_t>(r)) % cases.size()];
      const Spawned s = Spawn(k.argv, k.env);
      // grep exits with 1 when it finds no match, which is not an error here; higher values are,
      // including the 128 of a killed child.
      if (s.status > 1) {
        std::fprintf(stderr, "bench: %s failed (%d)\n", k.name, s.status);
        std::exit(1);
      }
      k.seconds.push_back(s.seconds);
      // Memory keeps the highest peak of all rounds, while time is reduced to the median.
      k.rss = std::max(k.rss, s.maxRssKiB);
    }
  }
  for (const Case& k : cases)
    std::printf("   %-28s %7.3f s  %6.1f M records/s  peak %6ld KiB\n", k.name, Median(k.seconds),
                static_cast<double>(nRecords) / Median(k.seconds) / 1e6, k.rss);
  Verdict("text query --tag vs grep -c TAG", Median(cases[0].seconds) / Median(cases[1].seconds), 0.5);
  // For scale only: grep counts line ends and writes nothing, the query
  // reads, orders and writes every record as CSV.
  std::printf("%-34s ratio %5.2f (no goal: grep -c \"\" only counts line ends)\n", "text query (all) vs grep -c \"\"",
              Median(cases[2].seconds) / Median(cases[3].seconds));
  std::printf("   memory: peak %ld KiB for all records, %ld KiB for a tenth of them\n", cases[3].rss, cases[4].rss);
  fs::remove_all(dir);
}

// ---- one hour among many sets ----

struct Listed {
  // The two times are medians over the rounds; the counts are those of the last round.
  double listSeconds = 0, querySeconds = 0;
  size_t sets = 0;
  int64_t opened = 0, records = 0;
};

// The folder is opened once, outside the timing. Each round then lists the sets again and times
// that apart from the query.
Listed QueryHour(const fs::path& dir, int64_t from) {
  Listed out;
  CNotes notes(false);
  std::unique_ptr<CRecordSets> place = CRecordSets::OpenFolder(CString(dir.string().c_str()), "B");
  std::vector<double> list, query;
  for (int r = 0; r < kRepetitions; ++r) {
    double t0 = NowSeconds();
    std::vector<CRecordSetEntry> all;
    std::string error;
    place->List(CTime::GetCurrentTime().GetTime(), all, error);
    list.push_back(NowSeconds() - t0);
    out.sets = all.size();
    CRecordFilter filter;
    filter.from = from;
    // Both ends belong to the range, so an hour of whole seconds ends 3599 s after its start.
    filter.to = from + 3599;
    t0 = NowSeconds();
    CQueryCounts counts;
    // The callback does nothing, so no output cost is measured. Choosing the overlapping sets is
    // inside the timed span, so its growth with the number of sets shows up.
    RunQuery(
        *place, SetsOverlapping(all, filter), filter, notes, [](const CViewRecord&) {}, counts);
    query.push_back(NowSeconds() - t0);
    out.opened = counts.nSets;
    out.records = counts.nRecords;
  }
  out.listSeconds = Median(list);
  out.querySeconds = Median(query);
  return out;
}

void BenchOneHour() {
  std::printf("\n== one hour: a record a minute in hourly sets, for a day and for a year\n");
  const CTime tStart(2008, 1, 1, 0, 0, 0);
  RecordPlant(CString((g_root / "day").string().c_str()), 1, 1, 24 * 60, 60, tStart);
  RecordPlant(CString((g_root / "year").string().c_str()), 1, 1, 365 * 24 * 60, 60, tStart);
  const int64_t from = tStart.GetTime() + 10 * 3600 + 1800;  // 10:30 to 11:29:59 of the first day
  const Listed day = QueryHour(g_root / "day", from), year = QueryHour(g_root / "year", from);
  for (const auto& [name, l] : {std::pair<const char*, const Listed&>{"a day", day}, {"a year", year}})
    std::printf("   %-7s %5zu sets listed in %7.2f ms; the hour opened %lld sets, %lld records, in %6.2f ms\n", name,
                l.sets, l.listSeconds * 1e3, static_cast<long long>(l.opened), static_cast<long long>(l.records),
                l.querySeconds * 1e3);
  // The sets the hour opens are the same among 25 as among 8761; what the
  // others cost is a test of their windows, not an open.
  const bool bSame = day.opened == year.opened && day.records == year.records;
  const double extraMs = (year.querySeconds - day.querySeconds) * 1e3;
  bench::Record(bSame && extraMs < 1.0);
  std::printf("%-34s opened %lld and %lld sets; %.2f ms more among %zu more sets %s\n", "one hour: a day vs a year",
              static_cast<long long>(day.opened), static_cast<long long>(year.opened), extraMs, year.sets - day.sets,
              bSame && extraMs < 1.0 ? "ok" : "NOT INDEPENDENT");
  fs::remove_all(g_root / "day");
  fs::remove_all(g_root / "year");
}

// ---- databases ----

constexpr int64_t kDbRecords = 200000;  // 20 full tables of one window

double OurQuery(const CString& connection) {
  CNotes notes(false);
  CString error;
  std::unique_ptr<CRecordSets> place = CRecordSets::OpenDatabase(connection, "B", error);
  if (!place) {
    std::fprintf(stderr, "bench: %s\n", fw::Cp936ToLocale(error.view()).c_str());
    std::exit(1);
  }
  std::vector<CRecordSetEntry> all;
  std::string why;
  place->List(CTime::GetCurrentTime().GetTime(), all, why);
  // The clock starts after opening and listing, so the result covers RunQuery alone.
  const double t0 = NowSeconds();
  CQueryCounts counts;
  size_t bytes = 0;
  RunQuery(
      *place, all, CRecordFilter(), notes, [&](const CViewRecord& r) { bytes += r.value.size(); }, counts);
  const double s = NowSeconds() - t0;
  // A different count would mean the time is for other work than the plain SELECT does, so the run
  // stops.
  if (counts.nRecords != kDbRecords) {
    std::fprintf(stderr, "bench: the query read %lld records, not %lld\n", static_cast<long long>(counts.nRecords),
                 static_cast<long long>(kDbRecords));
    std::exit(1);
  }
  return s;
}

std::vector<std::string> SqliteTables(sqlite3* db) {
  std::vector<std::string> names;
  sqlite3_stmt* st = nullptr;
  // The pattern joins the prefix B given to RecordPlant with the year of the recorded start time.
  // Names are copied into strings because SQLite's text pointer does not outlast the next step or
  // the finalize.
  sqlite3_prepare_v2(db, "SELECT name FROM sqlite_schema WHERE type='table' AND name LIKE 'B2008%'", -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  return names;
}

double RawSqlite(const std::string& file) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  const double t0 = NowSeconds();
  int64_t rows = 0;
  size_t bytes = 0;
  for (const std::string& t : SqliteTables(db)) {
    const std::string sql =
        "SELECT * FROM \"" + t + "\" ORDER BY \"" + fw::Cp936ToUtf8(kRecordColumns[kColTime].pszName) + "\"";
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      ++rows;
      for (int c : {0, 1, 2, 3, 4, 7})
        bytes += static_cast<size_t>(sqlite3_column_bytes(st, c)) + (sqlite3_column_text(st, c) != nullptr);
      bytes += static_cast<size_t>(sqlite3_column_int(st, 5)) + static_cast<size_t>(sqlite3_column_double(st, 6));
    }
    sqlite3_finalize(st);
  }
  const double s = NowSeconds() - t0;
  sqlite3_close(db);
  if (rows != kDbRecords) std::fprintf(stderr, "bench: raw SQLite read %lld rows\n", static_cast<long long>(rows));
  return s;
}

double RawPostgres(PGconn* conn, const std::string& schema) {
  const double t0 = NowSeconds();
  PGresult* list = PQexec(
      conn,
      ("SELECT tablename FROM pg_tables WHERE schemaname = '" + schema + "' AND tablename LIKE 'B2008%'").c_str());
  int64_t rows = 0;
  size_t bytes = 0;
  for (int i = 0; i < PQntuples(list); ++i) {
    const std::string sql = "SELECT * FROM \"" + schema + "\".\"" + PQgetvalue(list, i, 0) + "\" ORDER BY \"" +
                            fw::Cp936ToUtf8(kRecordColumns[kColTime].pszName) + "\" COLLATE \"C\"";
    PGresult* r = PQexec(conn, sql.c_str());
    for (int row = 0; row < PQntuples(r); ++row, ++rows)
      for (int c = 0; c < 8; ++c)
        bytes += static_cast<size_t>(PQgetlength(r, row, c)) + (PQgetvalue(r, row, c)[0] != 0);
    PQclear(r);
  }
  PQclear(list);
  const double s = NowSeconds() - t0;
  if (rows != kDbRecords) std::fprintf(stderr, "bench: raw PostgreSQL read %lld rows\n", static_cast<long long>(rows));
  return s;
}

void CompareDb(const char* what, const std::function<double()>& ours, const std::function<double()>& raw) {
  std::vector<double> a, b;
  for (int r = 0; r < kRepetitions; ++r) {
    // Even rounds run the plain read first and odd rounds RunQuery first, so neither side always
    // profits from caches the other has warmed.
    if (r % 2) {
      a.push_back(ours());
      b.push_back(raw());
    } else {
      b.push_back(raw());
      a.push_back(ours());
    }
  }
  std::printf("   %-11s RunQuery %7.1f ms (%5.2f M rows/s), plain SELECT ... ORDER BY %7.1f ms\n", what,
              Median(a) * 1e3, static_cast<double>(kDbRecords) / Median(a) / 1e6, Median(b) * 1e3);
  // With 400 ms for the plain SELECT and 500 ms for RunQuery, the ratio is 0.80 and just meets the
  // goal.
  Verdict((std::string("database query, ") + what).c_str(), Median(b) / Median(a), 0.8);
}

void BenchDatabases() {
  std::printf("\n== database: %lld records in 20 full tables of one 24-hour window\n",
              static_cast<long long>(kDbRecords));
  const std::string file = (g_root / "bench.db").string();
  const CString sqlite(("Provider=SQLite;Data Source=" + file).c_str());
  RecordPlant(sqlite, 2, 24, kDbRecords, 1, CTime(2008, 3, 18, 0, 0, 0));
  CompareDb(
      "SQLite", [&] { return OurQuery(sqlite); }, [&] { return RawSqlite(file); });

  // Without a cluster the SQLite figures still stand; only the PostgreSQL half is left out, and
  // the run goes on to its cleanup.
  const char* pg = std::getenv("ORDELLA_TEST_PG");
  if (!pg) {
    std::printf("   PostgreSQL  not measured: ORDELLA_TEST_PG is not set (scripts/pg-test-cluster)\n");
    return;
  }
  ado::ConnectionProperties props;
  CString why;
  ado::ParseConnectionString(pg, props, why);
  auto get = [&](const char* key) { return props.Find(key) ? *props.Find(key) : std::string(); };
  const std::string conninfo = "host=" + get("host") + " port=" + get("port") + " dbname=" + get("database") +
                               " user=" + get("user id") + " password=" + get("password");
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    std::printf("   PostgreSQL  not measured: %s", PQerrorMessage(conn));
    PQfinish(conn);
    return;
  }
  // Keeps notices, such as the one DROP ... CASCADE gives about dependent objects, out of the
  // printed results.
  PQclear(PQexec(conn, "SET client_min_messages TO warning"));
  // The process id keeps runs going on at the same time on one cluster in separate schemas.
  const std::string schema = "bench_view_" + std::to_string(getpid());
  PQclear(PQexec(conn, ("CREATE SCHEMA " + schema).c_str()));
  // The store's own connections get this search_path, so tables created without a schema name land
  // in the bench schema. It has to exist before RecordPlant starts.
  const CString pgSchema = CString(pg) + ";options=-c search_path=" + schema.c_str();
  RecordPlant(pgSchema, 2, 24, kDbRecords, 1, CTime(2008, 3, 18, 0, 0, 0));
  CompareDb(
      "PostgreSQL", [&] { return OurQuery(pgSchema); }, [&] { return RawPostgres(conn, schema); });
  // CASCADE takes the recorded tables along with the schema. It needs conn, so it comes before
  // PQfinish.
  PQclear(PQexec(conn, ("DROP SCHEMA " + schema + " CASCADE").c_str()));
  PQfinish(conn);
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/ordella-bench-view-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_root = tmpl;
  int64_t nRecords = 10000000;
  if (const char* n = std::getenv("ORDELLA_BENCH_RECORDS")) nRecords = std::atoll(n);
  BenchText(ORDELLA_VIEW_TOOL, nRecords);
  BenchOneHour();
  BenchDatabases();
  fs::remove_all(g_root);
  // A script that runs the benchmark learns of a missed goal from the exit.
  return bench::ExitStatus();
}
