#include "postgres/Session.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "LeastRecentlyUsed.h"
#include "framework/Codepage.h"
#include "framework/Socket.h"
#include "framework/Trace.h"

#pragma GCC visibility push(hidden)
namespace ado::postgres {
namespace {

constexpr const char* kDefaultConnectTimeout = "15";  // seconds
constexpr size_t kMaxIdentifierBytes = 63;            // longer names are cut by the server

// Connection-string keys and the libpq keywords they stand for; keys not
// listed here pass through to libpq as they are.
const struct {
  const char* key;
  const char* keyword;  // null: not for libpq
} kKeywords[] = {
    {"provider", nullptr},
    {"mode", nullptr},  // Mode=Read: see Open
    {"persist security info", nullptr},
    {"client_encoding", nullptr},  // texts cross as UTF-8, always
    {"host", "host"},
    {"server", "host"},
    {"data source", "host"},
    {"port", "port"},
    {"database", "dbname"},
    {"initial catalog", "dbname"},
    {"user id", "user"},
    {"uid", "user"},
    {"user name", "user"},
    {"password", "password"},
    {"pwd", "password"},
    {"connect timeout", "connect_timeout"},
    {"connection timeout", "connect_timeout"},
    // With several hosts (Host=a,b;Port=p,q), which of them to take: a
    // failover pair's primary is the one that is "read-write".
    {"target session attrs", "target_session_attrs"},
};

// Two sessions creating one name at the same moment: the later one meets
// not "already exists" but the catalog's unique index on names, when it
// waited for the other to commit, or the table's row type, when the other
// committed between its two checks. The table is there all the same.
bool IsNameTakenMeanwhile(const PGresult* res, const char* sqlstate) {
  if (std::strcmp(sqlstate, "42710") == 0) return true;  // duplicate_object: only CREATE TABLE raises it here
  if (std::strcmp(sqlstate, "23505") != 0) return false;
  const char* index = PQresultErrorField(res, PG_DIAG_CONSTRAINT_NAME);
  return index && (std::strcmp(index, "pg_type_typname_nsp_index") == 0 ||
                   std::strcmp(index, "pg_class_relname_nsp_index") == 0);
}

bool IsHostKeyword(const char* keyword) { return keyword && std::strcmp(keyword, "host") == 0; }

// "postgres://a:1,b:2/db" and "postgresql://…": the URI a failover manager
// prints for its nodes. libpq's own conninfo text ("host=a port=1") is no
// URI: a value of ours never carries other keywords.
bool IsPostgresUri(std::string_view value) {
  auto starts = [&](std::string_view scheme) {
    if (value.size() < scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(value[i])) != scheme[i]) return false;
    return true;
  };
  return starts("postgresql://") || starts("postgres://");
}

// The password of "postgres://user:secret@host/db", or empty: kept out of
// the texts of errors, as the connection string's own.
std::string UriPassword(std::string_view uri) {
  const size_t from = uri.find("://") + 3;
  const size_t end = uri.find_first_of("/?", from);
  const std::string_view authority = uri.substr(from, end == std::string_view::npos ? end : end - from);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return {};
  const std::string_view user = authority.substr(0, at);
  const size_t colon = user.find(':');
  return colon == std::string_view::npos ? std::string() : std::string(user.substr(colon + 1));
}

// "host=a,b": how many servers a host list names.
size_t CountHosts(const std::string& hosts) {
  return hosts.empty() ? 1 : static_cast<size_t>(std::count(hosts.begin(), hosts.end(), ',')) + 1;
}

}  // namespace

// Each keyword and value of the URI, read by libpq's own parser, as the
// connection string's pairs would be; the explicit pairs that follow them
// take precedence. A URI that libpq cannot read is refused with its reason,
// the password taken out.
void PostgresSession::AddUri(const std::string& uri, std::vector<std::string>& keywords,
                             std::vector<std::string>& values) {
  const std::string password = UriPassword(uri);
  if (!password.empty()) m_password = password;
  char* why = nullptr;
  PQconninfoOption* options = PQconninfoParse(uri.c_str(), &why);
  if (!options) {
    std::string msg = why ? why : "Out of memory";
    PQfreemem(why);
    if (!password.empty()) {
      for (size_t at; (at = msg.find(password)) != std::string::npos;) msg.replace(at, password.size(), "********");
    }
    ThrowError(kErrConnection, kSource, "The PostgreSQL URI cannot be read: " + ToDescription(msg));
  }
  for (const PQconninfoOption* o = options; o->keyword; ++o) {
    if (!o->val || std::strcmp(o->keyword, "client_encoding") == 0) continue;
    if (std::strcmp(o->keyword, "password") == 0) m_password = o->val;
    keywords.emplace_back(o->keyword);
    values.emplace_back(o->val);
  }
  PQconninfoFree(options);
}

