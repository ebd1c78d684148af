// Records of every tag type for the spool tests, with the edges that a
// codec gets wrong: empty and code page 936 texts (trail bytes 0x5C and
// 0x7C among them), line feeds, quotes and commas, negative and extreme
// numbers, a NaN with a payload and negative zero.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ExtractInfo.h"

inline CExtractInfo SpoolRec(const char* event, const char* tag, int type, int64_t t) {
  CExtractInfo r;
  r.csEventName = CString(event);
  r.csTagName = CString(tag);
  r.nTagType = type;
  r.tRecord = CTime(t);
  return r;
}

inline std::vector<CExtractInfo> EveryKindOfRecord() {
  std::vector<CExtractInfo> v;
  CExtractInfo r = SpoolRec("ALM1", "FIC101", kTagBool, 1704067200);
  r.bValue = TRUE;
  v.push_back(r);
  r.bValue = 7;  // anything but 0 is ON, and stays what it was
  v.push_back(r);
  r = SpoolRec("", "", kTagInt, 0);
  r.nValue = INT32_MIN;
  v.push_back(r);
  r = SpoolRec("\xb1\xc3\xd5\xbe", "\x95\x5c\x81\x7c", kTagInt, -1);  // trail bytes '\\' and '|'
  r.nValue = INT32_MAX;
  v.push_back(r);
  r = SpoolRec("e,\"q\"", "t\nu\r\n", kTagReal, INT64_C(253402300799));
  r.dValue = -0.0;
  v.push_back(r);
  r.dValue = 0.1 + 0.2;
  v.push_back(r);
  uint64_t nanBits = 0x7ff8000000012345ull;
  std::memcpy(&r.dValue, &nanBits, sizeof r.dValue);
  v.push_back(r);
  r.dValue = std::numeric_limits<double>::infinity();
  v.push_back(r);
  r = SpoolRec("EV", "TG", kTagString, 1700000000);
  r.csValue = CString("");
  v.push_back(r);
  r.csValue = CString("a\\b,\"c\"\n\x95\x5c\r\n\xd5\xbe");
  v.push_back(r);
  r.csValue = CString(std::string(3000, 'x'));
  v.push_back(r);
  return v;
}

// The fields of a record that a spool keeps, compared byte for byte (the
// real by its bits, so that a NaN's payload and -0 count).
inline void ExpectSameRecord(const CExtractInfo& want, const CExtractInfo& got, const std::string& where) {
  EXPECT_EQ(want.csEventName.str(), got.csEventName.str()) << where;
  EXPECT_EQ(want.csTagName.str(), got.csTagName.str()) << where;
  EXPECT_EQ(want.nTagType, got.nTagType) << where;
  EXPECT_EQ(want.tRecord.GetTime(), got.tRecord.GetTime()) << where;
  switch (want.nTagType) {
    case kTagBool:
      EXPECT_EQ(want.bValue, got.bValue) << where;
      break;
    case kTagInt:
      EXPECT_EQ(want.nValue, got.nValue) << where;
      break;
    case kTagReal:
      EXPECT_EQ(0, std::memcmp(&want.dValue, &got.dValue, sizeof want.dValue)) << where;
      break;
    default:
      EXPECT_EQ(want.csValue.str(), got.csValue.str()) << where;
      break;
  }
}
