// The ODBC provider, over the unixODBC driver manager and whichever driver
// the connection string names. Statements and names go through the wide
// (UTF-16) entry points, so that they reach the driver whole whatever the
// process locale is, except for drivers that have none (the SQLite ones),
// which take UTF-8 through the narrow ones; values go as UTF-16 or, where a
// driver mangles wide values (MariaDB's), as UTF-8 bytes. Texts cross the
// Provider interface as UTF-8. Values are bound parameters, a batch goes in
// as one array-bound execution where the driver takes parameter arrays, and
// the session runs with autocommit off: every operation ends its own
// transaction.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <type_traits>
#include <unordered_set>

#include "Provider.h"
#include "Select.h"
#include "framework/Codepage.h"
#include "framework/Trace.h"
#include "framework/Utf16.h"

// After our own headers: the ODBC headers define BOOL as a macro.
// clang-format off
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
// clang-format on

namespace ado {
namespace {

constexpr const char* kManagerSource = "ODBC";
constexpr SQLULEN kLoginTimeoutSeconds = 15;

// The driver manager's wide characters are the framework's UTF-16 units.
static_assert(std::is_same_v<SQLWCHAR, uint16_t>);
using WString = fw::WideString;
using fw::AppendUtf8;
using fw::AppendWide;
using fw::Utf8;
using fw::Wide;

// Characters of a UTF-8 text (not its bytes).
size_t Characters(std::string_view utf8) {
  size_t n = 0;
  for (const char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// What the driver manager and the driver say about a failed call: every
// diagnostic record's message, and the first record's SQLSTATE.
struct Diagnostics {
  std::string state;
  std::string message;
};

// wide: through the UTF-16 entry point; else the narrow one, whose texts a
// driver without wide entry points gives as UTF-8.
Diagnostics ReadDiagnostics(SQLSMALLINT type, SQLHANDLE handle, bool wide) {
  Diagnostics d;
  if (!handle) return d;
  for (SQLSMALLINT i = 1; i <= 8; ++i) {
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    std::string message;
    std::string state;
    if (wide) {
      // Some drivers give the length in bytes, not in characters: the text
      // ends at its terminator, never past what the driver wrote.
      SQLWCHAR wstate[6] = {};
      SQLWCHAR text[2048] = {};
      if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, handle, i, wstate, &native, text, 2048, &length))) break;
      state = Utf8(wstate, 5);
      const SQLWCHAR* end = std::find(text, text + std::clamp<SQLSMALLINT>(length, 0, 2047), SQLWCHAR(0));
      message = Utf8(text, static_cast<size_t>(end - text));
    } else {
      SQLCHAR nstate[6] = {};
      SQLCHAR text[4096] = {};
      if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, nstate, &native, text, 4096, &length))) break;
      state.assign(reinterpret_cast<const char*>(nstate), 5);
      const SQLCHAR* end = std::find(text, text + std::clamp<SQLSMALLINT>(length, 0, 4095), SQLCHAR(0));
      message.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(end - text));
    }
    if (d.state.empty()) d.state = state;
    if (message.empty() || d.message.find(message) != std::string::npos) continue;
    if (!d.message.empty()) d.message += "; ";
    d.message += message;
  }
  return d;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The message in lower case, for the few drivers that give one SQLSTATE to
// every statement error (the SQLite driver's "HY000").
bool Mentions(const std::string& message, const char* what) {
  std::string lower = message;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.find(what) != std::string::npos;
}

HRESULT ResultFor(const Diagnostics& d) {
  const std::string& s = d.state;
  if (StartsWith(s, "08") || StartsWith(s, "28") || StartsWith(s, "IM")) return kErrConnection;
  if (s == "42S01" || s == "42P07") return kErrTableExists;
  if (s == "42S02" || s == "42P01") return kErrNoSuchTable;
  if (s == "42S22" || s == "42703") return kErrNoSuchColumn;
  if (s == "22001") return kErrDataOverflow;
  if (StartsWith(s, "HYT") || s == "40001") return kErrTimeout;
  if (Mentions(d.message, "no such table")) return kErrNoSuchTable;
  if (Mentions(d.message, "already exists")) return kErrTableExists;
  if (Mentions(d.message, "database is locked") || Mentions(d.message, "database table is locked")) return kErrTimeout;
  if (Mentions(d.message, "gone away") || Mentions(d.message, "lost connection") ||
      Mentions(d.message, "server closed the connection"))
    return kErrConnection;
  return kErrFail;
}

// Errors that concern one row's values: the row is refused, the batch goes
// on. SQLSTATE classes 22 (data exception), 23 (integrity constraint) and
// 44 (check option), or the SQLite driver's text for a constraint.
bool IsRowRefusal(const Diagnostics& d) {
  return StartsWith(d.state, "22") || StartsWith(d.state, "23") || StartsWith(d.state, "44") ||
         (d.state == "HY000" && Mentions(d.message, "constraint"));
}

// The value as ODBC's connection string grammar needs it: in braces, with
// "}" doubled, when it holds ";", a brace, or blanks at an end (which the
// driver manager would trim).
std::string OdbcValue(const std::string& v) {
  const bool braces = v.find_first_of(";{}") != std::string::npos ||
                      (!v.empty() && (v.front() == ' ' || v.back() == ' ' || v.front() == '\t' || v.back() == '\t'));
  if (!braces) return v;
  std::string out = "{";
  for (const char c : v) {
    if (c == '}') out += '}';
    out += c;
  }
  return out + "}";
}

enum class Dbms { kSqlite, kPostgres, kMySql, kOther };

class OdbcProvider;

// A statement handle of the provider's connection. The provider frees every
// statement it still holds when it closes; after that a handle is left
// alone, since the connection it belonged to is gone.
class Statement {
 public:
  explicit Statement(std::shared_ptr<OdbcProvider> provider);
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();
  SQLHSTMT get() const;

 private:
  std::shared_ptr<OdbcProvider> m_provider;
  SQLHSTMT m_stmt = SQL_NULL_HSTMT;
};

