// Recordset::Impl, shared by the record set (Recordset.cpp) and its fields
// (Field.cpp): the columns, the rows waiting for Update in reused cells,
// and the conversions of a put.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include "Provider.h"
#include "TextScan.h"
#include "dataaccess/Ado.h"
#include "framework/Codepage.h"
#include "framework/Trace.h"

#pragma GCC visibility push(hidden)
namespace ado {
namespace recordset_detail {

using detail::SameBytes;

// Code page 936 names compared without regard to ASCII case; the second byte
// of a Chinese character may look like a letter and is compared exactly.
inline bool SameNameNoCase(const CString& a, const CString& b) {
  if (a.GetLength() != b.GetLength()) return false;
  for (int i = 0; i < a.GetLength(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 0x81 && x <= 0xFE && i + 1 < a.GetLength()) {
      if (x != y || a[i + 1] != b[i + 1]) return false;
      ++i;
      continue;
    }
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A name's last eight bytes mixed with its length: names of one table seldom
// share both, so a lookup compares this word before it compares bytes. The
// store's "位号值(整型)" and "位号值(实型)" differ only near their end.
inline uint64_t NameKey(std::string_view name) {
  uint64_t last = 0;
  if (name.size() >= 8)
    std::memcpy(&last, name.data() + name.size() - 8, 8);
  else
    std::memcpy(&last, name.data(), name.size());
  return last ^ (static_cast<uint64_t>(name.size()) * 0x9E3779B97F4A7C15ull);
}

// " 42\t" => "42"
inline std::string_view TrimAscii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace recordset_detail

using namespace recordset_detail;

struct Recordset::Impl {
  struct Converted {
    std::string cp936;
    std::string utf8;
    long chars = 0;
  };
  static constexpr size_t kRecent = 64;  // slots per column, chosen by a hash of the text

  struct Column {
    ColumnDef def;
    CString name;  // code page 936
    // Recent Chinese texts and their conversions: a store puts the same
    // event names, tag names and type texts again and again, so most puts
    // find theirs here instead of running the converter.
    std::unique_ptr<Converted[]> recent;
  };

  ConnectionPtr connection;
  std::unique_ptr<TableWriter> writer;
  std::unique_ptr<RowReader> reader;  // of a query, instead of the writer
  bool eof = true;                    // no row of the query is current
  const char* source = kOwnSource;
  std::vector<Column> columns;
  std::vector<Column> retired;  // of the table last closed, for SetColumns
  FieldsPtr fields;
  long baseCount = 0;
  // Rows waiting for Update, row after row: the first `rows` of them. The
  // cells past those stay made, for the next rows, also while the record
  // set is closed: a batch of ten thousand rows would make and destroy
  // eighty thousand at each table.
  std::vector<Cell> cells;
  std::vector<long> refusedRows;  // of the last Update
  std::string table;              // its name as the database holds it
  bool storesNaN = true;
  bool storesInfinity = true;
  size_t rows = 0;                       // the started row included
  bool editing = false;                  // the last of those rows is the started one
  Cell* started = nullptr;               // its cells, while editing
  std::optional<ProgressMark> progress;  // for the next Update that stores rows

  Cell& CurrentCell(int index) {
    if (!editing) ThrowError(kErrState, source, "No row was started by AddNew");
    return started[index];
  }

  [[noreturn]] void Mismatch(const Column& c, const char* what) const {
    CString d;
    d.Format("Column \"%s\" cannot take %s", c.name.GetString(), what);
    ThrowError(kErrFail, source, d);
  }

  [[noreturn]] void Overflow(const Column& c, long chars) const {
    CString d;
    d.Format("Text of %ld characters is too long for column \"%s\" (at most %ld)", chars, c.name.GetString(),
             c.def.size);
    ThrowError(kErrDataOverflow, source, d);
  }

  // Inlined into the puts: they are many per row, and the calls cost about
  // what the work of an ASCII text does.
  [[gnu::always_inline]] void PutText(Column& c, Cell& cell, std::string_view cp936) {
    const TextScan scan = ScanText(cp936);
    if (scan.kind == kTextWithNul) Mismatch(c, "a text holding a NUL character");
    // UTF-8 has the ASCII bytes of the code page 936 text and no others
    // below 0x80: what is plain in one is plain in the other.
    cell.plain = scan.plain;
    if (scan.kind == kAsciiText) {
      if (c.def.size > 0 && static_cast<long>(cp936.size()) > c.def.size) Overflow(c, static_cast<long>(cp936.size()));
      cell.kind = Cell::kText;
      cell.text.assign(cp936);
      return;
    }
    if (!c.recent) c.recent = std::make_unique<Converted[]>(kRecent);
    // The slot by the key that Fields use for names: cheap, and texts that
    // share it only take turns in the slot.
    Converted& slot = c.recent[(NameKey(cp936) * 0x9E3779B97F4A7C15ull >> 58) % kRecent];
    if (slot.cp936.size() != cp936.size() || !SameBytes(slot.cp936.data(), cp936.data(), cp936.size())) {
      // Bytes without a character would be stored as U+FFFD: a changed text.
      if (!fw::TryCp936ToUtf8(cp936, slot.utf8)) {
        slot.cp936.clear();
        Mismatch(c, "a text that is not valid code page 936");
      }
      slot.chars = CountCodePoints(slot.utf8);
      slot.cp936.assign(cp936);
    }
    if (c.def.size > 0 && slot.chars > c.def.size) Overflow(c, slot.chars);
    cell.kind = Cell::kText;
    cell.text.assign(slot.utf8);
  }

  void PutNumberText(Column& c, Cell& cell, std::string_view digits) {
    if (c.def.size > 0 && static_cast<long>(digits.size()) > c.def.size) Overflow(c, static_cast<long>(digits.size()));
    cell.kind = Cell::kText;
    cell.plain = true;
    cell.text.assign(digits);
  }

  // A text put into any column: a text column takes it as it is, a number
  // column the number it spells.
  [[gnu::always_inline]] void PutTextAt(int index, std::string_view cp936) {
    Cell& cell = CurrentCell(index);
    Column& c = columns[static_cast<size_t>(index)];
    switch (c.def.type) {
      case adVarWChar:
        PutText(c, cell, cp936);
        return;
      case adInteger:
        cell.intValue = Spelled<int>(c, cp936, "a text that is not an integer");
        cell.kind = Cell::kInt;
        return;
      case adDouble:
        cell.doubleValue = Spelled<double>(c, cp936, "a text that is not a number");
        cell.kind = Cell::kDouble;
        return;
    }
  }

  // The number a text spells, blanks around it allowed: " 42 " => 42;
  // anything else is refused.
  template <typename Number>
  Number Spelled(const Column& c, std::string_view cp936, const char* what) const {
    const std::string_view s = TrimAscii(cp936);
    Number value = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) Mismatch(c, what);
    return value;
  }

  void Put(int index, const _variant_t& v) {
    if (v.kind() == _variant_t::kText) return PutTextAt(index, v.text().view());
    Cell& cell = CurrentCell(index);
    Column& c = columns[static_cast<size_t>(index)];
    if (v.kind() == _variant_t::kEmpty) {
      cell.kind = Cell::kNull;
      return;
    }
    char buf[32];
    switch (c.def.type) {
      case adVarWChar:
        if (v.kind() == _variant_t::kInt) {
          const auto r = std::to_chars(buf, buf + sizeof buf, v.intValue());
          PutNumberText(c, cell, std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
        } else {
          const auto r = std::to_chars(buf, buf + sizeof buf, v.doubleValue());
          PutNumberText(c, cell, std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
        }
        return;
      case adInteger:
        if (v.kind() == _variant_t::kInt) {
          cell.kind = Cell::kInt;
          cell.intValue = v.intValue();
        } else {
          const double d = std::nearbyint(v.doubleValue());
          if (!(d >= std::numeric_limits<int>::min() && d <= std::numeric_limits<int>::max()))
            Mismatch(c, "a real value outside the range of an integer");
          cell.kind = Cell::kInt;
          cell.intValue = static_cast<int>(d);
        }
        return;
      case adDouble:
        if (v.kind() == _variant_t::kDouble) {
          if (!storesNaN && std::isnan(v.doubleValue())) Mismatch(c, "a NaN real");
          if (!storesInfinity && std::isinf(v.doubleValue())) Mismatch(c, "an infinite real");
          cell.kind = Cell::kDouble;
          cell.doubleValue = v.doubleValue();
        } else {
          cell.kind = Cell::kDouble;
          cell.doubleValue = v.intValue();
        }
        return;
    }
  }

  _variant_t Get(int index) {
    const Cell& cell = CurrentCell(index);
    switch (cell.kind) {
      case Cell::kText:
        return _variant_t(fw::Utf8ToCp936(cell.text));
      case Cell::kInt:
        return _variant_t(cell.intValue);
      case Cell::kDouble:
        return _variant_t(cell.doubleValue);
      case Cell::kNull:
        break;
    }
    return _variant_t();
  }

  // A query's value: texts come back to code page 936, the recurring ones
  // from the column's recent conversions.
  void Read(int index, _variant_t& out) {
    std::string_view text;
    int64_t n = 0;
    double d = 0;
    switch (ReadCurrent(index, text, n, d)) {
      case Cell::kNull:
        out.SetEmpty();
        return;
      case Cell::kInt:
        if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max())
          out.SetInt(static_cast<int>(n));
        else
          out.SetDouble(static_cast<double>(n));
        return;
      case Cell::kDouble:
        out.SetDouble(d);
        return;
      case Cell::kText:
        out.SetText(text);
        return;
    }
  }

  // The current row's value of a column; a text as code page 936 bytes that
  // stay where they are until the reader steps on or the column's next wide
  // text takes their slot.
  Cell::Kind ReadCurrent(int index, std::string_view& text, int64_t& n, double& d) {
    if (eof) ThrowError(kErrState, source, "No row is current (EndOfFile)");
    const size_t i = static_cast<size_t>(index);
    std::string_view utf8;
    const Cell::Kind kind = reader->ValueAt(i, utf8, n, d);
    if (kind != Cell::kText) return kind;
    if (!HasWideByte(utf8)) {
      text = utf8;
      return kind;
    }
    Column& c = columns[i];
    if (!c.recent) c.recent = std::make_unique<Converted[]>(kRecent);
    // The slot by the key that Fields use for names: cheap, and texts that
    // share it only take turns in the slot.
    Converted& slot = c.recent[(NameKey(utf8) * 0x9E3779B97F4A7C15ull >> 58) % kRecent];
    if (slot.utf8 != utf8) {
      slot.utf8.assign(utf8);
      slot.cp936 = fw::Utf8ToCp936(utf8).str();
    }
    text = slot.cp936;
    return kind;
  }

  // The fields of a record set opened on these columns.
  void SetColumns(std::vector<ColumnDef> defs, Recordset* owner) {
    // Opened again on a table of the same columns (a store switching
    // between its tables), a column keeps its name in code page 936 and its
    // recent conversions: neither is made again.
    fields = FieldsPtr(new Fields);
    for (ColumnDef& def : defs) {
      Column c;
      const size_t i = columns.size();
      if (i < retired.size() && retired[i].def.name == def.name) {
        c.name = std::move(retired[i].name);
        c.recent = std::move(retired[i].recent);
      } else {
        c.name = fw::Utf8ToCp936(def.name);
      }
      c.def = std::move(def);
      FieldPtr f(new Field);
      f->m_rs = owner;
      f->m_index = static_cast<int>(columns.size());
      fields->m_items.push_back(f);
      fields->m_names.push_back(c.name);
      fields->m_keys.push_back(NameKey(c.name.view()));
      columns.push_back(std::move(c));
    }
    retired.clear();
  }

  bool IsOpen() const { return writer || reader; }

  void Detach() {
    if (fields) {
      for (FieldPtr& f : fields->m_items) f->m_rs = nullptr;
      fields->m_items.clear();
      fields->m_names.clear();
      fields->m_keys.clear();
      for (Fields::Recent& r : fields->m_recent) r = Fields::Recent();
    }
    fields = nullptr;
  }
};

}  // namespace ado
#pragma GCC visibility pop
