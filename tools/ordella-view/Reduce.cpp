#include "Reduce.h"

#include <charconv>
#include <cmath>

#include "ExtractInfo.h"

CColumnReducer::CColumnReducer(int64_t tFrom, int64_t tTo, int nColumns, size_t nSeries)
    : m_tFrom(tFrom), m_tTo(tTo < tFrom ? tFrom : tTo), m_series(nSeries) {
  if (nColumns < 1) nColumns = 1;
  const int64_t nSeconds = m_tTo - m_tFrom + 1;
  // Round the column up so that nColumns columns cover the whole range.
  m_nSpan = (nSeconds + nColumns - 1) / nColumns;
  if (m_nSpan < 1) m_nSpan = 1;
  m_nColumns = static_cast<int>((nSeconds + m_nSpan - 1) / m_nSpan);
  for (Series& s : m_series) s.columns.resize(static_cast<size_t>(m_nColumns));
}

int CColumnReducer::ColumnOf(int64_t t) const {
  if (t < m_tFrom || t > m_tTo) return -1;
  return static_cast<int>((t - m_tFrom) / m_nSpan);
}

void CColumnReducer::AddNumber(size_t nSeries, int64_t t, double v) {
  const int c = ColumnOf(t);
  if (c < 0 || !std::isfinite(v)) return;
  Series& s = m_series[nSeries];
  ++s.nCount;
  Column& col = s.columns[static_cast<size_t>(c)];
  if (!col.bUsed) {
    col.bUsed = true;
    col.tLo = col.tHi = t;
    col.lo = col.hi = v;
    return;
  }
  // Strictly lower or higher: of equal values the first one stays, so a
  // flat stretch keeps its start.
  if (v < col.lo) {
    col.lo = v;
    col.tLo = t;
  }
  if (v > col.hi) {
    col.hi = v;
    col.tHi = t;
  }
}

void CColumnReducer::AddText(size_t nSeries, int64_t t, std::string_view text) {
  const int c = ColumnOf(t);
  if (c < 0) return;
  Series& s = m_series[nSeries];
  ++s.nCount;
  Column& col = s.columns[static_cast<size_t>(c)];
  if (col.bUsed) return;
  col.bUsed = true;
  col.tLo = col.tHi = t;
  col.text.assign(text);
}

std::vector<CReducedPoint> CColumnReducer::Points(size_t nSeries) const {
  std::vector<CReducedPoint> out;
  for (const Column& col : m_series[nSeries].columns) {
    if (!col.bUsed) continue;
    if (!col.text.empty() || (col.tLo == col.tHi && col.lo == col.hi)) {
      out.push_back({col.tLo, col.lo, col.text});
      continue;
    }
    // Both extremes, the earlier first; a column whose lowest and highest
    // fall in one second keeps both values at that second.
    if (col.tLo <= col.tHi) {
      out.push_back({col.tLo, col.lo, {}});
      out.push_back({col.tHi, col.hi, {}});
    } else {
      out.push_back({col.tHi, col.hi, {}});
      out.push_back({col.tLo, col.lo, {}});
    }
  }
  return out;
}

bool RecordNumber(int nType, std::string_view value, double& out) {
  if (nType == kTagBool) {
    out = value == "ON" ? 1.0 : 0.0;
    return value == "ON" || value == "OFF";
  }
  if (nType != kTagInt && nType != kTagReal) return false;
  const auto r = std::from_chars(value.data(), value.data() + value.size(), out);
  return r.ec == std::errc() && r.ptr == value.data() + value.size() && std::isfinite(out);
}
