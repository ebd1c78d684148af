// Connection, catalog, tables and columns: thin objects over the provider.
#include "dataaccess/Ado.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Provider.h"
#include "dataaccess/ConnectionString.h"
#include "framework/Codepage.h"
#include "framework/Trace.h"

namespace ado {

// Known codes give string literals. Any other code is written into a per-thread buffer, so its
// text holds until the next unknown code is asked about on the same thread; copy it to keep it
// longer.
const char* _com_error::ErrorMessage() const {
  switch (m_hr) {
    case kErrInvalidPointer:
      return "Invalid pointer";
    case kErrFail:
      return "Unspecified error";
    case kErrProviderNotFound:
      return "Provider cannot be found";
    case kErrConnection:
      return "Cannot connect to the data source";
    case kErrTableExists:
      return "Table already exists";
    case kErrNoSuchTable:
      return "Table does not exist";
    case kErrDataOverflow:
      return "Data value is too long for the column";
    case kErrNoSuchColumn:
      return "Item cannot be found in the collection";
    case kErrState:
      return "Operation is not allowed in this state";
    case kErrTimeout:
      return "Timeout expired";
    default:
      break;
  }
  thread_local char text[32];
  // The mask keeps the low 32 bits: where long has 64, a negative code would be sign-extended and
  // print 16 digits. The longest text is 16 characters, 8 digits and the NUL, 25 bytes of the 32.
  std::snprintf(text, sizeof text, "Unknown error 0x%08lX", static_cast<unsigned long>(m_hr) & 0xFFFFFFFFul);
  return text;
}

void ThrowError(HRESULT hr, const char* source, const CString& description) {
  throw _com_error(hr, CString(source), description);
}

// Trailing blanks and line ends go first. The message is then tried as UTF-8, and taken as text in
// the locale's encoding only when that conversion fails.
CString ToDescription(std::string_view message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ' || message.back() == '\r'))
    message.remove_suffix(1);
  CString out;
  if (fw::TryUtf8ToCp936(message, out)) return out;
  return fw::LocaleToCp936(message);
}

// Doubling the inner quotes keeps the name one identifier whatever it holds: a"b becomes "a""b".
// An empty name is not refused here and gives "".
std::string QuoteIdentifier(std::string_view name, const char* source) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '"';
  for (char c : name) {
    // A statement handed on as a C string would end at the NUL, cutting off the closing quote and
    // all after it.
    if (c == '\0') ThrowError(kErrFail, source, "A name may not hold a NUL character");
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// With no mode given the answer is false; the value is compared without regard to case, so "read"
// counts too.
bool OpensForReading(const ConnectionProperties& props) {
  const std::string* mode = props.Find("mode");
  return mode && CString(*mode).CompareNoCase("Read") == 0;
}

namespace {

// The statements below place the key between single quotes without escaping it. Admitting just
// ASCII letters and digits keeps it from ending the literal, and 64 is the width of the spool_key
// column.
const std::string& CheckedProgressKey(const std::string& key, const char* source) {
  bool ok = !key.empty() && key.size() <= 64;
  for (char c : key) ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
  if (!ok) ThrowError(kErrFail, source, "A progress key is 1 to 64 letters and digits");
  return key;
}

}  // namespace

std::string ProgressCreateSql() {
  return std::string("CREATE TABLE IF NOT EXISTS ") + kProgressTable +
         " (spool_key varchar(64) NOT NULL PRIMARY KEY, seq bigint NOT NULL)";
}

std::string ProgressSelectSql(const std::string& key, const char* source) {
  return std::string("SELECT seq FROM ") + kProgressTable + " WHERE spool_key = '" + CheckedProgressKey(key, source) +
         "'";
}

// The count starts at 0. As spool_key is the primary key, a second insert of the same key fails
// rather than making a second row.
std::string ProgressInsertSql(const std::string& key, const char* source) {
  return std::string("INSERT INTO ") + kProgressTable + " (spool_key, seq) VALUES ('" +
         CheckedProgressKey(key, source) + "', 0)";
}

// Setting seq to itself leaves the count as it was, yet makes the statement a write whose
// RETURNING hands the value back. A key without a row returns no row.
std::string ProgressConfirmSql(const std::string& key, const char* source) {
  return std::string("UPDATE ") + kProgressTable + " SET seq = seq WHERE spool_key = '" +
         CheckedProgressKey(key, source) + "' RETURNING seq";
}

// A key without a row is no SQL error here: the update then changes nothing, so the row has to be
// inserted beforehand.
std::string ProgressUpdateSql(const ProgressMark& mark, const char* source) {
  return std::string("UPDATE ") + kProgressTable + " SET seq = " + std::to_string(mark.seq) + " WHERE spool_key = '" +
         CheckedProgressKey(mark.key, source) + "'";
}

namespace {

// Names cross to the database as UTF-8; a name that is not valid code page
// 936 would come back as another name, so it is refused.
std::string NameToUtf8(const CString& name, const char* source) {
  if (name.IsEmpty()) ThrowError(kErrFail, source, "A name may not be empty");
  std::string out;
  if (!fw::TryCp936ToUtf8(name.view(), out)) ThrowError(kErrFail, source, "A name is not valid code page 936 text");
  return out;
}

// Every provider there is: the names a connection string may give for it
// (the first is the one the texts use) and how it is opened.
struct ProviderEntry {
  std::vector<const char*> names;
  std::shared_ptr<Provider> (*open)(const ConnectionProperties& props);
};

const std::vector<ProviderEntry>& ProviderTable() {
  static const std::vector<ProviderEntry> table = {
      {{"SQLite", "SQLite3"}, &OpenSqlite},
      {{"PostgreSQL", "Postgres"}, &OpenPostgres},
      {{"ODBC"}, &OpenOdbc},
  };
  return table;
}

// The entry lies in the static table, so the pointer stays good while the program runs; null means
// that no provider has this name.
const ProviderEntry* FindProvider(const CString& name) {
  for (const ProviderEntry& entry : ProviderTable())
    for (const char* n : entry.names)
      if (name.CompareNoCase(n) == 0) return &entry;
  return nullptr;
}

// "the providers are SQLite, PostgreSQL and ODBC"
std::string ProviderList() {
  const std::vector<ProviderEntry>& table = ProviderTable();
  std::string out = table.size() == 1 ? "the provider is " : "the providers are ";
  for (size_t i = 0; i < table.size(); ++i) {
    if (i) out += i + 1 == table.size() ? " and " : ", ";
    out += table[i].names.front();
  }
  return out;
}

// The pointer is borrowed: the connection owns the provider, and Connection::Close drops that
// ownership. Fetch it anew for each operation rather than keeping it.
Provider* OpenProvider(const ConnectionPtr& connection) {
  if (!connection) ThrowError(kErrState, kOwnSource, "No connection is set");
  Provider* p = connection->provider();
  if (!p) ThrowError(kErrState, kOwnSource, "The connection is closed");
  return p;
}

}  // namespace

// ---- Connection ----

struct Connection::Impl {
  // Set by PutConnectionString or by an Open that succeeded; an Open given an empty string uses
  // it.
  CString connectionString;
  std::shared_ptr<Provider> provider;
  bool storesNaN = true;  // of the provider last opened
  bool storesInfinity = true;
};

Connection::Connection() : m_impl(std::make_unique<Impl>()) {}

// Closing is explicit because the provider is held by a shared_ptr: releasing this reference ends
// the provider only if no other is left.
Connection::~Connection() {
  if (m_impl->provider) m_impl->provider->Close();
}

// The steps run from text to properties to table entry to opened provider, and the members change
// only after the last of them. A failure on the way throws and leaves the connection closed with
// its former string.
void Connection::Open(const CString& connectionString, const CString& user, const CString& password, long options) {
  if (m_impl->provider) ThrowError(kErrState, kOwnSource, "The connection is already open");
  const CString& text = connectionString.IsEmpty() ? m_impl->connectionString : connectionString;
  ConnectionProperties props;
  CString reason;
  if (!ParseConnectionString(text.view(), props, reason)) ThrowError(kErrFail, kOwnSource, reason);
  // Applied after parsing, so that a user or password passed as an argument replaces the one under
  // the same key in the text. An empty argument leaves the text's value in force.
  if (!user.IsEmpty()) props.Set("user id", user.view());
  if (!password.IsEmpty()) props.Set("password", password.view());

  const std::string* provider = props.Find("provider");
  if (!provider || provider->empty()) {
    CString d;
    d.Format("The connection string names no Provider; %s", ProviderList().c_str());
    ThrowError(kErrProviderNotFound, kOwnSource, d);
  }
  const CString name(*provider);
  const ProviderEntry* entry = FindProvider(name);
  if (!entry) {
    CString d;
    d.Format("Provider \"%s\" cannot be found; %s", name.GetString(), ProviderList().c_str());
    ThrowError(kErrProviderNotFound, kOwnSource, d);
  }
  std::shared_ptr<Provider> opened = entry->open(props);
  // The string is kept as it was given; a user or password passed as an argument is not added to
  // it.
  m_impl->connectionString = text;
  m_impl->provider = std::move(opened);
  // Copied out of the provider so that AcceptsReal can still answer after Close has let the
  // provider go.
  m_impl->storesNaN = m_impl->provider->StoresNaN();
  m_impl->storesInfinity = m_impl->provider->StoresInfinity();
  TRACE("Connection::Open: %s\n", m_impl->provider->Name());
}

// Closing twice does nothing the second time. The connection string stays, so an Open with an
// empty string can connect again.
void Connection::Close() {
  if (!m_impl->provider) return;
  m_impl->provider->Close();
  m_impl->provider.reset();
}

long Connection::GetState() const { return m_impl->provider ? adStateOpen : adStateClosed; }

CString Connection::GetConnectionString() const { return m_impl->connectionString; }

void Connection::PutConnectionString(const CString& s) {
  if (m_impl->provider) ThrowError(kErrState, kOwnSource, "The connection is open");
  m_impl->connectionString = s;
}

// Before the first Open both flags are true, so every value is accepted; finite values are
// accepted whatever the provider.
bool Connection::AcceptsReal(double value) const {
  if (std::isnan(value)) return m_impl->storesNaN;
  if (std::isinf(value)) return m_impl->storesInfinity;
  return true;
}

int64_t Connection::ReadProgress(const CString& key) {
  if (!m_impl->provider) ThrowError(kErrState, kOwnSource, "The connection is closed");
  return m_impl->provider->ReadProgress(key.str());
}

void Connection::Interrupt() {
  if (m_impl->provider) m_impl->provider->Interrupt();
}

CString Connection::GetProviderName() const { return m_impl->provider ? CString(m_impl->provider->Name()) : CString(); }

CString Connection::GetServerAddress() const {
  return m_impl->provider ? fw::Utf8ToCp936(m_impl->provider->ServerAddress()) : CString();
}

BOOL Connection::IsLastCommitConfirmed() const {
  return m_impl->provider ? m_impl->provider->LastCommitConfirmed() : FALSE;
}

int Connection::GetSynchronousStandby() {
  if (!m_impl->provider) ThrowError(kErrState, kOwnSource, "The connection is closed");
  return m_impl->provider->SynchronousStandby();
}

Provider* Connection::provider() const { return m_impl->provider.get(); }

// ---- Columns, Table ----

void Columns::Append(const CString& name, DataTypeEnum type, long definedSize) {
  // Name, type and size are taken unchecked; Tables::Append checks the name and type when the
  // table is created.
  ColumnPtr c(new Column);
  c->m_name = name;
  c->m_type = type;
  c->m_size = definedSize;
  m_items.push_back(c);
}

long Columns::GetCount() const { return static_cast<long>(m_items.size()); }

ColumnPtr Columns::GetItem(long index) const {
  if (index < 0 || index >= static_cast<long>(m_items.size()))
    ThrowError(kErrNoSuchColumn, kOwnSource, "No column at that position");
  return m_items[static_cast<size_t>(index)];
}

Table::Table() : m_columns(new Columns) {}

// ---- Tables ----

long Tables::GetCount() const { return static_cast<long>(m_items.size()); }

TablePtr Tables::GetItem(short index) const {
  if (index < 0 || index >= static_cast<long>(m_items.size()))
    ThrowError(kErrNoSuchColumn, kOwnSource, "No table at that position");
  return m_items[static_cast<size_t>(index)];
}

// All columns are checked and converted before CreateTable runs, so a bad one throws with the
// database untouched. The table joins the list only once the database has created it.
void Tables::Append(const TablePtr& table) {
  if (!table) ThrowError(kErrInvalidPointer, kOwnSource, "No table given");
  Provider* p = OpenProvider(m_connection);
  const std::string name = NameToUtf8(table->m_name, p->Name());
  std::vector<ColumnDef> columns;
  const ColumnsPtr& cols = table->m_columns;
  for (long i = 0; i < cols->GetCount(); ++i) {
    const ColumnPtr c = cols->GetItem(i);
    if (c->m_type != adVarWChar && c->m_type != adInteger && c->m_type != adDouble) {
      CString d;
      d.Format("Column \"%s\" has type %d; the types are adVarWChar, adInteger and adDouble", c->m_name.GetString(),
               static_cast<int>(c->m_type));
      ThrowError(kErrFail, p->Name(), d);
    }
    // A size counts only for adVarWChar and only when positive: adVarWChar with 50 gives 50, with
    // -1 gives 0 (no limit), and adInteger with 4 gives 0.
    columns.push_back(ColumnDef{NameToUtf8(c->m_name, p->Name()), c->m_type,
                                c->m_type == adVarWChar && c->m_size > 0 ? c->m_size : 0});
  }
  if (columns.empty()) ThrowError(kErrFail, p->Name(), "A table needs at least one column");
  p->CreateTable(name, columns);
  // Kept in UTF-8 so that Delete drops the table under the very name it was created with.
  table->m_dbName = name;
  m_items.push_back(table);
}

// The entry is erased only after the drop has succeeded. Later tables then move down by one: after
// Delete(0) the former table 1 is table 0, so a loop deleting several should run from the end.
void Tables::Delete(short index) {
  const TablePtr table = GetItem(index);
  Provider* p = OpenProvider(m_connection);
  // The database's own name is preferred, as converting the code page 936 name back need not give
  // the same bytes.
  p->DropTable(table->m_dbName.empty() ? NameToUtf8(table->m_name, p->Name()) : table->m_dbName);
  m_items.erase(m_items.begin() + index);
}

// ---- Catalog ----

void Catalog::PutActiveConnection(const ConnectionPtr& connection) { m_connection = connection; }

void Catalog::PutNamePrefix(const CString& prefix) {
  if (!fw::TryCp936ToUtf8(prefix.view(), m_prefix))
    ThrowError(kErrFail, kOwnSource, "The name prefix is not valid code page 936 text");
}

// Each call lists the database again and builds new objects, so an earlier list does not see later
// changes. The tables carry names only; their column lists are empty.
TablesPtr Catalog::GetTables() {
  Provider* p = OpenProvider(m_connection);
  TablesPtr tables(new Tables);
  tables->m_connection = m_connection;
  for (std::string& name : p->ListTables(m_prefix)) {
    TablePtr t(new Table);
    // Converted before the next line moves the string away.
    t->m_name = fw::Utf8ToCp936(name);
    t->m_dbName = std::move(name);
    tables->m_items.push_back(std::move(t));
  }
  return tables;
}

}  // namespace ado
