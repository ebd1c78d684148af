// SqliteSession: the SQLite provider's one database handle, its prepared
// transaction statements, and the one place where SQLite's result codes
// become _com_error. A writer opens (and makes) the file in WAL mode; a
// reader (Mode=Read) writes nothing and makes no file, not even the -wal
// and -shm beside the database (see OpenForReading). Used by one thread at
// a time, but for Interrupt; once closed, every call raises
// _com_error(kErrState).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Provider.h"

#pragma GCC visibility push(hidden)
namespace ado::sqlite {

inline constexpr const char* kSource = "SQLite";
inline constexpr int kDefaultBusyTimeoutMs = 5000;

// The one place where SQLite's result codes become _com_error. The message
// is SQLite's own; db may be null when no handle exists.
_com_error SqliteError(sqlite3* db, int rc);

// Errors that concern one row's values: the row is refused, the batch goes on.
bool IsRowRefusal(int rc);

// Column types by SQLite's own affinity rules: "NVARCHAR(50)" => text of
// 50 characters, "INTEGER" => integer, "REAL" / "DOUBLE" => double.
void TypeFromDeclaration(const char* declared, ColumnDef& c);

class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(m_stmt); }

  void Prepare(sqlite3* db, const std::string& sql) {
    sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
    const int rc =
        sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr);
    if (rc != SQLITE_OK) throw SqliteError(db, rc);
  }
  void Finalize() {
    sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
  }
  sqlite3_stmt* get() const { return m_stmt; }

 private:
  sqlite3_stmt* m_stmt = nullptr;
};

// The catalog operations of Provider are the SqliteProvider's; a session
// gives it everything else.
class SqliteSession : public Provider, public std::enable_shared_from_this<SqliteSession> {
 public:
  ~SqliteSession() override { Close(); }
  const char* Name() const override { return kSource; }
  bool StoresNaN() const override { return false; }
  void Interrupt() override;
  // The provider finalizes its own statements first, then calls this: a
  // reader that opens the file again must not step one of the old handle.
  void Close() override;

  void Open(const ConnectionProperties& props);

  sqlite3* Db() const {
    if (!m_db) ThrowError(kErrState, kSource, "The connection is closed");
    return m_db;
  }

  // True while the reader holds the database as immutable.
  bool ReadsImmutable() const { return m_immutable; }
  // Counts the handles opened: a statement of an earlier one is not stepped.
  uint64_t HandlesOpened() const { return m_handles; }
  // True when a -wal is beside a reader's database: a writer has it open.
  bool WalExists() const;
  // Before a statement of a reader: see the note at OpenForReading.
  void NoticeWriter();

  // Runs one of the transaction statements; raises its error.
  void Run(const Statement& st);
  // Ends a transaction that failed, if SQLite has not ended it already.
  void RollBack();
  // Runs a statement to its end; raises its error.
  void Exec(const std::string& sql);

  Statement m_begin, m_commit, m_rollback;

 private:
  void OpenForReading();
  bool HeaderSaysWal();
  void OpenHandle(const std::string& name, int flags, const std::string* file = nullptr);
  void PrepareTransactions();

  sqlite3* m_db = nullptr;
  std::mutex m_closing;  // held while m_db is let go, for Interrupt
  int m_busyMs = kDefaultBusyTimeoutMs;
  std::string m_readPath;    // a reader's database file, empty for a writer
  std::string m_walPath;     // the -wal beside a reader's database file
  bool m_immutable = false;  // a reader holds the file as immutable
  uint64_t m_handles = 0;    // handles opened, the one in m_db the last
};

}  // namespace ado::sqlite
#pragma GCC visibility pop
