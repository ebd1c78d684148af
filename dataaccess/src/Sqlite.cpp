// The SQLite provider: an embedded database file, made on first open, in WAL
// mode. Rows are stored with one prepared insert per open table, reused for
// every row, inside BEGIN IMMEDIATE ... COMMIT. A reader (Mode=Read) writes
// nothing and makes no file, not even the -wal and -shm beside the database.
#include <sqlite3.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "LeastRecentlyUsed.h"
#include "Provider.h"
#include "Select.h"
#include "framework/Codepage.h"
#include "framework/FileFind.h"
#include "framework/Trace.h"

namespace ado {
namespace {

constexpr const char* kSource = "SQLite";
constexpr int kDefaultBusyTimeoutMs = 5000;

// The one place where SQLite's result codes become _com_error. The message
// is SQLite's own; db may be null when no handle exists.
_com_error SqliteError(sqlite3* db, int rc) {
  const char* msg = nullptr;
  if (db && sqlite3_errcode(db) != SQLITE_OK) msg = sqlite3_errmsg(db);
  if (!msg) msg = sqlite3_errstr(rc);
  HRESULT hr = kErrFail;
  switch (rc & 0xFF) {
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      hr = kErrConnection;
      break;
    case SQLITE_TOOBIG:
      hr = kErrDataOverflow;
      break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      hr = kErrTimeout;
      break;
    case SQLITE_ERROR:
      // SQLite gives one code for every statement error; its texts for
      // these two are stable and callers rely on the distinction.
      if (std::strncmp(msg, "no such table", 13) == 0)
        hr = kErrNoSuchTable;
      else if (std::strstr(msg, "already exists"))
        hr = kErrTableExists;
      break;
    default:
      break;
  }
  return _com_error(hr, CString(kSource), ToDescription(msg));
}

// True when a file of that name is there, asked of SQLite's own file layer.
bool FileExists(const std::string& path) {
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  int exists = 0;
  return vfs && vfs->xAccess(vfs, path.c_str(), SQLITE_ACCESS_EXISTS, &exists) == SQLITE_OK && exists;
}

// The URI that opens a file for reading, every byte but the unreserved ones
// escaped, so that a name is never read as a query or an authority:
// "/data/plant 1.db" => "file:///data/plant%201.db?mode=ro",
// "plant#1.db", immutable => "file:plant%231.db?mode=ro&immutable=1".
std::string ReadingUri(const std::string& path, bool immutable) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = !path.empty() && path[0] == '/' ? "file://" : "file:";
  for (const char ch : path) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      uri += ch;
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    }
  }
  uri += immutable ? "?mode=ro&immutable=1" : "?mode=ro";
  return uri;
}

// Errors that concern one row's values: the row is refused, the batch goes on.
bool IsRowRefusal(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:
    case SQLITE_RANGE:
      return true;
    default:
      return false;
  }
}

class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(m_stmt); }

  void Prepare(sqlite3* db, const std::string& sql) {
    sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
    const int rc =
        sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr);
    if (rc != SQLITE_OK) throw SqliteError(db, rc);
  }
  void Finalize() {
    sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
  }
  sqlite3_stmt* get() const { return m_stmt; }

 private:
  sqlite3_stmt* m_stmt = nullptr;
};

class SqliteProvider;

class SqliteWriter final : public TableWriter {
 public:
  SqliteWriter(std::shared_ptr<SqliteProvider> provider, size_t width)
      : m_provider(std::move(provider)), m_width(width) {}
  InsertResult Insert(const Cell* cells, size_t rows, const ProgressMark* mark) override;
  std::shared_ptr<Statement> m_insert;  // shared with the provider's opened tables

 private:
  std::shared_ptr<SqliteProvider> m_provider;
  size_t m_width;
};

class SqliteProvider final : public Provider, public std::enable_shared_from_this<SqliteProvider> {
 public:
  ~SqliteProvider() override { Close(); }
  const char* Name() const override { return kSource; }
  bool StoresNaN() const override { return false; }

