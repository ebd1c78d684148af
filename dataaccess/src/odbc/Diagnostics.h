// What a failed ODBC call left behind, and what it means to the provider:
// the diagnostic records of a handle, the result code they stand for, and
// whether they refuse one row's values only. Pure but for the reading of
// the records.
#pragma once

#include <string>

#include "dataaccess/Ado.h"
#include "odbc/Wide.h"

#pragma GCC visibility push(hidden)
namespace ado::odbc {

// What the driver manager and the driver say about a failed call: every
// diagnostic record's message, and the first record's SQLSTATE.
struct Diagnostics {
  std::string state;
  std::string message;
};

// wide: through the UTF-16 entry point; else the narrow one, whose texts a
// driver without wide entry points gives as UTF-8.
Diagnostics ReadDiagnostics(SQLSMALLINT type, SQLHANDLE handle, bool wide);

inline bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The result code of the failure: a lost connection, a table that is or is
// not there, a value too long, a lock; kErrFail for the rest.
HRESULT ResultFor(const Diagnostics& d);

// Errors that concern one row's values: the row is refused, the batch goes
// on. SQLSTATE classes 22 (data exception), 23 (integrity constraint) and
// 44 (check option), or the SQLite driver's text for a constraint.
bool IsRowRefusal(const Diagnostics& d);

}  // namespace ado::odbc
#pragma GCC visibility pop
