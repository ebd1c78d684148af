#include "postgres/Writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "RowByRow.h"
#include "framework/Format.h"

#pragma GCC visibility push(hidden)
namespace ado::postgres {
namespace {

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

// The COPY data goes out in pieces of about this many bytes: one that
// stays in the CPU's cache, and a batch's first rows reach the server soon.
constexpr size_t kCopyPiece = 64 << 10;

// A batch too small to fill one piece goes out at Insert, as one COPY;
// a larger one is sent while it is being added to (Ahead): the server
// reads its rows in while the later ones are made, instead of waiting for
// the whole batch and then reading it while nothing else is made. Rows sent
// ahead are in a transaction that only Insert commits.
class PostgresWriter final : public TableWriter, private OpenCopy {
 public:
  PostgresWriter(std::shared_ptr<PostgresSession> provider, size_t width, std::string table, std::string copySql,
                 std::string insertSql)
      : m_provider(std::move(provider)),
        m_width(width),
        m_table(std::move(table)),
        m_copySql(std::move(copySql)),
        m_insertSql(std::move(insertSql)) {}
  ~PostgresWriter() override { Abandon(); }
  InsertResult Insert(const Cell* cells, size_t rows, const ProgressMark* mark) override;
  void Ahead(const Cell* cells, size_t rows) override;

 private:
  void Abandon() noexcept override;
  void Forget() noexcept override;
  // BEGIN and the COPY, for the rows sent ahead.
  void OpenAhead();
  InsertResult InsertRows(const Cell* cells, size_t rows, const ProgressMark* mark);
  // The rest of the batch into the COPY that Ahead opened, and its end.
  InsertResult FinishAhead(const Cell* cells, size_t rows, const ProgressMark* mark);
  // Ends a COPY whose rows are all sent, and commits it with the mark when
  // `begun` (the COPY runs in a transaction of its own).
  InsertResult EndCopy(PGconn* conn, const Cell* cells, size_t rows, const ProgressMark* mark, bool begun);
  size_t WriteCopyText(const Cell* cells, size_t& next, size_t rows, size_t used);
  InsertResult InsertOneByOne(PGconn* conn, const Cell* cells, size_t rows, const ProgressMark* mark);
  // The mark and the COMMIT of the transaction the batch opened, in one
  // round trip.
  void CommitWithMark(PGconn* conn, const ProgressMark& mark);
  InsertResult InsertOne(PGconn* conn, const Cell* row);
  // The row's values as the insert's text parameters (null for NULL).
  void BindRow(const Cell* row, std::vector<std::string>& texts, std::vector<const char*>& values) const;

