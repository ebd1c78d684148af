// The PostgreSQL provider, over libpq. The connection is made from keyword
// and value arrays, never from a spliced conninfo text, and every statement
// carries its values as bound parameters or COPY data. Tables live in the
// session's current schema. A batch of rows goes in as one COPY; when the
// server refuses a row of it, the batch is stored again row by row in one
// transaction with a savepoint per row, so that only the refused rows stay out.
#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "LeastRecentlyUsed.h"
#include "Provider.h"
#include "RowByRow.h"
#include "Select.h"
#include "framework/Codepage.h"
#include "framework/Format.h"
#include "framework/Trace.h"

namespace ado {
namespace {

constexpr const char* kSource = "PostgreSQL";
constexpr const char* kDefaultConnectTimeout = "15";  // seconds
constexpr size_t kMaxIdentifierBytes = 63;            // longer names are cut by the server

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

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
};

// SQLSTATE classes 22 (data exception) and 23 (integrity constraint
// violation) concern the values of one row.
bool IsRowRefusal(const char* sqlstate) {
  return sqlstate && (std::strncmp(sqlstate, "22", 2) == 0 || std::strncmp(sqlstate, "23", 2) == 0);
}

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

void TraceNotice(void*, const char* message) { TRACE("PostgreSQL: %s", ToDescription(message).GetString()); }

// Numbers as the server reads them back exactly: 0.1 => "0.1", NaN => "NaN".
char* WriteNumber(char* out, int v) { return out + fw::FormatInt(v, out); }

// Most reals a plant sends have a few decimals (50.125, -3.75): m / 10^k
// for a small k. When the division of m by 10^k gives v back, the decimal
// "m with k decimals" is read back as v too (both are the correctly rounded
// value of m / 10^k), and it is found without the search for the shortest
// digits. Returns nullptr when v is no such decimal.
char* WriteShortDecimal(char* out, double v) {
  static const double kTens[] = {1.0, 10.0, 100.0, 1e3, 1e4, 1e5, 1e6};
  for (int k = 0; k < 7; ++k) {
    const double product = v * kTens[k];
    if (!(std::fabs(product) < 2251799813685248.0)) return nullptr;  // 2^51: exact integers below
    // Rounded to the nearest integer, ties to even, as nearbyint in the
    // default rounding mode does, without its call: adding 1.5 * 2^52
    // leaves no bits below the units.
    const double scaled = (product + 6755399441055744.0) - 6755399441055744.0;
    if (scaled / kTens[k] != v) continue;
    if (scaled == 0 && std::signbit(v)) return nullptr;  // -0 keeps its sign the long way
    const int64_t m = static_cast<int64_t>(scaled);
    if (k == 0) return std::to_chars(out, out + 24, m).ptr;
    char digits[24];
    const uint64_t abs = m < 0 ? 0 - static_cast<uint64_t>(m) : static_cast<uint64_t>(m);
    const size_t n = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, abs).ptr - digits);
    if (m < 0) *out++ = '-';
    // 0.05 is m = 5, k = 2: zeros before the digits.
    const size_t whole = n > static_cast<size_t>(k) ? n - static_cast<size_t>(k) : 0;
    if (whole == 0) {
      *out++ = '0';
    } else {
      std::memcpy(out, digits, whole);
      out += whole;
    }
    *out++ = '.';
    for (size_t z = n; z < static_cast<size_t>(k); ++z) *out++ = '0';
    std::memcpy(out, digits + whole, n - whole);
    return out + (n - whole);
  }
  return nullptr;
}

char* WriteNumber(char* out, double v) {
  // The value of most rows: the real column of a row of another type.
  if (v == 0 && !std::signbit(v)) {
    *out = '0';
    return out + 1;
  }
  if (std::isnan(v)) return std::copy_n("NaN", 3, out);
  if (std::isinf(v)) return v > 0 ? std::copy_n("Infinity", 8, out) : std::copy_n("-Infinity", 9, out);
  if (char* end = WriteShortDecimal(out, v)) return end;
  return std::to_chars(out, out + 32, v).ptr;
}

void AppendNumber(std::string& out, int v) {
  char buf[16];
  out.append(buf, WriteNumber(buf, v));
}

