// Database mode's store and forward, from the host's side, through
// COrdellaDll (record mode 2), each spool in a Spool= folder of its own:
//   latency   AddFields called at 10,000 rows a second for 15 s (--quick:
//             8 s), each call timed, p50 / p99 / p100 in microseconds:
//               PostgreSQL up       the server running throughout
//               PostgreSQL frozen   SIGSTOP to the postmaster and all its
//                                   children for 5 s from 5 s in (--quick:
//                                   from 1.5 s), then SIGCONT
//               PostgreSQL stopped  pg_ctl stop -m fast for the same 5 s
//                                   (connections refused), then started
//                                   again on its port
//               SQLite up           an SQLite file in the run's folder
//             goal: p100 <= 50 ms and no FALSE in each. Beside them: the
//             calls over 1 and 10 ms, when the slowest came and the outage
//             was (seconds into the run), and how long Flush then took to
//             see every row committed; the rows found in PostgreSQL are
//             counted against those taken.
//   drain     PostgreSQL frozen, 10^6 rows (--quick: 2 * 10^5) appended into
//             the spool, then thawed: rows a second from the thaw until
//             Flush returns TRUE, against raw libpq (one session, CREATE
//             TABLE of the store's eight columns and one COPY per 10,000
//             rows, as the store fills its tables), the two in turns over
//             3 rounds (--quick: 1); goal: store / raw >= 0.8, the median
//             of the rounds' ratios
//   spool     bytes per row of the backlog's segment files while it waits
// PostgreSQL needs ORDELLA_TEST_PG and, for the frozen and stopped cases and
// the drain, the state file of scripts/pg-test-cluster ($ORDELLA_PG_STATE)
// of that same cluster; without them those rows say so. Run by the user
// that started the cluster (as root, pg_ctl runs as postgres, as the script
// does). Exits 1 when a goal is missed. ORDELLA_BENCH_ONLY=latency or drain
// runs that part alone.
//   ordella_bench_forward [--quick]
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Forward.h"
#include "Ratios.h"
#include "framework/Codepage.h"

namespace fwd {

fs::path g_root;
bool g_quick = false;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "ordella_bench_forward: %s\n", what.c_str());
  std::fflush(stdout);
  std::exit(1);
}

std::string Utf8(const CString& cp936) { return fw::Cp936ToUtf8(cp936.view()); }

double NowSec() { return bench::NowNs() / 1e9; }

fs::path SpoolRoot() { return g_root / "spool"; }

