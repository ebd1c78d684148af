// The trend page's answers against ordella-view query, side by side in one
// run over the same records: ten real tags, each a record a second, in
// 2-hour text record sets, over a day and over ORDELLA_BENCH_SERVE_DAYS
// days (default 30: a year is 315 million records, 36 GB of text, and its
// figure is that of 30 days times 12.2 when not measured). For each range:
//   serve   GET /api/points of the ten tags at 1000 columns from a running
//           ordella-view serve, timed from request to the last byte: the
//           first answer (every set read) and the later ones (the settled
//           sets' points held once a column is ten minutes or more); bytes
//           of the answer, and its points per tag
//   query   ordella-view query --tag of the ten tags over the range, CSV to
//           a pipe that counts its bytes
// Medians of rounds, the two taking turns at going first. Everything lives under one temporary
// folder, removed at the end; the server is stopped whatever happens.
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ExtractInfo.h"
#include "OrdellaDll.h"
#include "Ratios.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kTags = 10;
constexpr int kColumns = 1000;
// 2027-01-01 00:00:00 UTC: the ranges start at a window's start in any zone
// whose offset is whole hours, so each day is twelve whole sets.
constexpr int64_t kStart = 1798761600;

std::string TagName(int i) { return "TAG" + std::to_string(i) + ".PV"; }

double Seconds() { return bench::NowNs() * 1e-9; }

// nDays of one record a second for each tag, into folder.
bool Record(const fs::path& folder, int nDays) {
  COrdellaDll dll;
  CString error;
  // Text mode (1), 2-hour sets, no pruning.
  if (!dll.InitializeData(CString(folder.string().c_str()) + "/", "S", 1, 2, 1000, error)) {
    std::fprintf(stderr, "cannot record: %s\n", error.GetString());
    return false;
  }
  CExtractInfo info;
  info.csEventName = "SAMPLE";
  info.nTagType = kTagReal;
  CString names[kTags];
  for (int i = 0; i < kTags; ++i) names[i] = TagName(i).c_str();
  const int64_t n = int64_t(nDays) * 86400;
  for (int64_t s = 0; s < n; ++s) {
    info.tRecord = CTime(kStart + s);
    for (int i = 0; i < kTags; ++i) {
      info.csTagName = names[i];
      info.dValue = 50 + 10 * std::sin(double(s) / (600 + 60 * i)) + (s % 7) * 0.1;
      if (!dll.AddFields(info, error)) {
        std::fprintf(stderr, "cannot record: %s\n", error.GetString());
        return false;
      }
    }
  }
  dll.Close();
  return true;
}

// Runs argv with standard output into a pipe; the bytes it wrote.
int64_t RunCounting(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addclose(&fa, fds[1]);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  int64_t n = 0;
  static char buf[1 << 16];
  for (ssize_t r; rc == 0 && (r = read(fds[0], buf, sizeof buf)) != 0;)
    if (r > 0) n += r;
  close(fds[0]);
  int status = 0;
  if (rc == 0) waitpid(pid, &status, 0);
  return rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? n : -1;
}

// A running ordella-view serve on a free port of loopback.
class Server {
 public:
  explicit Server(const fs::path& folder) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    const std::string path = folder.string() + "/";
    const char* argv[] = {ORDELLA_VIEW_TOOL, "serve", "--quiet",  "--path",      path.c_str(),
                          "--prefix",        "S",     "--listen", "127.0.0.1:0", nullptr};
    if (posix_spawn(&m_pid, argv[0], &fa, nullptr, const_cast<char**>(argv), environ) != 0) m_pid = 0;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    std::string line;
    char c;
    while (m_pid && line.find('\n') == std::string::npos && read(fds[0], &c, 1) == 1) line += c;
    close(fds[0]);
    const size_t at = line.find("127.0.0.1:");
    if (at != std::string::npos) m_port = std::atoi(line.c_str() + at + 10);
  }
  ~Server() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }
  int Port() const { return m_port; }

 private:
  pid_t m_pid = 0;
  int m_port = 0;
};

struct Figures {
  double cold = 0;              // the first answer: every set read
  double serve = 0, query = 0;  // median seconds; serve after the first
  int64_t serveBytes = 0, queryBytes = 0;
  int64_t points = 0;  // of all tags in the answer
};

