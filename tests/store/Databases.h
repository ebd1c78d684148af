// Databases for the store tests: an SQLite file in a temporary folder, the
// test PostgreSQL cluster (ORDELLA_TEST_PG), each through its native
// provider and through ODBC, and the test MariaDB server
// (ORDELLA_TEST_MARIADB) through ODBC, read back with their own command-line
// clients, not through our data-access layer; and the fixture that runs a
// test on each.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "OrdellaDll.h"
#include "TestDatabases.h"
#include "framework/Framework.h"

namespace fs = std::filesystem;

inline std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

// A text as an SQL literal: "it's" => "'it''s'".
inline std::string Literal(const std::string& text) { return testdb::Literal(text); }

// The keys of a test server's connection string; one that does not parse
// has none.
inline ado::ConnectionProperties Keys(const std::string& conn) {
  ado::ConnectionProperties keys;
  std::string error;
  if (!testdb::Properties(conn, &keys, &error)) ADD_FAILURE() << error;
  return keys;
}

// Waits until every row the store accepted is in the database: the worker
// forwards them in the background.
inline void Forwarded(COrdellaDll& s) {
  CString e;
  ASSERT_TRUE(s.Flush(30000, e)) << e.GetString();
}

// One database to record into and to read back from.
class Db {
 public:
  virtual ~Db() = default;
  virtual CString ConnectionString() const = 0;
  // Runs SQL (code page 936 text) with the database's own client; returns
  // the output lines, fields separated by "|", converted to code page 936.
  // On failure, the client's message in its lines.
  std::vector<std::string> Query(const std::string& sql) {
    testdb::Rows rows;
    std::string error;
    m_lastStatus = Client().Run(sql, &rows, &error) ? 0 : 1;
    if (m_lastStatus != 0) rows = {{error}};
    return testdb::JoinedLines(rows, '|');
  }
  std::string Quote(const std::string& name) const { return testdb::QuoteName(name); }
  virtual std::vector<std::string> Tables() = 0;
  virtual std::vector<std::string> Columns(const std::string& table) = 0;
  long Count(const std::string& table) {
    const auto r = Query("SELECT count(*) FROM " + Quote(table) + ";");
    return r.empty() ? -1 : std::atol(r[0].c_str());
  }
  // `constraint` (", CHECK (…)") lets a test make the database refuse rows.
  void CreateRecordTable(const std::string& name, const std::string& constraint = "") {
    Query("CREATE TABLE " + Quote(name) +
          " (\"事件名\" varchar(50), \"位号名\" varchar(30), \"位号类型\" varchar(10), " +
          "\"记录时间\" varchar(25), \"位号值(布尔型)\" varchar(25), \"位号值(整型)\" integer, " +
          "\"位号值(实型)\" double precision, \"位号值(字符型)\" varchar(50)" + constraint + ");");
  }
  int m_lastStatus = 0;
  fs::path m_dir;

 protected:
  // The database's own client; NULL reads back as it shows on its screen.
  virtual testdb::Client Client() const = 0;
};

class SqliteDb : public Db {
 public:
  explicit SqliteDb(const fs::path& dir, bool odbc = false) : m_odbc(odbc) {
    m_dir = dir;
    m_file = (dir / "rec.db").string();
  }
  CString ConnectionString() const override { return CString(testdb::SqliteConnection(m_file, m_odbc).c_str()); }
  std::vector<std::string> Tables() override {
    auto t = Query("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite%' ORDER BY name;");
    return t;
  }
  std::vector<std::string> Columns(const std::string& table) override {
    std::vector<std::string> out;
    for (const auto& row : Query("PRAGMA table_info(" + Quote(table) + ");")) {
      const auto f = Split(row, '|');
      std::string type = f[2];
      std::transform(type.begin(), type.end(), type.begin(), ::tolower);
      out.push_back(f[1] + " " + type);
    }
    return out;
  }

 protected:
  testdb::Client Client() const override {
    return testdb::Client::Sqlite(m_file, m_dir.string(), /*bail=*/false).NullAs("");
  }

 private:
  std::string m_file;
  bool m_odbc;
};

class PostgresDb : public Db {
 public:
  PostgresDb(const fs::path& dir, const std::string& conn, bool odbc = false) : m_conn(conn) {
    m_dir = dir;
    m_keys = Keys(conn);
    // The same database through the PostgreSQL ODBC driver.
    if (odbc) m_conn = testdb::BuildConnectionString(testdb::PostgresOdbcProperties(m_keys)).str();
  }
  CString ConnectionString() const override { return CString(m_conn.c_str()); }
  std::vector<std::string> Tables() override {
    return Query(
        "SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema() "
        "ORDER BY table_name COLLATE \"C\";");
  }
  std::vector<std::string> Columns(const std::string& table) override {
    std::vector<std::string> out;
    const std::string lit = Literal(table);
    for (const auto& row :
         Query("SELECT column_name, data_type, coalesce(character_maximum_length, 0) FROM information_schema.columns "
               "WHERE table_schema = current_schema() AND table_name = " +
               lit + " ORDER BY ordinal_position;")) {
      const auto f = Split(row, '|');
      std::string type = f[1] == "character varying" ? "varchar(" + f[2] + ")" : f[1];
      out.push_back(f[0] + " " + type);
    }
    return out;
  }