namespace {

constexpr double kRate = 10000;
constexpr double kGoalUs = 50000;
constexpr double kOutageSec = 5;
constexpr double kDrainGoal = 0.8;

std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

void Machine() {
  std::string model;
  std::ifstream cpu("/proc/cpuinfo");
  for (std::string line; std::getline(cpu, line);)
    if (line.rfind("model name", 0) == 0) {
      model = line.substr(line.find(':') + 2);
      break;
    }
  std::printf("machine: %ld CPUs online, %s; load average %s%s\n", ::sysconf(_SC_NPROCESSORS_ONLN), model.c_str(),
              LoadAverage().c_str(), g_quick ? "; quick run" : "");
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t at = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return v[at];
}

void LatencyHeader(double seconds) {
  std::printf("\nAddFields in database mode, %.0f rows/s for %.0f s (us a call)\n", kRate, seconds);
  std::printf("  %-26s %8s %6s %8s %8s %10s %6s %6s  %-26s goal\n", "case", "rows", "FALSE", "p50", "p99", "p100",
              ">1ms", ">10ms", "worst at / outage / flush");
}

void LatencyRow(const char* what, const Latency& l) {
  const double p100 = *std::max_element(l.us.begin(), l.us.end());
  const auto over = [&](double us) {
    return std::count_if(l.us.begin(), l.us.end(), [&](double v) { return v > us; });
  };
  char when[64];
  if (l.outageTo > 0)
    std::snprintf(when, sizeof when, "%.2fs / %.1f-%.1fs / %.2fs", l.worstAt, l.outageFrom, l.outageTo, l.drainSec);
  else
    std::snprintf(when, sizeof when, "%.2fs / - / %.2fs", l.worstAt, l.drainSec);
  const bool met = bench::Record(bench::Met(p100, kGoalUs, bench::Goal::kAtMost) && l.refused == 0);
  std::printf("  %-26s %8zu %6lld %8.1f %8.1f %10.1f %6ld %6ld  %-26s p100 <= %.0f us %s\n", what, l.us.size(),
              static_cast<long long>(l.refused), Percentile(l.us, 0.5), Percentile(l.us, 0.99), p100,
              static_cast<long>(over(1000)), static_cast<long>(over(10000)), when, kGoalUs, bench::Verdict(met));
  std::fflush(stdout);
}

void NotMeasured(const char* what, const std::string& why) {
  std::printf("  %-26s not measured: %s\n", what, why.c_str());
  std::fflush(stdout);
}

// Every row a run took is in the database once it is over.
void CheckFound(const char* what, const std::string& pg, const char* prefix, const Latency& l) {
  RawPg raw(pg);
  const int64_t found = raw.CountRows(prefix);
  raw.DropTables(prefix);
  const auto taken = static_cast<int64_t>(l.us.size()) - l.refused;
  if (found != taken)
    Die(std::string(what) + ": " + std::to_string(found) + " rows in the database of " + std::to_string(taken) +
        " taken");
}

void Latencies(const char* pg, Cluster* cluster, const std::string& clusterWhy) {
  const double seconds = g_quick ? 8 : 15;
  const double outageAt = g_quick ? 1.5 : 5;
  LatencyHeader(seconds);
  const std::string spool = ";Spool=" + SpoolRoot().string();
  if (pg) {
    const std::string conn = std::string(pg) + spool;
    const struct {
      const char* what;
      const char* prefix;
      Outage outage;
    } kCases[] = {{"PostgreSQL up", "FWDUP", Outage::kNone},
                  {"PostgreSQL frozen 5 s", "FWDFROZEN", Outage::kFreeze},
                  {"PostgreSQL stopped 5 s", "FWDSTOPPED", Outage::kStop}};
    for (const auto& c : kCases) {
      if (c.outage != Outage::kNone && !cluster) {
        NotMeasured(c.what, clusterWhy);
        continue;
      }
      {
        RawPg raw(pg);
        raw.DropTables(c.prefix);
      }
      const Latency l = PacedRun(conn, c.prefix, kRate, seconds, c.outage, cluster, outageAt, kOutageSec);
      CheckFound(c.what, pg, c.prefix, l);
      LatencyRow(c.what, l);
    }
  } else {
    NotMeasured("PostgreSQL", "ORDELLA_TEST_PG is not set");
  }
  // The failover pair of scripts/pg-ha-test-cluster: its primary lost
  // while the host records through the host list.
  const char* pair = std::getenv("ORDELLA_TEST_PG_HA");
  if (pair && *pair) {
    {
      RawPg raw(pair);
      raw.DropTables("FWDPAIR");
    }
    const Latency l =
        PacedRun(std::string(pair) + spool, "FWDPAIR", kRate, seconds, Outage::kFailover, nullptr, outageAt, 0);
    if (std::system(ORDELLA_PG_HA_SCRIPT " rejoin >/dev/null 2>&1") != 0) Die("the lost node did not rejoin");
    CheckFound("pair, primary lost", pair, "FWDPAIR", l);
    LatencyRow("pair, primary lost", l);
  } else {
    NotMeasured("pair, primary lost", "ORDELLA_TEST_PG_HA is not set");
  }
  const std::string sqlite = "Provider=SQLite;Data Source=" + (g_root / "latency.db").string() + spool;
  LatencyRow("SQLite up", PacedRun(sqlite, "FWDSQLITE", kRate, seconds, Outage::kNone, nullptr, 0, 0));
}

void Drains(const char* pg, Cluster* cluster, const std::string& clusterWhy) {
  const int64_t rows = g_quick ? 200000 : 1000000;
  const int rounds = g_quick ? 1 : 3;
  std::printf("\nA backlog of %lld rows: forwarded after the thaw against raw CREATE TABLE + COPY (rows/s)\n",
              static_cast<long long>(rows));
  if (!pg || !cluster) {
    NotMeasured("drain", pg ? clusterWhy : "ORDELLA_TEST_PG is not set");
    return;
  }
  const std::string conn = std::string(pg) + ";Spool=" + SpoolRoot().string();
  std::printf("  %-8s %12s %12s %7s %14s %8s %10s\n", "round", "store", "raw COPY", "ratio", "spool appends", "tables",
              "bytes/row");
  std::vector<double> store, raw, ratio, bytes;
  for (int r = 0; r < rounds; ++r) {
    // Each round its own prefix, so its spool starts empty.
    const std::string prefix = "FWDDRAIN" + std::to_string(r);
    const auto runStore = [&] { return DrainBacklog(conn, prefix.c_str(), rows, *cluster); };
    const auto runRaw = [&] { return RawCopyRate(pg, "FWDRAW", rows); };
    // In turns, so that neither always runs on a machine the other warmed.
    Drain d;
    double rawRate = 0;
    if (r % 2 == 0) {
      rawRate = runRaw();
      d = runStore();
    } else {
      d = runStore();
      rawRate = runRaw();
    }
    if (d.found != rows) Die("drain: " + std::to_string(d.found) + " rows in the database of " + std::to_string(rows));
    store.push_back(d.storeRate);
    raw.push_back(rawRate);
    ratio.push_back(d.storeRate / rawRate);
    bytes.push_back(d.bytesPerRow);
    std::printf("  %-8d %12.0f %12.0f %7.2f %14.0f %8zu %10.1f\n", r + 1, d.storeRate, rawRate, ratio.back(),
                d.appendRate, d.tables, d.bytesPerRow);
    std::fflush(stdout);
  }
  const double median = bench::Median(ratio);
  const bool met = bench::Record(bench::Met(median, kDrainGoal, bench::Goal::kAtLeast));
  std::printf("  %-8s %12.0f %12.0f %7.2f  store / raw >= %.1f %s\n", "median", bench::Median(store),
              bench::Median(raw), median, kDrainGoal, bench::Verdict(met));
  std::printf("\nSpool bytes per row of the backlog: %.1f (segment files while it waited)\n", bench::Median(bytes));
}

}  // namespace

}  // namespace fwd

using namespace fwd;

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
  // A paced loop wakes when it asked to, not up to 50 us later.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ordella-forward-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    std::perror("ordella_bench_forward: mkdtemp");
    return 1;
  }
  g_root = pattern;
  fs::create_directories(SpoolRoot());
  Machine();

  const char* pg = std::getenv("ORDELLA_TEST_PG");
  if (pg && !*pg) pg = nullptr;
  std::string clusterWhy;
  std::unique_ptr<Cluster> cluster = pg ? Cluster::Find(pg, clusterWhy) : nullptr;
  const char* only = std::getenv("ORDELLA_BENCH_ONLY");
  const auto runs = [&](const char* part) { return !only || !*only || std::strcmp(only, part) == 0; };
  if (runs("latency")) Latencies(pg, cluster.get(), clusterWhy);
  if (runs("drain")) Drains(pg, cluster.get(), clusterWhy);

  fs::remove_all(g_root);
  std::printf("\nload average at the end %s\n", LoadAverage().c_str());
  const int misses = bench::Misses();
  std::printf("%d goal%s missed\n", misses, misses == 1 ? "" : "s");
  // A script that runs the benchmark learns of a missed goal from the exit.
  return bench::ExitStatus();
}
