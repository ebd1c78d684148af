// What the provider does differently for each family of driver, told once
// from the connection string before connecting and from the DBMS name the
// driver reports once connected, each through OdbcFamilyOf.
#pragma once

#include "dataaccess/ConnectionString.h"
#include "dataaccess/OdbcFamily.h"

#pragma GCC visibility push(hidden)
namespace ado::odbc {

// The family of the driver the connection string names (its Driver, or
// that of its data source as the driver manager describes it); kOther when
// it names neither or the driver manager cannot be asked.
OdbcFamily FamilyOfConnection(const ConnectionProperties& props);

// The SQLite drivers have no wide entry points here, and the driver manager
// would narrow UTF-16 to single bytes for them; their narrow ones take
// UTF-8.
inline bool HasWideEntryPoints(OdbcFamily family) { return family != OdbcFamily::kSqlite; }

// The MariaDB driver takes some UTF-16 units of values for halves of a pair
// (those of U+9AD8 "高", for one: a NUL is added, a character lost); as
// UTF-8 bytes (SQL_C_CHAR) values reach it, and come back, whole.
inline bool TakesWideValues(OdbcFamily family) { return HasWideEntryPoints(family) && family != OdbcFamily::kMySql; }

// MariaDB has no NaN and no infinities: they would be refused; SQLite would
// store a NaN as NULL.
inline bool StoresNaN(OdbcFamily family) { return family != OdbcFamily::kMySql && family != OdbcFamily::kSqlite; }
inline bool StoresInfinity(OdbcFamily family) { return family != OdbcFamily::kMySql; }

}  // namespace ado::odbc
#pragma GCC visibility pop
