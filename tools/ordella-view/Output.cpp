/*
 * Turns records into table, CSV or JSON Lines text and gathers it in a buffer that is written out
 * when full, on Flush or on destruction. A writer passes names and string values through the
 * shared CTextEncoder and times through its own CTimeShower, then appends them with the quoting or
 * padding of its format. Both hand back views that their next call may overwrite, so each view is
 * appended before the same helper is asked again. Begin comes before the first record or row,
 * since it writes the headings.
 */
#include "Output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "RecordLine.h"
#include "Tags.h"
#include "ViewTime.h"
#include "framework/Codepage.h"

// ---- COutput ----

COutput::COutput(int fd) : m_fd(fd) {}

// A failure of this last write can no longer be asked for; a caller that needs to know calls Flush
// first.
COutput::~COutput() { Flush(); }

// Goes on after a partial write and tries again after a signal. The first other error is kept in
// m_nErrno, which stops this loop now and in later calls. The buffer is emptied either way, so
// Append has room even after a failure.
bool COutput::Flush() {
  size_t done = 0;
  while (done < m_nLen && !m_nErrno) {
    const ssize_t n = ::write(m_fd, m_buf + done, m_nLen - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      m_nErrno = errno;
    }
  }
  m_nLen = 0;
  return !m_nErrno;
}

// Takes text that does not fit in one piece. With 65530 bytes held and 10 to add, 6 fill the
// buffer, Flush empties it and the other 4 start it anew. A buffer that is already full takes 0
// bytes in the first round and is flushed.
void COutput::Spill(std::string_view s) {
  while (!s.empty()) {
    const size_t n = std::min(s.size(), kCap - m_nLen);
    std::memcpy(m_buf + m_nLen, s.data(), n);
    m_nLen += n;
    s.remove_prefix(n);
    if (m_nLen == kCap) Flush();
  }
}

// ---- CTextEncoder ----

struct CTextEncoder::Slot {
  std::string cp936;
  std::string shown;
  // Kept with the text so that a repeated use adds to the total again without a new conversion.
  int64_t nReplaced = 0;
};

namespace {
constexpr size_t kSlots = 256;

// Such texts have the same bytes in code page 936 and UTF-8, so Encode can return them without a
// copy. An empty text counts as ASCII.
bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

int64_t CountReplacements(std::string_view utf8) {
  int64_t n = 0;
  // The search goes on 3 bytes further, the length of U+FFFD in UTF-8.
  for (size_t at = utf8.find("\xEF\xBF\xBD"); at != std::string_view::npos; at = utf8.find("\xEF\xBF\xBD", at + 3)) ++n;
  return n;
}
}  // namespace

CTextEncoder::CTextEncoder(OutputEncoding encoding) : m_encoding(encoding), m_slots(new Slot[kSlots]) {}

CTextEncoder::~CTextEncoder() = default;

// The result points into the argument, m_scratch or a slot. It holds until the next Encode at
// most, as that call may refill the same storage, and no longer than the argument lives.
std::string_view CTextEncoder::Encode(std::string_view cp936) {
  if (m_encoding == OutputEncoding::kCp936 || IsAscii(cp936)) return cp936;
  if (cp936.size() > 64) {
    // Long texts (values) seldom recur: converted each time.
    if (!fw::TryCp936ToUtf8(cp936, m_scratch)) {
      m_scratch = fw::Cp936ToUtf8(cp936);
      m_nReplaced += CountReplacements(m_scratch);
    }
    return m_scratch;
  }
  // Texts that hash to the same slot replace each other, so the whole text is compared, not just
  // its hash. A new slot's empty key matches nothing here, because an empty text has already been
  // returned above.
  Slot& slot = m_slots[std::hash<std::string_view>()(cp936) % kSlots];
  if (slot.cp936 != cp936) {
    slot.cp936.assign(cp936);
    slot.nReplaced = 0;
    if (!fw::TryCp936ToUtf8(cp936, slot.shown)) {
      slot.shown = fw::Cp936ToUtf8(cp936);
      slot.nReplaced = CountReplacements(slot.shown);
    }
  }
  // Counts uses, not distinct texts: a name with one bad byte shown in 100 records adds 100.
  m_nReplaced += slot.nReplaced;
  return slot.shown;
}

// ---- fields ----