void AppendNumber(std::string& out, double v) {
  char buf[32];
  out.append(buf, WriteNumber(buf, v));
}

// Bytes one value may take in COPY's text format, its separator, and the
// room a short text is copied as.
size_t CopyBound(const Cell& c) {
  return c.kind == Cell::kText ? 2 * c.text.size() + 1 + CellText::kInline : 33 + CellText::kInline;
}

// One value in COPY's text format: "a\tb" => "a\\tb", NULL => "\\N". out has
// room for CopyBound(c) bytes; those past the value may be overwritten.
char* WriteCopyValue(char* out, const Cell& c) {
  switch (c.kind) {
    case Cell::kNull:
      *out++ = '\\';
      *out++ = 'N';
      return out;
    case Cell::kInt:
      return WriteNumber(out, c.intValue);
    case Cell::kDouble:
      return WriteNumber(out, c.doubleValue);
    case Cell::kText:
      break;
  }
  const char* s = c.text.data();
  const size_t size = c.text.size();
  // Most texts were found plain when they were put, and are short: copied
  // as they are, as the two halves of the cell's room.
  if (c.plain) {
    if (c.text.Inline()) {
      static_assert(CellText::kInline == 32);
      uint64_t w[4];
      std::memcpy(w, c.text.InlineRoom(), sizeof w);
      std::memcpy(out, w, sizeof w);
    } else {
      std::memcpy(out, s, size);
    }
    return out + size;
  }
  // The others hold a byte to escape, or were not looked at when put (or
  // hold a Chinese character whose second byte is 0x5C): byte by byte.
  const char* const end = s + size;
  for (; s != end; ++s) {
    const char ch = *s;
    // '\t', '\n' and '\r' are all below 14: one compare passes most bytes.
    const unsigned char b = static_cast<unsigned char>(ch);
    if (b > '\r' && b != '\\') {
      *out++ = ch;
      continue;
    }
    switch (b) {
      case '\\':
        *out++ = '\\';
        *out++ = '\\';
        break;
      case '\t':
        *out++ = '\\';
        *out++ = 't';
        break;
      case '\n':
        *out++ = '\\';
        *out++ = 'n';
        break;
      case '\r':
        *out++ = '\\';
        *out++ = 'r';
        break;
      default:
        *out++ = ch;
        break;
    }
  }
  return out;
}

class PostgresProvider;

class PostgresWriter final : public TableWriter {
 public:
  PostgresWriter(std::shared_ptr<PostgresProvider> provider, size_t width, std::string table, std::string copySql,
                 std::string insertSql)
      : m_provider(std::move(provider)),
        m_width(width),
        m_table(std::move(table)),
        m_copySql(std::move(copySql)),
        m_insertSql(std::move(insertSql)) {}
  InsertResult Insert(const Cell* cells, size_t rows) override;

 private:
  InsertResult InsertRows(const Cell* cells, size_t rows);
  size_t WriteCopyText(const Cell* cells, size_t rows);
  InsertResult InsertOneByOne(PGconn* conn, const Cell* cells, size_t rows);
  InsertResult InsertOne(PGconn* conn, const Cell* row);
  // The row's values as the insert's text parameters (null for NULL).
  void BindRow(const Cell* row, std::vector<std::string>& texts, std::vector<const char*>& values) const;

  std::shared_ptr<PostgresProvider> m_provider;
  size_t m_width;
  std::string m_table;  // as the database holds its name
  std::string m_copySql;
  std::string m_insertSql;
  // COPY data of one batch, written in place and kept for its capacity.
  std::unique_ptr<char[]> m_buffer;
  size_t m_capacity = 0;
};

class PostgresProvider final : public Provider, public std::enable_shared_from_this<PostgresProvider> {
 public:
  ~PostgresProvider() override { Close(); }
  const char* Name() const override { return kSource; }

