// Provider: one open database session behind a Connection, and TableWriter:
// one table opened by a Recordset for adding rows. The SQLite, PostgreSQL
// and ODBC providers implement them; the objects of Ado.h only call them, so
// the client headers stay in the provider files. Names and texts cross this
// interface as UTF-8. A writer holds its provider alive; once the provider is
// closed every call on either raises _com_error(kErrState). Used by one
// thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Cell.h"
#include "TableCache.h"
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

// Where a store's forwarding has got to, committed in the same transaction
// as the rows that got it there: after a lost connection the table says
// whether those rows are in. Rows of the table kProgressTable, one per key.
inline constexpr const char* kProgressTable = "ordella_spool_progress";
struct ProgressMark {
  std::string key;  // letters and digits, at most 64
  int64_t seq = 0;
};
// The statements the providers run for it; the key is checked, never
// spliced as it comes ("a'b" raises kErrFail).
std::string ProgressCreateSql();
std::string ProgressSelectSql(const std::string& key, const char* source);
std::string ProgressInsertSql(const std::string& key, const char* source);
std::string ProgressUpdateSql(const ProgressMark& mark, const char* source);
// The mark read by writing it again, unchanged: a server that replicates
// commits it only once its standby has everything before it.
std::string ProgressConfirmSql(const std::string& key, const char* source);

struct InsertResult {
  size_t stored = 0;
  std::optional<_com_error> refused;  // the first refused row's error
  std::vector<size_t> refusedRows;    // positions in the batch of every refused row
};

class TableWriter {
 public:
  virtual ~TableWriter() = default;
  // Stores rows of cells (row after row, one cell per column) in one
  // transaction, with the progress mark when one is given. A row the
  // database refuses for its data is left out and reported in the result
  // while the others (and the mark) are stored. Any other failure stores
  // nothing and throws.
  virtual InsertResult Insert(const Cell* cells, size_t rows, const ProgressMark* mark) = 0;
  // Rows [0, rows) of the batch that the next Insert stores are complete
  // and stay as they are until then (`cells` itself may move). A writer may
  // start sending them, so that the database reads them in while the rest
  // of the batch is made; nothing of it is stored before Insert, and a
  // failure here is met again, and raised, by Insert.
  virtual void Ahead(const Cell* cells, size_t rows) {
    (void)cells;
    (void)rows;
  }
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

// Every provider keeps a TableCache of the tables its session used.
class Provider : public TableCache {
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
  // The seq last committed for key, 0 when none; the progress table and
  // the key's row are made when missing.
  virtual int64_t ReadProgress(const std::string& key) = 0;
  // From any thread, while another uses the session: a call waiting on the
  // network fails soon, and so does every later one. Where a client library
  // gives no way to do it, nothing happens and the call ends by its own
  // timeouts.
  virtual void Interrupt() {}
  virtual void Close() = 0;
  // "db2:5433": the server this session reached, one of several that a
  // connection string may list; empty where the provider cannot tell.
  virtual std::string ServerAddress() const { return {}; }
  // false when the server took the last commit (of Insert or ReadProgress)
  // but warned on it, as a primary does whose wait for its synchronous
  // standby was cut short ("committed locally"): the rows are on this
  // server, and a failover to its standby may not have them.
  virtual bool LastCommitConfirmed() const { return true; }
  // For a server that replicates: 1 when commits wait for a synchronous
  // standby, 0 when they do not although the connection string lists
  // several servers or the server had one in this session; -1 where the
  // provider cannot tell or there is no such pair.
  virtual int SynchronousStandby() { return -1; }
};

// True when the connection string asks for reading only ("Mode=Read").
bool OpensForReading(const ConnectionProperties& props);

std::shared_ptr<Provider> OpenSqlite(const ConnectionProperties& props);
std::shared_ptr<Provider> OpenPostgres(const ConnectionProperties& props);
std::shared_ptr<Provider> OpenOdbc(const ConnectionProperties& props);

}  // namespace ado