void AppendCsvField(COutput& out, std::string_view text) {
  // Quotes are used only where the field needs them: a blank or tab at either end, or a comma,
  // quote or line end anywhere.
  bool quote =
      !text.empty() && (text.front() == ' ' || text.front() == '\t' || text.back() == ' ' || text.back() == '\t');
  for (size_t i = 0; i < text.size() && !quote; ++i) {
    const char c = text[i];
    quote = c == ',' || c == '"' || c == '\n' || c == '\r';
  }
  if (!quote) {
    out.Append(text);
    return;
  }
  out.Append('"');
  // Each round copies up to and including a quote, then adds a second one. For say "hi" the rounds
  // give say "" and hi"", and the rest after the loop is empty.
  for (size_t at; (at = text.find('"')) != std::string_view::npos;) {
    out.Append(text.substr(0, at + 1));
    out.Append('"');
    text.remove_prefix(at + 1);
  }
  out.Append(text);
  out.Append('"');
}

void AppendJsonString(COutput& out, std::string_view text) {
  out.Append('"');
  // Start of the bytes not yet written. Plain bytes are only passed over and go out in one piece
  // when an escape or the end is reached.
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.Append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out.Append("\\\"");
        break;
      case '\\':
        out.Append("\\\\");
        break;
      case '\n':
        out.Append("\\n");
        break;
      case '\r':
        out.Append("\\r");
        break;
      case '\t':
        out.Append("\\t");
        break;
      default: {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04x", c);
        out.Append(esc);
      }
    }
  }
  out.Append(text.substr(run));
  out.Append('"');
}

// Adds blanks only, never cuts: a text as wide as the column or wider gets none.
void AppendPadded(COutput& out, std::string_view shown, size_t nColumns, size_t nWidth) {
  out.Append(shown);
  for (size_t i = nColumns; i < nWidth; ++i) out.Append(' ');
}

namespace {
// One record, one row: line feeds of a value are shown as "\n".
void AppendOneLine(COutput& out, std::string_view v) {
  // The test is <= so that a line feed at the very end still gets its "\n": for "a" and a feed,
  // the second round starts at the text's size and writes the mark with nothing after it.
  for (size_t at = 0, next; at <= v.size(); at = next + 1) {
    next = v.find('\n', at);
    if (next == std::string_view::npos) next = v.size();
    if (at > 0) out.Append("\\n");
    out.Append(v.substr(at, next - at));
  }
}
}  // namespace

// The result is the given text itself or a view of m_buf that the next Show overwrites. A time
// shorter than 19 characters is passed on unchanged even in ISO style.
std::string_view CTimeShower::Show(std::string_view time, int64_t t) {
  if (m_style == TimeStyle::kLocal || time.size() < 19) return time;
  // "2027.10.31 02:10:00" => "2027-10-31T02:10:00" and the offset.
  std::memcpy(m_buf, time.data(), 19);
  m_buf[4] = m_buf[7] = '-';
  m_buf[10] = 'T';
  const int64_t off = RecordUtcOffset(time, t);
  // The sign is printed apart, so hours and minutes come from the absolute value: -12600 gives 3
  // and 30, shown as -03:30.
  const int64_t a = off < 0 ? -off : off;
  std::snprintf(m_buf + 19, sizeof m_buf - 19, "%c%02d:%02d", off < 0 ? '-' : '+', static_cast<int>(a / 3600),
                static_cast<int>(a / 60 % 60));
  return std::string_view(m_buf, 25);
}

// ---- writers ----

namespace {

// Declared ahead because CJsonlWriter calls it before its definition.
void AppendJsonValue(COutput& out, CTextEncoder& enc, int nType, std::string_view value);

// event,tag,type,time,value: the sample host's CSV; its heading line is
// skipped when read back.
class CCsvWriter final : public CRecordWriter {
 public:
  CCsvWriter(COutput& out, CTextEncoder& enc, TimeStyle style) : m_out(out), m_enc(enc), m_time(style) {}
  void Begin() override { m_out.Append("event,tag,type,time,value\n"); }
  void Add(const CViewRecord& r) override {
    AppendCsvField(m_out, m_enc.Encode(r.event));
    m_out.Append(',');
    AppendCsvField(m_out, m_enc.Encode(r.tag));
    m_out.Append(',');
    m_out.Append(TagTypeName(r.nType));
    m_out.Append(',');
    m_out.Append(m_time.Show(r.time, r.t));
    m_out.Append(',');
    // Values of the other types are appended without going through the encoder.
    AppendCsvField(m_out, r.nType == kTagString ? m_enc.Encode(r.value) : r.value);
    m_out.Append('\n');
  }

