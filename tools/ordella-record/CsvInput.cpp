/*
 * Turns CSV text into filled CExtractInfo records in two stages. CCsvReader::Next splits bytes
 * into fields without regard to the encoding, then MakeRecord checks and converts the five fields;
 * CCsvRecordSource::Next drives both, skips what is no record and keeps the counts. False means
 * either the end or a bad record, and only a non-empty error text tells them apart. Neither Next
 * clears that text, so a caller has to pass it in empty. After a failure info may be partly filled
 * and must not be used.
 */
#include "CsvInput.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string_view>
#include <utility>

#include "framework/Codepage.h"

namespace {

// Line ends are not blanks here, so a line end inside a quoted field survives trimming.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Keeps the range from b up to but not including e; a text of blanks alone ends with b == e and
// gives an empty string.
std::string Trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Changes ASCII letters only, whatever the locale, so bytes of multi-byte characters that are 0x80
// or above stay as they are.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// getline removes only the '\n', so a line that ended in CR LF still carries the '\r', which would
// otherwise become part of the last field.
void StripCarriageReturn(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

// Offset of the first byte that does not begin a code page 936 character,
// or npos: single bytes below 0x80, or a lead byte 0x81-0xFE with a trail
// byte 0x40-0x7E or 0x80-0xFE that names a character.
// "a\xd6\xd0" => npos; "\x80" => 0; "a\xd6" => 1 (no trail byte);
// "\xd6\x7f" => 0; "\xaa\xa1" => 0 (no character there)
size_t FirstInvalidCp936(std::string_view s) {
  const size_t kNone = std::string_view::npos;
  size_t i = 0;
  for (; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) continue;
    // The test for the last byte must come before s[i + 1] is read; a lead byte there has no trail
    // byte.
    if (c == 0x80 || c == 0xFF || i + 1 == s.size()) return i;
    const unsigned char t = static_cast<unsigned char>(s[i + 1]);
    if (t < 0x40 || t == 0x7F || t == 0xFF) return i;
    // Steps over the trail byte, which may lie below 0x80 and would otherwise be taken for a
    // character of its own.
    ++i;
  }
  // Well formed; the converter knows which pairs name no character. Pair by
  // pair only to find the one it refuses.
  std::string utf8;
  if (fw::TryCp936ToUtf8(s, utf8)) return kNone;
  for (i = 0; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) < 0x80) continue;
    // The first pass has shown that each lead byte has a trail byte, so two bytes can be taken
    // here without running past the end.
    if (!fw::TryCp936ToUtf8(s.substr(i, 2), utf8)) return i;
    ++i;
  }
  return kNone;
}

// The reason why a field is not text for the library, or empty when it is.
std::string ToCp936(const std::string& text, InputEncoding encoding, CString& out) {
  if (encoding == InputEncoding::kUtf8) {
    if (fw::TryUtf8ToCp936(text, out)) return {};
    return "is not UTF-8 text that code page 936 can hold (--encoding cp936 reads GBK input)";
  }
  const size_t at = FirstInvalidCp936(text);
  if (at == std::string_view::npos) {
    out = CString(text);
    return {};
  }
  char why[96];
  // The offset counts from 0, the message from 1: for "a\xd6" the offset is 1 and the text says
  // byte 2 is 0xD6.
  std::snprintf(why, sizeof why, "is not code page 936 (GBK) text: byte %zu of it is 0x%02X", at + 1,
                static_cast<unsigned>(static_cast<unsigned char>(text[at])));
  return why;
}

// A field as the terminal shows it, for error texts.
std::string Shown(const std::string& field, InputEncoding encoding) {
  return encoding == InputEncoding::kCp936 ? fw::Cp936ToLocale(field) : field;
}

