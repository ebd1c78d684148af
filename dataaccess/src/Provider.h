// Provider: one open database session behind a Connection, and TableWriter:
// one table opened by a Recordset for adding rows. The SQLite, PostgreSQL
// and ODBC providers implement them; the objects of Ado.h only call them, so
// the client headers stay in the provider files. Names and texts cross this
// interface as UTF-8. A writer holds its provider alive; once the provider is
// closed every call on either raises _com_error(kErrState). Used by one
// thread at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dataaccess/Ado.h"
#include "dataaccess/ConnectionString.h"

namespace ado {

// Source of the errors this layer finds itself, before any provider is asked.
inline constexpr const char* kOwnSource = "Ordella data access";

[[noreturn]] void ThrowError(HRESULT hr, const char* source, const CString& description);

// A provider's message (UTF-8 as the client library gives it) as a code page
// 936 description. Text that is not UTF-8 is taken as the locale's encoding,
// which is what a client library's own translated messages are in.
CString ToDescription(std::string_view message);

// "a\"b" => "\"a\"\"b\"": an identifier quoted for SQL. Refuses a NUL byte,
// which would end the statement text early.
std::string QuoteIdentifier(std::string_view name, const char* source);

struct ColumnDef {
  std::string name;  // UTF-8
  DataTypeEnum type = adVarWChar;
  long size = 0;  // characters of an adVarWChar column; 0: no limit
};

// Providers keep what they prepared for the last few tables a session used,
// each entry stamped with a counter when used: the entry used longest ago
// is the one with the smallest stamp. A scan: the maps hold a handful.
template <typename Map, typename Entry>
typename Map::iterator LeastRecentlyUsed(Map& entries, uint64_t Entry::*stamp) {
  auto oldest = entries.begin();
  for (auto it = entries.begin(); it != entries.end(); ++it)
    if (it->second.*stamp < oldest->second.*stamp) oldest = it;
  return oldest;
}

// Copies n bytes, n at most 32, as two words of the size that fits (which
// may overlap), with no call and no loop but for n below 4.
[[gnu::always_inline]] inline void CopyShort(char* to, const char* from, size_t n) {
  const auto two = [&](auto word) {
    std::memcpy(&word, from, sizeof word);
    decltype(word) last;
    std::memcpy(&last, from + n - sizeof last, sizeof last);
    std::memcpy(to, &word, sizeof word);
    std::memcpy(to + n - sizeof last, &last, sizeof last);
  };
  struct Half {
    char bytes[16];
  };
  if (n >= 16) return two(Half{});
  if (n >= 8) return two(uint64_t{});
  if (n >= 4) return two(uint32_t{});
  for (size_t i = 0; i < n; ++i) to[i] = from[i];
}

// A cell's text, UTF-8 and NUL-terminated. Texts shorter than kInline
// bytes, which are nearly all a store puts, are kept in the cell itself: a
// cell takes text after text of other lengths (a column's tag names), and
// each is then a copy of a few words, where a string's assign is a call and
// more than a hundred instructions.
class CellText {
 public:
  static constexpr size_t kInline = 32;
  CellText() = default;
  CellText& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  [[gnu::always_inline]] void assign(std::string_view text) {
    m_size = text.size();
    if (text.size() < kInline) {
      CopyShort(m_inline, text.data(), text.size());
      m_inline[text.size()] = '\0';
    } else {
      m_heap.assign(text);
    }
  }
  const char* data() const { return m_size < kInline ? m_inline : m_heap.data(); }
  // A text shorter than kInline bytes is held in a room of kInline bytes,
  // all of which may be read: a writer copies it as whole words of that
  // room, where the bytes past the text's end are then overwritten.
  bool Inline() const { return m_size < kInline; }
  const char* InlineRoom() const { return m_inline; }
  const char* c_str() const { return data(); }
  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  std::string_view view() const { return {data(), m_size}; }
  operator std::string_view() const { return view(); }