// True when the connection string's driver (named, or that of its data
// source) is one of the SQLite drivers, which have only narrow entry points.
bool HasNarrowDriver(const ConnectionProperties& props) {
  auto isSqlite = [](std::string name) {
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name.find("sqlite") != std::string::npos;
  };
  if (const std::string* driver = props.Find("driver")) return isSqlite(*driver);
  const std::string* dsn = props.Find("dsn");
  if (!dsn) return false;
  SQLHENV env = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return false;
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  bool narrow = false;
  SQLCHAR name[256];
  SQLCHAR description[512];
  SQLSMALLINT nameLength = 0;
  SQLSMALLINT descriptionLength = 0;
  for (SQLUSMALLINT direction = SQL_FETCH_FIRST;; direction = SQL_FETCH_NEXT) {
    if (!SQL_SUCCEEDED(SQLDataSources(env, direction, name, sizeof name, &nameLength, description, sizeof description,
                                      &descriptionLength)))
      break;
    if (CString(reinterpret_cast<const char*>(name)).CompareNoCase(CString(*dsn)) == 0) {
      narrow = isSqlite(reinterpret_cast<const char*>(description));
      break;
    }
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return narrow;
}

class OdbcProvider final : public Provider, public std::enable_shared_from_this<OdbcProvider> {
 public:
  ~OdbcProvider() override { Close(); }
  const char* Name() const override { return m_source.c_str(); }
  // MariaDB has no NaN and no infinities: they would be refused; SQLite
  // would store a NaN as NULL.
  bool StoresNaN() const override { return m_dbms != Dbms::kMySql && m_dbms != Dbms::kSqlite; }
  bool StoresInfinity() const override { return m_dbms != Dbms::kMySql; }

  void Open(const ConnectionProperties& props) {
    const std::string text = OdbcConnectionString(props);
    for (const auto& [key, value] : props.items())
      if (key == "password" || key == "pwd") m_password = fw::Cp936ToUtf8(value);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_env))) {
      m_env = SQL_NULL_HENV;
      ThrowError(kErrConnection, kManagerSource, "The ODBC driver manager cannot be used (no environment)");
    }
    SQLSetEnvAttr(m_env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, m_env, &m_dbc))) {
      m_dbc = SQL_NULL_HDBC;
      _com_error e = Error(SQL_HANDLE_ENV, m_env, kErrConnection);
      Close();
      throw e;
    }
    SQLSetConnectAttrW(m_dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(kLoginTimeoutSeconds), 0);
    const bool readOnly = OpensForReading(props);
    if (readOnly) SQLSetConnectAttrW(m_dbc, SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0);
    SQLRETURN rc;
    if (HasNarrowDriver(props)) {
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
    m_connected = true;
    try {
      Setup(readOnly);
    } catch (...) {
      Close();
      throw;
    }
  }

  std::vector<std::string> ListTables(const std::string& prefix) override {
    std::vector<std::string> names;
    Transaction tx(*this);
    {
      Statement st(shared_from_this());
      Check(SQL_HANDLE_STMT, st.get(), ListCall(st.get(), Pattern(prefix) + "%"));
      std::string name;
      while (Fetch(st.get())) {
        if (!GetText(st.get(), 3, name)) continue;
        // The pattern may have matched more ("_" where the driver has no
        // escape): the bytes decide.
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        if (m_dbms == Dbms::kSqlite && StartsWith(name, "sqlite_")) continue;
        names.push_back(name);
      }
    }
    tx.Commit();
    std::sort(names.begin(), names.end());
    return names;
  }

  void CreateTable(const std::string& name, const std::vector<ColumnDef>& columns) override {
    CheckLength(name, m_maxTableName);
    std::string sql = "CREATE TABLE " + Qualified(name) + " (";
    for (size_t i = 0; i < columns.size(); ++i) {
      const ColumnDef& c = columns[i];
      CheckLength(c.name, m_maxColumnName);
      if (i) sql += ", ";
      sql += Quote(c.name) + " ";
      switch (c.type) {
        case adVarWChar:
          sql += TextType(c.size);
          break;
        case adInteger:
          sql += NumberType(adInteger);
          break;
        case adDouble:
          sql += NumberType(adDouble);
          break;
      }
    }
    sql += ")";
    // Texts are kept as UTF-8 and compared by their bytes, whatever the
    // database's default character set is.
    if (m_dbms == Dbms::kMySql) sql += " DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin";
    Transaction tx(*this);
    Execute(sql);
    tx.Commit();
  }

  void DropTable(const std::string& name) override {
    Transaction tx(*this);
    Execute("DROP TABLE " + Qualified(name));
    tx.Commit();
    ForgetTable(name);
  }

  std::unique_ptr<TableWriter> OpenTable(const std::string& name, TableShape& shape) override;
  std::unique_ptr<RowReader> Select(const SelectQuery& wanted) override;

  void Close() override {
    for (SQLHSTMT st : m_statements) SQLFreeHandle(SQL_HANDLE_STMT, st);
    m_statements.clear();
    if (m_dbc != SQL_NULL_HDBC) {
      if (m_connected) {
        // Whatever was not committed is given up, as a lost session would.
        SQLEndTran(SQL_HANDLE_DBC, m_dbc, SQL_ROLLBACK);
        SQLDisconnect(m_dbc);
      }
      SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
      m_dbc = SQL_NULL_HDBC;
    }
    m_connected = false;
    if (m_env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, m_env);
    m_env = SQL_NULL_HENV;
  }

  bool IsOpen() const { return m_connected; }

  SQLHDBC Dbc() const {
    if (!m_connected) ThrowError(kErrState, m_source.c_str(), "The connection is closed");
    return m_dbc;
  }

  SQLHSTMT NewStatement() {
    SQLHSTMT st = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, Dbc(), &st))) throw Error(SQL_HANDLE_DBC, m_dbc, kErrFail);
    m_statements.insert(st);
    return st;
  }

  void FreeStatement(SQLHSTMT st) {
    if (m_statements.erase(st)) SQLFreeHandle(SQL_HANDLE_STMT, st);
  }

  // The one place where ODBC's failures become _com_error: the messages of
  // the driver manager and the driver, with the password taken out in case
  // one of them echoes it, and the driver's DBMS as the source.
  _com_error Error(SQLSMALLINT type, SQLHANDLE handle, HRESULT fallback = kErrFail) const {
    Diagnostics d = ReadDiagnostics(type, handle, m_wide);
    return ErrorFrom(d, fallback);
  }

  _com_error ErrorFrom(Diagnostics& d, HRESULT fallback = kErrFail) const {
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

  bool ConnectionDead() const {
    if (!m_connected) return true;
    SQLUINTEGER dead = SQL_CD_FALSE;
    if (!SQL_SUCCEEDED(SQLGetConnectAttrW(m_dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr))) return false;
    return dead == SQL_CD_TRUE;
  }

  void Check(SQLSMALLINT type, SQLHANDLE handle, SQLRETURN rc) const {
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) throw Error(type, handle);
  }

  // Runs one statement that returns no rows.
  void Execute(const std::string& sql) {
    Statement st(shared_from_this());
    Check(SQL_HANDLE_STMT, st.get(), ExecDirect(st.get(), sql));
  }

  SQLRETURN ExecDirect(SQLHSTMT st, const std::string& sql) const {
    if (!m_wide)
      return SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.data())),
                           static_cast<SQLINTEGER>(sql.size()));
    WString w = Wide(sql);
    return SQLExecDirectW(st, w.data(), static_cast<SQLINTEGER>(w.size()));
  }

  SQLRETURN Prepare(SQLHSTMT st, const std::string& sql) const {
    if (!m_wide)
      return SQLPrepare(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.data())),
                        static_cast<SQLINTEGER>(sql.size()));
    WString w = Wide(sql);
    return SQLPrepareW(st, w.data(), static_cast<SQLINTEGER>(w.size()));
  }

  // SQLTables for the user tables of the current catalog or schema whose
  // names match the pattern.
  SQLRETURN ListCall(SQLHSTMT st, const std::string& pattern) const {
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

  // Texts as the driver takes them: UTF-16 through the wide entry points,
  // else UTF-8.
  bool wide() const { return m_wide; }
  // Values bound as UTF-16 (SQL_C_WCHAR), else as UTF-8 bytes.
  bool wideValues() const { return m_wideValues; }

  SQLRETURN Describe(SQLHSTMT st, SQLUSMALLINT column, std::string& name, SQLSMALLINT& dataType, SQLULEN& size,
                     SQLSMALLINT& digits) const {
    SQLSMALLINT nameLength = 0, nullable = 0;
    SQLRETURN rc;
    if (m_wide) {
      SQLWCHAR w[256];
      rc = SQLDescribeColW(st, column, w, 256, &nameLength, &dataType, &size, &digits, &nullable);
      if (SQL_SUCCEEDED(rc)) name = Utf8(w, static_cast<size_t>(std::clamp<SQLSMALLINT>(nameLength, 0, 255)));
    } else {
      SQLCHAR n[1024];
      rc = SQLDescribeCol(st, column, n, 1024, &nameLength, &dataType, &size, &digits, &nullable);
      if (SQL_SUCCEEDED(rc))
        name.assign(reinterpret_cast<const char*>(n),
                    static_cast<size_t>(std::clamp<SQLSMALLINT>(nameLength, 0, 1023)));
    }
    return rc;
  }

  // True if SQLFetch made a row current.
  bool Fetch(SQLHSTMT st) const {
    const SQLRETURN rc = SQLFetch(st);
    if (rc == SQL_NO_DATA) return false;
    Check(SQL_HANDLE_STMT, st, rc);
    return true;
  }

  // A text column of the current row as UTF-8, read in pieces; false for NULL.
  bool GetText(SQLHSTMT st, SQLUSMALLINT column, std::string& out) const {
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
    explicit Transaction(OdbcProvider& p) : m_p(p) { m_p.Dbc(); }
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
    OdbcProvider& m_p;
    bool m_done = false;
  };

  std::string Quote(const std::string& name) const {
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

  std::string Qualified(const std::string& name) const {
    return m_schema.empty() ? Quote(name) : Quote(m_schema) + "." + Quote(name);
  }

  // A name as a catalog function's search pattern that matches only itself
  // (where the driver has an escape for "_" and "%").
  std::string Pattern(const std::string& name) const {
    std::string escaped;
    for (const char c : name) {
      if (!m_escape.empty() && (c == '_' || c == '%' || m_escape.find(c) != std::string::npos)) escaped += m_escape;
      escaped += c;
    }
    return escaped;
  }

  Dbms dbms() const { return m_dbms; }
  bool arrays() const { return m_arrays; }
  const std::string& source() const { return m_source; }

 private:
  std::string Info(SQLUSMALLINT what) const {
    SQLWCHAR buf[256] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetInfoW(m_dbc, what, buf, sizeof buf, &length))) return std::string();
    return Utf8(buf, std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)) / sizeof(SQLWCHAR), 255));
  }

  SQLUSMALLINT InfoShort(SQLUSMALLINT what) const {
    SQLUSMALLINT v = 0;
    if (!SQL_SUCCEEDED(SQLGetInfoW(m_dbc, what, &v, sizeof v, nullptr))) return 0;
    return v;
  }

  // What the rest of the provider needs to know of the driver and the
  // database, and the session settings that make it store values as given.
  void Setup(bool readOnly) {
    const std::string dbms = Info(SQL_DBMS_NAME);
    std::string lower = dbms;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower.find("sqlite") != std::string::npos)
      m_dbms = Dbms::kSqlite;
    else if (lower.find("postgres") != std::string::npos)
      m_dbms = Dbms::kPostgres;
    else if (lower.find("mariadb") != std::string::npos || lower.find("mysql") != std::string::npos)
      m_dbms = Dbms::kMySql;
    m_source = "ODBC " + (dbms.empty() ? Info(SQL_DRIVER_NAME) : dbms);
    // The SQLite drivers have no wide entry points here, and the driver
    // manager would narrow UTF-16 to single bytes for them; their narrow
    // ones take UTF-8.
    m_wide = m_dbms != Dbms::kSqlite;
    // The MariaDB driver takes some UTF-16 units of values for halves of a
    // pair (those of U+9AD8 "高", for one: a NUL is added, a character
    // lost); as UTF-8 bytes (SQL_C_CHAR) values reach it, and come back,
    // whole.
    m_wideValues = m_wide && m_dbms != Dbms::kMySql;
    m_quote = Info(SQL_IDENTIFIER_QUOTE_CHAR);
    if (m_quote == " ") m_quote.clear();
    m_escape = Info(SQL_SEARCH_PATTERN_ESCAPE);
    m_maxTableName = InfoShort(SQL_MAX_TABLE_NAME_LEN);
    m_maxColumnName = InfoShort(SQL_MAX_COLUMN_NAME_LEN);

    Check(SQL_HANDLE_DBC, m_dbc,
          SQLSetConnectAttrW(m_dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
    Transaction tx(*this);
    switch (m_dbms) {
      case Dbms::kMySql: {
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
      case Dbms::kPostgres: {
        if (readOnly) Execute("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");
        Statement st(shared_from_this());
        Check(SQL_HANDLE_STMT, st.get(), ExecDirect(st.get(), "SELECT current_schema()"));
        std::string schema;
        if (Fetch(st.get()) && GetText(st.get(), 1, schema)) m_schema = schema;
        break;
      }
      case Dbms::kSqlite:
        if (readOnly) Execute("PRAGMA query_only=1");
        break;
      case Dbms::kOther:
        break;
    }
    tx.Commit();
    // Parameter arrays where the driver takes them: asked of a statement,
    // since some drivers accept the attribute only there.
    {
      Statement st(shared_from_this());
      m_arrays = SQL_SUCCEEDED(SQLSetStmtAttrW(st.get(), SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(2), 0));
      SQLULEN size = 0;
      if (m_arrays)
        m_arrays = SQL_SUCCEEDED(SQLGetStmtAttrW(st.get(), SQL_ATTR_PARAMSET_SIZE, &size, 0, nullptr)) && size == 2;
    }
    TRACE("ODBC: connected to %s (%s), parameter arrays %s\n", dbms.c_str(), Info(SQL_DRIVER_NAME).c_str(),
          m_arrays ? "yes" : "no");
  }

  void CheckLength(const std::string& name, SQLUSMALLINT limit) const {
    if (limit == 0) return;
    // PostgreSQL counts bytes (and would cut a longer name); the others
    // characters.
    const size_t length = m_dbms == Dbms::kPostgres ? name.size() : Characters(name);
    if (length <= limit) return;
    CString d;
    d.Format("Name \"%s\" is longer than the %u %s the database allows", fw::Utf8ToCp936(name).GetString(),
             static_cast<unsigned>(limit), m_dbms == Dbms::kPostgres ? "bytes" : "characters");
    ThrowError(kErrFail, m_source.c_str(), d);
  }

  struct TypeInfo {
    std::string name;
    long size = 0;  // the largest COLUMN_SIZE; 0: unknown
    bool params = false;
    bool autoIncrement = false;
    bool isUnsigned = false;
  };

  const std::vector<TypeInfo>& Types(SQLSMALLINT dataType) {
    auto it = m_types.find(dataType);
    if (it != m_types.end()) return it->second;
    std::vector<TypeInfo> out;
    {
      Statement st(shared_from_this());
      const SQLRETURN rc = SQLGetTypeInfoW(st.get(), dataType);
      if (SQL_SUCCEEDED(rc)) {
        std::string text;
        while (Fetch(st.get())) {
          TypeInfo t;
          if (!GetText(st.get(), 1, t.name)) continue;
          int64_t n = 0;
          if (GetInteger(st.get(), 3, n)) t.size = static_cast<long>(std::min<int64_t>(n, 0x7FFFFFFF));
          t.params = GetText(st.get(), 6, text) && !text.empty();
          t.isUnsigned = GetInteger(st.get(), 10, n) && n == SQL_TRUE;
          t.autoIncrement = GetInteger(st.get(), 12, n) && n == SQL_TRUE;
          out.push_back(std::move(t));
        }
      }
    }
    SQLEndTran(SQL_HANDLE_DBC, m_dbc, SQL_COMMIT);
    return m_types.emplace(dataType, std::move(out)).first->second;
  }

  // The driver's type for text of `size` characters: a wide (national)
  // type first, else a plain one, which the drivers used here store as
  // UTF-8.
  std::string TextType(long size) {
    for (const SQLSMALLINT dataType : {SQLSMALLINT(SQL_WVARCHAR), SQLSMALLINT(SQL_VARCHAR)}) {
      for (const TypeInfo& t : Types(dataType)) {
        if (size > 0 && t.size > 0 && t.size < size) continue;
        if (!t.params || size <= 0) return t.name;
        return t.name + "(" + std::to_string(size) + ")";
      }
    }
    CString d;
    d.Format("The driver has no text type (SQL_WVARCHAR or SQL_VARCHAR) that holds %ld characters", size);
    ThrowError(kErrFail, m_source.c_str(), d);
  }

  std::string NumberType(DataTypeEnum type) {
    const SQLSMALLINT integer[] = {SQL_INTEGER};
    const SQLSMALLINT real[] = {SQL_DOUBLE, SQL_FLOAT};
    const std::vector<SQLSMALLINT> wanted = type == adInteger
                                                ? std::vector<SQLSMALLINT>(std::begin(integer), std::end(integer))
                                                : std::vector<SQLSMALLINT>(std::begin(real), std::end(real));
    // A plain signed type; MariaDB calls every integer type one that can
    // count by itself, so that is preferred away from, not ruled out.
    for (const bool counting : {false, true})
      for (const SQLSMALLINT dataType : wanted)
        for (const TypeInfo& t : Types(dataType))
          if (t.autoIncrement == counting && !t.isUnsigned) return t.name;
    ThrowError(kErrFail, m_source.c_str(),
               type == adInteger ? "The driver has no integer type (SQL_INTEGER)"
                                 : "The driver has no double type (SQL_DOUBLE or SQL_FLOAT)");
  }

  SQLHENV m_env = SQL_NULL_HENV;
  SQLHDBC m_dbc = SQL_NULL_HDBC;
  bool m_connected = false;
  std::unordered_set<SQLHSTMT> m_statements;
  std::string m_source = kManagerSource;
  Dbms m_dbms = Dbms::kOther;
  std::string m_quote = "\"";
  std::string m_escape;
  SQLUSMALLINT m_maxTableName = 0, m_maxColumnName = 0;
  std::string m_catalog, m_schema;  // UTF-8; empty: not named in catalog calls
  bool m_wide = true;
  bool m_wideValues = true;
  bool m_arrays = false;
  std::unordered_map<SQLSMALLINT, std::vector<TypeInfo>> m_types;
  std::string m_password;  // UTF-8, only to keep it out of error texts
};

Statement::Statement(std::shared_ptr<OdbcProvider> provider) : m_provider(std::move(provider)) {
  m_stmt = m_provider->NewStatement();
}

Statement::~Statement() { m_provider->FreeStatement(m_stmt); }

SQLHSTMT Statement::get() const {
  m_provider->Dbc();  // raises once the provider is closed
  return m_stmt;
}

// Column types as the driver reports them.
void SetType(SQLSMALLINT dataType, SQLULEN size, ColumnDef& c) {
  c.size = 0;
  switch (dataType) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_BIT:
      c.type = adInteger;
      break;
    case SQL_DOUBLE:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      c.type = adDouble;
      break;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
      c.type = adVarWChar;
      if (size > 0 && size < 0x7FFFFFFF) c.size = static_cast<long>(size);
      break;
    default:
      c.type = adVarWChar;
      break;
  }
}

