// CTime and CTimeSpan: whole seconds since 1970-01-01 00:00:00 UTC in 64
// bits, shown and read as local time of the process's zone (TZ). Values;
// thread-safe as values are.
#pragma once

#include <cstdint>
#include <ctime>
#include <vector>

#include "framework/BasicTypes.h"
#include "framework/String.h"

class FW_API CTimeSpan {
 public:
  CTimeSpan() = default;
  CTimeSpan(int64_t seconds) : m_span(seconds) {}
  CTimeSpan(int32_t days, int hours, int minutes, int seconds)
      : m_span(((static_cast<int64_t>(days) * 24 + hours) * 60 + minutes) * 60 + seconds) {}

  int64_t GetTimeSpan() const { return m_span; }
  int64_t GetDays() const { return m_span / 86400; }
  int64_t GetTotalHours() const { return m_span / 3600; }
  int64_t GetTotalMinutes() const { return m_span / 60; }
  int64_t GetTotalSeconds() const { return m_span; }
  int GetHours() const { return static_cast<int>(GetTotalHours() - GetDays() * 24); }
  int GetMinutes() const { return static_cast<int>(GetTotalMinutes() - GetTotalHours() * 60); }
  int GetSeconds() const { return static_cast<int>(m_span - GetTotalMinutes() * 60); }

  CTimeSpan operator+(CTimeSpan o) const { return CTimeSpan(m_span + o.m_span); }
  CTimeSpan operator-(CTimeSpan o) const { return CTimeSpan(m_span - o.m_span); }
  bool operator==(CTimeSpan o) const { return m_span == o.m_span; }
  bool operator!=(CTimeSpan o) const { return m_span != o.m_span; }
  bool operator<(CTimeSpan o) const { return m_span < o.m_span; }
  bool operator>(CTimeSpan o) const { return m_span > o.m_span; }
  bool operator<=(CTimeSpan o) const { return m_span <= o.m_span; }
  bool operator>=(CTimeSpan o) const { return m_span >= o.m_span; }

 private:
  int64_t m_span = 0;
};

class FW_API CTime {
 public:
  CTime() = default;
  CTime(int64_t t) : m_time(t) {}
  // Local wall-clock time; nDST -1 lets the system decide daylight saving.
  // Out-of-range fields carry over (hour 24 is 00 of the next day).
  CTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec, int nDST = -1);

  static CTime GetCurrentTime();

  int64_t GetTime() const { return m_time; }

  // Broken-down local time; returns nullptr when the zone code cannot
  // represent the time.
  struct tm* GetLocalTm(struct tm* ptm) const;
  int GetYear() const;
  int GetMonth() const;
  int GetDay() const;
  int GetHour() const;
  int GetMinute() const;
  int GetSecond() const;
  int GetDayOfWeek() const;

  // strftime-style: "%Y%m%d%H%M%S" => "20080318080000".
  CString Format(const char* pszFormat) const;
  CString FormatGmt(const char* pszFormat) const;

  CTime operator+(CTimeSpan s) const { return CTime(m_time + s.GetTimeSpan()); }
  CTime operator-(CTimeSpan s) const { return CTime(m_time - s.GetTimeSpan()); }
  CTimeSpan operator-(CTime o) const { return CTimeSpan(m_time - o.m_time); }
  CTime& operator+=(CTimeSpan s) {
    m_time += s.GetTimeSpan();
    return *this;
  }
  CTime& operator-=(CTimeSpan s) {
    m_time -= s.GetTimeSpan();
    return *this;
  }
  bool operator==(CTime o) const { return m_time == o.m_time; }
  bool operator!=(CTime o) const { return m_time != o.m_time; }
  bool operator<(CTime o) const { return m_time < o.m_time; }
  bool operator>(CTime o) const { return m_time > o.m_time; }
  bool operator<=(CTime o) const { return m_time <= o.m_time; }
  bool operator>=(CTime o) const { return m_time >= o.m_time; }

 private:
  int64_t m_time = 0;
};

namespace fw {

// Every instant whose local wall-clock reading is the given one, earliest
// first. Fields are normalised first (hour 24 => 00 of the next day, 31 April
// => 1 May). Usually one instant; two inside the hour that a change from
// daylight saving (or any change back of the offset) repeats; for a time
// skipped by a change, the one instant that the offset before the change
// gives (past the gap). Returns the count (0 when the zone code fails).
FW_API int LocalTimeInstants(int year, int month, int day, int hour, int minute, int second, int64_t out[2]);

// LocalTimeInstants for many wall-clock times, such as the names of a folder
// of record sets in the order the folder lists them: where the zone's offset
// is known to hold for days around a time, the instant is plain arithmetic;
// near a change of offset it asks LocalTimeInstants. The spans it has learnt
// are kept, so times out of order cost no more calls into the zone code than
// times in order. One per owner; not thread-safe.
class FW_API LocalTimeReader {
 public:
  int Instants(int year, int month, int day, int hour, int minute, int second, int64_t out[2]);

 private:
  struct Span {
    int64_t lo, hi;  // wall-clock seconds (as if UTC) with one offset
    long off;
  };
  const Span* Find(int64_t wall);
  void Learn(const Span& span);
  std::vector<Span> m_spans;  // by lo, not overlapping
  size_t m_last = 0;          // the span of the last hit
};

// Milliseconds of a monotonic clock that is cheap to read (no system call;
// it moves in ticks of a few milliseconds). For "has a second passed".
FW_API int64_t CoarseMonotonicMs();

// Days from 1970-01-01 to the given date of the proleptic Gregorian
// calendar; month 1..12, day may run past the month's end.
FW_API int64_t DaysFromCivil(int64_t year, int month, int day);
// The date of a day counted from 1970-01-01, as DaysFromCivil counts it.
FW_API void CivilFromDays(int64_t days, int& year, int& month, int& day);

// Formats times as "%Y.%m.%d %H:%M:%S" (19 bytes) quickly: the broken-down
// local time of the last minute seen is reused while the zone's offset stays
// the same across that minute. One per thread or per owner; not thread-safe.
class FW_API RecordTimeFormatter {
 public:
  // Writes 19 bytes to out; falls back to "0000.00.00 00:00:00" when the
  // zone code cannot represent t.
  void Format(int64_t t, char* out) {
    if (t == m_last) {
      __builtin_memcpy(out, m_lastText, 19);
      return;
    }
    FormatNew(t, out);
  }

 private:
  void FormatNew(int64_t t, char* out);

  int64_t m_minuteStart = INT64_MIN;
  char m_prefix[17] = {};      // "YYYY.MM.DD HH:MM:"
  int64_t m_last = INT64_MIN;  // records come in runs of the same second
  char m_lastText[19] = {};
};

}  // namespace fw