  void Open(const ConnectionProperties& props) {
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
      if (!keyword) continue;
      if (std::strcmp(keyword, "connect_timeout") == 0) timeout = true;
      if (std::strcmp(keyword, "password") == 0) m_password = fw::Cp936ToUtf8(value);
      keywords.emplace_back(keyword);
      values.push_back(fw::Cp936ToUtf8(value));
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
    if (!m_conn) ThrowError(kErrConnection, kSource, "Out of memory");
    if (PQstatus(m_conn) != CONNECTION_OK) {
      _com_error e = Error(nullptr);
      Close();
      throw e;
    }
    PQsetNoticeProcessor(m_conn, TraceNotice, nullptr);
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

  std::vector<std::string> ListTables(const std::string& prefix) override {
    const char* params[] = {prefix.c_str()};
    const Result r = Exec(
        "SELECT c.relname FROM pg_catalog.pg_class c "
        "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
        "WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p') "
        "AND left(c.relname::text, length($1)) = $1 "
        "ORDER BY c.relname COLLATE \"C\"",
        PGRES_TUPLES_OK, 1, params);
    std::vector<std::string> names;
    const int n = PQntuples(r.get());
    names.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) names.emplace_back(PQgetvalue(r.get(), i, 0));
    return names;
  }

  void CreateTable(const std::string& name, const std::vector<ColumnDef>& columns) override {
    CheckLength(name);
    std::string sql = "CREATE TABLE " + Qualified(name) + " (";
    for (size_t i = 0; i < columns.size(); ++i) {
      const ColumnDef& c = columns[i];
      CheckLength(c.name);
      if (i) sql += ", ";
      sql += QuoteIdentifier(c.name, kSource);
      switch (c.type) {
        case adVarWChar:
          sql += c.size > 0 ? " varchar(" + std::to_string(c.size) + ")" : " varchar";
          break;
        case adInteger:
          sql += " integer";
          break;
        case adDouble:
          sql += " double precision";
          break;
      }
    }
    sql += ")";
    Exec(sql, PGRES_COMMAND_OK);
    // Made just now, with exactly these columns.
    NoteColumns(name, columns);
  }

  void DropTable(const std::string& name) override {
    Exec("DROP TABLE " + Qualified(name), PGRES_COMMAND_OK);
    ForgetTable(name);
  }

