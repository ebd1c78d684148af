/*
 * Runs one ODBC session: connects, learns what the driver can do, hands out statement handles and
 * turns failed calls into _com_error. Open makes the environment and the connection, then Setup
 * reads the driver's facts before any SQL runs, since they decide whether text travels as UTF-16
 * or UTF-8. Statement handles are registered in m_statements, so that Close can free those still
 * in use before it disconnects. The lock m_closing guards the socket alone, which lets Interrupt
 * act while another thread is blocked in a driver call.
 */
#include "odbc/Session.h"

#include "TextScan.h"
#include "framework/Codepage.h"
#include "framework/Trace.h"
#include "odbc/ConnectionText.h"

#pragma GCC visibility push(hidden)
namespace ado::odbc {
namespace {

constexpr SQLULEN kLoginTimeoutSeconds = 15;

}  // namespace

// The shared pointer keeps the session alive as long as the statement, whose destructor needs it
// to give the handle back.
Statement::Statement(std::shared_ptr<OdbcSession> provider) : m_provider(std::move(provider)) {
  m_stmt = m_provider->NewStatement();
}

Statement::~Statement() { m_provider->FreeStatement(m_stmt); }

void OdbcSession::Open(const ConnectionProperties& props) {
  const std::string text = OdbcConnectionString(props);
  // Kept only so that ErrorFrom can mask it in messages, hence before the first call that may
  // fail, and as UTF-8 like the text it is looked for in.
  for (const auto& [key, value] : props.items())
    if (key == "password" || key == "pwd") m_password = fw::Cp936ToUtf8(value);
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_env))) {
    m_env = SQL_NULL_HENV;
    ThrowError(kErrConnection, kManagerSource, "The ODBC driver manager cannot be used (no environment)");
  }
  SQLSetEnvAttr(m_env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, m_env, &m_dbc))) {
    m_dbc = SQL_NULL_HDBC;
    // The error is built before Close, which frees the handle that holds the diagnostic records.
    _com_error e = Error(SQL_HANDLE_ENV, m_env, kErrConnection);
    Close();
    throw e;
  }
  // Has to be set before connecting to have any effect on the login. The result is not checked: a
  // driver that does not know the attribute may still connect.
  SQLSetConnectAttrW(m_dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(kLoginTimeoutSeconds), 0);
  const bool readOnly = OpensForReading(props);
  // ODBC treats this mode as a hint that a driver may ignore; SetSessionOptions asks the database
  // itself where the family is known.
  if (readOnly) SQLSetConnectAttrW(m_dbc, SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0);
  // Taken just before the connection is made, so that TakeNew can tell the driver's socket from
  // those already open.
  const std::vector<fw::SocketId> socketsBefore = fw::ListSockets();
  SQLRETURN rc;
  // The family is judged from the connection string here, because the DBMS name can be asked only
  // once connected.
  if (!HasWideEntryPoints(FamilyOfConnection(props))) {
    // The driver manager would narrow UTF-16 to single bytes for a driver
    // without wide entry points, and a file name in the string would name
    // another file; its narrow entry point takes UTF-8.
    std::string narrow = text;
    rc = SQLDriverConnect(m_dbc, nullptr, reinterpret_cast<SQLCHAR*>(narrow.data()),
                          static_cast<SQLSMALLINT>(narrow.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    std::fill(narrow.begin(), narrow.end(), '\0');
  } else {
    WString wide = Wide(text);
    rc = SQLDriverConnectW(m_dbc, nullptr, wide.data(), static_cast<SQLSMALLINT>(wide.size()), nullptr, 0, nullptr,
                           SQL_DRIVER_NOPROMPT);
    // The text held the password: it goes at once.
    std::fill(wide.begin(), wide.end(), SQLWCHAR(0));
  }
  if (!SQL_SUCCEEDED(rc)) {
    _com_error e = Error(SQL_HANDLE_DBC, m_dbc, kErrConnection);
    Close();
    throw e;
  }
  // Set before Setup, so that a failure there makes Close roll back and disconnect, and
  // ConnectionDead does not take the new session for a lost one.
  m_connected = true;
  try {
    Setup(readOnly);
  } catch (...) {
    Close();
    throw;
  }
  // A file database's driver opens no socket: one that another thread made
  // meanwhile must not be taken for its own.
  if (m_family == OdbcFamily::kMySql || m_family == OdbcFamily::kPostgres) {
    std::lock_guard<std::mutex> hold(m_closing);
    if (!m_socket.TakeNew(socketsBefore))
      TRACE("ODBC: the driver's socket is not known; a blocked call cannot be ended\n");
  }
}

// Makes no ODBC call, so it need not wait for the one that is blocked. The lock keeps Close from
// releasing the socket in the middle of the shutdown.
void OdbcSession::Interrupt() {
  std::lock_guard<std::mutex> hold(m_closing);
  m_socket.Shutdown();
}

// Frees children before parents, as ODBC demands: statements, connection, environment. It serves a
// half-finished Open as well as a full session, and a second call finds null handles and an empty
// set.
void OdbcSession::Close() {
  for (SQLHSTMT st : m_statements) SQLFreeHandle(SQL_HANDLE_STMT, st);
  m_statements.clear();
  if (m_dbc != SQL_NULL_HDBC) {
    if (m_connected) {
      // Whatever was not committed is given up, as a lost session would.
      SQLEndTran(SQL_HANDLE_DBC, m_dbc, SQL_ROLLBACK);
      // ODBC refuses to disconnect while a transaction is open (SQLSTATE 25000), so the rollback
      // must come first.
      SQLDisconnect(m_dbc);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
    m_dbc = SQL_NULL_HDBC;
  }
  {
    // Released only after the disconnect, so that a rollback or disconnect that blocks can still
    // be interrupted.
    std::lock_guard<std::mutex> hold(m_closing);
    m_socket.Release();
  }
  m_connected = false;
  if (m_env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, m_env);
  m_env = SQL_NULL_HENV;
}

SQLHSTMT OdbcSession::NewStatement() {
  SQLHSTMT st = SQL_NULL_HSTMT;
  // When a statement cannot be allocated, ODBC leaves the records on its parent, the connection.
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, Dbc(), &st))) throw Error(SQL_HANDLE_DBC, m_dbc, kErrFail);
  m_statements.insert(st);
  return st;
}

