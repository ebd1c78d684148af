#include "odbc/Reader.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Select.h"
#include "framework/Codepage.h"
#include "odbc/Types.h"

#pragma GCC visibility push(hidden)
namespace ado::odbc {
namespace {

// A query's rows, fetched one by one; each row's values are read whole at
// Step, since ODBC hands a column's data out once. The transaction of the
// query ends with its last row, so that a reader holds no lock.
class OdbcReader final : public RowReader {
 public:
  explicit OdbcReader(std::shared_ptr<OdbcSession> provider) : m_provider(provider), m_st(provider) {}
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

  std::shared_ptr<OdbcSession> m_provider;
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

}  // namespace

std::unique_ptr<RowReader> SelectRows(const std::shared_ptr<OdbcSession>& session, const SelectQuery& wanted) {
  SqlDialect dialect{'?', "", "", false};
  dialect.bBarePlaceholders = true;
  switch (session->family()) {
    case OdbcFamily::kSqlite:
      dialect.pszStoredOrder = "rowid";
      dialect.cNameQuote = '`';
      break;
    case OdbcFamily::kPostgres:
      dialect.pszByteOrder = " COLLATE \"C\"";
      dialect.pszStoredOrder = "ctid";
      break;
    case OdbcFamily::kMySql:
      // Tables made here are utf8mb4_bin; InnoDB without a key reads rows
      // in the order they were stored, and the reader sorts them.
      dialect.pszByteOrder = " COLLATE utf8mb4_bin";
      break;
    case OdbcFamily::kOther:
      break;
  }
  std::vector<std::string> params;
  SelectQuery query = wanted;
  const bool orderHere = session->family() == OdbcFamily::kMySql && !wanted.summary && !wanted.orderBy.empty();
  if (orderHere) query.orderBy.clear();
  const std::string sql =
      BuildSelect(query, session->Qualified(wanted.table), dialect, session->source().c_str(), params);
  auto reader = std::make_unique<OdbcReader>(session);
  try {
    reader->Start(sql, params);
    if (orderHere) reader->OrderHere(wanted.orderBy);
  } catch (_com_error& e) {
    // A table that is not there, as the other providers say it.
    if (e.Error() == kErrFail && session->family() == OdbcFamily::kMySql && e.Description().Find("doesn't exist") >= 0)
      throw _com_error(kErrNoSuchTable, e.Source(), e.Description());
    throw;
  }
  return reader;
}

}  // namespace ado::odbc
#pragma GCC visibility pop
