// The store's rules as pure functions: window ends, names that can be read
// back, the covering record set and the one to prune.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "RecordSetRules.h"

namespace {

CTime At(int h, int mi = 0) { return CTime(2008, 3, 18, h, mi, 0); }

TableInfo Entry(CTime start, CTime end, UINT no = 0, const char* name = "") {
  TableInfo e;
  e.tStart = start;
  e.tEnd = end;
  e.uTableNo = no;
  e.csTableName = name;
  return e;
}

TableInfoArray List(std::initializer_list<TableInfo> entries) {
  TableInfoArray a;
  for (const auto& e : entries) a.Add(e);
  return a;
}

}  // namespace

TEST(Rules, WindowEndIsOneSecondShortOfThePeriodIn64Bits) {
  static const struct {
    int64_t start;
    UINT period;
    int64_t end;
  } kCases[] = {
      {1000, 2, 1000 + 7200 - 1},
      {1000, 0, 1000 + 3600 - 1},  // 0 counts as 1
      {1000, 1, 1000 + 3600 - 1},
      // 32 bits would wrap these: the end must lie after the start.
      {1000, 2147483647u, 1000 + 2147483647LL * 3600 - 1},
      {1000, 4294967295u, 1000 + 4294967295LL * 3600 - 1},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.end, WindowEnd(CTime(c.start), c.period).GetTime()) << c.period;
}

TEST(Rules, MakesNamesThatAreReadBack) {
  EXPECT_EQ(CString("AB20080318080000_20080318095959_000"), MakeRecordSetName("AB", At(8), WindowEnd(At(8), 2), 0));
  EXPECT_EQ(CString("20080318080000_20080318095959_017"), MakeRecordSetName("", At(8), At(9, 59) + 59, 17));
  EXPECT_EQ(CString("记录20080318080000_20080318095959_999"), MakeRecordSetName("记录", At(8), At(9, 59) + 59, 999));

  fw::LocalTimeReader reader;
  static const struct {
    int64_t start;  // seconds since 1970 (UTC)
    UINT period;
    bool ok;
  } kCases[] = {
      {CTime(2008, 3, 18, 8, 0, 0).GetTime(), 2, true},
      {CTime(1970, 1, 2, 0, 0, 0).GetTime(), 24, true},
      {CTime(9999, 12, 31, 22, 0, 0).GetTime(), 2, true},   // ends 23:59:59 of the last day
      {CTime(9999, 12, 31, 23, 0, 0).GetTime(), 2, false},  // would end in year 10000
      {CTime(10000, 1, 1, 0, 0, 0).GetTime(), 2, false},
      {CTime(1969, 12, 31, 12, 0, 0).GetTime(), 2, false},  // before 1970
      {-1, 2, false},
      {CTime(2008, 3, 18, 8, 0, 0).GetTime(), 4294967295u, false},
  };
  for (const auto& c : kCases) {
    const CTime start(c.start);
    EXPECT_EQ(c.ok, CanNameWindow(start, WindowEnd(start, c.period), c.period, reader) != FALSE)
        << start.Format("%Y-%m-%d %H:%M:%S") << " period " << c.period;
  }
}

TEST(Rules, TheCoveringEntry) {
  // 06-08, 08-10, 08-12 (overlapping), 12-14; sequence numbers as given.
  const TableInfoArray list =
      List({Entry(At(6), At(7, 59) + 59, 0), Entry(At(8), At(9, 59) + 59, 0), Entry(At(8), At(11, 59) + 59, 2),
            Entry(At(8), At(9, 59) + 59, 2), Entry(At(12), At(13, 59) + 59, 0)});
  static const struct {
    int h, mi;
    INT_PTR first;    // text mode and the switch: first in list order
    INT_PTR highest;  // continuing a table: greatest number, the last of equals
  } kCases[] = {
      {5, 59, -1, -1}, {6, 0, 0, 0}, {8, 0, 1, 3}, {9, 59, 1, 3}, {10, 0, 2, 2}, {12, 0, 4, 4}, {14, 0, -1, -1},
  };
  for (const auto& c : kCases) {
    const CTime t = At(c.h, c.mi);
    EXPECT_EQ(c.first, FindCoveringEntry(list, t)) << c.h << ":" << c.mi;
    EXPECT_EQ(c.highest, FindCoveringTable(list, t)) << c.h << ":" << c.mi;
  }
  // Both ends belong to the window.
  EXPECT_EQ(0, FindCoveringEntry(list, At(7, 59) + 59));
  EXPECT_EQ(-1, FindCoveringEntry(TableInfoArray(), At(8)));
}

