// Freezing and stopping the test cluster under a running store. What is
// frozen is kept in a fixed table that a signal handler can read, so that
// an interrupted or crashing run still sends SIGCONT to every process it
// stopped; a cluster left stopped is started again at exit.
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "Forward.h"
#include "dataaccess/ConnectionString.h"

extern char** environ;

namespace fwd {

namespace {

constexpr int kMaxFrozen = 512;
pid_t g_frozen[kMaxFrozen];
std::atomic<int> g_nFrozen{0};
// The cluster that Stop left stopped, for the exit handler.
Cluster* g_stopped = nullptr;

void ThawAll() {
  const int n = g_nFrozen.exchange(0);
  // Children first: the postmaster, woken last, finds them running.
  for (int i = n - 1; i >= 0; --i) ::kill(g_frozen[i], SIGCONT);
}

void OnFatalSignal(int sig) {
  ThawAll();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void AtExit() {
  ThawAll();
  if (Cluster* c = g_stopped) {
    g_stopped = nullptr;
    c->Start();
  }
}

void InstallGuards() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(AtExit);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
    ::signal(sig, OnFatalSignal);
}

// /proc/<pid>/stat: "pid (comm) state ppid ..."; the name may hold blanks
// and parentheses, so the fields are read after its last ')'.
pid_t ParentOf(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(f, stat);
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  char state = 0;
  int ppid = -1;
  if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) return -1;
  return ppid;
}

std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end) continue;
    if (ParentOf(static_cast<pid_t>(pid)) == parent) out.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(d);
  return out;
}

// A shell command run to its end, with no change to this process's signal
// handling (system(3) would ignore SIGINT meanwhile). Its exit status.
int Run(const std::string& command) {
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string BinDir() {
  const char* b = std::getenv("ORDELLA_PG_BINDIR");
  return b && *b ? b : "/usr/lib/postgresql/15/bin";
}

// pg_ctl as the server's user: the server refuses to run as root.
std::string PgCtl(const std::string& dir, const std::string& args) {
  const std::string ctl = BinDir() + "/pg_ctl -D '" + dir + "/data' " + args + " >/dev/null 2>&1";
  return ::getuid() == 0 ? "cd / && runuser -u postgres -- " + ctl : ctl;
}

}  // namespace

std::unique_ptr<Cluster> Cluster::Find(const std::string& connection, std::string& why) {
  const char* s = std::getenv("ORDELLA_PG_STATE");
  const std::string state = s && *s ? s : "/tmp/ordella-pg-test.state";
  std::ifstream f(state);
  if (!f) {
    why = "no cluster state in " + state + " (set ORDELLA_PG_STATE)";
    return nullptr;
  }
  auto c = std::make_unique<Cluster>();
  // The script writes the values with printf %q: plain for these.
  for (std::string line; std::getline(f, line);) {
    if (line.rfind("dir=", 0) == 0) c->m_dir = line.substr(4);
    if (line.rfind("port=", 0) == 0) c->m_port = line.substr(5);
  }
  ado::ConnectionProperties props;
  CString error;
  const std::string* port = nullptr;
  if (ado::ParseConnectionString(connection, props, error)) port = props.Find("port");
  if (c->m_dir.empty() || !port || *port != c->m_port) {
    why = "the cluster of " + state + " is not the one ORDELLA_TEST_PG reaches";
    return nullptr;
  }
  if (!std::ifstream(c->m_dir + "/data/postmaster.pid")) {
    why = "no postmaster.pid in " + c->m_dir + "/data";
    return nullptr;
  }
  InstallGuards();
  return c;
}

void Cluster::Freeze() {
  std::ifstream f(m_dir + "/data/postmaster.pid");
  long postmaster = 0;
  if (!(f >> postmaster) || postmaster <= 0) Die("no postmaster pid in " + m_dir + "/data/postmaster.pid");
  const auto stop = [](pid_t pid) {
    const int n = g_nFrozen.load();
    if (n >= kMaxFrozen) Die("too many server processes to freeze");
    g_frozen[n] = pid;
    g_nFrozen.store(n + 1);
    ::kill(pid, SIGSTOP);
  };
  // The postmaster first: stopped, it forks no child after the list is read.
  stop(static_cast<pid_t>(postmaster));
  for (pid_t child : ChildrenOf(static_cast<pid_t>(postmaster))) stop(child);
}

void Cluster::Thaw() { ThawAll(); }

void Cluster::Stop() {
  if (Run(PgCtl(m_dir, "-m fast -w -t 60 stop")) != 0) Die("pg_ctl stop failed");
  g_stopped = this;
}

bool Cluster::Start() {
  // The settings of scripts/pg-test-cluster, on the port the store knows.
  const std::string options =
      "-c listen_addresses=127.0.0.1 -c port=" + m_port + " -c unix_socket_directories=" + m_dir +
      " -c fsync=off -c synchronous_commit=off -c full_page_writes=off" + " -c max_connections=200";
  const int rc = Run(PgCtl(m_dir, "-l '" + m_dir + "/server.log' -w -t 60 start -o \"" + options + "\""));
  if (g_stopped == this) g_stopped = nullptr;
  return rc == 0;
}

}  // namespace fwd
