// Times across a change of daylight saving, in Berlin: --from and --to in
// their forms (local, with an offset, UTC, seconds since 1970), and a text
// record set that the library wrote over the night the clocks fall back,
// read back with every record at its true instant. A local time that falling
// back repeats selects both passes through it; an offset picks one; a time
// the clocks skip is refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ExtractInfo.h"
#include "OrdellaDll.h"
#include "RecordSetName.h"
#include "RecordSets.h"
#include "TestDb.h"
#include "TextRecordSet.h"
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
    ASSERT_TRUE(ParseViewTime(c.text, kNight, TimeBound::kFrom, t, why)) << c.text << ": " << why;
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
    EXPECT_FALSE(ParseViewTime(c.text, kNight, TimeBound::kFrom, t, why)) << c.text;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.text << ": " << why;
  }
}

// The clock reads a file's times in the order written: a repeated local
// time goes to the pass nearest the record before, the window deciding for
// the first record; a record late by minutes across the change stays in
// its pass.
TEST(RecordClock, RepeatedHourByTheRecordBefore) {
  vt::ZoneGuard zone("Europe/Berlin");
  constexpr int64_t kWhole = INT64_MIN;  // no window edge near
  static const struct {
    const char* name;
    int64_t lo, hi;                                      // the set's window, from kNight
    std::vector<std::pair<const char*, int64_t>> steps;  // time, instant from kNight
  } kCases[] = {
      {"on through the change", -1800, 5399, {{"02:59:30", 3570}, {"02:00:00", 3600}, {"02:00:30", 3630}}},
      {"a record 15 min late, each way",
       -1800,
       5399,
       {{"02:59:30", 3570}, {"02:05:00", 3900}, {"02:50:00", 3000}, {"02:05:30", 3930}}},
      {"a late record, both passes in the window",
       -3600,
       10799,
       {{"02:59:30", 3570}, {"02:05:00", 3900}, {"02:55:00", 3300}, {"02:06:00", 3960}}},
      {"first record, window of both passes", -1800, 5399, {{"02:10:00", 600}, {"02:10:30", 630}}},
      {"first record, window of the second pass", 3600, 10799, {{"02:10:00", 4200}}},
      {"first record, window of the first pass", -3600, 3599, {{"02:59:59", 3599}, {"02:00:00", 3600}}},
      {"one reading each", kWhole, kWhole, {{"01:59:59", -1}, {"03:00:00", 7200}, {"01:00:00", -3600}}},
  };
  for (const auto& c : kCases) {
    CRecordClock clock(c.lo == kWhole ? INT64_MIN : kNight + c.lo, c.hi == kWhole ? INT64_MAX : kNight + c.hi);
    for (const auto& [time, expected] : c.steps) {
      int64_t t = 0;
      ASSERT_TRUE(clock.Instant(std::string("2027.10.31 ") + time, t)) << c.name << ": " << time;
      EXPECT_EQ(t - kNight, expected) << c.name << ": " << time;
    }
  }
  CRecordClock clock(kNight - 1800, kNight + 5399);
  clock.Seed(kNight + 3590);  // a run that starts after 02:59:50 CEST
  int64_t t = 0;
  ASSERT_TRUE(clock.Instant("2027.10.31 02:00:10", t));
  EXPECT_EQ(t, kNight + 3610);
}

// The period read off the names: a window across falling back reads as two
// lengths, and the names of other nights (or a neighbour's) decide.
TEST(LikelyPeriod, FromTheNames) {
  vt::ZoneGuard zone("Europe/Berlin");
  static const struct {
    std::vector<const char*> names;
    UINT period;
  } kCases[] = {
      {{}, 0},
      {{"P20080318080000_20080318115959_000"}, 4},
      {{"P20271031013000_20271031022959_000"}, 1},  // 1 h or 2 h: a tie
      {{"P20271031013000_20271031022959_000", "P20271031023000_20271031042959_000"}, 2},
      {{"P20271030080000_20271030095959_000", "P20271031013000_20271031022959_000"}, 2},
      {{"P20271030080000_20271030085959_000", "P20271031020000_20271031025959_000"}, 1},
      {{"P20271030080000_20271030095959_000", "P20271031020000_20271031025959_000",
        "P20271031030000_20271031045959_000"},
       2},
  };
  for (const auto& c : kCases) {
    fw::LocalTimeReader reader;
    std::vector<CRecordSetEntry> sets;
    std::string shown;
    for (const char* name : c.names) {
      TableInfo info;
      ASSERT_TRUE(ParseRecordSetName(CString(name), CString("P"), 0, reader, info)) << name;
      CRecordSetEntry e;
      e.csName = name;
      e.tStart = info.tStart.GetTime();
      e.tEnd = info.tEnd.GetTime();
      sets.push_back(e);
      shown += std::string(name) + " ";
    }
    EXPECT_EQ(LikelyPeriod(sets, CString("P"), reader), c.period) << shown;
  }
}

