// The ODBC provider's RowReader: a query's rows, read forward once, in the
// order asked for whatever order the database sorts equal values in.
#pragma once

#include <memory>

#include "odbc/Session.h"

#pragma GCC visibility push(hidden)
namespace ado::odbc {

// Runs the query on the session; a table that is not there raises
// kErrNoSuchTable.
std::unique_ptr<RowReader> SelectRows(const std::shared_ptr<OdbcSession>& session, const SelectQuery& wanted);

}  // namespace ado::odbc
#pragma GCC visibility pop