// One column's values of a batch, laid out as ODBC's column-wise parameter
// arrays.
struct ParamColumn {
  DataTypeEnum type = adVarWChar;
  SQLULEN declared = 0;         // characters of a text column
  size_t width = 0;             // SQLWCHARs per text, the terminator included
  std::vector<SQLWCHAR> texts;  // wide drivers
  std::vector<char> bytes;      // narrow ones: UTF-8
  std::vector<SQLINTEGER> ints;
  std::vector<SQLDOUBLE> doubles;
  std::vector<SQLLEN> lengths;
};

// Rows go to the database on two statements of the same insert, so that a
// driver never holds an address, a length or an array size that no longer
// describes a live buffer of ours:
//   - an array statement for batches of two rows or more, bound once to the
//     batch's arrays and used only while they stay where and as they were
//     bound; arrays laid out anew, or an execution that failed, get a new
//     statement (the MariaDB driver, executing arrays on a statement that
//     had executed a single row from the same address, took our text array
//     for an array of its own value pointers and wrote them into it);
//   - a row statement that never takes arrays, for a batch of one row, for
//     drivers without arrays and for the row-by-row retry; it is bound to
//     the row it executes, and its bindings are reset after a failure.
class OdbcWriter final : public TableWriter {
 public:
  OdbcWriter(std::shared_ptr<OdbcProvider> provider, std::vector<ColumnDef> columns, const std::string& insert)
      : m_provider(std::move(provider)), m_sql(insert), m_columns(std::move(columns)), m_params(m_columns.size()) {
    NewRowStatement();  // a table the insert cannot be prepared on is told now
    for (size_t i = 0; i < m_columns.size(); ++i) {
      m_params[i].type = m_columns[i].type;
      m_params[i].declared = m_columns[i].size > 0 ? static_cast<SQLULEN>(m_columns[i].size) : 0;
    }
  }