  void Open(const ConnectionProperties& props) {
    const std::string* source = props.FindAny({"data source", "datasource", "database", "filename"});
    if (!source || source->empty()) ThrowError(kErrConnection, kSource, "The connection string names no Data Source");
    const char* synchronous = "NORMAL";
    if (const std::string* s = props.Find("synchronous")) {
      const CString v(*s);
      if (v.CompareNoCase("Normal") == 0)
        synchronous = "NORMAL";
      else if (v.CompareNoCase("Full") == 0)
        synchronous = "FULL";
      else if (v.CompareNoCase("Extra") == 0)
        synchronous = "EXTRA";
      else if (v.CompareNoCase("Off") == 0)
        synchronous = "OFF";
      else
        ThrowError(kErrConnection, kSource, "Synchronous is one of Off, Normal, Full and Extra");
    }
    int busyMs = kDefaultBusyTimeoutMs;
    if (const std::string* s = props.Find("busy timeout")) {
      const auto r = std::from_chars(s->data(), s->data() + s->size(), busyMs);
      if (s->empty() || r.ec != std::errc() || r.ptr != s->data() + s->size() || busyMs < 0)
        ThrowError(kErrConnection, kSource, "Busy Timeout is a number of milliseconds");
    }
    const std::string path = fw::Cp936ToUtf8(*source);
    m_busyMs = busyMs;
    if (OpensForReading(props)) {
      m_readPath = path;
      OpenForReading();
      return;
    }
    // A recorder makes the file's folder, as text mode makes its save
    // folder.
    const size_t slash = source->rfind('/');
    if (slash != std::string::npos && slash > 0) CreateFolderPath(CString(source->substr(0, slash)));
    // No SQLITE_OPEN_URI: the Data Source is a file name and nothing else.
    OpenHandle(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &path);
    try {
      Exec("PRAGMA journal_mode=WAL");
      Exec(std::string("PRAGMA synchronous=") + synchronous);
      PrepareTransactions();
    } catch (...) {
      Close();
      throw;
    }
  }

