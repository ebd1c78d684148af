/*
 * Gives the tests database access independent of the code under test, by running SQL through the
 * sqlite3, psql and mariadb command-line clients. A Client made by one of the three factories
 * holds the target and a working directory. Run writes the SQL to a file there, executes the shell
 * line that Command builds, and splits the output into rows of code page 936 text. The other
 * functions find the test servers through environment variables, build connection strings and
 * quote names, literals and shell words.
 */
#include "TestDatabases.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "framework/Codepage.h"

namespace fs = std::filesystem;

namespace testdb {

const char* const kNull = "<NULL>";

namespace {

// sqlite3 and psql separate fields and rows by the ASCII unit and record
// separators, so that values holding tabs, "|" or line feeds read back whole.
constexpr char kFieldSep = '\x1f';
constexpr char kRowSep = '\x1e';

const char* Server(const char* variable, const char* what, const char* script, std::string* skip) {
  // An empty variable counts as unset. The pointer returned belongs to the environment, so the
  // caller must not free it.
  const char* conn = std::getenv(variable);
  if (conn && *conn) return conn;
  if (skip) *skip = std::string(variable) + " is not set: start a " + what + " with scripts/" + script + " start";
  return nullptr;
}

std::string Get(const ado::ConnectionProperties& props, const char* key) {
  const std::string* v = props.Find(key);
  return v ? *v : std::string();
}

// sqlite3 ends every row with the separator; psql puts it between rows and
// ends with a line feed, so one row holding one empty text is "\n" and no
// row at all is "".
Rows SplitRows(std::string out, bool separatorEndsRows) {
  Rows rows;
  if (out.empty()) return rows;
  // Both branches leave a separator after the last row, so one loop serves both clients.
  if (separatorEndsRows) {
    if (out.back() != kRowSep) out += kRowSep;
  } else {
    // Removes a single line feed, the one psql adds; a value that itself ends in line feeds keeps
    // its own.
    if (out.back() == '\n') out.pop_back();
    out += kRowSep;
  }
  size_t start = 0;
  for (size_t end; (end = out.find(kRowSep, start)) != std::string::npos; start = end + 1) {
    const std::string row = out.substr(start, end - start);
    std::vector<std::string> fields;
    size_t f = 0;
    // Runs at least once, so an empty row becomes one empty field, and two adjacent separators
    // give an empty field between them.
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

// mariadb --batch: rows end with line feeds, fields with tabs, "\t", "\n",
// "\\" and "\0" stand for themselves and NULL is NULL.
Rows SplitBatchRows(const std::string& out, const std::string& null) {
  Rows rows;
  std::vector<std::string> row;
  std::string field;
  bool escaped = false;
  for (const char c : out) {
    if (escaped) {
      // A character without a special meaning stands for itself, which also covers the doubled
      // backslash.
      field += c == 't' ? '\t' : c == 'n' ? '\n' : c == '0' ? '\0' : c == 'r' ? '\r' : c;
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '\t' || c == '\n') {
      row.push_back(field == "NULL" ? null : field);
      field.clear();
      // The moved-from row is cleared so that the next one starts empty. Output after the last
      // line feed is not returned as a row.
      if (c == '\n') rows.push_back(std::move(row)), row.clear();
    } else {
      field += c;
    }
  }
  return rows;
}

}  // namespace

const char* PostgresServer(std::string* skip) { return Server("ORDELLA_TEST_PG", "cluster", "pg-test-cluster", skip); }

const char* MariaDbServer(std::string* skip) {
  return Server("ORDELLA_TEST_MARIADB", "server", "mariadb-test-cluster", skip);
}

bool Properties(const std::string& conn, ado::ConnectionProperties* props, std::string* error) {
  CString why;
  if (ado::ParseConnectionString(conn, *props, why)) return true;
  *error = why.str();
  return false;
}

CString BuildConnectionString(const ado::ConnectionProperties& props) {
  std::string s;
  // Quoting every value, with inner quotes doubled, lets it hold semicolons: a value a"b under key
  // k becomes k="a""b";.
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

std::string SqliteConnection(const std::string& file, bool odbc, const std::string& odbcOptions) {
  // The options are appended as they are, so they must bring their own leading semicolon; the
  // native form ignores them.
  if (odbc) return "Provider=ODBC;Driver=SQLite3;Database=" + file + odbcOptions;
  return "Provider=SQLite;Data Source=" + file;
}

ado::ConnectionProperties PostgresOdbcProperties(const ado::ConnectionProperties& native) {
  ado::ConnectionProperties p;
  p.Set("provider", "ODBC");
  p.Set("driver", "PostgreSQL Unicode");
  // Keys absent from the native properties are left out rather than set empty; host is renamed to
  // server for the driver.
  for (const char* key : {"host", "port", "database", "user id", "password"})
    if (const std::string* v = native.Find(key)) p.Set(std::string(key) == "host" ? "server" : key, *v);
  return p;
}

std::string QuoteName(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Doubles single quotes and leaves backslashes alone: it's becomes 'it''s'. For MariaDB this
// depends on the NO_BACKSLASH_ESCAPES mode that Command sets.
std::string Literal(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// Nothing is special to the shell inside single quotes except the quote itself, so each one closes
// the text, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

Client Client::Sqlite(const std::string& file, const std::string& dir, bool bail) {
  Client c;
  c.m_kind = kSqlite;
  c.m_target = file;
  c.m_dir = dir;
  c.m_bail = bail;
  return c;
}

Client Client::Postgres(const ado::ConnectionProperties& props, const std::string& dir) {
  Client c;
  c.m_kind = kPostgres;
  c.m_props = props;
  c.m_dir = dir;
  return c;
}

// Command reads the keys server, port, uid, pwd and database here, not the host, user id and
// password used for PostgreSQL.
Client Client::MariaDb(const ado::ConnectionProperties& props, const std::string& dir) {
  Client c;
  c.m_kind = kMariaDb;
  c.m_props = props;
  c.m_dir = dir;
  return c;
}

Client& Client::NullAs(const std::string& text) {
  m_null = text;
  return *this;
}

std::string Client::Command(const std::string& sqlFile) const {
  switch (m_kind) {
    case kSqlite:
      // The $'...' separators are bash syntax, which is why Run passes the line to bash
      // explicitly.
      return std::string("sqlite3 -batch ") + (m_bail ? "-bail " : "") +
             "-noheader -separator $'\\x1f' -newline $'\\x1e' -nullvalue " + ShellQuote(m_null) + " " +
             ShellQuote(m_target) + " < " + ShellQuote(sqlFile);
    case kPostgres: {
      const std::string conninfo = "host=" + Get(m_props, "host") + " port=" + Get(m_props, "port") +
                                   " dbname=" + Get(m_props, "database") + " user=" + Get(m_props, "user id");
      // ON_ERROR_STOP makes psql exit with a failure status at the first SQL error, which Run
      // needs to notice it; -X keeps a personal startup file from altering the output.
      return "PGPASSWORD=" + ShellQuote(Get(m_props, "password")) +
             " psql -X -q -A -t -v ON_ERROR_STOP=1 -F $'\\x1f' -R $'\\x1e' -P null=" + ShellQuote(m_null) + " -f " +
             ShellQuote(sqlFile) + " " + ShellQuote(conninfo);
    }
    case kMariaDb:
      break;
  }
  // Batch output escapes tabs, line feeds and backslashes; see SplitBatchRows.
  const std::string database = Get(m_props, "database");
  // The client accepts --no-defaults just as its first option. ANSI_QUOTES makes the double quotes
  // from QuoteName mark identifiers instead of strings.
  return "MYSQL_PWD=" + ShellQuote(Get(m_props, "pwd")) + " mariadb --no-defaults --batch --skip-column-names " +
         "--init-command=" + ShellQuote("SET SESSION sql_mode = 'ANSI_QUOTES,STRICT_ALL_TABLES,NO_BACKSLASH_ESCAPES'") +
         " -h " + ShellQuote(Get(m_props, "server")) + " -P " + ShellQuote(Get(m_props, "port")) + " -u " +
         ShellQuote(Get(m_props, "uid")) + (database.empty() ? "" : " " + ShellQuote(database)) + " < " +
         ShellQuote(sqlFile);
}

bool Client::Run(const std::string& sql, Rows* rows, std::string* error) const {
  // A file per run: a test may run a query on a thread of its own while it
  // runs others.
  static std::atomic<int> serial{0};
  // The process id separates test programs that share a directory, and the atomic counter
  // separates threads within one.
  const fs::path file = fs::path(m_dir) / ("q" + std::to_string(getpid()) + "_" + std::to_string(serial++) + ".sql");
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before the client reads it.
  std::ofstream(file, std::ios::binary) << fw::Cp936ToUtf8(sql) << "\n";
  // Quoted a second time because popen hands the line to sh, which must pass it to bash as one
  // word. Error output is merged in so that it can serve as the error text.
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
  std::error_code ignored;
  // Done before the status check, so the file is removed after a failed run as well.
  fs::remove(file, ignored);
  if (status != 0) {
    *error = fw::Utf8ToCp936(out).str();
    return false;
  }
  if (!rows) return true;
  // Split while the output is UTF-8: in code page 936 the second byte of a
  // character may be 0x5C, which the batch output's escapes would take.
  *rows = m_kind == kMariaDb ? SplitBatchRows(out, m_null) : SplitRows(out, m_kind == kSqlite);
  for (std::vector<std::string>& row : *rows)
    for (std::string& field : row) field = fw::Utf8ToCp936(field).str();
  return true;
}

std::vector<std::string> JoinedLines(const Rows& rows, char sep) {
  std::string text;
  // Values holding line feeds come out as several lines, and empty lines are dropped. With '|' as
  // separator, the row {a, b} and a row whose one field is c, line feed, d give "a|b", "c" and
  // "d".
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) text += (i ? std::string(1, sep) : std::string()) + row[i];
    text += '\n';
  }
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    if (end > start) lines.push_back(text.substr(start, end - start));
  return lines;
}

}  // namespace testdb