// "bool" => 1, "Integer" => 2, "3" => 3; 0 when unknown.
int TagTypeCode(const std::string& text) {
  static const struct {
    const char* name;
    int code;
  } kNames[] = {
      {"1", kTagBool},      {"bool", kTagBool},     {"boolean", kTagBool}, {"2", kTagInt},       {"int", kTagInt},
      {"integer", kTagInt}, {"3", kTagReal},        {"real", kTagReal},    {"double", kTagReal}, {"float", kTagReal},
      {"4", kTagString},    {"string", kTagString}, {"text", kTagString},
  };
  const std::string key = Lower(Trimmed(text));
  for (const auto& n : kNames)
    if (key == n.name) return n.code;
  return 0;
}

// The whole text must be the number: "12abc" fails, and so does "2.5" for an integer. Blanks and a
// leading '+' are taken off first because from_chars accepts neither. After a false return out may
// already have been written, as with the 12 of "12abc".
template <class T>
bool ParseNumber(std::string text, T& out) {
  text = Trimmed(text);
  std::string_view s = text;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Words are tried first, then whole numbers, of which any but 0 is true: "2" gives TRUE, "0"
// FALSE, and "0.5" is refused.
bool ParseBool(const std::string& text, BOOL& out) {
  const std::string key = Lower(Trimmed(text));
  if (key == "on" || key == "true" || key == "yes") {
    out = TRUE;
    return true;
  }
  if (key == "off" || key == "false" || key == "no") {
    out = FALSE;
    return true;
  }
  int64_t n = 0;
  if (!ParseNumber(key, n)) return false;
  out = n != 0 ? TRUE : FALSE;
  return true;
}

}  // namespace

bool CCsvReader::Next(std::vector<std::string>& fields, std::string& strError) {
  fields.clear();
  std::string line;
  if (!std::getline(m_in, line)) return false;
  // Keeps the record's first line for error texts, while m_nLinesRead runs on through quoted
  // fields that span lines.
  m_nLine = ++m_nLinesRead;
  StripCarriageReturn(line);
  if (m_nLine == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);  // UTF-8 mark

  std::string field;
  bool bQuoted = false;      // the current field began with a quote
  bool bInQuotes = false;    // inside that quote now
  bool bAfterQuote = false;  // its closing quote has been read
  auto endField = [&] {
    // A quoted field's blanks outside its quotes are padding; an unquoted
    // field's blanks are its own bytes, as CSV has them.
    fields.push_back(field);
    field.clear();
    bQuoted = bInQuotes = bAfterQuote = false;
  };
  for (;;) {
    for (size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (bInQuotes) {
        if (c != '"') {
          field += c;
        } else if (i + 1 < line.size() && line[i + 1] == '"') {
          // A doubled quote stands for one: "say ""hi""" gives say "hi". Skipping the second keeps
          // it from being read as the closing quote.
          field += '"';
          ++i;
        } else {
          bInQuotes = false;
          bAfterQuote = true;
        }
      } else if (c == ',') {
        endField();
      } else if (bAfterQuote) {
        // After the closing quote only blanks may stand before the next comma, and they are
        // dropped.
        if (!IsBlank(c)) {
          strError = "text after the closing quote of field " + std::to_string(fields.size() + 1);
          return false;
        }
      } else if (c == '"') {
        // A quote opens a field only if nothing but blanks came before it, so ab"c" is refused
        // rather than guessed at.
        if (!Trimmed(field).empty()) {
          strError = "a quote inside unquoted field " + std::to_string(fields.size() + 1) +
                     " (quote the whole field and double the quote)";
          return false;
        }
        field.clear();  // blanks before the opening quote
        bQuoted = bInQuotes = true;
      } else {
        field += c;
      }
    }
    if (!bInQuotes) break;
    // A quoted field goes on over the line end.
    if (!std::getline(m_in, line)) {
      // The search for the closing quote has used up the input, so the records after the open
      // quote are lost and the next call finds the end.
      strError = "field " + std::to_string(fields.size() + 1) +
                 " opens a quote that is never closed (it runs to the end, line " + std::to_string(m_nLinesRead) + ")";
      return false;
    }
    ++m_nLinesRead;
    StripCarriageReturn(line);
    // Puts back the line end that getline took, always as a single '\n', even where the input had
    // CR LF.
    field += '\n';
  }
  // The last field has no comma after it. So "a," gives two fields, the second empty, and an empty
  // line gives one empty field.
  endField();
  return true;
}