  InsertResult Insert(const Cell* cells, size_t rows) override {
    if (rows == 0) return InsertResult();
    Fill(cells, rows);
    OdbcProvider::Transaction tx(*m_provider);
    Diagnostics fault;
    bool failed = false;
    if (m_provider->arrays() && rows > 1) {
      SQLHSTMT st = BindArrays(rows);
      const SQLRETURN rc = SQLExecute(st);
      if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
        failed = true;
      } else {
        // A driver may go on after a refused row and say so per row only.
        for (size_t r = 0; r < rows && !failed; ++r) failed = m_status[r] == SQL_PARAM_ERROR;
      }
      if (failed) {
        fault = ReadDiagnostics(SQL_HANDLE_STMT, st, m_provider->wide());
        DropArrayStatement();
      }
    } else {
      for (size_t r = 0; r < rows && !failed; ++r) failed = !ExecuteRow(r, &fault);
    }
    if (!failed) {
      tx.Commit();
      InsertResult all;
      all.stored = rows;
      return all;
    }
    SQLEndTran(SQL_HANDLE_DBC, m_provider->Dbc(), SQL_ROLLBACK);
    if (!IsRowRefusal(fault) || m_provider->ConnectionDead()) throw m_provider->ErrorFrom(fault);
    return InsertOneByOne(rows);
  }

 private:
  // The batch again, row by row in one transaction, each row behind a
  // savepoint, so that only the refused rows stay out. Some drivers roll
  // the whole transaction back themselves when a statement fails (the
  // PostgreSQL driver does when the failing row is the first), and the
  // savepoint is gone with it: the batch then starts again without the rows
  // known to be refused. Each round knows one refused row more, so it ends.
  InsertResult InsertOneByOne(size_t rows) {
    std::vector<bool> refused(rows, false);
    std::optional<_com_error> firstRefusal;
    for (;;) {
      InsertResult result;
      bool restart = false;
      OdbcProvider::Transaction tx(*m_provider);
      for (size_t r = 0; r < rows && !restart; ++r) {
        if (refused[r]) {
          result.refusedRows.push_back(r);
          continue;
        }
        m_provider->Execute("SAVEPOINT ordella_row");
        Diagnostics d;
        if (ExecuteRow(r, &d)) {
          m_provider->Execute("RELEASE SAVEPOINT ordella_row");
          ++result.stored;
          continue;
        }
        if (!IsRowRefusal(d) || m_provider->ConnectionDead()) throw m_provider->ErrorFrom(d);
        refused[r] = true;
        if (!firstRefusal) firstRefusal = m_provider->ErrorFrom(d);
        result.refusedRows.push_back(r);
        try {
          m_provider->Execute("ROLLBACK TO SAVEPOINT ordella_row");
        } catch (const _com_error&) {
          if (m_provider->ConnectionDead()) throw;
          restart = true;  // the driver ended the transaction
        }
      }
      if (restart) continue;  // the transaction's scope rolls back what is left
      tx.Commit();
      result.refused = firstRefusal;
      return result;
    }
  }

  // Row `r` of the arrays through the row statement; false, with the
  // driver's diagnostics, when it failed.
  bool ExecuteRow(size_t r, Diagnostics* fault) {
    SQLHSTMT st = m_row->get();
    if (m_rowFailed) {
      // Whatever the failed execution left bound or open goes first.
      SQLFreeStmt(st, SQL_CLOSE);
      SQLFreeStmt(st, SQL_RESET_PARAMS);
      m_rowFailed = false;
    }
    BindColumns(st, r);
    const SQLRETURN rc = SQLExecute(st);
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return true;
    *fault = ReadDiagnostics(SQL_HANDLE_STMT, st, m_provider->wide());
    m_rowFailed = true;
    return false;
  }

  void NewRowStatement() {
    m_row.reset();
    m_row.emplace(m_provider);
    m_provider->Check(SQL_HANDLE_STMT, m_row->get(), m_provider->Prepare(m_row->get(), m_sql));
    m_rowFailed = false;
  }

  void DropArrayStatement() {
    m_array.reset();
    m_arrayLayout.clear();
  }

  // The array statement bound to the first `rows` rows of the arrays as
  // Fill left them. Bindings name addresses: the same arrays in the same
  // place, of the same widths and count, are bound already; any other
  // layout gets a statement of its own.
  SQLHSTMT BindArrays(size_t rows) {
    std::vector<const void*> layout;
    layout.reserve(6 * m_params.size() + 1);
    layout.push_back(reinterpret_cast<const void*>(rows));
    for (const ParamColumn& p : m_params)
      layout.insert(layout.end(), {p.texts.data(), p.bytes.data(), p.ints.data(), p.doubles.data(), p.lengths.data(),
                                   reinterpret_cast<const void*>(p.width)});
    if (m_array && layout == m_arrayLayout) {
      std::fill(m_status.begin(), m_status.end(), SQLUSMALLINT(SQL_PARAM_UNUSED));
      return m_array->get();
    }
    DropArrayStatement();
    m_array.emplace(m_provider);
    SQLHSTMT st = m_array->get();
    m_provider->Check(SQL_HANDLE_STMT, st, m_provider->Prepare(st, m_sql));
    m_status.assign(rows, SQL_PARAM_UNUSED);
    m_provider->Check(SQL_HANDLE_STMT, st,
                      SQLSetStmtAttrW(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0));
    m_provider->Check(SQL_HANDLE_STMT, st, SQLSetStmtAttrW(st, SQL_ATTR_PARAM_STATUS_PTR, m_status.data(), 0));
    m_provider->Check(SQL_HANDLE_STMT, st, SQLSetStmtAttrW(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &m_processed, 0));
    BindColumns(st, 0);
    m_arrayLayout = std::move(layout);
    return st;
  }

  // The cells of a batch into the parameter arrays.
  void Fill(const Cell* cells, size_t rows) {
    const size_t width = m_columns.size();
    for (size_t i = 0; i < width; ++i) {
      ParamColumn& p = m_params[i];
      p.lengths.assign(rows, SQL_NULL_DATA);
      switch (p.type) {
        case adInteger:
          p.ints.assign(rows, 0);
          for (size_t r = 0; r < rows; ++r) {
            const Cell& c = cells[r * width + i];
            if (c.kind == Cell::kNull) continue;
            p.ints[r] = c.kind == Cell::kDouble ? static_cast<SQLINTEGER>(c.doubleValue) : c.intValue;
            p.lengths[r] = 0;
          }
          break;
        case adDouble:
          p.doubles.assign(rows, 0.0);
          for (size_t r = 0; r < rows; ++r) {
            const Cell& c = cells[r * width + i];
            if (c.kind == Cell::kNull) continue;
            p.doubles[r] = c.kind == Cell::kInt ? c.intValue : c.doubleValue;
            p.lengths[r] = 0;
          }
          break;
        case adVarWChar: {
          // UTF-16 never takes more units than UTF-8 takes bytes.
          size_t longest = 0;
          for (size_t r = 0; r < rows; ++r) longest = std::max(longest, cells[r * width + i].text.size());
          p.width = longest + 1;
          if (!m_provider->wideValues()) {
            p.bytes.resize(rows * p.width);
            for (size_t r = 0; r < rows; ++r) {
              const Cell& c = cells[r * width + i];
              if (c.kind == Cell::kNull) continue;
              std::memcpy(&p.bytes[r * p.width], c.text.data(), c.text.size());
              p.bytes[r * p.width + c.text.size()] = 0;
              p.lengths[r] = static_cast<SQLLEN>(c.text.size());
            }
            break;
          }
          p.texts.resize(rows * p.width);
          WString w;
          for (size_t r = 0; r < rows; ++r) {
            const Cell& c = cells[r * width + i];
            if (c.kind == Cell::kNull) continue;
            w.clear();
            AppendWide(c.text, w);
            std::copy(w.begin(), w.end(), p.texts.begin() + static_cast<std::ptrdiff_t>(r * p.width));
            p.texts[r * p.width + w.size()] = 0;
            p.lengths[r] = static_cast<SQLLEN>(w.size() * sizeof(SQLWCHAR));
          }
          break;
        }
      }
    }
  }

  // Binds every column to the arrays from row `first` on.
  void BindColumns(SQLHSTMT st, size_t first) {
    for (size_t i = 0; i < m_params.size(); ++i) {
      ParamColumn& p = m_params[i];
      const auto n = static_cast<SQLUSMALLINT>(i + 1);
      SQLRETURN rc = SQL_SUCCESS;
      switch (p.type) {
        case adInteger:
          rc = SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &p.ints[first], 0,
                                &p.lengths[first]);
          break;
        case adDouble:
          rc = SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &p.doubles[first], 0,
                                &p.lengths[first]);
          break;
        case adVarWChar: {
          const SQLULEN size = std::max<SQLULEN>({p.declared, p.width - 1, 1});
          if (!m_provider->wideValues()) {
            rc = SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, size, 0, &p.bytes[first * p.width],
                                  static_cast<SQLLEN>(p.width), &p.lengths[first]);
            break;
          }
          rc = SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, size, 0, &p.texts[first * p.width],
                                static_cast<SQLLEN>(p.width * sizeof(SQLWCHAR)), &p.lengths[first]);
          break;
        }
      }
      m_provider->Check(SQL_HANDLE_STMT, st, rc);
    }
  }

  std::shared_ptr<OdbcProvider> m_provider;
  const std::string m_sql;  // the insert, with a parameter a column
  std::vector<ColumnDef> m_columns;
  std::vector<ParamColumn> m_params;
  std::optional<Statement> m_row;
  bool m_rowFailed = false;  // its last execution failed
  std::optional<Statement> m_array;
  std::vector<const void*> m_arrayLayout;  // what m_array is bound to
  std::vector<SQLUSMALLINT> m_status;
  SQLULEN m_processed = 0;
};

