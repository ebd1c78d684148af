// The trend chart's pure parts: which tags share a value axis, value axis
// ticks and labels, time ticks on local calendar boundaries (a year, the
// two days a year when the clocks change), and the reduction of buckets to
// pixel columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "PlotAxes.h"
#include "ViewTools.h"
#include "framework/Time.h"

namespace {

// Writes a grouping as one string so that a case can be compared at a glance: {{0}, {1, 2}}
// becomes "(0)(1 2)" and no groups give "". The order of the groups, and of the indices inside
// them, is therefore part of what is checked.
std::string Groups(const std::vector<std::vector<size_t>>& groups) {
  std::string s;
  for (const auto& g : groups) {
    s += "(";
    for (size_t k = 0; k < g.size(); ++k) s += std::to_string(g[k]) + (k + 1 < g.size() ? " " : "");
    s += ")";
  }
  return s;
}

TEST(PlotAxes, TagsShareAnAxisOnlyWithTagsOfLikeRange) {
  static const struct {
    const char* name;
    std::vector<CValueRange> ranges;
    // The limit on the number of groups. With 2, the four ranges of the merging case must come
    // down to two groups, so 0..1 joins 10..11 and 1000..1100 joins 1200..1300.
    size_t nMax;
    const char* groups;
  } kCases[] = {
      {"a temperature near 75 and a flow near 50", {{70, 80}, {45, 55}}, 6, "(0)(1)"},
      {"two temperatures of like swing", {{70, 80}, {72, 78}}, 6, "(0 1)"},
      {"a flat pressure of 1.2 and 180", {{1.2, 1.2}, {176, 184}}, 6, "(0)(1)"},
      {"two flat tags of one value", {{1.2, 1.2}, {1.2, 1.2}}, 6, "(0 1)"},
      {"an integer near 2e7 apart from two flows", {{2e7, 2e7 + 1000}, {50, 60}, {45, 55}}, 6, "(0)(1 2)"},
      {"a swing inside a far wider one", {{0, 100}, {40, 41}}, 6, "(0)(1)"},
      {"more groups than axes: the closest merge", {{0, 1}, {10, 11}, {1000, 1100}, {1200, 1300}}, 2, "(0 1)(2 3)"},
      {"one axis at most", {{0, 1}, {1e6, 2e6}}, 1, "(0 1)"},
      {"no tags", {}, 6, ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(Groups(GroupByRange(c.ranges, c.nMax)), c.groups) << c.name;
}

TEST(PlotAxes, ValueAxisTicksAndLabels) {
  static const struct {
    CValueRange range;
    // The lowest tick need not lie at or below the range's low end: -0.3..0.3 starts at -0.2, and
    // 73.4..76.6 at 74.
    const char* first;  // label of the lowest tick
  } kCases[] = {
      {{1.15, 1.25}, "1.15"}, {{176, 184}, "176"}, {{2e7, 2e7 + 2000}, "20000000"}, {{-0.3, 0.3}, "-0.2"},
      {{1.2, 1.2}, "1.19"},   {{0, 0}, "-0.5"},    {{1e-6, 3e-6}, "0.000001"},      {{73.4, 76.6}, "74"},
  };
  for (const auto& c : kCases) {
    const CValueAxis a = MakeValueAxis(c.range, 3);
    const std::string name = std::to_string(c.range.lo) + ".." + std::to_string(c.range.hi);
    EXPECT_LE(a.lo, c.range.lo) << name;
    EXPECT_GE(a.hi, c.range.hi) << name;
    // The flat ranges, 1.2..1.2 and 0..0, must still be widened to an axis with some height.
    EXPECT_LT(a.lo, a.hi) << name;
    // Fatal, because front() below needs at least one tick.
    ASSERT_GE(a.ticks.size(), 3u) << name;
    EXPECT_LE(a.ticks.size(), 12u) << name;
    for (double t : a.ticks) {
      EXPECT_GE(t, a.lo) << name;
      EXPECT_LE(t, a.hi) << name;
    }
    EXPECT_EQ(ValueLabel(a.ticks.front(), a.nDecimals), c.first) << name;
    // Neighbouring ticks never read the same.
    for (size_t i = 1; i < a.ticks.size(); ++i)
      EXPECT_NE(ValueLabel(a.ticks[i - 1], a.nDecimals), ValueLabel(a.ticks[i], a.nDecimals)) << name;
  }
  // A value that rounds to zero must lose its sign; plain printf rounding would give "-0.0".
  EXPECT_EQ(ValueLabel(-1e-17, 1), "0.0");
  // A large whole number keeps all its digits, with no exponent.
  EXPECT_EQ(ValueLabel(20080318, 0), "20080318");
}

// Keeps the tick order and any repeats, so that a label shown twice can be counted twice.
std::vector<std::string> Labels(const std::vector<CTimeTick>& ticks) {
  std::vector<std::string> out;
  for (const CTimeTick& t : ticks) out.push_back(t.label);
  return out;
}

TEST(PlotAxes, YearTicksSitOnTheFirstOfTheMonth) {
  // The zone has to be set before the bounds are built, since they are midnights of local time.
  vt::ZoneGuard zone("Europe/Berlin");
  const int64_t lo = CTime(2026, 1, 1, 0, 0, 0).GetTime(), hi = CTime(2027, 1, 1, 0, 0, 0).GetTime();
  for (double width : {600.0, 1130.0, 2000.0}) {
    // The scale is in pixels per second: 600 pixels over the 31,536,000 seconds of 2026 are about
    // 0.000019.
    const auto ticks = TimeTicks(lo, hi, width / static_cast<double>(hi - lo));
    ASSERT_GE(ticks.size(), 4u) << width;
    for (const CTimeTick& t : ticks) {
      const CTime c(t.t);
      EXPECT_EQ(c.GetDay(), 1) << width << " " << t.label;
      EXPECT_EQ(c.GetHour() * 60 + c.GetMinute(), 0) << width << " " << t.label;
      EXPECT_EQ(t.label, c.Format("%Y-%m").str()) << width;
    }
    // The range's start is itself a month boundary, and a tick exactly on the bound must be kept.
    EXPECT_EQ(ticks.front().t, lo) << width;
    EXPECT_EQ(ticks.front().label, "2026-01") << width;
  }
  // Ten years: ticks on 1 January.
  const int64_t decade = CTime(2036, 1, 1, 0, 0, 0).GetTime();
  const auto years = TimeTicks(lo, decade, 1130.0 / static_cast<double>(decade - lo));
  ASSERT_FALSE(years.empty());
  for (const CTimeTick& t : years) EXPECT_EQ(CTime(t.t).Format("%m-%d %H:%M").str(), "01-01 00:00") << t.label;
}

TEST(PlotAxes, DayTicksFollowTheClocksOnDaysTheyChange) {
  vt::ZoneGuard zone("Europe/Berlin");
  static const struct {
    // The night of the change makes the day 25 or 23 hours long. Counting both midnights gives 26
    // or 24 hourly ticks, against 25 on an ordinary day, and 02:00 comes twice or not at all.
    const char* name;
    int month, day;
    int nHourTicks;  // hourly ticks from midnight to midnight, both ends
    int nTwoOClock;  // "02:00" among them
  } kCases[] = {
      {"clocks go back", 10, 31, 26, 2},
      {"clocks go forward", 3, 28, 24, 0},
      {"an ordinary day", 6, 1, 25, 1},
  };
  for (const auto& c : kCases) {
    const int64_t lo = CTime(2027, c.month, c.day, 0, 0, 0).GetTime();
    // For 31 October this asks for day 32, and relies on CTime carrying it over to 1 November.
    const int64_t hi = CTime(2027, c.month, c.day + 1, 0, 0, 0).GetTime();
    // 100 pixels an hour: hourly ticks.
    const auto hourly = TimeTicks(lo, hi, 100.0 / 3600);
    EXPECT_EQ(static_cast<int>(hourly.size()), c.nHourTicks) << c.name;
    const auto labels = Labels(hourly);
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "02:00"), c.nTwoOClock) << c.name;
    // The clock's labels repeat or jump at the change, but the ticks stay one elapsed hour apart.
    for (size_t i = 1; i < hourly.size(); ++i) EXPECT_EQ(hourly[i].t - hourly[i - 1].t, 3600) << c.name << " " << i;
    // The ticks at both midnights carry their date in the second line, and the two dates differ.
    EXPECT_EQ(hourly.front().below, CTime(lo).Format("%Y-%m-%d").str()) << c.name;
    EXPECT_EQ(hourly.back().below, CTime(hi).Format("%Y-%m-%d").str()) << c.name;

    // A day across a chart: every three hours of the clock, one tick each.
    const auto coarse = TimeTicks(lo, hi, 900.0 / static_cast<double>(hi - lo));
    const std::vector<std::string> expected = {"00:00", "03:00", "06:00", "09:00", "12:00",
                                               "15:00", "18:00", "21:00", "00:00"};
    EXPECT_EQ(Labels(coarse), expected) << c.name;
    for (const CTimeTick& t : coarse) EXPECT_EQ(CTime(t.t).GetMinute(), 0) << c.name;
    // Every two hours: the repeated 02:00 once.
    const auto two = Labels(TimeTicks(lo, hi, 120.0 / 7200));
    // The expected count is capped at one: 2 becomes 1 when the clocks go back, while the skipped
    // 02:00 stays at 0.
    EXPECT_EQ(std::count(two.begin(), two.end(), "02:00"), std::min(c.nTwoOClock, 1)) << c.name;
    EXPECT_EQ(std::count(two.begin(), two.end(), "04:00"), 1) << c.name;
  }
}

TEST(PlotAxes, WeekTicksAtLocalMidnights) {
  vt::ZoneGuard zone("Asia/Shanghai");
  // Noon to noon over seven days holds seven midnights, 2 to 8 March, and neither bound is one of
  // them.
  const int64_t lo = CTime(2027, 3, 1, 12, 0, 0).GetTime(), hi = CTime(2027, 3, 8, 12, 0, 0).GetTime();
  const auto ticks = TimeTicks(lo, hi, 1130.0 / static_cast<double>(hi - lo));
  ASSERT_EQ(ticks.size(), 7u);
  for (size_t i = 0; i < ticks.size(); ++i) {
    EXPECT_EQ(ticks[i].t, CTime(2027, 3, 2 + static_cast<int>(i), 0, 0, 0).GetTime());
    // Only the first tick names the year; the later ones would repeat it.
    EXPECT_EQ(ticks[i].below, i == 0 ? "2027" : "");
  }
  EXPECT_EQ(ticks[0].label, "03-02");
}

// A bucket of a single record: its first and last times are equal, and its first, last, lowest,
// highest and sum are all v.
CPlotBucket Point(int64_t t, double v) { return CPlotBucket{t, t, v, v, v, v, v, 1, ""}; }

TEST(PlotAxes, ReductionKeepsFirstLastAndExtremesPerColumn) {
  // A record a second for 100 s, a saw 0..9, over 10 columns.
  std::vector<CPlotBucket> buckets;
  // As 7 and 10 share no factor, any ten records in a row hold each of 0..9 once: 0, 7, 4, 1, 8,
  // 5, 2, 9, 6, 3. With ten seconds a column, each column has lowest 0, highest 9 and sum 45.
  for (int64_t t = 0; t < 100; ++t) buckets.push_back(Point(1000 + t, static_cast<double>((t * 7) % 10)));
  const auto cols = ReduceToColumns(buckets, 1000, 1100, 10);
  ASSERT_EQ(cols.size(), 10u);
  int64_t n = 0;
  for (size_t i = 0; i < cols.size(); ++i) {
    const CPlotColumn& c = cols[i];
    EXPECT_EQ(c.x, static_cast<int>(i));
    EXPECT_EQ(c.tFirst, 1000 + 10 * static_cast<int64_t>(i));
    EXPECT_EQ(c.tLast, c.tFirst + 9);
    // These formulas come to 0 for the first and 3 for the last value in every column.
    EXPECT_EQ(c.first, static_cast<double>((10 * i * 7) % 10));
    EXPECT_EQ(c.last, static_cast<double>(((10 * i + 9) * 7) % 10));
    EXPECT_EQ(c.lo, 0);
    EXPECT_EQ(c.hi, 9);
    EXPECT_EQ(c.sum, 45);
    n += c.n;
  }
  EXPECT_EQ(n, 100);

  // Only columns with records come, and none outside the range.
  const auto sparse =
      ReduceToColumns({Point(900, 1), Point(1005, 2), Point(1071, 3), Point(1100, 4), Point(1200, 5)}, 1000, 1100, 10);
  // 900 and 1200 are outside the range and drop out. 1005 falls in column 0 and 1071 in column 7,
  // while 1100, the inclusive end, would compute to column 10 and is held at 9.
  ASSERT_EQ(sparse.size(), 3u);
  EXPECT_EQ(sparse[0].x, 0);
  EXPECT_EQ(sparse[1].x, 7);
  EXPECT_EQ(sparse[2].x, 9) << "the range's last second is in the last column";
  EXPECT_EQ(sparse[2].first, 4);

  // A bucket wider than a column: its last record counts where it lies.
  const CPlotBucket wide{1002, 1035, 1, 6, 0, 8, 20, 5, ""};
  const auto split = ReduceToColumns({wide}, 1000, 1100, 10);
  // The bucket runs from column 0 (1002) to column 3 (1035). Its last record, of value 6, moves to
  // column 3, which leaves 4 records and 20 - 6 = 14 in column 0. Columns 1 and 2 get nothing, as
  // the bucket does not tell where its inner records lay.
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split[0].x, 0);
  EXPECT_EQ(split[0].n, 4);
  EXPECT_EQ(split[0].sum, 14);
  EXPECT_EQ(split[0].hi, 8);
  EXPECT_EQ(split[1].x, 3);
  EXPECT_EQ(split[1].first, 6);
  EXPECT_EQ(split[1].n, 1);
}

}  // namespace
