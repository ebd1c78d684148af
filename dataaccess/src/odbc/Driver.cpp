/*
 * Sorts ODBC drivers into families by the product words found in a name. One substring test serves
 * a driver name, a data source's description and, once connected, the DBMS name. For a connection
 * string that names only a data source, the driver manager's list is walked with an environment of
 * its own, so no connection is needed.
 */
#include "odbc/Driver.h"

#include <string>

#include "framework/String.h"
#include "odbc/Wide.h"

namespace ado {

OdbcFamily OdbcFamilyOf(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower.find("sqlite") != std::string::npos) return OdbcFamily::kSqlite;
  if (lower.find("postgres") != std::string::npos) return OdbcFamily::kPostgres;
  if (lower.find("mariadb") != std::string::npos || lower.find("mysql") != std::string::npos) return OdbcFamily::kMySql;
  return OdbcFamily::kOther;
}

#pragma GCC visibility push(hidden)
namespace odbc {

OdbcFamily FamilyOfConnection(const ConnectionProperties& props) {
  // A driver named outright settles the family, even as kOther; the data source is then not looked
  // up.
  if (const std::string* driver = props.Find("driver")) return OdbcFamilyOf(*driver);
  const std::string* dsn = props.Find("dsn");
  if (!dsn) return OdbcFamily::kOther;
  SQLHENV env = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return OdbcFamily::kOther;
  // The driver manager refuses SQLDataSources on an environment whose ODBC version has not been
  // declared.
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  OdbcFamily family = OdbcFamily::kOther;
  SQLCHAR name[256];
  SQLCHAR description[512];
  SQLSMALLINT nameLength = 0;
  SQLSMALLINT descriptionLength = 0;
  for (SQLUSMALLINT direction = SQL_FETCH_FIRST;; direction = SQL_FETCH_NEXT) {
    // A description cut to the buffer still counts as success; the end of the list or an error
    // leaves kOther.
    if (!SQL_SUCCEEDED(SQLDataSources(env, direction, name, sizeof name, &nameLength, description, sizeof description,
                                      &descriptionLength)))
      break;
    if (CString(reinterpret_cast<const char*>(name)).CompareNoCase(CString(*dsn)) == 0) {
      family = OdbcFamilyOf(reinterpret_cast<const char*>(description));
      break;
    }
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return family;
}

}  // namespace odbc
#pragma GCC visibility pop

}  // namespace ado
