// Records for the store tests.
#pragma once

#include "ExtractInfo.h"

inline CExtractInfo Rec(const char* event, const char* tag, int type, CTime t) {
  CExtractInfo r;
  r.csEventName = event;
  r.csTagName = tag;
  r.nTagType = type;
  r.tRecord = t;
  return r;
}
