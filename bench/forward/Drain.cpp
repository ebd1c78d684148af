// A backlog and its drain: rows appended while the server is frozen wait in
// the spool (its segment files are measured then), and the time from the
// thaw until Flush says every row is committed gives the store's rate. The
// raw way does what the store's tables need and no more: CREATE TABLE and
// one COPY of 10,000 rows, table after table, in one session.
#include <cstdio>
#include <string>

#include "Forward.h"
#include "OrdellaDll.h"
#include "dataaccess/Ado.h"

namespace fwd {

namespace {

constexpr int64_t kTableRows = 10000;  // a full table of the store

// The store's spool folder: the one of the Spool root named by the prefix
// and the target's digest, "FWDD1-<16 hex>".
fs::path SpoolFolderOf(const std::string& prefix) {
  for (const fs::directory_entry& e : fs::directory_iterator(SpoolRoot()))
    if (e.path().filename().string().rfind(prefix + "-", 0) == 0) return e.path();
  Die("no spool folder of " + prefix + " in " + SpoolRoot().string());
}

// Bytes of the segment files, and how many there are.
int64_t SegmentBytes(const fs::path& folder, int& segments) {
  int64_t bytes = 0;
  segments = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".seg") {
      bytes += static_cast<int64_t>(e.file_size());
      ++segments;
    }
  return bytes;
}

}  // namespace

Drain DrainBacklog(const std::string& connection, const char* prefix, int64_t rows, Cluster& cluster) {
  Drain out;
  {
    RawPg pg(connection);
    pg.DropTables(prefix);
  }
  COrdellaDll store;
  CString e;
  // Windows of two hours: a backlog of a thousand rows a second of record
  // time stays in one window, so its tables fill to 10,000 rows each.
  if (!store.InitializeData(connection.c_str(), prefix, 2, 2, 1000, e)) Die("InitializeData: " + Utf8(e));
  const int64_t base = CTime::GetCurrentTime().GetTime() + 1;
  const fs::path folder = SpoolFolderOf(prefix);
  int segments = 0;
  const int64_t before = SegmentBytes(folder, segments);
  RecordCycle cycle;

  cluster.Freeze();
  const double appendFrom = NowSec();
  try {
    for (int64_t i = 0; i < rows; ++i) {
      CString err;
      if (!store.AddFields(cycle.Row(i, base + i / 1000), err))
        Die("row " + std::to_string(i) + " refused: " + Utf8(err));
    }
  } catch (const ado::_com_error& x) {
    Die("AddFields raised: " + Utf8(x.Description()));
  }
  out.appendRate = static_cast<double>(rows) / (NowSec() - appendFrom);
  // What waits: the segments as written, all but the last 64 KiB that the
  // spool still buffers.
  out.bytesPerRow = static_cast<double>(SegmentBytes(folder, out.segments) - before) / static_cast<double>(rows);

  const double thawAt = NowSec();
  cluster.Thaw();
  if (!store.Flush(600000, e)) Die("Flush: " + Utf8(e));
  out.storeRate = static_cast<double>(rows) / (NowSec() - thawAt);
  store.Close();

  RawPg pg(connection);
  out.tables = pg.Tables(prefix).size();
  out.found = pg.CountRows(prefix);
  pg.DropTables(prefix);
  return out;
}

double RawCopyRate(const std::string& connection, const char* prefix, int64_t rows) {
  RawPg pg(connection);
  pg.DropTables(prefix);
  RecordCycle cycle;
  const int64_t base = CTime::GetCurrentTime().GetTime() + 1;
  std::string data;
  data.reserve(static_cast<size_t>(kTableRows) * 128);
  const double from = NowSec();
  for (int64_t first = 0; first < rows; first += kTableRows) {
    const std::string table = std::string(prefix) + "_" + std::to_string(first / kTableRows);
    pg.CreateRecordTable(table);
    data.clear();
    for (int64_t i = first; i < first + kTableRows && i < rows; ++i) cycle.AppendCopyLine(i, base + i / 1000, data);
    pg.Copy(table, data);
  }
  const double rate = static_cast<double>(rows) / (NowSec() - from);
  pg.DropTables(prefix);
  return rate;
}

}  // namespace fwd
