// The time forms of --from and --to that are read against now or name a
// whole day or minute (relative times, today, a date alone, no seconds),
// durations, the command line's checks of the range flags, and the local
// calendar buckets of --every across both changes of daylight saving.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Aggregate.h"
#include "ExtractInfo.h"
#include "ViewOptions.h"
#include "ViewTime.h"
#include "ViewTools.h"

namespace {

// 2027-10-31 00:00:00 UTC: 02:00 CEST, an hour before Berlin falls back.
constexpr int64_t kNight = 1824940800;
// 2027-03-28 01:00:00 UTC, when Berlin skips from 02:00 to 03:00.
constexpr int64_t kSpring = 1806195600;
// "Now" for the relative forms: 2027-10-31 12:34:56 CET.
constexpr int64_t kNow = kNight + 11 * 3600 + 34 * 60 + 56;

// Each row is parsed in its own zone and both ends of the result are compared as seconds from
// kNight, which keeps the numbers small enough to check by hand. "today" as --from gives -7200
// because midnight CEST is 22:00 UTC of the day before; as --to it gives 82799, the last second
// before midnight CET at 23:00 UTC.
TEST(ViewTime, RelativeDayAndMinuteForms) {
  static const struct {
    const char* zone;
    const char* text;
    TimeBound bound;
    // The two differ only where a local time occurs twice. 02:10 on 31 October is 00:10 UTC in
    // summer time (600) and 01:10 UTC in winter time (4200), so one text stands for two instants
    // an hour apart.
    int64_t earliest, latest;  // from kNight
    // Filled for forms read on the local calendar. It is empty for now, for relative times and for
    // times with Z or an offset, since those name one instant by themselves.
    const char* local;
  } kCases[] = {
      {"Europe/Berlin", "now", TimeBound::kFrom, kNow - kNight, kNow - kNight, ""},
      {"Europe/Berlin", "-8h", TimeBound::kFrom, kNow - kNight - 28800, kNow - kNight - 28800, ""},
      {"Europe/Berlin", "-30m", TimeBound::kTo, kNow - kNight - 1800, kNow - kNight - 1800, ""},
      {"Europe/Berlin", "-90s", TimeBound::kFrom, kNow - kNight - 90, kNow - kNight - 90, ""},
      {"Europe/Berlin", "-2d", TimeBound::kFrom, kNow - kNight - 172800, kNow - kNight - 172800, ""},
      {"Europe/Berlin", "-1w", TimeBound::kFrom, kNow - kNight - 604800, kNow - kNight - 604800, ""},
      // The day of 25 hours: from midnight CEST to 23:59:59 CET.
      {"Europe/Berlin", "today", TimeBound::kFrom, -7200, -7200, "2027.10.31 00:00:00"},
      {"Europe/Berlin", "today", TimeBound::kTo, 82799, 82799, "2027.10.31 23:59:59"},
      {"Europe/Berlin", "yesterday", TimeBound::kFrom, -93600, -93600, "2027.10.30 00:00:00"},
      {"Europe/Berlin", "yesterday", TimeBound::kTo, -7201, -7201, "2027.10.30 23:59:59"},
      {"Europe/Berlin", "2027-10-31", TimeBound::kTo, 82799, 82799, "2027.10.31 23:59:59"},
      {"Europe/Berlin", "2027.10.31", TimeBound::kFrom, -7200, -7200, "2027.10.31 00:00:00"},
      // A minute of the repeated hour: both passes, the whole minute as an end.
      {"Europe/Berlin", "2027-10-31 02:10", TimeBound::kFrom, 600, 4200, "2027.10.31 02:10:00"},
      {"Europe/Berlin", "2027-10-31T02:10", TimeBound::kTo, 659, 4259, "2027.10.31 02:10:59"},
      {"Europe/Berlin", "2027-10-31 02:10+01:00", TimeBound::kTo, 4259, 4259, ""},
      {"Europe/Berlin", "2027-10-31T00:10Z", TimeBound::kFrom, 600, 600, ""},
      {"Europe/Berlin", "2027-10-31 08:10:00+08:00", TimeBound::kFrom, 600, 600, ""},
      // A time alone is one of today.
      {"Europe/Berlin", "12:00", TimeBound::kFrom, 39600, 39600, "2027.10.31 12:00:00"},
      {"Europe/Berlin", "02:10:30", TimeBound::kTo, 630, 4230, "2027.10.31 02:10:30"},
      {"Europe/Berlin", "12:00Z", TimeBound::kFrom, 43200, 43200, ""},
      // Shanghai: no daylight saving; today there began at 16:00 UTC.
      {"Asia/Shanghai", "today", TimeBound::kFrom, -28800, -28800, "2027.10.31 00:00:00"},
      {"Asia/Shanghai", "2027-10-31 08:00", TimeBound::kFrom, 0, 0, "2027.10.31 08:00:00"},
      {"Asia/Shanghai", "2027-10-31 08:00:00+08:00", TimeBound::kFrom, 0, 0, ""},
      // The spring day: 23 hours.
      {"Europe/Berlin", "2027-03-28", TimeBound::kFrom, kSpring - 7200 - kNight, kSpring - 7200 - kNight,
       "2027.03.28 00:00:00"},
      {"Europe/Berlin", "2027-03-28", TimeBound::kTo, kSpring + 75599 - kNight, kSpring + 75599 - kNight,
       "2027.03.28 23:59:59"},
  };
  for (const auto& c : kCases) {
    // The guard has to stand before the parse, since the same text gives other instants in another
    // zone: "today" begins at -7200 in Berlin but at -28800 in Shanghai.
    vt::ZoneGuard zone(c.zone);
    CViewTime t;
    std::string why;
    // Several texts occur with both bounds, so the bound goes into the name; without it a failure
    // message would not tell which row it came from.
    const std::string name =
        std::string(c.zone) + " \"" + c.text + "\"" + (c.bound == TimeBound::kTo ? " as --to" : "");
    // ASSERT rather than EXPECT: after a refusal the fields of t say nothing. It leaves the whole
    // test, so neither the later rows nor the refused forms below are then run.
    ASSERT_TRUE(ParseViewTime(c.text, kNow, c.bound, t, why)) << name << ": " << why;
    EXPECT_EQ(t.tEarliest - kNight, c.earliest) << name;
    EXPECT_EQ(t.tLatest - kNight, c.latest) << name;
    EXPECT_EQ(t.strLocal, c.local) << name;
  }

  // The guards in the loop ended with their rows, so the refused forms need one of their own.
  // "2027-03-28 02:30" is refused because Berlin's clock goes from 02:00 straight to 03:00 that
  // night.
  vt::ZoneGuard zone("Europe/Berlin");
  // Near misses of the accepted forms: a zero or missing count, one digit where two are needed, a
  // zone after a bare date. 99999999999 days are about 8.6e15 seconds, which int64_t could hold,
  // so that row asks for a limit on the value and not just for a check against overflow.
  static const struct {
    const char* text;
    // Part of the expected message, not the whole of it, so the wording around it may change
    // without breaking the row.
    const char* why;
  } kRefused[] = {
      {"-5", "a number and a unit"},
      {"-8x", "a number and a unit"},
      {"-0h", "a number and a unit"},
      {"-h", "a number and a unit"},
      {"-99999999999d", "a number and a unit"},
      {"tomorrow", "expected"},
      {"today 08:00", "expected"},
      {"2027-10-31 2:10", "expected"},
      {"2027-10-31 02:1", "expected"},
      {"24:00", "expected"},
      {"2027-10-31 02:10:", "expected"},
      {"2027-10-31T", "expected"},
      {"2027-10-31Z", "expected"},
      {"2027-03-28 02:30", "does not occur here"},
  };
  for (const auto& c : kRefused) {
    CViewTime t;
    std::string why;
    EXPECT_FALSE(ParseViewTime(c.text, kNow, TimeBound::kFrom, t, why)) << c.text;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.text << ": " << why;
  }
}

// A duration is one whole number followed directly by one lower-case unit, without sign, fraction
// or blank. The rows also fix the range: 0s is refused, 3650d passes as 3650 * 86400 = 315360000,
// and 3661d is too long.
TEST(ViewTime, Durations) {
  static const struct {
    const char* text;
    int64_t seconds;  // -1: refused
  } kCases[] = {
      {"30s", 30}, {"15m", 900}, {"8h", 28800}, {"2d", 172800}, {"1w", 604800}, {"3650d", 315360000},
      {"0s", -1},  {"5", -1},    {"m", -1},     {"1.5h", -1},   {"-1h", -1},    {"+1h", -1},
      {"1H", -1},  {"1 h", -1},  {"3661d", -1}, {"", -1},
  };
  for (const auto& c : kCases) {
    int64_t s = -1;
    // Folds refusal and value into one number: a false return counts as -1 whatever was left in s.
    // The call is the condition, so s is read only after it has been set.
    EXPECT_EQ(ParseDuration(c.text, s) ? s : -1, c.seconds) << c.text;
  }
}

// The flags that go together or not, and what they set.
TEST(ViewOptions, RangeAndShapeFlags) {
  // Held for the whole test, because "today" and "12:00" in the command lines are local times.
  vt::ZoneGuard zone("Europe/Berlin");
  // Splits at single blanks, so two blanks in a row would yield an empty argument. Passing kNow
  // instead of the real clock keeps the expected times fixed.
  auto parse = [](const std::string& line, ViewOptions& opt, std::string& error) {
    std::vector<std::string> args;
    for (size_t at = 0; at < line.size();) {
      // For the last word find returns npos, which min turns into the line's length; at then lies
      // past the end and the loop stops.
      const size_t end = std::min(line.find(' ', at), line.size());
      args.push_back(line.substr(at, end - at));
      at = end + 1;
    }
    return ParseViewOptions(args, opt, error, kNow);
  };
  {
    ViewOptions opt;
    std::string error;
    ASSERT_TRUE(parse("query --last 24h", opt, error)) << error;
    // --last counts back from now, 24 * 3600 = 86400 seconds, and sets only the start; the end
    // stays open.
    EXPECT_EQ(opt.tFrom->GetTime(), kNow - 86400);
    EXPECT_FALSE(opt.tTo);
  }
  {
    ViewOptions opt;
    std::string error;
    // Flags that depend on each other have to come together here: --every with --agg, and --bom
    // with --format csv. 15m is 900 seconds, which goes into a day 96 times.
    ASSERT_TRUE(parse("query --every 15m --agg max --wide --time iso --format csv --bom", opt, error)) << error;
    EXPECT_EQ(opt.nEvery, 900);
    EXPECT_EQ(opt.agg, Aggregate::kMax);
    EXPECT_TRUE(opt.bWide && opt.bBom);
    EXPECT_EQ(opt.timeStyle, TimeStyle::kIso);
  }
  // Each line breaks one rule, and its text is a part of the message that rule gives. For example,
  // 7m is 420 seconds and 86400 divided by 420 leaves 300, so such buckets would not fit the day;
  // 2d is longer than a day.
  static const struct {
    const char* line;
    const char* error;
  } kRefused[] = {
      {"query --from today --last 1h", "either --from or --last"},
      {"query --last 1", "a number and a unit"},
      {"query --every 7m --agg avg", "divides a day"},
      {"query --every 2d --agg avg", "divides a day"},
      {"query --every 0s --agg avg", "divides a day"},
      {"query --every 1m", "--every needs --agg"},
      {"query --agg avg", "--agg needs --every"},
      {"query --every 1m --agg mean", "expected avg, min, max, last or count"},
      {"query --time utc", "expected local or iso"},
      {"query --bom", "--bom marks a UTF-8 CSV"},
      {"query --bom --format csv --encoding cp936", "--bom marks a UTF-8 CSV"},
      {"query --follow --to now", "give no --to"},
      {"query --follow --wide", "--every and --wide need the whole range"},
      {"list --wide", "are for query"},
      {"plot --out x.png --every 1m --agg avg", "are for query"},
      {"query --from 12:00 --to 11:00", "--from is after --to"},
      {"query --from -1h --to -2h", "--from is after --to"},
  };
  for (const auto& c : kRefused) {
    // Fresh options for each line, so that no flag set by one row can cause or hide the refusal of
    // the next.
    ViewOptions opt;
    std::string error;
    EXPECT_FALSE(parse(c.line, opt, error)) << c.line;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.line << ": " << error;
  }
}

// A bucket starts where the local clock shows a multiple of the step since midnight, and a clock
// change starts a new one. Kolkata at 00:00 UTC shows 05:30, so its hour began at 05:00 local,
// 1800 seconds earlier. Two-hour buckets in spring would begin at 02:00, which is skipped, so the
// bucket begins at kSpring itself.
TEST(LocalBuckets, AlignedToTheLocalClock) {
  static const struct {
    const char* zone;
    int64_t t;  // from kNight
    int64_t step;
    int64_t start;  // from kNight
  } kCases[] = {
      {"Europe/Berlin", 630, 60, 600},      // 02:10:30 CEST
      {"Europe/Berlin", 3599, 60, 3540},    // 02:59:59 CEST
      {"Europe/Berlin", 3600, 60, 3600},    // 02:00:00 CET
      {"Europe/Berlin", 630, 3600, 0},      // the first pass through 02:00
      {"Europe/Berlin", 4230, 3600, 3600},  // the second
      {"Europe/Berlin", 4230, 7200, 3600},  // 02:00-04:00 CET begins again at 02:00 CET
      {"Europe/Berlin", 630, 900, 0},
      {"Europe/Berlin", 41696, 86400, -7200},  // the day began at midnight CEST
      {"Europe/Berlin", -3600, 86400, -7200},
      {"Europe/Berlin", 86399, 86400, 82800},                             // 00:59:59 CET of 1 November
      {"Europe/Berlin", kSpring + 600 - kNight, 7200, kSpring - kNight},  // 02:00 is skipped: 03:00 CEST
      {"Europe/Berlin", kSpring + 600 - kNight, 3600, kSpring - kNight},
      {"Europe/Berlin", kSpring - 1 - kNight, 3600, kSpring - 3600 - kNight},
      {"Europe/Berlin", kSpring + 600 - kNight, 86400, kSpring - 7200 - kNight},
      {"Asia/Shanghai", 0, 86400, -28800},
      {"Asia/Kolkata", 0, 3600, -1800},  // +05:30: hours begin at :30 UTC
      {"UTC", 1234, 600, 1200},
  };
  for (const auto& c : kCases) {
    vt::ZoneGuard zone(c.zone);
    // The function takes and returns absolute times; kNight is added going in and taken off coming
    // out to match the table's offsets.
    EXPECT_EQ(LocalBucketStart(kNight + c.t, c.step) - kNight, c.start) << c.zone << " t " << c.t << " step " << c.step;
  }
}

// Records every ten minutes through both nights, bucketed by the hour and
// by the day: the bucketer's reuse of a bucket across records must give the
// same buckets as asking for each record.
TEST(LocalBuckets, BucketerAcrossTheChanges) {
  vt::ZoneGuard zone("Europe/Berlin");
  for (const int64_t base : {kNight, kSpring}) {
    for (const int64_t step : {int64_t{3600}, int64_t{7200}, int64_t{86400}}) {
      std::vector<std::pair<int64_t, int64_t>> got;  // start, count
      // Called with each finished bucket. All records share one event and one tag, so a bucket
      // must hold exactly one cell. The ASSERT leaves only this lambda, not the test, but it keeps
      // cells[0] from being read when there is none.
      CBucketer bucketer(step, [&](int64_t tStart, const std::vector<CBucketCell>& cells) {
        ASSERT_EQ(cells.size(), 1u);
        got.emplace_back(tStart, cells[0].value->Count());
      });
      std::vector<std::pair<int64_t, int64_t>> expected;
      // Two days to each side of the change, 4 * 86400 / 600 = 576 records, so that the day of the
      // change lies wholly inside and its count is not cut short by the range.
      for (int64_t t = base - 2 * 86400; t < base + 2 * 86400; t += 600) {
        CViewRecord r;
        r.t = t;
        r.nType = kTagInt;
        r.event = "E";
        r.tag = "T";
        r.value = "1";
        bucketer.Add(r);
        // The reference result asks for the start of each record on its own. Times only rise, so
        // equal starts are neighbours and comparing with the last entry is enough to count them.
        const int64_t start = LocalBucketStart(t, step);
        if (expected.empty() || expected.back().first != start)
          expected.emplace_back(start, 1);
        else
          ++expected.back().second;
      }
      // No later record follows to close the last bucket, so got can be compared only after this
      // call.
      bucketer.Finish();
      EXPECT_EQ(got, expected) << "base " << base << " step " << step;
      if (step == 86400) {
        // The day of the change lasts 25 hours (150 records) or 23 (138).
        bool bFound = false;
        // An ordinary day holds 86400 / 600 = 144 records and the cut days at the ends hold fewer
        // than 138, so the looked-for count can come only from the day of the change.
        for (const auto& [start, count] : got) bFound = bFound || count == (base == kNight ? 150 : 138);
        EXPECT_TRUE(bFound) << "base " << base;
      }
    }
  }
}

// Feeds value texts of given types into one bucket value and checks the type and text that come
// out. The result's type need not be that of the input: an average of integers is real, and a
// count is an integer even for strings.
TEST(Aggregates, OfEachType) {
  // Only type and value are set; time, event and tag play no part in these cases.
  auto rec = [](int nType, const char* value) {
    CViewRecord r;
    r.nType = nType;
    r.value = value;
    return r;
  };
  // 1, 2 and 4 average to 7 / 3, shown with six decimals. The two large integers add up to
  // 4294967294, more than 32 bits signed can hold, so the sum needs a wider type. One real among
  // integers makes the minimum real too, hence "2.000000". NaN carries through an average but is
  // passed over by max.
  static const struct {
    const char* name;
    std::vector<std::pair<int, const char*>> records;
    Aggregate agg;
    int type;  // 0: no result
    const char* text;
  } kCases[] = {
      {"int avg", {{kTagInt, "1"}, {kTagInt, "2"}, {kTagInt, "4"}}, Aggregate::kAvg, kTagReal, "2.333333"},
      {"int min", {{kTagInt, "1"}, {kTagInt, "-2"}, {kTagInt, "4"}}, Aggregate::kMin, kTagInt, "-2"},
      {"int max", {{kTagInt, "1"}, {kTagInt, "-2"}, {kTagInt, "4"}}, Aggregate::kMax, kTagInt, "4"},
      {"int last", {{kTagInt, "1"}, {kTagInt, "-2"}}, Aggregate::kLast, kTagInt, "-2"},
      {"count", {{kTagInt, "1"}, {kTagInt, "-2"}}, Aggregate::kCount, kTagInt, "2"},
      {"large ints",
       {{kTagInt, "2147483647"}, {kTagInt, "2147483647"}},
       Aggregate::kAvg,
       kTagReal,
       "2147483647.000000"},
      {"int then real", {{kTagInt, "2"}, {kTagReal, "2.500000"}}, Aggregate::kMin, kTagReal, "2.000000"},
      {"real avg", {{kTagReal, "1.500000"}, {kTagReal, "2.000000"}}, Aggregate::kAvg, kTagReal, "1.750000"},
      {"NaN in avg", {{kTagReal, "nan"}, {kTagReal, "2.000000"}}, Aggregate::kAvg, kTagReal, "nan"},
      {"NaN passed by max", {{kTagReal, "nan"}, {kTagReal, "2.000000"}}, Aggregate::kMax, kTagReal, "2.000000"},
      {"bool max: ever ON", {{kTagBool, "OFF"}, {kTagBool, "ON"}, {kTagBool, "OFF"}}, Aggregate::kMax, kTagBool, "ON"},
      {"bool min", {{kTagBool, "OFF"}, {kTagBool, "ON"}}, Aggregate::kMin, kTagBool, "OFF"},
      {"bool last", {{kTagBool, "OFF"}, {kTagBool, "ON"}}, Aggregate::kLast, kTagBool, "ON"},
      {"bool avg", {{kTagBool, "OFF"}, {kTagBool, "ON"}}, Aggregate::kAvg, 0, ""},
      {"string last", {{kTagString, "a"}, {kTagString, "b"}}, Aggregate::kLast, kTagString, "b"},
      {"string count", {{kTagString, "a"}, {kTagString, ""}}, Aggregate::kCount, kTagInt, "2"},
      {"string max", {{kTagString, "a"}, {kTagString, "b"}}, Aggregate::kMax, 0, ""},
      {"empty int value", {{kTagInt, ""}}, Aggregate::kAvg, 0, ""},
  };
  for (const auto& c : kCases) {
    CBucketValue v;
    // Records go in in the order of the table, on which the kLast rows depend.
    for (const auto& [type, value] : c.records) v.Add(rec(type, value));
    int type = 0;
    std::string text;
    const bool bResult = v.Result(c.agg, type, text);
    // A missing result is mapped to 0, the table's mark for it, so that one comparison covers both
    // outcomes; the text is compared only when there is a result.
    EXPECT_EQ(bResult ? type : 0, c.type) << c.name;
    if (bResult) {
      EXPECT_EQ(text, c.text) << c.name;
    }
  }
  // The same rules asked by type alone, before there are any records. They have to agree with the
  // table above, where an average of booleans and a maximum of strings give no result.
  static const struct {
    Aggregate agg;
    int type;
    bool takes;
  } kTakes[] = {
      {Aggregate::kAvg, kTagBool, false},    {Aggregate::kAvg, kTagString, false}, {Aggregate::kAvg, kTagInt, true},
      {Aggregate::kMax, kTagBool, true},     {Aggregate::kMin, kTagString, false}, {Aggregate::kLast, kTagString, true},
      {Aggregate::kCount, kTagString, true},
  };
  for (const auto& c : kTakes)
    EXPECT_EQ(AggregateTakes(c.agg, c.type), c.takes) << AggregateName(c.agg) << " " << c.type;
}

// The offset is the local text, read as if it were UTC, minus the instant. 02:10 against 00:10 UTC
// gives +02:00, and the same text an hour later gives +01:00. The last two rows have offsets that
// Berlin did not have that night, so the offset must come from the two arguments and not from the
// zone in force.
TEST(TimeShower, IsoWithTheOffsetOfTheInstant) {
  vt::ZoneGuard zone("Europe/Berlin");
  static const struct {
    const char* time;
    int64_t t;
    const char* iso;
  } kCases[] = {
      {"2027.10.31 02:10:00", kNight + 600, "2027-10-31T02:10:00+02:00"},
      {"2027.10.31 02:10:00", kNight + 4200, "2027-10-31T02:10:00+01:00"},
      {"2027.10.31 01:10:00", kNight + 4200, "2027-10-31T01:10:00+00:00"},
      {"2027.10.30 21:10:00", kNight + 9600, "2027-10-30T21:10:00-05:30"},
  };
  for (const auto& c : kCases) {
    CTimeShower iso(TimeStyle::kIso), local(TimeStyle::kLocal);
    EXPECT_EQ(iso.Show(c.time, c.t), c.iso) << c.time;
    // The local style hands the text back unchanged, dots included, whatever the instant.
    EXPECT_EQ(local.Show(c.time, c.t), c.time);
  }
}

}  // namespace
