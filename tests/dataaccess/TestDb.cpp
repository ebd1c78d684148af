/*
 * Gives a test a throwaway database and runs SQL in it through a shell command rather than the
 * layer under test. Make picks the class for a kind; the two server classes create their schema or
 * database in the constructor and drop it in the destructor, both through Query. Query calls
 * TryQuery, which writes Prologue and the SQL to a file in m_dir, runs the text from Command in
 * bash and splits the output into rows. The base class owns m_dir, so the folder exists before the
 * first query and outlives the last.
 */
#include "TestDb.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include "framework/Codepage.h"
#include "framework/Trace.h"

namespace fs = std::filesystem;

namespace dt {

const char* const kNull = "<NULL>";

namespace {

// Fields and rows are separated by the ASCII unit and record separators, so
// that values holding tabs, "|" or line feeds read back whole.
constexpr char kFieldSep = '\x1f';
constexpr char kRowSep = '\x1e';

// A single quote cannot be escaped inside single quotes, so the text is closed, an escaped quote
// added and the text reopened: it's becomes 'it'\''s'. TryQuery quotes the whole of Command's text
// once more for bash -c, so inner values pass through here twice.
std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string RandomName(const char* prefix) {
  std::random_device rd;
  std::string s = prefix;
  // Lower-case letters only, so the name can stand unquoted in SQL and PostgreSQL's folding to
  // lower case leaves it as it is.
  for (int i = 0; i < 10; ++i) s += static_cast<char>('a' + rd() % 26);
  return s;
}

// sqlite3 ends every row with the separator; psql puts it between rows and
// ends with a line feed, so one row holding one empty text is "\n" and no
// row at all is "".
Rows SplitRows(std::string out, bool separatorEndsRows) {
  Rows rows;
  if (out.empty()) return rows;
  if (separatorEndsRows) {
    if (out.back() != kRowSep) out += kRowSep;
  } else {
    // Just one line feed goes, so one that belongs to the last value stays. With U and R for the
    // two separators, "aUbRcUd\n" becomes "aUbRcUdR" and gives the rows (a, b) and (c, d).
    if (out.back() == '\n') out.pop_back();
    out += kRowSep;
  }
  size_t start = 0;
  for (size_t end; (end = out.find(kRowSep, start)) != std::string::npos; start = end + 1) {
    const std::string row = out.substr(start, end - start);
    std::vector<std::string> fields;
    size_t f = 0;
    for (;;) {
      const size_t g = row.find(kFieldSep, f);
      // The field is stored before the test for the end, so an empty row still gives one empty
      // field and a row ending in a separator gives a last empty one.
      fields.push_back(row.substr(f, g == std::string::npos ? std::string::npos : g - f));
      if (g == std::string::npos) break;
      f = g + 1;
    }
    rows.push_back(std::move(fields));
  }
  return rows;
}

class SqliteDb final : public TestDb {
 public:
  explicit SqliteDb(Kind kind) : TestDb(kind) {}
  CString ConnectionString() const override {
    const std::string file = (m_dir / "test.db").string();
    // The ODBC driver in WAL mode too, so that commits can be counted alike.
    if (odbc()) return CString(("Provider=ODBC;Driver=SQLite3;Database=" + file + ";JournalMode=WAL").c_str());
    return CString(("Provider=SQLite;Data Source=" + file).c_str());
  }
  const char* Provider() const override { return odbc() ? "ODBC SQLite" : "SQLite"; }

 protected:
  // With -bail the client stops at the first failing statement and exits with a nonzero status,
  // which is how TryQuery learns of the failure. The $'...' forms are bash quoting.
  std::string Command(const std::string& sqlFile) const override {
    return "sqlite3 -batch -bail -noheader -separator $'\\x1f' -newline $'\\x1e' -nullvalue " + ShellQuote(kNull) +
           " " + ShellQuote((m_dir / "test.db").string()) + " < " + ShellQuote(sqlFile);
  }
};

class PostgresDb final : public TestDb {
 public:
  PostgresDb(Kind kind, const ado::ConnectionProperties& props) : TestDb(kind), m_props(props) {
    m_schema = RandomName("dt_");
    // m_ready is still false here, so Prologue does not name a schema that does not exist yet.
    // Command already reads m_props, which must therefore be set before this call.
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
      // Starts from an empty set instead of a copy of m_props, because the ODBC driver names its
      // keys differently: host becomes server. A key absent from m_props stays absent.
      ado::ConnectionProperties p;
      p.Set("provider", "ODBC");
      p.Set("driver", "PostgreSQL Unicode");
      for (const char* key : {"host", "port", "database", "user id", "password"})
        if (const std::string* v = m_props.Find(key)) p.Set(std::string(key) == "host" ? "server" : key, *v);
      p.Set("connsettings", "SET search_path TO " + m_schema);
      return BuildConnectionString(p);
    }
    ado::ConnectionProperties p = m_props;
    p.Set("options", "-c search_path=" + m_schema);
    return BuildConnectionString(p);
  }
  const char* Provider() const override { return odbc() ? "ODBC PostgreSQL" : "PostgreSQL"; }

