// ordella-record's CSV input from any bytes. The reader never crashes and
// finds fields consistently: a record without quotes is its line split at
// the commas, blanks kept; every record, written back with every field
// quoted, reads back as the same fields; the record source hands over
// exactly the records that the reader finds and that make records, with the
// bytes of their names as they were read.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "CsvInput.h"
#include "FuzzInput.h"
#include "framework/Codepage.h"

namespace {

typedef std::vector<std::string> Fields;

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// "a, b ,c\r\n" => {"a", " b ", "c"}
Fields SplitPlain(std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  Fields out;
  size_t from = 0;
  for (;;) {
    const size_t comma = line.find(',', from);
    out.push_back(line.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) return out;
    from = comma + 1;
  }
}

// {"a\nb", "say \"hi\""} => "\"a\r\nb\",\"say \"\"hi\"\"\"\r\n". A line
// feed inside a field goes as CR LF: the reader takes one CR off every line
// it reads, so a CR of the field's own before it survives.
std::string Written(const Fields& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    out += '"';
    for (char c : fields[i]) {
      if (c == '"') out += '"';
      if (c == '\n') out += '\r';
      out += c;
    }
    out += '"';
  }
  return out + "\r\n";
}

std::string Joined(const Fields& fields) {
  std::string out;
  for (const auto& f : fields) out += "[" + Shown(f) + "]";
  return out;
}

// Every record of the text, until its end or the first malformed one.
std::vector<Fields> ReadAll(const std::string& text, const std::string& origin, bool bCheckPlain) {
  std::istringstream in(text);
  CCsvReader reader(in);
  std::vector<Fields> records;
  Fields fields;
  std::string error;
  size_t from = 0;
  long lastLine = 0;
  while (reader.Next(fields, error)) {
    if (!error.empty()) FuzzFail("a record with an error \"%s\"", error.c_str());
    if (reader.LineNo() <= lastLine) FuzzFail("line %ld after line %ld", reader.LineNo(), lastLine);
    lastLine = reader.LineNo();
    const std::streamoff at = in.tellg();
    const size_t to = at < 0 ? text.size() : static_cast<size_t>(at);
    std::string raw = text.substr(from, to - from);
    if (from == 0 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) raw.erase(0, 3);
    if (bCheckPlain && raw.find('"') == std::string::npos && SplitPlain(raw) != fields)
      FuzzFail("\"%s\" read as %s", Shown(raw).c_str(), Joined(fields).c_str());
    from = to;
    records.push_back(fields);
  }
  if (error.empty() && from != text.size())
    FuzzFail("\"%s\" of \"%s\" left unread", Shown(text.substr(from)).c_str(), Shown(origin).c_str());
  return records;
}

// What the record source passes over: empty lines, and a heading first.
bool IsSkipped(const Fields& f, bool bFirst) {
  if (f.size() == 1 && Trim(f[0]).empty()) return true;
  std::string lower = Trim(f[0]);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return bFirst && lower == "event";
}

void CheckRecordSource(const std::string& text, const std::vector<Fields>& records, InputEncoding encoding) {
  std::istringstream in(text);
  CCsvRecordSource source(in, encoding);
  size_t next = 0;  // the reader's record that the source is to hand over next
  CExtractInfo info;
  std::string error;
  while (source.Next(info, error)) {
    while (next < records.size() && IsSkipped(records[next], next == 0)) ++next;
    if (next >= records.size()) FuzzFail("the record source hands over more records than the reader finds");
    const Fields& f = records[next++];
    if (f.size() != 5) FuzzFail("a record made of %zu fields %s", f.size(), Joined(f).c_str());
    if (info.nTagType < 1 || info.nTagType > 4) FuzzFail("a record of type %d made", info.nTagType);
    if (encoding == InputEncoding::kCp936) {
      // Code page 936 input goes to the library as it is, once it is valid.
      std::string utf8;
      if (info.csEventName.str() != f[0] || info.csTagName.str() != f[1])
        FuzzFail("names %s became \"%s\" \"%s\"", Joined(f).c_str(), Shown(info.csEventName.view()).c_str(),
                 Shown(info.csTagName.view()).c_str());
      if (!fw::TryCp936ToUtf8(f[0], utf8) || !fw::TryCp936ToUtf8(f[1], utf8))
        FuzzFail("names %s taken as code page 936", Joined(f).c_str());
      if (info.nTagType == kTagString && info.csValue.str() != f[4])
        FuzzFail("value \"%s\" became \"%s\"", Shown(f[4]).c_str(), Shown(info.csValue.view()).c_str());
    } else {
      CString event, tag;
      if (!fw::TryUtf8ToCp936(f[0], event) || !fw::TryUtf8ToCp936(f[1], tag) || event.str() != info.csEventName.str() ||
          tag.str() != info.csTagName.str())
        FuzzFail("UTF-8 names %s became \"%s\" \"%s\"", Joined(f).c_str(), Shown(info.csEventName.view()).c_str(),
                 Shown(info.csTagName.view()).c_str());
    }
    info = CExtractInfo();
  }
  if (!error.empty()) return;
  for (; next < records.size(); ++next)
    if (!IsSkipped(records[next], next == 0))
      FuzzFail("record %s of the reader never handed over", Joined(records[next]).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<Fields> records = ReadAll(text, text, true);

  // Written back one record at a time, then all together.
  std::string all;
  for (const Fields& f : records) {
    const std::string one = Written(f);
    const std::vector<Fields> again = ReadAll(one, text, false);
    if (again.size() != 1 || again[0] != f)
      FuzzFail("%s written as \"%s\" reads back as %zu records", Joined(f).c_str(), Shown(one).c_str(), again.size());
    all += one;
  }
  if (ReadAll(all, text, false) != records)
    FuzzFail("\"%s\" written back as \"%s\" reads back differently", Shown(text).c_str(), Shown(all).c_str());

  CheckRecordSource(text, records, InputEncoding::kUtf8);
  CheckRecordSource(text, records, InputEncoding::kCp936);
  return 0;
}