  // A reader makes no file and changes none: not even the journal mode.
  //
  // A WAL database is read through its -shm, which SQLite makes beside the
  // database if it is not there: a reader without write access to the
  // folder cannot, and one with it leaves the -shm and an empty -wal behind,
  // for only the last connection to close removes them and a read-only one
  // may not. Neither is needed when no -wal is there: a connection holds the
  // -wal from its first read to its close, and the last to close copies it
  // into the database and removes it, so without one no connection has the
  // database open and the file alone holds every committed row. Such a file
  // is read as immutable: no -wal, no -shm, no lock. Whether the folder is
  // writable does not matter: it tells whether the -shm could be made, not
  // whether the file can change. With a -wal there, a writer may be live or
  // rows may wait in it, and the database is read the ordinary way, through
  // the -wal and the -shm that are there (read-only if they must be); so is
  // a database in rollback mode (see HeaderSaysWal).
  //
  // A writer may still begin after the open: NoticeWriter, before each
  // statement, reopens the ordinary way once a -wal has appeared, a listing
  // that saw it appear is made again, and a query that saw it appear while
  // it ran fails rather than give rows that may be torn. A writer that
  // opened, wrote and closed between two looks would go unseen; the
  // recorder holds its connection for the whole of its session.
  void OpenForReading() {
    OpenHandle(ReadingUri(m_readPath, true), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, &m_readPath);
    // SQLite's own name for the -wal: beside the file that a link leads to.
    m_walPath = sqlite3_filename_wal(sqlite3_db_filename(m_db, "main"));
    m_immutable = true;
    if (!HeaderSaysWal() || FileExists(m_walPath)) {
      Close();
      OpenHandle(ReadingUri(m_readPath, false), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    }
    try {
      Exec("PRAGMA query_only=1");
      PrepareTransactions();
    } catch (...) {
      Close();
      throw;
    }
  }

  // True while the reader holds the database as immutable.
  bool ReadsImmutable() const { return m_immutable; }
  // Counts the handles opened: a statement of an earlier one is not stepped.
  uint64_t HandlesOpened() const { return m_handles; }
  // True when a -wal is beside a reader's database: a writer has it open.
  bool WalExists() const { return !m_walPath.empty() && FileExists(m_walPath); }

  // Before a statement of a reader: see the note at OpenForReading.
  void NoticeWriter() {
    if (!m_immutable || !WalExists()) return;
    Close();
    OpenForReading();
  }

  std::vector<std::string> ListTables(const std::string& prefix) override {
    NoticeWriter();
    std::vector<std::string> names = ListTablesOnce(prefix);
    if (m_immutable && WalExists()) {
      NoticeWriter();
      names = ListTablesOnce(prefix);
    }
    return names;
  }

  void CreateTable(const std::string& name, const std::vector<ColumnDef>& columns) override {
    std::string sql = "CREATE TABLE " + QuoteIdentifier(name, kSource) + " (";
    for (size_t i = 0; i < columns.size(); ++i) {
      const ColumnDef& c = columns[i];
      if (i) sql += ", ";
      sql += QuoteIdentifier(c.name, kSource);
      switch (c.type) {
        case adVarWChar:
          sql += c.size > 0 ? " NVARCHAR(" + std::to_string(c.size) + ")" : " NVARCHAR";
          break;
        case adInteger:
          sql += " INTEGER";
          break;
        case adDouble:
          sql += " REAL";
          break;
      }
    }
    sql += ")";
    Exec(sql);
  }

  void DropTable(const std::string& name) override {
    Exec("DROP TABLE " + QuoteIdentifier(name, kSource));
    ForgetTable(name);
    m_inserts.erase(name);
  }

  std::unique_ptr<TableWriter> OpenTable(const std::string& name, TableShape& shape) override {
    NoticeWriter();
    sqlite3* db = Db();
    const std::string quoted = QuoteIdentifier(name, kSource);
    // A switch opens tables again and again. While no schema has changed
    // (no table made, dropped or altered, here or by another connection),
    // a table opened before has the same columns and the same insert; its
    // columns are read again otherwise, and a table gone is found so.
    const int version = SchemaVersion();
    const std::vector<ColumnDef>* known = KnownColumns(name);
    PreparedInsert& insert = m_inserts[name];
    if (!known || insert.schemaVersion != version || !insert.statement) {
      std::vector<ColumnDef> columns = ReadColumns(name);
      if (columns.empty()) {
        m_inserts.erase(name);
        ForgetTable(name);
        ThrowError(kErrNoSuchTable, kSource, ToDescription(("no such table: " + name).c_str()));
      }
      std::string sql = "INSERT INTO main." + quoted + " (";
      std::string values;
      for (size_t i = 0; i < columns.size(); ++i) {
        if (i) {
          sql += ", ";
          values += ", ";
        }
        sql += QuoteIdentifier(columns[i].name, kSource);
        values += "?" + std::to_string(i + 1);
      }
      sql += ") VALUES (" + values + ")";
      auto statement = std::make_shared<Statement>();
      statement->Prepare(db, sql);
      insert.schemaVersion = version;
      insert.statement = std::move(statement);
      NoteColumns(name, columns);
      known = KnownColumns(name);
    }
    shape.columns = *known;
    if (const long* known = KnownRowCount(name)) {
      shape.rowCount = *known;
    } else {
      Statement count;
      count.Prepare(db, "SELECT count(*) FROM main." + quoted);
      const int rc = sqlite3_step(count.get());
      if (rc != SQLITE_ROW) throw SqliteError(db, rc);
      shape.rowCount = static_cast<long>(sqlite3_column_int64(count.get(), 0));
      NoteRowCount(name, shape.rowCount);
    }
    auto writer = std::make_unique<SqliteWriter>(shared_from_this(), shape.columns.size());
    writer->m_insert = insert.statement;
    insert.lastOpen = ++m_opens;
    KeepRecentInserts();
    return writer;
  }

  std::unique_ptr<RowReader> Select(const SelectQuery& wanted) override;

  int64_t ReadProgress(const std::string& key) override {
    Exec(ProgressCreateSql());
    sqlite3* db = Db();
    Statement st;
    st.Prepare(db, ProgressSelectSql(key, kSource));
    const int rc = sqlite3_step(st.get());
    if (rc == SQLITE_ROW) return sqlite3_column_int64(st.get(), 0);
    if (rc != SQLITE_DONE) throw SqliteError(db, rc);
    Exec(ProgressInsertSql(key, kSource));
    return 0;
  }

  void Interrupt() override {
    std::lock_guard<std::mutex> hold(m_closing);
    if (m_db) sqlite3_interrupt(m_db);
  }

  void Close() override {
    std::lock_guard<std::mutex> hold(m_closing);
    if (!m_db) return;
    m_begin.Finalize();
    m_commit.Finalize();
    m_rollback.Finalize();
    m_tableInfo.Finalize();
    m_schemaVersion.Finalize();
    m_inserts.clear();
    // A writer may still hold its insert statement: close_v2 waits for it to
    // be finalized before it lets the handle go.
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_immutable = false;
  }

  sqlite3* Db() const {
    if (!m_db) ThrowError(kErrState, kSource, "The connection is closed");
    return m_db;
  }

  // Runs one of the transaction statements; raises its error.
  void Run(const Statement& st) {
    const int rc = sqlite3_step(st.get());
    if (rc == SQLITE_DONE) {
      sqlite3_reset(st.get());
      return;
    }
    _com_error e = SqliteError(m_db, rc);
    sqlite3_reset(st.get());
    throw e;
  }

  // Ends a transaction that failed, if SQLite has not ended it already.
  void RollBack() {
    if (sqlite3_get_autocommit(m_db)) return;
    sqlite3_step(m_rollback.get());
    sqlite3_reset(m_rollback.get());
  }

  // The progress mark inside the writer's transaction.
  void RunMark(const ProgressMark& mark) { Exec(ProgressUpdateSql(mark, kSource)); }

  Statement m_begin, m_commit, m_rollback;
  Statement m_tableInfo;      // a table's columns, bound to its name at each open
  Statement m_schemaVersion;  // the main database's schema version

 private:
  // The insert prepared for a table, and the schema version its columns
  // were read at.
  struct PreparedInsert {
    int schemaVersion = 0;
    std::shared_ptr<Statement> statement;
    uint64_t lastOpen = 0;  // m_opens when the table was last opened
  };
  // A store switches among the tables of a few windows; a statement costs
  // about 2 KiB, and a long session opens a table an hour. The insert of
  // the table opened longest ago goes (a writer still holding it keeps it
  // alive), and is prepared again if that table is opened again.
  static constexpr size_t kKeptInserts = 8;
  void KeepRecentInserts() {
    if (m_inserts.size() <= kKeptInserts) return;
    m_inserts.erase(LeastRecentlyUsed(m_inserts, &PreparedInsert::lastOpen));
  }

  std::vector<std::string> ListTablesOnce(const std::string& prefix) {
    sqlite3* db = Db();
    Statement st;
    st.Prepare(db,
               "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
               "ESCAPE '\\' AND substr(CAST(name AS BLOB), 1, length(CAST(?1 AS BLOB))) = CAST(?1 AS BLOB) "
               "ORDER BY name");
    sqlite3_bind_text(st.get(), 1, prefix.data(), static_cast<int>(prefix.size()), SQLITE_STATIC);
    std::vector<std::string> names;
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(st.get(), 0);
      names.emplace_back(t ? reinterpret_cast<const char*>(t) : "",
                         static_cast<size_t>(sqlite3_column_bytes(st.get(), 0)));
    }
    if (rc != SQLITE_DONE) throw SqliteError(db, rc);
    return names;
  }

