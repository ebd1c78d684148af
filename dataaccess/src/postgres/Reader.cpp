#include "postgres/Reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "Select.h"
#include "framework/Codepage.h"

#pragma GCC visibility push(hidden)
namespace ado::postgres {
namespace {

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

}  // namespace

std::unique_ptr<RowReader> SelectRows(const std::shared_ptr<PostgresSession>& session, const SelectQuery& wanted) {
  static const SqlDialect kDialect{'$', " COLLATE \"C\"", "", false};
  std::vector<std::string> params;
  // Rows are put in order by the reader; the server sends them as stored.
  SelectQuery unordered = wanted;
  if (!wanted.summary) unordered.orderBy.clear();
  const std::string sql = BuildSelect(unordered, session->Qualified(wanted.table), kDialect, kSource, params);
  std::vector<const char*> values;
  for (const std::string& p : params) values.push_back(p.c_str());
  return std::make_unique<PostgresReader>(
      session->Exec(sql, PGRES_TUPLES_OK, static_cast<int>(values.size()), values.empty() ? nullptr : values.data()),
      wanted.summary ? std::string() : wanted.orderBy);
}

}  // namespace ado::postgres
#pragma GCC visibility pop
