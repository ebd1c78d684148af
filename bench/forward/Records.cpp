// The records every case hands over, and the raw libpq session beside the
// store: its tables made as the store makes them, COPY, counts and drops.
#include <time.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "Forward.h"
#include "RecordSchema.h"
#include "dataaccess/ConnectionString.h"
#include "framework/Codepage.h"

namespace fwd {

namespace {

// One number fills all three value fields: 50.125 gives bValue true, nValue 50 and dValue 50.125.
// Names and text come in as UTF-8 literals and are kept in code page 936. Without `text`, csValue
// is left as constructed.
CExtractInfo Record(const char* event, const char* tag, int type, double value, const char* text = nullptr) {
  CExtractInfo info;
  info.csEventName = fw::Utf8ToCp936(event);
  info.csTagName = fw::Utf8ToCp936(tag);
  info.nTagType = type;
  info.bValue = value != 0;
  info.nValue = static_cast<int>(value);
  info.dValue = value;
  if (text) info.csValue = fw::Utf8ToCp936(text);
  return info;
}

// The type's text as the store's rows hold it: booleans and integers padded
// to the text line's 10 bytes of code page 936, reals and strings bare.
// (kTagBool) => "布尔型    "; (kTagReal) => "实型".
std::string TypeText(int type) {
  // Indexed by the tag type, so the order here has to follow the kTag values; entry 0 is a filler.
  static const char* const kNames[] = {"", "布尔型", "整型", "实型", "字符型"};
  std::string cp936 = fw::Utf8ToCp936(kNames[type]).str();
  // Padded before the conversion back, since the width counts code page 936 bytes: "整型" is 4 bytes
  // there and gets 6 spaces, but 6 bytes in UTF-8, where it would get only 4.
  if (type == kTagBool || type == kTagInt) cp936.resize(10, ' ');
  return fw::Cp936ToUtf8(cp936);
}

// "a\tb" => "a\\tb": a text as COPY's text format reads it back.
void AppendCopyText(std::string& out, const std::string& s) {
  for (char c : s) {
    // A bare tab would end the column and a bare newline the row. Testing single bytes works
    // because the text is UTF-8, whose multibyte characters contain no ASCII bytes.
    if (c == '\\' || c == '\t' || c == '\n' || c == '\r') out += '\\';
    out += c;
  }
}

}  // namespace

RecordCycle::RecordCycle()
    : m_records{Record("周期采样", "FIC101.PV", kTagReal, 50.125), Record("ALM1", "FIC101", kTagInt, 25),
                Record("泵启停", "P101.RUN", kTagBool, 1),         Record("工况", "UNIT1.STATE", kTagString, 0, "正常"),
                Record("周期采样", "TI201.PV", kTagReal, 181.5),   Record("批次", "BATCH.NO", kTagInt, 20080318),
                Record("阀门动作", "XV102.OPEN", kTagBool, 0),     Record("周期采样", "LIC301.PV", kTagReal, -3.75)} {
  // The UTF-8 texts are converted once here, so that AppendCopyLine does no code page work per
  // row.
  for (const CExtractInfo& r : m_records) {
    Utf8Texts t;
    t.event = Utf8(r.csEventName);
    t.tag = Utf8(r.csTagName);
    t.type = TypeText(r.nTagType);
    // Rows of the other types carry a single space in the text column, not an empty string.
    t.text = r.nTagType == kTagString ? Utf8(r.csValue) : " ";
    m_utf8.push_back(t);
  }
}

// The reference is to a shared record, which the call for row n + 8 overwrites; only time and
// values change, names and type stay.
CExtractInfo& RecordCycle::Row(int64_t n, int64_t when) {
  CExtractInfo& r = m_records[static_cast<size_t>(n % 8)];
  r.tRecord = CTime(when);
  // Values that change from row to row, as a plant's do; reals of few
  // decimals, as most are.
  r.bValue = (n / 8) & 1;
  r.nValue = static_cast<int>(n % 100000);
  // Steps of 0.125 are exact in binary: n = 8 gives 51, and the highest value is 561.875 at n =
  // 4095.
  r.dValue = 50 + static_cast<double>(n % 4096) * 0.125;
  return r;
}

// The fields must follow the order of kRecordColumns, because Copy names no columns and COPY then
// fills them in table order.
void RecordCycle::AppendCopyLine(int64_t n, int64_t when, std::string& out) {
  const CExtractInfo& r = Row(n, when);
  const Utf8Texts& t = m_utf8[static_cast<size_t>(n % 8)];
  // The time is formatted again only when the second differs from the previous call's.
  if (when != m_lastWhen) {
    m_lastWhen = when;
    m_timeText = CTime(when).Format("%Y.%m.%d %H:%M:%S").str();
  }
  char num[32];
  AppendCopyText(out, t.event);
  out += '\t';
  AppendCopyText(out, t.tag);
  out += '\t';
  AppendCopyText(out, t.type);
  out += '\t';
  out += m_timeText;
  out += '\t';
  // Other types leave this field empty, which COPY's text format reads as an empty string; its
  // NULL is \N.
  if (r.nTagType == kTagBool) out += r.bValue ? "ON" : "OFF";
  out += '\t';
  // to_chars writes no terminating zero, so the text is appended up to the end pointer it returns.
  out.append(num, std::to_chars(num, num + sizeof num, r.nTagType == kTagInt ? r.nValue : 0).ptr);
  out += '\t';
  out.append(num, std::to_chars(num, num + sizeof num, r.nTagType == kTagReal ? r.dValue : 0.0).ptr);
  out += '\t';
  AppendCopyText(out, t.text);
  out += '\n';
}

// ---- The raw session ----

RawPg::RawPg(const std::string& connection) {
  ado::ConnectionProperties props;
  CString error;
  if (!ado::ParseConnectionString(connection, props, error)) Die("the connection string: " + Utf8(error));
  // A missing key becomes an empty string, for which libpq uses its own default.
  const auto get = [&](const char* k) { return props.Find(k) ? *props.Find(k) : std::string(); };
  const std::string host = get("host"), port = get("port"), db = get("database"), user = get("user id"),
                    password = get("password"), attrs = get("target session attrs");
  // A failover pair's host list: its primary.
  const char* keywords[] = {"host", "port", "dbname", "user", "password", "client_encoding", "target_session_attrs",
                            nullptr};
  // Pairs with `keywords` by position. These pointers borrow from the strings above, which must
  // live until the connect call returns.
  const char* values[] = {host.c_str(),
                          port.c_str(),
                          db.c_str(),
                          user.c_str(),
                          password.c_str(),
                          "UTF8",
                          attrs.empty() ? "any" : attrs.c_str(),
                          nullptr};
  m_conn = PQconnectdbParams(keywords, values, 0);
  if (PQstatus(m_conn) != CONNECTION_OK) Die(std::string("libpq: ") + PQerrorMessage(m_conn));
  // The columns as the PostgreSQL provider makes them: text(n) as
  // varchar(n), integer, double precision.
  m_create = " (";
  // Only the column list is built here, once; CreateRecordTable puts the table name before it.
  for (int i = 0; i < kColumnCount; ++i) {
    const ColumnDef& c = kRecordColumns[i];
    if (i) m_create += ", ";
    m_create += '"' + fw::Cp936ToUtf8(c.pszName) + '"';
    switch (c.type) {
      case ColumnType::kText:
        m_create += " varchar(" + std::to_string(c.size) + ")";
        break;
      case ColumnType::kInteger:
        m_create += " integer";
        break;
      case ColumnType::kReal:
        m_create += " double precision";
        break;
    }
  }
  m_create += ")";
}

RawPg::~RawPg() { PQfinish(m_conn); }

// Rows a statement returns are accepted and discarded. Any other status ends the run through Die.
void RawPg::Exec(const std::string& sql) {
  PGresult* r = PQexec(m_conn, sql.c_str());
  const ExecStatusType s = PQresultStatus(r);
  if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) Die(sql.substr(0, 80) + ": " + PQresultErrorMessage(r));
  PQclear(r);
}

