#include "framework/Time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

namespace {

// Switches the process's zone for one test, and back.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    const char* old = std::getenv("TZ");
    m_had = old != nullptr;
    if (old) m_old = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (m_had)
      setenv("TZ", m_old.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool m_had = false;
  std::string m_old;
};

}  // namespace

TEST(CTime, SixtyFourBitsAndLocalFields) {
  ZoneGuard zone("Asia/Shanghai");
  const CTime t(2008, 3, 18, 8, 0, 5);
  EXPECT_EQ(CString("20080318080005"), t.Format("%Y%m%d%H%M%S"));
  const CTime late(2100, 1, 1, 0, 0, 0);  // past the end of a 32-bit count
  EXPECT_GT(late.GetTime(), int64_t{INT32_MAX});
  EXPECT_EQ(CString("2100.01.01 00:00:00"), late.Format("%Y.%m.%d %H:%M:%S"));
  EXPECT_EQ(CString("20080319000000"), CTime(2008, 3, 18, 24, 0, 0).Format("%Y%m%d%H%M%S"));
  EXPECT_EQ(CString("20080501000000"), CTime(2008, 4, 31, 0, 0, 0).Format("%Y%m%d%H%M%S"));
  EXPECT_EQ(7200, (CTime(2008, 3, 18, 10, 0, 0) - CTime(2008, 3, 18, 8, 0, 0)).GetTotalSeconds());
}

TEST(LocalTimeInstants, RepeatedHourHasTwoReadings) {
  ZoneGuard zone("Europe/Berlin");
  int64_t out[2];
  // 2008-10-26 02:30 happens twice in Berlin: at 00:30 and 01:30 UTC.
  ASSERT_EQ(2, fw::LocalTimeInstants(2008, 10, 26, 2, 30, 0, out));
  EXPECT_EQ(3600, out[1] - out[0]);
  EXPECT_EQ(CString("00:30"), CTime(out[0]).FormatGmt("%H:%M"));
  ASSERT_EQ(1, fw::LocalTimeInstants(2008, 10, 26, 4, 0, 0, out));
  ASSERT_EQ(1, fw::LocalTimeInstants(2008, 3, 30, 2, 30, 0, out));  // skipped by the change
}

TEST(RecordTimeFormatter, MatchesStrftimeAcrossZoneChanges) {
  for (const char* tz : {"Asia/Shanghai", "Europe/Berlin", "Africa/Monrovia"}) {
    ZoneGuard zone(tz);
    fw::RecordTimeFormatter f;
    std::mt19937_64 rng(42);
    // Runs of consecutive seconds around changes, and random jumps.
    const int64_t starts[] = {CTime(2008, 10, 26, 1, 58, 0).GetTime(), CTime(2008, 3, 30, 1, 58, 0).GetTime(),
                              CTime(1972, 1, 6, 23, 58, 0).GetTime(), 0};
    for (int64_t s : starts) {
      for (int64_t t = s; t < s + 7500; t += 7) {
        char got[20] = {};
        f.Format(t, got);
        EXPECT_EQ(CTime(t).Format("%Y.%m.%d %H:%M:%S"), CString(got)) << tz << " " << t;
      }
    }
    for (int i = 0; i < 2000; ++i) {
      const int64_t t = static_cast<int64_t>(rng() % 4102444800ULL);
      char got[20] = {};
      f.Format(t, got);
      ASSERT_EQ(CTime(t).Format("%Y.%m.%d %H:%M:%S"), CString(got)) << tz << " " << t;
    }
  }
}

// In order, and in the shuffled order a folder listing gives: the spans the
// reader keeps must not change an answer.
TEST(LocalTimeReader, AgreesWithTheZoneCode) {
  for (const char* tz : {"Europe/Berlin", "Australia/Lord_Howe", "America/Sao_Paulo", "Asia/Shanghai"})
    for (bool shuffled : {false, true}) {
      ZoneGuard zone(tz);
      fw::LocalTimeReader reader;
      // Every 37 minutes of wall clock through two years, changes included.
      std::vector<int64_t> walls;
      for (int64_t w = CTime(2007, 1, 1, 0, 0, 0).GetTime(); w < CTime(2009, 1, 1, 0, 0, 0).GetTime(); w += 37 * 60)
        walls.push_back(w);
      if (shuffled) std::shuffle(walls.begin(), walls.end(), std::mt19937(20080318));
      for (int64_t w : walls) {
        struct tm tm {};
        const time_t tt = static_cast<time_t>(w);
        gmtime_r(&tt, &tm);  // a wall clock reading, whatever the zone
        int64_t want[2], got[2];
        const int nw =
            fw::LocalTimeInstants(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, want);
        const int ng =
            reader.Instants(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, got);
        ASSERT_EQ(nw, ng) << tz << " " << w;
        for (int i = 0; i < nw; ++i) ASSERT_EQ(want[i], got[i]) << tz << " " << w;
      }
    }
}

// A date and its day count read back as each other, before 1970, across a
// leap day and at a century that is no leap year.
TEST(CivilDays, DatesAndDayCountsAgree) {
  const struct {
    int y, m, d;
    int64_t days;
  } kCases[] = {{1970, 1, 1, 0}, {1969, 12, 31, -1}, {2000, 2, 29, 11016}, {2100, 3, 1, 47541}, {2027, 10, 31, 21122}};
  for (const auto& c : kCases) {
    EXPECT_EQ(c.days, fw::DaysFromCivil(c.y, c.m, c.d)) << c.y << "-" << c.m << "-" << c.d;
    int y = 0, m = 0, d = 0;
    fw::CivilFromDays(c.days, y, m, d);
    EXPECT_EQ(c.y * 10000 + c.m * 100 + c.d, y * 10000 + m * 100 + d) << c.days;
  }
}