  std::shared_ptr<PostgresSession> m_provider;
  size_t m_width;
  std::string m_table;  // as the database holds its name
  std::string m_copySql;
  std::string m_insertSql;
  // COPY data of one batch, written in place and kept for its capacity.
  std::unique_ptr<char[]> m_buffer;
  size_t m_capacity = 0;
  // Of the batch being added to: the rows written into m_buffer or sent,
  // the bytes of m_buffer not sent yet, whether the COPY is open (begun in
  // a transaction and taking data), and whether sending ahead failed or was
  // ended by another statement (Insert then sends the batch whole, and
  // meets whatever failure stays).
  size_t m_aheadRows = 0;
  size_t m_used = 0;
  bool m_copyOpen = false;
  bool m_aheadStopped = false;
};

void Drain(PGconn* conn) {
  while (PGresult* r = PQgetResult(conn)) PQclear(r);
}

// A transaction that a failure left open or aborted ends with nothing of
// it kept.
void RollBackIfOpen(PGconn* conn) {
  if (PQstatus(conn) == CONNECTION_OK && PQtransactionStatus(conn) != PQTRANS_IDLE) PQclear(PQexec(conn, "ROLLBACK"));
}

// A COPY still taking data is failed on purpose, and its transaction goes.
void EndUnfinished(PGconn* conn) {
  if (PQtransactionStatus(conn) == PQTRANS_ACTIVE) PQputCopyEnd(conn, "the batch was not finished");
  Drain(conn);
  RollBackIfOpen(conn);
}

InsertResult PostgresWriter::Insert(const Cell* cells, size_t rows, const ProgressMark* mark) {
  // The next batch starts afresh, whatever this one came to.
  struct NextBatch {
    PostgresWriter& w;
    ~NextBatch() {
      w.m_aheadRows = 0;
      w.m_used = 0;
      w.m_aheadStopped = false;
    }
  } next{*this};
  try {
    // A WARNING while the commit waits (its standby lost) leaves the
    // commit unconfirmed.
    m_provider->BeginCommit();
    InsertResult result = m_copyOpen ? FinishAhead(cells, rows, mark) : InsertRows(cells, rows, mark);
    m_provider->EndCommit();
    return result;
  } catch (const _com_error& e) {
    // A transaction this batch began (with its mark, or for the rows sent
    // ahead) is not left open.
    if (m_provider->IsOpen()) RollBackIfOpen(m_provider->Conn());
    // The table gone or changed behind the session's back: what the
    // session knew of it is not trusted again.
    if (e.Error() == kErrNoSuchTable || e.Error() == kErrNoSuchColumn) m_provider->ForgetTable(m_table);
    throw;
  }
}

void PostgresWriter::Ahead(const Cell* cells, size_t rows) {
  if (m_aheadStopped || rows <= m_aheadRows) return;
  try {
    for (;;) {
      m_used = WriteCopyText(cells, m_aheadRows, rows, m_used);
      // Less than a piece: the rows wait for more, or for Insert.
      if (m_used < kCopyPiece) return;
      if (!m_copyOpen) OpenAhead();
      if (PQputCopyData(m_provider->ConnOfCopy(), m_buffer.get(), static_cast<int>(m_used)) != 1)
        throw m_provider->Error(nullptr);
      m_used = 0;
      if (m_aheadRows == rows) return;
    }
  } catch (...) {
    // Nothing of it is stored: Insert sends the batch again, whole, and
    // the failure, if it stays, is raised there.
    Abandon();
  }
}

void PostgresWriter::OpenAhead() {
  PGconn* conn = m_provider->Conn();  // a COPY of another writer ends first
  const std::string sql = "BEGIN;" + m_copySql;
  if (PQsendQuery(conn, sql.c_str()) != 1) throw m_provider->Error(nullptr);
  m_copyOpen = true;
  m_provider->HoldCopy(this);
  Result start(PQgetResult(conn));
  if (start && PQresultStatus(start.get()) == PGRES_COMMAND_OK) start.reset(PQgetResult(conn));  // BEGIN
  if (!start || PQresultStatus(start.get()) != PGRES_COPY_IN) throw m_provider->Error(start.get());
}

// Until the next Insert, the batch is kept here only.
void PostgresWriter::Abandon() noexcept {
  if (m_copyOpen) {
    m_copyOpen = false;
    m_provider->ReleaseCopy(this);
    if (PGconn* conn = m_provider->ConnOfCopy()) EndUnfinished(conn);
  }
  m_aheadRows = 0;
  m_used = 0;
  m_aheadStopped = true;
}

void PostgresWriter::Forget() noexcept {
  m_copyOpen = false;
  m_aheadRows = 0;
  m_used = 0;
  m_aheadStopped = true;
}

// The rows from `next` on in COPY's text format, into m_buffer after its
// first `used` bytes, until about kCopyPiece bytes are there or the rows
// end; the bytes there then. `next` moves past the rows written.
size_t PostgresWriter::WriteCopyText(const Cell* cells, size_t& next, size_t rows, size_t used) {
  // In locals: the bytes written could alias the members, which would be
  // read again after each.
  const size_t width = m_width;
  char* buffer = m_buffer.get();
  char* limit = buffer + m_capacity;
  char* out = buffer + used;
  size_t r = next;
  for (; r < rows && static_cast<size_t>(out - buffer) < kCopyPiece; ++r) {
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
  next = r;
  return static_cast<size_t>(out - buffer);
}

InsertResult PostgresWriter::InsertRows(const Cell* cells, size_t rows, const ProgressMark* mark) {
  PGconn* conn = m_provider->Conn();
  // One row (a switch, a timed commit of a slow plant) is one round trip as
  // an insert of its own, where COPY takes two.
  if (rows == 1 && !mark) return InsertOne(conn, cells);
  // The COPY goes out first: the server starts it while the first rows are
  // written out here. With a mark, the transaction that holds both begins
  // in the same message.
  const std::string sql = mark ? "BEGIN;" + m_copySql : m_copySql;
  if (PQsendQuery(conn, sql.c_str()) != 1) {
    _com_error e = m_provider->Error(nullptr);
    Drain(conn);
    throw e;
  }
  // Rows that Ahead wrote out and did not send are sent first.
  size_t next = m_aheadRows;
  size_t used = m_used;
  try {
    used = WriteCopyText(cells, next, rows, used);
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
    if (mark && start && PQresultStatus(start.get()) == PGRES_COMMAND_OK) start.reset(PQgetResult(conn));  // BEGIN
    if (!start || PQresultStatus(start.get()) != PGRES_COPY_IN) {
      _com_error e = m_provider->Error(start.get());
      start.reset();
      Drain(conn);
      throw e;
    }
  }
  // Piece by piece: the server reads the rows of one while the next is
  // written out here.
  for (;;) {
    if (PQputCopyData(conn, m_buffer.get(), static_cast<int>(used)) != 1) {
      _com_error e = m_provider->Error(nullptr);
      Drain(conn);
      throw e;
    }
    if (next == rows) break;
    try {
      used = WriteCopyText(cells, next, rows, 0);
    } catch (...) {
      // Out of memory: the COPY ends and takes what was sent with it.
      PQputCopyEnd(conn, "the rows could not be written out");
      Drain(conn);
      throw;
    }
  }
  return EndCopy(conn, cells, rows, mark, mark != nullptr);
}

InsertResult PostgresWriter::FinishAhead(const Cell* cells, size_t rows, const ProgressMark* mark) {
  PGconn* conn = m_provider->ConnOfCopy();
  // From here on this call ends the COPY, one way or the other: Insert
  // rolls back what a failure leaves open.
  m_copyOpen = false;
  m_provider->ReleaseCopy(this);
  size_t next = m_aheadRows;
  size_t used = m_used;
  for (;;) {
    try {
      used = WriteCopyText(cells, next, rows, used);
    } catch (...) {
      EndUnfinished(conn);  // out of memory: nothing of the batch is kept
      throw;
    }
    if (used && PQputCopyData(conn, m_buffer.get(), static_cast<int>(used)) != 1) {
      _com_error e = m_provider->Error(nullptr);
      Drain(conn);
      throw e;
    }
    used = 0;
    if (next == rows) break;
  }
  return EndCopy(conn, cells, rows, mark, true);
}

InsertResult PostgresWriter::EndCopy(PGconn* conn, const Cell* cells, size_t rows, const ProgressMark* mark,
                                     bool begun) {
  if (PQputCopyEnd(conn, nullptr) != 1) {
    _com_error e = m_provider->Error(nullptr);
    Drain(conn);
    throw e;
  }
  Result end(PQgetResult(conn));
  if (end && PQresultStatus(end.get()) == PGRES_COMMAND_OK) {
    end.reset();
    Drain(conn);
    if (mark)
      CommitWithMark(conn, *mark);
    else if (begun)
      m_provider->Exec("COMMIT", PGRES_COMMAND_OK);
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
  if (begun) RollBackIfOpen(conn);
  return InsertOneByOne(conn, cells, rows, mark);
}

void PostgresWriter::CommitWithMark(PGconn* conn, const ProgressMark& mark) {
  // Several statements in one simple query: the first failure skips the
  // rest and leaves the transaction to be rolled back.
  const std::string sql = ProgressUpdateSql(mark, kSource) + ";COMMIT";
  Result r(PQexec(conn, sql.c_str()));
  if (r && PQresultStatus(r.get()) == PGRES_COMMAND_OK && PQtransactionStatus(conn) == PQTRANS_IDLE) return;
  throw m_provider->Error(r.get());
}

// The transaction of the row-by-row retry: BEGIN, COMMIT, and a ROLLBACK of
// one that a failure left open.
class RetryTransaction {
 public:
  RetryTransaction(PostgresSession& provider, PGconn* conn) : m_provider(provider), m_conn(conn) {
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

  PostgresSession& m_provider;
  PGconn* m_conn;
  bool m_committed = false;
};

InsertResult PostgresWriter::InsertOneByOne(PGconn* conn, const Cell* cells, size_t rows, const ProgressMark* mark) {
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
      },
      [&] {
        if (mark) m_provider->Exec(ProgressUpdateSql(*mark, kSource), PGRES_COMMAND_OK);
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

std::unique_ptr<TableWriter> NewWriter(std::shared_ptr<PostgresSession> session, size_t width, std::string table,
                                       std::string copySql, std::string insertSql) {
  return std::make_unique<PostgresWriter>(std::move(session), width, std::move(table), std::move(copySql),
                                          std::move(insertSql));
}

}  // namespace ado::postgres
#pragma GCC visibility pop