bool MakeRecord(const std::vector<std::string>& fields, InputEncoding encoding, CExtractInfo& info,
                std::string& strError) {
  // Also guards the fixed indexes 0 to 4 used below.
  if (fields.size() != 5) {
    strError = std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields") +
               ", expected 5 (event, tag, type, time, value; quote a value that holds a comma)";
    return false;
  }
  const char* const kWhat[] = {"event name", "tag name"};
  CString* const kTexts[] = {&info.csEventName, &info.csTagName};
  for (int i = 0; i < 2; ++i) {
    const std::string why = ToCp936(fields[i], encoding, *kTexts[i]);
    if (!why.empty()) {
      strError = std::string("the ") + kWhat[i] + " " + why;
      return false;
    }
  }
  info.nTagType = TagTypeCode(fields[2]);
  if (info.nTagType == 0) {
    strError = "unknown type \"" + Shown(fields[2], encoding) + "\" (1-4 or bool, int, real, string)";
    return false;
  }
  if (!ParseRecordTime(fields[3], info.tRecord)) {
    strError = "bad time \"" + Shown(fields[3], encoding) +
               "\" (\"YYYY-MM-DD HH:MM:SS\", \"YYYY.MM.DD HH:MM:SS\" or seconds since 1970)";
    return false;
  }
  const std::string& value = fields[4];
  bool bOk = true;
  switch (info.nTagType) {
    case kTagBool:
      bOk = ParseBool(value, info.bValue);
      if (!bOk) strError = "bad boolean \"" + Shown(value, encoding) + "\" (on/off, true/false, yes/no or a number)";
      break;
    case kTagInt: {
      int64_t n = 0;
      // Parsed in 64 bits first, so that 3000000000 is read correctly and then refused by the
      // range check instead of being cut to 32 bits.
      bOk = ParseNumber(value, n) && n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max();
      info.nValue = static_cast<int>(n);
      if (!bOk) strError = "bad integer \"" + Shown(value, encoding) + "\" (a 32-bit number)";
      break;
    }
    case kTagReal:
      bOk = ParseNumber(value, info.dValue);
      if (!bOk) strError = "bad real \"" + Shown(value, encoding) + "\"";
      break;
    case kTagString: {
      const std::string why = ToCp936(value, encoding, info.csValue);
      bOk = why.empty();
      if (!bOk) strError = "the value " + why;
      break;
    }
  }
  return bOk;
}

bool CCsvRecordSource::Next(CExtractInfo& info, std::string& strError) {
  std::vector<std::string> fields;
  for (;;) {
    // Has to be new for each round, since an empty reason is what marks the end of the input.
    std::string reason;
    if (!m_reader.Next(fields, reason)) {
      if (reason.empty()) return false;
      strError = "line " + std::to_string(m_reader.LineNo()) + ": " + reason;
      ++m_nBad;
      return false;
    }
    const bool bFirst = std::exchange(m_bFirst, false);
    if (fields.size() == 1 && Trimmed(fields[0]).empty()) continue;  // an empty line
    // Holds for the first record only; a later row whose event is named "event" is data. fields[0]
    // exists because the reader returns at least one field.
    if (bFirst && Lower(Trimmed(fields[0])) == "event") continue;    // the heading
    if (!MakeRecord(fields, m_encoding, info, reason)) {
      strError = "line " + std::to_string(m_reader.LineNo()) + ": " + reason;
      ++m_nBad;
      return false;
    }
    ++m_nRecords;
    return true;
  }
}
