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
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Growth.h"
#include "Ratios.h"

namespace growth {

fs::path g_root;
bool g_quick = false;

namespace {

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

}  // namespace growth

using namespace growth;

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
          "SQLite", "Provider=SQLite;Data Source=" + sqliteFile, [&] { return OpenRawSqlite(sqliteFile); }, false,
          tables);
    // The raw inserts go to a file of their own: the store's worker writes
    // while they run, and two writers of one file wait for each other.
    const std::string rawAppendFile = (g_root / "append-raw.db").string();
    DatabaseAppends(
        "SQLite", "Provider=SQLite;Data Source=" + appendFile, [&] { return OpenRawSqlite(rawAppendFile); }, false);
  }
  const char* pg = std::getenv("ORDELLA_TEST_PG");
  if (!runs("postgresql") && !appendsOnly) {
  } else if (pg && *pg) {
    const std::string connection = pg;
    const auto open = [&] { return OpenRawPostgres(connection); };
    if (!appendsOnly) DatabaseGrowth("PostgreSQL", connection, open, true, tables);
    DatabaseAppends("PostgreSQL", connection, open, true);
  } else {
    std::printf("\nPostgreSQL: not measured (ORDELLA_TEST_PG is not set)\n");
  }

  if (runs("memory")) Memory(g_quick ? 100000 : 1000000, g_quick ? 1000000 : 10000000);
  fs::remove_all(g_root);
  const int misses = bench::Misses();
  std::printf("\n%d ratio%s missed %s goal\n", misses, misses == 1 ? "" : "s", misses == 1 ? "its" : "their");
  // A script that runs the benchmark learns of a missed goal from the exit.
  return bench::ExitStatus();
}
