// The raw SQLite session the database parts measure the store against.

#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Growth.h"
#include "Ratios.h"

namespace growth {

namespace {

// Does the same work with plain sqlite3 calls on one connection: SQL, listing by prefix, and
// inserts through one kept statement. PrepareInsert has to run before InsertOne or Append100, as
// both go through Bind, which fills, steps and resets that statement. Append100 shares one commit
// among its 100 rows and ignores the table name it is given. A failed open, Exec or insert ends
// the program through Die.
class RawSqlite : public RawDb {
 public:
  explicit RawSqlite(const std::string& file) {
    if (sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
      Die("sqlite3_open_v2");
    Exec("PRAGMA journal_mode=WAL");
    // Unlike WAL mode, which the file remembers, this setting belongs to the connection and has to
    // be given at each open.
    Exec("PRAGMA synchronous=NORMAL");
  }
  ~RawSqlite() override {
    // sqlite3_close refuses to close while a statement is still unfinalized, so this goes first.
    if (m_insert) sqlite3_finalize(m_insert);
    sqlite3_close(m_db);
  }
  void Exec(const std::string& sql) override {
    char* msg = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) Die(sql + ": " + (msg ? msg : ""));
  }
  std::vector<std::string> List(const std::string& prefix) override {
    sqlite3_stmt* st = nullptr;
    // Casting both sides to BLOB counts and compares bytes, so case matters and wildcards in the
    // prefix mean nothing.
    sqlite3_prepare_v2(m_db,
                       "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
                       "ESCAPE '\\' AND substr(CAST(name AS BLOB), 1, length(CAST(?1 AS BLOB))) = CAST(?1 AS BLOB) "
                       "ORDER BY name",
                       -1, &st, nullptr);
    sqlite3_bind_text(st, 1, prefix.data(), static_cast<int>(prefix.size()), SQLITE_STATIC);
    std::vector<std::string> names;
    while (sqlite3_step(st) == SQLITE_ROW)
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return names;
  }
  void PrepareInsert(const std::string& table) override {
    if (m_insert) sqlite3_finalize(m_insert);
    const std::string sql = "INSERT INTO \"" + table + "\" VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &m_insert, nullptr) != SQLITE_OK) Die(sqlite3_errmsg(m_db));
  }
  void Bind(int64_t row) {
    static const std::string kEvent = "周期采样", kTag = "FIC101.PV", kType = "实型";
    char time[32];
    // Row 1799999 gives 17:59:59, and the next one wraps to 08:00:00.
    std::snprintf(time, sizeof time, "2008.03.18 %02d:%02d:%02d", static_cast<int>(8 + row / 180000 % 10),
                  static_cast<int>(row / 3000 % 60), static_cast<int>(row / 50 % 60));
    sqlite3_bind_text(m_insert, 1, kEvent.data(), static_cast<int>(kEvent.size()), SQLITE_STATIC);
    sqlite3_bind_text(m_insert, 2, kTag.data(), static_cast<int>(kTag.size()), SQLITE_STATIC);
    sqlite3_bind_text(m_insert, 3, kType.data(), static_cast<int>(kType.size()), SQLITE_STATIC);
    // time is a local buffer and bindings outlive the reset, so SQLite takes its own copy; the
    // static strings above can be bound by pointer.
    sqlite3_bind_text(m_insert, 4, time, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(m_insert, 5, "", 0, SQLITE_STATIC);
    sqlite3_bind_int(m_insert, 6, 0);
    sqlite3_bind_double(m_insert, 7, 50.125);
    sqlite3_bind_text(m_insert, 8, " ", 1, SQLITE_STATIC);
    if (sqlite3_step(m_insert) != SQLITE_DONE) Die(sqlite3_errmsg(m_db));
    sqlite3_reset(m_insert);
  }
  void InsertOne() override { Bind(0); }  // outside a transaction: it commits
  void Append100(const std::string&, int64_t& row) override {
    Exec("BEGIN");
    for (int i = 0; i < 100; ++i) Bind(row++);
    Exec("COMMIT");
  }

 private:
  sqlite3* m_db = nullptr;
  sqlite3_stmt* m_insert = nullptr;
};

}  // namespace

std::unique_ptr<RawDb> OpenRawSqlite(const std::string& file) { return std::make_unique<RawSqlite>(file); }

}  // namespace growth
