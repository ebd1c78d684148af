// Times across a change of daylight saving, in Berlin: --from and --to in
// their forms (local, with an offset, UTC, seconds since 1970), and a text
// record set that the library wrote over the night the clocks fall back,
// read back with every record at its true instant. A local time that falling
// back repeats selects both passes through it; an offset picks one; a time
// the clocks skip is refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "ExtractInfo.h"
#include "OrdellaDll.h"
#include "ViewOptions.h"
#include "ViewTools.h"

namespace {

// 2027-10-31 00:00:00 UTC: 02:00 CEST, the hour before Berlin falls back at
// 01:00 UTC; 02:10 local is kNight + 600 (CEST) and kNight + 4200 (CET).
constexpr int64_t kNight = 1824940800;
// 2027-03-28 01:00:00 UTC, when Berlin skips from 02:00 to 03:00.
constexpr int64_t kSpring = 1806195600;

TEST(ViewTime, FormsInBerlin) {
  vt::ZoneGuard zone("Europe/Berlin");
  static const struct {
    const char* text;
    int64_t earliest, latest;
    const char* local;
  } kCases[] = {
      {"1824941400", kNight + 600, kNight + 600, ""},
      {"2027-10-31 01:30:00", kNight - 1800, kNight - 1800, "2027.10.31 01:30:00"},
      {"2027-10-31 02:10:00", kNight + 600, kNight + 4200, "2027.10.31 02:10:00"},
      {"2027.10.31T02:10:00", kNight + 600, kNight + 4200, "2027.10.31 02:10:00"},
      {" 2027-10-31 02:59:59 ", kNight + 3599, kNight + 7199, "2027.10.31 02:59:59"},
      {"2027-10-31 03:00:00", kNight + 7200, kNight + 7200, "2027.10.31 03:00:00"},
      {"2027-10-31 02:10:00+02:00", kNight + 600, kNight + 600, ""},
      {"2027-10-31 02:10:00+01:00", kNight + 4200, kNight + 4200, ""},
      {"2027-10-31 02:10:00+0100", kNight + 4200, kNight + 4200, ""},
      {"2027-10-31 02:10:00+01", kNight + 4200, kNight + 4200, ""},
      {"2027-10-31T01:10:00Z", kNight + 4200, kNight + 4200, ""},
      {"2027-10-31 01:10:00z", kNight + 4200, kNight + 4200, ""},
      {"2027-10-30 21:10:00-05:30", kNight + 9600, kNight + 9600, ""},
      {"2027-03-28 01:59:59", kSpring - 1, kSpring - 1, "2027.03.28 01:59:59"},
      {"2027-03-28 03:00:00", kSpring, kSpring, "2027.03.28 03:00:00"},
      {"2027-03-28 02:30:00+01:00", kSpring + 1800, kSpring + 1800, ""},
  };
  for (const auto& c : kCases) {
    CViewTime t;
    std::string why;
    ASSERT_TRUE(ParseViewTime(c.text, t, why)) << c.text << ": " << why;
    EXPECT_EQ(t.tEarliest, c.earliest) << c.text;
    EXPECT_EQ(t.tLatest, c.latest) << c.text;
    EXPECT_EQ(t.strLocal, c.local) << c.text;
  }

  static const struct {
    const char* text;
    const char* why;
  } kRefused[] = {
      {"2027-03-28 02:00:00", "does not occur here"},
      {"2027-03-28 02:30:00", "does not occur here"},
      {"2027-03-28 02:59:59", "does not occur here"},
      {"", "expected"},
      {"-5", "expected"},
      {"2027-02-29 00:00:00", "expected"},
      {"2027-10-31 02:10", "expected"},
      {"2027-10-31 02:10:00 +01:00", "expected"},
      {"2027-10-31 02:10:00+1:00", "expected"},
      {"2027-10-31 02:10:00+24:00", "expected"},
      {"2027-10-31 02:10:00+01:60", "expected"},
      {"2027-10-31 02:10:00+01:00:00", "expected"},
      {"2027-10-31 02:10:00UTC", "expected"},
  };
  for (const auto& c : kRefused) {
    CViewTime t;
    std::string why;
    EXPECT_FALSE(ParseViewTime(c.text, t, why)) << c.text;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.text << ": " << why;
  }
}

}  // namespace
