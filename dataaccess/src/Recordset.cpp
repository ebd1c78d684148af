// Recordset, Fields and Field: rows are gathered here and handed to the
// provider's writer in one batch at Update (which a writer may have begun
// to send as the rows were added). This is the store's hot path: a
// put converts its value to the column's type once, checks the length and
// fills a cell that is reused from batch to batch, so a row costs no query
// and, in steady state, no allocation.
#include "RecordsetImpl.h"

namespace ado {

// ---- Recordset ----

Recordset::Recordset() : m_impl(std::make_unique<Impl>()) {}

// Callers may still hold the Fields object, whose fields point back here; Close clears those
// pointers before this object goes.
Recordset::~Recordset() { Close(); }

void Recordset::Open(const CString& source, const ConnectionPtr& connection, CursorTypeEnum cursor, LockTypeEnum lock,
                     long options) {
  Impl& m = *m_impl;
  if (m.IsOpen()) ThrowError(kErrState, kOwnSource, "The record set is already open");
  if (options != adCmdTable && options != adOptionUnspecified)
    ThrowError(kErrFail, kOwnSource, "A record set opens a table (adCmdTable)");
  if (!connection) ThrowError(kErrState, kOwnSource, "No connection is set");
  Provider* p = connection->provider();
  if (!p) ThrowError(kErrState, kOwnSource, "The connection is closed");
  std::string name;
  if (source.IsEmpty() || !fw::TryCp936ToUtf8(source.view(), name))
    ThrowError(kErrFail, p->Name(), "The table name is empty or not valid code page 936 text");

  // The table is opened into locals first, so a throw from OpenTable leaves the record set closed
  // and unchanged.
  TableShape shape;
  std::unique_ptr<TableWriter> writer = p->OpenTable(name, shape);
  m.SetColumns(std::move(shape.columns), this);
  m.connection = connection;
  m.table = std::move(name);
  m.writer = std::move(writer);
  m.source = p->Name();
  m.baseCount = shape.rowCount;
  m.storesNaN = p->StoresNaN();
  m.storesInfinity = p->StoresInfinity();
  m.refusedRows.clear();
  m.rows = 0;
  m.editing = false;
}

// A query's rows are stepped one by one, so their number is unknown and given as -1. For a table,
// waiting rows count too: 100 stored and 3 waiting give 103.
long Recordset::GetRecordCount() const {
  const Impl& m = *m_impl;
  if (m.reader) return -1;
  if (!m.writer) ThrowError(kErrState, kOwnSource, "The record set is closed");
  return m.baseCount + static_cast<long>(m.rows);
}

void Recordset::AddNew() {
  Impl& m = *m_impl;
  if (m.reader) ThrowError(kErrState, m.source, "The rows of a query cannot be changed");
  if (!m.writer) ThrowError(kErrState, kOwnSource, "The record set is closed");
  // The rows before this one are complete: the writer may start on them.
  if (m.rows) m.writer->Ahead(m.cells.data(), m.rows);
  const size_t width = m.columns.size();
  // With 8 columns and 2 rows waiting, need is 24 and the new row takes cells 16 to 23.
  const size_t need = (m.rows + 1) * width;
  if (m.cells.size() < need) m.cells.resize(need);
  // Only the kind is reset: a reused cell keeps its old text buffer, and a column that gets no put
  // is stored as null.
  for (size_t i = m.rows * width; i < need; ++i) m.cells[i].kind = Cell::kNull;
  // Taken after the resize, which may move the cells.
  m.started = m.cells.data() + m.rows * width;
  ++m.rows;
  m.editing = true;
}

FieldsPtr Recordset::GetFields() const {
  if (!m_impl->IsOpen()) ThrowError(kErrState, kOwnSource, "The record set is closed");
  return m_impl->fields;
}

void Recordset::Update() {
  Impl& m = *m_impl;
  if (!m.writer) ThrowError(kErrState, kOwnSource, "The record set is closed");
  // Cleared even if Insert throws: the kept rows can then be sent again, but the last one can no
  // longer be changed or cancelled.
  m.editing = false;
  // With no rows waiting, a progress mark stays for a later batch and the earlier refused rows
  // stay listed.
  if (m.rows == 0) return;
  m.refusedRows.clear();
  // A throw here stored nothing: the rows stay for the next Update.
  const InsertResult r = m.writer->Insert(m.cells.data(), m.rows, m.progress ? &*m.progress : nullptr);
  // Reached only when Insert returned, so after a throw the mark is still there to go with the
  // retried rows.
  m.progress.reset();
  // Refused rows do not count: 10 sent with 2 refused adds 8.
  m.baseCount += static_cast<long>(r.stored);
  if (Provider* p = m.connection ? m.connection->provider() : nullptr) p->NoteRowCount(m.table, m.baseCount);
  m.rows = 0;
  m.refusedRows.assign(r.refusedRows.begin(), r.refusedRows.end());
  // Thrown last, when the batch is already settled: the other rows are stored and none wait, so
  // calling Update again does not store them twice.
  if (r.refused) throw *r.refused;
}

// One mark is held at a time, a later call replacing it. It travels with the rows; SQLite writes
// both in one transaction.
void Recordset::PutProgress(const CString& key, int64_t seq) {
  Impl& m = *m_impl;
  if (!m.writer) ThrowError(kErrState, kOwnSource, "The record set is closed");
  m.progress = ProgressMark{key.str(), seq};
}

std::vector<long> Recordset::GetRefusedRows() const { return m_impl->refusedRows; }

void Recordset::CancelUpdate() {
  Impl& m = *m_impl;
  if (!m.writer) ThrowError(kErrState, kOwnSource, "The record set is closed");
  if (!m.editing) return;
  // Ahead is given only the rows before the started one, so the writer has not seen the row
  // dropped here.
  --m.rows;
  m.editing = false;
}

// Does nothing on a closed record set, so it may be called repeatedly.
void Recordset::Close() {
  Impl& m = *m_impl;
  if (m.reader) {
    m.Detach();
    m.reader.reset();
    m.eof = true;
    m.connection = nullptr;
    m.retired = std::move(m.columns);
    m.columns.clear();
    return;
  }
  if (!m.writer) return;
  if (m.rows > 0) TRACE("Recordset::Close: %zu rows not stored are dropped\n", m.rows);
  m.Detach();
  m.writer.reset();
  m.connection = nullptr;
  m.retired = std::move(m.columns);
  // SetColumns numbers fields by the size of this vector, so it must be empty before the next
  // open.
  m.columns.clear();
  m.rows = 0;
  m.editing = false;
  m.baseCount = 0;
  m.progress.reset();
}

long Recordset::GetState() const { return m_impl->IsOpen() ? adStateOpen : adStateClosed; }

void Recordset::OpenQuery(const RowQuery& query, const ConnectionPtr& connection) {
  Impl& m = *m_impl;
  if (m.IsOpen()) ThrowError(kErrState, kOwnSource, "The record set is already open");
  if (!connection) ThrowError(kErrState, kOwnSource, "No connection is set");
  Provider* p = connection->provider();
  if (!p) ThrowError(kErrState, kOwnSource, "The connection is closed");
  auto utf8 = [&](const CString& text, const char* what) {
    std::string out;
    if (!fw::TryCp936ToUtf8(text.view(), out)) {
      CString d;
      d.Format("The %s of the query is not valid code page 936 text", what);
      ThrowError(kErrFail, p->Name(), d);
    }
    return out;
  };
  if (query.table.IsEmpty()) ThrowError(kErrFail, p->Name(), "The query names no table");
  SelectQuery wanted;
  wanted.table = utf8(query.table, "table name");
  wanted.orderBy = utf8(query.orderBy, "order column");
  wanted.summary = query.bSummary;
  for (const RowCondition& c : query.conditions) {
    SelectQuery::Condition sc;
    sc.column = utf8(c.column, "column name");
    // A bound that is not given stays unset, which differs from an empty text.
    if (c.lowest) sc.lowest = utf8(*c.lowest, "lowest value");
    if (c.highest) sc.highest = utf8(*c.highest, "highest value");
    for (const CString& v : c.anyOf) sc.anyOf.push_back(utf8(v, "value"));
    wanted.conditions.push_back(std::move(sc));
  }
  std::unique_ptr<RowReader> reader = p->Select(wanted);
  m.SetColumns(reader->Columns(), this);
  m.connection = connection;
  m.table = std::move(wanted.table);
  m.source = p->Name();
  m.reader = std::move(reader);
  // The first row is made current here, so a caller tests GetEndOfFile before reading; an empty
  // result is at its end at once.
  m.eof = !m.reader->Step();
}

BOOL Recordset::GetEndOfFile() const {
  const Impl& m = *m_impl;
  if (!m.reader) ThrowError(kErrState, kOwnSource, "The record set is not open on a query");
  return m.eof ? TRUE : FALSE;
}

void Recordset::MoveNext() {
  Impl& m = *m_impl;
  if (!m.reader) ThrowError(kErrState, kOwnSource, "The record set is not open on a query");
  // Stepping past the end must be stopped here: SQLite would run a finished statement again from
  // its first row.
  if (m.eof) ThrowError(kErrState, m.source, "No row is current (EndOfFile)");
  m.eof = !m.reader->Step();
}

}  // namespace ado
