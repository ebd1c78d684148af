// What a row is made of as it crosses the provider interface: a column's
// definition and a value waiting for Update. Names and texts are UTF-8.
#pragma once

#include <string>

#include "CellText.h"
#include "dataaccess/Ado.h"

namespace ado {

struct ColumnDef {
  std::string name;  // UTF-8
  DataTypeEnum type = adVarWChar;
  long size = 0;  // characters of an adVarWChar column; 0: no limit
};

// One value of a row waiting for Update. The kind matches the column's type
// (the Recordset converts when the value is put), or is kNull.
struct Cell {
  enum Kind : unsigned char { kNull, kText, kInt, kDouble };
  Kind kind = kNull;
  // A text known to hold no byte below 0x20 and no backslash, which a
  // writer may then copy without looking for bytes to escape. False only
  // means "not known".
  bool plain = false;
  int intValue = 0;
  double doubleValue = 0.0;
  CellText text;
};

}  // namespace ado