std::unique_ptr<TableWriter> OdbcProvider::OpenTable(const std::string& name, TableShape& shape) {
  const std::string table = Qualified(name);
  Transaction tx(*this);
  {
    // The columns as a query of no rows describes them: a table that is
    // not there gets the driver's own message, and no catalog pattern has
    // to match the name.
    Statement st(shared_from_this());
    Check(SQL_HANDLE_STMT, st.get(), ExecDirect(st.get(), "SELECT * FROM " + table + " WHERE 1 = 0"));
    SQLSMALLINT count = 0;
    Check(SQL_HANDLE_STMT, st.get(), SQLNumResultCols(st.get(), &count));
    for (SQLSMALLINT i = 1; i <= count; ++i) {
      SQLSMALLINT dataType = 0, digits = 0;
      SQLULEN size = 0;
      ColumnDef c;
      Check(SQL_HANDLE_STMT, st.get(),
            Describe(st.get(), static_cast<SQLUSMALLINT>(i), c.name, dataType, size, digits));
      SetType(dataType, size, c);
      shape.columns.push_back(std::move(c));
    }
  }
  if (shape.columns.empty()) ThrowError(kErrNoSuchTable, m_source.c_str(), ToDescription("no such table: " + name));
  if (const long* known = KnownRowCount(name)) {
    shape.rowCount = *known;
  } else {
    Statement st(shared_from_this());
    Check(SQL_HANDLE_STMT, st.get(), ExecDirect(st.get(), "SELECT count(*) FROM " + table));
    int64_t n = 0;
    if (!Fetch(st.get()) || !GetInteger(st.get(), 1, n)) ThrowError(kErrFail, m_source.c_str(), "No row count");
    shape.rowCount = static_cast<long>(n);
    NoteRowCount(name, shape.rowCount);
  }
  tx.Commit();
  std::string sql = "INSERT INTO " + table + " (";
  std::string values;
  for (size_t i = 0; i < shape.columns.size(); ++i) {
    if (i) {
      sql += ", ";
      values += ", ";
    }
    sql += Quote(shape.columns[i].name);
    values += "?";
  }
  sql += ") VALUES (" + values + ")";
  return std::make_unique<OdbcWriter>(shared_from_this(), shape.columns, sql);
}

