// The parts of ordella_bench_forward and what they share: the records every
// case hands over, the raw libpq session that makes, counts and drops
// tables beside the store, and the control of the test cluster that freezes
// and stops the server under a running store (Cluster.cpp). A failure of the
// store or of a raw operation ends the run (Die), the cluster thawed and
// started again first. The main thread runs the cases one after another;
// only a case's outage runs on a thread of its own.
#pragma once

#include <libpq-fe.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ExtractInfo.h"

namespace fwd {

namespace fs = std::filesystem;

extern fs::path g_root;
extern bool g_quick;

[[noreturn]] void Die(const std::string& what);
std::string Utf8(const CString& cp936);
double NowSec();  // monotonic
// The Spool= folder every case's connection string names, under g_root.
fs::path SpoolRoot();

// ---- Records (Records.cpp) ----

// A plant's cycle of eight records of the four tag types, Chinese names
// among them; row n of a run is cycle[n % 8] with its value varied by n.
class RecordCycle {
 public:
  RecordCycle();
  // The n-th row, its record time `when`.
  CExtractInfo& Row(int64_t n, int64_t when);
  // The same row as one line of COPY's text format in UTF-8, as the store
  // would send it (the columns of RecordSchema.h in order), appended to out.
  void AppendCopyLine(int64_t n, int64_t when, std::string& out);

 private:
  struct Utf8Texts {
    std::string event, tag, type, boolText, text;
  };
  std::vector<CExtractInfo> m_records;
  std::vector<Utf8Texts> m_utf8;
  CExtractInfo m_row;
  int64_t m_lastWhen = -1;
  std::string m_timeText;
};

// ---- A raw libpq session (Records.cpp) ----

class RawPg {
 public:
  explicit RawPg(const std::string& connection);  // the store's PostgreSQL connection string
  ~RawPg();
  RawPg(const RawPg&) = delete;
  RawPg& operator=(const RawPg&) = delete;
  void Exec(const std::string& sql);
  // CREATE TABLE of the eight columns as the store makes them.
  void CreateRecordTable(const std::string& name);
  // One COPY of `data` (COPY text lines) into the table, autocommitted.
  void Copy(const std::string& table, const std::string& data);
  std::vector<std::string> Tables(const std::string& prefix);
  int64_t CountRows(const std::string& prefix);
  void DropTables(const std::string& prefix);

 private:
  PGconn* m_conn = nullptr;
  std::string m_create;  // "(" the columns ")"
};

// ---- The test cluster (Cluster.cpp) ----

// The cluster that scripts/pg-test-cluster made, found by its state file
// ($ORDELLA_PG_STATE, else the script's default) when it is the one the
// connection string reaches. Whatever a call left frozen or stopped is
// thawed or started again when the run ends, by any way but SIGKILL.
class Cluster {
 public:
  // nullptr with the reason when there is no such cluster.
  static std::unique_ptr<Cluster> Find(const std::string& connection, std::string& why);
  // SIGSTOP to the postmaster and every process it forked; SIGCONT to the
  // same. Between the two no new connection is served.
  void Freeze();
  void Thaw();
  // pg_ctl stop -m fast (connections are refused until Start), and start on
  // the same port with the script's settings (false when it did not start).
  void Stop();
  bool Start();

 private:
  std::string m_dir, m_port;
};

// ---- The cases (Latency.cpp, Drain.cpp) ----

// kFailover: the failover pair's primary lost (scripts/pg-ha-test-cluster
// failover), its node rejoined after the run.
enum class Outage { kNone, kFreeze, kStop, kFailover };

// One paced run of AddFields in database mode, the host's view.
struct Latency {
  std::vector<double> us;               // each call's time
  int64_t refused = 0;                  // calls that returned FALSE
  int64_t notices = 0;                  // calls that returned TRUE with a text
  int64_t found = -1;                   // rows found in the database afterwards (PostgreSQL only)
  double drainSec = 0;                  // Flush after the run, until every row was committed
  double outageFrom = 0, outageTo = 0;  // seconds into the run
  double worstAt = 0;                   // seconds into the run of the slowest call
};
// `rate` rows a second for `seconds`; an outage of `outageFor` seconds from
// `outageAt` on, done by the cluster on a thread of its own.
Latency PacedRun(const std::string& connection, const char* prefix, double rate, double seconds, Outage outage,
                 Cluster* cluster, double outageAt, double outageFor);

// One round of the backlog: appended while the server is frozen, then
// forwarded; and the same rows by raw COPY.
struct Drain {
  double storeRate = 0;    // rows a second from the thaw until Flush returned TRUE
  double appendRate = 0;   // rows a second into the spool while frozen
  double bytesPerRow = 0;  // the spool's segment files, grown by the backlog
  int segments = 0;
  size_t tables = 0;
  int64_t found = 0;
};
Drain DrainBacklog(const std::string& connection, const char* prefix, int64_t rows, Cluster& cluster);
// Rows a second of CREATE TABLE and one COPY for every 10,000 rows.
double RawCopyRate(const std::string& connection, const char* prefix, int64_t rows);

}  // namespace fwd
