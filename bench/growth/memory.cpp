// Memory: RSS as records go by (text and SQLite), and the heap of the
// kept-set list per entry.

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Growth.h"
#include "OrdellaDll.h"
#include "Ratios.h"
#include "RecordSetRules.h"

namespace growth {

namespace {

// ---- Memory ----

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
    if (n + 1 == small) kibSmall = bench::ResidentKiB();
  }
  const long kibLarge = bench::ResidentKiB();
  dll.Close();
  const long growth = kibLarge - kibSmall;
  bench::Record(growth <= 1024);
  std::printf("  %s: RSS after %lld records %ld KiB, after %lld %ld KiB: growth %ld KiB (goal: none) %s\n", label,
              static_cast<long long>(small), kibSmall, static_cast<long long>(large), kibLarge, growth,
              bench::Verdict(growth <= 1024));
}

}  // namespace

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
    bench::Record(perSet <= 200);
    std::printf("  kept sets: %.0f bytes per set beyond its name, over %d sets (goal <= 200) %s\n", perSet, kSets,
                bench::Verdict(perSet <= 200));
  }
}

}  // namespace growth