// A query's rows, fetched one by one; each row's values are read whole at
// Step, since ODBC hands a column's data out once. The transaction of the
// query ends with its last row, so that a reader holds no lock.
class OdbcReader final : public RowReader {
 public:
  explicit OdbcReader(std::shared_ptr<OdbcProvider> provider) : m_provider(provider), m_st(provider) {}
  ~OdbcReader() override { Finish(); }
  const std::vector<ColumnDef>& Columns() const override { return m_columns; }

  bool Step() override {
    if (m_ordered) {
      if (m_next >= m_order.size()) return false;
      m_current = &m_rows[m_order[m_next++]];
      return true;
    }
    return FetchInto(m_values);
  }

  Cell::Kind ValueAt(size_t i, std::string_view& text, int64_t& n, double& d) const override {
    const Value& v = (*m_current)[i];
    if (v.null) return Cell::kNull;
    switch (m_kinds[i]) {
      case Cell::kInt:
        n = v.n;
        return Cell::kInt;
      case Cell::kDouble:
        d = v.d;
        return Cell::kDouble;
      default:
        text = v.text;
        return Cell::kText;
    }
  }

  // For a database whose sort does not keep the order of equal values and
  // that names no order of storing (MariaDB): every row of the statement,
  // which came in the order it was stored, is read now and sorted stably by
  // the bytes of one column's texts, NULL first as that database has it. A
  // record set's table holds at most 10000 rows.
  void OrderHere(const std::string& column) {
    size_t c = 0;
    while (c < m_columns.size() && m_columns[c].name != column) ++c;
    if (c == m_columns.size())
      ThrowError(kErrFail, m_provider->source().c_str(),
                 fw::Utf8ToCp936("No column \"" + column + "\" to order the rows by"));
    std::vector<Value> row(m_columns.size());
    while (FetchInto(row)) m_rows.push_back(row);
    m_order.resize(m_rows.size());
    for (size_t i = 0; i < m_order.size(); ++i) m_order[i] = i;
    std::stable_sort(m_order.begin(), m_order.end(), [&](size_t a, size_t b) {
      const Value &x = m_rows[a][c], &y = m_rows[b][c];
      if (x.null || y.null) return x.null && !y.null;
      return x.text < y.text;
    });
    m_ordered = true;
  }

