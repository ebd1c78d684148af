// OdbcSession: the provider's one connection (made, set up and closed),
// the transactions that its operations end themselves (autocommit is off),
// its statements, and the calls that every part of the provider makes on
// them: names quoted for the driver, texts in the form the driver takes,
// failures turned into _com_error. Statement: one statement handle of it.
// A statement and a writer hold their session alive; once it is closed
// every call raises _com_error(kErrState). Used by one thread at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "Provider.h"
#include "framework/Socket.h"
#include "odbc/Diagnostics.h"
#include "odbc/Driver.h"
#include "odbc/Wide.h"

#pragma GCC visibility push(hidden)
namespace ado::odbc {

inline constexpr const char* kManagerSource = "ODBC";

class OdbcSession;

// A statement handle of the provider's connection. The provider frees every
// statement it still holds when it closes; after that a handle is left
// alone, since the connection it belonged to is gone.
class Statement {
 public:
  explicit Statement(std::shared_ptr<OdbcSession> provider);
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();
  SQLHSTMT get() const;

 private:
  std::shared_ptr<OdbcSession> m_provider;
  SQLHSTMT m_stmt = SQL_NULL_HSTMT;
};

// The catalog operations of Provider are the OdbcProvider's; a session
// gives it everything else.
class OdbcSession : public Provider, public std::enable_shared_from_this<OdbcSession> {
 public:
  ~OdbcSession() override { Close(); }
  const char* Name() const override { return m_source.c_str(); }
  // ODBC has no call that ends a statement blocked on a server that has
  // stopped answering (SQLCancel asks the server); the socket is shut down
  // instead, where the driver's one socket could be told.
  void Interrupt() override;
  bool StoresNaN() const override { return odbc::StoresNaN(m_family); }
  bool StoresInfinity() const override { return odbc::StoresInfinity(m_family); }
  void Close() override;

  void Open(const ConnectionProperties& props);

  bool IsOpen() const { return m_connected; }

  SQLHDBC Dbc() const {
    if (!m_connected) ThrowError(kErrState, m_source.c_str(), "The connection is closed");
    return m_dbc;
  }

  SQLHSTMT NewStatement();
  void FreeStatement(SQLHSTMT st);

  // The one place where ODBC's failures become _com_error: the messages of
  // the driver manager and the driver, with the password taken out in case
  // one of them echoes it, and the driver's DBMS as the source.
  _com_error Error(SQLSMALLINT type, SQLHANDLE handle, HRESULT fallback = kErrFail) const;
  _com_error ErrorFrom(Diagnostics& d, HRESULT fallback = kErrFail) const;
  bool ConnectionDead() const;

  void Check(SQLSMALLINT type, SQLHANDLE handle, SQLRETURN rc) const {
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) throw Error(type, handle);
  }

  // Runs one statement that returns no rows.
  void Execute(const std::string& sql);
  SQLRETURN ExecDirect(SQLHSTMT st, const std::string& sql) const;
  SQLRETURN Prepare(SQLHSTMT st, const std::string& sql) const;

  // SQLTables for the user tables of the current catalog or schema whose
  // names match the pattern.
  SQLRETURN ListCall(SQLHSTMT st, const std::string& pattern) const;

  // Texts as the driver takes them: UTF-16 through the wide entry points,
  // else UTF-8.
  bool wide() const { return m_wide; }
  // Values bound as UTF-16 (SQL_C_WCHAR), else as UTF-8 bytes.
  bool wideValues() const { return m_wideValues; }

  SQLRETURN Describe(SQLHSTMT st, SQLUSMALLINT column, std::string& name, SQLSMALLINT& dataType, SQLULEN& size,
                     SQLSMALLINT& digits) const;

  // True if SQLFetch made a row current.
  bool Fetch(SQLHSTMT st) const {
    const SQLRETURN rc = SQLFetch(st);
    if (rc == SQL_NO_DATA) return false;
    Check(SQL_HANDLE_STMT, st, rc);
    return true;
  }

  // A text column of the current row as UTF-8, read in pieces; false for NULL.
  bool GetText(SQLHSTMT st, SQLUSMALLINT column, std::string& out) const;

  bool GetInteger(SQLHSTMT st, SQLUSMALLINT column, int64_t& out) const {
    SQLBIGINT v = 0;
    SQLLEN indicator = 0;
    Check(SQL_HANDLE_STMT, st, SQLGetData(st, column, SQL_C_SBIGINT, &v, sizeof v, &indicator));
    out = v;
    return indicator != SQL_NULL_DATA;
  }

  bool GetDouble(SQLHSTMT st, SQLUSMALLINT column, double& out) const {
    SQLDOUBLE v = 0;
    SQLLEN indicator = 0;
    Check(SQL_HANDLE_STMT, st, SQLGetData(st, column, SQL_C_DOUBLE, &v, sizeof v, &indicator));
    out = v;
    return indicator != SQL_NULL_DATA;
  }

  // Ends the transaction the statements in its scope ran in: committed if
  // Commit was called, rolled back otherwise.
  class Transaction {
   public:
    explicit Transaction(OdbcSession& p) : m_p(p) { m_p.Dbc(); }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() {
      if (!m_done && m_p.m_connected) SQLEndTran(SQL_HANDLE_DBC, m_p.m_dbc, SQL_ROLLBACK);
    }
    void Commit() {
      m_done = true;
      const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, m_p.Dbc(), SQL_COMMIT);
      if (SQL_SUCCEEDED(rc)) return;
      _com_error e = m_p.Error(SQL_HANDLE_DBC, m_p.m_dbc);
      SQLEndTran(SQL_HANDLE_DBC, m_p.m_dbc, SQL_ROLLBACK);
      throw e;
    }

