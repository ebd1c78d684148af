// CColumnReducer: the points of a few tags over a range, cut down to what a
// chart of a given width can show. The range is split into equal columns;
// a number or boolean keeps, per column, its lowest and its highest record
// (in time order, one point when they are the same record), so every spike
// stays visible while a tag never gets more than two points per column. A
// string keeps the first record of each column. Records may come in any
// order of tags but in time order per tag. Memory is bounded by tags times
// columns, whatever the number of records. One thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct CReducedPoint {
  int64_t t;
  double v;          // numbers; booleans 1/0; strings 0
  std::string text;  // strings: the value
};

class CColumnReducer {
 public:
  // [tFrom, tTo] both included; nColumns at least 1 (fewer columns than
  // seconds are never made: a column is at least one second).
  CColumnReducer(int64_t tFrom, int64_t tTo, int nColumns, size_t nSeries);

  // A number of series nSeries (0-based); records outside the range are
  // left out.
  void AddNumber(size_t nSeries, int64_t t, double v);
  void AddText(size_t nSeries, int64_t t, std::string_view text);

  // The kept points of a series in time order.
  std::vector<CReducedPoint> Points(size_t nSeries) const;
  int Columns() const { return m_nColumns; }
  int64_t ColumnSeconds() const { return m_nSpan; }

  // Records seen in range, per series.
  int64_t Count(size_t nSeries) const { return m_series[nSeries].nCount; }

 private:
  struct Column {
    int64_t tLo = 0, tHi = 0;
    double lo = 0, hi = 0;
    bool bUsed = false;
    std::string text;
  };
  struct Series {
    std::vector<Column> columns;
    int64_t nCount = 0;
  };
  // The column of t, or -1 outside the range.
  int ColumnOf(int64_t t) const;

  int64_t m_tFrom, m_tTo;
  int64_t m_nSpan;  // seconds per column
  int m_nColumns;
  std::vector<Series> m_series;
};

// A value of a record as a number: ("ON", bool) => 1, ("OFF", bool) => 0,
// ("-7", int) => -7, ("3.500000", real) => 3.5; false for a string or a
// value that is no number.
bool RecordNumber(int nType, std::string_view value, double& out);
