/*
 * Reduces records, one at a time, to a value per tag and time bucket. CBucketer finds each
 * record's bucket and keeps a CBucketValue per event and tag; when the bucket changes it sorts
 * these, passes pointers to them to its callback and clears them. The caller must call Finish
 * after the last record, or the last bucket is never handed on. CBucketValue gathers count, sum,
 * extremes and last value together, so the aggregate is chosen only when Result is asked.
 */
#include "Aggregate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "ExtractInfo.h"
#include "ViewTime.h"
#include "framework/Codepage.h"

// Names match exactly and in lower case. kNone has no entry, so "none" and an empty text return
// false, and out then keeps its value.
bool ParseAggregate(std::string_view text, Aggregate& out) {
  static const struct {
    const char* name;
    Aggregate agg;
  } kNames[] = {{"avg", Aggregate::kAvg},
                {"min", Aggregate::kMin},
                {"max", Aggregate::kMax},
                {"last", Aggregate::kLast},
                {"count", Aggregate::kCount}};
  for (const auto& n : kNames)
    if (text == n.name) {
      out = n.agg;
      return true;
    }
  return false;
}

const char* AggregateName(Aggregate agg) {
  switch (agg) {
    case Aggregate::kAvg:
      return "avg";
    case Aggregate::kMin:
      return "min";
    case Aggregate::kMax:
      return "max";
    case Aggregate::kLast:
      return "last";
    case Aggregate::kCount:
      return "count";
    case Aggregate::kNone:
      break;
  }
  return "";
}

bool AggregateTakes(Aggregate agg, int nType) {
  switch (agg) {
    case Aggregate::kAvg:
      return nType == kTagInt || nType == kTagReal;
    case Aggregate::kMin:
    case Aggregate::kMax:
      return nType == kTagInt || nType == kTagReal || nType == kTagBool;
    case Aggregate::kNone:
    case Aggregate::kLast:
    case Aggregate::kCount:
      break;
  }
  return true;
}

namespace {

// The number a record's value stands for: "-7" => -7, "3.500000" => 3.5,
// "ON" => 1; false for a string or an empty value.
bool NumberOf(const CViewRecord& r, double& d) {
  const std::string_view v = r.value;
  if (r.nType == kTagBool) {
    if (v != "ON" && v != "OFF") return false;
    d = v == "ON" ? 1 : 0;
    return true;
  }
  if ((r.nType != kTagInt && r.nType != kTagReal) || v.empty()) return false;
  // The whole text has to be a number: "12abc" stops at "a" and returns false. from_chars ignores
  // the locale, so the decimal sign is a point everywhere.
  const auto res = std::from_chars(v.data(), v.data() + v.size(), d);
  return res.ec == std::errc() && res.ptr == v.data() + v.size();
}

std::string RealText(double d) {
  // Large enough for any finite double: up to 309 digits before the point, a sign, the point and
  // six decimals make 317 characters.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 6);
  return std::string(buf, r.ptr);
}

std::string NumberText(double d, int nType) {
  if (nType == kTagBool) return d != 0 ? "ON" : "OFF";
  if (nType == kTagInt) return std::to_string(static_cast<long long>(d));
  // Handled before RealText so that a NaN reads the same whatever its sign bit.
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  return RealText(d);
}

}  // namespace

void CBucketValue::Add(const CViewRecord& r) {
  // Count and last value take every record, also those whose value is no number and that return
  // below.
  ++m_nCount;
  m_nLastType = r.nType;
  m_last.assign(r.value);
  double d = 0;
  if (!NumberOf(r, d)) return;
  // Booleans and numbers do not mix: the first kind of a bucket counts.
  const bool bBool = r.nType == kTagBool;
  // m_nNumberType means something only once m_nNumbers is above 0. After "ON", a 7 still changes
  // count and last, but not sum, min or max.
  if (m_nNumbers > 0 && bBool != (m_nNumberType == kTagBool)) return;
  if (m_nNumbers++ == 0) {
    m_min = m_max = d;
    m_nNumberType = r.nType;
  } else {
    // A NaN is no smaller or larger than anything: min and max pass it by.
    if (d < m_min || std::isnan(m_min)) m_min = d;
    if (d > m_max || std::isnan(m_max)) m_max = d;
    // One real makes the whole result real: 3 and 4.5 give a min of "3.000000", not "3".
    if (r.nType == kTagReal) m_nNumberType = kTagReal;
  }
  // A NaN stays in the sum: 2, nan, 5 give min 2 and max 5 but the average "nan".
  m_sum += d;
}

