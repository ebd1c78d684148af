// Reading a text record-set file back. The file is opened for reading only
// and no lock is taken or honoured, so the set that a recorder is writing
// can be read while it grows; only whole lines are read, up to the last line
// end that was there when the file was scanned.
//
// A file is read in two passes. The scan reads every line's time field and
// notes where the records stop coming in time order (a late record written
// into an earlier set): each stretch in order is a run. A run is then read
// as a stream of records, and the runs of a set are merged, so records come
// out in time order while only one buffer per run is held.
//
// What the store can leave in a file is taken as it comes: no header, a
// second header after earlier lines, a value whose line feeds made
// continuation lines (joined again with "\n"), a cut line (at the end, or
// closed by a line end before later lines). Cut and unreadable lines are
// told to CNotes with their line numbers and skipped. One thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Filter.h"
#include "Notes.h"
#include "Record.h"
#include "RecordLine.h"
#include "framework/Time.h"

// A file opened O_RDONLY, without any lock.
class CReadOnlyFile {
 public:
  CReadOnlyFile() = default;
  ~CReadOnlyFile();
  CReadOnlyFile(const CReadOnlyFile&) = delete;
  CReadOnlyFile& operator=(const CReadOnlyFile&) = delete;

  // false with errno set when it cannot be opened (or is a folder).
  bool Open(const std::string& strPath);
  int64_t Size() const;
  // True when another process holds a share lock on it: a recorder writes it.
  bool HeldByWriter() const;
  // Up to n bytes at nOffset; -1 with errno on failure.
  int64_t ReadAt(int64_t nOffset, char* p, size_t n) const;

 private:
  int m_fd = -1;
};

// The whole lines of a byte range of a file, without their CR LF (or LF).
class CLineSource {
 public:
  CLineSource(const CReadOnlyFile& file, int64_t nBegin, int64_t nEnd, int64_t nFirstLine, size_t nBuffer);
  // The next line; false at the end of the range or on a read error
  // (Failed()). Bytes after the last line end are not a line.
  bool Next(std::string_view& line);
  int64_t LineNo() const { return m_nLineNo; }                                   // of the line Next gave
  int64_t LineOffset() const { return m_nLineStart; }                            // file offset of it
  int64_t TailBytes() const { return m_nTail; }                                  // bytes left after the last line end
  int64_t Offset() const { return m_nBufStart + static_cast<int64_t>(m_nPos); }  // past the last line given
  bool Failed() const { return m_nErrno != 0; }
  int Errno() const { return m_nErrno; }

 private:
  bool Fill();

  const CReadOnlyFile& m_file;
  int64_t m_nNext;  // file offset of the next byte to read
  int64_t m_nEnd;
  std::unique_ptr<char[]> m_buf;
  size_t m_nCap;
  size_t m_nPos = 0;        // first unread byte in m_buf
  size_t m_nLen = 0;        // bytes in m_buf
  int64_t m_nBufStart = 0;  // file offset of m_buf[0]
  int64_t m_nLineNo;
  int64_t m_nLineStart = 0;
  int64_t m_nTail = 0;
  int m_nErrno = 0;
};

struct CRunStart {
  int64_t nOffset;
  int64_t nLine;
  int64_t tBefore;  // instant of the record before the run in the file; INT64_MIN for none
};

// What the scan learns of a file.
struct CSetScan {
  int64_t nReadEnd = 0;    // just past the last line end: what the runs cover
  int64_t nTailBytes = 0;  // bytes after it (a cut line, or a write going on)
  bool bWriterHolds = false;
  int64_t nLines = 0;
  int64_t nHeaders = 0;
  int64_t nTimedLines = 0;      // lines with a record's time field
  std::vector<CRunStart> runs;  // at least one
  // True when the file has lines but none is a header or a record.
  bool NotARecordSet() const { return nLines > 0 && nHeaders == 0 && nTimedLines == 0; }
};

class CRecordClock;

// false with errno set on a read error. A clock, when given, reads every
// record's time in file order and gives each run its tBefore.
bool ScanRecordSetFile(const CReadOnlyFile& file, CSetScan& scan, CRecordClock* clock = nullptr);

// Turns the time fields of one set's records, in the order they were
// written, into instants. A local time that a change from daylight saving
// shows twice is read as the reading nearest the record before it, inside
// the set's window where one is (the rule is told in Instant).
class CRecordClock {
 public:
  CRecordClock(int64_t tWindowStart, int64_t tWindowEnd) : m_tLo(tWindowStart), m_tHi(tWindowEnd) {}
  // "2008.03.18 08:00:05" => its instant; false when it is no time.
  bool Instant(std::string_view time, int64_t& t);
  // Goes on after a record of that instant (INT64_MIN: none), as when
  // reading from the middle of a file.
  void Seed(int64_t tPrev) { m_tPrev = tPrev; }
  int64_t Last() const { return m_tPrev; }

 private:
  int64_t m_tLo, m_tHi;
  int64_t m_tPrev = INT64_MIN;
  fw::LocalTimeReader m_reader;
  char m_minute[16] = {};  // "YYYY.MM.DD HH:MM" of the instants below
  bool m_bMinute = false;
  int m_nInstants = 0;
  int64_t m_instants[2] = {};
};

// One run of a text record set as a stream of the records that the filter
// keeps, in the order of the file.
class CTextRunStream final : public CRecordStream {
 public:
  // strShown: the file as messages name it. The file must outlive the
  // stream.
  CTextRunStream(const CReadOnlyFile& file, const CRunStart& begin, int64_t nEnd, size_t nBuffer,
                 const CRecordFilter& filter, int64_t tWindowStart, int64_t tWindowEnd, CNotes& notes,
                 std::string strShown);
  bool Next(CViewRecord& rec) override;
  // Records of the run that lie outside the window of the set.
  int64_t OutsideWindow() const { return m_nOutside; }
  // The instant of the last record line read (INT64_MIN: none yet), to
  // seed a run that goes on after this one.
  int64_t LastInstant() const { return m_clock.Last(); }
  bool Failed() const { return m_src.Failed(); }
  int Errno() const { return m_src.Errno(); }

 private:
  bool TakeLine(std::string_view& line);
  // Takes a parsed record; true when rec now holds it for the caller.
  bool Accept(const CRecordFields& f, CViewRecord& rec);
  void Skip(const char* pszWhy) { m_notes.SkippedLine(m_strShown, m_src.LineNo(), pszWhy); }

  CLineSource m_src;
  const CRecordFilter& m_filter;
  CRecordClock m_clock;
  CNotes& m_notes;
  std::string m_strShown;
  int64_t m_tLo, m_tHi;
  int64_t m_nOutside = 0;
  // A string record waits for the lines that continue its value; it is
  // copied out of the buffer, which moves on.
  bool m_bPending = false;
  bool m_bSwallow = false;  // continuation lines of a record the filter dropped
  int64_t m_tPending = 0;
  std::string m_event, m_tag, m_time, m_value;
  // The line read after a pending record, handed out by the next TakeLine.
  bool m_bHeld = false;
  std::string_view m_held;
};

// One text record-set file's records that the filter keeps, in time order:
// its runs merged, or, for a file of very many runs (records in no order at
// all), its kept records sorted in memory. Null after telling notes why the
// file cannot be read. strShown names the file in messages.
std::unique_ptr<CRecordStream> OpenTextRecordSet(const std::string& strPath, int64_t tWindowStart, int64_t tWindowEnd,
                                                 const CRecordFilter& filter, CNotes& notes,
                                                 const std::string& strShown);