 private:
  COutput& m_out;
  CTextEncoder& m_enc;
  CTimeShower m_time;
};

// {"time":"2008.03.18 08:00:05","unix":1205827205,"event":"ALM1","tag":"FIC101","type":"int","value":25}
class CJsonlWriter final : public CRecordWriter {
 public:
  CJsonlWriter(COutput& out, CTextEncoder& enc, TimeStyle style) : m_out(out), m_enc(enc), m_time(style) {}
  void Add(const CViewRecord& r) override {
    char secs[32];
    std::snprintf(secs, sizeof secs, "%lld", static_cast<long long>(r.t));
    m_out.Append("{\"time\":\"");
    m_out.Append(m_time.Show(r.time, r.t));
    m_out.Append("\",\"unix\":");
    m_out.Append(secs);
    m_out.Append(",\"event\":");
    AppendJsonString(m_out, m_enc.Encode(r.event));
    m_out.Append(",\"tag\":");
    AppendJsonString(m_out, m_enc.Encode(r.tag));
    m_out.Append(",\"type\":\"");
    m_out.Append(TagTypeName(r.nType));
    m_out.Append("\",\"value\":");
    AppendJsonValue(m_out, m_enc, r.nType, r.value);
    m_out.Append("}\n");
  }

 private:
  COutput& m_out;
  CTextEncoder& m_enc;
  CTimeShower m_time;
};

// A value as JSON: ON/OFF as true/false, numbers as numbers (an infinity
// or a NaN, which JSON lacks, as a text), strings as strings, null when
// there is none.
void AppendJsonValue(COutput& m_out, CTextEncoder& m_enc, int nType, std::string_view value) {
  {
    switch (nType) {
      case kTagBool:
        // Whatever is not ON becomes false, an empty value too; a caller that wants null for an
        // empty boolean must pass another type.
        m_out.Append(value == "ON" ? "true" : "false");
        return;
      case kTagInt:
        if (!value.empty()) {
          m_out.Append(value);
          return;
        }
        break;
      case kTagReal:
        if (value.empty()) break;
        // Finds the letters of "inf" and "nan". A plain number has neither, not even one with an
        // exponent such as 1e+06.
        if (value.find_first_of("in") == std::string_view::npos) {
          m_out.Append(value);
          return;
        }
        AppendJsonString(m_out, value);
        return;
      case kTagString:
        AppendJsonString(m_out, m_enc.Encode(value));
        return;
    }
    // Reached by an empty int or real and by a type that is none of the four.
    m_out.Append("null");
  }
}

// event, tag, type, time and value under headings, in the CSV's order, in
// columns as wide as the store's fields.
class CTableWriter final : public CRecordWriter {
 public:
  CTableWriter(COutput& out, CTextEncoder& enc, TimeStyle style)
      : m_out(out), m_enc(enc), m_time(style), m_nTimeColumn(m_time.Width() + 2) {}
  void Begin() override {
    AppendPadded(m_out, "event", 5, kEventColumn);
    AppendPadded(m_out, "tag", 3, kTagColumn);
    AppendPadded(m_out, "type", 4, kTypeColumn);
    AppendPadded(m_out, "time", 4, m_nTimeColumn);
    m_out.Append("value\n");
  }
  void Add(const CViewRecord& r) override {
    // The size is that of the stored bytes, not of the encoded text: a Chinese character fills two
    // columns but takes three bytes in UTF-8.
    AppendPadded(m_out, m_enc.Encode(r.event), r.event.size(), kEventColumn);
    AppendPadded(m_out, m_enc.Encode(r.tag), r.tag.size(), kTagColumn);
    const char* type = TagTypeName(r.nType);
    AppendPadded(m_out, type, std::strlen(type), kTypeColumn);
    const std::string_view time = m_time.Show(r.time, r.t);
    AppendPadded(m_out, time, time.size(), m_nTimeColumn);
    // Only string values go through AppendOneLine and the encoder.
    if (r.nType == kTagString)
      AppendOneLine(m_out, m_enc.Encode(r.value));
    else
      m_out.Append(r.value);
    m_out.Append('\n');
  }

