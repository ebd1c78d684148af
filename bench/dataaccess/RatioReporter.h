// The data-access benchmarks' reporting: Google Benchmark's console output,
// the median rows per second of each benchmark kept, and the ratio of ours
// to the raw way judged against its goal by the shared harness (Ratios.h),
// whose exit status main returns.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Ratios.h"

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const auto it = r.counters.find("items_per_second");
      if (!r.error_occurred && r.aggregate_name == "median" && it != r.counters.end())
        m_rates[r.run_name.function_name] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // "SQLite   median layer 812345 rows/s, raw 900000 rows/s, ratio 0.90 (goal 0.90) ok"
  void PrintRatio(const char* what, const char* layer, const char* raw, double goal,
                  const char* rawName = "raw") const {
    const auto l = m_rates.find(layer), r = m_rates.find(raw);
    if (l == m_rates.end() || r == m_rates.end()) {
      std::printf("%-14s not measured\n", what);
      return;
    }
    const double ratio = l->second / r->second;
    const bool met = bench::Record(bench::Met(ratio, goal, bench::Goal::kAtLeast));
    std::printf("%-14s median layer %9.0f rows/s, %s %9.0f rows/s, ratio %.2f (goal %.2f) %s\n", what, l->second,
                rawName, r->second, ratio, goal, bench::Verdict(met));
  }

 private:
  std::map<std::string, double> m_rates;
};

// Runs every benchmark of the program, ours and the raw ones interleaved at
// random so that a slow spell of the machine falls on both, into reporter.
inline void RunInterleaved(int argc, char** argv, RatioReporter& reporter) {
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
}
