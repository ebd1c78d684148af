// CExtractInfo: one record as the host hands it to COrdellaDll::AddFields.
// The host owns it; the library reads it during the call and keeps nothing.
// Only the value member that matches nTagType is read.
#pragma once

#include "framework/BasicTypes.h"
#include "framework/String.h"
#include "framework/Time.h"

enum OrdellaTagType { kTagBool = 1, kTagInt = 2, kTagReal = 3, kTagString = 4 };

class CExtractInfo {
 public:
  void* pReserved = nullptr;  // the host's own; never read by the library
  CString csEventName;
  CString csTagName;
  int nTagType = 0;     // 1 boolean, 2 integer, 3 real, 4 string
  CTime tRecord;        // time of recording
  BOOL bValue = FALSE;  // 0 is OFF, anything else ON
  int nValue = 0;
  double dValue = 0.0;
  CString csValue;
};
