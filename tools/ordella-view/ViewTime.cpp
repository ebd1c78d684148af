#include "ViewTime.h"

#include <charconv>
#include <cstdio>
#include <ctime>

#include "Options.h"
#include "framework/Time.h"

namespace {

const char kRecordTimeForm[] = "%Y.%m.%d %H:%M:%S";

const char kTimeForms[] =
    "expected \"YYYY-MM-DD HH:MM:SS\" (local; a date alone or a time without seconds will do), the same with an "
    "offset (+08:00, Z), \"HH:MM\" of today, today, yesterday, now, a time before now (-8h, -30m, -2d) or "
    "seconds since 1970";

// "Z" => 0, "+01:00" => 3600, "-0530" => -19800, "+02" => 7200.
bool ParseOffset(std::string_view s, int& seconds) {
  if (s == "Z" || s == "z") {
    seconds = 0;
    return true;
  }
  if (s.size() < 3 || (s[0] != '+' && s[0] != '-')) return false;
  int hours = 0, minutes = 0;
  if (!Digits(s, 1, 2, hours)) return false;
  if (s.size() == 6 && s[3] == ':') {
    if (!Digits(s, 4, 2, minutes)) return false;
  } else if (s.size() == 5) {
    if (!Digits(s, 3, 2, minutes)) return false;
  } else if (s.size() != 3) {
    return false;
  }
  if (hours > 23 || minutes > 59) return false;
  seconds = (hours * 60 + minutes) * 60 * (s[0] == '-' ? -1 : 1);
  return true;
}

// "2027-10-31" or "2027.10.31" at the start of s.
bool ReadDate(std::string_view s, int& year, int& month, int& day) {
  if (s.size() < 10) return false;
  const char sep = s[4];
  if ((sep != '-' && sep != '.') || s[7] != sep) return false;
  if (!Digits(s, 0, 4, year) || !Digits(s, 5, 2, month) || !Digits(s, 8, 2, day)) return false;
  return year >= 1970 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

// "02:10" or "02:10:30" at the start of s; n is the bytes read, seconds -1
// when they are not given.
bool ReadClock(std::string_view s, int& hour, int& minute, int& second, size_t& n) {
  if (s.size() < 5 || s[2] != ':' || !Digits(s, 0, 2, hour) || !Digits(s, 3, 2, minute)) return false;
  second = -1;
  n = 5;
  if (s.size() >= 8 && s[5] == ':') {
    if (!Digits(s, 6, 2, second)) return false;
    n = 8;
  }
  return hour <= 23 && minute <= 59 && second <= 59;
}

// The civil date of a day count from 1970-01-01: 0 => 1970-01-01.
long UtcOffset(int64_t t) {
  struct tm tm {};
  if (!CTime(t).GetLocalTm(&tm)) return 0;
  return tm.tm_gmtoff;
}

// The first instant of hi's offset after the last one of another, given
// that the offsets at lo and hi differ (one change between them).
int64_t ChangeBetween(int64_t lo, int64_t hi) {
  const long off = UtcOffset(hi);
  while (hi - lo > 1) {
    const int64_t mid = lo + (hi - lo) / 2;
    (UtcOffset(mid) == off ? hi : lo) = mid;
  }
  return hi;
}

int64_t FloorMod(int64_t a, int64_t b) {
  const int64_t r = a % b;
  return r < 0 ? r + b : r;
}

bool ParseRelative(std::string_view s, int64_t tNow, CViewTime& out, std::string& strWhy) {
  int64_t seconds = 0;
  if (!ParseDuration(s.substr(1), seconds)) {
    strWhy = "expected a time before now as a number and a unit: -30s, -15m, -8h, -2d or -1w";
    return false;
  }
  out.tEarliest = out.tLatest = tNow - seconds;
  return true;
}

}  // namespace

bool ParseDuration(std::string_view s, int64_t& seconds) {
  if (s.size() < 2) return false;
  int64_t unit = 0;
  switch (s.back()) {
    case 's':
      unit = 1;
      break;
    case 'm':
      unit = 60;
      break;
    case 'h':
      unit = 3600;
      break;
    case 'd':
      unit = 86400;
      break;
    case 'w':
      unit = 7 * 86400;
      break;
    default:
      return false;
  }
  s.remove_suffix(1);
  if (s.find_first_not_of("0123456789") != std::string_view::npos) return false;
  int64_t n = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), n);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || n <= 0 || n > 3660LL * 86400 / unit) return false;
  seconds = n * unit;
  return true;
}