void PostgresSession::ReceiveNotice(void* session, const PGresult* notice) {
  const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (severity && std::strcmp(severity, "WARNING") == 0) static_cast<PostgresSession*>(session)->m_bWarned = true;
  TRACE("PostgreSQL: %s", ToDescription(PQresultErrorMessage(notice)).GetString());
}

void PostgresSession::Open(const ConnectionProperties& props) {
  std::vector<std::string> keywords, values;
  bool timeout = false;
  for (const auto& [key, value] : props.items()) {
    const char* keyword = key.c_str();
    for (const auto& k : kKeywords) {
      if (key == k.key) {
        keyword = k.keyword;
        break;
      }
    }
    if (!keyword || IsStoreKey(key)) continue;
    std::string utf8 = fw::Cp936ToUtf8(value);
    if (IsHostKeyword(keyword) && IsPostgresUri(utf8)) {
      // Its pairs first: a Password= of the string (the connection test
      // adds one) still counts.
      std::vector<std::string> uk, uv;
      AddUri(utf8, uk, uv);
      keywords.insert(keywords.begin(), uk.begin(), uk.end());
      values.insert(values.begin(), uv.begin(), uv.end());
      continue;
    }
    if (std::strcmp(keyword, "connect_timeout") == 0) timeout = true;
    if (std::strcmp(keyword, "password") == 0) m_password = utf8;
    keywords.emplace_back(keyword);
    values.push_back(std::move(utf8));
  }
  bool attrs = false;
  for (size_t i = 0; i < keywords.size(); ++i) {
    if (keywords[i] == "connect_timeout") timeout = true;
    if (keywords[i] == "target_session_attrs") attrs = true;
    if (IsHostKeyword(keywords[i].c_str())) m_nHosts = CountHosts(values[i]);
  }
  // Of several servers, a writer wants the one that takes writes (a
  // failover pair's primary, whichever node that is now), not the first
  // that answers, which may be the standby; a reader takes any.
  if (m_nHosts > 1 && !attrs && !OpensForReading(props)) {
    keywords.emplace_back("target_session_attrs");
    values.emplace_back("read-write");
  }
  if (!timeout) {
    keywords.emplace_back("connect_timeout");
    values.emplace_back(kDefaultConnectTimeout);
  }
  keywords.emplace_back("client_encoding");
  values.emplace_back("UTF8");
  keywords.emplace_back("fallback_application_name");
  values.emplace_back("ordella");
  std::vector<const char*> kw, vals;
  for (size_t i = 0; i < keywords.size(); ++i) {
    kw.push_back(keywords[i].c_str());
    vals.push_back(values[i].c_str());
  }
  kw.push_back(nullptr);
  vals.push_back(nullptr);
  // expand_dbname 0: a database name is a name, never a conninfo text.
  m_conn = PQconnectdbParams(kw.data(), vals.data(), 0);
  for (std::string& v : values) SecureClear(v);
  if (!m_conn) ThrowError(kErrConnection, kSource, "Out of memory");
  if (PQstatus(m_conn) != CONNECTION_OK) {
    _com_error e = Error(nullptr);
    Close();
    throw e;
  }
  PQsetNoticeReceiver(m_conn, ReceiveNotice, this);
  try {
    // A reader's every transaction is read-only: the server refuses it
    // any change.
    if (OpensForReading(props)) Exec("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY", PGRES_COMMAND_OK);
    // A query's rows come in the order of the table's pages (see
    // PostgresReader): no scan may start in the middle of a table to
    // share another's reads, nor be split among workers.
    const Result r = Exec(
        "SELECT current_schema(), set_config('synchronize_seqscans', 'off', false), "
        "set_config('max_parallel_workers_per_gather', '0', false)",
        PGRES_TUPLES_OK);
    if (PQntuples(r.get()) == 1 && !PQgetisnull(r.get(), 0, 0))
      m_schema = QuoteIdentifier(PQgetvalue(r.get(), 0, 0), kSource) + ".";
  } catch (...) {
    Close();
    throw;
  }
}

std::string PostgresSession::ServerAddress() const {
  if (!m_conn) return {};
  const char* host = PQhost(m_conn);
  const char* port = PQport(m_conn);
  std::string out = host ? host : "";
  // An IPv6 address keeps its port apart: "[::1]:5432".
  if (out.find(':') != std::string::npos) out = "[" + out + "]";
  if (port && *port) out += std::string(":") + port;
  return out;
}