 private:
  size_t m_size = 0;
  char m_inline[kInline] = {};  // all defined: a writer may read the whole room
  std::string m_heap;           // a text of kInline bytes or more
};

// One value of a row waiting for Update. The kind matches the column's type
// (the Recordset converts when the value is put), or is kNull.
struct Cell {
  enum Kind : unsigned char { kNull, kText, kInt, kDouble };
  Kind kind = kNull;
  // A text known to hold no byte below 0x20 and no backslash, which a
  // writer may then copy without looking for bytes to escape. False only
  // means "not known".
  bool plain = false;
  int intValue = 0;
  double doubleValue = 0.0;
  CellText text;
};

struct InsertResult {
  size_t stored = 0;
  std::optional<_com_error> refused;  // the first refused row's error
  std::vector<size_t> refusedRows;    // positions in the batch of every refused row
};

class TableWriter {
 public:
  virtual ~TableWriter() = default;
  // Stores rows of cells (row after row, one cell per column) in one
  // transaction. A row the database refuses for its data is left out and
  // reported in the result while the others are stored. Any other failure
  // stores nothing and throws.
  virtual InsertResult Insert(const Cell* cells, size_t rows) = 0;
};

// A query's rows, read forward once. Texts are UTF-8 views that stay valid
// until the next Step.
class RowReader {
 public:
  virtual ~RowReader() = default;
  virtual const std::vector<ColumnDef>& Columns() const = 0;
  // Makes the next row current (the first, at the first call); false after
  // the last.
  virtual bool Step() = 0;
  // The current row's value of a column: its kind, and the text, integer
  // or real that it is.
  virtual Cell::Kind ValueAt(size_t column, std::string_view& text, int64_t& n, double& d) const = 0;
};

// A RowQuery with its names and texts in UTF-8.
struct SelectQuery {
  struct Condition {
    std::string column;
    std::optional<std::string> lowest, highest;
    std::vector<std::string> anyOf;
  };
  std::string table;
  std::vector<Condition> conditions;
  std::string orderBy;
  bool summary = false;
};

struct TableShape {
  std::vector<ColumnDef> columns;
  long rowCount = 0;
};

class Provider {
 public:
  virtual ~Provider() = default;
  // "SQLite", "PostgreSQL", "ODBC MariaDB": the Source of the provider's
  // errors.
  virtual const char* Name() const = 0;
  // FALSE where the database would store a NaN real as something else
  // (SQLite stores it as NULL): such a value is refused when it is put.
  virtual bool StoresNaN() const { return true; }
  // FALSE where the database has no infinite reals (MariaDB refuses them):
  // such a value is refused when it is put.
  virtual bool StoresInfinity() const { return true; }
  // The user tables whose names begin with `prefix` (all for an empty one),
  // ordered by the bytes of their names. The database does the filtering.
  virtual std::vector<std::string> ListTables(const std::string& prefix) = 0;
  virtual void CreateTable(const std::string& name, const std::vector<ColumnDef>& columns) = 0;
  virtual void DropTable(const std::string& name) = 0;
  // Reads the table's columns and row count into shape; a table that is not
  // there raises kErrNoSuchTable.
  virtual std::unique_ptr<TableWriter> OpenTable(const std::string& name, TableShape& shape) = 0;
  // Runs a query for reading; a table that is not there raises
  // kErrNoSuchTable.
  virtual std::unique_ptr<RowReader> Select(const SelectQuery& wanted) = 0;
  virtual void Close() = 0;

  // What this session knows of its tables, so that opening one again (a
  // switch) asks the database nothing: row counts, counted once at the
  // first open and then kept with what the session stores, and columns, of
  // the tables it made or read them of. A provider trusts kept columns
  // only as long as it can tell the table is unchanged: PostgreSQL until an
  // insert finds the table gone or changed, SQLite while the database's
  // schema version stays the same.
  const long* KnownRowCount(const std::string& table) const {
    const auto it = m_rowCounts.find(table);
    return it == m_rowCounts.end() ? nullptr : &it->second;
  }
  void NoteRowCount(const std::string& table, long count) { m_rowCounts[table] = count; }
  const std::vector<ColumnDef>* KnownColumns(const std::string& table) const {
    const auto it = m_columns.find(table);
    return it == m_columns.end() ? nullptr : &it->second;
  }
  void NoteColumns(const std::string& table, const std::vector<ColumnDef>& columns) { m_columns[table] = columns; }
  void ForgetTable(const std::string& table) {
    m_rowCounts.erase(table);
    m_columns.erase(table);
  }

 private:
  std::unordered_map<std::string, long> m_rowCounts;
  std::unordered_map<std::string, std::vector<ColumnDef>> m_columns;
};

// True when the connection string asks for reading only ("Mode=Read").
bool OpensForReading(const ConnectionProperties& props);

std::shared_ptr<Provider> OpenSqlite(const ConnectionProperties& props);
std::shared_ptr<Provider> OpenPostgres(const ConnectionProperties& props);
std::shared_ptr<Provider> OpenOdbc(const ConnectionProperties& props);

// The connection string handed to the ODBC driver manager: every key but
// our own once, with its last value, "User ID" and "Password" under the
// names ODBC gives them, values that need it in braces.
// {provider=ODBC, driver=SQLite3, password=a;b} => "DRIVER=SQLite3;PWD={a;b}"
std::string OdbcConnectionString(const ConnectionProperties& props);

}  // namespace ado