  std::unique_ptr<TableWriter> OpenTable(const std::string& name, TableShape& shape) override {
    const std::string table = Qualified(name);
    // The columns of a table this session made or opened before are known:
    // a switch opens a table again and again, and costs no query for them.
    // One dropped since is found out by the insert, which fails.
    if (const std::vector<ColumnDef>* known = KnownColumns(name)) {
      shape.columns = *known;
    } else {
      // Prepared once a session, then only bound and run.
      static const char kColumns[] = "ordella_columns";
      if (!m_columnsPrepared) {
        const Result r(PQprepare(Conn(), kColumns,
                                 "SELECT a.attname, a.atttypid, a.atttypmod FROM pg_catalog.pg_attribute a "
                                 "WHERE a.attrelid = $1::regclass AND a.attnum > 0 AND NOT a.attisdropped "
                                 "ORDER BY a.attnum",
                                 1, nullptr));
        if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) throw Error(r.get());
        m_columnsPrepared = true;
      }
      const char* params[] = {table.c_str()};
      const Result r(PQexecPrepared(Conn(), kColumns, 1, params, nullptr, nullptr, 0));
      if (!r || PQresultStatus(r.get()) != PGRES_TUPLES_OK) throw Error(r.get());
      for (int i = 0; i < PQntuples(r.get()); ++i) {
        ColumnDef c;
        c.name = PQgetvalue(r.get(), i, 0);
        SetType(std::strtoul(PQgetvalue(r.get(), i, 1), nullptr, 10), std::atoi(PQgetvalue(r.get(), i, 2)), c);
        shape.columns.push_back(std::move(c));
      }
      NoteColumns(name, shape.columns);
    }
    if (const long* known = KnownRowCount(name)) {
      shape.rowCount = *known;
    } else {
      const Result r = Exec("SELECT count(*) FROM " + table, PGRES_TUPLES_OK);
      shape.rowCount = std::atol(PQgetvalue(r.get(), 0, 0));
      NoteRowCount(name, shape.rowCount);
    }
    std::string list, params;
    for (size_t i = 0; i < shape.columns.size(); ++i) {
      if (i) {
        list += ", ";
        params += ", ";
      }
      list += QuoteIdentifier(shape.columns[i].name, kSource);
      params += "$" + std::to_string(i + 1);
    }
    return std::make_unique<PostgresWriter>(shared_from_this(), shape.columns.size(), name,
                                            "COPY " + table + " (" + list + ") FROM STDIN",
                                            "INSERT INTO " + table + " (" + list + ") VALUES (" + params + ")");
  }

  std::unique_ptr<RowReader> Select(const SelectQuery& wanted) override;

  void Close() override {
    if (m_conn) PQfinish(m_conn);
    m_conn = nullptr;
  }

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
  const char* InsertStatement(const std::string& table, const std::string& sql) {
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

  // The name is this session's own, "ordella_insert_" and a number; an
  // empty one was never prepared.
  void Deallocate(const std::string& name) {
    if (name.empty()) return;
    const Result r(PQexec(Conn(), ("DEALLOCATE " + name).c_str()));
    if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) throw Error(r.get());
  }

  PGconn* Conn() const {
    if (!m_conn) ThrowError(kErrState, kSource, "The connection is closed");
    return m_conn;
  }

  // The one place where libpq's failures become _com_error: the server's
  // primary message (or libpq's own) with the password taken out, in case
  // it is echoed back, say as a user name.
  _com_error Error(const PGresult* res) const {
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

  // Runs one statement with its values bound; raises unless it ends in expect.
  Result Exec(const std::string& sql, ExecStatusType expect, int nParams = 0, const char* const* params = nullptr) {
    PGconn* conn = Conn();
    Result r(PQexecParams(conn, sql.c_str(), nParams, nullptr, params, nullptr, nullptr, 0));
    if (!r || PQresultStatus(r.get()) != expect) throw Error(r.get());
    return r;
  }

 private:
  std::string Qualified(const std::string& name) const { return m_schema + QuoteIdentifier(name, kSource); }

  void CheckLength(const std::string& name) const {
    if (name.size() <= kMaxIdentifierBytes) return;
    CString d;
    d.Format("Name \"%s\" is longer than %zu bytes", fw::Utf8ToCp936(name).GetString(), kMaxIdentifierBytes);
    ThrowError(kErrFail, kSource, d);
  }

  // Column types by their type oid: varchar(n) and char(n) carry n + 4 in
  // the type modifier.
  static void SetType(unsigned long oid, int typmod, ColumnDef& c) {
    c.size = 0;
    switch (oid) {
      case 20:  // int8
      case 21:  // int2
      case 23:  // int4
        c.type = adInteger;
        break;
      case 700:   // float4
      case 701:   // float8
      case 1700:  // numeric
        c.type = adDouble;
        break;
      case 1042:  // bpchar
      case 1043:  // varchar
        c.type = adVarWChar;
        if (typmod >= 4) c.size = typmod - 4;
        break;
      default:
        c.type = adVarWChar;
        break;
    }
  }

  PGconn* m_conn = nullptr;
  struct PreparedInsert {
    std::string name, sql;  // name empty: not prepared yet
    uint64_t lastUse = 0;   // m_insertUses when last handed out
  };
  static constexpr size_t kKeptInserts = 8;
  std::unordered_map<std::string, PreparedInsert> m_inserts;  // by table, the last kKeptInserts used
  uint64_t m_insertUses = 0;
  size_t m_nPreparedInserts = 0;   // in this session: names are never used twice
  bool m_columnsPrepared = false;  // in this session
  std::string m_schema;            // quoted current schema and ".", or empty
  std::string m_password;          // UTF-8, only to keep it out of error texts
};