  // True when the file's header says WAL: its bytes 18 and 19, the format
  // versions to read and to write it, are 2. A file in rollback mode is read
  // the ordinary way: that makes no file beside it, and its writers' locks
  // and journal, which an immutable reader would not see, are honoured.
  bool HeaderSaysWal() {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(m_db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods)
      return false;
    unsigned char header[20];
    if (file->pMethods->xRead(file, header, sizeof header, 0) != SQLITE_OK) return false;
    return header[18] == 2 && header[19] == 2;
  }

  // Opens m_db; raises SQLite's error, with no handle left.
  // file: the file's name (UTF-8), for the message of a file that cannot
  // be opened, which SQLite does not name.
  void OpenHandle(const std::string& name, int flags, const std::string* file = nullptr) {
    const int rc = sqlite3_open_v2(name.c_str(), &m_db, flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE, nullptr);
    if (rc != SQLITE_OK) {
      _com_error e = SqliteError(m_db, rc);
      sqlite3_close_v2(m_db);
      m_db = nullptr;
      if ((rc & 0xff) == SQLITE_CANTOPEN && file)
        throw _com_error(e.Error(), e.Source(), e.Description() + ": " + ToDescription(*file));
      throw e;
    }
    ++m_handles;
    sqlite3_busy_timeout(m_db, m_busyMs);
  }

