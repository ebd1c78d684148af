// What names a record set and where it lives: the record modes, a text
// set's file extension and default folder, the name's form with its window
// and sequence number, made and read back, and the window's end. Pure
// functions; thread-safe except where a LocalTimeReader (a cache of its
// owner) is passed in. No text here needs the code page launcher.
#pragma once

#include <cstdint>
#include <string_view>

#include "framework/Array.h"
#include "framework/String.h"
#include "framework/Time.h"
#include "framework/Types.h"

// A record set as a store keeps it in its list.
struct TableInfo {
  CTime tStart;         // first second of the window
  CTime tEnd;           // last second of the window, inclusive
  CString csTableName;  // table name, or the file's full path in text mode
  UINT uTableNo = 0;    // sequence number; database mode only
  // Place in a RecordSetList, in the order of adding; set by the list.
  uint64_t nListSeq = 0;
};
typedef CArray<TableInfo, const TableInfo&> TableInfoArray;

// What follows the prefix in a record-set name:
// "20080318080000_20080318095959_000" (start, end, sequence number).
constexpr int kNameTailLength = 33;

// Where a store records: text files in a save folder, or database tables.
enum RecordMode : UINT { kRecordModeText = 1, kRecordModeDatabase = 2 };
constexpr bool IsRecordMode(UINT uSaveType) { return uSaveType == kRecordModeText || uSaveType == kRecordModeDatabase; }

// A text record set is the file <save folder><name><extension>; an empty
// save path is the default folder.
constexpr char kRecordSetExtension[] = ".KRB";
constexpr char kDefaultSaveFolder[] = "/var/lib/ordella/";

// Whether a name is of a record set of this prefix by its form alone (the
// prefix byte for byte, then a tail of digits and "_" as below), with no
// look at its times; what ParseRecordSetName reads further.
// ("AB20080318080000_20080318095959_000", "AB") => true
bool HasRecordSetNameForm(std::string_view name, std::string_view prefix);

// The same for a file name, which ends in the extension besides.
// ("AB20080318080000_20080318095959_000.KRB", "AB") => true
bool IsRecordSetFileName(std::string_view name, std::string_view prefix);

// The sequence number at the end of a name: "…_007" => 7.
UINT NameSequenceNumber(const CString& csName);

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