int PostgresSession::SynchronousStandby() {
  const Result r = Exec("SELECT current_setting('synchronous_standby_names') <> ''", PGRES_TUPLES_OK);
  const bool waits = PQntuples(r.get()) == 1 && std::strcmp(PQgetvalue(r.get(), 0, 0), "t") == 0;
  if (waits) m_bHadStandby = true;
  if (waits) return 1;
  return m_nHosts > 1 || m_bHadStandby ? 0 : -1;
}

void PostgresSession::Close() {
  if (m_copy) {
    m_copy->Forget();
    m_copy = nullptr;
  }
  std::lock_guard<std::mutex> hold(m_closing);
  if (m_conn) PQfinish(m_conn);
  m_conn = nullptr;
}

// The socket shut down under libpq: a read or write waiting on it returns
// at once, and the session reports itself broken.
void PostgresSession::Interrupt() {
  std::lock_guard<std::mutex> hold(m_closing);
  if (!m_conn) return;
  const int fd = PQsocket(m_conn);
  if (fd >= 0) fw::ShutdownSocket(fd);
}

const char* PostgresSession::InsertStatement(const std::string& table, const std::string& sql) {
  auto it = m_inserts.find(table);
  if (it != m_inserts.end() && it->second.sql == sql) {
    PreparedInsert& p = it->second;
    p.lastUse = ++m_insertUses;
    if (p.name.empty()) {
      const std::string name = "ordella_insert_" + std::to_string(m_nPreparedInserts);
      const Result r(PQprepare(Conn(), name.c_str(), sql.c_str(), 0, nullptr));
      if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) throw Error(r.get());
      ++m_nPreparedInserts;
      p.name = name;
    }
    return p.name.c_str();
  }
  if (it != m_inserts.end()) {
    // The table's columns changed since: its old statement goes.
    Deallocate(it->second.name);
    m_inserts.erase(it);
  } else if (m_inserts.size() >= kKeptInserts) {
    const auto oldest = LeastRecentlyUsed(m_inserts, &PreparedInsert::lastUse);
    Deallocate(oldest->second.name);
    m_inserts.erase(oldest);
  }
  PreparedInsert& p = m_inserts[table];
  p.sql = sql;
  p.lastUse = ++m_insertUses;
  return nullptr;
}

void PostgresSession::Deallocate(const std::string& name) {
  if (name.empty()) return;
  const Result r(PQexec(Conn(), ("DEALLOCATE " + name).c_str()));
  if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) throw Error(r.get());
}

_com_error PostgresSession::Error(const PGresult* res) const {
  std::string msg;
  const char* state = nullptr;
  if (res) {
    state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
    const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
    msg = primary ? primary : PQresultErrorMessage(res);
  }
  if (msg.empty() && m_conn) msg = PQerrorMessage(m_conn);
  if (msg.empty()) msg = "Unknown error";
  HRESULT hr = kErrFail;
  if (!m_conn || PQstatus(m_conn) != CONNECTION_OK) {
    hr = kErrConnection;
  } else if (state) {
    if (std::strcmp(state, "42P07") == 0 || IsNameTakenMeanwhile(res, state))
      hr = kErrTableExists;
    else if (std::strcmp(state, "42P01") == 0)
      hr = kErrNoSuchTable;
    else if (std::strcmp(state, "42703") == 0)
      hr = kErrNoSuchColumn;
    else if (std::strcmp(state, "22001") == 0)
      hr = kErrDataOverflow;
    else if (std::strncmp(state, "08", 2) == 0 || std::strncmp(state, "28", 2) == 0 ||
             std::strncmp(state, "57P", 3) == 0 || std::strcmp(state, "3D000") == 0)
      hr = kErrConnection;
  }
  if (!m_password.empty()) {
    for (size_t at; (at = msg.find(m_password)) != std::string::npos;) msg.replace(at, m_password.size(), "********");
  }
  return _com_error(hr, CString(kSource), ToDescription(msg));
}

Result PostgresSession::Exec(const std::string& sql, ExecStatusType expect, int nParams, const char* const* params) {
  PGconn* conn = Conn();
  Result r(PQexecParams(conn, sql.c_str(), nParams, nullptr, params, nullptr, nullptr, 0));
  if (!r || PQresultStatus(r.get()) != expect) throw Error(r.get());
  return r;
}

void PostgresSession::CheckLength(const std::string& name) const {
  if (name.size() <= kMaxIdentifierBytes) return;
  CString d;
  d.Format("Name \"%s\" is longer than %zu bytes", fw::Utf8ToCp936(name).GetString(), kMaxIdentifierBytes);
  ThrowError(kErrFail, kSource, d);
}

}  // namespace ado::postgres
#pragma GCC visibility pop
