// CTrendPlot: a trend chart of the records it is given, as PNG (cairo) or
// SVG (real text). Integers and reals are lines, each on the value axis of
// its group of like range (axes left and right, or a pane per group); booleans
// fill lanes of their own to their share of ON per pixel column, strings are
// marks and labels in theirs; a line breaks where a tag has no records for
// much longer than it usually has; the legend names the tags (in Chinese
// where they are), the title the prefix, the range and the time zone. What
// is drawn is reduced to the first, last, lowest and highest value per
// pixel column. Records must come in time order. Memory is bounded by the
// tags: each keeps at most a few thousand buckets of its values, merged
// pairwise as the range grows. One thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PlotAxes.h"
#include "Record.h"

struct CPlotSettings {
  int nWidth = 1200;
  int nHeight = 600;
  bool bSvg = false;
  std::string strPrefix;         // as typed, for the title
  std::optional<int64_t> tFrom;  // the range asked; else that of the records
  std::optional<int64_t> tTo;
  bool bPanes = false;  // a pane per group of like range instead of axes side by side
};

class CTrendPlot {
 public:
  CTrendPlot();
  ~CTrendPlot();
  CTrendPlot(const CTrendPlot&) = delete;
  CTrendPlot& operator=(const CTrendPlot&) = delete;

  void Add(const CViewRecord& rec);
  // Draws the chart into strPath ("-": standard output); false with the
  // reason.
  bool Write(const std::string& strPath, const CPlotSettings& settings, std::string& strError) const;

  using Bucket = CPlotBucket;
  struct Series;
  const std::vector<std::unique_ptr<Series>>& AllSeries() const { return m_series; }

 private:
  Series& SeriesOf(const CViewRecord& rec);

  std::vector<std::unique_ptr<Series>> m_series;  // in the order they came
  size_t m_nLast = 0;                             // the series used last
};

struct CTrendPlot::Series {
  enum Kind { kNumber, kBool, kString };
  std::string tag;  // code page 936
  Kind kind = kNumber;
  int64_t nSpan = 1;  // seconds that one bucket covers
  std::vector<Bucket> buckets;
  int64_t tPrev = INT64_MIN;
  // Counts of the gaps between records by their binary magnitude (1 s,
  // 2-3 s, 4-7 s, ...), for the typical gap.
  int64_t gaps[64] = {};
  int64_t TypicalGap() const;
  void Add(int64_t t, double v, std::string_view text);
};
