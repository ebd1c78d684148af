// Records for the store tests.
#pragma once

#include <time.h>

#include <cstdint>

#include "ExtractInfo.h"

inline CExtractInfo Rec(const char* event, const char* tag, int type, CTime t) {
  CExtractInfo r;
  r.csEventName = event;
  r.csTagName = tag;
  r.nTagType = type;
  r.tRecord = t;
  return r;
}

// Milliseconds of a clock that only runs forward.
inline int64_t MonotonicMs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