TEST(Rules, ThePruneChoiceNeverTakesTheCurrentSet) {
  const CTime e8 = At(9, 59) + 59;
  static const struct {
    const char* what;
    std::vector<TableInfo> list;
    INT_PTR current;
    INT_PTR text, table;
  } kCases[] = {
      {"the earliest goes", {Entry(At(8), e8), Entry(At(10), e8), Entry(At(12), e8)}, 2, 0, 0},
      // Text: the later of equal starts. Tables: P(8,0) Q(8,1) R(10,0) => P.
      {"P Q R", {Entry(At(8), e8, 0), Entry(At(8), e8, 1), Entry(At(10), e8, 0)}, 2, 1, 0},
      {"P Q both 0", {Entry(At(8), e8, 0), Entry(At(8), e8, 0), Entry(At(10), e8, 0)}, 2, 1, 1},
      // A late record's new set is the earliest of all: the earliest of the
      // others goes instead.
      {"late set", {Entry(At(8), e8), Entry(At(10), e8), Entry(At(6), e8)}, 2, 0, 0},
      {"late set, listed first", {Entry(At(6), e8), Entry(At(10), e8), Entry(At(8), e8)}, 0, 2, 2},
      {"only the current", {Entry(At(8), e8)}, 0, -1, -1},
      // Candidates start no later than every entry before them: 10:00 with
      // number 0 is not one once 08:00 has been seen.
      {"candidates", {Entry(At(8), e8, 3), Entry(At(10), e8, 0), Entry(At(8), e8, 1), Entry(At(12), e8)}, 3, 2, 2},
  };
  for (const auto& c : kCases) {
    TableInfoArray list;
    for (const auto& e : c.list) list.Add(e);
    EXPECT_EQ(c.text, ChooseTextSetToPrune(list, c.current)) << c.what;
    EXPECT_EQ(c.table, ChooseTableToPrune(list, c.current)) << c.what;
  }
}

TEST(Rules, AKeepCountOf1000KeepsAll) {
  static const struct {
    INT_PTR count;
    UINT keep;
    bool prune;
  } kCases[] = {{3, 3, false}, {4, 3, true}, {2, 1, true}, {1000, 999, true}, {1001, 1000, false}, {5000, 1000, false}};
  for (const auto& c : kCases) EXPECT_EQ(c.prune, ShouldPrune(c.count, c.keep) != FALSE) << c.count << " " << c.keep;
}