// A handle that Close has already freed is no longer in the set, so a Statement outliving Close
// does not free it twice.
void OdbcSession::FreeStatement(SQLHSTMT st) {
  if (m_statements.erase(st)) SQLFreeHandle(SQL_HANDLE_STMT, st);
}

_com_error OdbcSession::Error(SQLSMALLINT type, SQLHANDLE handle, HRESULT fallback) const {
  Diagnostics d = ReadDiagnostics(type, handle, m_wide);
  return ErrorFrom(d, fallback);
}

// A specific code from ResultFor stands; only kErrFail gives way to the fallback. If that is
// kErrFail too, the connection is asked whether it is dead, and a lost one is reported as
// kErrConnection.
_com_error OdbcSession::ErrorFrom(Diagnostics& d, HRESULT fallback) const {
  HRESULT hr = ResultFor(d);
  if (hr == kErrFail) hr = fallback;
  if (hr == kErrFail && ConnectionDead()) hr = kErrConnection;
  if (d.message.empty()) d.message = "The ODBC call failed with no message";
  if (!m_password.empty()) {
    for (size_t at; (at = d.message.find(m_password)) != std::string::npos;)
      d.message.replace(at, m_password.size(), "********");
  }
  std::string text = d.message;
  if (!d.state.empty()) text += " (SQLSTATE " + d.state + ")";
  return _com_error(hr, CString(m_source.c_str()), ToDescription(text));
}

// A driver that cannot answer counts as alive, so the caller keeps its original error.
bool OdbcSession::ConnectionDead() const {
  if (!m_connected) return true;
  SQLUINTEGER dead = SQL_CD_FALSE;
  if (!SQL_SUCCEEDED(SQLGetConnectAttrW(m_dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr))) return false;
  return dead == SQL_CD_TRUE;
}

void OdbcSession::Execute(const std::string& sql) {
  Statement st(shared_from_this());
  Check(SQL_HANDLE_STMT, st.get(), ExecDirect(st.get(), sql));
}

// The length is passed, so no terminator is relied on: bytes for the narrow call, UTF-16 units for
// the wide one. "é" counts 2 in the first and 1 in the second.
SQLRETURN OdbcSession::ExecDirect(SQLHSTMT st, const std::string& sql) const {
  if (!m_wide)
    return SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.data())),
                         static_cast<SQLINTEGER>(sql.size()));
  WString w = Wide(sql);
  return SQLExecDirectW(st, w.data(), static_cast<SQLINTEGER>(w.size()));
}

SQLRETURN OdbcSession::Prepare(SQLHSTMT st, const std::string& sql) const {
  if (!m_wide)
    return SQLPrepare(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.data())),
                      static_cast<SQLINTEGER>(sql.size()));
  // The copy may go when the call returns, unlike bound parameter buffers, which the driver reads
  // at execution.
  WString w = Wide(sql);
  return SQLPrepareW(st, w.data(), static_cast<SQLINTEGER>(w.size()));
}