 protected:
  // Each query is a new client session, so the search path has to be set every time.
  std::string Prologue() const override { return m_ready ? "SET search_path TO " + m_schema + ";\n" : std::string(); }
  std::string Command(const std::string& sqlFile) const override {
    auto get = [&](const char* key) {
      const std::string* v = m_props.Find(key);
      return v ? *v : std::string();
    };
    const std::string conninfo =
        "host=" + get("host") + " port=" + get("port") + " dbname=" + get("database") + " user=" + get("user id");
    // -X keeps a user's psqlrc from changing the output, -q, -A and -t leave little but the rows,
    // and ON_ERROR_STOP turns the first failing statement into a nonzero exit status.
    return "PGPASSWORD=" + ShellQuote(get("password")) +
           " psql -X -q -A -t -v ON_ERROR_STOP=1 -F $'\\x1f' -R $'\\x1e' -P null=" + ShellQuote(kNull) + " -f " +
           ShellQuote(sqlFile) + " " + ShellQuote(conninfo);
  }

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
    // The binary collation makes 'a' and 'A' differ in comparisons and keys, as they do by default
    // in SQLite and PostgreSQL.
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
  std::string Prologue() const override {
    // Quote and Literal depend on these modes: ANSI_QUOTES makes "a" a name instead of a text, and
    // NO_BACKSLASH_ESCAPES keeps a backslash in a literal as it is, since Literal does not double
    // it.
    return "SET SESSION sql_mode = 'ANSI_QUOTES,STRICT_ALL_TABLES,NO_BACKSLASH_ESCAPES';\n" +
           (m_ready ? "USE " + m_database + ";\n" : std::string());
  }
  // The password goes to the client in its environment, never on its
  // command line. Batch output escapes tabs, line feeds and backslashes.
  std::string Command(const std::string& sqlFile) const override {
    // The client accepts --no-defaults only as its first option.
    return "MYSQL_PWD=" + ShellQuote(Get("pwd")) + " mariadb --no-defaults --batch --skip-column-names -h " +
           ShellQuote(Get("server")) + " -P " + ShellQuote(Get("port")) + " -u " + ShellQuote(Get("uid")) + " < " +
           ShellQuote(sqlFile);
  }

 private:
  std::string Get(const char* key) const {
    const std::string* v = m_props.Find(key);
    return v ? *v : std::string();
  }
  ado::ConnectionProperties m_props;
  std::string m_database;
  bool m_ready = false;
};

// mariadb --batch: rows end with line feeds, fields with tabs, "\t", "\n",
// "\\" and "\0" stand for themselves and NULL is NULL.
Rows SplitBatchRows(const std::string& out) {
  Rows rows;
  std::vector<std::string> row;
  std::string field;
  bool escaped = false;
  // Escapes are resolved before the separators are looked at: a backslash followed by the letter t
  // adds a tab to the field, while a real tab ends it. A doubled backslash gives one, through the
  // last branch of the choice.
  for (const char c : out) {
    if (escaped) {
      field += c == 't' ? '\t' : c == 'n' ? '\n' : c == '0' ? '\0' : c == 'r' ? '\r' : c;
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '\t' || c == '\n') {
      row.push_back(field == "NULL" ? std::string(kNull) : field);
      field.clear();
      // The clear is needed because a moved-from vector has no promised content. Only a line feed
      // completes a row, so empty output gives no rows.
      if (c == '\n') rows.push_back(std::move(row)), row.clear();
    } else {
      field += c;
    }
  }
  return rows;
}

}  // namespace

TestDb::TestDb(Kind kind) : m_kind(kind) {
  char tmpl[] = "/tmp/ordella-da-XXXXXX";
  // mkdtemp writes the final name over the X's, which is why tmpl is a writable array and not a
  // pointer to a literal.
  if (!mkdtemp(tmpl)) std::abort();
  m_dir = tmpl;
}

TestDb::~TestDb() {
  std::error_code ec;
  // The error_code form reports a failed removal without throwing, as an exception must not leave
  // a destructor.
  fs::remove_all(m_dir, ec);
}

std::unique_ptr<TestDb> TestDb::Make(Kind kind, std::string* skip) {
  if (kind == kSqlite || kind == kOdbcSqlite) return std::make_unique<SqliteDb>(kind);
  ado::ConnectionProperties props;
  if (kind == kOdbcMariaDb) {
    // False means that the variable is unset or empty, or that its text did not parse; in the
    // latter case the test has already been marked as failed.
    if (!MariaDbProperties(&props)) {
      *skip = "ORDELLA_TEST_MARIADB is not set: start a server with scripts/mariadb-test-cluster start";
      return nullptr;
    }
    return std::make_unique<MariaDb>(props);
  }
  if (!PostgresProperties(&props)) {
    *skip = "ORDELLA_TEST_PG is not set: start a cluster with scripts/pg-test-cluster start";
    return nullptr;
  }
  return std::make_unique<PostgresDb>(kind, props);
}