bool ParseViewTime(std::string_view s, int64_t tNow, TimeBound bound, CViewTime& out, std::string& strWhy) {
  out = CViewTime();
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  strWhy = kTimeForms;
  if (!s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos) {
    int64_t seconds = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), seconds);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
    out.tEarliest = out.tLatest = seconds;
    return true;
  }
  if (s == "now") {
    out.tEarliest = out.tLatest = tNow;
    return true;
  }
  if (!s.empty() && s[0] == '-') return ParseRelative(s, tNow, out, strWhy);

  const bool bEnd = bound == TimeBound::kTo;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = -1;
  bool bDateOnly = false;
  std::string_view rest;
  size_t n = 0;
  if (s == "today" || s == "yesterday") {
    struct tm now {};
    if (!CTime(tNow).GetLocalTm(&now)) return false;
    fw::CivilFromDays(fw::DaysFromCivil(now.tm_year + 1900, now.tm_mon + 1, now.tm_mday) - (s == "yesterday" ? 1 : 0),
                      year, month, day);
    bDateOnly = true;
  } else if (ReadDate(s, year, month, day)) {
    rest = s.substr(10);
    if (rest.empty()) {
      bDateOnly = true;
    } else {
      if ((rest[0] != ' ' && rest[0] != 'T') || !ReadClock(rest.substr(1), hour, minute, second, n)) return false;
      rest = rest.substr(1 + n);
    }
  } else if (ReadClock(s, hour, minute, second, n)) {
    struct tm now {};
    if (!CTime(tNow).GetLocalTm(&now)) return false;
    year = now.tm_year + 1900;
    month = now.tm_mon + 1;
    day = now.tm_mday;
    rest = s.substr(n);
  } else {
    return false;
  }
  if (bDateOnly) {
    hour = bEnd ? 23 : 0;
    minute = bEnd ? 59 : 0;
  }
  if (second < 0) second = bEnd ? 59 : 0;

  if (!rest.empty()) {
    int offset = 0;
    if (!ParseOffset(rest, offset)) return false;
    out.tEarliest = out.tLatest =
        fw::DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
    return true;
  }
  int64_t instants[2] = {};
  const int nInstants = fw::LocalTimeInstants(year, month, day, hour, minute, second, instants);
  char local[32];
  std::snprintf(local, sizeof local, "%04d.%02d.%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
  const std::string shown(s);
  if (nInstants == 0) {
    strWhy = "\"" + shown + "\" is no time of this time zone";
    return false;
  }
  // A skipped time reads back as another: no record can carry it, and a
  // bound moved across the gap would quietly be another time than typed.
  // A whole day is still a day when its midnight is skipped: it begins
  // where the clock does.
  if (!bDateOnly && CTime(instants[0]).Format(kRecordTimeForm).str() != local) {
    strWhy = "\"" + shown +
             "\" does not occur here: the clocks skip it (daylight saving); give a time outside the gap or an "
             "offset (+01:00)";
    return false;
  }
  out.tEarliest = instants[0];
  out.tLatest = instants[nInstants - 1];
  out.strLocal = local;
  return true;
}

int64_t LocalBucketStart(int64_t t, int64_t nStep) {
  const long off = UtcOffset(t);
  const int64_t wall = t + off;
  const int64_t start = wall - FloorMod(wall, nStep);  // the bucket's start as the clock shows it
  const int64_t s0 = start - off;
  if (UtcOffset(s0) == off) return s0;
  // The offset changed between the bucket's start and t: the start is read
  // with the offset before the change, unless the clocks skipped it.
  const int64_t tChange = ChangeBetween(s0, t);
  const long before = UtcOffset(tChange - 1);
  const int64_t s1 = start - before;
  if (s1 < tChange && UtcOffset(s1) == before) return s1;
  return tChange;
}

int64_t LocalBucketKnownUntil(int64_t t, int64_t nStep) {
  const long off = UtcOffset(t);
  const int64_t wall = t + off;
  const int64_t next = wall - FloorMod(wall, nStep) + nStep - off;  // with this offset
  // Offsets change months apart, so one look at the end tells whether one
  // change lies between.
  return UtcOffset(next) == off ? next : ChangeBetween(t, next);
}

int64_t RecordUtcOffset(std::string_view time, int64_t t) {
  int year, month, day, hour, minute, second;
  if (time.size() >= 19 && Digits(time, 0, 4, year) && Digits(time, 5, 2, month) && Digits(time, 8, 2, day) &&
      Digits(time, 11, 2, hour) && Digits(time, 14, 2, minute) && Digits(time, 17, 2, second))
    return fw::DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - t;
  return UtcOffset(t);
}
