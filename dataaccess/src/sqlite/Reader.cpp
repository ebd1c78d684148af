#include "sqlite/Reader.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Select.h"

#pragma GCC visibility push(hidden)
namespace ado::sqlite {
namespace {

// Readers never wait for the recorder, nor it for them (WAL).
class SqliteReader final : public RowReader {
 public:
  explicit SqliteReader(std::shared_ptr<SqliteSession> session)
      : m_session(std::move(session)), m_immutable(m_session->ReadsImmutable()), m_handle(m_session->HandlesOpened()) {}
  const std::vector<ColumnDef>& Columns() const override { return m_columns; }
  bool Step() override {
    sqlite3* db = m_session->Db();
    // The session opened the file again because a writer began: this
    // statement's handle is closed, and what it read may be torn.
    if (m_handle != m_session->HandlesOpened()) ThrowWrittenMeanwhile();
    const int rc = sqlite3_step(m_st.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) {
      if (m_immutable && m_session->WalExists()) ThrowWrittenMeanwhile();
      return false;
    }
    throw SqliteError(db, rc);
  }
  Cell::Kind ValueAt(size_t i, std::string_view& text, int64_t& n, double& d) const override {
    sqlite3_stmt* st = m_st.get();
    const int c = static_cast<int>(i);
    // A column declared as text holds texts (text affinity makes numbers
    // put into it texts): read at once, NULL being no text.
    if (!m_declaredText[i]) {
      switch (sqlite3_column_type(st, c)) {
        case SQLITE_INTEGER:
          n = sqlite3_column_int64(st, c);
          return Cell::kInt;
        case SQLITE_FLOAT:
          d = sqlite3_column_double(st, c);
          return Cell::kDouble;
        case SQLITE_NULL:
          return Cell::kNull;
        default:
          break;
      }
    }
    const unsigned char* t = sqlite3_column_text(st, c);
    if (!t) return Cell::kNull;
    text = std::string_view(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(st, c)));
    return Cell::kText;
  }

  Statement m_st;
  std::vector<std::string> m_params;  // bound without copies: kept as long as the statement
  std::vector<ColumnDef> m_columns;
  std::vector<bool> m_declaredText;

 private:
  [[noreturn]] static void ThrowWrittenMeanwhile() {
    ThrowError(kErrTimeout, kSource, "The database was written while it was read: read it again");
  }

  std::shared_ptr<SqliteSession> m_session;
  bool m_immutable;   // read from a file held as immutable
  uint64_t m_handle;  // the session's handle the statement was prepared on
};

}  // namespace

std::unique_ptr<RowReader> NewReader(std::shared_ptr<SqliteSession> session, const SelectQuery& wanted) {
  static const SqlDialect kDialect{'?', "", "rowid", true, false, '`'};
  session->NoticeWriter();
  sqlite3* db = session->Db();
  auto reader = std::make_unique<SqliteReader>(session);
  const std::string sql =
      BuildSelect(wanted, "main." + QuoteIdentifier(wanted.table, kSource), kDialect, kSource, reader->m_params);
  reader->m_st.Prepare(db, sql);
  sqlite3_stmt* st = reader->m_st.get();
  for (size_t i = 0; i < reader->m_params.size(); ++i)
    sqlite3_bind_text(st, static_cast<int>(i + 1), reader->m_params[i].data(),
                      static_cast<int>(reader->m_params[i].size()), SQLITE_STATIC);
  for (int i = 0; i < sqlite3_column_count(st); ++i) {
    ColumnDef c;
    const char* name = sqlite3_column_name(st, i);
    const char* declared = sqlite3_column_decltype(st, i);
    c.name = name ? name : "";
    TypeFromDeclaration(declared ? declared : "", c);
    std::string upper(declared ? declared : "");
    for (char& ch : upper)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    reader->m_declaredText.push_back(upper.find("CHAR") != std::string::npos ||
                                     upper.find("TEXT") != std::string::npos ||
                                     upper.find("CLOB") != std::string::npos);
    reader->m_columns.push_back(std::move(c));
  }
  return reader;
}

}  // namespace ado::sqlite
#pragma GCC visibility pop