 private:
  struct Value {
    bool null = true;
    int64_t n = 0;
    double d = 0;
    std::string text;
  };

  bool FetchInto(std::vector<Value>& values) {
    if (m_done) return false;
    SQLHSTMT st = m_st.get();
    if (!m_provider->Fetch(st)) {
      Finish();
      return false;
    }
    for (size_t i = 0; i < m_columns.size(); ++i) {
      const auto n = static_cast<SQLUSMALLINT>(i + 1);
      Value& v = values[i];
      switch (m_kinds[i]) {
        case Cell::kInt:
          v.null = !m_provider->GetInteger(st, n, v.n);
          break;
        case Cell::kDouble:
          v.null = !m_provider->GetDouble(st, n, v.d);
          break;
        default:
          v.null = !m_provider->GetText(st, n, v.text);
          break;
      }
    }
    return true;
  }

 public:
  void Start(const std::string& sql, const std::vector<std::string>& params) {
    SQLHSTMT st = m_st.get();
    const bool wide = m_provider->wideValues();
    m_provider->Check(SQL_HANDLE_STMT, st, m_provider->Prepare(st, sql));
    m_params.resize(params.size());
    m_bytes = params;
    m_lengths.resize(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      const auto n = static_cast<SQLUSMALLINT>(i + 1);
      SQLRETURN rc;
      if (wide) {
        m_params[i] = Wide(params[i]);
        m_lengths[i] = static_cast<SQLLEN>(m_params[i].size() * sizeof(SQLWCHAR));
        rc = SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                              std::max<SQLULEN>(m_params[i].size(), 1), 0, m_params[i].data(), 0, &m_lengths[i]);
      } else {
        m_lengths[i] = static_cast<SQLLEN>(m_bytes[i].size());
        rc = SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, std::max<SQLULEN>(m_bytes[i].size(), 1),
                              0, m_bytes[i].data(), 0, &m_lengths[i]);
      }
      m_provider->Check(SQL_HANDLE_STMT, st, rc);
    }
    m_provider->Check(SQL_HANDLE_STMT, st, SQLExecute(st));
    SQLSMALLINT count = 0;
    m_provider->Check(SQL_HANDLE_STMT, st, SQLNumResultCols(st, &count));
    for (SQLSMALLINT i = 1; i <= count; ++i) {
      SQLSMALLINT dataType = 0, digits = 0;
      SQLULEN size = 0;
      std::string name;
      m_provider->Check(SQL_HANDLE_STMT, st,
                        m_provider->Describe(st, static_cast<SQLUSMALLINT>(i), name, dataType, size, digits));
      ColumnDef c;
      c.name = std::move(name);
      SetType(dataType, size, c);
      // Only whole numbers read as integers; NUMERIC with decimals as reals.
      Cell::Kind kind = Cell::kText;
      if (c.type == adInteger)
        kind = Cell::kInt;
      else if (c.type == adDouble)
        kind = Cell::kDouble;
      if ((dataType == SQL_NUMERIC || dataType == SQL_DECIMAL) && digits == 0) kind = Cell::kInt;
      if (dataType != SQL_CHAR && dataType != SQL_VARCHAR && dataType != SQL_WCHAR && dataType != SQL_WVARCHAR &&
          dataType != SQL_LONGVARCHAR && dataType != SQL_WLONGVARCHAR && kind == Cell::kText && c.type == adVarWChar)
        c.size = 0;
      m_columns.push_back(std::move(c));
      m_kinds.push_back(kind);
    }
    m_values.resize(m_columns.size());
  }

 private:
  void Finish() {
    if (m_done) return;
    m_done = true;
    if (!m_provider->IsOpen()) return;
    SQLFreeStmt(m_st.get(), SQL_CLOSE);
    SQLEndTran(SQL_HANDLE_DBC, m_provider->Dbc(), SQL_COMMIT);
  }

  std::shared_ptr<OdbcProvider> m_provider;
  Statement m_st;
  std::vector<WString> m_params;     // bound by address: kept as long as the statement
  std::vector<std::string> m_bytes;  // the same for a narrow driver
  std::vector<SQLLEN> m_lengths;
  std::vector<ColumnDef> m_columns;
  std::vector<Cell::Kind> m_kinds;
  std::vector<Value> m_values;  // of the row fetched last
  const std::vector<Value>* m_current = &m_values;
  bool m_done = false;
  bool m_ordered = false;                  // rows are read from m_rows
  std::vector<std::vector<Value>> m_rows;  // every row, as they came
  std::vector<size_t> m_order;             // indexes of m_rows in their order
  size_t m_next = 0;                       // of m_order
};

