// Lines per second of text-mode recording, measured side by side:
//   BM_Limit        the same line bytes memcpy'd into a 64 KiB buffer and
//                   written with write(2): what a file append can do at best
//   BM_AddFields    records through COrdellaDll::AddFields, one per call, the
//                   time advancing slowly so that no record set rolls over
//   BM_Spdlog...    spdlog's basic file sink writing the same lines ("%v")
// and the start-up cost among 1000 record sets against listing the folder.
// The lines of BM_Limit and BM_Spdlog are the bytes that BM_AddFields writes,
// read back from a file the library made. After the runs the ratios and a
// memory check (RSS after 1 and 5 million records) are printed. Everything is
// written under one temporary folder, removed at the end.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ExtractInfo.h"
#include "OrdellaDll.h"
#include "Ratios.h"
#include "RecordSetName.h"
#include "framework/Codepage.h"

namespace {

namespace fs = std::filesystem;

fs::path g_root;                      // the temporary folder of this run
std::vector<CExtractInfo> g_records;  // one cycle of records
std::vector<std::string> g_lines;     // their lines as the library writes them, "\r\n" included

constexpr size_t kLimitBuffer = 64 * 1024;
constexpr int kStartupSets = 1000;

// A record of each type, some with Chinese names (texts in code page 936).
std::vector<CExtractInfo> MakeRecordCycle() {
  struct {
    const char* event;
    const char* tag;
    int type;
    double value;
    const char* text;
  } const kRecords[] = {
      {"周期采样", "FIC101.PV", kTagReal, 50.125, nullptr},
      {"ALM1", "FIC101", kTagInt, 25, nullptr},
      {"泵启停", "P101.RUN", kTagBool, 1, nullptr},
      {"工况", "UNIT1.STATE", kTagString, 0, "正常"},
      {"周期采样", "TI201.PV", kTagReal, 181.5, nullptr},
      {"批次", "BATCH.NO", kTagInt, 20080318, nullptr},
      {"阀门动作", "XV102.OPEN", kTagBool, 0, nullptr},
      {"ALARM.R1_OUTLET_TEMPERATURE_HIGH_HIGH_LIMIT_HIT", "1号反应釜出口温度测量值偏差", kTagString, 0, "高高报警"},
  };
  std::vector<CExtractInfo> out;
  for (const auto& r : kRecords) {
    CExtractInfo info;
    info.csEventName = fw::Utf8ToCp936(r.event);
    info.csTagName = fw::Utf8ToCp936(r.tag);
    info.nTagType = r.type;
    info.bValue = r.value != 0;
    info.nValue = static_cast<int>(r.value);
    info.dValue = r.value;
    if (r.text) info.csValue = fw::Utf8ToCp936(r.text);
    out.push_back(info);
  }
  return out;
}

std::string Folder(const char* name) {
  const fs::path p = g_root / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p.string() + "/";
}

// Records one cycle through the library and reads its lines back.
bool ReadLibraryLines(std::string& strError) {
  const std::string folder = Folder("sample");
  COrdellaDll dll;
  CString err;
  if (!dll.InitializeData(folder.c_str(), "BS", 1, 24, 1000, err)) {
    strError = "InitializeData: " + fw::Cp936ToUtf8(err.view());
    return false;
  }
  const CTime now = CTime::GetCurrentTime();
  for (CExtractInfo info : g_records) {
    info.tRecord = now;
    if (!dll.AddFields(info, err)) {
      strError = "AddFields: " + fw::Cp936ToUtf8(err.view());
      return false;
    }
  }
  const std::string path = dll.GetTableName().str();
  dll.Close();
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  size_t pos = text.find('\n');  // after the header line
  while (pos != std::string::npos && pos + 1 < text.size()) {
    const size_t end = text.find('\n', pos + 1);
    if (end == std::string::npos) break;
    g_lines.push_back(text.substr(pos + 1, end - pos));
    pos = end;
  }
  fs::remove_all(folder);
  if (g_lines.size() != g_records.size()) {
    strError =
        "expected " + std::to_string(g_records.size()) + " record lines, found " + std::to_string(g_lines.size());
    return false;
  }
  return true;
}

size_t CycleBytes() {
  size_t n = 0;
  for (const std::string& l : g_lines) n += l.size();
  return n;
}

void BM_Limit(benchmark::State& state) {
  const std::string path = (g_root / "limit.txt").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    state.SkipWithError("open failed");
    return;
  }
  std::unique_ptr<char[]> buf(new char[kLimitBuffer]);
  size_t used = 0;
  size_t i = 0;
  bool bOk = true;
  for (auto _ : state) {
    const std::string& line = g_lines[i];
    if (++i == g_lines.size()) i = 0;
    if (used + line.size() > kLimitBuffer) {
      bOk = bOk && ::write(fd, buf.get(), used) == static_cast<ssize_t>(used);
      used = 0;
    }
    std::memcpy(buf.get() + used, line.data(), line.size());
    used += line.size();
  }
  bOk = bOk && ::write(fd, buf.get(), used) == static_cast<ssize_t>(used);
  ::close(fd);
  fs::remove(path);
  if (!bOk) state.SkipWithError("write failed");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CycleBytes() / g_lines.size()));
}
BENCHMARK(BM_Limit)->UseRealTime();

