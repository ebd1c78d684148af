// The data-access layer: connections, catalogs, tables, columns and record
// sets over the providers SQLite (embedded), PostgreSQL (libpq) and ODBC
// (unixODBC with a database's own driver), chosen by the connection string's
// Provider key. Objects are reference counted and
// held in Ptr<> smart pointers that release on reassignment and destruction.
// Texts cross this interface as code page 936 CStrings and are converted to
// UTF-8 for the database. Every failure throws _com_error. An object is used
// by one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dataaccess/ComError.h"
#include "framework/String.h"
#include "framework/Types.h"

namespace ado {

// Result codes carried by _com_error.
constexpr HRESULT kErrInvalidPointer = static_cast<HRESULT>(0x80004003L);  // E_POINTER
constexpr HRESULT kErrFail = static_cast<HRESULT>(0x80004005L);            // E_FAIL
constexpr HRESULT kErrProviderNotFound = static_cast<HRESULT>(0x800A0E7AL);
constexpr HRESULT kErrConnection = static_cast<HRESULT>(0x80040E4DL);
constexpr HRESULT kErrTableExists = static_cast<HRESULT>(0x80040E3FL);
constexpr HRESULT kErrNoSuchTable = static_cast<HRESULT>(0x80040E37L);
constexpr HRESULT kErrDataOverflow = static_cast<HRESULT>(0x80040E57L);
constexpr HRESULT kErrNoSuchColumn = static_cast<HRESULT>(0x800A0CC1L);
constexpr HRESULT kErrState = static_cast<HRESULT>(0x800A0E78L);    // object closed / wrong state
constexpr HRESULT kErrTimeout = static_cast<HRESULT>(0x80040E31L);  // the database stayed busy or locked

// Base of every data-access object: an intrusive reference count.
class Object {
 public:
  virtual ~Object() = default;
  void AddRef() { m_refs.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 private:
  std::atomic<long> m_refs{0};
};

// Reference-counted smart pointer. operator-> on an empty pointer throws
// _com_error(kErrInvalidPointer), as a call through an object that was never
// created does.
template <class T>
class Ptr {
 public:
  Ptr() = default;
  Ptr(T* p) : m_p(p) {
    if (m_p) m_p->AddRef();
  }
  Ptr(const Ptr& o) : Ptr(o.m_p) {}
  Ptr(Ptr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
  template <class U>
  Ptr(const Ptr<U>& o) : Ptr(static_cast<T*>(o.get())) {}
  ~Ptr() { Release(); }
  Ptr& operator=(Ptr o) {
    std::swap(m_p, o.m_p);
    return *this;
  }
  Ptr& operator=(std::nullptr_t) {
    Release();
    return *this;
  }

  // Makes a new object of T; returns 0 (S_OK).
  HRESULT CreateInstance() {
    *this = Ptr(new T());
    return 0;
  }
  void Release() {
    if (m_p) std::exchange(m_p, nullptr)->Release();
  }
  T* operator->() const {
    if (!m_p) throw _com_error(kErrInvalidPointer);
    return m_p;
  }
  T* get() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  bool operator==(std::nullptr_t) const { return m_p == nullptr; }
  bool operator!=(std::nullptr_t) const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};

enum DataTypeEnum { adInteger = 3, adDouble = 5, adVarWChar = 202 };
enum CursorTypeEnum { adOpenForwardOnly = 0, adOpenKeyset = 1, adOpenDynamic = 2, adOpenStatic = 3 };
enum LockTypeEnum { adLockReadOnly = 1, adLockPessimistic = 2, adLockOptimistic = 3, adLockBatchOptimistic = 4 };
enum CommandTypeEnum { adCmdText = 1, adCmdTable = 2 };
enum ObjectStateEnum { adStateClosed = 0, adStateOpen = 1 };
constexpr long adOptionUnspecified = -1;

// A value put into or read from a field: empty, text, 32-bit integer or double.
class _variant_t {
 public:
  enum Kind { kEmpty, kText, kInt, kDouble };
  _variant_t() = default;
  _variant_t(const char* s) : m_kind(kText), m_text(s) {}
  _variant_t(const CString& s) : m_kind(kText), m_text(s) {}
  _variant_t(CString&& s) : m_kind(kText), m_text(std::move(s)) {}
  _variant_t(int v) : m_kind(kInt), m_int(v) {}
  _variant_t(long v) : m_kind(kInt), m_int(static_cast<int>(v)) {}
  _variant_t(double v) : m_kind(kDouble), m_double(v) {}
  Kind kind() const { return m_kind; }
  const CString& text() const { return m_text; }
  int intValue() const { return m_int; }
  double doubleValue() const { return m_double; }
  // Replace the value; a text keeps the room of the one before, so that a
  // reader of many rows allocates nothing per value.
  void SetText(std::string_view s) {
    m_kind = kText;
    m_text.Empty();
    m_text.Append(s.data(), static_cast<int>(s.size()));
  }
  void SetEmpty() { m_kind = kEmpty; }
  void SetInt(int v) {
    m_kind = kInt;
    m_int = v;
  }
  void SetDouble(double v) {
    m_kind = kDouble;
    m_double = v;
  }

