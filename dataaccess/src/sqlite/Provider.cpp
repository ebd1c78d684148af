// The SQLite provider: an embedded database file, made on first open, in WAL
// mode. Rows are stored with one prepared insert per open table, reused for
// every row, inside BEGIN IMMEDIATE ... COMMIT. A reader (Mode=Read) writes
// nothing and makes no file, not even the -wal and -shm beside the database.
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "LeastRecentlyUsed.h"
#include "sqlite/Reader.h"
#include "sqlite/Session.h"
#include "sqlite/Writer.h"

#pragma GCC visibility push(hidden)
namespace ado::sqlite {
namespace {

class SqliteProvider final : public SqliteSession {
 public:
  ~SqliteProvider() override { Close(); }

  std::vector<std::string> ListTables(const std::string& prefix) override {
    NoticeWriter();
    std::vector<std::string> names = ListTablesOnce(prefix);
    if (ReadsImmutable() && WalExists()) {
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
    insert.lastOpen = ++m_opens;
    auto writer = NewWriter(shared_from_this(), shape.columns.size(), insert.statement);
    KeepRecentInserts();
    return writer;
  }

  std::unique_ptr<RowReader> Select(const SelectQuery& wanted) override {
    return NewReader(shared_from_this(), wanted);
  }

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

  void Close() override {
    m_tableInfo.Finalize();
    m_schemaVersion.Finalize();
    m_inserts.clear();
    SqliteSession::Close();
  }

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

  Statement m_tableInfo;                                      // a table's columns, bound to its name at each open
  Statement m_schemaVersion;                                  // the main database's schema version
  std::unordered_map<std::string, PreparedInsert> m_inserts;  // by table, the last kKeptInserts opened
  uint64_t m_opens = 0;                                       // tables opened in this session
};

}  // namespace
}  // namespace ado::sqlite
#pragma GCC visibility pop

namespace ado {

std::shared_ptr<Provider> OpenSqlite(const ConnectionProperties& props) {
  auto p = std::make_shared<sqlite::SqliteProvider>();
  p->Open(props);
  return p;
}

}  // namespace ado