void BM_AddFields(benchmark::State& state) {
  const std::string folder = Folder("addfields");
  {
    COrdellaDll dll;
    CString err;
    if (!dll.InitializeData(folder.c_str(), "BA", 1, 24, 1000, err)) {
      state.SkipWithError("InitializeData failed");
      return;
    }
    std::vector<CExtractInfo> records = g_records;
    // The window starts at InitializeData's now and lasts 24 hours; the
    // records stay within its first hour.
    const int64_t tBase = CTime::GetCurrentTime().GetTime();
    int64_t n = 0;
    size_t i = 0;
    for (auto _ : state) {
      CExtractInfo& info = records[i];
      if (++i == records.size()) i = 0;
      info.tRecord = CTime(tBase + (n++ / 1000) % 3600);
      if (!dll.AddFields(info, err)) {
        state.SkipWithError("AddFields failed");
        break;
      }
    }
    dll.Close();
  }
  fs::remove_all(folder);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CycleBytes() / g_lines.size()));
}
BENCHMARK(BM_AddFields)->UseRealTime();

template <class Sink>
void SpdlogLines(benchmark::State& state) {
  const std::string path = (g_root / "spdlog.txt").string();
  {
    auto logger = std::make_shared<spdlog::logger>("bench", std::make_shared<Sink>(path, true));
    logger->set_pattern("%v");
    // The sink ends each line with "\n": hand it the line up to its "\r".
    std::vector<spdlog::string_view_t> views;
    for (const std::string& l : g_lines) views.emplace_back(l.data(), l.size() - 1);
    size_t i = 0;
    for (auto _ : state) {
      logger->info(views[i]);
      if (++i == views.size()) i = 0;
    }
    logger->flush();
  }
  fs::remove(path);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CycleBytes() / g_lines.size()));
}
void BM_SpdlogBasicFileSinkSt(benchmark::State& state) { SpdlogLines<spdlog::sinks::basic_file_sink_st>(state); }
void BM_SpdlogBasicFileSinkMt(benchmark::State& state) { SpdlogLines<spdlog::sinks::basic_file_sink_mt>(state); }
BENCHMARK(BM_SpdlogBasicFileSinkSt)->UseRealTime();
BENCHMARK(BM_SpdlogBasicFileSinkMt)->UseRealTime();

// A folder of 1000 record sets of 2 hours, one after the other, the last of
// which covers now, so that InitializeData lists them all and continues the
// last one without making or pruning any.
std::string StartupFolder() {
  static std::string folder;
  if (!folder.empty()) return folder;
  folder = Folder("startup");
  const CTime tLast = CTime::GetCurrentTime() - CTimeSpan(3600);
  for (int k = 0; k < kStartupSets; ++k) {
    const CTime tStart = tLast - CTimeSpan(static_cast<int64_t>(k) * 7200);
    const CTime tEnd = tStart + CTimeSpan(7199);
    const std::string name = MakeRecordSetName("SU", tStart, tEnd, 0).str() + kRecordSetExtension;
    std::ofstream(folder + name, std::ios::binary) << "\r\n";
  }
  return folder;
}

void BM_StartupListFolder(benchmark::State& state) {
  const std::string folder = StartupFolder();
  for (auto _ : state) benchmark::DoNotOptimize(bench::CountEntries(folder));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StartupListFolder)->UseRealTime();

void BM_StartupInitializeData(benchmark::State& state) {
  const std::string folder = StartupFolder();
  COrdellaDll dll;
  CString err;
  for (auto _ : state) {
    // A second InitializeData first ends the one before, as a restart does.
    if (!dll.InitializeData(folder.c_str(), "SU", 1, 2, 1000, err)) {
      state.SkipWithError("InitializeData failed");
      break;
    }
  }
  dll.Close();
  if (bench::CountEntries(folder) != kStartupSets) state.SkipWithError("a record set was made or pruned");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StartupInitializeData)->UseRealTime();

