// The PostgreSQL provider's RowReader: a query's whole result, in the order
// asked for, made here from the order the rows were stored in.
#pragma once

#include <memory>

#include "postgres/Session.h"

#pragma GCC visibility push(hidden)
namespace ado::postgres {

// Runs the query on the session; a table that is not there raises
// kErrNoSuchTable.
std::unique_ptr<RowReader> SelectRows(const std::shared_ptr<PostgresSession>& session, const SelectQuery& wanted);

}  // namespace ado::postgres
#pragma GCC visibility pop
