// Zones for the fuzz targets that read and write local times: daylight
// saving by whole hours (Berlin, São Paulo, whose change skips midnight),
// by half an hour (Lord Howe), half-hour offsets (St. John's), a day that a
// zone skipped (Apia, 2011-12-30), an offset of seconds that ended in 1972
// (Monrovia), a few years of daylight saving (Shanghai) and a change back of
// the standard offset (Almaty, 2024-03-01); and times close to their changes
// of offset.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <cstring>

inline const char* const kFuzzZones[8] = {"Europe/Berlin",    "America/Sao_Paulo", "Australia/Lord_Howe",
                                          "America/St_Johns", "Pacific/Apia",      "Africa/Monrovia",
                                          "Asia/Shanghai",    "Asia/Almaty"};

// Switches the process's zone (TZ) to kFuzzZones[n % 8]; cheap when it is
// that zone already.
inline int UseFuzzZone(unsigned n) {
  static int s_current = -1;
  const int zone = static_cast<int>(n % 8);
  if (zone != s_current) {
    setenv("TZ", kFuzzZones[zone], 1);
    tzset();
    s_current = zone;
  }
  return zone;
}

// 1970, changes of offset of the zones above, 2100 and the last second of
// year 9999 in UTC.
inline const int64_t kFuzzTimeAnchors[16] = {0,          1616893200, 1635642000,   1541300400, 1518919200, 1617462000,
                                             1633188600, 1615699800, 1636259400,   1325239200, 63593070,   515527200,
                                             527014800,  4102444800, 253402300799, 1709229600};
