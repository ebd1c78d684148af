// A database of a test's own, and a way to read back what landed in it that
// does not go through the data-access layer: an SQLite file in a temporary
// folder, a schema of its own in the test PostgreSQL cluster named by
// ORDELLA_TEST_PG, or a database of its own on the test MariaDB server named
// by ORDELLA_TEST_MARIADB, each queried with the database's command-line
// client. The SQLite file and the PostgreSQL schema are reached through
// their native providers or through ODBC; MariaDB only through ODBC.
// Texts in and out are code page 936, like the layer's.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestDatabases.h"
#include "dataaccess/Ado.h"
#include "dataaccess/ConnectionString.h"

namespace dt {

// A field read back: the text, or kNull.
extern const char* const kNull;
using Rows = std::vector<std::vector<std::string>>;

class TestDb {
 public:
  enum Kind { kSqlite, kPostgres, kOdbcSqlite, kOdbcPostgres, kOdbcMariaDb };
  // The database behind a kind, whatever reaches it.
  enum Family { kSqliteFile, kPostgresServer, kMariaDbServer };
  // Null, with the reason in skip, when the kind cannot be tested here.
  static std::unique_ptr<TestDb> Make(Kind kind, std::string* skip);
  virtual ~TestDb();

  // The connection string that reaches this database.
  virtual CString ConnectionString() const = 0;
  // "SQLite", "PostgreSQL", "ODBC MariaDB"...: the provider's name, the
  // Source of its errors.
  virtual const char* Provider() const = 0;
  Kind kind() const { return m_kind; }
  Family family() const;
  bool odbc() const { return m_kind >= kOdbcSqlite; }
  // "SQLite", "OdbcMariaDb": a test name's part for the kind.
  static const char* KindName(Kind kind);
  const std::filesystem::path& dir() const { return m_dir; }

  // Runs SQL with the database's own client; a failure fails the test.
  Rows Query(const std::string& sql);
  // As Query, but returns false (output in *error) on failure.
  bool TryQuery(const std::string& sql, Rows* rows, std::string* error);
  // Column names and declared types, in order, from the database's catalog:
  // ("位号名", "NVARCHAR(30)") on SQLite, ("位号名", "character varying(30)")
  // on PostgreSQL, ("位号名", "varchar(30)") on MariaDB.
  Rows ColumnTypes(const std::string& table);
  // "a\"b" => "\"a\"\"b\"" (a name), "it's" => "'it''s'" (a text)
  static std::string Quote(const std::string& name);
  static std::string Literal(const std::string& text);

 protected:
  TestDb(Kind kind);
  // The database's own client, reaching this database.
  virtual testdb::Client Client() const = 0;
  virtual std::string Prologue() const { return std::string(); }

  Kind m_kind;
  std::filesystem::path m_dir;
};

// The test cluster's connection string split into its keys, or false.
bool PostgresProperties(ado::ConnectionProperties* props);
// The same for the test MariaDB server (ORDELLA_TEST_MARIADB).
bool MariaDbProperties(ado::ConnectionProperties* props);
// Builds "key=value;…" with every value quoted.
CString BuildConnectionString(const ado::ConnectionProperties& props);

// The _com_error that f raises; a test failure when it raises none.
ado::_com_error Raised(const std::function<void()>& f);

// Collects the traces written while it lives.
class TraceCapture {
 public:
  TraceCapture();
  ~TraceCapture();
  const std::string& text() const { return m_text; }

 private:
  static void Sink(void* self, const char* text);
  std::string m_text;
};

}  // namespace dt
