// How every benchmark here times ours against the raw way and reports it:
// the two interleaved round by round, each round's own ratio taken (the
// machine's speed drifts within a run), the median of those ratios set
// against its goal, one line per ratio ending in "ok" or "BELOW GOAL", and
// an exit status that says whether any goal was missed.
// Not thread-safe: a benchmark's main thread alone calls these.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// Monotonic time in nanoseconds.
double NowNs();
// {3, 1, 2} => 2; {1, 2} => 2 (the upper of two middles); {} => 0.
double Median(std::vector<double> v);

// Medians of one store and one raw operation, ns per operation, and the
// median of each round's store / raw.
struct Pair {
  double store = 0, raw = 0;
  double ratio = 0;
};
// reps rounds of one raw operation then one store operation, each timed;
// setup runs untimed before each store operation.
Pair Interleaved(int reps, const std::function<void()>& raw, const std::function<void()>& store,
                 const std::function<void()>& setup = nullptr);

// Items per second of each run, in rounds of `count` items; the order of
// the runs turns from round to round so that none always follows another.
struct Rates {
  std::vector<double> rate;   // median items per second of each run
  std::vector<double> ratio;  // median of the rounds' rate[0] / rate[i]
};
Rates MeasureRates(int rounds, int64_t count, const std::vector<std::function<void(int64_t)>>& runs);

// Whether a ratio meets its goal: at least it (rates, ours over raw) or at
// most it (times, ours over raw).
enum class Goal { kAtLeast, kAtMost };
bool Met(double ratio, double goal, Goal kind);
// true => "ok", false => "BELOW GOAL": the last word of a ratio's line.
const char* Verdict(bool met);
// Counts a missed goal when !met; returns met.
bool Record(bool met);
// The resident set of this process in KiB, from /proc/self/statm.
long ResidentKiB();
// The entries of a folder, "." and ".." and hidden ones not counted.
int CountEntries(const std::string& folder);

// Goals missed so far, and the exit status a benchmark returns: 1 on any.
int Misses();
int ExitStatus();

}  // namespace bench
