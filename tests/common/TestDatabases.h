// How the tests reach their databases and read back what landed there
// without going through the data-access layer: where each test server is
// (ORDELLA_TEST_PG, ORDELLA_TEST_MARIADB), the connection strings that reach
// each kind natively or through ODBC, and the databases' own command-line
// clients, run with the password in their environment. Texts in and out are
// code page 936, like the library's. Stateless and thread-safe.
#pragma once

#include <string>
#include <vector>

#include "dataaccess/ConnectionString.h"
#include "framework/String.h"

namespace testdb {

// A field that held NULL, as the readers below give it unless told otherwise.
extern const char* const kNull;
using Rows = std::vector<std::vector<std::string>>;

// ---- The test servers ----

// The test PostgreSQL cluster's connection string (ORDELLA_TEST_PG), or null
// with the reason in *skip.
const char* PostgresServer(std::string* skip = nullptr);
// The test MariaDB server's (ORDELLA_TEST_MARIADB, an ODBC string), likewise.
const char* MariaDbServer(std::string* skip = nullptr);
// A connection string split into its keys (lower case); false with the
// reason in *error when it does not parse.
bool Properties(const std::string& conn, ado::ConnectionProperties* props, std::string* error);

// ---- Connection strings ----

// {provider: SQLite} => "provider=\"SQLite\";": every value quoted.
CString BuildConnectionString(const ado::ConnectionProperties& props);
// "Provider=SQLite;Data Source=/t/rec.db", or through the SQLite ODBC driver
// "Provider=ODBC;Driver=SQLite3;Database=/t/rec.db" with `odbcOptions`
// (";JournalMode=WAL") after it.
std::string SqliteConnection(const std::string& file, bool odbc, const std::string& odbcOptions = "");
// The native PostgreSQL keys => the same database through the PostgreSQL
// ODBC driver (host becomes server).
ado::ConnectionProperties PostgresOdbcProperties(const ado::ConnectionProperties& native);

// ---- Names and texts in SQL and in the shell ----

// "a\"b" => "\"a\"\"b\""
std::string QuoteName(const std::string& name);
// "it's" => "'it''s'"
std::string Literal(const std::string& text);
// "it's" => "'it'\\''s'"
std::string ShellQuote(const std::string& text);

// ---- The command-line clients ----

// One client of one database. Each Run reads its SQL from a file of its own
// in `dir`, so that runs may overlap.
class Client {
 public:
  // sqlite3 on a file; `bail` stops at the first failing statement.
  static Client Sqlite(const std::string& file, const std::string& dir, bool bail = true);
  // psql with the native keys (host, port, database, user id, password).
  static Client Postgres(const ado::ConnectionProperties& props, const std::string& dir);
  // mariadb with the ODBC keys (server, port, database, uid, pwd), in ANSI
  // mode so that the tests' SQL ("a"."b", standard literals) means the same.
  // Without a database key none is chosen.
  static Client MariaDb(const ado::ConnectionProperties& props, const std::string& dir);

  // How NULL reads back: kNull unless told.
  Client& NullAs(const std::string& text);
  // Runs SQL; returns false with the client's output in *error when it
  // fails. Rows and fields come back whole, even when a value holds a tab,
  // a "|" or a line feed.
  bool Run(const std::string& sql, Rows* rows, std::string* error) const;

 private:
  enum Kind { kSqlite, kPostgres, kMariaDb };
  std::string Command(const std::string& sqlFile) const;
  Kind m_kind = kSqlite;
  std::string m_target;  // the SQLite file, or the database to use
  ado::ConnectionProperties m_props;
  std::string m_dir;
  std::string m_null = kNull;
  bool m_bail = true;
};

// Lines of the fields of each row joined by sep, split again at line feeds
// within values, empty ones left out: a command-line client's screen.
std::vector<std::string> JoinedLines(const Rows& rows, char sep);

}  // namespace testdb