 private:
  static constexpr size_t kEventColumn = 52;
  static constexpr size_t kTagColumn = 32;
  static constexpr size_t kTypeColumn = 8;
  COutput& m_out;
  CTextEncoder& m_enc;
  CTimeShower m_time;
  // Must stay declared after m_time: members are initialised in the order of declaration, and this
  // one is computed from m_time.Width(), giving 21 or 27.
  size_t m_nTimeColumn;
};

}  // namespace

std::unique_ptr<CRecordWriter> MakeRecordWriter(OutputFormat format, COutput& out, CTextEncoder& encoder,
                                                TimeStyle style) {
  switch (format) {
    case OutputFormat::kCsv:
      return std::make_unique<CCsvWriter>(out, encoder, style);
    case OutputFormat::kJsonl:
      return std::make_unique<CJsonlWriter>(out, encoder, style);
    // The table is also what a format outside the enumeration would get, so the function never
    // returns null.
    case OutputFormat::kTable:
      break;
  }
  return std::make_unique<CTableWriter>(out, encoder, style);
}

// ---- one column per tag ----

CWideWriter::CWideWriter(OutputFormat format, COutput& out, CTextEncoder& encoder, TimeStyle style,
                         std::vector<std::string> headings)
    : m_format(format), m_out(out), m_enc(encoder), m_time(style), m_headings(std::move(headings)) {
  // A column holds its heading and a real's "-12345.678901".
  for (const std::string& h : m_headings) m_widths.push_back(std::max<size_t>(h.size(), 13) + 2);
}

void CWideWriter::Begin() {
  switch (m_format) {
    case OutputFormat::kTable:
      AppendPadded(m_out, "time", 4, m_time.Width() + 2);
      // The last heading gets width 0, which leaves no blanks at the end of the line.
      for (size_t i = 0; i < m_headings.size(); ++i)
        AppendPadded(m_out, m_enc.Encode(m_headings[i]), m_headings[i].size(),
                     i + 1 < m_headings.size() ? m_widths[i] : 0);
      m_out.Append('\n');
      break;
    case OutputFormat::kCsv:
      m_out.Append("time");
      for (const std::string& h : m_headings) {
        m_out.Append(',');
        AppendCsvField(m_out, m_enc.Encode(h));
      }
      m_out.Append('\n');
      break;
    // No heading line here, since Row repeats the headings as keys in each object.
    case OutputFormat::kJsonl:
      break;
  }
}

// cells, types and the headings go by the same index, so types must be at least as long as cells,
// and cells no longer than the headings.
void CWideWriter::Row(int64_t t, std::string_view time, const std::vector<std::string>& cells,
                      const std::vector<int>& types) {
  const std::string_view shown = m_time.Show(time, t);
  switch (m_format) {
    case OutputFormat::kTable:
      AppendPadded(m_out, shown, shown.size(), m_time.Width() + 2);
      for (size_t i = 0; i < cells.size(); ++i) {
        const bool bLast = i + 1 == cells.size();
        if (types[i] == kTagString) {
          const std::string_view v = m_enc.Encode(cells[i]);
          AppendOneLine(m_out, v);
          if (!bLast) AppendPadded(m_out, "", cells[i].size(), m_widths[i]);
        } else {
          AppendPadded(m_out, cells[i], cells[i].size(), bLast ? 0 : m_widths[i]);
        }
      }
      m_out.Append('\n');
      break;
    case OutputFormat::kCsv:
      m_out.Append(shown);
      for (size_t i = 0; i < cells.size(); ++i) {
        m_out.Append(',');
        AppendCsvField(m_out, types[i] == kTagString ? m_enc.Encode(cells[i]) : std::string_view(cells[i]));
      }
      m_out.Append('\n');
      break;
    case OutputFormat::kJsonl: {
      char secs[32];
      std::snprintf(secs, sizeof secs, "%lld", static_cast<long long>(t));
      m_out.Append("{\"time\":\"");
      m_out.Append(shown);
      m_out.Append("\",\"unix\":");
      m_out.Append(secs);
      for (size_t i = 0; i < cells.size(); ++i) {
        m_out.Append(',');
        AppendJsonString(m_out, m_enc.Encode(m_headings[i]));
        m_out.Append(':');
        // Type 0 makes AppendJsonValue write null for an empty cell; passed as a boolean it would
        // read false. An empty string cell keeps its type and is written as "".
        AppendJsonValue(m_out, m_enc, cells[i].empty() && types[i] != kTagString ? 0 : types[i], cells[i]);
      }
      m_out.Append("}\n");
      break;
    }
  }
}
