/*
 * Times work on the monotonic clock, reduces the timings to medians and keeps one process-wide
 * tally of missed goals. Interleaved and MeasureRates divide timings of the same round before
 * taking the median, so a median ratio need not equal the ratio of the medians. Met only compares;
 * a miss reaches ExitStatus only when its result is passed to Record.
 */
#include "Ratios.h"

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace bench {

namespace {
int g_misses = 0;
}  // namespace

double NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  // Sorts the by-value copy: MeasureRates still needs rates[i] in round order after taking its
  // median.
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Pair Interleaved(int reps, const std::function<void()>& raw, const std::function<void()>& store,
                 const std::function<void()>& setup) {
  std::vector<double> r, s, ratios;
  for (int i = 0; i < reps; ++i) {
    double t = NowNs();
    raw();
    r.push_back(NowNs() - t);
    if (setup) setup();
    t = NowNs();
    store();
    s.push_back(NowNs() - t);
    ratios.push_back(s.back() / r.back());
  }
  return Pair{Median(s), Median(r), Median(ratios)};
}

Rates MeasureRates(int rounds, int64_t count, const std::vector<std::function<void(int64_t)>>& runs) {
  const size_t n = runs.size();
  std::vector<std::vector<double>> rates(n, std::vector<double>(static_cast<size_t>(rounds)));
  for (int r = 0; r < rounds; ++r)
    for (size_t k = 0; k < n; ++k) {
      // Round r starts at run r % n: three runs go 0 1 2, then 1 2 0, then 2 0 1.
      const size_t i = (k + static_cast<size_t>(r)) % n;
      const double t = NowNs();
      runs[i](count);
      rates[i][static_cast<size_t>(r)] = static_cast<double>(count) * 1e9 / (NowNs() - t);
    }
  Rates out;
  for (size_t i = 0; i < n; ++i) {
    out.rate.push_back(Median(rates[i]));
    // Run 0 is the numerator throughout, itself included, so out.ratio[0] comes out as 1.
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r)
      ratios.push_back(rates[0][static_cast<size_t>(r)] / rates[i][static_cast<size_t>(r)]);
    out.ratio.push_back(Median(ratios));
  }
  return out;
}

bool Met(double ratio, double goal, Goal kind) { return kind == Goal::kAtLeast ? ratio >= goal : ratio <= goal; }

const char* Verdict(bool met) { return met ? "ok" : "BELOW GOAL"; }

bool Record(bool met) {
  if (!met) ++g_misses;
  return met;
}

int Misses() { return g_misses; }

int ExitStatus() { return g_misses == 0 ? 0 : 1; }

long ResidentKiB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  // statm counts pages: with 4096-byte pages, 500 resident pages give 2000 KiB. A failed open or
  // parse gives 0.
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// A folder that cannot be opened counts as 0, the same as an empty one.
int CountEntries(const std::string& folder) {
  int n = 0;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

}  // namespace bench
