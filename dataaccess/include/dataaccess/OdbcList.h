// The ODBC drivers and data sources that the driver manager knows, for a
// dialog that lets a user pick one. Texts are code page 936 (a name the
// driver manager gives that is not valid code page 936 is left out, since it
// could not be written back into a connection string unchanged). Safe from
// any thread; each call asks the driver manager afresh.
#pragma once

#include <vector>

#include "framework/String.h"

namespace ado {

struct OdbcDriver {
  CString name;  // "SQLite3", "PostgreSQL Unicode", "MariaDB Unicode", ...
};

struct OdbcDataSource {
  CString name;    // the DSN
  CString driver;  // the driver's description as the driver manager gives it
};

// Installed drivers, in the driver manager's order; empty when there are none
// or no driver manager can be asked.
std::vector<OdbcDriver> ListOdbcDrivers();

// User and system data sources, in the driver manager's order.
std::vector<OdbcDataSource> ListOdbcDataSources();

}  // namespace ado
