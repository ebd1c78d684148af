/*
 * Gives a test a throwaway database, the connection string that reaches it, and a way to read it
 * back through a command-line client. TestDb::Make turns a kind into a subclass; the two server
 * classes create a randomly named schema or database in their constructors and drop it in their
 * destructors. Both go through Query, which puts Prologue before the SQL and runs it with Client.
 * The client keeps its SQL files in the temporary folder, so the base class owns that folder: it
 * is made before the subclass needs it and removed after the drop.
 */
#include "TestDb.h"

#include <unistd.h>

#include <cstdlib>
#include <random>

#include "framework/Trace.h"

namespace fs = std::filesystem;

namespace dt {

const char* const kNull = testdb::kNull;

namespace {

std::string RandomName(const char* prefix) {
  std::random_device rd;
  std::string s = prefix;
  // Lower-case letters need no quoting in SQL, so the name can be joined into statements as it is.
  // Ten of them give 26^10, about 1.4e14, names, which keeps parallel runs apart.
  for (int i = 0; i < 10; ++i) s += static_cast<char>('a' + rd() % 26);
  return s;
}

class SqliteDb final : public TestDb {
 public:
  explicit SqliteDb(Kind kind) : TestDb(kind) {}
  CString ConnectionString() const override {
    // The ODBC driver in WAL mode too, so that commits can be counted alike.
    return CString(testdb::SqliteConnection((m_dir / "test.db").string(), odbc(), ";JournalMode=WAL").c_str());
  }
  const char* Provider() const override { return odbc() ? "ODBC SQLite" : "SQLite"; }

 protected:
  testdb::Client Client() const override { return testdb::Client::Sqlite((m_dir / "test.db").string(), m_dir); }
};

class PostgresDb final : public TestDb {
 public:
  PostgresDb(Kind kind, const ado::ConnectionProperties& props) : TestDb(kind), m_props(props) {
    m_schema = RandomName("dt_");
    // Client and Prologue already resolve to this class here, and m_props is set before the body
    // runs. m_ready is still false, so no search_path is sent for a schema that does not exist
    // yet.
    Query("CREATE SCHEMA " + m_schema);
    m_ready = true;
  }
  ~PostgresDb() override {
    if (m_ready) Query("DROP SCHEMA " + m_schema + " CASCADE");
  }
  CString ConnectionString() const override {
    // The test's own schema comes first on the search path, so it is the
    // session's current schema; tests running side by side stay apart.
    if (odbc()) {
      ado::ConnectionProperties p = testdb::PostgresOdbcProperties(m_props);
      // The ODBC driver runs connsettings as SQL once it has connected; libpq takes the same
      // setting as a server option, as below.
      p.Set("connsettings", "SET search_path TO " + m_schema);
      return BuildConnectionString(p);
    }
    ado::ConnectionProperties p = m_props;
    p.Set("options", "-c search_path=" + m_schema);
    return BuildConnectionString(p);
  }
  const char* Provider() const override { return odbc() ? "ODBC PostgreSQL" : "PostgreSQL"; }

 protected:
  std::string Prologue() const override { return m_ready ? "SET search_path TO " + m_schema + ";\n" : std::string(); }
  testdb::Client Client() const override { return testdb::Client::Postgres(m_props, m_dir); }

 private:
  ado::ConnectionProperties m_props;
  std::string m_schema;
  bool m_ready = false;
};

// A database of the test's own on the test MariaDB server, in ANSI mode so
// that the tests' SQL ("a"."b", standard string literals) means the same.
class MariaDb final : public TestDb {
 public:
  explicit MariaDb(const ado::ConnectionProperties& props) : TestDb(kOdbcMariaDb), m_props(props) {
    m_database = RandomName("ordella_dt_");
    Query("CREATE DATABASE " + m_database + " CHARACTER SET utf8mb4 COLLATE utf8mb4_bin;");
    m_ready = true;
  }
  ~MariaDb() override {
    if (m_ready) Query("DROP DATABASE " + m_database + ";");
  }
  CString ConnectionString() const override {
    ado::ConnectionProperties p = m_props;
    p.Set("database", m_database);
    return BuildConnectionString(p);
  }
  const char* Provider() const override { return "ODBC MariaDB"; }

 protected:
  std::string Prologue() const override { return m_ready ? "USE " + m_database + ";\n" : std::string(); }
  testdb::Client Client() const override { return testdb::Client::MariaDb(m_props, m_dir); }

