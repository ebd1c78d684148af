// The PostgreSQL provider's TableWriter: a batch of rows as one COPY (a
// large one sent while its rows are still being added), one row as one
// insert, and the batch again row by row when the server refuses a row of
// it.
#pragma once

#include <memory>
#include <string>

#include "postgres/Session.h"

#pragma GCC visibility push(hidden)
namespace ado::postgres {

// A writer of `width` columns into `table` (its name as the database holds
// it) through `copySql` (COPY ... FROM STDIN) and `insertSql` (an INSERT
// with one parameter a column).
std::unique_ptr<TableWriter> NewWriter(std::shared_ptr<PostgresSession> session, size_t width, std::string table,
                                       std::string copySql, std::string insertSql);

}  // namespace ado::postgres
#pragma GCC visibility pop