// The whole result of one statement: a record set's table holds at most
// 10000 rows, and a statement that has ended holds no lock that a recorder
// dropping an old table would wait for.
//
// The order is made here, not by the server: the rows come as the table's
// pages hold them, which is the order they were stored in (the store only
// ever appends), and a stable sort by the order column's bytes keeps that
// order among equal values. A server sort by the column "C" and then ctid
// costs each row two computed keys; here a table whose rows were stored in
// time order, as nearly all are, costs one pass that finds it sorted.
class PostgresReader final : public RowReader {
 public:
  PostgresReader(Result result, const std::string& orderBy) : m_res(std::move(result)), m_rows(PQntuples(m_res.get())) {
    int orderColumn = -1;
    for (int i = 0; i < PQnfields(m_res.get()); ++i) {
      ColumnDef c;
      c.name = PQfname(m_res.get(), i);
      if (!orderBy.empty() && orderColumn < 0 && c.name == orderBy) orderColumn = i;
      const unsigned long oid = PQftype(m_res.get(), i);
      Cell::Kind kind = Cell::kText;
      if (oid == 20 || oid == 21 || oid == 23) {
        c.type = adInteger;
        kind = Cell::kInt;
      } else if (oid == 700 || oid == 701 || oid == 1700) {
        c.type = adDouble;
        kind = Cell::kDouble;
      }
      m_columns.push_back(std::move(c));
      m_kinds.push_back(kind);
    }
    if (orderColumn >= 0) Order(orderColumn);
    if (!orderBy.empty() && orderColumn < 0)
      ThrowError(kErrFail, kSource, fw::Utf8ToCp936("No column \"" + orderBy + "\" to order the rows by"));
  }
  const std::vector<ColumnDef>& Columns() const override { return m_columns; }
  bool Step() override {
    if (++m_step >= m_rows) return false;
    m_row = m_order.empty() ? m_step : m_order[static_cast<size_t>(m_step)];
    return true;
  }
  Cell::Kind ValueAt(size_t i, std::string_view& text, int64_t& n, double& d) const override {
    const int c = static_cast<int>(i);
    const int length = PQgetlength(m_res.get(), m_row, c);
    // Only an empty value can be NULL.
    if (length == 0 && PQgetisnull(m_res.get(), m_row, c)) return Cell::kNull;
    text = std::string_view(PQgetvalue(m_res.get(), m_row, c), static_cast<size_t>(length));
    switch (m_kinds[i]) {
      case Cell::kInt:
        n = 0;
        std::from_chars(text.data(), text.data() + text.size(), n);
        return Cell::kInt;
      case Cell::kDouble:
        // The server writes "NaN", "Infinity" and "-Infinity".
        if (text == "NaN") {
          d = std::nan("");
        } else if (text == "Infinity") {
          d = HUGE_VAL;
        } else if (text == "-Infinity") {
          d = -HUGE_VAL;
        } else {
          d = 0;
          std::from_chars(text.data(), text.data() + text.size(), d);
        }
        return Cell::kDouble;
      default:
        return Cell::kText;
    }
  }

 private:
  // Byte order of one column's texts, NULL after every text (as the
  // server's ascending order has it).
  bool Before(int a, int b, int c) const {
    PGresult* r = m_res.get();
    const bool nullA = PQgetisnull(r, a, c), nullB = PQgetisnull(r, b, c);
    if (nullA || nullB) return !nullA && nullB;
    const std::string_view x(PQgetvalue(r, a, c), static_cast<size_t>(PQgetlength(r, a, c)));
    const std::string_view y(PQgetvalue(r, b, c), static_cast<size_t>(PQgetlength(r, b, c)));
    return x < y;
  }

  void Order(int c) {
    int row = 1;
    while (row < m_rows && !Before(row, row - 1, c)) ++row;
    if (row >= m_rows) return;  // stored in order
    m_order.resize(static_cast<size_t>(m_rows));
    for (int i = 0; i < m_rows; ++i) m_order[static_cast<size_t>(i)] = i;
    std::stable_sort(m_order.begin(), m_order.end(), [&](int a, int b) { return Before(a, b, c); });
  }

  Result m_res;
  int m_rows;
  int m_step = -1;           // rows handed out, less one
  int m_row = -1;            // the current row of the result
  std::vector<int> m_order;  // rows of the result in their order; empty: as they came
  std::vector<ColumnDef> m_columns;
  std::vector<Cell::Kind> m_kinds;
};

std::unique_ptr<RowReader> PostgresProvider::Select(const SelectQuery& wanted) {
  static const SqlDialect kDialect{'$', " COLLATE \"C\"", "", false};
  std::vector<std::string> params;
  // Rows are put in order by the reader; the server sends them as stored.
  SelectQuery unordered = wanted;
  if (!wanted.summary) unordered.orderBy.clear();
  const std::string sql = BuildSelect(unordered, Qualified(wanted.table), kDialect, kSource, params);
  std::vector<const char*> values;
  for (const std::string& p : params) values.push_back(p.c_str());
  return std::make_unique<PostgresReader>(
      Exec(sql, PGRES_TUPLES_OK, static_cast<int>(values.size()), values.empty() ? nullptr : values.data()),
      wanted.summary ? std::string() : wanted.orderBy);
}

