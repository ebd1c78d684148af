// A record as ordella-view hands it on, whichever kind of record set it
// came from, and the stream of them that one record set (or a part of one)
// yields in time order. Texts are code page 936 bytes, as the store keeps
// them.
#pragma once

#include <cstdint>
#include <string_view>

#include "ExtractInfo.h"

struct CViewRecord {
  int64_t t = 0;  // seconds since 1970
  int nType = 0;  // an OrdellaTagType (kTagBool...); 0 unknown
  std::string_view event;
  std::string_view tag;
  std::string_view time;   // "2008.03.18 08:00:05", local time
  std::string_view value;  // "ON"/"OFF", "-7", "3.500000" (six decimals), the string
};

class CRecordStream {
 public:
  virtual ~CRecordStream() = default;
  // The next record, none earlier than the one before; false at the end.
  // The views of rec stay valid until the next call.
  virtual bool Next(CViewRecord& rec) = 0;
};
