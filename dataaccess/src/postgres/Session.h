// PostgresSession: the PostgreSQL provider's one libpq connection (made from
// keyword and value arrays, never from a spliced conninfo text), the
// statements it runs with their values bound, the inserts it keeps prepared,
// and the one place where libpq's failures become _com_error. Tables live in
// the session's current schema. Used by one thread at a time; once closed,
// every call raises _com_error(kErrState).
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Provider.h"

#pragma GCC visibility push(hidden)
namespace ado::postgres {

inline constexpr const char* kSource = "PostgreSQL";

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// SQLSTATE classes 22 (data exception) and 23 (integrity constraint
// violation) concern the values of one row.
inline bool IsRowRefusal(const char* sqlstate) {
  return sqlstate && (std::strncmp(sqlstate, "22", 2) == 0 || std::strncmp(sqlstate, "23", 2) == 0);
}

// A COPY that a writer keeps open on the session while its batch is still
// being added to (see PostgresWriter::Ahead), so that the server takes the
// first rows in while the later ones are made. Nothing else can run on the
// connection meanwhile: any other use of the session ends that COPY first,
// storing nothing of it, and the writer sends its batch whole at Insert.
class OpenCopy {
 public:
  // Ends the COPY and rolls back its transaction; never throws.
  virtual void Abandon() noexcept = 0;
  // The session is being closed: the COPY ends with the connection.
  virtual void Forget() noexcept = 0;

 protected:
  ~OpenCopy() = default;
};

// The catalog operations of Provider are the PostgresProvider's; a session
// gives it everything else.
class PostgresSession : public Provider, public std::enable_shared_from_this<PostgresSession> {
 public:
  ~PostgresSession() override { Close(); }
  const char* Name() const override { return kSource; }
  void Close() override;
  void Interrupt() override;
  bool IsOpen() const { return m_conn != nullptr; }

  void Open(const ConnectionProperties& props);
  std::string ServerAddress() const override;
  bool LastCommitConfirmed() const override { return m_bCommitConfirmed; }
  int SynchronousStandby() override;

  // Around a commit: a warning the server sends meanwhile leaves it
  // unconfirmed (see LastCommitConfirmed).
  void BeginCommit() { m_bWarned = false; }
  void EndCommit() { m_bCommitConfirmed = !m_bWarned; }

  // The insert of one row prepared for a table (by name, and by its text,
  // which names the columns): a switch between two tables commits each row
  // as one prepared insert, as often as it switches. Made at a table's
  // second single-row commit in this session: the first is sent unprepared,
  // in one round trip where preparing takes two, as a table filled to its
  // end and then left has one such commit only. The server keeps a plan for
  // each, for the whole session, and a long session starts a table an hour:
  // the statement of the table used longest ago is deallocated once more
  // than kKeptInserts are held, and prepared again if that table is used.
  // nullptr: send the text itself this time.
  const char* InsertStatement(const std::string& table, const std::string& sql);

  // The name is this session's own, "ordella_insert_" and a number; an
  // empty one was never prepared.
  void Deallocate(const std::string& name);

  // The connection for a statement of its own: a writer's open COPY is
  // ended first.
  PGconn* Conn() {
    if (m_copy) AbandonCopy();
    if (!m_conn) ThrowError(kErrState, kSource, "The connection is closed");
    return m_conn;
  }

  // The writer whose COPY stays open: the connection as it is, nullptr once
  // closed. Only that writer uses it, until it lets go.
  PGconn* ConnOfCopy() const { return m_conn; }
  void HoldCopy(OpenCopy* copy) { m_copy = copy; }
  void ReleaseCopy(const OpenCopy* copy) {
    if (m_copy == copy) m_copy = nullptr;
  }

  // The one place where libpq's failures become _com_error: the server's
  // primary message (or libpq's own) with the password taken out, in case
  // it is echoed back, say as a user name.
  _com_error Error(const PGresult* res) const;

  // Runs one statement with its values bound; raises unless it ends in expect.
  Result Exec(const std::string& sql, ExecStatusType expect, int nParams = 0, const char* const* params = nullptr);

  std::string Qualified(const std::string& name) const { return m_schema + QuoteIdentifier(name, kSource); }

  // Refuses a name longer than the server keeps: it would cut it.
  void CheckLength(const std::string& name) const;

 private:
  void AbandonCopy() {
    OpenCopy* copy = m_copy;
    m_copy = nullptr;
    copy->Abandon();
  }

  PGconn* m_conn = nullptr;
  OpenCopy* m_copy = nullptr;  // a writer's COPY in progress on m_conn
  // Held while m_conn is let go, so that Interrupt never shuts down a
  // socket that is no longer the session's.
  std::mutex m_closing;
  struct PreparedInsert {
    std::string name, sql;  // name empty: not prepared yet
    uint64_t lastUse = 0;   // m_insertUses when last handed out
  };
  static constexpr size_t kKeptInserts = 8;
  std::unordered_map<std::string, PreparedInsert> m_inserts;  // by table, the last kKeptInserts used
  uint64_t m_insertUses = 0;
  size_t m_nPreparedInserts = 0;  // in this session: names are never used twice
  std::string m_schema;           // quoted current schema and ".", or empty
  std::string m_password;         // UTF-8, only to keep it out of error texts
  size_t m_nHosts = 1;            // servers the connection string lists
  bool m_bWarned = false;         // a WARNING came since BeginCommit
  bool m_bCommitConfirmed = true;
  bool m_bHadStandby = false;  // a synchronous standby was seen in this session

  static void ReceiveNotice(void* session, const PGresult* notice);
  void AddUri(const std::string& uri, std::vector<std::string>& keywords, std::vector<std::string>& values);
};

}  // namespace ado::postgres
#pragma GCC visibility pop
