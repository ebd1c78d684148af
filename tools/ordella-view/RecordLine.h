// A line of a text record set read back: split by byte widths into the five
// fields that the store wrote (event, tag, type, time, value), or known as
// the header line, or refused with the reason. Texts stay code page 936
// bytes. Pure functions; thread-safe.
//
// A line is given without its CR LF. A value that held line feeds arrives
// as several lines; the caller joins them with "\n" before the value is
// used (ParseRecordLine reads only the first of them).
#pragma once

#include <cstdint>
#include <string_view>

#include "RecordSetRules.h"

// The five fields of a record line, as views into the line.
struct CRecordFields {
  std::string_view event;  // the name as it stands: blanks of the field's padding dropped
  std::string_view tag;
  int nType = 0;           // 1 boolean, 2 integer, 3 real, 4 string
  std::string_view time;   // 19 bytes: "2008.03.18 08:00:05"
  std::string_view value;  // "ON", "-7", "3.500000", or the string as it was written
};

enum class LineKind {
  kRecord,
  kHeader,
  kCut,  // the beginning of a record line that ends too early
  kBad,  // anything else
};

// "ALM1" + 46 blanks + "FIC101" + 24 + "整型" + 6 + "2008.03.18 08:00:05" + 6 + "25"
//   => kRecord {ALM1, FIC101, 2, "2008.03.18 08:00:05", "25"}
// A cut name stays as it was written: its first 42 bytes and "...".
// pszWhy (when not kRecord or kHeader) names what is wrong, for a message.
LineKind ParseRecordLine(std::string_view line, CRecordFields& out, const char** ppszWhy = nullptr);

// The header line that starts a record-set file ("事件名" ... "位号值").
bool IsHeaderLine(std::string_view line);

// A cheap look at a line: true when it has the time field of a record line
// where one stands. Every line that ParseRecordLine takes passes it.
inline bool HasRecordTime(std::string_view line);

// The name fields of a line that HasRecordTime, padding dropped, and
// whether its type field is that of a string: for passing over the lines of
// tags that are not asked for without reading them whole.
std::string_view EventFieldOf(std::string_view line);
std::string_view TagFieldOf(std::string_view line);
bool HasStringType(std::string_view line);

// The words the sample host reads for the tag types: 1 => "bool", 2 =>
// "int", 3 => "real", 4 => "string"; "" for any other code.
const char* TagTypeWord(int nType);

// "2008.03.18 08:00:05" => {2008, 3, 18, 8, 0, 5}; false unless the text has
// that form with a month 1-12, day 1-31, hour 0-23, minute and second 0-59.
bool ReadTimeFields(std::string_view time, int fields[6]);

// ---- inline ----

inline bool HasRecordTime(std::string_view line) {
  if (line.size() < static_cast<size_t>(kValueOffset)) return false;
  const char* t = line.data() + kTimeOffset;
  // "2008.03.18 08:00:05": the separators and the blanks after it.
  return t[4] == '.' && t[7] == '.' && t[10] == ' ' && t[13] == ':' && t[16] == ':' && t[19] == ' ' && t[24] == ' ';
}
