#include "PlotAxes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "framework/Time.h"

namespace {

// ---- value axes ----

// A flat range is shown as a band around its value: 1.2 => 1.188 .. 1.212.
CValueRange Widened(CValueRange r) {
  if (r.hi - r.lo > 1e-12 * std::max(std::fabs(r.lo), std::fabs(r.hi))) return r;
  const double v = r.lo;
  const double d = v != 0 ? std::fabs(v) * 0.01 : 0.5;
  return {v - d, v + d};
}

// A group of tags on one axis: its members, their joint range and the
// narrowest member swing.
struct Group {
  std::vector<size_t> members;
  double lo, hi, minSpan;
};

// How well two groups would share one axis: the smallest share of the joint
// range that one member's swing covers (1: all alike).
double Fill(const Group& a, const Group& b) {
  const double span = std::max(a.hi, b.hi) - std::min(a.lo, b.lo);
  return span > 0 ? std::min(a.minSpan, b.minSpan) / span : 1;
}

// 1, 2 or 5 times a power of ten, at least `raw`.
double NiceStep(double raw) {
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * p >= raw * (1 - 1e-9)) return m * p;
  return 10 * p;
}

// ---- the time axis ----

enum class Unit { kSecond, kDay, kWeek, kMonth, kYear };
struct Step {
  Unit unit;
  int n;  // seconds for kSecond, else days, weeks, months or years
  const char* format;
  double Nominal() const {
    switch (unit) {
      case Unit::kSecond:
        return n;
      case Unit::kDay:
        return n * 86400.0;
      case Unit::kWeek:
        return n * 7 * 86400.0;
      case Unit::kMonth:
        return n * 30.44 * 86400;
      case Unit::kYear:
        break;
    }
    return n * 365.25 * 86400;
  }
};
const Step kSteps[] = {
    {Unit::kSecond, 1, "%H:%M:%S"},  {Unit::kSecond, 2, "%H:%M:%S"},  {Unit::kSecond, 5, "%H:%M:%S"},
    {Unit::kSecond, 10, "%H:%M:%S"}, {Unit::kSecond, 15, "%H:%M:%S"}, {Unit::kSecond, 30, "%H:%M:%S"},
    {Unit::kSecond, 60, "%H:%M"},    {Unit::kSecond, 120, "%H:%M"},   {Unit::kSecond, 300, "%H:%M"},
    {Unit::kSecond, 600, "%H:%M"},   {Unit::kSecond, 900, "%H:%M"},   {Unit::kSecond, 1800, "%H:%M"},
    {Unit::kSecond, 3600, "%H:%M"},  {Unit::kSecond, 7200, "%H:%M"},  {Unit::kSecond, 10800, "%H:%M"},
    {Unit::kSecond, 21600, "%H:%M"}, {Unit::kSecond, 43200, "%H:%M"}, {Unit::kDay, 1, "%m-%d"},
    {Unit::kDay, 2, "%m-%d"},        {Unit::kWeek, 1, "%m-%d"},       {Unit::kWeek, 2, "%m-%d"},
    {Unit::kMonth, 1, "%Y-%m"},      {Unit::kMonth, 2, "%Y-%m"},      {Unit::kMonth, 3, "%Y-%m"},
    {Unit::kMonth, 6, "%Y-%m"},      {Unit::kYear, 1, "%Y"},          {Unit::kYear, 2, "%Y"},
    {Unit::kYear, 5, "%Y"},          {Unit::kYear, 10, "%Y"},         {Unit::kYear, 20, "%Y"},
    {Unit::kYear, 50, "%Y"},         {Unit::kYear, 100, "%Y"},        {Unit::kYear, 1000, "%Y"},
};

int64_t LocalOffset(int64_t t) {
  struct tm tm {};
  if (!CTime(t).GetLocalTm(&tm)) return 0;
  return tm.tm_gmtoff;
}

// Days since 1970-01-01 => the civil date (proleptic Gregorian).
// The first instant of a local date: midnight, or the end of the gap where
// the clocks skip midnight.
int64_t LocalMidnight(int64_t days) {
  int y, m, d;
  fw::CivilFromDays(days, y, m, d);
  int64_t out[2] = {};
  if (fw::LocalTimeInstants(y, m, d, 0, 0, 0, out) == 0) return days * 86400 - LocalOffset(days * 86400);
  return out[0];
}