 protected:
  testdb::Client Client() const override { return testdb::Client::Postgres(m_keys, m_dir.string()).NullAs(""); }

 private:
  std::string m_conn;
  ado::ConnectionProperties m_keys;
};

// The test MariaDB server's database, through the MariaDB ODBC driver; read
// back in ANSI mode so that the tests' SQL means the same there.
class MariaDb : public Db {
 public:
  MariaDb(const fs::path& dir, const std::string& conn) : m_conn(conn) {
    m_dir = dir;
    m_keys = Keys(conn);
  }
  CString ConnectionString() const override { return CString(m_conn.c_str()); }
  std::vector<std::string> Tables() override {
    return Query(
        "SELECT table_name FROM information_schema.tables WHERE table_schema = database() "
        "ORDER BY CAST(table_name AS BINARY);");
  }
  std::vector<std::string> Columns(const std::string& table) override {
    std::vector<std::string> out;
    const std::string lit = Literal(table);
    for (const auto& row : Query("SELECT column_name, column_type FROM information_schema.columns "
                                 "WHERE table_schema = database() AND table_name = " +
                                 lit + " ORDER BY ordinal_position;")) {
      const auto f = Split(row, '|');
      if (f.size() == 2) out.push_back(f[0] + " " + f[1]);
    }
    return out;
  }

 protected:
  testdb::Client Client() const override { return testdb::Client::MariaDb(m_keys, m_dir.string()).NullAs("NULL"); }

 private:
  std::string m_conn;
  ado::ConnectionProperties m_keys;
};

// The databases every store test runs on.
inline const char* const kAllDatabases[] = {"SQLite", "PostgreSQL", "OdbcSQLite", "OdbcPostgreSQL", "OdbcMariaDB"};

inline std::string Name(const std::string& prefix, CTime start, UINT hours, int seq) {
  char s[8];
  std::snprintf(s, sizeof s, "%03d", seq);
  const CTime end = start + CTimeSpan(hours * 3600 - 1);
  return prefix + start.Format("%Y%m%d%H%M%S").str() + "_" + end.Format("%Y%m%d%H%M%S").str() + "_" + s;
}

class DbStore : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ordella-db-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    m_dir = tmpl;
    // The spools of this test's stores live with its other files.
    setenv("XDG_STATE_HOME", (m_dir / "state").c_str(), 1);
    const std::string kind = GetParam();
    if (kind == "PostgreSQL" || kind == "OdbcPostgreSQL") {
      const char* pg = std::getenv("ORDELLA_TEST_PG");
      if (!pg || !*pg) GTEST_SKIP() << "ORDELLA_TEST_PG is not set: no test PostgreSQL cluster";
      m_db.reset(new PostgresDb(m_dir, pg, kind == "OdbcPostgreSQL"));
    } else if (kind == "OdbcMariaDB") {
      const char* maria = std::getenv("ORDELLA_TEST_MARIADB");
      if (!maria || !*maria) GTEST_SKIP() << "ORDELLA_TEST_MARIADB is not set: no test MariaDB server";
      m_db.reset(new MariaDb(m_dir, maria));
    } else {
      m_db.reset(new SqliteDb(m_dir, kind == "OdbcSQLite"));
    }
    // A prefix of its own keeps each test's tables apart in the shared cluster.
    std::random_device rd;
    m_prefix = "T";
    for (int i = 0; i < 6; ++i) m_prefix += static_cast<char>('a' + rd() % 26);
  }
  void TearDown() override {
    if (m_db && !Local())
      for (const auto& t : m_db->Tables())
        if (t.rfind(m_prefix, 0) == 0) m_db->Query("DROP TABLE " + m_db->Quote(t) + ";");
    fs::remove_all(m_dir);
  }
  // An SQLite file in the test's folder rather than a shared server.
  bool Local() const { return std::string(GetParam()).find("SQLite") != std::string::npos; }
  int Init(COrdellaDll& s, UINT period = 2, UINT keep = 100) {
    return s.InitializeData(m_db->ConnectionString(), m_prefix.c_str(), 2, period, keep, m_error);
  }
  std::vector<std::string> OurTables() {
    std::vector<std::string> out;
    for (const auto& t : m_db->Tables())
      if (t.rfind(m_prefix, 0) == 0) out.push_back(t);
    return out;
  }

  fs::path m_dir;
  std::unique_ptr<Db> m_db;
  std::string m_prefix;
  CString m_error;
};