   private:
    OdbcSession& m_p;
    bool m_done = false;
  };

  std::string Quote(const std::string& name) const;

  std::string Qualified(const std::string& name) const {
    return m_schema.empty() ? Quote(name) : Quote(m_schema) + "." + Quote(name);
  }

  // A name as a catalog function's search pattern that matches only itself
  // (where the driver has an escape for "_" and "%").
  std::string Pattern(const std::string& name) const;

  // Refuses a name longer than the database allows (limit 0: no limit).
  void CheckLength(const std::string& name, SQLUSMALLINT limit) const;

  OdbcFamily family() const { return m_family; }
  bool arrays() const { return m_arrays; }
  const std::string& source() const { return m_source; }
  SQLUSMALLINT maxTableName() const { return m_maxTableName; }
  SQLUSMALLINT maxColumnName() const { return m_maxColumnName; }

 private:
  std::string Info(SQLUSMALLINT what) const;
  SQLUSMALLINT InfoShort(SQLUSMALLINT what) const;
  // What the rest of the provider needs to know of the driver and the
  // database, and the session settings that make it store values as given.
  void Setup(bool readOnly);
  // The family, the source of errors, the text forms, quoting and name
  // limits, as the driver tells them.
  void ReadDriverFacts(const std::string& dbms);
  // What makes each database store values as given, and read-only where
  // asked, in a transaction of its own.
  void SetSessionOptions(bool readOnly);
  // Whether the driver takes parameter arrays.
  bool TakesParameterArrays();

  SQLHENV m_env = SQL_NULL_HENV;
  SQLHDBC m_dbc = SQL_NULL_HDBC;
  bool m_connected = false;
  std::unordered_set<SQLHSTMT> m_statements;
  std::string m_source = kManagerSource;
  OdbcFamily m_family = OdbcFamily::kOther;
  std::string m_quote = "\"";
  std::string m_escape;
  SQLUSMALLINT m_maxTableName = 0, m_maxColumnName = 0;
  std::string m_catalog, m_schema;  // UTF-8; empty: not named in catalog calls
  bool m_wide = true;
  bool m_wideValues = true;
  bool m_arrays = false;
  std::string m_password;  // UTF-8, only to keep it out of error texts
  // The driver's socket, for Interrupt: held for the network drivers when
  // the connection made exactly one new socket in this process.
  fw::SocketHold m_socket;
  std::mutex m_closing;  // held while m_socket is used or let go
};

inline SQLHSTMT Statement::get() const {
  m_provider->Dbc();  // raises once the provider is closed
  return m_stmt;
}

inline bool OdbcSession::GetText(SQLHSTMT st, SQLUSMALLINT column, std::string& out) const {
  out.clear();
  if (!m_wideValues) {
    char buf[1024];
    for (;;) {
      SQLLEN length = 0;
      const SQLRETURN rc = SQLGetData(st, column, SQL_C_CHAR, buf, sizeof buf, &length);
      if (rc == SQL_NO_DATA) return true;
      Check(SQL_HANDLE_STMT, st, rc);
      if (length == SQL_NULL_DATA) return false;
      const size_t room = sizeof buf - 1;
      size_t bytes = length == SQL_NO_TOTAL || length < 0 ? room : static_cast<size_t>(length);
      out.append(buf, std::min(bytes, room));
      if (rc == SQL_SUCCESS) return true;
    }
  }
  SQLWCHAR buf[512];
  for (;;) {
    SQLLEN length = 0;
    const SQLRETURN rc = SQLGetData(st, column, SQL_C_WCHAR, buf, sizeof buf, &length);
    if (rc == SQL_NO_DATA) return true;
    Check(SQL_HANDLE_STMT, st, rc);
    if (length == SQL_NULL_DATA) return false;
    const size_t room = sizeof buf / sizeof buf[0] - 1;
    size_t units = length == SQL_NO_TOTAL || length < 0 ? room : static_cast<size_t>(length) / sizeof(SQLWCHAR);
    if (units > room) units = room;
    // A surrogate pair cut between two pieces is joined by the next.
    if (rc == SQL_SUCCESS_WITH_INFO && units == room && buf[units - 1] >= 0xD800 && buf[units - 1] < 0xDC00) {
      AppendUtf8(buf, units - 1, out);
      // The driver hands the high half again only if asked for less; the
      // rare pair cut this way is written from both halves.
      SQLWCHAR pair[3] = {buf[units - 1], 0, 0};
      SQLLEN rest = 0;
      const SQLRETURN r2 = SQLGetData(st, column, SQL_C_WCHAR, pair + 1, 2 * sizeof(SQLWCHAR), &rest);
      if (!SQL_SUCCEEDED(r2)) {
        AppendUtf8(pair, 1, out);
        return true;
      }
      AppendUtf8(pair, 2, out);
      if (r2 == SQL_SUCCESS) return true;
      continue;
    }
    AppendUtf8(buf, units, out);
    if (rc == SQL_SUCCESS) return true;
  }
}

}  // namespace ado::odbc
#pragma GCC visibility pop
