#include "RecordSetRules.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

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

INT_PTR FindCoveringEntry(const TableInfoArray& list, CTime t) {
  for (INT_PTR i = 0; i < list.GetSize(); ++i)
    if (list[i].tStart <= t && t <= list[i].tEnd) return i;
  return -1;
}

INT_PTR FindCoveringTable(const TableInfoArray& list, CTime t) {
  INT_PTR chosen = -1;
  for (INT_PTR i = 0; i < list.GetSize(); ++i) {
    const TableInfo& e = list[i];
    if (!(e.tStart <= t && t <= e.tEnd)) continue;
    if (chosen < 0 || e.uTableNo >= list[chosen].uTableNo) chosen = i;
  }
  return chosen;
}

INT_PTR ChooseTextSetToPrune(const TableInfoArray& list, INT_PTR nCurrent) {
  INT_PTR chosen = -1;
  for (INT_PTR i = 0; i < list.GetSize(); ++i) {
    if (i == nCurrent) continue;
    if (chosen < 0 || list[i].tStart <= list[chosen].tStart) chosen = i;
  }
  return chosen;
}

INT_PTR ChooseTableToPrune(const TableInfoArray& list, INT_PTR nCurrent) {
  // One pass: an entry that starts no later than the earliest so far is a
  // candidate; among candidates the lowest number wins, the later on a tie.
  INT_PTR chosen = -1;
  CTime earliest;
  UINT lowest = 0;
  for (INT_PTR i = 0; i < list.GetSize(); ++i) {
    if (i == nCurrent) continue;
    const TableInfo& e = list[i];
    if (chosen >= 0 && e.tStart > earliest) continue;
    earliest = e.tStart;
    if (chosen < 0 || e.uTableNo <= lowest) {
      chosen = i;
      lowest = e.uTableNo;
    }
  }
  return chosen;
}

// ---- RecordSetList ----

namespace {

constexpr uint64_t kLastSeq = UINT64_MAX;

// t - d, or the earliest time where that would pass it.
int64_t Before(int64_t t, int64_t d) {
  int64_t r;
  return __builtin_sub_overflow(t, d, &r) ? INT64_MIN : r;
}

}  // namespace

int64_t RecordSetList::LengthOf(const TableInfo& e) {
  int64_t d;
  // A window too long to measure covers all it can: any t lies after its start.
  return __builtin_sub_overflow(e.tEnd.GetTime(), e.tStart.GetTime(), &d) ? INT64_MAX : d;
}

const TableInfo* RecordSetList::Add(const TableInfo& entry) {
  Settle();
  TableInfo kept = entry;
  kept.nListSeq = m_nNextSeq++;
  m_alive.push_back(1);
  ++m_nCount;
  // A new set mostly starts after all others: then it goes at the end
  // without a search.
  Group& group = m_groups[LengthOf(kept)];
  return &*group.emplace_hint(group.end(), std::move(kept));
}

void RecordSetList::AddListed(TableInfo entry) {
  entry.nListSeq = m_nNextSeq++;
  m_alive.push_back(1);
  ++m_nCount;
  m_listed.push_back(std::move(entry));
}

void RecordSetList::Settle() const {
  if (m_listed.empty()) return;
  struct Sorted {
    int64_t len;
    int64_t start;
    uint64_t seq;
    TableInfo* entry;
  };
  std::vector<Sorted> order;
  order.reserve(m_listed.size());
  for (TableInfo& e : m_listed) order.push_back(Sorted{LengthOf(e), e.tStart.GetTime(), e.nListSeq, &e});
  std::sort(order.begin(), order.end(), [](const Sorted& a, const Sorted& b) {
    if (a.len != b.len) return a.len < b.len;
    if (a.start != b.start) return a.start < b.start;
    return a.seq < b.seq;
  });
  // In order, each goes at the end of its group (or where it belongs, when
  // the group held later entries already).
  Group* group = nullptr;
  int64_t len = 0;
  for (const Sorted& s : order) {
    if (!group || s.len != len) {
      group = &m_groups[s.len];
      len = s.len;
    }
    group->emplace_hint(group->end(), std::move(*s.entry));
  }
  m_listed.clear();
  m_listed.shrink_to_fit();
}

void RecordSetList::Remove(const TableInfo* entry) {
  Settle();
  const auto g = m_groups.find(LengthOf(*entry));
  if (g == m_groups.end()) return;
  const auto it = g->second.find(Probe{entry->tStart.GetTime(), entry->nListSeq});
  if (it == g->second.end() || &*it != entry) return;
  m_alive[entry->nListSeq - m_nAliveBase] = 0;
  while (!m_alive.empty() && m_alive.front() == 0) {
    m_alive.pop_front();
    ++m_nAliveBase;
  }
  g->second.erase(it);
  if (g->second.empty()) m_groups.erase(g);
  --m_nCount;
}

void RecordSetList::RemoveAll() {
  m_groups.clear();
  m_listed.clear();
  m_bPassed = false;
  m_alive.clear();
  m_nAliveBase = m_nNextSeq;
  m_nCount = 0;
}

bool RecordSetList::FirstListed(uint64_t skip, uint64_t& seq) const {
  for (size_t i = 0; i < m_alive.size(); ++i) {
    if (!m_alive[i] || m_nAliveBase + i == skip) continue;
    seq = m_nAliveBase + i;
    return true;
  }
  return false;
}

