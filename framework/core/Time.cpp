#include "framework/Time.h"

#include <algorithm>
#include <cstring>

namespace {

bool LocalTm(int64_t t, struct tm* out) {
  const time_t tt = static_cast<time_t>(t);
  return localtime_r(&tt, out) != nullptr;
}

// (2008, 3, 18, 8, 0, 5) => a struct tm of those fields, as yet unnormalised.
struct tm FieldsTm(int year, int month, int day, int hour, int minute, int second) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return tm;
}

}  // namespace

CTime::CTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec, int nDST) {
  struct tm tm = FieldsTm(nYear, nMonth, nDay, nHour, nMin, nSec);
  tm.tm_isdst = nDST < 0 ? -1 : (nDST > 0 ? 1 : 0);
  m_time = static_cast<int64_t>(mktime(&tm));
}

CTime CTime::GetCurrentTime() { return CTime(static_cast<int64_t>(time(nullptr))); }

int64_t fw::CoarseMonotonicMs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

struct tm* CTime::GetLocalTm(struct tm* ptm) const {
  return LocalTm(m_time, ptm) ? ptm : nullptr;
}

#define FW_TIME_FIELD(name, expr)        \
  int CTime::name() const {              \
    struct tm tm {};                     \
    if (!LocalTm(m_time, &tm)) return 0; \
    return expr;                         \
  }
FW_TIME_FIELD(GetYear, tm.tm_year + 1900)
FW_TIME_FIELD(GetMonth, tm.tm_mon + 1)
FW_TIME_FIELD(GetDay, tm.tm_mday)
FW_TIME_FIELD(GetHour, tm.tm_hour)
FW_TIME_FIELD(GetMinute, tm.tm_min)
FW_TIME_FIELD(GetSecond, tm.tm_sec)
FW_TIME_FIELD(GetDayOfWeek, tm.tm_wday + 1)
#undef FW_TIME_FIELD

namespace {
CString FormatTm(const struct tm& tm, const char* pszFormat) {
  char buf[256];
  const size_t n = strftime(buf, sizeof buf, pszFormat ? pszFormat : "", &tm);
  return CString(buf, static_cast<int>(n));
}
}  // namespace

CString CTime::Format(const char* pszFormat) const {
  struct tm tm {};
  if (!LocalTm(m_time, &tm)) return CString();
  return FormatTm(tm, pszFormat);
}

CString CTime::FormatGmt(const char* pszFormat) const {
  struct tm tm {};
  const time_t tt = static_cast<time_t>(m_time);
  if (!gmtime_r(&tt, &tm)) return CString();
  return FormatTm(tm, pszFormat);
}

