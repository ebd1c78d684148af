// Records from CSV text: one record a line, five fields (event, tag, type,
// time, value). Fields may be quoted with '"' ("a,b"; "say ""hi""") and a
// quoted field may span lines; unquoted fields are trimmed of blanks. Texts
// are converted to code page 936 for the library. Reads its stream only.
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
  // which the record started (1-based).
  bool Next(std::vector<std::string>& fields, std::string& strError);
  long LineNo() const { return m_nLine; }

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

  // false at the end, or with strError set (it names the line) on bad input.
  bool Next(CExtractInfo& info, std::string& strError);
  long LineNo() const { return m_reader.LineNo(); }

 private:
  CCsvReader m_reader;
  InputEncoding m_encoding;
  bool m_bFirst = true;
};
