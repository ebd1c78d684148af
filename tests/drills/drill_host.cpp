// A host for the store-and-forward drills: hands a store integer records
// with unique values at a steady rate and logs what every call said, so that
// a checker can match the log against what landed in the database.
//
//   ordella_drill_host --conn-file FILE | --path PATH  --prefix P  --log FILE
//                      [--mode 2] [--rate ROWS_A_SECOND] [--start VALUE]
//                      [--count N] [--seconds S] [--until FILE] [--period H]
//                      [--trace FILE]
//
// Recording stops at the first of --count, --seconds, --until (a file that
// appears) or SIGTERM/SIGINT; then Close. --count 0 only binds and closes,
// which forwards what an earlier store left in the spool.
//
// The log gets one write(2) a line and no fsync: a kill -9 loses at most
// the line in flight, and a line in the log was returned to the host.
//   start <unix µs> pid <pid> mode <m> rate <r> first <value>
//   init <T|F> <µs> [error text]
//   <value> <T|F|X> <µs of the call> <ms since start>   (X: it raised)
//   msg <value> <text>      the call's error text, when it differs from the last,
//                           and with the first FALSE or raise after a TRUE
//   close <T|F|X> <µs> [what it raised]
// --trace appends the store's own traces ("CKRB…", "Error…") to FILE, one
// write(2) each, as code page 936 text.
//   end handed <n> true <n> false <n> raised <n> longest_us <n>
// Texts are the library's code page 936 bytes with line ends made blanks.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "ExtractInfo.h"
#include "OrdellaDll.h"
#include "dataaccess/Ado.h"
#include "framework/File.h"
#include "framework/Trace.h"

namespace {

std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop = true; }

struct Options {
  std::string path;
  std::string prefix = "DRILL";
  std::string log;
  std::string until;
  UINT mode = 2;
  UINT period = 1;
  double rate = 1000;
  long long start = 1;
  long long count = -1;
  double seconds = -1;
  std::string trace;
};

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr,
               "ordella_drill_host: %s\n"
               "usage: ordella_drill_host (--conn-file FILE | --path PATH) --prefix P --log FILE [--mode 1|2]\n"
               "       [--rate R] [--start V] [--count N] [--seconds S] [--until FILE] [--period H]\n"
               "       [--trace FILE]\n",
               why);
  std::exit(2);
}

// The whole file without its last line end: a connection string that holds
// a password stays out of the process list.
std::string ReadWhole(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) Usage(("cannot read " + file).c_str());
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) Usage(("no value after " + a).c_str());
    const char* v = argv[++i];
    if (a == "--conn-file")
      o.path = ReadWhole(v);
    else if (a == "--path")
      o.path = v;
    else if (a == "--prefix")
      o.prefix = v;
    else if (a == "--log")
      o.log = v;
    else if (a == "--until")
      o.until = v;
    else if (a == "--mode")
      o.mode = static_cast<UINT>(std::atoi(v));
    else if (a == "--period")
      o.period = static_cast<UINT>(std::atoi(v));
    else if (a == "--rate")
      o.rate = std::atof(v);
    else if (a == "--start")
      o.start = std::atoll(v);
    else if (a == "--count")
      o.count = std::atoll(v);
    else if (a == "--seconds")
      o.seconds = std::atof(v);
    else if (a == "--trace")
      o.trace = v;
    else
      Usage(("unknown flag " + a).c_str());
  }
  if (o.log.empty()) Usage("--log is needed");
  if (o.count < 0 && o.seconds < 0 && o.until.empty()) Usage("one of --count, --seconds, --until is needed");
  return o;
}