template <class Better>
const TableInfo* RecordSetList::Covering(CTime t, Better better) const {
  const TableInfo* best = nullptr;
  if (!m_bPassed && !m_listed.empty()) {
    // Start-up asks one question of its listing, which set covers now: a
    // pass over the entries in list order answers it, and the index waits
    // for the next question. The entries listed came after all others, so
    // an answer of the index, if any, is weighed against the pass's.
    m_bPassed = true;
    for (const TableInfo& e : m_listed)
      if (e.tStart <= t && t <= e.tEnd && (!best || better(e, *best))) best = &e;
    const TableInfo* indexed = CoveringIndexed(t, better);
    return !best || (indexed && better(*indexed, *best)) ? indexed : best;
  }
  Settle();
  return CoveringIndexed(t, better);
}

template <class Better>
const TableInfo* RecordSetList::CoveringIndexed(CTime t, Better better) const {
  const int64_t at = t.GetTime();
  const TableInfo* best = nullptr;
  for (const auto& [len, group] : m_groups) {
    if (len < 0) continue;  // a window that ends before it starts covers nothing
    // Those that start in at-len..at; a window too long to measure may start
    // anywhere before.
    const int64_t from = len == INT64_MAX ? INT64_MIN : Before(at, len);
    const auto end = group.upper_bound(Probe{at, kLastSeq});
    for (auto it = group.lower_bound(Probe{from, 0}); it != end; ++it)
      if (it->tEnd >= t && (!best || better(*it, *best))) best = &*it;
  }
  return best;
}

const TableInfo* RecordSetList::FindCoveringEntry(CTime t) const {
  return Covering(t, [](const TableInfo& a, const TableInfo& b) { return a.nListSeq < b.nListSeq; });
}

const TableInfo* RecordSetList::FindCoveringTable(CTime t) const {
  return Covering(t, [](const TableInfo& a, const TableInfo& b) {
    return a.uTableNo > b.uTableNo || (a.uTableNo == b.uTableNo && a.nListSeq > b.nListSeq);
  });
}

const TableInfo* RecordSetList::FindWindow(CTime tStart, CTime tEnd) const {
  Settle();
  TableInfo probe;
  probe.tStart = tStart;
  probe.tEnd = tEnd;
  const auto g = m_groups.find(LengthOf(probe));
  if (g == m_groups.end()) return nullptr;
  // Ordered by list order among equal starts: the first is the one.
  const auto it = g->second.lower_bound(Probe{tStart.GetTime(), 0});
  if (it == g->second.end() || it->tStart != tStart) return nullptr;
  return &*it;
}

const TableInfo* RecordSetList::ChooseTextSetToPrune(const TableInfo* current) const {
  Settle();
  // The earliest start of each group, the current set left out; of the
  // earliest of all, the last listed.
  const TableInfo* chosen = nullptr;
  for (const auto& [len, group] : m_groups) {
    auto first = group.begin();
    if (first != group.end() && &*first == current) ++first;
    if (first == group.end()) continue;
    const int64_t start = first->tStart.GetTime();
    auto last = std::prev(group.upper_bound(Probe{start, kLastSeq}));
    if (&*last == current) --last;  // `first` is another of that start
    if (!chosen || start < chosen->tStart.GetTime() ||
        (start == chosen->tStart.GetTime() && last->nListSeq > chosen->nListSeq))
      chosen = &*last;
  }
  return chosen;
}

const TableInfo* RecordSetList::ChooseTableToPrune(const TableInfo* current) const {
  Settle();
  // An entry is a candidate when nothing listed before it starts earlier.
  // Walking the starts upwards, `seen` is the earliest listed of all entries
  // with an earlier start: the entries of this start listed before it are
  // the candidates. Once `seen` is the first listed entry, none can follow.
  const uint64_t skip = current ? current->nListSeq : 0;
  uint64_t first = 0;
  if (!FirstListed(skip, first)) return nullptr;
  struct Head {
    const Group* group;
    Group::const_iterator it;
  };
  std::vector<Head> heads;
  heads.reserve(m_groups.size());
  for (const auto& [len, group] : m_groups) heads.push_back(Head{&group, group.begin()});

  const TableInfo* chosen = nullptr;
  uint64_t seen = kLastSeq;
  while (seen != first) {
    // The next start of all groups.
    bool any = false;
    int64_t start = 0;
    for (const Head& h : heads) {
      if (h.it == h.group->end()) continue;
      if (!any || h.it->tStart.GetTime() < start) start = h.it->tStart.GetTime();
      any = true;
    }
    if (!any) break;
    uint64_t seenHere = kLastSeq;
    for (Head& h : heads) {
      if (h.it == h.group->end() || h.it->tStart.GetTime() != start) continue;
      // In list order within a start: the candidates come first.
      for (; h.it != h.group->end() && h.it->tStart.GetTime() == start; ++h.it) {
        const TableInfo& e = *h.it;
        if (e.nListSeq == skip) continue;
        if (e.nListSeq < seenHere) seenHere = e.nListSeq;
        if (e.nListSeq >= seen) break;
        if (!chosen || e.uTableNo < chosen->uTableNo ||
            (e.uTableNo == chosen->uTableNo && e.nListSeq > chosen->nListSeq))
          chosen = &e;
      }
      h.it = h.group->upper_bound(Probe{start, kLastSeq});
    }
    if (seenHere < seen) seen = seenHere;
  }
  return chosen;
}
