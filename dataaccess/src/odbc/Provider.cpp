// The ODBC provider, over the unixODBC driver manager and whichever driver
// the connection string names. Statements and names go through the wide
// (UTF-16) entry points, so that they reach the driver whole whatever the
// process locale is, except for drivers that have none (the SQLite ones),
// which take UTF-8 through the narrow ones; values go as UTF-16 or, where a
// driver mangles wide values (MariaDB's), as UTF-8 bytes. Texts cross the
// Provider interface as UTF-8. Values are bound parameters, a batch goes in
// as one array-bound execution where the driver takes parameter arrays, and
// the session runs with autocommit off: every operation ends its own
// transaction.
#include <algorithm>

#include "odbc/Reader.h"
#include "odbc/Session.h"
#include "odbc/Types.h"
#include "odbc/Writer.h"

#pragma GCC visibility push(hidden)
namespace ado::odbc {
namespace {

class OdbcProvider final : public OdbcSession {
 public:
  std::vector<std::string> ListTables(const std::string& prefix) override {
    std::vector<std::string> names;
    Transaction tx(*this);
    {
      Statement st(shared_from_this());
      Check(SQL_HANDLE_STMT, st.get(), ListCall(st.get(), Pattern(prefix) + "%"));
      std::string name;
      while (Fetch(st.get())) {
        if (!GetText(st.get(), 3, name)) continue;
        // The pattern may have matched more ("_" where the driver has no
        // escape): the bytes decide.
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        if (family() == OdbcFamily::kSqlite && StartsWith(name, "sqlite_")) continue;
        names.push_back(name);
      }
    }
    tx.Commit();
    std::sort(names.begin(), names.end());
    return names;
  }

  int64_t ReadProgress(const std::string& key) override {
    const auto create = [&] {
      Transaction tx(*this);
      Execute(ProgressCreateSql());
      tx.Commit();
    };
    // Two stores making the table at one moment: the later one's CREATE
    // can fail on the catalog's unique names (PostgreSQL), and the table
    // is there.
    try {
      create();
    } catch (const _com_error&) {
      if (ConnectionDead()) throw;
      create();
    }
    Transaction tx(*this);
    int64_t seq = 0;
    bool found = false;
    {
      Statement st(shared_from_this());
      Check(SQL_HANDLE_STMT, st.get(), ExecDirect(st.get(), ProgressSelectSql(key, Name())));
      if (Fetch(st.get())) found = GetInteger(st.get(), 1, seq);
    }
    if (!found) Execute(ProgressInsertSql(key, Name()));
    tx.Commit();
    return found ? seq : 0;
  }

  void CreateTable(const std::string& name, const std::vector<ColumnDef>& columns) override {
    CheckLength(name, maxTableName());
    std::string sql = "CREATE TABLE " + Qualified(name) + " (";
    for (size_t i = 0; i < columns.size(); ++i) {
      const ColumnDef& c = columns[i];
      CheckLength(c.name, maxColumnName());
      if (i) sql += ", ";
      sql += Quote(c.name) + " ";
      switch (c.type) {
        case adVarWChar:
          sql += m_types.TextType(*this, c.size);
          break;
        case adInteger:
          sql += m_types.NumberType(*this, adInteger);
          break;
        case adDouble:
          sql += m_types.NumberType(*this, adDouble);
          break;
      }
    }
    sql += ")";
    // Texts are kept as UTF-8 and compared by their bytes, whatever the
    // database's default character set is.
    if (family() == OdbcFamily::kMySql) sql += " DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin";
    Transaction tx(*this);
    Execute(sql);
    tx.Commit();
  }

  void DropTable(const std::string& name) override {
    Transaction tx(*this);
    Execute("DROP TABLE " + Qualified(name));
    tx.Commit();
    ForgetTable(name);
  }

  std::unique_ptr<TableWriter> OpenTable(const std::string& name, TableShape& shape) override;
  std::unique_ptr<RowReader> Select(const SelectQuery& wanted) override {
    return SelectRows(shared_from_this(), wanted);
  }

 private:
  TypeNames m_types;
};

std::unique_ptr<TableWriter> OdbcProvider::OpenTable(const std::string& name, TableShape& shape) {
  const std::string table = Qualified(name);
  Transaction tx(*this);
  {
    // The columns as a query of no rows describes them: a table that is
    // not there gets the driver's own message, and no catalog pattern has
    // to match the name.
    Statement st(shared_from_this());
    Check(SQL_HANDLE_STMT, st.get(), ExecDirect(st.get(), "SELECT * FROM " + table + " WHERE 1 = 0"));
    SQLSMALLINT count = 0;
    Check(SQL_HANDLE_STMT, st.get(), SQLNumResultCols(st.get(), &count));
    for (SQLSMALLINT i = 1; i <= count; ++i) {
      SQLSMALLINT dataType = 0, digits = 0;
      SQLULEN size = 0;
      ColumnDef c;
      Check(SQL_HANDLE_STMT, st.get(),
            Describe(st.get(), static_cast<SQLUSMALLINT>(i), c.name, dataType, size, digits));
      SetType(dataType, size, c);
      shape.columns.push_back(std::move(c));
    }
  }
  if (shape.columns.empty()) ThrowError(kErrNoSuchTable, source().c_str(), ToDescription("no such table: " + name));
  if (const long* known = KnownRowCount(name)) {
    shape.rowCount = *known;
  } else {
    Statement st(shared_from_this());
    Check(SQL_HANDLE_STMT, st.get(), ExecDirect(st.get(), "SELECT count(*) FROM " + table));
    int64_t n = 0;
    if (!Fetch(st.get()) || !GetInteger(st.get(), 1, n)) ThrowError(kErrFail, source().c_str(), "No row count");
    shape.rowCount = static_cast<long>(n);
    NoteRowCount(name, shape.rowCount);
  }
  tx.Commit();
  std::string sql = "INSERT INTO " + table + " (";
  std::string values;
  for (size_t i = 0; i < shape.columns.size(); ++i) {
    if (i) {
      sql += ", ";
      values += ", ";
    }
    sql += Quote(shape.columns[i].name);
    values += "?";
  }
  sql += ") VALUES (" + values + ")";
  return NewWriter(shared_from_this(), shape.columns, sql);
}

}  // namespace
}  // namespace ado::odbc
#pragma GCC visibility pop

namespace ado {

using odbc::kManagerSource;

std::shared_ptr<Provider> OpenOdbc(const ConnectionProperties& props) {
  if (!props.FindAny({"dsn", "driver", "filedsn"}))
    ThrowError(kErrConnection, kManagerSource, "The connection string names no DSN and no Driver");
  auto p = std::make_shared<odbc::OdbcProvider>();
  p->Open(props);
  return p;
}

}  // namespace ado