// The records of one tag every 30 s from 01:30 CEST to 03:30 CET, written
// by the library into record sets of two hours (text files, SQLite, the
// PostgreSQL test cluster when there is one); record k is at
// kNightFirst + 30 k and has the value k.
constexpr int64_t kNightFirst = kNight - 1800;
constexpr int kNightRecords = 361;

enum class Mode { kText, kSqlite, kPostgres };

class FallBackNight : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    if (GetParam() == Mode::kText) {
      m_path = (m_tools.dir() / "rec").string();
    } else {
      std::string skip;
      m_db = dt::TestDb::Make(GetParam() == Mode::kSqlite ? dt::TestDb::kSqlite : dt::TestDb::kPostgres, &skip);
      if (!m_db) GTEST_SKIP() << skip;
      m_path = m_db->ConnectionString().str();
    }
    COrdellaDll dll;
    CString error;
    ASSERT_TRUE(dll.InitializeData(CString(m_path.c_str()), "DST", SaveType(), 2, 1000, error)) << error.GetString();
    CExtractInfo info;
    info.csEventName = "E";
    info.csTagName = "FIC101";
    info.nTagType = kTagInt;
    for (int k = 0; k < kNightRecords; ++k) {
      info.tRecord = CTime(kNightFirst + 30 * k);
      info.nValue = k;
      ASSERT_TRUE(dll.AddFields(info, error)) << error.GetString();
    }
    dll.Close();
  }

  UINT SaveType() const { return GetParam() == Mode::kText ? 1 : 2; }

  struct Got {
    std::vector<int64_t> unix;
    std::vector<int> values;
  };
  // query --format jsonl: each line's "unix" and "value".
  vt::Run Query(const std::string& range, Got& got) {
    const vt::Run r =
        m_tools.Tool(ORDELLA_VIEW_TOOL,
                     std::string("query --format jsonl --prefix DST --path-env ORDELLA_VIEW_TEST_PATH --mode ") +
                         (SaveType() == 1 ? "text " : "db ") + range,
                     m_path);
    for (size_t at = r.out.find("\"unix\":"); at != std::string::npos; at = r.out.find("\"unix\":", at + 1)) {
      got.unix.push_back(std::strtoll(r.out.c_str() + at + 7, nullptr, 10));
      const size_t v = r.out.find("\"value\":", at);
      got.values.push_back(v == std::string::npos ? -1 : std::atoi(r.out.c_str() + v + 8));
    }
    return r;
  }

  vt::ZoneGuard m_zone{"Europe/Berlin"};
  vt::ToolFolder m_tools;
  std::unique_ptr<dt::TestDb> m_db;
  std::string m_path;
};

TEST_P(FallBackNight, EveryRecordAtItsTrueInstant) {
  Got got;
  const vt::Run r = Query("", got);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(got.unix.size(), static_cast<size_t>(kNightRecords)) << r.out;
  for (int k = 0; k < kNightRecords; ++k) {
    EXPECT_EQ(got.values[k], k) << "in time order";
    EXPECT_EQ(got.unix[k], kNightFirst + 30 * k) << "record " << k;
  }
}

