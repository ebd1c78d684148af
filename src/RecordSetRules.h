// The store's rules as pure functions of their inputs: record-set names and
// their windows, the layout of a text record line, which listed record set
// covers a time, and which one to prune. Both record modes call them; none
// does I/O. Thread-safe except where a LocalTimeReader (a cache of its
// owner) is passed in.
#pragma once

#include "framework/Framework.h"

struct TableInfo;
typedef CArray<TableInfo, const TableInfo&> TableInfoArray;

// A text record line, by example (ALM1, FIC101, integer 25):
// "ALM1" + 46 spaces | "FIC101" + 24 | "整型" + 6 | "2008.03.18 08:00:05" + 6 | "25" "\n"
// Names up to their keep length are padded; longer ones are cut to their cut
// length and get "..." (the padding after it is there already).
constexpr int kEventWidth = 50;
constexpr int kEventKeep = 45;
constexpr int kEventCut = 42;
constexpr int kTagWidth = 30;
constexpr int kTagKeep = 25;
constexpr int kTagCut = 22;
constexpr int kTypeWidth = 10;
constexpr int kTimeWidth = 25;
constexpr int kTagOffset = kEventWidth;                 // 50
constexpr int kTypeOffset = kTagOffset + kTagWidth;     // 80
constexpr int kTimeOffset = kTypeOffset + kTypeWidth;   // 90
constexpr int kValueOffset = kTimeOffset + kTimeWidth;  // 115

// What follows the prefix in a record-set name:
// "20080318080000_20080318095959_000" (start, end, sequence number).
constexpr int kNameTailLength = 33;

// A keep count of this size means that nothing is deleted automatically.
constexpr UINT kKeepAll = 1000;

// The last second of a window of uPeriod hours (0 counts as 1) that starts
// at tStart, in 64 bits: (08:00:00, 2) => 09:59:59.
CTime WindowEnd(CTime tStart, UINT uPeriod);

// (prefix "AB", 08:00:00, 09:59:59 on 2008-03-18, 0)
//   => "AB20080318080000_20080318095959_000"
CString MakeRecordSetName(const CString& csPrefix, CTime tStart, CTime tEnd, LONG lTableNo);

// Reads a name back: TRUE, with info's window, when it is the prefix (byte
// for byte) and a tail of the form above whose times are from 1970 on.
// uPeriod picks the reading of a time in the hour that a change from
// daylight saving repeats. ("AB20080318080000_20080318095959_000", "AB")
//   => 08:00:00 .. 09:59:59.
BOOL ParseRecordSetName(const CString& csName, const CString& csPrefix, UINT uPeriod, fw::LocalTimeReader& reader,
                        TableInfo& info);

// TRUE when the window tStart..tEnd makes a name that start-up reads back
// as that window (local years 1970 to 9999).
BOOL CanNameWindow(CTime tStart, CTime tEnd, UINT uPeriod, fw::LocalTimeReader& reader);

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
