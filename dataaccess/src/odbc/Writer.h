// The ODBC provider's TableWriter: a batch of rows as one array-bound
// execution where the driver takes parameter arrays, row by row otherwise,
// in one transaction either way.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "odbc/Session.h"

#pragma GCC visibility push(hidden)
namespace ado::odbc {

// A writer of rows through `insert`, an INSERT with one parameter a column
// in the order of `columns`. Prepares it at once: a table it cannot be
// prepared on raises now.
std::unique_ptr<TableWriter> NewWriter(std::shared_ptr<OdbcSession> session, std::vector<ColumnDef> columns,
                                       const std::string& insert);

}  // namespace ado::odbc
#pragma GCC visibility pop