TEST_P(FallBackNight, Ranges) {
  // first and last: the values (k) of the first and last record kept.
  static const struct {
    const char* range;
    int status;
    int count, first, last;
  } kCases[] = {
      // Both passes through 02:10..02:20, and nothing between them.
      {"--from '2027-10-31 02:10:00' --to '2027-10-31 02:20:00'", 0, 42, 80, 220},
      {"--from '2027-10-31 02:10:00+02:00' --to '2027-10-31 02:20:00+02:00'", 0, 21, 80, 100},
      {"--from '2027-10-31 02:10:00+01:00' --to '2027-10-31 02:20:00+01:00'", 0, 21, 200, 220},
      {"--from '2027-10-31 01:10:00Z' --to '2027-10-31 01:20:00Z'", 0, 21, 200, 220},
      {"--from 1824941400 --to 1824942000", 0, 21, 80, 100},
      // A local start takes both passes from 02:10 on; the end is one instant.
      {"--from '2027-10-31 02:10:00' --to '2027-10-31 02:20:00+01:00'", 0, 121, 80, 220},
      // From the first pass of 02:50 to the second of 02:10: 20 minutes.
      {"--from '2027-10-31 02:50:00+02:00' --to '2027-10-31 02:10:00+01:00'", 0, 41, 160, 200},
      {"--from '2027-10-31 01:55:00' --to '2027-10-31 03:05:00'", 0, 261, 50, 310},
      {"--from '2027-10-31 02:59:30' --to '2027-10-31 02:59:59'", 0, 2, 179, 299},
      {"--to '2027-10-31 01:59:30'", 0, 60, 0, 59},
      {"--from '2027-10-31 03:30:00'", 0, 1, 360, 360},
      // Clock times the wrong way round, though the instants are not.
      {"--from '2027-10-31 02:50:00' --to '2027-10-31 02:10:00'", 2, 0, 0, 0},
      {"--from '2027-03-28 02:30:00'", 2, 0, 0, 0},
      {"--from '2027-10-31 03:30:01'", 1, 0, 0, 0},
  };
  for (const auto& c : kCases) {
    Got got;
    const vt::Run r = Query(c.range, got);
    EXPECT_EQ(r.status, c.status) << c.range << ": " << r.err;
    ASSERT_EQ(got.values.size(), static_cast<size_t>(c.count)) << c.range << ": " << r.err;
    if (c.count == 0) continue;
    EXPECT_EQ(got.values.front(), c.first) << c.range;
    EXPECT_EQ(got.values.back(), c.last) << c.range;
    for (size_t i = 0; i < got.values.size(); ++i)
      EXPECT_EQ(got.unix[i], kNightFirst + 30 * got.values[i]) << c.range << ": record " << got.values[i];
  }
}

TEST_P(FallBackNight, ListShowsTheFirstAndLastByInstant) {
  const vt::Run r = m_tools.Tool(ORDELLA_VIEW_TOOL,
                                 std::string("list --format csv --prefix DST --path-env ORDELLA_VIEW_TEST_PATH "
                                             "--mode ") +
                                     (SaveType() == 1 ? "text" : "db"),
                                 m_path);
  ASSERT_EQ(r.status, 0) << r.err;
  // name,start,end,seq,records,bytes|rows,first,last,current
  static const struct {
    const char* name;
    const char* records;
    const char* first;
    const char* last;
  } kSets[] = {
      {"DST20271031013000_20271031022959_000", "240", "2027.10.31 01:30:00", "2027.10.31 02:29:30"},
      {"DST20271031023000_20271031042959_000", "121", "2027.10.31 02:30:00", "2027.10.31 03:30:00"},
  };
  for (const auto& c : kSets) {
    const size_t at = r.out.find(std::string(c.name) + ",");
    ASSERT_NE(at, std::string::npos) << c.name << ": " << r.out;
    std::vector<std::string> f(1);
    for (size_t i = at; i < r.out.size() && r.out[i] != '\n'; ++i) {
      if (r.out[i] == ',')
        f.emplace_back();
      else
        f.back() += r.out[i];
    }
    ASSERT_GE(f.size(), 8u) << c.name;
    EXPECT_EQ(f[4], c.records) << c.name;
    EXPECT_EQ(f[6], c.first) << c.name;
    EXPECT_EQ(f[7], c.last) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, FallBackNight, ::testing::Values(Mode::kText, Mode::kSqlite, Mode::kPostgres),
                         [](const ::testing::TestParamInfo<Mode>& i) {
                           return i.param == Mode::kText ? "Text" : i.param == Mode::kSqlite ? "Sqlite" : "Postgres";
                         });

}  // namespace
