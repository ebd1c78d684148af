// The SQLite provider's RowReader: a query's statement, stepped row by row.
#pragma once

#include <memory>

#include "sqlite/Session.h"

#pragma GCC visibility push(hidden)
namespace ado::sqlite {

std::unique_ptr<RowReader> NewReader(std::shared_ptr<SqliteSession> session, const SelectQuery& wanted);

}  // namespace ado::sqlite
#pragma GCC visibility pop