int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Instants in [lo, hi] whose wall-clock reading is a multiple of s seconds
// of the local day, for each offset the zone has in the range.
std::vector<int64_t> WallClockTicks(int64_t lo, int64_t hi, int64_t s) {
  std::vector<int64_t> offsets;
  for (int64_t t = lo;; t = std::min(t + 6 * 3600, hi)) {
    const int64_t o = LocalOffset(t);
    if (std::find(offsets.begin(), offsets.end(), o) == offsets.end()) offsets.push_back(o);
    if (t == hi) break;
  }
  std::vector<int64_t> ticks;
  for (int64_t o : offsets) {
    for (int64_t wall = FloorDiv(lo + o + s - 1, s) * s; wall - o <= hi; wall += s) {
      const int64_t t = wall - o;
      if (t >= lo && LocalOffset(t) == o) ticks.push_back(t);
    }
  }
  std::sort(ticks.begin(), ticks.end());
  ticks.erase(std::unique(ticks.begin(), ticks.end()), ticks.end());
  return ticks;
}

// Local dates from lo's on, aligned to the step, until past hi.
std::vector<int64_t> CalendarTicks(int64_t lo, int64_t hi, const Step& step) {
  std::vector<int64_t> ticks;
  const int64_t first = FloorDiv(lo + LocalOffset(lo), 86400);
  int y, m, d;
  fw::CivilFromDays(first, y, m, d);
  int64_t days = first;
  int64_t months = static_cast<int64_t>(y) * 12 + (m - 1);
  switch (step.unit) {
    case Unit::kDay:
      days = FloorDiv(days, step.n) * step.n;
      break;
    case Unit::kWeek:  // 1970-01-05 was a Monday
      days = 4 + FloorDiv(days - 4, 7 * step.n) * 7 * step.n;
      break;
    case Unit::kMonth:
      months = FloorDiv(months, step.n) * step.n;
      break;
    case Unit::kYear:
      months = FloorDiv(y, step.n) * step.n * 12;
      break;
    case Unit::kSecond:
      return ticks;
  }
  for (int i = 0; i < 100000; ++i) {
    int64_t day = days;
    if (step.unit == Unit::kMonth || step.unit == Unit::kYear)
      day = fw::DaysFromCivil(FloorDiv(months, 12), static_cast<int>(months - FloorDiv(months, 12) * 12) + 1, 1);
    const int64_t t = LocalMidnight(day);
    if (t > hi) break;
    if (t >= lo) ticks.push_back(t);
    if (step.unit == Unit::kDay || step.unit == Unit::kWeek)
      days += step.unit == Unit::kDay ? step.n : 7 * step.n;
    else
      months += step.unit == Unit::kMonth ? step.n : 12 * step.n;
  }
  return ticks;
}

}  // namespace

std::vector<std::vector<size_t>> GroupByRange(const std::vector<CValueRange>& ranges, size_t nMaxGroups) {
  std::vector<Group> groups;
  for (size_t i = 0; i < ranges.size(); ++i) {
    const CValueRange r = Widened(ranges[i]);
    groups.push_back(Group{{i}, r.lo, r.hi, r.hi - r.lo});
  }
  nMaxGroups = std::max<size_t>(nMaxGroups, 1);
  while (groups.size() > 1) {
    double best = -1;
    size_t a = 0, b = 0;
    for (size_t i = 0; i < groups.size(); ++i)
      for (size_t j = i + 1; j < groups.size(); ++j) {
        const double fill = Fill(groups[i], groups[j]);
        if (fill > best) {
          best = fill;
          a = i;
          b = j;
        }
      }
    if (best < 0.5 && groups.size() <= nMaxGroups) break;
    Group& g = groups[a];
    g.members.insert(g.members.end(), groups[b].members.begin(), groups[b].members.end());
    std::sort(g.members.begin(), g.members.end());
    g.lo = std::min(g.lo, groups[b].lo);
    g.hi = std::max(g.hi, groups[b].hi);
    g.minSpan = std::min(g.minSpan, groups[b].minSpan);
    groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(b));
  }
  std::vector<std::vector<size_t>> out;
  for (Group& g : groups) out.push_back(std::move(g.members));
  return out;
}

