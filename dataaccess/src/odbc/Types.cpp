/*
 * Turns the SQL type codes a driver reports into adInteger, adDouble or adVarWChar, and picks the
 * driver's own type names for new columns. TextType and NumberType both search the lists that
 * Types gets from SQLGetTypeInfo and keeps in m_types. The first request for a SQL type commits
 * whatever is open on the connection, so it must not fall inside a transaction that may still have
 * to roll back.
 */
#include "odbc/Types.h"

#include <algorithm>
#include <iterator>

#pragma GCC visibility push(hidden)
namespace ado::odbc {

void SetType(SQLSMALLINT dataType, SQLULEN size, ColumnDef& c) {
  c.size = 0;
  switch (dataType) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_BIT:
      c.type = adInteger;
      break;
    case SQL_DOUBLE:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      c.type = adDouble;
      break;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
      c.type = adVarWChar;
      // A length of 0, or of 0x7FFFFFFF and up, leaves size at 0; the bound also keeps the cast
      // within a 32-bit long.
      if (size > 0 && size < 0x7FFFFFFF) c.size = static_cast<long>(size);
      break;
    default:
      c.type = adVarWChar;
      break;
  }
}

const std::vector<TypeNames::TypeInfo>& TypeNames::Types(OdbcSession& session, SQLSMALLINT dataType) {
  auto it = m_types.find(dataType);
  if (it != m_types.end()) return it->second;
  std::vector<TypeInfo> out;
  {
    // The block frees the statement before the transaction is ended below.
    Statement st(session.shared_from_this());
    const SQLRETURN rc = SQLGetTypeInfoW(st.get(), dataType);
    // A refused query leaves the list empty, and that is kept too: the driver isn't asked again.
    if (SQL_SUCCEEDED(rc)) {
      std::string text;
      while (session.Fetch(st.get())) {
        TypeInfo t;
        if (!session.GetText(st.get(), 1, t.name)) continue;
        int64_t n = 0;
        if (session.GetInteger(st.get(), 3, n)) t.size = static_cast<long>(std::min<int64_t>(n, 0x7FFFFFFF));
        t.params = session.GetText(st.get(), 6, text) && !text.empty();
        t.isUnsigned = session.GetInteger(st.get(), 10, n) && n == SQL_TRUE;
        t.autoIncrement = session.GetInteger(st.get(), 12, n) && n == SQL_TRUE;
        out.push_back(std::move(t));
      }
    }
  }
  // With autocommit off, the query may have opened a transaction; this ends it.
  SQLEndTran(SQL_HANDLE_DBC, session.Dbc(), SQL_COMMIT);
  // References into an unordered_map survive later insertions, so callers may hold one list while
  // another is added.
  return m_types.emplace(dataType, std::move(out)).first->second;
}

std::string TypeNames::TextType(OdbcSession& session, long size) {
  for (const SQLSMALLINT dataType : {SQLSMALLINT(SQL_WVARCHAR), SQLSMALLINT(SQL_VARCHAR)}) {
    for (const TypeInfo& t : Types(session, dataType)) {
      // An unknown limit (0) passes: for size 300, a type limited to 255 is skipped.
      if (size > 0 && t.size > 0 && t.size < size) continue;
      if (!t.params || size <= 0) return t.name;
      return t.name + "(" + std::to_string(size) + ")";
    }
  }
  CString d;
  d.Format("The driver has no text type (SQL_WVARCHAR or SQL_VARCHAR) that holds %ld characters", size);
  ThrowError(kErrFail, session.source().c_str(), d);
}

std::string TypeNames::NumberType(OdbcSession& session, DataTypeEnum type) {
  const SQLSMALLINT integer[] = {SQL_INTEGER};
  const SQLSMALLINT real[] = {SQL_DOUBLE, SQL_FLOAT};
  const std::vector<SQLSMALLINT> wanted = type == adInteger
                                              ? std::vector<SQLSMALLINT>(std::begin(integer), std::end(integer))
                                              : std::vector<SQLSMALLINT>(std::begin(real), std::end(real));
  // A plain signed type; MariaDB calls every integer type one that can
  // count by itself, so that is preferred away from, not ruled out.
  for (const bool counting : {false, true})
    for (const SQLSMALLINT dataType : wanted)
      for (const TypeInfo& t : Types(session, dataType))
        if (t.autoIncrement == counting && !t.isUnsigned) return t.name;
  ThrowError(kErrFail, session.source().c_str(),
             type == adInteger ? "The driver has no integer type (SQL_INTEGER)"
                               : "The driver has no double type (SQL_DOUBLE or SQL_FLOAT)");
}

}  // namespace ado::odbc
#pragma GCC visibility pop
