// Column types both ways: TypeNames, the driver's names for the types a
// table is made with (asked of the driver once per session and SQL type,
// then kept), and SetType, the column a driver's reported type stands for.
// Used by one thread at a time, with the session it asks.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "odbc/Session.h"

#pragma GCC visibility push(hidden)
namespace ado::odbc {

// Column types as the driver reports them.
void SetType(SQLSMALLINT dataType, SQLULEN size, ColumnDef& c);

class TypeNames {
 public:
  // The driver's type for text of `size` characters: a wide (national)
  // type first, else a plain one, which the drivers used here store as
  // UTF-8.
  std::string TextType(OdbcSession& session, long size);
  // A plain signed integer or double type.
  std::string NumberType(OdbcSession& session, DataTypeEnum type);

 private:
  struct TypeInfo {
    std::string name;
    long size = 0;  // the largest COLUMN_SIZE; 0: unknown
    bool params = false;
    bool autoIncrement = false;
    bool isUnsigned = false;
  };

  const std::vector<TypeInfo>& Types(OdbcSession& session, SQLSMALLINT dataType);

  std::unordered_map<SQLSMALLINT, std::vector<TypeInfo>> m_types;
};

}  // namespace ado::odbc
#pragma GCC visibility pop