CValueAxis MakeValueAxis(CValueRange range, int nTicks, int nMaxTicks) {
  CValueAxis axis;
  const CValueRange r = Widened(range);
  const double pad = (r.hi - r.lo) * 0.05;
  axis.lo = r.lo - pad;
  axis.hi = r.hi + pad;
  auto ticksOf = [&](double step) {
    std::vector<double> ticks;
    for (double k = std::ceil(axis.lo / step); k * step <= axis.hi; k += 1) ticks.push_back(k * step);
    return ticks;
  };
  double step = NiceStep((axis.hi - axis.lo) / std::max(nTicks, 1));
  axis.ticks = ticksOf(step);
  // A round step may leave a single tick in a short axis: finer ones (5 =>
  // 2 => 1 => 0.5 ...) until there are three, while their labels fit.
  for (int i = 0; i < 4 && axis.ticks.size() < 3; ++i) {
    const double p = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    const double m = std::round(step / p);
    const double finer = m == 5 ? 2 * p : m == 2 ? p : p / 2;
    std::vector<double> ticks = ticksOf(finer);
    if (static_cast<int>(ticks.size()) > nMaxTicks) break;
    step = finer;
    axis.ticks = std::move(ticks);
  }
  axis.nDecimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
  return axis;
}

std::string ValueLabel(double v, int nDecimals) {
  char text[64];
  if (std::fabs(v) >= 1e15 || nDecimals > 9)
    std::snprintf(text, sizeof text, "%g", v);
  else
    std::snprintf(text, sizeof text, "%.*f", nDecimals, v);
  std::string s = text;
  // A tick at zero computed as -0.000 shows as 0.
  if (s.find_first_not_of("-0.") == std::string::npos && s[0] == '-') s.erase(0, 1);
  return s;
}

std::vector<CTimeTick> TimeTicks(int64_t lo, int64_t hi, double pixelsPerSecond, double minPixels) {
  const Step* step = &kSteps[sizeof kSteps / sizeof kSteps[0] - 1];
  for (const Step& s : kSteps) {
    if (s.Nominal() * pixelsPerSecond >= minPixels) {
      step = &s;
      break;
    }
  }
  const std::vector<int64_t> times =
      step->unit == Unit::kSecond ? WallClockTicks(lo, hi, step->n) : CalendarTicks(lo, hi, *step);
  std::vector<CTimeTick> ticks;
  std::string lastBelow;
  const char* belowFormat = step->unit == Unit::kSecond                             ? "%Y-%m-%d"
                            : step->unit == Unit::kDay || step->unit == Unit::kWeek ? "%Y"
                                                                                    : nullptr;
  for (int64_t t : times) {
    CTimeTick tick{t, CTime(t).Format(step->format).str(), ""};
    // Where the clocks go back, a step of hours meets the same reading
    // twice, closer than a step: the second would sit on the first's label.
    if (!ticks.empty() && tick.label == ticks.back().label && static_cast<double>(t - ticks.back().t) < step->Nominal())
      continue;
    if (belowFormat) {
      std::string below = CTime(t).Format(belowFormat).str();
      if (below != lastBelow) tick.below = below;
      lastBelow = below;
    }
    ticks.push_back(std::move(tick));
  }
  return ticks;
}

std::vector<CPlotColumn> ReduceToColumns(const std::vector<CPlotBucket>& buckets, int64_t lo, int64_t hi,
                                         int nColumns) {
  std::vector<CPlotColumn> columns;
  if (hi <= lo || nColumns <= 0) return columns;
  const double perSecond = nColumns / static_cast<double>(hi - lo);
  auto col = [&](int64_t t) {
    const double x = std::floor(static_cast<double>(t - lo) * perSecond);
    return static_cast<int>(std::clamp(x, 0.0, static_cast<double>(nColumns - 1)));
  };
  auto add = [&](int x, int64_t tFirst, int64_t tLast, double first, double last, double vlo, double vhi, double sum,
                 int64_t n, const std::string& text) {
    if (columns.empty() || columns.back().x != x) {
      columns.push_back(CPlotColumn{x, tFirst, tLast, first, last, vlo, vhi, sum, n, text});
      return;
    }
    CPlotColumn& c = columns.back();
    c.tLast = tLast;
    c.last = last;
    c.lo = std::min(c.lo, vlo);
    c.hi = std::max(c.hi, vhi);
    c.sum += sum;
    c.n += n;
  };
  for (const CPlotBucket& b : buckets) {
    if (b.tLast < lo || b.tFirst > hi) continue;
    const int x0 = col(b.tFirst), x1 = col(b.tLast);
    if (x0 == x1 || b.n < 2) {
      add(x0, b.tFirst, b.tLast, b.first, b.last, b.lo, b.hi, b.sum, b.n, b.text);
      continue;
    }
    // The bucket's last record in the column where it lies; the rest in
    // the first one.
    add(x0, b.tFirst, b.tFirst, b.first, b.first, b.lo, b.hi, b.sum - b.last, b.n - 1, b.text);
    add(x1, b.tLast, b.tLast, b.last, b.last, b.last, b.last, b.last, 1, std::string());
  }
  return columns;
}
