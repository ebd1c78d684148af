#include "sqlite/Writer.h"

#include <utility>

#pragma GCC visibility push(hidden)
namespace ado::sqlite {
namespace {

class SqliteWriter final : public TableWriter {
 public:
  SqliteWriter(std::shared_ptr<SqliteSession> session, size_t width, std::shared_ptr<Statement> insert)
      : m_session(std::move(session)), m_width(width), m_insert(std::move(insert)) {}
  InsertResult Insert(const Cell* cells, size_t rows, const ProgressMark* mark) override;

 private:
  void Bind(const Cell* row);

  std::shared_ptr<SqliteSession> m_session;
  size_t m_width;
  std::shared_ptr<Statement> m_insert;  // shared with the session's opened tables
};

void SqliteWriter::Bind(const Cell* row) {
  sqlite3_stmt* insert = m_insert->get();
  for (size_t i = 0; i < m_width; ++i) {
    const Cell& c = row[i];
    const int n = static_cast<int>(i + 1);
    switch (c.kind) {
      case Cell::kNull:
        sqlite3_bind_null(insert, n);
        break;
      case Cell::kText:
        sqlite3_bind_text(insert, n, c.text.data(), static_cast<int>(c.text.size()), SQLITE_STATIC);
        break;
      case Cell::kInt:
        sqlite3_bind_int(insert, n, c.intValue);
        break;
      case Cell::kDouble:
        sqlite3_bind_double(insert, n, c.doubleValue);
        break;
    }
  }
}

InsertResult SqliteWriter::Insert(const Cell* cells, size_t rows, const ProgressMark* mark) {
  sqlite3* db = m_session->Db();
  sqlite3_stmt* insert = m_insert->get();
  m_session->Run(m_session->m_begin);
  InsertResult result;
  for (size_t r = 0; r < rows; ++r) {
    Bind(cells + r * m_width);
    const int rc = sqlite3_step(insert);
    if (rc == SQLITE_DONE) {
      sqlite3_reset(insert);
      ++result.stored;
      continue;
    }
    _com_error e = SqliteError(db, rc);
    sqlite3_reset(insert);
    if (!IsRowRefusal(rc) || sqlite3_get_autocommit(db)) {
      // Not about this row, or SQLite ended the transaction itself: nothing
      // of the batch is kept.
      m_session->RollBack();
      throw e;
    }
    result.refusedRows.push_back(r);
    if (!result.refused) result.refused = std::move(e);
  }
  try {
    // The progress mark commits with the rows, or neither does.
    if (mark) m_session->Exec(ProgressUpdateSql(*mark, kSource));
    m_session->Run(m_session->m_commit);
  } catch (...) {
    m_session->RollBack();
    throw;
  }
  return result;
}

}  // namespace

std::unique_ptr<TableWriter> NewWriter(std::shared_ptr<SqliteSession> session, size_t width,
                                       std::shared_ptr<Statement> insert) {
  return std::make_unique<SqliteWriter>(std::move(session), width, std::move(insert));
}

}  // namespace ado::sqlite
#pragma GCC visibility pop
