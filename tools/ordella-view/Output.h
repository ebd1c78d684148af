// What ordella-view writes to standard output: records as an aligned
// table, as CSV that ordella-record reads back, or as JSON Lines; in UTF-8
// (code page 936 bytes that name no character become U+FFFD, and are
// counted) or as the code page 936 bytes the store keeps. Writes are
// buffered and go out in large blocks. One thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Record.h"

enum class OutputFormat { kTable, kCsv, kJsonl };
enum class OutputEncoding { kUtf8, kCp936 };
// How record times are shown: as the store writes them ("2027.10.31
// 02:10:00", local), or ISO 8601 with the offset from UTC at that instant
// ("2027-10-31T02:10:00+02:00"), which tells the two passes of a repeated
// hour apart.
enum class TimeStyle { kLocal, kIso };

// The byte order mark that tells a spreadsheet a CSV is UTF-8.
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

// A buffered writer to a file descriptor.
class COutput {
 public:
  explicit COutput(int fd);
  ~COutput();
  COutput(const COutput&) = delete;
  COutput& operator=(const COutput&) = delete;

  void Append(std::string_view s) {
    if (s.size() > kCap - m_nLen)
      Spill(s);
    else {
      __builtin_memcpy(m_buf + m_nLen, s.data(), s.size());
      m_nLen += s.size();
    }
  }
  void Append(char c) {
    if (m_nLen == kCap) Flush();
    m_buf[m_nLen++] = c;
  }
  // false (with errno) once a write failed; later writes are dropped.
  bool Flush();
  bool Failed() const { return m_nErrno != 0; }
  int Errno() const { return m_nErrno; }

 private:
  void Spill(std::string_view s);
  static constexpr size_t kCap = 1 << 16;
  int m_fd;
  int m_nErrno = 0;
  size_t m_nLen = 0;
  char m_buf[kCap];
};

// Code page 936 texts in the output's encoding. Texts recur (names, types),
// so their conversions are kept in a small table.
class CTextEncoder {
 public:
  explicit CTextEncoder(OutputEncoding encoding);
  ~CTextEncoder();
  // "\xd6\xd0" => "中" (UTF-8); "a\x80" => "a" U+FFFD, counted.
  std::string_view Encode(std::string_view cp936);
  int64_t Replaced() const { return m_nReplaced; }
  OutputEncoding Encoding() const { return m_encoding; }

 private:
  struct Slot;
  OutputEncoding m_encoding;
  std::unique_ptr<Slot[]> m_slots;
  std::string m_scratch;
  int64_t m_nReplaced = 0;
};

// A record's time in a style: ("2027.10.31 02:10:00", 1824941400, kIso)
// => "2027-10-31T02:10:00+02:00".
class CTimeShower {
 public:
  explicit CTimeShower(TimeStyle style) : m_style(style) {}
  std::string_view Show(std::string_view time, int64_t t);
  size_t Width() const { return m_style == TimeStyle::kIso ? 25 : 19; }

 private:
  TimeStyle m_style;
  char m_buf[40] = {};
};

class CRecordWriter {
 public:
  virtual ~CRecordWriter() = default;
  virtual void Begin() {}
  virtual void Add(const CViewRecord& rec) = 0;
};

// The writer for a format; out and encoder must outlive it. The columns
// are those of the CSV that ordella-record reads, in its order: event, tag,
// type, time, value.
std::unique_ptr<CRecordWriter> MakeRecordWriter(OutputFormat format, COutput& out, CTextEncoder& encoder,
                                                TimeStyle style = TimeStyle::kLocal);

// Rows of one column per tag (query --wide): the time, then a cell per
// column, "" where the tag has no value. Table or CSV; JSON Lines writes an
// object per row with the headings as keys. Headings and string cells are
// code page 936.
class CWideWriter {
 public:
  CWideWriter(OutputFormat format, COutput& out, CTextEncoder& encoder, TimeStyle style,
              std::vector<std::string> headings);
  void Begin();
  void Row(int64_t t, std::string_view time, const std::vector<std::string>& cells, const std::vector<int>& types);

 private:
  OutputFormat m_format;
  COutput& m_out;
  CTextEncoder& m_enc;
  CTimeShower m_time;
  std::vector<std::string> m_headings;
  std::vector<size_t> m_widths;  // table columns
};

// Field quoting of CSV as ordella-record reads it: "a,b" => "\"a,b\"",
// "say \"hi\"" => "\"say \"\"hi\"\"\"", " x" => "\" x\"" (blanks at the ends are
// kept only inside quotes).
void AppendCsvField(COutput& out, std::string_view text);
// A JSON string: "a\"b\n" => "\"a\\\"b\\n\"".
void AppendJsonString(COutput& out, std::string_view text);
// Pads with blanks to a width in terminal columns: a code page 936 byte is
// one column, so bytes of the stored text count. (text, its columns, width)
void AppendPadded(COutput& out, std::string_view shown, size_t nColumns, size_t nWidth);