void Drain(PGconn* conn) {
  while (PGresult* r = PQgetResult(conn)) PQclear(r);
}

InsertResult PostgresWriter::Insert(const Cell* cells, size_t rows) {
  try {
    return InsertRows(cells, rows);
  } catch (const _com_error& e) {
    // The table gone or changed behind the session's back: what the
    // session knew of it is not trusted again.
    if (e.Error() == kErrNoSuchTable || e.Error() == kErrNoSuchColumn) m_provider->ForgetTable(m_table);
    throw;
  }
}

// The batch in COPY's text format, into m_buffer; its length.
size_t PostgresWriter::WriteCopyText(const Cell* cells, size_t rows) {
  // In locals: the bytes written could alias the members, which would be
  // read again after each.
  const size_t width = m_width;
  char* buffer = m_buffer.get();
  char* limit = buffer + m_capacity;
  char* out = buffer;
  for (size_t r = 0; r < rows; ++r) {
    const Cell* row = cells + r * width;
    for (size_t i = 0; i < width; ++i) {
      const size_t bound = CopyBound(row[i]);
      if (static_cast<size_t>(limit - out) < bound) {
        const size_t used = static_cast<size_t>(out - buffer);
        const size_t capacity = std::max(2 * m_capacity, used + bound + 4096);
        auto grown = std::make_unique<char[]>(capacity);
        if (used) std::memcpy(grown.get(), buffer, used);  // the first batch has no buffer yet
        m_buffer = std::move(grown);
        m_capacity = capacity;
        buffer = m_buffer.get();
        limit = buffer + capacity;
        out = buffer + used;
      }
      out = WriteCopyValue(out, row[i]);
      // A tab after each value, a line feed after the row's last.
      *out++ = i + 1 == width ? '\n' : '\t';
    }
  }
  return static_cast<size_t>(out - buffer);
}

InsertResult PostgresWriter::InsertRows(const Cell* cells, size_t rows) {
  PGconn* conn = m_provider->Conn();
  // One row (a switch, a timed commit of a slow plant) is one round trip as
  // an insert of its own, where COPY takes two.
  if (rows == 1) return InsertOne(conn, cells);
  // The COPY goes out first: the server starts it while the rows are
  // written out here.
  if (PQsendQuery(conn, m_copySql.c_str()) != 1) {
    _com_error e = m_provider->Error(nullptr);
    Drain(conn);
    throw e;
  }
  size_t used = 0;
  try {
    used = WriteCopyText(cells, rows);
  } catch (...) {
    // Out of memory: the COPY ends with nothing sent.
    Result start(PQgetResult(conn));
    if (start && PQresultStatus(start.get()) == PGRES_COPY_IN) PQputCopyEnd(conn, "the rows could not be written out");
    start.reset();
    Drain(conn);
    throw;
  }
  {
    Result start(PQgetResult(conn));
    if (!start || PQresultStatus(start.get()) != PGRES_COPY_IN) {
      _com_error e = m_provider->Error(start.get());
      start.reset();
      Drain(conn);
      throw e;
    }
  }
  if (PQputCopyData(conn, m_buffer.get(), static_cast<int>(used)) != 1 || PQputCopyEnd(conn, nullptr) != 1) {
    _com_error e = m_provider->Error(nullptr);
    Drain(conn);
    throw e;
  }
  Result end(PQgetResult(conn));
  if (end && PQresultStatus(end.get()) == PGRES_COMMAND_OK) {
    Drain(conn);
    InsertResult all;
    all.stored = rows;
    return all;
  }
  // COPY is one statement: a refused row took the batch with it.
  _com_error e = m_provider->Error(end.get());
  const bool rowFault =
      end && IsRowRefusal(PQresultErrorField(end.get(), PG_DIAG_SQLSTATE)) && PQstatus(conn) == CONNECTION_OK;
  end.reset();
  Drain(conn);
  if (!rowFault) throw e;
  return InsertOneByOne(conn, cells, rows);
}

