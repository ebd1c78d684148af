// The PostgreSQL provider, over libpq. The connection is made from keyword
// and value arrays, never from a spliced conninfo text, and every statement
// carries its values as bound parameters or COPY data. Tables live in the
// session's current schema. A batch of rows goes in as one COPY; when the
// server refuses a row of it, the batch is stored again row by row in one
// transaction with a savepoint per row, so that only the refused rows stay out.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "postgres/Reader.h"
#include "postgres/Session.h"
#include "postgres/Writer.h"

#pragma GCC visibility push(hidden)
namespace ado::postgres {
namespace {

class PostgresProvider final : public PostgresSession {
 public:
  std::vector<std::string> ListTables(const std::string& prefix) override {
    const char* params[] = {prefix.c_str()};
    const Result r = Exec(
        "SELECT c.relname FROM pg_catalog.pg_class c "
        "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
        "WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p') "
        "AND left(c.relname::text, length($1)) = $1 "
        "ORDER BY c.relname COLLATE \"C\"",
        PGRES_TUPLES_OK, 1, params);
    std::vector<std::string> names;
    const int n = PQntuples(r.get());
    names.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) names.emplace_back(PQgetvalue(r.get(), i, 0));
    return names;
  }

  void CreateTable(const std::string& name, const std::vector<ColumnDef>& columns) override {
    CheckLength(name);
    std::string sql = "CREATE TABLE " + Qualified(name) + " (";
    for (size_t i = 0; i < columns.size(); ++i) {
      const ColumnDef& c = columns[i];
      CheckLength(c.name);
      if (i) sql += ", ";
      sql += QuoteIdentifier(c.name, kSource);
      switch (c.type) {
        case adVarWChar:
          sql += c.size > 0 ? " varchar(" + std::to_string(c.size) + ")" : " varchar";
          break;
        case adInteger:
          sql += " integer";
          break;
        case adDouble:
          sql += " double precision";
          break;
      }
    }
    sql += ")";
    Exec(sql, PGRES_COMMAND_OK);
    // Made just now, with exactly these columns.
    NoteColumns(name, columns);
  }

  void DropTable(const std::string& name) override {
    Exec("DROP TABLE " + Qualified(name), PGRES_COMMAND_OK);
    ForgetTable(name);
  }

  std::unique_ptr<TableWriter> OpenTable(const std::string& name, TableShape& shape) override {
    const std::string table = Qualified(name);
    // The columns of a table this session made or opened before are known:
    // a switch opens a table again and again, and costs no query for them.
    // One dropped since is found out by the insert, which fails.
    if (const std::vector<ColumnDef>* known = KnownColumns(name)) {
      shape.columns = *known;
    } else {
      // Prepared once a session, then only bound and run.
      static const char kColumns[] = "ordella_columns";
      if (!m_columnsPrepared) {
        const Result r(PQprepare(Conn(), kColumns,
                                 "SELECT a.attname, a.atttypid, a.atttypmod FROM pg_catalog.pg_attribute a "
                                 "WHERE a.attrelid = $1::regclass AND a.attnum > 0 AND NOT a.attisdropped "
                                 "ORDER BY a.attnum",
                                 1, nullptr));
        if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) throw Error(r.get());
        m_columnsPrepared = true;
      }
      const char* params[] = {table.c_str()};
      const Result r(PQexecPrepared(Conn(), kColumns, 1, params, nullptr, nullptr, 0));
      if (!r || PQresultStatus(r.get()) != PGRES_TUPLES_OK) throw Error(r.get());
      for (int i = 0; i < PQntuples(r.get()); ++i) {
        ColumnDef c;
        c.name = PQgetvalue(r.get(), i, 0);
        SetType(std::strtoul(PQgetvalue(r.get(), i, 1), nullptr, 10), std::atoi(PQgetvalue(r.get(), i, 2)), c);
        shape.columns.push_back(std::move(c));
      }
      NoteColumns(name, shape.columns);
    }
    if (const long* known = KnownRowCount(name)) {
      shape.rowCount = *known;
    } else {
      const Result r = Exec("SELECT count(*) FROM " + table, PGRES_TUPLES_OK);
      shape.rowCount = std::atol(PQgetvalue(r.get(), 0, 0));
      NoteRowCount(name, shape.rowCount);
    }
    std::string list, params;
    for (size_t i = 0; i < shape.columns.size(); ++i) {
      if (i) {
        list += ", ";
        params += ", ";
      }
      list += QuoteIdentifier(shape.columns[i].name, kSource);
      params += "$" + std::to_string(i + 1);
    }
    return NewWriter(shared_from_this(), shape.columns.size(), name, "COPY " + table + " (" + list + ") FROM STDIN",
                     "INSERT INTO " + table + " (" + list + ") VALUES (" + params + ")");
  }

  std::unique_ptr<RowReader> Select(const SelectQuery& wanted) override {
    return SelectRows(shared_from_this(), wanted);
  }

  int64_t ReadProgress(const std::string& key) override {
    // Two stores making the table at one moment: the later one's CREATE
    // fails on the catalog's unique names, and the table is there.
    try {
      Exec(ProgressCreateSql(), PGRES_COMMAND_OK);
    } catch (const _com_error& e) {
      if (e.Error() == kErrConnection) throw;
      Exec(ProgressCreateSql(), PGRES_COMMAND_OK);
    }
    // Read by a write: its commit waits for a synchronous standby, and
    // once confirmed, every commit before it (one whose answer was lost, or
    // one "committed locally") is on the standby too.
    BeginCommit();
    const Result r = Exec(ProgressConfirmSql(key, kSource), PGRES_TUPLES_OK);
    if (PQntuples(r.get()) > 0) {
      EndCommit();
      return std::strtoll(PQgetvalue(r.get(), 0, 0), nullptr, 10);
    }
    Exec(ProgressInsertSql(key, kSource), PGRES_COMMAND_OK);
    EndCommit();
    return 0;
  }

 private:
  // Column types by their type oid: varchar(n) and char(n) carry n + 4 in
  // the type modifier.
  static void SetType(unsigned long oid, int typmod, ColumnDef& c) {
    c.size = 0;
    switch (oid) {
      case 20:  // int8
      case 21:  // int2
      case 23:  // int4
        c.type = adInteger;
        break;
      case 700:   // float4
      case 701:   // float8
      case 1700:  // numeric
        c.type = adDouble;
        break;
      case 1042:  // bpchar
      case 1043:  // varchar
        c.type = adVarWChar;
        if (typmod >= 4) c.size = typmod - 4;
        break;
      default:
        c.type = adVarWChar;
        break;
    }
  }

  bool m_columnsPrepared = false;  // in this session
};

}  // namespace
}  // namespace ado::postgres
#pragma GCC visibility pop

namespace ado {

std::shared_ptr<Provider> OpenPostgres(const ConnectionProperties& props) {
  auto p = std::make_shared<postgres::PostgresProvider>();
  p->Open(props);
  return p;
}

}  // namespace ado
