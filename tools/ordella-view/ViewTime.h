// The times and durations of ordella-view's command line, read in the
// process's time zone (TZ): one parser for --from and --to in every form,
// durations for --last and --every, and the local calendar buckets of
// --every. Pure but for the zone code; "now" is an argument. Thread-safe as
// the zone code is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A --from or --to value.
struct CViewTime {
  int64_t tEarliest = 0, tLatest = 0;  // the same unless the local time occurs twice
  std::string strLocal;                // "YYYY.MM.DD HH:MM:SS" of a local time; "" for an instant
};

// Which end of a range a time bounds: a form that names a whole day or
// minute stands for its first second as a start, its last as an end.
enum class TimeBound { kFrom, kTo };

// The forms, read in the process's zone (TZ), with tNow for the relative
// ones ("from" reading / "to" reading where they differ):
//   "1825056000"                        => seconds since 1970
//   "now", "-8h", "-30m", "-90s", "-2d", "-1w"
//                                       => now, or that long before now
//   "today", "yesterday"                => that day, as a date alone
//   "2027-10-31" (or "2027.10.31")      => 00:00:00 / 23:59:59 of that day
//   "2027-10-31 02:10" ("T" may stand for the blank)
//                                       => 02:10:00 / 02:10:59
//   "2027-10-31 02:10:00"               => local; twice in a repeated hour
//   "02:10", "02:10:30"                 => that time today
//   any form with a time, followed by "Z", "+08:00", "-0530" or "+01"
//                                       => the one instant of that offset
// false with the reason in strWhy. A local time that the change to daylight
// saving skips is refused rather than moved, as no record carries it; a day
// whose midnight is skipped starts where its clock starts.
bool ParseViewTime(std::string_view text, int64_t tNow, TimeBound bound, CViewTime& out, std::string& strWhy);

// "30s" => 30, "15m" => 900, "8h" => 28800, "2d" => 172800, "1w" => 604800
// (a day is 24 hours); false for anything else, for 0 and for more than ten
// years.
bool ParseDuration(std::string_view text, int64_t& seconds);

// The start of the --every bucket of nStep seconds (nStep divides a day)
// that holds instant t: buckets are aligned to the local clock, counted
// from local midnight, so "1h" buckets start at each full hour the clock
// shows and "1d" buckets at each local midnight. In the hour that falling
// back repeats, each pass has its own buckets; a bucket whose start the
// clocks skip begins where the clock resumes.
int64_t LocalBucketStart(int64_t t, int64_t nStep);
// An instant past t up to which (not included) every instant lies in t's
// bucket: the next start the clock shows, or a change of offset before it.
int64_t LocalBucketKnownUntil(int64_t t, int64_t nStep);

// The UTC offset in seconds of a record's local time text at its instant:
// ("2027.10.31 02:10:00", 1824941400) => 7200. The text is what the store
// wrote for that instant, so no zone code is asked.
int64_t RecordUtcOffset(std::string_view time, int64_t t);