// Quoting keeps the case of a name such as FWDRAW. Unquoted, it would be folded to lower case and
// Tables, which compares case, would miss it.
void RawPg::CreateRecordTable(const std::string& name) { Exec("CREATE TABLE \"" + name + "\"" + m_create); }

// `data` must be whole lines, each with its newline, as AppendCopyLine makes them, and its size
// must fit an int.
void RawPg::Copy(const std::string& table, const std::string& data) {
  PGresult* r = PQexec(m_conn, ("COPY \"" + table + "\" FROM STDIN").c_str());
  if (PQresultStatus(r) != PGRES_COPY_IN) Die(std::string("COPY: ") + PQresultErrorMessage(r));
  PQclear(r);
  if (PQputCopyData(m_conn, data.data(), static_cast<int>(data.size())) != 1 || PQputCopyEnd(m_conn, nullptr) != 1)
    Die(std::string("COPY: ") + PQerrorMessage(m_conn));
  // A row the server rejects shows up only in this result, not while sending. Reading on until
  // null then completes the command.
  r = PQgetResult(m_conn);
  if (PQresultStatus(r) != PGRES_COMMAND_OK) Die(std::string("COPY: ") + PQresultErrorMessage(r));
  PQclear(r);
  while ((r = PQgetResult(m_conn))) PQclear(r);
}

// The prefix is compared literally, so "_" is no wildcard as it would be in LIKE. An empty prefix
// matches every ordinary table of the current schema, and FWDDRAIN1 would also match names
// starting with FWDDRAIN10.
std::vector<std::string> RawPg::Tables(const std::string& prefix) {
  const char* params[] = {prefix.c_str()};
  PGresult* r = PQexecParams(m_conn,
                             "SELECT c.relname FROM pg_catalog.pg_class c "
                             "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                             "WHERE n.nspname = current_schema() AND c.relkind = 'r' "
                             "AND left(c.relname::text, length($1)) = $1 ORDER BY 1",
                             1, nullptr, params, nullptr, nullptr, 0);
  if (PQresultStatus(r) != PGRES_TUPLES_OK) Die(std::string("the tables: ") + PQresultErrorMessage(r));
  std::vector<std::string> names;
  // The names are copied out, as PQgetvalue's pointers die with PQclear.
  for (int i = 0; i < PQntuples(r); ++i) names.emplace_back(PQgetvalue(r, i, 0));
  PQclear(r);
  return names;
}

// Each table is counted by a statement of its own, so the sum is exact only once writing has
// ended. No tables give 0.
int64_t RawPg::CountRows(const std::string& prefix) {
  int64_t n = 0;
  for (const std::string& t : Tables(prefix)) {
    PGresult* r = PQexec(m_conn, ("SELECT count(*) FROM \"" + t + "\"").c_str());
    if (PQresultStatus(r) != PGRES_TUPLES_OK) Die(std::string("count: ") + PQresultErrorMessage(r));
    n += std::stoll(PQgetvalue(r, 0, 0));
    PQclear(r);
  }
  return n;
}

// The list is complete before the first drop, and without matching tables nothing happens, so it
// can also run ahead of a first run.
void RawPg::DropTables(const std::string& prefix) {
  for (const std::string& t : Tables(prefix)) Exec("DROP TABLE \"" + t + "\"");
}

}  // namespace fwd
