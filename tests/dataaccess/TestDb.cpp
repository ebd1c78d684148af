#include "TestDb.h"

#include <unistd.h>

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
  SqliteDb() : TestDb(kSqlite) {}
  CString ConnectionString() const override {
    return CString(("Provider=SQLite;Data Source=" + (m_dir / "test.db").string()).c_str());
  }
  const char* Provider() const override { return "SQLite"; }

 protected:
  std::string Command(const std::string& sqlFile) const override {
    return "sqlite3 -batch -bail -noheader -separator $'\\x1f' -newline $'\\x1e' -nullvalue " + ShellQuote(kNull) +
           " " + ShellQuote((m_dir / "test.db").string()) + " < " + ShellQuote(sqlFile);
  }
};

class PostgresDb final : public TestDb {
 public:
  PostgresDb(const ado::ConnectionProperties& props) : TestDb(kPostgres), m_props(props) {
    m_schema = RandomName("dt_");
    Query("CREATE SCHEMA " + m_schema);
    m_ready = true;
  }
  ~PostgresDb() override {
    if (m_ready) Query("DROP SCHEMA " + m_schema + " CASCADE");
  }
  CString ConnectionString() const override {
    ado::ConnectionProperties p = m_props;
    // The test's own schema comes first on the search path, so it is the
    // session's current schema; tests running side by side stay apart.
    p.Set("options", "-c search_path=" + m_schema);
    return BuildConnectionString(p);
  }
  const char* Provider() const override { return "PostgreSQL"; }

 protected:
  std::string Prologue() const override { return m_ready ? "SET search_path TO " + m_schema + ";\n" : std::string(); }
  std::string Command(const std::string& sqlFile) const override {
    auto get = [&](const char* key) {
      const std::string* v = m_props.Find(key);
      return v ? *v : std::string();
    };
    const std::string conninfo =
        "host=" + get("host") + " port=" + get("port") + " dbname=" + get("database") + " user=" + get("user id");
    return "PGPASSWORD=" + ShellQuote(get("password")) +
           " psql -X -q -A -t -v ON_ERROR_STOP=1 -F $'\\x1f' -R $'\\x1e' -P null=" + ShellQuote(kNull) + " -f " +
           ShellQuote(sqlFile) + " " + ShellQuote(conninfo);
  }

 private:
  ado::ConnectionProperties m_props;
  std::string m_schema;
  bool m_ready = false;
};

}  // namespace

TestDb::TestDb(Kind kind) : m_kind(kind) {
  char tmpl[] = "/tmp/ordella-da-XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  m_dir = tmpl;
}

TestDb::~TestDb() {
  std::error_code ec;
  fs::remove_all(m_dir, ec);
}

std::unique_ptr<TestDb> TestDb::Make(Kind kind, std::string* skip) {
  if (kind == kSqlite) return std::make_unique<SqliteDb>();
  ado::ConnectionProperties props;
  if (!PostgresProperties(&props)) {
    *skip = "ORDELLA_TEST_PG is not set: start a cluster with scripts/pg-test-cluster start";
    return nullptr;
  }
  return std::make_unique<PostgresDb>(props);
}

bool TestDb::TryQuery(const std::string& sql, Rows* rows, std::string* error) {
  const fs::path file = m_dir / ("q" + std::to_string(getpid()) + ".sql");
  std::ofstream(file, std::ios::binary) << fw::Cp936ToUtf8(Prologue() + sql) << "\n";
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
  const int status = pclose(p);
  out = fw::Utf8ToCp936(out).str();
  if (status != 0) {
    *error = out;
    return false;
  }
  if (rows) *rows = SplitRows(out, m_kind == kSqlite);
  return true;
}

Rows TestDb::Query(const std::string& sql) {
  Rows rows;
  std::string error;
  if (!TryQuery(sql, &rows, &error)) ADD_FAILURE() << "query failed: " << sql << "\n" << error;
  return rows;
}

Rows TestDb::ColumnTypes(const std::string& table) {
  if (m_kind == kSqlite) return Query("SELECT name, type FROM pragma_table_info(" + Literal(table) + ") ORDER BY cid;");
  return Query("SELECT attname, format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = " +
               Literal(Quote(table)) + "::regclass AND attnum > 0 AND NOT attisdropped ORDER BY attnum;");
}

std::string TestDb::Quote(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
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
  if (!pg || !*pg) return false;
  CString error;
  if (!ado::ParseConnectionString(pg, *props, error)) {
    ADD_FAILURE() << "ORDELLA_TEST_PG: " << error.GetString();
    return false;
  }
  return true;
}

CString BuildConnectionString(const ado::ConnectionProperties& props) {
  std::string s;
  for (const auto& [key, value] : props.items()) {
    std::string quoted = "\"";
    for (char c : value) {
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
  return ado::_com_error(0);
}

TraceCapture::TraceCapture() { fw::SetTraceSink(&TraceCapture::Sink, this); }
TraceCapture::~TraceCapture() { fw::SetTraceSink(nullptr, nullptr); }
void TraceCapture::Sink(void* self, const char* text) { static_cast<TraceCapture*>(self)->m_text += text; }

}  // namespace dt