// An empty catalog or schema goes as null, which means no restriction; to ODBC an empty string
// would mean only tables that have none. The caller escapes the pattern beforehand.
SQLRETURN OdbcSession::ListCall(SQLHSTMT st, const std::string& pattern) const {
  auto arg = [](const std::string& v) { return v.empty() ? nullptr : const_cast<char*>(v.c_str()); };
  auto len = [](const std::string& v) { return static_cast<SQLSMALLINT>(v.size()); };
  static const std::string kType = "TABLE";
  if (!m_wide)
    return SQLTables(st, reinterpret_cast<SQLCHAR*>(arg(m_catalog)), len(m_catalog),
                     reinterpret_cast<SQLCHAR*>(arg(m_schema)), len(m_schema),
                     reinterpret_cast<SQLCHAR*>(const_cast<char*>(pattern.c_str())), len(pattern),
                     reinterpret_cast<SQLCHAR*>(const_cast<char*>(kType.c_str())), len(kType));
  WString catalog = Wide(m_catalog), schema = Wide(m_schema), wp = Wide(pattern), type = Wide(kType);
  return SQLTablesW(st, catalog.empty() ? nullptr : catalog.data(), static_cast<SQLSMALLINT>(catalog.size()),
                    schema.empty() ? nullptr : schema.data(), static_cast<SQLSMALLINT>(schema.size()), wp.data(),
                    static_cast<SQLSMALLINT>(wp.size()), type.data(), static_cast<SQLSMALLINT>(type.size()));
}

SQLRETURN OdbcSession::Describe(SQLHSTMT st, SQLUSMALLINT column, std::string& name, SQLSMALLINT& dataType,
                                SQLULEN& size, SQLSMALLINT& digits) const {
  SQLSMALLINT nameLength = 0, nullable = 0;
  SQLRETURN rc;
  if (m_wide) {
    SQLWCHAR w[256];
    rc = SQLDescribeColW(st, column, w, 256, &nameLength, &dataType, &size, &digits, &nullable);
    // For a name cut to the buffer the driver reports the full length, say 300, so it is clamped
    // to the 255 units that were really written.
    if (SQL_SUCCEEDED(rc)) name = Utf8(w, static_cast<size_t>(std::clamp<SQLSMALLINT>(nameLength, 0, 255)));
  } else {
    SQLCHAR n[1024];
    rc = SQLDescribeCol(st, column, n, 1024, &nameLength, &dataType, &size, &digits, &nullable);
    if (SQL_SUCCEEDED(rc))
      name.assign(reinterpret_cast<const char*>(n), static_cast<size_t>(std::clamp<SQLSMALLINT>(nameLength, 0, 1023)));
  }
  return rc;
}

// Doubles each quote inside the name: with " as the quote, a"b becomes "a""b". Comparing by
// m_quote.size() allows for a quote of more than one character.
std::string OdbcSession::Quote(const std::string& name) const {
  if (name.find('\0') != std::string::npos)
    ThrowError(kErrFail, m_source.c_str(), "A name may not hold a NUL character");
  if (m_quote.empty()) return name;
  std::string out = m_quote;
  for (size_t at = 0; at < name.size();) {
    if (name.compare(at, m_quote.size(), m_quote) == 0) {
      out += m_quote + m_quote;
      at += m_quote.size();
    } else {
      out += name[at++];
    }
  }
  return out + m_quote;
}

std::string OdbcSession::Pattern(const std::string& name) const {
  std::string escaped;
  for (const char c : name) {
    if (!m_escape.empty() && (c == '_' || c == '%' || m_escape.find(c) != std::string::npos)) escaped += m_escape;
    escaped += c;
  }
  return escaped;
}

std::string OdbcSession::Info(SQLUSMALLINT what) const {
  SQLWCHAR buf[256] = {};
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetInfoW(m_dbc, what, buf, sizeof buf, &length))) return std::string();
  // SQLGetInfoW gives the length in bytes: 10 for "MySQL", hence 5 units. The cap of 255 covers a
  // value that was cut.
  return Utf8(buf, std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)) / sizeof(SQLWCHAR), 255));
}

// Zero stands for a failed call as well as for no known limit, and CheckLength lets any name pass
// on it.
SQLUSMALLINT OdbcSession::InfoShort(SQLUSMALLINT what) const {
  SQLUSMALLINT v = 0;
  if (!SQL_SUCCEEDED(SQLGetInfoW(m_dbc, what, &v, sizeof v, nullptr))) return 0;
  return v;
}