long long NowNs(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// One line a write(2), appended, so that lines of a killed host stay whole.
class Log {
 public:
  explicit Log(const std::string& file) : m_fd(open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {
    if (m_fd < 0) Usage(("cannot open the log " + file).c_str());
  }
  ~Log() { close(m_fd); }

  void Line(std::string line) {
    line += '\n';
    size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = write(m_fd, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

 private:
  int m_fd;
};

std::string OneLine(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

std::string FileExceptionText(CFileException* e) {
  char text[512] = "";
  e->GetErrorMessage(text, sizeof text);
  e->Delete();
  return text;
}

}  // namespace

// The store's traces of what it decided; the data-access layer's trace of
// every row is left out.
void TraceToFile(void* fd, const char* text) {
  if (std::strncmp(text, "CKRB", 4) != 0 && std::strncmp(text, "Error", 5) != 0) return;
  const ssize_t n = write(static_cast<int>(reinterpret_cast<intptr_t>(fd)), text, std::strlen(text));
  (void)n;
}

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  if (!o.trace.empty()) {
    const int fd = open(o.trace.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) Usage(("cannot open the trace " + o.trace).c_str());
    fw::SetTraceSink(TraceToFile, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  }
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  Log log(o.log);
  log.Line("start " + std::to_string(NowNs(CLOCK_REALTIME) / 1000) + " pid " + std::to_string(getpid()) + " mode " +
           std::to_string(o.mode) + " rate " + std::to_string(o.rate) + " first " + std::to_string(o.start));

  COrdellaDll store;
  CString error;
  long long a = NowNs(CLOCK_MONOTONIC);
  const bool bound =
      store.InitializeData(CString(o.path.c_str()), CString(o.prefix.c_str()), o.mode, o.period, 1000, error) != FALSE;
  log.Line(std::string("init ") + (bound ? "T " : "F ") + std::to_string((NowNs(CLOCK_MONOTONIC) - a) / 1000) + " " +
           OneLine(error.view()));
  if (!bound) return 1;

  const long long t0 = NowNs(CLOCK_MONOTONIC);
  const long long end = o.seconds >= 0 ? t0 + static_cast<long long>(o.seconds * 1e9) : -1;
  long long handed = 0, nTrue = 0, nFalse = 0, nRaised = 0, longestUs = 0;
  std::string lastMsg;
  char lastResult = 'T';
  for (long long i = 0; o.count < 0 || i < o.count; ++i) {
    if (g_stop) break;
    if (o.rate > 0) {
      const long long due = t0 + static_cast<long long>(static_cast<double>(i) * 1e9 / o.rate);
      const timespec ts{static_cast<time_t>(due / 1000000000LL), static_cast<long>(due % 1000000000LL)};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR && !g_stop) {
      }
    }
    if (end >= 0 && NowNs(CLOCK_MONOTONIC) >= end) break;
    struct stat st;
    if (!o.until.empty() && i % 64 == 0 && stat(o.until.c_str(), &st) == 0) break;

    const long long value = o.start + i;
    CExtractInfo r;
    r.csEventName = "drill";
    r.csTagName = "V";
    r.nTagType = kTagInt;
    r.nValue = static_cast<int>(value);
    r.tRecord = CTime::GetCurrentTime();
    CString e;
    char result = 'X';
    std::string raised;
    a = NowNs(CLOCK_MONOTONIC);
    try {
      result = store.AddFields(r, e) ? 'T' : 'F';
    } catch (const ado::_com_error& x) {
      raised = "raised " + std::string(x.Description().view());
    } catch (CFileException* x) {
      raised = "raised " + FileExceptionText(x);
    }
    const long long b = NowNs(CLOCK_MONOTONIC);
    const long long us = (b - a) / 1000;
    longestUs = std::max(longestUs, us);
    ++handed;
    (result == 'T' ? nTrue : result == 'F' ? nFalse : nRaised) += 1;
    char line[96];
    std::snprintf(line, sizeof line, "%lld %c %lld %lld", value, result, us, (b - t0) / 1000000);
    log.Line(line);
    // The first refusal after accepted rows is always told with its text,
    // even when an accepted row said the same.
    const std::string msg = raised.empty() ? OneLine(e.view()) : OneLine(raised);
    if (msg != lastMsg || (result != 'T' && lastResult == 'T')) {
      log.Line("msg " + std::to_string(value) + " " + msg);
      lastMsg = msg;
    }
    lastResult = result;
  }

  std::string closed = "T", said;
  a = NowNs(CLOCK_MONOTONIC);
  try {
    if (!store.Close()) closed = "F";
  } catch (const ado::_com_error& x) {
    closed = "X";
    said = std::string(x.Description().view());
  } catch (CFileException* x) {
    closed = "X";
    said = FileExceptionText(x);
  }
  log.Line("close " + closed + " " + std::to_string((NowNs(CLOCK_MONOTONIC) - a) / 1000) + " " + OneLine(said));
  log.Line("end handed " + std::to_string(handed) + " true " + std::to_string(nTrue) + " false " +
           std::to_string(nFalse) + " raised " + std::to_string(nRaised) + " longest_us " + std::to_string(longestUs));
  return closed == "T" ? 0 : 3;
}