bool CBucketValue::Result(Aggregate agg, int& nType, std::string& text) const {
  switch (agg) {
    case Aggregate::kCount:
      nType = kTagInt;
      text = std::to_string(m_nCount);
      return true;
    case Aggregate::kNone:
    case Aggregate::kLast:
      if (m_nCount == 0) return false;
      nType = m_nLastType;
      text = m_last;
      return true;
    case Aggregate::kAvg:
      if (m_nNumbers == 0 || m_nNumberType == kTagBool) return false;
      nType = kTagReal;
      text = NumberText(m_sum / static_cast<double>(m_nNumbers), kTagReal);
      return true;
    case Aggregate::kMin:
    case Aggregate::kMax:
      if (m_nNumbers == 0) return false;
      nType = m_nNumberType;
      text = NumberText(agg == Aggregate::kMin ? m_min : m_max, m_nNumberType);
      return true;
  }
  return false;
}

int64_t CBucketer::BucketOf(int64_t t) {
  if (m_nStep == 1) return t;
  // The initial range, from 1 to before 0, holds no instant, so the first call computes it.
  // Starting the range at t is enough for records in time order; an earlier t just computes it
  // again.
  if (t < m_tValidFrom || t >= m_tValidTo) {
    m_tBucket = LocalBucketStart(t, m_nStep);
    m_tValidFrom = t;
    m_tValidTo = LocalBucketKnownUntil(t, m_nStep);
  }
  return m_tBucket;
}

void CBucketer::Add(const CViewRecord& r) {
  const int64_t tBucket = BucketOf(r.t);
  // The old bucket has to go out before the new record is added, since m_values serves one bucket
  // at a time.
  if (m_bOpen && tBucket != m_tOpen) Finish();
  m_bOpen = true;
  m_tOpen = tBucket;
  const size_t n = m_values.size();
  // Tags come round in the same order bucket after bucket: the one after
  // the last is tried first, then the others.
  for (size_t k = 0; k < n; ++k) {
    // With three tags and m_nLast 1 this tries 2, 0, 1. An empty m_values skips the loop, so n is
    // never 0 here.
    const size_t i = (m_nLast + 1 + k) % n;
    CTagKey& key = m_values[i].first;
    if (key.tag == r.tag && key.event == r.event) {
      m_values[i].second.Add(r);
      m_nLast = i;
      return;
    }
  }
  m_values.emplace_back(CTagKey{std::string(r.event), std::string(r.tag)}, CBucketValue());
  m_values.back().second.Add(r);
  m_nLast = n;
}

void CBucketer::Finish() {
  if (!m_bOpen) return;
  // Sorting comes before the addresses are taken, as it moves the elements. The pointers in cells
  // hold only during m_take, because m_values is cleared right after.
  std::sort(m_values.begin(), m_values.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<CBucketCell> cells;
  cells.reserve(m_values.size());
  for (const auto& [key, value] : m_values) cells.push_back({&key, &value});
  m_take(m_tOpen, cells);
  m_values.clear();
  m_nLast = 0;
  m_bOpen = false;
}

bool CAggregateCheck::Takes(const CTagKey& key, int nType) {
  if (AggregateTakes(m_agg, nType)) return true;
  // Only the warning is limited to once per tag and event; the answer is false every time.
  if (std::find(m_told.begin(), m_told.end(), key) == m_told.end()) {
    m_told.push_back(key);
    const char* type = nType == kTagBool ? "bool" : nType == kTagString ? "string" : "of no known type";
    const char* takes = m_agg == Aggregate::kAvg ? "int and real tags" : "int, real and bool tags";
    m_notes.Warning("tag " + fw::Cp936ToLocale(key.tag) + " of event " + fw::Cp936ToLocale(key.event) + " is " + type +
                    ": --agg " + AggregateName(m_agg) + " takes " + takes +
                    ", so it is left out (--agg last or count take every type)");
  }
  return false;
}

std::vector<std::string> ColumnHeadings(const std::vector<CTagKey>& columns) {
  std::vector<std::string> out;
  out.reserve(columns.size());
  for (const CTagKey& c : columns) {
    // The count includes the column itself, so above 1 means another event has the same tag name.
    // PV of A and of B become "A/PV" and "B/PV", while a lone T stays "T".
    const bool bShared =
        std::count_if(columns.begin(), columns.end(), [&](const CTagKey& o) { return o.tag == c.tag; }) > 1;
    out.push_back(bShared ? c.event + "/" + c.tag : c.tag);
  }
  return out;
}
