// The connection string handed to the ODBC driver manager, made from ours.
// Pure; safe from any thread.
#pragma once

#include <string>

#include "dataaccess/ConnectionString.h"

namespace ado {

// Every key but our own once, with its last value, "User ID" and "Password"
// under the names ODBC gives them, values that need it in braces.
// {provider=ODBC, driver=SQLite3, password=a;b} => "DRIVER=SQLite3;PWD={a;b}"
std::string OdbcConnectionString(const ConnectionProperties& props);

}  // namespace ado