  void PrepareTransactions() {
    m_begin.Prepare(m_db, "BEGIN IMMEDIATE");
    m_commit.Prepare(m_db, "COMMIT");
    m_rollback.Prepare(m_db, "ROLLBACK");
  }

  int SchemaVersion() {
    sqlite3* db = Db();
    if (!m_schemaVersion.get()) m_schemaVersion.Prepare(db, "PRAGMA main.schema_version");
    sqlite3_stmt* st = m_schemaVersion.get();
    const int rc = sqlite3_step(st);
    if (rc != SQLITE_ROW) {
      _com_error e = SqliteError(db, rc);
      sqlite3_reset(st);
      throw e;
    }
    const int version = sqlite3_column_int(st, 0);
    sqlite3_reset(st);
    return version;
  }

  std::vector<ColumnDef> ReadColumns(const std::string& name) {
    sqlite3* db = Db();
    // Prepared once a session: a switch opens tables again and again.
    if (!m_tableInfo.get())
      m_tableInfo.Prepare(db, "SELECT name, type FROM pragma_table_info(?1, 'main') ORDER BY cid");
    sqlite3_stmt* info = m_tableInfo.get();
    sqlite3_bind_text(info, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    std::vector<ColumnDef> columns;
    int rc;
    while ((rc = sqlite3_step(info)) == SQLITE_ROW) {
      ColumnDef c;
      const unsigned char* n = sqlite3_column_text(info, 0);
      const unsigned char* t = sqlite3_column_text(info, 1);
      c.name.assign(n ? reinterpret_cast<const char*>(n) : "");
      TypeFromDeclaration(t ? reinterpret_cast<const char*>(t) : "", c);
      columns.push_back(std::move(c));
    }
    // The message is read before the statement is reset for the next open.
    std::optional<_com_error> fault;
    if (rc != SQLITE_DONE) fault = SqliteError(db, rc);
    sqlite3_reset(info);
    sqlite3_clear_bindings(info);
    if (fault) throw *fault;
    return columns;
  }

  std::unordered_map<std::string, PreparedInsert> m_inserts;  // by table, the last kKeptInserts opened
  uint64_t m_opens = 0;                                       // tables opened in this session

  void Exec(const std::string& sql) {
    sqlite3* db = Db();
    Statement st;
    st.Prepare(db, sql);
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) throw SqliteError(db, rc);
  }

