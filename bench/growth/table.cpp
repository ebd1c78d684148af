// The printed table, the records every part appends and the folders and
// window names they share.

#include <dirent.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Growth.h"
#include "OrdellaDll.h"
#include "Ratios.h"
#include "RecordSetRules.h"
#include "framework/Codepage.h"

namespace growth {

namespace {

// ---- The table ----

std::string Us(double ns) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", ns / 1000);
  return b;
}

}  // namespace

// One line of the table: the case, the store's and the raw's time (or
// rate), their ratio and the goal. bAtMost: the ratio store/raw must stay at
// most goal; else rates, store/raw at least goal. `paired`, when given, is
// the ratio measured round by round, which is printed instead.
void Row(const std::string& what, double store, double raw, double goal, bool bAtMost, const char* unit,
         double paired) {
  if (store <= 0 || raw <= 0) {
    std::printf("  %-46s %12s %12s %7s\n", what.c_str(), "-", "-", "n/a");
    return;
  }
  const double r = paired > 0 ? paired : store / raw;
  const bool met = bAtMost ? r <= goal : r >= goal;
  bench::Record(met);
  const bool rate = std::strcmp(unit, "us") != 0;
  std::printf("  %-46s %12s %12s %7.2f  (%s %.2f) %s\n", what.c_str(),
              rate ? std::to_string(static_cast<long>(store)).c_str() : Us(store).c_str(),
              rate ? std::to_string(static_cast<long>(raw)).c_str() : Us(raw).c_str(), r, bAtMost ? "<=" : ">=", goal,
              bench::Verdict(met));
  std::fflush(stdout);
}

void Row(const std::string& what, const bench::Pair& p, double goal) {
  Row(what, p.store, p.raw, goal, true, "us", p.ratio);
}

void Header(const char* title, const char* unit) {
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

CExtractInfo Record(const char* event, const char* tag, int type, double value, const char* text) {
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

}  // namespace growth
