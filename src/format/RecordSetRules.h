// The store's choices among its record sets, as pure functions of their
// inputs: which listed record set covers a time, and which one to prune,
// over a plain list and over the kept-set index (RecordSetList). Both record
// modes call them; none does I/O. Names and windows are in RecordSetName.h.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "RecordSetName.h"

// A keep count of this size means that nothing is deleted automatically.
constexpr UINT kKeepAll = 1000;

// The first entry, in list order, whose window holds t; -1 when none does.
INT_PTR FindCoveringEntry(const TableInfoArray& list, CTime t);

// Of the entries whose window holds t, the one with the greatest sequence
// number, the last of several with that number; -1 when none does.
INT_PTR FindCoveringTable(const TableInfoArray& list, CTime t);

// TRUE when a list of nCount record sets is to be pruned.
inline BOOL ShouldPrune(INT_PTR nCount, UINT uFileNum) {
  return uFileNum < kKeepAll && nCount > static_cast<INT_PTR>(uFileNum);
}

// Text mode: the entry with the earliest start, the last of several. The
// current record set (index nCurrent) is never chosen. -1 when no other.
INT_PTR ChooseTextSetToPrune(const TableInfoArray& list, INT_PTR nCurrent);

// Database mode: of the entries that start no later than every entry before
// them (the current one left out), the lowest sequence number, the later
// of equals. -1 when there is no other entry.
INT_PTR ChooseTableToPrune(const TableInfoArray& list, INT_PTR nCurrent);

// The kept record sets in list order (the order they were listed or made),
// held so that the covering search, the prune choices and a removal cost a
// few tree steps instead of passes over the list, at every answer the same
// as the list-order functions above give on the same list.
//
// Entries are grouped by the length of their window and ordered by start,
// then list order, within a group: the sets that cover t in a group of
// length d are those that start in t-d..t, one or two in a store's life
// (more only where windows of one length overlap: several sequence numbers
// of one window, or late records that came in falling order). A group is
// made per distinct length, so a few runs with other periods add a group
// each. The prune choice of database mode walks the starts upwards only
// while an entry listed earlier than all seen so far may remain: the first
// start when the list is in time order, as the database lists it.
class RecordSetList {
 public:
  // Appends an entry; the one returned stays where it is until removed.
  const TableInfo* Add(const TableInfo& entry);
  // Appends an entry of a listing. The entries listed join the index
  // together when a later call needs it, sorted once: a folder lists its
  // files in no particular order, and one by one each would cost a search
  // of the tree, in memory that the cache no longer holds.
  void AddListed(TableInfo entry);
  // Removes an entry that Add or a query returned.
  void Remove(const TableInfo* entry);
  void RemoveAll();
  INT_PTR GetSize() const { return m_nCount; }
  BOOL IsEmpty() const { return m_nCount == 0; }

  // As FindCoveringEntry and FindCoveringTable; null where they give -1.
  // The first of these after a listing answers from the listing as it is:
  // an entry it returns that was listed stays valid only until the next
  // call. (Start-up copies what it needs at once.)
  const TableInfo* FindCoveringEntry(CTime t) const;
  const TableInfo* FindCoveringTable(CTime t) const;
  // The first entry in list order whose window is exactly tStart..tEnd.
  const TableInfo* FindWindow(CTime tStart, CTime tEnd) const;
  // As ChooseTextSetToPrune and ChooseTableToPrune; current may be null.
  const TableInfo* ChooseTextSetToPrune(const TableInfo* current) const;
  const TableInfo* ChooseTableToPrune(const TableInfo* current) const;

 private:
  struct Probe {
    int64_t start;
    uint64_t seq;
  };
  struct ByStart {
    using is_transparent = void;
    static Probe Of(const TableInfo& e) { return Probe{e.tStart.GetTime(), e.nListSeq}; }
    static Probe Of(const Probe& p) { return p; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      const Probe x = Of(a), y = Of(b);
      return x.start < y.start || (x.start == y.start && x.seq < y.seq);
    }
  };
  typedef std::set<TableInfo, ByStart> Group;

  static int64_t LengthOf(const TableInfo& e);
  template <class Better>
  const TableInfo* Covering(CTime t, Better better) const;
  template <class Better>
  const TableInfo* CoveringIndexed(CTime t, Better better) const;
  // The seq of the first entry in list order other than `skip` (0 for
  // none); false when there is none.
  bool FirstListed(uint64_t skip, uint64_t& seq) const;

  // Puts the entries listed since the last call into the index.
  void Settle() const;

  // Mutable: a query first puts the entries listed into the index.
  mutable std::map<int64_t, Group> m_groups;  // by tEnd - tStart
  mutable std::vector<TableInfo> m_listed;    // listed, not yet in m_groups
  mutable bool m_bPassed = false;             // a pass over m_listed answered a question
  // One flag per seq from m_nAliveBase on: whether that entry is still kept.
  // Entries go mostly from the front (the oldest is pruned), so this stays
  // about as long as the list.
  std::deque<uint8_t> m_alive;
  uint64_t m_nAliveBase = 1;
  uint64_t m_nNextSeq = 1;
  INT_PTR m_nCount = 0;
};
