// The record sets of one prefix in one place, as the store names them: the
// files of a save folder (text mode) or the tables of a database (database
// mode). Lists them, tells what each holds, and opens each as a stream of
// its records in time order. Nothing is ever written or locked: files are
// opened read-only, databases with Mode=Read. One thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Filter.h"
#include "Notes.h"
#include "Record.h"
#include "framework/String.h"
#include "framework/Time.h"
#include "framework/Types.h"

struct CRecordSetEntry {
  CString csName;      // the record-set name: file title or table name
  CString csLocation;  // text: the file's path; database: the table name
  int64_t tStart = 0;  // window, both ends included
  int64_t tEnd = 0;
  UINT uTableNo = 0;      // the name's sequence number
  bool bCurrent = false;  // the one a store would go on with now
};

// What one record set holds, for list.
struct CSetSummary {
  int64_t nRecords = 0;
  int64_t nSize = 0;              // bytes of the file, or rows of the table
  std::string strFirst, strLast;  // earliest and latest record times ("" when none)
};

// The records that land in one record set while it is followed (query
// --follow), in the order stored.
class CSetFollower {
 public:
  virtual ~CSetFollower() = default;
  // Hands take the records stored since the last call (the first call: all
  // of them) that the filter keeps; false after telling notes why the set
  // cannot be read.
  virtual bool Poll(const std::function<void(const CViewRecord&)>& take) = 0;
};

class CRecordSets {
 public:
  virtual ~CRecordSets() = default;

  // A save folder ("" is the store's default folder) and a prefix, both
  // code page 936 as the store gets them.
  static std::unique_ptr<CRecordSets> OpenFolder(const CString& csFolder, const CString& csPrefix);
  // A connection string (Mode=Read is added); null with the reason in
  // strError (code page 936) when the database cannot be opened.
  static std::unique_ptr<CRecordSets> OpenDatabase(const CString& csConnection, const CString& csPrefix,
                                                   CString& strError);

  // Every record set of the prefix, oldest window first (then by sequence
  // number); bCurrent marks the one whose window holds tNow as the store
  // would choose it. false with the reason in strError when the place
  // cannot be listed (an empty list is no failure).
  virtual bool List(int64_t tNow, std::vector<CRecordSetEntry>& out, std::string& strError) = 0;
  // The records of one set that the filter keeps, in time order; null
  // after telling notes why the set cannot be read.
  virtual std::unique_ptr<CRecordStream> Open(const CRecordSetEntry& e, const CRecordFilter& filter, CNotes& notes) = 0;
  virtual bool Summarize(const CRecordSetEntry& e, CSetSummary& out, CNotes& notes) = 0;
  // Follows one set; filter must outlive the follower.
  virtual std::unique_ptr<CSetFollower> Follow(const CRecordSetEntry& e, const CRecordFilter& filter,
                                               CNotes& notes) = 0;
  // The prefixes of every record-set name in the place, whatever the
  // prefix asked for (code page 936, sorted, each once); empty when the
  // place cannot be listed.
  virtual std::vector<std::string> PrefixesThere() = 0;
  // Where the sets are, as messages show it: the folder, or the database.
  virtual std::string Where() const = 0;
  // "file"/"table" and "bytes"/"rows", for list.
  virtual bool IsText() const = 0;
};

// The store's period, in hours, as the names of the sets tell it (their
// windows as read with no period). A name whose window touches the hour
// that falling back repeats reads as windows of two or three lengths an
// hour apart, the store's period among them; a name away from it reads as
// one. The period is the length that most names can read as, the fewest
// hours on a tie: windows {1 h or 2 h}, {2 h or 3 h}, {2 h} => 2; no
// names => 0.
UINT LikelyPeriod(const std::vector<CRecordSetEntry>& sets, const CString& csPrefix, fw::LocalTimeReader& reader);

// The prefix of a record-set name of any prefix, "" when it is none:
// "DEMO20080318080000_20080318095959_000" => "DEMO".
std::string RecordSetNamePrefix(std::string_view name);

// A set's name as messages show it (the terminal's encoding).
std::string Shown(const CString& cs);