std::unique_ptr<RowReader> OdbcProvider::Select(const SelectQuery& wanted) {
  SqlDialect dialect{'?', "", "", false};
  dialect.bBarePlaceholders = true;
  switch (m_dbms) {
    case Dbms::kSqlite:
      dialect.pszStoredOrder = "rowid";
      dialect.cNameQuote = '`';
      break;
    case Dbms::kPostgres:
      dialect.pszByteOrder = " COLLATE \"C\"";
      dialect.pszStoredOrder = "ctid";
      break;
    case Dbms::kMySql:
      // Tables made here are utf8mb4_bin; InnoDB without a key reads rows
      // in the order they were stored, and the reader sorts them.
      dialect.pszByteOrder = " COLLATE utf8mb4_bin";
      break;
    case Dbms::kOther:
      break;
  }
  std::vector<std::string> params;
  SelectQuery query = wanted;
  const bool orderHere = m_dbms == Dbms::kMySql && !wanted.summary && !wanted.orderBy.empty();
  if (orderHere) query.orderBy.clear();
  const std::string sql = BuildSelect(query, Qualified(wanted.table), dialect, m_source.c_str(), params);
  auto reader = std::make_unique<OdbcReader>(shared_from_this());
  try {
    reader->Start(sql, params);
    if (orderHere) reader->OrderHere(wanted.orderBy);
  } catch (_com_error& e) {
    // A table that is not there, as the other providers say it.
    if (e.Error() == kErrFail && m_dbms == Dbms::kMySql && e.Description().Find("doesn't exist") >= 0)
      throw _com_error(kErrNoSuchTable, e.Source(), e.Description());
    throw;
  }
  return reader;
}

}  // namespace

std::string OdbcConnectionString(const ConnectionProperties& props) {
  // Our keys stay here; "User ID" and "Password" go under ODBC's names, and
  // where two of our keys name one ODBC key the one set last wins.
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& [key, value] : props.items()) {
    if (key == "provider" || key == "mode" || key == "persist security info") continue;
    std::string name = key;
    if (key == "user id" || key == "uid" || key == "user name")
      name = "UID";
    else if (key == "password" || key == "pwd")
      name = "PWD";
    else if (key == "dsn" || key == "driver" || key == "filedsn" || key == "savefile")
      for (char& c : name) c = static_cast<char>(c - 'a' + 'A');
    pairs.erase(std::remove_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == name; }),
                pairs.end());
    pairs.emplace_back(std::move(name), fw::Cp936ToUtf8(value));
  }
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += ';';
    out += key + "=" + OdbcValue(value);
  }
  return out;
}

std::shared_ptr<Provider> OpenOdbc(const ConnectionProperties& props) {
  if (!props.FindAny({"dsn", "driver", "filedsn"}))
    ThrowError(kErrConnection, kManagerSource, "The connection string names no DSN and no Driver");
  auto p = std::make_shared<OdbcProvider>();
  p->Open(props);
  return p;
}

}  // namespace ado
