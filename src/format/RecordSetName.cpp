#include "RecordSetName.h"

#include <cstdio>
#include <cstdlib>

namespace {

const char kNameTimeFormat[] = "%Y%m%d%H%M%S";

int Digits(const char* p, int n) {
  int v = 0;
  for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
  return v;
}

// The instants that the 14 digits "YYYYMMDDHHMMSS" name, or 0 of them when
// the digits are out of range or before 1970. The bounds are loose on
// purpose (hour 24, minute 60, 31 April carry over), as names have always
// been read.
int NameInstants(fw::LocalTimeReader& reader, const char* p, int64_t out[2]) {
  const int year = Digits(p, 4), month = Digits(p + 4, 2), day = Digits(p + 6, 2);
  const int hour = Digits(p + 8, 2), minute = Digits(p + 10, 2), second = Digits(p + 12, 2);
  if (hour > 24 || day < 1 || day > 31 || month < 1 || month > 12 || year <= 1899 || minute > 60 || second > 60)
    return 0;
  const int n = reader.Instants(year, month, day, hour, minute, second, out);
  int kept = 0;
  for (int i = 0; i < n; ++i)
    if (out[i] >= 0) out[kept++] = out[i];
  return kept;
}

}  // namespace

bool HasRecordSetNameForm(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kNameTailLength) return false;
  // Another store's record sets are not ours, even with a prefix as long.
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  const char* tail = name.data() + prefix.size();
  if (tail[14] != '_') return false;
  // The byte between the end and the number is not looked at: names have
  // always been read so.
  for (int i = 0; i < kNameTailLength; ++i) {
    if (i == 14 || i == 29) continue;
    if (tail[i] < '0' || tail[i] > '9') return false;
  }
  return true;
}

bool IsRecordSetFileName(std::string_view name, std::string_view prefix) {
  const std::string_view ext(kRecordSetExtension, sizeof kRecordSetExtension - 1);
  if (name.size() < ext.size() || name.substr(name.size() - ext.size()) != ext) return false;
  return HasRecordSetNameForm(name.substr(0, name.size() - ext.size()), prefix);
}

UINT NameSequenceNumber(const CString& csName) { return static_cast<UINT>(std::atoi(csName.Right(3))); }

CTime WindowEnd(CTime tStart, UINT uPeriod) {
  const int64_t hours = uPeriod ? uPeriod : 1;
  // A host may hand over any 64-bit time: a window that would run past the
  // last one ends there (it cannot be named, and is refused as such).
  int64_t end;
  if (__builtin_add_overflow(tStart.GetTime(), hours * 3600 - 1, &end)) end = INT64_MAX;
  return CTime(end);
}

CString MakeRecordSetName(const CString& csPrefix, CTime tStart, CTime tEnd, LONG lTableNo) {
  char seq[16];
  std::snprintf(seq, sizeof seq, "%03d", static_cast<int>(lTableNo));
  CString name = csPrefix;
  name += tStart.Format(kNameTimeFormat);
  name += '_';
  name += tEnd.Format(kNameTimeFormat);
  name += '_';
  name += seq;
  return name;
}

BOOL ParseRecordSetName(const CString& csName, const CString& csPrefix, UINT uPeriod, fw::LocalTimeReader& reader,
                        TableInfo& info) {
  if (!HasRecordSetNameForm(csName.view(), csPrefix.view())) return FALSE;
  const char* tail = csName.GetString() + csPrefix.GetLength();

  int64_t starts[2], ends[2];
  const int ns = NameInstants(reader, tail, starts);
  if (ns == 0) return FALSE;
  info.tStart = CTime(starts[0]);
  const int ne = NameInstants(reader, tail + 15, ends);
  if (ne == 0) return FALSE;

  // Inside the hour that a change from daylight saving repeats, a wall-clock
  // time has two readings. Take the pair that makes a window of whole hours
  // less one second, the store's own period first; else the earlier ones.
  const int64_t period = static_cast<int64_t>(uPeriod ? uPeriod : 1) * 3600;
  int bi = 0, bj = 0, bestScore = 0;
  for (int i = 0; i < ns; ++i) {
    for (int j = 0; j < ne; ++j) {
      const int64_t len = ends[j] - starts[i] + 1;
      const int score = len == period ? 2 : (len > 0 && len % 3600 == 0 ? 1 : 0);
      if (score > bestScore) {
        bestScore = score;
        bi = i;
        bj = j;
      }
    }
  }
  info.tStart = CTime(starts[bi]);
  info.tEnd = CTime(ends[bj]);
  return TRUE;
}

BOOL CanNameWindow(CTime tStart, CTime tEnd, UINT uPeriod, fw::LocalTimeReader& reader) {
  // Start-up is the judge: a name it refuses would never be continued or
  // pruned. (Within the repeated hour of a daylight-saving change a name may
  // read back as the other reading; it is still a name.)
  TableInfo info;
  return ParseRecordSetName(MakeRecordSetName(CString(), tStart, tEnd, 0), CString(), uPeriod, reader, info);
}
