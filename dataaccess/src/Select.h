// The SELECT statement of a query for reading, for the providers that speak
// SQL. Names are quoted and every value is a bound parameter; only the
// placeholders, the byte order of texts, the order of storing and the
// pattern operator differ between databases. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Provider.h"

namespace ado {

struct SqlDialect {
  char cPlaceholder;               // '?' (SQLite: ?1) or '$' (PostgreSQL: $1)
  const char* pszByteOrder;        // appended to a text to compare it by its bytes
  const char* pszStoredOrder;      // the order rows were stored in; "": none to name
  bool bGlob;                      // GLOB patterns, else LIKE with "\" escaping
  bool bBarePlaceholders = false;  // "?" for every value (ODBC), not "?1", "?2"
  // Quote of column names: SQLite reads a "name" that names no column as a
  // text, so a misspelt column would order or narrow by a constant; a
  // `name` is only ever a name.
  char cNameQuote = '"';
};

// For table (quoted as the provider needs it): the statement, and in
// params the texts to bind to its placeholders 1, 2, ... in order.
// {table T, orderBy "t", condition t >= "a"} =>
//   SELECT * FROM T WHERE ("t" >= ?1) ORDER BY "t", rowid
std::string BuildSelect(const SelectQuery& wanted, const std::string& table, const SqlDialect& dialect,
                        const char* source, std::vector<std::string>& params);

// A "*" pattern as the dialect's pattern: GLOB "a?*" => "a[?]*"; LIKE
// "5%_*" => "5\%\_%".
std::string PatternFor(std::string_view value, bool bGlob);

}  // namespace ado
