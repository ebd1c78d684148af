// The SQLite provider's TableWriter: a batch of rows through one prepared
// insert inside BEGIN IMMEDIATE ... COMMIT; a refused row stays out, the
// others are kept.
#pragma once

#include <memory>

#include "sqlite/Session.h"

#pragma GCC visibility push(hidden)
namespace ado::sqlite {

// A writer of `width` columns through `insert`, which the session's table
// cache shares.
std::unique_ptr<TableWriter> NewWriter(std::shared_ptr<SqliteSession> session, size_t width,
                                       std::shared_ptr<Statement> insert);

}  // namespace ado::sqlite
#pragma GCC visibility pop