 private:
  ado::ConnectionProperties m_props;
  std::string m_database;
  bool m_ready = false;
};

// The server's keys, or false when it is not there; a string that does
// not parse fails the test.
bool ServerProperties(const char* variable, const char* conn, ado::ConnectionProperties* props) {
  // A null string returns without a failure, so that the caller can skip the test.
  if (!conn) return false;
  std::string error;
  if (testdb::Properties(conn, props, &error)) return true;
  ADD_FAILURE() << variable << ": " << error;
  return false;
}

}  // namespace

TestDb::TestDb(Kind kind) : m_kind(kind) {
  char tmpl[] = "/tmp/ordella-da-XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  m_dir = tmpl;
}

TestDb::~TestDb() {
  std::error_code ec;
  // The error_code overload reports a failed removal instead of throwing, which in a destructor
  // would end the program.
  fs::remove_all(m_dir, ec);
}

std::unique_ptr<TestDb> TestDb::Make(Kind kind, std::string* skip) {
  if (kind == kSqlite || kind == kOdbcSqlite) return std::make_unique<SqliteDb>(kind);
  ado::ConnectionProperties props;
  if (kind == kOdbcMariaDb) {
    if (!MariaDbProperties(&props)) {
      // MariaDbProperties passes on no reason, so the server is asked once more, this time to fill
      // skip.
      testdb::MariaDbServer(skip);
      return nullptr;
    }
    return std::make_unique<MariaDb>(props);
  }
  if (!PostgresProperties(&props)) {
    testdb::PostgresServer(skip);
    return nullptr;
  }
  return std::make_unique<PostgresDb>(kind, props);
}

TestDb::Family TestDb::family() const {
  switch (m_kind) {
    case kSqlite:
    case kOdbcSqlite:
      return kSqliteFile;
    case kPostgres:
    case kOdbcPostgres:
      return kPostgresServer;
    case kOdbcMariaDb:
      break;
  }
  return kMariaDbServer;
}

const char* TestDb::KindName(Kind kind) {
  switch (kind) {
    case kSqlite:
      return "SQLite";
    case kPostgres:
      return "PostgreSQL";
    case kOdbcSqlite:
      return "OdbcSQLite";
    case kOdbcPostgres:
      return "OdbcPostgreSQL";
    case kOdbcMariaDb:
      break;
  }
  return "OdbcMariaDB";
}

bool TestDb::TryQuery(const std::string& sql, Rows* rows, std::string* error) {
  return Client().Run(Prologue() + sql, rows, error);
}

Rows TestDb::Query(const std::string& sql) {
  Rows rows;
  std::string error;
  // ADD_FAILURE does not leave the function, so the caller goes on with whatever rows came back.
  // It also works in constructors, destructors and functions with a result, where the ASSERT
  // macros cannot be used.
  if (!TryQuery(sql, &rows, &error)) ADD_FAILURE() << "query failed: " << sql << "\n" << error;
  return rows;
}

Rows TestDb::ColumnTypes(const std::string& table) {
  if (family() == kMariaDbServer)
    return Query(
        "SELECT column_name, column_type FROM information_schema.columns WHERE table_schema = database() AND "
        "table_name = " +
        Literal(table) + " ORDER BY ordinal_position;");
  if (family() == kSqliteFile)
    return Query("SELECT name, type FROM pragma_table_info(" + Literal(table) + ") ORDER BY cid;");
  // regclass reads its text as an SQL identifier, so the name is quoted first as a name and then
  // as a literal: Tags becomes '"Tags"', where a bare 'Tags' would be folded to tags. System
  // columns have an attnum below 1, and dropped columns stay in the catalog, so both are filtered
  // out.
  return Query("SELECT attname, format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = " +
               Literal(Quote(table)) + "::regclass AND attnum > 0 AND NOT attisdropped ORDER BY attnum;");
}

std::string TestDb::Quote(const std::string& name) { return testdb::QuoteName(name); }

std::string TestDb::Literal(const std::string& text) { return testdb::Literal(text); }

bool PostgresProperties(ado::ConnectionProperties* props) {
  return ServerProperties("ORDELLA_TEST_PG", testdb::PostgresServer(), props);
}

bool MariaDbProperties(ado::ConnectionProperties* props) {
  return ServerProperties("ORDELLA_TEST_MARIADB", testdb::MariaDbServer(), props);
}

CString BuildConnectionString(const ado::ConnectionProperties& props) { return testdb::BuildConnectionString(props); }

// Exceptions of other types pass through to the caller. When nothing is raised, the error with
// code 0 lets the caller's remaining checks run.
ado::_com_error Raised(const std::function<void()>& f) {
  try {
    f();
  } catch (const ado::_com_error& e) {
    return e;
  }
  ADD_FAILURE() << "no _com_error was raised";
  return ado::_com_error(0);
}

TraceCapture::TraceCapture() { fw::SetTraceSink(&TraceCapture::Sink, this); }
// Clears the sink rather than putting an earlier one back, so captures must not overlap.
TraceCapture::~TraceCapture() { fw::SetTraceSink(nullptr, nullptr); }
void TraceCapture::Sink(void* self, const char* text) { static_cast<TraceCapture*>(self)->m_text += text; }

}  // namespace dt
