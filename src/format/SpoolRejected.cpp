/*
 * Writes a refused row as one record of CSV and reads the text of such a file back into rows.
 * FormatRejectedRow quotes the texts and leaves the numbers bare; ParseRejected checks the header,
 * then takes seven fields a row through a new RowReader and has ReadRow convert them by tag type.
 * Both directions must agree on the field order and on which fields are quoted, since the parser
 * refuses a row that differs. A row that runs out of text ends the parse with success, while a
 * malformed one fails it.
 */
#include "SpoolRejected.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Going byte by byte works for code page 936 because its trail bytes start at 0x40, so none can
// equal a quote, a comma or a line feed. The text a"b comes out as "a""b".
void PutQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (const char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Reads the fields of one row from text at pos; false when the text ends
// before the row does (*pComplete false) or the row is malformed.
class RowReader {
 public:
  RowReader(std::string_view text, size_t pos) : m_text(text), m_pos(pos) {}

  // One field and the separator after it; quoted is whether it was.
  bool Field(std::string& out, bool& quoted, bool& last) {
    out.clear();
    quoted = m_pos < m_text.size() && m_text[m_pos] == '"';
    if (quoted) {
      ++m_pos;
      for (;;) {
        if (m_pos >= m_text.size()) return Torn();
        const char c = m_text[m_pos++];
        if (c != '"') {
          out += c;
          continue;
        }
        // Two quotes in a row stand for one in the text; a quote followed by anything else closes
        // the field. When the text ends right after a quote, the row counts as torn below, as that
        // quote may have been the first of a pair.
        if (m_pos < m_text.size() && m_text[m_pos] == '"') {
          out += '"';
          ++m_pos;
          continue;
        }
        break;
      }
    } else {
      while (m_pos < m_text.size() && m_text[m_pos] != ',' && m_text[m_pos] != '\n') out += m_text[m_pos++];
    }
    // A field counts only once its separator is there: a bare 12 at the end of the text may be
    // what is left of 123.
    if (m_pos >= m_text.size()) return Torn();
    const char sep = m_text[m_pos++];
    if (sep != ',' && sep != '\n') return Bad("a quote that does not end its field");
    last = sep == '\n';
    return true;
  }

  bool Torn() {
    m_bTorn = true;
    return false;
  }
  bool Bad(const char* why) {
    m_pszBad = why;
    return false;
  }
  bool IsTorn() const { return m_bTorn; }
  const char* BadReason() const { return m_pszBad; }
  size_t Pos() const { return m_pos; }

 private:
  std::string_view m_text;
  size_t m_pos;
  bool m_bTorn = false;
  const char* m_pszBad = "a malformed row";
};

bool ParseInteger(const std::string& s, long long lo, long long hi, long long& v) {
  // The longest 64-bit value, -9223372036854775808, has 20 characters. strtoll reports overflow
  // through errno but never clears it, hence the reset before the call.
  if (s.empty() || s.size() > 20) return false;
  errno = 0;
  char* end = nullptr;
  v = std::strtoll(s.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && v >= lo && v <= hi;
}

bool ParseSeq(const std::string& s, uint64_t& v) {
  // strtoull would take "-1" and wrap it to the greatest number, so the first character must be a
  // digit.
  if (s.empty() || s.size() > 20 || s[0] < '0' || s[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  v = std::strtoull(s.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

// seq, event, tag, type, time, value, reason: which are texts (the value
// is one when its type is).
constexpr bool kQuotedField[7] = {false, true, true, false, false, false, true};

bool ReadRow(const std::string (&f)[7], CRejectedRow& row, const char*& why) {
  long long type = 0, time = 0, n = 0;
  // Each reason is set before its check, so it already names the fault when the check fails. On
  // success it stays at "a bad value", which ParseRejected reports when the quoting of the value
  // does not fit the type.
  why = "a bad sequence number";
  if (!ParseSeq(f[0], row.nSeq)) return false;
  why = "a bad tag type";
  if (!ParseInteger(f[3], kTagBool, kTagString, type)) return false;
  why = "a bad time";
  if (!ParseInteger(f[4], INT64_MIN, INT64_MAX, time)) return false;
  row.info.csEventName = CString(f[1]);
  row.info.csTagName = CString(f[2]);
  row.info.nTagType = static_cast<int>(type);
  row.info.tRecord = CTime(static_cast<int64_t>(time));
  row.csReason = CString(f[6]);
  why = "a bad value";
  switch (row.info.nTagType) {
    case kTagBool:
    case kTagInt:
      if (!ParseInteger(f[5], INT32_MIN, INT32_MAX, n)) return false;
      (row.info.nTagType == kTagBool ? row.info.bValue : row.info.nValue) = static_cast<int>(n);
      return true;
    case kTagReal: {
      if (f[5].empty()) return false;
      char* end = nullptr;
      row.info.dValue = std::strtod(f[5].c_str(), &end);
      return *end == '\0';
    }
    default:
      row.info.csValue = CString(f[5]);
      return true;
  }
}

}  // namespace

std::string FormatRejectedRow(const CExtractInfo& info, uint64_t seq, const CString& csReason) {
  std::string out;
  char num[64];
  std::snprintf(num, sizeof num, "%llu,", static_cast<unsigned long long>(seq));
  out += num;
  PutQuoted(out, info.csEventName.view());
  out += ',';
  PutQuoted(out, info.csTagName.view());
  // The longest this can get is 34 characters: three commas, 11 for the type and 20 for the time.
  std::snprintf(num, sizeof num, ",%d,%lld,", info.nTagType, static_cast<long long>(info.tRecord.GetTime()));
  out += num;
  switch (info.nTagType) {
    case kTagBool:
      out += std::to_string(info.bValue);
      break;
    case kTagInt:
      out += std::to_string(info.nValue);
      break;
    case kTagReal:
      std::snprintf(num, sizeof num, "%.17g", info.dValue);
      out += num;
      break;
    default:
      PutQuoted(out, info.csValue.view());
      break;
  }
  out += ',';
  PutQuoted(out, csReason.view());
  out += '\n';
  return out;
}

// On FALSE, rows still holds the rows read before the fault and *pConsumed is not written, so use
// both only after TRUE.
BOOL ParseRejected(std::string_view text, std::vector<CRejectedRow>& rows, CString& strError, size_t* pConsumed) {
  rows.clear();
  const std::string_view header(kRejectedHeader);
  size_t pos = 0;
  if (text.size() < header.size()) {
    // A header cut short is a file made as the writer died.
    if (header.substr(0, text.size()) != text) {
      strError = "The rejected file does not start with its header";
      return FALSE;
    }
    // Empty text comes here too. The header itself is not whole, so the whole part ends at 0.
    if (pConsumed) *pConsumed = 0;
    return TRUE;
  } else if (text.substr(0, header.size()) != header) {
    strError = "The rejected file does not start with its header";
    return FALSE;
  } else {
    pos = header.size();
  }
  // Counts rows after the header, not lines of the file: a quoted text may hold line feeds.
  int nRow = 1;
  std::string f[7];
  while (pos < text.size()) {
    RowReader r(text, pos);
    bool torn = false, valueQuoted = false;
    for (int i = 0; i < 7; ++i) {
      bool quoted = false, last = false;
      if (!r.Field(f[i], quoted, last)) {
        if (r.IsTorn()) {
          torn = true;
          break;
        }
        strError.Format("Row %d of the rejected file: %s", nRow, r.BadReason());
        return FALSE;
      }
      // Whether the value should be quoted depends on the type, so this is judged after ReadRow
      // has converted it.
      if (i == 5) valueQuoted = quoted;
      // The line end must come with the seventh field and no other, which refuses rows with too
      // few fields as well as too many.
      if (last != (i == 6) || (i != 5 && quoted != kQuotedField[i])) {
        strError.Format("Row %d of the rejected file: field %d is not where it belongs", nRow, i + 1);
        return FALSE;
      }
    }
    // pos still stands at the start of the torn row. With the 37 bytes of the header followed by
    // 12,"a" the result is no rows and *pConsumed 37.
    if (torn) break;
    CRejectedRow row;
    const char* why = "";
    if (!ReadRow(f, row, why) || valueQuoted != (row.info.nTagType == kTagString)) {
      strError.Format("Row %d of the rejected file: %s", nRow, why);
      return FALSE;
    }
    rows.push_back(std::move(row));
    pos = r.Pos();
    ++nRow;
  }
  if (pConsumed) *pConsumed = pos;
  return TRUE;
}
