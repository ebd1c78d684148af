// Records from CSV text: one record a line, five fields (event, tag, type,
// time, value). Fields may be quoted with '"' ("a,b"; "say ""hi""") and a
// quoted field may span lines. A field's blanks are part of it (" a " is
// " a "), but for those outside a quoted field's quotes; the type, time and
// number fields may stand between blanks (" 25 " is 25). Texts are converted
// to code page 936 for the library. Reads its stream only.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "ExtractInfo.h"
#include "Options.h"

// Splits CSV text into records of fields; byte-wise, which is safe for
// UTF-8 and for code page 936 alike (no trail byte of either is a quote,
// comma or line end).
class CCsvReader {
 public:
  explicit CCsvReader(std::istream& in) : m_in(in) {}

  // Reads the next record. Returns false at the end of the input, or with
  // strError set when the record is malformed. m_nLine is then the line on
  // which the record started (1-based). After a malformed record the next
  // call reads on from the line after it.
  bool Next(std::vector<std::string>& fields, std::string& strError);
  long LineNo() const { return m_nLine; }
  // Lines read so far, a quoted field's line ends counted.
  long LinesRead() const { return m_nLinesRead; }

 private:
  std::istream& m_in;
  long m_nLine = 0;  // first line of the last record read
  long m_nLinesRead = 0;
};

// Fills info from the five fields of one record; false with the reason in
// strError ("unknown type \"float\"").
// {"ALM1","FIC101","int","2008-03-18 08:00:05","25"} => integer 25 at that time
bool MakeRecord(const std::vector<std::string>& fields, InputEncoding encoding, CExtractInfo& info,
                std::string& strError);

// Reads records from a CSV stream, skipping a heading and empty lines.
class CCsvRecordSource {
 public:
  CCsvRecordSource(std::istream& in, InputEncoding encoding) : m_reader(in), m_encoding(encoding) {}

  // false at the end, or with strError set (it names the line: line 3: bad
  // real "abc") on a bad line; Next then goes on with the line after it.
  bool Next(CExtractInfo& info, std::string& strError);
  long LineNo() const { return m_reader.LineNo(); }
  long LinesRead() const { return m_reader.LinesRead(); }
  // Records handed over, and bad lines met, so far.
  long Records() const { return m_nRecords; }
  long BadLines() const { return m_nBad; }

 private:
  CCsvReader m_reader;
  InputEncoding m_encoding;
  bool m_bFirst = true;
  long m_nRecords = 0;
  long m_nBad = 0;
};
