// The raw PostgreSQL session (libpq) the database parts measure the store
// against.

#include <libpq-fe.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Growth.h"
#include "Ratios.h"
#include "dataaccess/ConnectionString.h"

namespace growth {

namespace {

// Does on one bare libpq connection the work the store is measured against: running SQL, listing
// tables by prefix, single prepared inserts and COPY of 100 rows. The connection string is parsed
// once into fields, from which Connect can open a fresh session. PrepareInsert must come before
// InsertOne on the same session, since a prepared statement ends with its connection. A failed
// connect, Exec or insert ends the program through Die.
class RawPostgres : public RawDb {
 public:
  explicit RawPostgres(const std::string& connection) {
    ado::ConnectionProperties props;
    CString error;
    ado::ParseConnectionString(connection, props, error);
    const auto get = [&](const char* k) { return props.Find(k) ? *props.Find(k) : std::string(); };
    m_host = get("host"), m_port = get("port"), m_db = get("database"), m_user = get("user id");
    m_password = get("password");
    Connect();
  }
  ~RawPostgres() override { PQfinish(m_conn); }
  // On the first call m_conn is null and nothing is closed; a later call ends the old session
  // first. Properties absent from the connection string arrive as empty strings, for which libpq
  // uses its defaults.
  void Connect() {
    if (m_conn) PQfinish(m_conn);
    const char* keywords[] = {"host", "port", "dbname", "user", "password", "client_encoding", nullptr};
    const char* values[] = {m_host.c_str(),     m_port.c_str(), m_db.c_str(), m_user.c_str(),
                            m_password.c_str(), "UTF8",         nullptr};
    m_conn = PQconnectdbParams(keywords, values, 0);
    if (PQstatus(m_conn) != CONNECTION_OK) Die(PQerrorMessage(m_conn));
  }
  void Exec(const std::string& sql) override {
    PGresult* r = PQexec(m_conn, sql.c_str());
    const ExecStatusType s = PQresultStatus(r);
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) Die(sql.substr(0, 80) + ": " + PQresultErrorMessage(r));
    PQclear(r);
  }
  std::vector<std::string> List(const std::string& prefix) override {
    const char* params[] = {prefix.c_str()};
    // The prefix is compared literally, so a % or _ in it matches only itself, and the C collation
    // sorts by bytes whatever the database's locale.
    PGresult* r = PQexecParams(m_conn,
                               "SELECT c.relname FROM pg_catalog.pg_class c "
                               "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                               "WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p') "
                               "AND left(c.relname::text, length($1)) = $1 "
                               "ORDER BY c.relname COLLATE \"C\"",
                               1, nullptr, params, nullptr, nullptr, 0);
    std::vector<std::string> names;
    for (int i = 0; i < PQntuples(r); ++i) names.emplace_back(PQgetvalue(r, i, 0));
    PQclear(r);
    return names;
  }
  void PrepareInsert(const std::string& table) override {
    // A session can hold the name ins only once, so the earlier statement has to go before the
    // next table's is prepared.
    Exec("DEALLOCATE ALL");
    PGresult* r = PQprepare(
        m_conn, "ins", ("INSERT INTO \"" + table + "\" VALUES ($1, $2, $3, $4, $5, $6, $7, $8)").c_str(), 8, nullptr);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) Die(PQresultErrorMessage(r));
    PQclear(r);
  }
  void InsertOne() override {
    const char* values[] = {"ALM1", "FIC101", "整型      ", "2008.03.18 08:00:05", "", "25", "0", " "};
    PGresult* r = PQexecPrepared(m_conn, "ins", 8, values, nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) Die(PQresultErrorMessage(r));
    PQclear(r);
  }
  void Append100(const std::string& table, int64_t& row) override {
    std::string data;
    char line[256];
    for (int i = 0; i < 100; ++i, ++row) {
      // Fifty rows share a second: row 183050 gives 09:01:01. The two adjacent tabs make an empty
      // string, not a NULL.
      std::snprintf(line, sizeof line, "周期采样\tFIC101.PV\t实型\t2008.03.18 %02d:%02d:%02d\t\t0\t50.125\t \n",
                    static_cast<int>(8 + row / 180000 % 10), static_cast<int>(row / 3000 % 60),
                    static_cast<int>(row / 50 % 60));
      data += line;
    }
    PQclear(PQexec(m_conn, ("COPY \"" + table + "\" FROM STDIN").c_str()));
    PQputCopyData(m_conn, data.data(), static_cast<int>(data.size()));
    PQputCopyEnd(m_conn, nullptr);
    // The outcome of the whole COPY is known only after PQputCopyEnd; results are then read until
    // null, because libpq takes no new command before that.
    PGresult* r = PQgetResult(m_conn);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) Die(PQresultErrorMessage(r));
    PQclear(r);
    while ((r = PQgetResult(m_conn))) PQclear(r);
  }

 private:
  std::string m_host, m_port, m_db, m_user, m_password;
  PGconn* m_conn = nullptr;
};

}  // namespace

std::unique_ptr<RawDb> OpenRawPostgres(const std::string& connection) {
  return std::make_unique<RawPostgres>(connection);
}

}  // namespace growth
