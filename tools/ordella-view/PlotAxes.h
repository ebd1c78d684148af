// The trend chart's pure parts: which tags share a value axis, the ticks and
// labels of a value axis and of the time axis (local calendar boundaries of
// the process's zone, TZ), and the reduction of a series to what one pixel
// column can show. Functions of their inputs and the zone only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A tag's values over the range drawn.
struct CValueRange {
  double lo, hi;
};

// Groups of tags (indices into ranges, in their order) that share one axis:
// a tag joins a group only where its own swing still fills at least half of
// the group's range, so a pressure near 1.2 never shares with one near 180.
// When that gives more than nMaxGroups, the groups that fit together best
// are merged until there are nMaxGroups.
std::vector<std::vector<size_t>> GroupByRange(const std::vector<CValueRange>& ranges, size_t nMaxGroups);

// A value axis: the range it shows and its ticks.
struct CValueAxis {
  double lo = 0, hi = 1;
  std::vector<double> ticks;
  int nDecimals = 0;  // of every tick label
};
// About nTicks round ticks (1, 2 or 5 times a power of ten) over the range,
// padded a little so that extremes are not drawn on the frame, and at least
// three where no more than nMaxTicks give them; a flat range is widened
// around its value.
CValueAxis MakeValueAxis(CValueRange range, int nTicks, int nMaxTicks = 1000);
// 20080318 with 0 decimals => "20080318"; 1.25 with 2 => "1.25".
std::string ValueLabel(double v, int nDecimals);

// A tick of the time axis: its instant, its label and, where the date or the
// year changes, a second line under it.
struct CTimeTick {
  int64_t t;
  std::string label, below;
};
// Ticks over [lo, hi] on local calendar boundaries (seconds, minutes, hours,
// days, Mondays, months, years) with the finest step whose ticks stand at
// least minPixels apart at pixelsPerSecond. A day when the clocks change has
// 23 or 25 hours of ticks; "2026-02" sits on 1 February 00:00.
std::vector<CTimeTick> TimeTicks(int64_t lo, int64_t hi, double pixelsPerSecond, double minPixels = 90);

// A pixel column's share of a series: first and last values with their
// times, extremes, sum and count.
struct CPlotColumn {
  int x = 0;  // 0 .. nColumns - 1
  int64_t tFirst = 0, tLast = 0;
  double first = 0, last = 0, lo = 0, hi = 0, sum = 0;
  int64_t n = 0;
  std::string text;  // strings: the first value in the column
};
// A stretch of records summarised (a series keeps these, coarser as the
// range grows).
struct CPlotBucket {
  int64_t tFirst, tLast;
  double first, last, lo, hi, sum;
  int64_t n;
  std::string text;  // strings: the first value of the bucket
};
// The buckets that fall in [lo, hi] by pixel column of nColumns across the
// range, only columns that have records, left to right. A bucket wider than
// a column gives its first value to the column of its first time and its
// last to that of its last time.
std::vector<CPlotColumn> ReduceToColumns(const std::vector<CPlotBucket>& buckets, int64_t lo, int64_t hi, int nColumns);
