#include "RecordSetRules.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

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