// The transaction of the row-by-row retry: BEGIN, COMMIT, and a ROLLBACK of
// one that a failure left open.
class RetryTransaction {
 public:
  RetryTransaction(PostgresProvider& provider, PGconn* conn) : m_provider(provider), m_conn(conn) {
    try {
      m_provider.Exec("BEGIN", PGRES_COMMAND_OK);
    } catch (...) {
      RollBackIfOpen();
      throw;
    }
  }
  RetryTransaction(const RetryTransaction&) = delete;
  RetryTransaction& operator=(const RetryTransaction&) = delete;
  ~RetryTransaction() {
    if (!m_committed) RollBackIfOpen();
  }
  void Commit() {
    m_provider.Exec("COMMIT", PGRES_COMMAND_OK);
    m_committed = true;
  }

 private:
  void RollBackIfOpen() {
    if (PQtransactionStatus(m_conn) != PQTRANS_IDLE) PQclear(PQexec(m_conn, "ROLLBACK"));
  }

  PostgresProvider& m_provider;
  PGconn* m_conn;
  bool m_committed = false;
};

InsertResult PostgresWriter::InsertOneByOne(PGconn* conn, const Cell* cells, size_t rows) {
  std::vector<std::string> texts(m_width);
  std::vector<const char*> values(m_width);
  return InsertRowByRow(
      rows, [&] { return RetryTransaction(*m_provider, conn); },
      [&](const char* sql) { m_provider->Exec(sql, PGRES_COMMAND_OK); },
      [&](size_t r, std::optional<_com_error>& firstRefusal) {
        BindRow(cells + r * m_width, texts, values);
        Result res(PQexecParams(conn, m_insertSql.c_str(), static_cast<int>(m_width), nullptr, values.data(), nullptr,
                                nullptr, 0));
        if (res && PQresultStatus(res.get()) == PGRES_COMMAND_OK) return true;
        _com_error e = m_provider->Error(res.get());
        if (!res || !IsRowRefusal(PQresultErrorField(res.get(), PG_DIAG_SQLSTATE)) || PQstatus(conn) != CONNECTION_OK)
          throw e;
        if (!firstRefusal) firstRefusal = std::move(e);
        return false;
      },
      [&] {
        m_provider->Exec("ROLLBACK TO SAVEPOINT ordella_row", PGRES_COMMAND_OK);
        return true;
      });
}

void PostgresWriter::BindRow(const Cell* row, std::vector<std::string>& texts, std::vector<const char*>& values) const {
  for (size_t i = 0; i < m_width; ++i) {
    const Cell& c = row[i];
    texts[i].clear();
    switch (c.kind) {
      case Cell::kNull:
        values[i] = nullptr;
        continue;
      case Cell::kText:
        values[i] = c.text.c_str();
        continue;
      case Cell::kInt:
        AppendNumber(texts[i], c.intValue);
        break;
      case Cell::kDouble:
        AppendNumber(texts[i], c.doubleValue);
        break;
    }
    values[i] = texts[i].c_str();
  }
}

InsertResult PostgresWriter::InsertOne(PGconn* conn, const Cell* row) {
  std::vector<std::string> texts(m_width);
  std::vector<const char*> values(m_width);
  BindRow(row, texts, values);
  const char* statement = m_provider->InsertStatement(m_table, m_insertSql);
  Result res(statement ? PQexecPrepared(conn, statement, static_cast<int>(m_width), values.data(), nullptr, nullptr, 0)
                       : PQexecParams(conn, m_insertSql.c_str(), static_cast<int>(m_width), nullptr, values.data(),
                                      nullptr, nullptr, 0));
  InsertResult result;
  if (res && PQresultStatus(res.get()) == PGRES_COMMAND_OK) {
    result.stored = 1;
    return result;
  }
  _com_error e = m_provider->Error(res.get());
  if (!res || !IsRowRefusal(PQresultErrorField(res.get(), PG_DIAG_SQLSTATE)) || PQstatus(conn) != CONNECTION_OK)
    throw e;
  result.refusedRows.push_back(0);
  result.refused = std::move(e);
  return result;
}

}  // namespace

std::shared_ptr<Provider> OpenPostgres(const ConnectionProperties& props) {
  auto p = std::make_shared<PostgresProvider>();
  p->Open(props);
  return p;
}

}  // namespace ado