TestDb::Family TestDb::family() const {
  // There is no default case, so compilers can warn when a new kind is left out. Without a case of
  // its own it would count as MariaDB.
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

// rows may be null when only success matters; error must not be. On failure *rows is left
// untouched, and on success *error is.
bool TestDb::TryQuery(const std::string& sql, Rows* rows, std::string* error) {
  // A file per call: a test may run a query on a thread of its own while
  // it runs others.
  static std::atomic<int> serial{0};
  const fs::path file = m_dir / ("q" + std::to_string(getpid()) + "_" + std::to_string(serial++) + ".sql");
  // The stream is a temporary that closes at the end of this statement, so the SQL is completely
  // on disk before the client opens it. The client gets UTF-8, not code page 936.
  std::ofstream(file, std::ios::binary) << fw::Cp936ToUtf8(Prologue() + sql) << "\n";
  // popen uses sh, which need not know the $'...' quoting in Command, hence the explicit bash.
  // Error output is joined to the normal output so that it can become the error text.
  const std::string cmd = "bash -c " + ShellQuote(Command(file.string()) + " 2>&1");
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    *error = "popen failed";
    return false;
  }
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The pipe is read to its end first, or a client with much output could block forever. pclose
  // then waits for the client, after which its SQL file can go.
  const int status = pclose(p);
  std::error_code ignored;
  fs::remove(file, ignored);
  if (status != 0) {
    *error = fw::Utf8ToCp936(out).str();
    return false;
  }
  if (!rows) return true;
  // Split while the output is UTF-8: in code page 936 the second byte of a
  // character may be 0x5C, which the batch output's escapes would take.
  *rows = family() == kMariaDbServer ? SplitBatchRows(out) : SplitRows(out, family() == kSqliteFile);
  for (std::vector<std::string>& row : *rows)
    for (std::string& field : row) field = fw::Utf8ToCp936(field).str();
  return true;
}

Rows TestDb::Query(const std::string& sql) {
  Rows rows;
  std::string error;
  // ADD_FAILURE does not stop the test: the caller goes on with an empty result.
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
  // The name is quoted twice: t becomes '"t"', so that regclass keeps its case and finds it on the
  // search path set by Prologue. Dropped columns keep their catalog rows and system columns have
  // negative numbers, so both are filtered out. A missing table fails the query here, while the
  // other two families return no rows.
  return Query("SELECT attname, format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = " +
               Literal(Quote(table)) + "::regclass AND attnum > 0 AND NOT attisdropped ORDER BY attnum;");
}

std::string TestDb::Quote(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    // Going byte by byte is sound in code page 936, where the second byte of a character is 0x40
    // or higher and so cannot be a quote (0x22 or 0x27).
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string TestDb::Literal(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

bool PostgresProperties(ado::ConnectionProperties* props) {
  const char* pg = std::getenv("ORDELLA_TEST_PG");
  // An unset or empty variable is no failure, so callers can skip; a malformed one fails the test.
  if (!pg || !*pg) return false;
  CString error;
  if (!ado::ParseConnectionString(pg, *props, error)) {
    ADD_FAILURE() << "ORDELLA_TEST_PG: " << error.GetString();
    return false;
  }
  return true;
}

bool MariaDbProperties(ado::ConnectionProperties* props) {
  const char* maria = std::getenv("ORDELLA_TEST_MARIADB");
  if (!maria || !*maria) return false;
  CString error;
  if (!ado::ParseConnectionString(maria, *props, error)) {
    ADD_FAILURE() << "ORDELLA_TEST_MARIADB: " << error.GetString();
    return false;
  }
  return true;
}

CString BuildConnectionString(const ado::ConnectionProperties& props) {
  std::string s;
  for (const auto& [key, value] : props.items()) {
    std::string quoted = "\"";
    for (char c : value) {
      // Quoting lets a value hold ";" and doubling keeps its own quotes: the value a"b;c under the
      // key password gives password="a""b;c"; with the closing semicolon included.
      if (c == '"') quoted += '"';
      quoted += c;
    }
    s += key + "=" + quoted + "\";";
  }
  return CString(s.c_str());
}

ado::_com_error Raised(const std::function<void()>& f) {
  try {
    f();
  } catch (const ado::_com_error& e) {
    return e;
  }
  ADD_FAILURE() << "no _com_error was raised";
  // Reached only when f raised nothing. The zero code lets the caller's own checks run on;
  // exceptions of other types pass through.
  return ado::_com_error(0);
}

TraceCapture::TraceCapture() { fw::SetTraceSink(&TraceCapture::Sink, this); }
// Clears the sink instead of restoring an earlier one, so two captures must not overlap.
TraceCapture::~TraceCapture() { fw::SetTraceSink(nullptr, nullptr); }
void TraceCapture::Sink(void* self, const char* text) { static_cast<TraceCapture*>(self)->m_text += text; }

}  // namespace dt