 private:
  Kind m_kind = kEmpty;
  CString m_text;
  int m_int = 0;
  double m_double = 0.0;
};

// What a Recordset opened with OpenQuery reads: the rows of one table that
// meet every condition, ordered by one column (as text, byte for byte) and,
// among equal values, in the order they were stored. Texts are code page
// 936; every value is bound, never spliced into the statement.
struct RowCondition {
  CString column;
  std::optional<CString> lowest;   // the column's text is this or after it
  std::optional<CString> highest;  // the column's text is this or before it
  // The column's text is one of these; a "*" in one stands for any run of
  // characters. Empty: any text.
  std::vector<CString> anyOf;
};

struct RowQuery {
  CString table;
  std::vector<RowCondition> conditions;
  CString orderBy;  // empty: the order stored
  // Instead of the rows, one row of three fields: how many rows meet the
  // conditions, and the first and last text of orderBy among them.
  bool bSummary = false;
};

namespace detail {

// The same n bytes at a and b. Names and texts compared at a put are a few
// bytes long, and a call into the C library for them costs more than the
// compare: up to 16 bytes are their first and last word (which may
// overlap) or halves.
template <typename Word>
inline bool SameEnds(const char* a, const char* b, size_t n) {
  Word u, v, x, y;
  std::memcpy(&u, a, sizeof u);
  std::memcpy(&v, b, sizeof v);
  std::memcpy(&x, a + n - sizeof x, sizeof x);
  std::memcpy(&y, b + n - sizeof y, sizeof y);
  return ((u ^ v) | (x ^ y)) == 0;
}

inline bool SameBytes(const char* a, const char* b, size_t n) {
  if (n > 16) return std::memcmp(a, b, n) == 0;
  if (n >= 8) return SameEnds<uint64_t>(a, b, n);
  if (n >= 4) return SameEnds<uint32_t>(a, b, n);
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace detail

class Provider;  // internal: one open database session
class Connection;
class Table;
class Tables;
class Column;
class Columns;
class Field;
class Fields;
class Recordset;
class Catalog;
typedef Ptr<Connection> ConnectionPtr;
typedef Ptr<Table> TablePtr;
typedef Ptr<Tables> TablesPtr;
typedef Ptr<Column> ColumnPtr;
typedef Ptr<Columns> ColumnsPtr;
typedef Ptr<Field> FieldPtr;
typedef Ptr<Fields> FieldsPtr;
typedef Ptr<Recordset> RecordsetPtr;
typedef Ptr<Catalog> CatalogPtr;

class Connection : public Object {
 public:
  Connection();
  ~Connection() override;
  // Opens the database named by the connection string; user and password,
  // when not empty, override the string's. options is adOptionUnspecified.
  // "Mode=Read" opens it for reading only: an SQLite file is neither made
  // nor changed, a PostgreSQL session's transactions are read-only.
  void Open(const CString& connectionString, const CString& user = CString(), const CString& password = CString(),
            long options = adOptionUnspecified);
  void Close();
  long GetState() const;  // adStateOpen or adStateClosed
  CString GetConnectionString() const;
  void PutConnectionString(const CString& s);
  // FALSE for a real that the open database cannot store as it is (a NaN on
  // SQLite); known also after the session has gone down.
  bool AcceptsReal(double value) const;
  // The position last recorded for key by Recordset::PutProgress and
  // committed, 0 when none. The progress table ("ordella_spool_progress")
  // and the key's row are made when missing. key: 1 to 64 letters and
  // digits.
  int64_t ReadProgress(const CString& key);
  // Safe from any thread while another uses the connection, never after it
  // has been closed: a call of the other thread that waits on the network
  // fails soon (kErrConnection), and so does every later one on this
  // session. An ODBC session is left to its driver's own timeouts.
  void Interrupt();
  // "SQLite", "PostgreSQL", "ODBC MariaDB": the Source of its errors;
  // empty while closed.
  CString GetProviderName() const;
  // "db2:5433": the server that answered, of the several a PostgreSQL
  // connection string may list; empty while closed and where the provider
  // cannot tell (SQLite, ODBC).
  CString GetServerAddress() const;
  // FALSE when the server took the last commit of this session (of
  // Recordset::Update or ReadProgress) but warned on it, as a failover
  // pair's primary does whose wait for its standby was cut short: the rows
  // are on that server, and may be lost if the pair fails over before the
  // standby has them. TRUE for a commit without warning.
  BOOL IsLastCommitConfirmed() const;
  // Whether the server's commits wait for a synchronous standby: 1 yes; 0
  // no although the connection string lists several servers, or the server
  // had one earlier in this session (a pair without its standby); -1 where
  // it cannot be told or there is no pair.
  int GetSynchronousStandby();
  Provider* provider() const;  // internal; null while closed

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

class Column : public Object {
 public:
  CString GetName() const { return m_name; }
  DataTypeEnum GetType() const { return m_type; }
  long GetDefinedSize() const { return m_size; }
  CString m_name;
  DataTypeEnum m_type = adVarWChar;
  long m_size = 0;
};

class Columns : public Object {
 public:
  void Append(const CString& name, DataTypeEnum type, long definedSize);
  long GetCount() const;
  ColumnPtr GetItem(long index) const;  // by position
 private:
  std::vector<ColumnPtr> m_items;
};

// A table of the database (from Tables) or one being defined for
// Tables::Append. A listed table carries its name only; its Columns are empty.
class Table : public Object {
 public:
  Table();
  CString GetName() const { return m_name; }
  void PutName(const CString& name) { m_name = name; }
  ColumnsPtr GetColumns() const { return m_columns; }

 private:
  friend class Tables;
  friend class Catalog;
  CString m_name;
  ColumnsPtr m_columns;
  std::string m_dbName;  // the name as the database holds it, once it exists
};

// A snapshot of the database's tables, read when the catalog hands it out.
class Tables : public Object {
 public:
  long GetCount() const;
  TablePtr GetItem(short index) const;  // by position; out of range throws
  // Creates the table with its columns in the database.
  void Append(const TablePtr& table);
  // Drops the table at that position from the database.
  void Delete(short index);

 private:
  friend class Catalog;
  ConnectionPtr m_connection;
  std::vector<TablePtr> m_items;
};

class Catalog : public Object {
 public:
  void PutActiveConnection(const ConnectionPtr& connection);
  ConnectionPtr GetActiveConnection() const { return m_connection; }
  // Lists the user tables afresh (the current schema on PostgreSQL).
  TablesPtr GetTables();
  // From now on GetTables lists only the tables whose names begin with
  // `prefix`, filtered by the database: a store's own tables, whatever else
  // the database holds. Empty: every table.
  void PutNamePrefix(const CString& prefix);

 private:
  ConnectionPtr m_connection;
  std::string m_prefix;  // UTF-8
};

class Field : public Object {
 public:
  CString GetName() const;
  DataTypeEnum GetType() const;
  long GetDefinedSize() const;
  // Puts a value into the current new row; a text longer than the column's
  // defined size (in characters) is refused with kErrDataOverflow, a text
  // that is not valid code page 936, one holding a NUL and a real the
  // database cannot store with kErrFail.
  void PutValue(const _variant_t& v);
  // As PutValue of a text, without making a variant of it.
  void PutText(std::string_view cp936);
  // The value of the current new row, or of a query's current row (empty
  // for NULL).
  _variant_t GetValue() const;
  // The same into `out`, reusing the room of its text.
  void GetValue(_variant_t& out) const;
  // A query's current text in place, without a copy: code page 936 bytes
  // that stay valid until MoveNext or Close; false (and `out` unchanged)
  // when the value is NULL or a number.
  bool GetTextView(std::string_view& out) const;

 private:
  friend class Recordset;
  friend class Fields;
  Recordset* m_rs = nullptr;  // owner keeps this field alive
  int m_index = 0;
};

class Fields : public Object {
 public:
  long GetCount() const;
  // The field by name (unknown names throw) or by position. What is
  // returned is the collection's own pointer, so that a put costs no count
  // of references: it stays valid while the record set is open; a copy
  // keeps the field past Close.
  const FieldPtr& GetItem(const CString& name) const {
    // A name put by the same CString as before is found at its place, with
    // one comparison of its bytes and no call; the place alone is not
    // enough (a CString may have been changed, or freed and its room
    // reused).
    const char* bytes = name.GetString();
    const Recent& recent = m_recent[RecentSlot(bytes)];
    if (recent.bytes == bytes && recent.index < m_names.size()) {
      const CString& known = m_names[recent.index];
      if (known.GetLength() == name.GetLength() &&
          detail::SameBytes(known.GetString(), bytes, static_cast<size_t>(name.GetLength())))
        return m_items[recent.index];
    }
    return Find(name);
  }
  const FieldPtr& GetItem(long index) const;

 private:
  friend class Recordset;
  static size_t RecentSlot(const char* bytes) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(bytes);
    return ((at >> 4) ^ (at >> 10)) % kRecentNames;
  }
  const FieldPtr& Find(const CString& name) const;
  std::vector<FieldPtr> m_items;
  std::vector<CString> m_names;  // column names, code page 936, by position
  std::vector<uint64_t> m_keys;  // last bytes and length of each name, compared first
  // Where recent names were found, by the address of their bytes: a caller
  // that puts by the same CStrings row after row finds each field with one
  // comparison of its name, no search.
  struct Recent {
    const char* bytes = nullptr;
    size_t index = 0;
  };
  static constexpr size_t kRecentNames = 16;
  mutable Recent m_recent[kRecentNames];
};

class Recordset : public Object {
 public:
  Recordset();
  ~Recordset() override;
  // Opens a table (adCmdTable) for adding rows; reads its row count once.
  void Open(const CString& source, const ConnectionPtr& connection, CursorTypeEnum cursor, LockTypeEnum lock,
            long options);
  // Rows in the table when opened, plus those added since.
  long GetRecordCount() const;
  // Starts a new row; a row started before and not yet updated or cancelled
  // is kept as an added row.
  void AddNew();
  FieldsPtr GetFields() const;
  // Stores every row added since the previous Update in one transaction. A
  // row the database refuses raises the error after the others are stored;
  // it is dropped and no longer counted. A failure of the whole batch (the
  // table gone, the server down) stores nothing and keeps the rows for the
  // next Update.
  void Update();
  // The next Update that stores rows also records seq as key's position
  // (see Connection::ReadProgress), in the same transaction: the rows and
  // the position are committed together or not at all.
  void PutProgress(const CString& key, int64_t seq);
  // Drops the row started by AddNew and not yet complete.
  void CancelUpdate();
  // Positions, counted from 0 in the batch of the last Update, of the rows
  // that the database refused.
  std::vector<long> GetRefusedRows() const;
  // Ends the record set; rows not yet stored by Update are dropped.
  void Close();
  long GetState() const;

  // Opens a query for reading, forward only: the first row is current, or
  // EndOfFile is TRUE when there is none. Field values are then those of
  // the current row; putting values and adding rows raise kErrState, and
  // GetRecordCount is -1 (the rows are not counted). Over a connection
  // opened with "Mode=Read" nothing in the database can change.
  void OpenQuery(const RowQuery& query, const ConnectionPtr& connection);
  // TRUE when no row is current: after the last, or when there was none.
  BOOL GetEndOfFile() const;
  // Makes the next row current.
  void MoveNext();

  struct Impl;  // internal

 private:
  friend class Field;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace ado