 public:
  // Column types by SQLite's own affinity rules: "NVARCHAR(50)" => text of
  // 50 characters, "INTEGER" => integer, "REAL" / "DOUBLE" => double.
  static void TypeFromDeclaration(const char* declared, ColumnDef& c) {
    std::string t(declared);
    for (char& ch : t)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    c.size = 0;
    if (t.find("INT") != std::string::npos) {
      c.type = adInteger;
    } else if (t.find("CHAR") != std::string::npos || t.find("CLOB") != std::string::npos ||
               t.find("TEXT") != std::string::npos) {
      c.type = adVarWChar;
      const size_t open = t.find('(');
      if (open != std::string::npos) {
        long n = 0;
        const char* p = t.c_str() + open + 1;
        while (*p == ' ') ++p;
        const auto r = std::from_chars(p, t.c_str() + t.size(), n);
        if (r.ec == std::errc() && n > 0) c.size = n;
      }
    } else if (t.find("REAL") != std::string::npos || t.find("FLOA") != std::string::npos ||
               t.find("DOUB") != std::string::npos || t.find("NUMERIC") != std::string::npos ||
               t.find("DECIMAL") != std::string::npos) {
      c.type = adDouble;
    } else {
      c.type = adVarWChar;
    }
  }

 private:
  sqlite3* m_db = nullptr;
  std::mutex m_closing;  // held while m_db is let go, for Interrupt
  int m_busyMs = kDefaultBusyTimeoutMs;
  std::string m_readPath;    // a reader's database file, empty for a writer
  std::string m_walPath;     // the -wal beside a reader's database file
  bool m_immutable = false;  // a reader holds the file as immutable
  uint64_t m_handles = 0;    // handles opened, the one in m_db the last
};

// A query's statement, stepped row by row; readers never wait for the
// recorder, nor it for them (WAL).
class SqliteReader final : public RowReader {
 public:
  explicit SqliteReader(std::shared_ptr<SqliteProvider> provider)
      : m_provider(std::move(provider)),
        m_immutable(m_provider->ReadsImmutable()),
        m_handle(m_provider->HandlesOpened()) {}
  const std::vector<ColumnDef>& Columns() const override { return m_columns; }
  bool Step() override {
    sqlite3* db = m_provider->Db();
    // The provider opened the file again because a writer began: this
    // statement's handle is closed, and what it read may be torn.
    if (m_handle != m_provider->HandlesOpened()) ThrowWrittenMeanwhile();
    const int rc = sqlite3_step(m_st.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) {
      if (m_immutable && m_provider->WalExists()) ThrowWrittenMeanwhile();
      return false;
    }
    throw SqliteError(db, rc);
  }
  Cell::Kind ValueAt(size_t i, std::string_view& text, int64_t& n, double& d) const override {
    sqlite3_stmt* st = m_st.get();
    const int c = static_cast<int>(i);
    // A column declared as text holds texts (text affinity makes numbers
    // put into it texts): read at once, NULL being no text.
    if (!m_declaredText[i]) {
      switch (sqlite3_column_type(st, c)) {
        case SQLITE_INTEGER:
          n = sqlite3_column_int64(st, c);
          return Cell::kInt;
        case SQLITE_FLOAT:
          d = sqlite3_column_double(st, c);
          return Cell::kDouble;
        case SQLITE_NULL:
          return Cell::kNull;
        default:
          break;
      }
    }
    const unsigned char* t = sqlite3_column_text(st, c);
    if (!t) return Cell::kNull;
    text = std::string_view(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(st, c)));
    return Cell::kText;
  }

  Statement m_st;
  std::vector<std::string> m_params;  // bound without copies: kept as long as the statement
  std::vector<ColumnDef> m_columns;
  std::vector<bool> m_declaredText;

 private:
  [[noreturn]] static void ThrowWrittenMeanwhile() {
    ThrowError(kErrTimeout, kSource, "The database was written while it was read: read it again");
  }

  std::shared_ptr<SqliteProvider> m_provider;
  bool m_immutable;   // read from a file held as immutable
  uint64_t m_handle;  // the provider's handle the statement was prepared on
};