namespace fw {

int LocalTimeInstants(int year, int month, int day, int hour, int minute, int second, int64_t out[2]) {
  // Normalise the wall-clock fields through UTC arithmetic, which has no gaps.
  struct tm wall = FieldsTm(year, month, day, hour, minute, second);
  const time_t w = timegm(&wall);
  struct tm norm {};
  gmtime_r(&w, &norm);

  // The readings are w less an offset in force a day before, at, or a day
  // after w, where the local time shows these fields again. Asked of
  // localtime_r alone: mktime's answer near a change of offset that keeps
  // the daylight-saving flag (Almaty, 2024-03-01) depends on earlier calls.
  int n = 0;
  long offBefore = 0;
  bool bKnown = false;
  for (const int64_t probe : {int64_t{-86400}, int64_t{0}, int64_t{86400}}) {
    struct tm p {};
    if (!LocalTm(static_cast<int64_t>(w) + probe, &p)) continue;
    if (!bKnown) offBefore = p.tm_gmtoff;
    bKnown = true;
    const int64_t v = static_cast<int64_t>(w) - p.tm_gmtoff;
    struct tm back {};
    if (!LocalTm(v, &back) || back.tm_year != norm.tm_year || back.tm_mon != norm.tm_mon ||
        back.tm_mday != norm.tm_mday || back.tm_hour != norm.tm_hour || back.tm_min != norm.tm_min ||
        back.tm_sec != norm.tm_sec)
      continue;
    if ((n == 1 && out[0] == v) || n == 2) continue;
    out[n++] = v;
  }
  if (n == 2 && out[1] < out[0]) std::swap(out[0], out[1]);
  if (n == 0 && bKnown) {
    // A wall time the zone skips: read with the offset before the change,
    // which lands after the gap, as mktime does for a change of the flag.
    out[n++] = static_cast<int64_t>(w) - offBefore;
  }
  return n;
}

int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t days, int& year, int& month, int& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

int LocalTimeReader::Instants(int year, int month, int day, int hour, int minute, int second, int64_t out[2]) {
  if (month < 1 || month > 12) return LocalTimeInstants(year, month, day, hour, minute, second, out);
  const int64_t wall = DaysFromCivil(year, month, 1) * 86400 + static_cast<int64_t>(day - 1) * 86400 + hour * 3600 +
                       minute * 60 + second;
  if (const Span* known = Find(wall)) {
    out[0] = wall - known->off;
    return 1;
  }
  // One offset at both ends of four days and in the middle: no change of
  // offset lies near, and every wall time there has one reading.
  const int64_t span = 2 * 86400;
  struct tm a {
  }, b{}, c{};
  if (!LocalTm(wall - span, &a) || !LocalTm(wall + span, &b) || !LocalTm(wall - a.tm_gmtoff, &c) ||
      a.tm_gmtoff != b.tm_gmtoff || a.tm_gmtoff != c.tm_gmtoff)
    return LocalTimeInstants(year, month, day, hour, minute, second, out);
  // A day's margin on each side: a wall time near the edge could have a
  // second reading across a change just outside the four days.
  const long off = a.tm_gmtoff;
  const Span learnt{wall - span + off + 86400, wall + span + off - 86400, off};
  if (wall < learnt.lo || wall > learnt.hi) return LocalTimeInstants(year, month, day, hour, minute, second, out);
  Learn(learnt);
  out[0] = wall - off;
  return 1;
}

const LocalTimeReader::Span* LocalTimeReader::Find(int64_t wall) {
  if (m_last < m_spans.size() && m_spans[m_last].lo <= wall && wall <= m_spans[m_last].hi) return &m_spans[m_last];
  auto it = std::upper_bound(m_spans.begin(), m_spans.end(), wall, [](int64_t w, const Span& s) { return w < s.lo; });
  if (it == m_spans.begin()) return nullptr;
  --it;
  if (wall > it->hi) return nullptr;
  m_last = static_cast<size_t>(it - m_spans.begin());
  return &*it;
}

// Spans of one offset that meet or overlap become one; spans of different
// offsets cannot overlap, as each was checked to hold one offset throughout.
void LocalTimeReader::Learn(const Span& span) {
  auto it =
      std::upper_bound(m_spans.begin(), m_spans.end(), span.lo, [](int64_t w, const Span& s) { return w < s.lo; });
  it = m_spans.insert(it, span);
  if (it != m_spans.begin()) {
    auto prev = it - 1;
    if (prev->off == it->off && prev->hi + 1 >= it->lo) {
      prev->hi = std::max(prev->hi, it->hi);
      it = m_spans.erase(it) - 1;
    }
  }
  auto next = it + 1;
  while (next != m_spans.end() && next->off == it->off && it->hi + 1 >= next->lo) {
    it->hi = std::max(it->hi, next->hi);
    next = m_spans.erase(next);
    it = next - 1;
  }
  m_last = static_cast<size_t>(it - m_spans.begin());
}

namespace {
inline void Put2(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
}
}  // namespace

void RecordTimeFormatter::FormatNew(int64_t t, char* out) {
  if (t < m_minuteStart || t >= m_minuteStart + 60) {
    struct tm tm {};
    struct tm last {};
    if (!LocalTm(t, &tm)) {
      std::memcpy(out, "0000.00.00 00:00:00", 19);
      m_minuteStart = INT64_MIN;
      m_last = INT64_MIN;
      return;
    }
    const int64_t start = t - tm.tm_sec;
    // The minute can be reused only when one offset holds for all of it. Its
    // first second is asked too: an offset that changes by seconds (Monrovia,
    // 1972) makes a wall-clock minute begin before the change.
    struct tm first {};
    const bool stable = LocalTm(start + 59, &last) && last.tm_gmtoff == tm.tm_gmtoff && LocalTm(start, &first) &&
                        first.tm_gmtoff == tm.tm_gmtoff && tm.tm_sec < 60;
    char* p = m_prefix;
    const int y = tm.tm_year + 1900;
    if (y >= 0 && y <= 9999) {
      Put2(p, y / 100);
      Put2(p + 2, y % 100);
    } else {
      std::memcpy(p, "0000", 4);
    }
    p[4] = '.';
    Put2(p + 5, tm.tm_mon + 1);
    p[7] = '.';
    Put2(p + 8, tm.tm_mday);
    p[10] = ' ';
    Put2(p + 11, tm.tm_hour);
    p[13] = ':';
    Put2(p + 14, tm.tm_min);
    p[16] = ':';
    if (!stable) {
      m_minuteStart = INT64_MIN;
      m_last = INT64_MIN;
      std::memcpy(out, m_prefix, 17);
      Put2(out + 17, tm.tm_sec);
      return;
    }
    m_minuteStart = start;
  }
  std::memcpy(out, m_prefix, 17);
  Put2(out + 17, static_cast<int>(t - m_minuteStart));
  m_last = t;
  std::memcpy(m_lastText, out, 19);
}

}  // namespace fw