// Keeps what the console shows and remembers each benchmark's rate.
class CCollectingReporter : public benchmark::ConsoleReporter {
 public:
  explicit CCollectingReporter(OutputOptions options) : ConsoleReporter(options) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const auto it = run.counters.find("items_per_second");
      if (it == run.counters.end()) continue;
      const std::string name = run.run_name.function_name;
      // With repetitions, the median stands for the benchmark.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      if (run.run_type == Run::RT_Iteration && m_bMedian.count(name)) continue;
      if (run.run_type == Run::RT_Aggregate) m_bMedian[name] = true;
      m_rates[name] = it->second.value;
    }
  }
  double Rate(const std::string& name) const {
    const auto it = m_rates.find(name);
    return it == m_rates.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> m_rates;
  std::map<std::string, bool> m_bMedian;
};

void PrintRatio(const char* what, double num, double den, double goal, bool bAtLeast) {
  if (num <= 0 || den <= 0) {
    std::printf("  %-44s n/a (not run)\n", what);
    return;
  }
  const double r = num / den;
  const bool bMet = bench::Record(bench::Met(r, goal, bAtLeast ? bench::Goal::kAtLeast : bench::Goal::kAtMost));
  std::printf("  %-44s %6.2f  (goal %s %.2f) %s\n", what, r, bAtLeast ? ">=" : "<=", goal, bench::Verdict(bMet));
}

// Records 5 million records in hourly record sets (keep 2), so the run
// rolls over and prunes on the way, and compares the RSS after 1 and 5
// million records.
void CheckMemory() {
  const std::string folder = Folder("memory");
  COrdellaDll dll;
  CString err;
  if (!dll.InitializeData(folder.c_str(), "BM", 1, 1, 2, err)) {
    std::printf("memory: InitializeData failed: %s\n", fw::Cp936ToUtf8(err.view()).c_str());
    return;
  }
  std::vector<CExtractInfo> records = g_records;
  const int64_t tBase = CTime::GetCurrentTime().GetTime();
  long kib1M = 0;
  const int64_t kTotal = 5000000;
  for (int64_t n = 0; n < kTotal; ++n) {
    CExtractInfo& info = records[n % records.size()];
    info.tRecord = CTime(tBase + n / 100);  // 360000 records an hour
    if (!dll.AddFields(info, err)) {
      std::printf("memory: AddFields failed at record %lld: %s\n", static_cast<long long>(n),
                  fw::Cp936ToUtf8(err.view()).c_str());
      return;
    }
    if (n + 1 == 1000000) kib1M = bench::ResidentKiB();
  }
  const long kib5M = bench::ResidentKiB();
  dll.Close();
  fs::remove_all(folder);
  const long growth = kib5M - kib1M;
  const bool bMet = bench::Record(growth <= 1024);
  std::printf("memory: RSS after 1M records %ld KiB, after 5M %ld KiB: growth %ld KiB (goal: none) %s\n", kib1M, kib5M,
              growth, bench::Verdict(bMet));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ordella-bench-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    std::perror("ordella_bench_text: mkdtemp");
    return 1;
  }
  g_root = pattern;

  g_records = MakeRecordCycle();
  std::string strError;
  if (!ReadLibraryLines(strError)) {
    std::fprintf(stderr, "ordella_bench_text: %s\n", strError.c_str());
    fs::remove_all(g_root);
    return 1;
  }
  std::printf("lines: %zu kinds, %zu bytes on average\n", g_lines.size(), CycleBytes() / g_lines.size());

  CCollectingReporter reporter(::isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                       : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const double limit = reporter.Rate("BM_Limit");
  const double addFields = reporter.Rate("BM_AddFields");
  const double spdlogSt = reporter.Rate("BM_SpdlogBasicFileSinkSt");
  const double spdlogMt = reporter.Rate("BM_SpdlogBasicFileSinkMt");
  std::printf("\nratios (lines per second):\n");
  PrintRatio("AddFields / limit", addFields, limit, 0.75, true);
  PrintRatio("AddFields / spdlog basic_file_sink_st", addFields, spdlogSt, 2.0, true);
  PrintRatio("AddFields / spdlog basic_file_sink_mt", addFields, spdlogMt, 2.0, true);
  std::printf("start-up among %d record sets (times as long):\n", kStartupSets);
  PrintRatio("InitializeData / listing the folder", reporter.Rate("BM_StartupListFolder"),
             reporter.Rate("BM_StartupInitializeData"), 2.0, false);
  std::fflush(stdout);

  if (!std::getenv("ORDELLA_BENCH_NO_MEMORY")) CheckMemory();
  benchmark::Shutdown();
  fs::remove_all(g_root);
  // A script that runs the benchmark learns of a missed goal from the exit.
  return bench::ExitStatus();
}