std::unique_ptr<RowReader> SqliteProvider::Select(const SelectQuery& wanted) {
  static const SqlDialect kDialect{'?', "", "rowid", true, false, '`'};
  NoticeWriter();
  sqlite3* db = Db();
  auto reader = std::make_unique<SqliteReader>(shared_from_this());
  const std::string sql =
      BuildSelect(wanted, "main." + QuoteIdentifier(wanted.table, kSource), kDialect, kSource, reader->m_params);
  reader->m_st.Prepare(db, sql);
  sqlite3_stmt* st = reader->m_st.get();
  for (size_t i = 0; i < reader->m_params.size(); ++i)
    sqlite3_bind_text(st, static_cast<int>(i + 1), reader->m_params[i].data(),
                      static_cast<int>(reader->m_params[i].size()), SQLITE_STATIC);
  for (int i = 0; i < sqlite3_column_count(st); ++i) {
    ColumnDef c;
    const char* name = sqlite3_column_name(st, i);
    const char* declared = sqlite3_column_decltype(st, i);
    c.name = name ? name : "";
    TypeFromDeclaration(declared ? declared : "", c);
    std::string upper(declared ? declared : "");
    for (char& ch : upper)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    reader->m_declaredText.push_back(upper.find("CHAR") != std::string::npos ||
                                     upper.find("TEXT") != std::string::npos ||
                                     upper.find("CLOB") != std::string::npos);
    reader->m_columns.push_back(std::move(c));
  }
  return reader;
}

InsertResult SqliteWriter::Insert(const Cell* cells, size_t rows, const ProgressMark* mark) {
  sqlite3* db = m_provider->Db();
  sqlite3_stmt* insert = m_insert->get();
  m_provider->Run(m_provider->m_begin);
  InsertResult result;
  for (size_t r = 0; r < rows; ++r) {
    const Cell* row = cells + r * m_width;
    for (size_t i = 0; i < m_width; ++i) {
      const Cell& c = row[i];
      const int n = static_cast<int>(i + 1);
      switch (c.kind) {
        case Cell::kNull:
          sqlite3_bind_null(insert, n);
          break;
        case Cell::kText:
          sqlite3_bind_text(insert, n, c.text.data(), static_cast<int>(c.text.size()), SQLITE_STATIC);
          break;
        case Cell::kInt:
          sqlite3_bind_int(insert, n, c.intValue);
          break;
        case Cell::kDouble:
          sqlite3_bind_double(insert, n, c.doubleValue);
          break;
      }
    }
    const int rc = sqlite3_step(insert);
    if (rc == SQLITE_DONE) {
      sqlite3_reset(insert);
      ++result.stored;
      continue;
    }
    _com_error e = SqliteError(db, rc);
    sqlite3_reset(insert);
    if (!IsRowRefusal(rc) || sqlite3_get_autocommit(db)) {
      // Not about this row, or SQLite ended the transaction itself: nothing
      // of the batch is kept.
      m_provider->RollBack();
      throw e;
    }
    result.refusedRows.push_back(r);
    if (!result.refused) result.refused = std::move(e);
  }
  try {
    if (mark) m_provider->RunMark(*mark);
    m_provider->Run(m_provider->m_commit);
  } catch (...) {
    m_provider->RollBack();
    throw;
  }
  return result;
}

}  // namespace

std::shared_ptr<Provider> OpenSqlite(const ConnectionProperties& props) {
  auto p = std::make_shared<SqliteProvider>();
  p->Open(props);
  return p;
}

}  // namespace ado
