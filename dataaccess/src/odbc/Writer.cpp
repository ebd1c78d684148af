#include "odbc/Writer.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "RowByRow.h"

#pragma GCC visibility push(hidden)
namespace ado::odbc {
namespace {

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
  OdbcWriter(std::shared_ptr<OdbcSession> provider, std::vector<ColumnDef> columns, const std::string& insert)
      : m_provider(std::move(provider)), m_sql(insert), m_columns(std::move(columns)), m_params(m_columns.size()) {
    NewRowStatement();  // a table the insert cannot be prepared on is told now
    for (size_t i = 0; i < m_columns.size(); ++i) {
      m_params[i].type = m_columns[i].type;
      m_params[i].declared = m_columns[i].size > 0 ? static_cast<SQLULEN>(m_columns[i].size) : 0;
    }
  }

  InsertResult Insert(const Cell* cells, size_t rows, const ProgressMark* mark) override {
    if (rows == 0) return InsertResult();
    Fill(cells, rows);
    OdbcSession::Transaction tx(*m_provider);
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
      if (mark) m_provider->Execute(ProgressUpdateSql(*mark, m_provider->Name()));
      tx.Commit();
      InsertResult all;
      all.stored = rows;
      return all;
    }
    SQLEndTran(SQL_HANDLE_DBC, m_provider->Dbc(), SQL_ROLLBACK);
    if (!IsRowRefusal(fault) || m_provider->ConnectionDead()) throw m_provider->ErrorFrom(fault);
    return InsertOneByOne(rows, mark);
  }

 private:
  // The batch again, row by row in one transaction, each row behind a
  // savepoint, so that only the refused rows stay out. Some drivers roll
  // the whole transaction back themselves when a statement fails (the
  // PostgreSQL driver does when the failing row is the first), and the
  // savepoint is gone with it: the batch then starts again without the rows
  // known to be refused. Each round knows one refused row more, so it ends.
  InsertResult InsertOneByOne(size_t rows, const ProgressMark* mark) {
    return InsertRowByRow(
        rows, [&] { return OdbcSession::Transaction(*m_provider); }, [&](const char* sql) { m_provider->Execute(sql); },
        [&](size_t r, std::optional<_com_error>& firstRefusal) {
          Diagnostics d;
          if (ExecuteRow(r, &d)) return true;
          if (!IsRowRefusal(d) || m_provider->ConnectionDead()) throw m_provider->ErrorFrom(d);
          if (!firstRefusal) firstRefusal = m_provider->ErrorFrom(d);
          return false;
        },
        [&] {
          try {
            m_provider->Execute("ROLLBACK TO SAVEPOINT ordella_row");
          } catch (const _com_error&) {
            if (m_provider->ConnectionDead()) throw;
            return false;  // the driver ended the transaction
          }
          return true;
        },
        [&] {
          if (mark) m_provider->Execute(ProgressUpdateSql(*mark, m_provider->Name()));
        });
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

  std::shared_ptr<OdbcSession> m_provider;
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

}  // namespace

std::unique_ptr<TableWriter> NewWriter(std::shared_ptr<OdbcSession> session, std::vector<ColumnDef> columns,
                                       const std::string& insert) {
  return std::make_unique<OdbcWriter>(std::move(session), std::move(columns), insert);
}

}  // namespace ado::odbc
#pragma GCC visibility pop