// The order matters: the facts give m_source for error texts and m_wide for ExecDirect, and
// autocommit must be off before SetSessionOptions opens its transaction.
void OdbcSession::Setup(bool readOnly) {
  const std::string dbms = Info(SQL_DBMS_NAME);
  ReadDriverFacts(dbms);
  Check(SQL_HANDLE_DBC, m_dbc,
        SQLSetConnectAttrW(m_dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
  SetSessionOptions(readOnly);
  m_arrays = TakesParameterArrays();
  TRACE("ODBC: connected to %s (%s), parameter arrays %s\n", dbms.c_str(), Info(SQL_DRIVER_NAME).c_str(),
        m_arrays ? "yes" : "no");
}

void OdbcSession::ReadDriverFacts(const std::string& dbms) {
  m_family = OdbcFamilyOf(dbms);
  m_source = "ODBC " + (dbms.empty() ? Info(SQL_DRIVER_NAME) : dbms);
  m_wide = HasWideEntryPoints(m_family);
  m_wideValues = TakesWideValues(m_family);
  m_quote = Info(SQL_IDENTIFIER_QUOTE_CHAR);
  // A single blank is how ODBC says that the driver does not support quoted identifiers.
  if (m_quote == " ") m_quote.clear();
  m_escape = Info(SQL_SEARCH_PATTERN_ESCAPE);
  m_maxTableName = InfoShort(SQL_MAX_TABLE_NAME_LEN);
  m_maxColumnName = InfoShort(SQL_MAX_COLUMN_NAME_LEN);
}

void OdbcSession::SetSessionOptions(bool readOnly) {
  Transaction tx(*this);
  switch (m_family) {
    // The server's own modes are kept and these appended. If there were none, the joined text
    // would begin with a comma, which TRIM removes.
    case OdbcFamily::kMySql: {
      // Strict: a text too long for its column is refused, never cut;
      // no backslash escapes and ANSI quotes: the statements are standard
      // SQL ("ESCAPE '\'", "a"."b").
      Execute(
          "SET SESSION sql_mode = TRIM(BOTH ',' FROM CONCAT(@@SESSION.sql_mode, "
          "',STRICT_ALL_TABLES,NO_BACKSLASH_ESCAPES,ANSI_QUOTES'))");
      if (readOnly) Execute("SET SESSION TRANSACTION READ ONLY");
      SQLWCHAR buf[256] = {};
      SQLINTEGER length = 0;
      if (SQL_SUCCEEDED(SQLGetConnectAttrW(m_dbc, SQL_ATTR_CURRENT_CATALOG, buf, sizeof buf, &length)) && length > 0)
        m_catalog = Utf8(buf, std::min<size_t>(static_cast<size_t>(length) / sizeof(SQLWCHAR), 255));
      break;
    }
    case OdbcFamily::kPostgres: {
      if (readOnly) Execute("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");
      Statement st(shared_from_this());
      Check(SQL_HANDLE_STMT, st.get(), ExecDirect(st.get(), "SELECT current_schema()"));
      std::string schema;
      // current_schema() is NULL when the search path names no existing schema; m_schema then
      // stays unset and ListCall does not restrict by it.
      if (Fetch(st.get()) && GetText(st.get(), 1, schema)) m_schema = schema;
      break;
    }
    case OdbcFamily::kSqlite:
      if (readOnly) Execute("PRAGMA query_only=1");
      break;
    case OdbcFamily::kOther:
      break;
  }
  // The read-only settings of MySQL and PostgreSQL apply to transactions after this one, and
  // PostgreSQL would undo its setting on a rollback, so this one has to be committed.
  tx.Commit();
}

// Asked of a statement, since some drivers accept the attribute only there.
bool OdbcSession::TakesParameterArrays() {
  Statement st(shared_from_this());
  bool arrays = SQL_SUCCEEDED(SQLSetStmtAttrW(st.get(), SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(2), 0));
  SQLULEN size = 0;
  // A driver may accept the call yet substitute another size, so the value is read back: 1 instead
  // of 2 means no arrays. The statement is discarded, so the trial size affects no other.
  if (arrays) arrays = SQL_SUCCEEDED(SQLGetStmtAttrW(st.get(), SQL_ATTR_PARAMSET_SIZE, &size, 0, nullptr)) && size == 2;
  return arrays;
}

// With a limit of 63, PostgreSQL takes 21 Chinese characters of 3 bytes each, where a database
// that counts characters takes 63.
void OdbcSession::CheckLength(const std::string& name, SQLUSMALLINT limit) const {
  if (limit == 0) return;
  // PostgreSQL counts bytes (and would cut a longer name); the others
  // characters.
  const size_t length = m_family == OdbcFamily::kPostgres ? name.size() : static_cast<size_t>(CountCodePoints(name));
  if (length <= limit) return;
  CString d;
  d.Format("Name \"%s\" is longer than the %u %s the database allows", fw::Utf8ToCp936(name).GetString(),
           static_cast<unsigned>(limit), m_family == OdbcFamily::kPostgres ? "bytes" : "characters");
  ThrowError(kErrFail, m_source.c_str(), d);
}

}  // namespace ado::odbc
#pragma GCC visibility pop
