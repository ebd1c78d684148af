// The driver manager's lists of drivers and data sources.
#include "dataaccess/OdbcList.h"

#include <sql.h>
#include <sqlext.h>

#include <string_view>

#include "framework/Codepage.h"

namespace ado {

namespace {

// An environment handle for one listing, freed on every path.
class ListingEnv {
 public:
  ListingEnv() {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_env))) {
      m_env = SQL_NULL_HENV;
      return;
    }
    SQLSetEnvAttr(m_env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  }
  ~ListingEnv() {
    if (m_env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, m_env);
  }
  ListingEnv(const ListingEnv&) = delete;
  ListingEnv& operator=(const ListingEnv&) = delete;

  SQLHENV get() const { return m_env; }

 private:
  SQLHENV m_env = SQL_NULL_HENV;
};

// The driver manager gives names as UTF-8 (the locale here); one that has no
// code page 936 form is left out.
bool ToCp936(const SQLCHAR* text, SQLSMALLINT length, CString& out) {
  if (length < 0) return false;
  return fw::TryUtf8ToCp936(std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(length)), out);
}

}  // namespace

std::vector<OdbcDriver> ListOdbcDrivers() {
  std::vector<OdbcDriver> out;
  ListingEnv env;
  if (env.get() == SQL_NULL_HENV) return out;
  SQLCHAR name[512];
  SQLCHAR attributes[2048];
  SQLSMALLINT nameLength = 0;
  SQLSMALLINT attributesLength = 0;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  for (;;) {
    const SQLRETURN rc = SQLDrivers(env.get(), direction, name, sizeof name, &nameLength, attributes, sizeof attributes,
                                    &attributesLength);
    if (!SQL_SUCCEEDED(rc)) break;
    direction = SQL_FETCH_NEXT;
    // A name longer than the buffer comes back cut; it could not be used.
    if (rc == SQL_SUCCESS_WITH_INFO && nameLength >= static_cast<SQLSMALLINT>(sizeof name)) continue;
    OdbcDriver driver;
    if (ToCp936(name, nameLength, driver.name) && !driver.name.IsEmpty()) out.push_back(std::move(driver));
  }
  return out;
}

std::vector<OdbcDataSource> ListOdbcDataSources() {
  std::vector<OdbcDataSource> out;
  ListingEnv env;
  if (env.get() == SQL_NULL_HENV) return out;
  SQLCHAR name[SQL_MAX_DSN_LENGTH * 4 + 1];
  SQLCHAR description[1024];
  SQLSMALLINT nameLength = 0;
  SQLSMALLINT descriptionLength = 0;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  for (;;) {
    const SQLRETURN rc = SQLDataSources(env.get(), direction, name, sizeof name, &nameLength, description,
                                        sizeof description, &descriptionLength);
    if (!SQL_SUCCEEDED(rc)) break;
    direction = SQL_FETCH_NEXT;
    if (rc == SQL_SUCCESS_WITH_INFO && nameLength >= static_cast<SQLSMALLINT>(sizeof name)) continue;
    OdbcDataSource source;
    if (!ToCp936(name, nameLength, source.name) || source.name.IsEmpty()) continue;
    const SQLSMALLINT kept =
        descriptionLength < static_cast<SQLSMALLINT>(sizeof description) ? descriptionLength : sizeof description - 1;
    if (!ToCp936(description, kept, source.driver)) source.driver.Empty();
    out.push_back(std::move(source));
  }
  return out;
}

}  // namespace ado