Figures Measure(const fs::path& folder, int port, int nDays, int reps) {
  const int64_t from = kStart, to = kStart + int64_t(nDays) * 86400 - 1;
  std::string target =
      "/api/points?from=" + std::to_string(from) + "&to=" + std::to_string(to) + "&width=" + std::to_string(kColumns);
  std::vector<std::string> query = {ORDELLA_VIEW_TOOL,    "query", "--quiet",         "--path", folder.string() + "/",
                                    "--prefix",           "S",     "--format",        "csv",    "--from",
                                    std::to_string(from), "--to",  std::to_string(to)};
  for (int i = 0; i < kTags; ++i) {
    target += "&tag=" + TagName(i);
    query.push_back("--tag");
    query.push_back(TagName(i));
  }
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(3600, 0);
  std::vector<double> serve, q;
  Figures f;
  auto askServe = [&]() {
    const double t0 = Seconds();
    const httplib::Result res = client.Get(target);
    serve.push_back(Seconds() - t0);
    if (!res || res->status != 200) return false;
    f.serveBytes = static_cast<int64_t>(res->body.size());
    f.points = 0;
    for (size_t at = res->body.find("],["); at != std::string::npos; at = res->body.find("],[", at + 1)) ++f.points;
    f.points += kTags;  // the first of each series
    return true;
  };
  auto askQuery = [&]() {
    const double t0 = Seconds();
    f.queryBytes = RunCounting(query);
    q.push_back(Seconds() - t0);
  };
  // The first to read a range may find it on disk, the second in memory:
  // the two take turns at going first.
  for (int r = 0; r < reps; ++r) {
    if (r % 2) askQuery();
    if (!askServe()) {
      std::fprintf(stderr, "serve did not answer\n");
      return f;
    }
    if (r % 2 == 0) askQuery();
  }
  f.cold = serve.front();
  f.serve = bench::Median(std::vector<double>(serve.begin() + (serve.size() > 1), serve.end()));
  f.query = bench::Median(q);
  return f;
}

void Print(const char* name, int nDays, const Figures& f) {
  std::printf(
      "%-6s %9lld records  serve first %7.3f s, then %7.3f s %7lld bytes %5lld points/tag  query %8.3f s "
      "%11lld bytes  query/serve first %5.1f, then %6.1f\n",
      name, static_cast<long long>(int64_t(nDays) * 86400 * kTags), f.cold, f.serve,
      static_cast<long long>(f.serveBytes), static_cast<long long>(f.points / kTags), f.query,
      static_cast<long long>(f.queryBytes), f.cold > 0 ? f.query / f.cold : 0, f.serve > 0 ? f.query / f.serve : 0);
}

}  // namespace

int main() {
  const char* env = std::getenv("ORDELLA_BENCH_SERVE_DAYS");
  const int nDays = env && std::atoi(env) > 1 ? std::atoi(env) : 30;
  const fs::path root = fs::temp_directory_path() / ("ordella-bench-serve-" + std::to_string(getpid()));
  fs::create_directories(root);
  int status = 0;
  {
    std::printf("recording %d days of %d tags, a record a second each...\n", nDays, kTags);
    std::fflush(stdout);
    const double t0 = Seconds();
    if (!Record(root / "rec", nDays)) status = 1;
    std::printf("recorded in %.1f s\n", Seconds() - t0);
    Server server(root / "rec");
    if (status == 0 && server.Port() == 0) {
      std::fprintf(stderr, "ordella-view serve did not start\n");
      status = 1;
    }
    if (status == 0) {
      std::printf("ten tags at %d columns; medians of rounds taken in turn\n", kColumns);
      const Figures day = Measure(root / "rec", server.Port(), 1, 5);
      Print("day", 1, day);
      const Figures many = Measure(root / "rec", server.Port(), nDays, 4);
      Print((std::to_string(nDays) + " d").c_str(), nDays, many);
      if (nDays < 365) {
        const double k = 365.0 / nDays;
        std::printf("year   (%d days times %.1f)  serve first %7.3f s, then %7.3f s   query %8.3f s\n", nDays, k,
                    many.cold * k, many.serve * k, many.query * k);
      }
      // The page's answer is bounded by the chart, not by the range.
      const bool bBounded = many.points <= int64_t(2) * kColumns * kTags;
      // A day's columns are too narrow for held sets: every answer reads.
      const bool bFaster = many.cold < many.query && day.serve < day.query;
      std::printf("at most two points a column: %s; serve faster than query: %s\n", bBounded ? "ok" : "MISSED",
                  bFaster ? "ok" : "MISSED");
      if (!bBounded || !bFaster) status = 1;
    }
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return status;
}
