// CRecordSetWatch: counts the record sets that one run makes and prunes.
// It is told every name the store reports as current (a file path in text
// mode, a table name in database mode) and, in text mode, lists the save
// folder's record-set files before and after the run: a record set is made
// when it was not there before, pruned when it was there (or made) and is
// gone after. Database mode counts only the distinct names seen.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "framework/String.h"
#include "framework/Types.h"

class CRecordSetWatch {
 public:
  // strFolder and strPrefix as the store gets them (code page 936 bytes);
  // an empty folder is the library's default folder.
  CRecordSetWatch(UINT uSaveType, std::string strFolder, std::string strPrefix);

  void Begin();
  // Called after every call that may change the current record set; true
  // when it changed. In text mode the file's end is noted then, for
  // CurrentLinesAdded.
  bool See(const CString& csCurrent);
  void End();

  // Text mode: the complete lines that the current record set's file gained
  // on disk since it became current, a header line that a new file starts
  // with not counted; -1 when that cannot be told (database mode, a file
  // that cannot be read).
  int64_t CurrentLinesAdded() const;

  bool TextMode() const { return m_bText; }
  int Made() const;                                              // text mode
  int Pruned() const;                                            // text mode
  int Kept() const { return static_cast<int>(m_after.size()); }  // text mode
  int Seen() const { return static_cast<int>(m_seen.size()); }

 private:
  std::set<std::string> ListFolder() const;

  bool m_bText;
  std::string m_strFolder;
  std::string m_strPrefix;
  std::string m_strLast;
  // Where the current file's lines of this stretch begin, and whether the
  // first line end there closes a line that was there already (a new file's
  // header, or a line cut short).
  int64_t m_nOrigin = 0;
  bool m_bSkipFirstLine = false;
  std::set<std::string> m_before, m_seen, m_after;  // file names (text) or table names
};
