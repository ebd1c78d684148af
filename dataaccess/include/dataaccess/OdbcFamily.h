// The family of database behind an ODBC driver, told from a name that
// carries it: a driver's name, a data source's driver description, or the
// DBMS name a connected driver reports. Both the provider and the dialog
// that builds connection strings ask it, so that they agree. Pure; safe
// from any thread.
#pragma once

#include <string_view>

namespace ado {

enum class OdbcFamily { kSqlite, kPostgres, kMySql, kOther };

// The name holds the family's word, in any case: "SQLite3" => kSqlite,
// "PostgreSQL Unicode" => kPostgres, "MariaDB Unicode" and "MySQL ODBC 8.0
// Driver" => kMySql, "Oracle" => kOther.
OdbcFamily OdbcFamilyOf(std::string_view name);

}  // namespace ado
