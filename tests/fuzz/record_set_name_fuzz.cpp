// Record-set names, both ways, in zones with changes of offset of every
// kind (Zones.h). A name of any bytes: the parse never crashes, accepts
// only the prefix and a 33-byte tail of digits, reads the digits as one of
// their local readings, agrees with a fresh reader (the cached one is
// shared across inputs, as at start-up), and, when the digits are a
// wall-clock time written the way MakeRecordSetName writes one, gives back
// the same name. A window the store would make: its name reads back as a
// window of the period with that same name, and as exactly that window
// unless the name falls in an hour that a change back of the offset repeats.
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <string>

#include "FuzzInput.h"
#include "RecordSetRules.h"
#include "Zones.h"

namespace {

struct Wall {
  int year, month, day, hour, minute, second;
};

int Digits(const std::string& s, size_t at, size_t n) {
  int v = 0;
  for (size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

Wall ReadWall(const std::string& s, size_t at) {
  return {Digits(s, at, 4),     Digits(s, at + 4, 2),  Digits(s, at + 6, 2),
          Digits(s, at + 8, 2), Digits(s, at + 10, 2), Digits(s, at + 12, 2)};
}

bool SameWall(const struct tm& tm, const Wall& w) {
  return tm.tm_year + 1900 == w.year && tm.tm_mon + 1 == w.month && tm.tm_mday == w.day && tm.tm_hour == w.hour &&
         tm.tm_min == w.minute && tm.tm_sec == w.second;
}

int DaysIn(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool bLeap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && bLeap ? 29 : kDays[month - 1];
}

// Fields as a calendar writes them (no hour 24, no 31 April).
bool IsPlain(const Wall& w) {
  return w.month >= 1 && w.month <= 12 && w.day >= 1 && w.day <= DaysIn(w.year, w.month) && w.hour <= 23 &&
         w.minute <= 59 && w.second <= 59;
}

// The fields carried over through UTC arithmetic, which has no gaps:
// hour 24 is 00 of the next day. Also gives the wall clock as if UTC.
Wall Normalised(const Wall& w, int64_t& asUtc) {
  struct tm tm {};
  tm.tm_year = w.year - 1900;
  tm.tm_mon = w.month - 1;
  tm.tm_mday = w.day;
  tm.tm_hour = w.hour;
  tm.tm_min = w.minute;
  tm.tm_sec = w.second;
  const time_t t = timegm(&tm);
  asUtc = t;
  struct tm n {};
  gmtime_r(&t, &n);
  return {n.tm_year + 1900, n.tm_mon + 1, n.tm_mday, n.tm_hour, n.tm_min, n.tm_sec};
}

// Every instant (at most two) whose local reading is w, found by trying the
// offsets that hold a day and two days on either side; 0 when the zone
// skips w.
int Readings(const Wall& w, int64_t out[2]) {
  int64_t asUtc = 0;
  const Wall n = Normalised(w, asUtc);
  int count = 0;
  for (int64_t probe : {-2 * 86400, -86400, 0, 86400, 2 * 86400}) {
    const time_t p = static_cast<time_t>(asUtc + probe);
    struct tm tm {};
    if (!localtime_r(&p, &tm)) continue;
    const time_t t = static_cast<time_t>(asUtc - tm.tm_gmtoff);
    struct tm back {};
    if (!localtime_r(&t, &back) || !SameWall(back, n)) continue;
    bool bSeen = false;
    for (int i = 0; i < count; ++i) bSeen = bSeen || out[i] == t;
    if (!bSeen && count < 2) out[count++] = t;
  }
  return count;
}

bool IsReading(int64_t t, const int64_t readings[2], int count) {
  for (int i = 0; i < count; ++i)
    if (readings[i] == t) return true;
  return false;
}

// "YYYYMMDDHHMMSS" of t's local time, written here rather than by the
// function under test; empty beyond what four digits of year hold.
std::string NameDigits(int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  if (!localtime_r(&tt, &tm) || tm.tm_year + 1900 < 0 || tm.tm_year + 1900 > 9999) return {};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return buf;
}

// Start-up's reader lives as long as the store and reads many names; one
// per zone, as what it learns holds for its zone only.
fw::LocalTimeReader* g_pSharedReader = nullptr;
fw::LocalTimeReader& SharedReader() { return *g_pSharedReader; }

BOOL Parse(const std::string& name, const std::string& prefix, UINT period, TableInfo& info) {
  TableInfo fresh;
  fw::LocalTimeReader freshReader;
  const BOOL bFresh = ParseRecordSetName(CString(name), CString(prefix), period, freshReader, fresh);
  const BOOL bShared = ParseRecordSetName(CString(name), CString(prefix), period, SharedReader(), info);
  if (bFresh != bShared || (bFresh && (fresh.tStart != info.tStart || fresh.tEnd != info.tEnd)))
    FuzzFail("\"%s\": the shared reader gives %d %lld..%lld, a fresh one %d %lld..%lld", Shown(name).c_str(), bShared,
             static_cast<long long>(info.tStart.GetTime()), static_cast<long long>(info.tEnd.GetTime()), bFresh,
             static_cast<long long>(fresh.tStart.GetTime()), static_cast<long long>(fresh.tEnd.GetTime()));
  return bShared;
}

// The byte before the sequence number is not examined, as names have
// always been read: "AB20080318080000_20080318095959-000" is a name.
const size_t kUnexamined = 29;

bool IsNameForm(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + kNameTailLength || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = 0; i < static_cast<size_t>(kNameTailLength); ++i) {
    const char c = name[prefix.size() + i];
    if (i == kUnexamined) continue;
    if (i == 14 ? c != '_' : (c < '0' || c > '9')) return false;
  }
  return true;
}

void CheckName(const std::string& name, const std::string& prefix, UINT period) {
  TableInfo info;
  if (!Parse(name, prefix, period, info)) return;
  if (!IsNameForm(name, prefix))
    FuzzFail("\"%s\" accepted for prefix \"%s\"", Shown(name).c_str(), Shown(prefix).c_str());
  if (info.tStart.GetTime() < 0 || info.tEnd.GetTime() < 0)
    FuzzFail("\"%s\" accepted with a window before 1970", Shown(name).c_str());

  const size_t at = prefix.size();
  const Wall start = ReadWall(name, at), end = ReadWall(name, at + 15);
  int64_t starts[2], ends[2];
  const int ns = Readings(start, starts), ne = Readings(end, ends);
  // A wall time that the zone skips has no reading of its own; the system
  // maps it to one beside the gap.
  if (ns > 0 && !IsReading(info.tStart.GetTime(), starts, ns))
    FuzzFail("\"%s\": start %lld is not a reading of its digits", Shown(name).c_str(),
             static_cast<long long>(info.tStart.GetTime()));
  if (ne > 0 && !IsReading(info.tEnd.GetTime(), ends, ne))
    FuzzFail("\"%s\": end %lld is not a reading of its digits", Shown(name).c_str(),
             static_cast<long long>(info.tEnd.GetTime()));

  const LONG seq = Digits(name, at + 30, 3);
  const std::string rebuilt = MakeRecordSetName(CString(prefix), info.tStart, info.tEnd, seq).str();
  std::string written = name;
  written[at + kUnexamined] = '_';
  if (IsPlain(start) && IsPlain(end) && ns > 0 && ne > 0 && rebuilt != written)
    FuzzFail("\"%s\" rebuilt as \"%s\"", Shown(name).c_str(), Shown(rebuilt).c_str());
  // Loose digits (hour 24, minute 60, 31 April) carry over: the rebuilt name
  // is the plain form, and it reads back as the same window.
  if (rebuilt.size() != name.size()) return;  // carried over into year 10000
  TableInfo again;
  if (!Parse(rebuilt, prefix, period, again) || again.tStart != info.tStart || again.tEnd != info.tEnd)
    FuzzFail("\"%s\" rebuilt as \"%s\" reads back as another window", Shown(name).c_str(), Shown(rebuilt).c_str());
}

void CheckWindow(int64_t tStart, const std::string& prefix, UINT period, LONG seq) {
  const CTime start(tStart);
  const CTime end = WindowEnd(start, period);
  const int64_t hours = period ? period : 1;
  if (end.GetTime() - tStart + 1 != hours * 3600)
    FuzzFail("window of %u hours from %lld", period, static_cast<long long>(tStart));

  fw::LocalTimeReader reader;
  const BOOL bNameable = CanNameWindow(start, end, period, reader);
  const std::string startDigits = NameDigits(tStart), endDigits = NameDigits(end.GetTime());
  const bool bExpected = tStart >= 0 && !startDigits.empty() && !endDigits.empty();
  if (!!bNameable != bExpected)
    FuzzFail("window %lld + %u hours: nameable %d, digits \"%s\" \"%s\"", static_cast<long long>(tStart), period,
             bNameable, startDigits.c_str(), endDigits.c_str());
  if (!bNameable) return;

  const std::string name = MakeRecordSetName(CString(prefix), start, end, seq).str();
  char tail[8];
  std::snprintf(tail, sizeof tail, "_%03d", static_cast<int>(seq));
  if (name != prefix + startDigits + "_" + endDigits + tail)
    FuzzFail("window %lld + %u hours named \"%s\"", static_cast<long long>(tStart), period, Shown(name).c_str());

  TableInfo info;
  if (!Parse(name, prefix, period, info))
    FuzzFail("\"%s\" of a window %lld + %u hours is refused", Shown(name).c_str(), static_cast<long long>(tStart),
             period);
  int64_t starts[2], ends[2];
  const bool bAmbiguous =
      Readings(ReadWall(name, prefix.size()), starts) > 1 || Readings(ReadWall(name, prefix.size() + 15), ends) > 1;
  const bool bSame = info.tStart == start && info.tEnd == end;
  if (bSame) return;
  if (!bAmbiguous || info.tEnd.GetTime() - info.tStart.GetTime() + 1 != hours * 3600 ||
      MakeRecordSetName(CString(prefix), info.tStart, info.tEnd, seq).str() != name)
    FuzzFail("\"%s\" of window %lld..%lld reads back as %lld..%lld", Shown(name).c_str(),
             static_cast<long long>(tStart), static_cast<long long>(end.GetTime()),
             static_cast<long long>(info.tStart.GetTime()), static_cast<long long>(info.tEnd.GetTime()));
}

}  // namespace

// Input: a flags byte, a zone byte (Zones.h), a period byte, a prefix
// (length byte and bytes), then either a window's start (an anchor byte and
// 4 bytes of seconds from it) and sequence number (2 bytes), or a name's
// tail. Flag 1: make a window and read its name back. Flag 2: turn the
// tail's bytes into digits and underscores where a name has them. Flag 4:
// ask with a prefix one byte off.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t flags = in.Byte();
  static fw::LocalTimeReader s_readers[8];
  g_pSharedReader = &s_readers[UseFuzzZone(in.Byte())];
  const uint8_t periodByte = in.Byte();
  static const UINT kPeriods[] = {1, 2, 0, 3, 24, 5, 168, 8760};
  const UINT period = periodByte < 8 ? kPeriods[periodByte] : periodByte;
  std::string prefix = in.Bytes(in.Byte() % 8);

  if (flags & 1) {
    // Any second of ±68 years around an anchor.
    const int64_t tStart = kFuzzTimeAnchors[in.Byte() % 16] + in.I32();
    CheckWindow(tStart, prefix, period, in.U16() % 1000);
    return 0;
  }

  std::string tail = in.Rest();
  if (flags & 2) {
    for (size_t i = 0; i < tail.size(); ++i)
      tail[i] = (i == 14 || i == 29) ? '_' : static_cast<char>('0' + static_cast<uint8_t>(tail[i]) % 10);
  }
  const std::string name = prefix + tail;
  if ((flags & 4) && !prefix.empty()) {
    std::string other = prefix;
    other[flags % other.size()] ^= static_cast<char>(1 + (flags >> 3));
    TableInfo info;
    if (Parse(name, other, period, info))
      FuzzFail("\"%s\" accepted for prefix \"%s\"", Shown(name).c_str(), Shown(other).c_str());
    return 0;
  }
  CheckName(name, prefix, period);
  return 0;
}