// The kept-set index against the list-order scans: random lists with equal
// starts, overlapping windows of several lengths (some that cover nothing),
// repeated sequence numbers, a listing in no order, and random removals
// between the queries.
TEST(Rules, TheIndexAnswersAsTheListScans) {
  static const int64_t kLengths[] = {3599, 3599, 3599, 7199, 1799, 0, -600, 86399};
  std::mt19937 rng(20080318);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  int serial = 0;
  for (int round = 0; round < 200; ++round) {
    TableInfoArray plain;
    // The index's entry of each plain one, once the index has handed it out.
    std::vector<const TableInfo*> kept;
    RecordSetList index;
    // Small lists show the tie-breaks; long ones the walks across starts.
    const int size = round % 4 == 3 ? 120 : 12;
    const int span = round % 2 ? size / 3 + 1 : size * 2;  // half-hour slots
    const auto make = [&] {
      TableInfo e;
      e.tStart = CTime(1205798400 + 1800 * pick(span));
      e.tEnd = CTime(e.tStart.GetTime() + kLengths[pick(8)]);
      e.uTableNo = static_cast<UINT>(pick(3));
      e.csTableName.Format("e%d", serial++);
      plain.Add(e);
      return e;
    };
    const auto nameAt = [&](const TableInfoArray& list, INT_PTR i) {
      return i < 0 ? CString("-") : list[i].csTableName;
    };
    const auto nameOf = [](const TableInfo* e) { return e ? e->csTableName : CString("-"); };
    // What the index answered must be the plain answer; it is then known.
    const auto same = [&](INT_PTR want, const TableInfo* got) {
      if (want < 0) return got == nullptr;
      if (!got || got->csTableName != plain[want].csTableName) return false;
      kept[static_cast<size_t>(want)] = got;
      return true;
    };
    // Some made before the listing, which then has to be weighed with them.
    for (int i = round % 3 ? 0 : pick(4); i > 0; --i) kept.push_back(index.Add(make()));
    for (int i = pick(size); i > 0; --i) {
      index.AddListed(make());
      kept.push_back(nullptr);
    }
    // Start-up's question, answered from the listing: what it returns is not
    // kept, as a listed entry moves into the index at the next call.
    const CTime now(1205798400 + 600 * pick(span * 3));
    if (round % 2)
      ASSERT_EQ(nameAt(plain, FindCoveringEntry(plain, now)), nameOf(index.FindCoveringEntry(now))) << round;
    else
      ASSERT_EQ(nameAt(plain, FindCoveringTable(plain, now)), nameOf(index.FindCoveringTable(now))) << round;
    for (int op = 0; op < size * 6; ++op) {
      const int what = pick(10);
      if (what < 3 || plain.IsEmpty()) {
        if (what == 0) {
          index.AddListed(make());
          kept.push_back(nullptr);
        } else {
          kept.push_back(index.Add(make()));
        }
      } else if (what < 5) {
        // One the index handed out, or else the one the prune would take.
        INT_PTR i = pick(static_cast<int>(plain.GetSize()));
        if (!kept[static_cast<size_t>(i)]) {
          i = ChooseTextSetToPrune(plain, -1);
          ASSERT_TRUE(same(i, index.ChooseTextSetToPrune(nullptr))) << round;
        }
        index.Remove(kept[static_cast<size_t>(i)]);
        plain.RemoveAt(i);
        kept.erase(kept.begin() + i);
      } else if (what < 8) {
        const CTime t(1205798400 - 3600 + 600 * pick(span * 3 + 12));
        ASSERT_TRUE(same(FindCoveringEntry(plain, t), index.FindCoveringEntry(t))) << round;
        ASSERT_TRUE(same(FindCoveringTable(plain, t), index.FindCoveringTable(t))) << round;
        const TableInfo w = plain[pick(static_cast<int>(plain.GetSize()))];
        INT_PTR first = -1;
        for (INT_PTR i = 0; i < plain.GetSize() && first < 0; ++i)
          if (plain[i].tStart == w.tStart && plain[i].tEnd == w.tEnd) first = i;
        ASSERT_TRUE(same(first, index.FindWindow(w.tStart, w.tEnd))) << round;
      } else {
        // The current set: one the index handed out, or none.
        INT_PTR current = pick(static_cast<int>(plain.GetSize()));
        if (!kept[static_cast<size_t>(current)]) current = -1;
        const TableInfo* cur = current < 0 ? nullptr : kept[static_cast<size_t>(current)];
        ASSERT_TRUE(same(ChooseTextSetToPrune(plain, current), index.ChooseTextSetToPrune(cur))) << round;
        ASSERT_TRUE(same(ChooseTableToPrune(plain, current), index.ChooseTableToPrune(cur))) << round;
      }
      ASSERT_EQ(plain.GetSize(), index.GetSize());
    }
    index.RemoveAll();
    EXPECT_TRUE(index.IsEmpty());
    EXPECT_EQ(nullptr, index.ChooseTableToPrune(nullptr));
  }
}
