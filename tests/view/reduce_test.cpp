// The trend page's reduction and the small pure pieces of its server: the
// column cut (every extreme kept, never more than two points a column), the
// value parse, the --listen forms, the token compare and the JSON escape.
#include "Reduce.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ExtractInfo.h"
#include "Serve.h"

namespace {

TEST(ColumnReducer, ColumnsCoverTheRangeAndAreWholeSeconds) {
  static const struct {
    int64_t from, to;
    int columns;
    int64_t wantSpan;
    int wantColumns;
  } kCases[] = {
      {0, 99, 10, 10, 10},               // 100 s in 10 columns
      {0, 100, 10, 11, 10},              // 101 s: rounded up, the last column shorter
      {0, 9, 1000, 1, 10},               // never less than a second
      {5, 5, 800, 1, 1},                 // one second
      {0, 86399, 1000, 87, 994},         // a day on a 1000 px chart
      {0, 31535999, 1200, 26280, 1200},  // a year
  };
  for (const auto& c : kCases) {
    CColumnReducer r(c.from, c.to, c.columns, 1);
    EXPECT_EQ(r.ColumnSeconds(), c.wantSpan) << c.from << ".." << c.to << " in " << c.columns;
    EXPECT_EQ(r.Columns(), c.wantColumns) << c.from << ".." << c.to << " in " << c.columns;
    EXPECT_LE(r.Columns(), c.columns);
  }
}

struct P {
  int64_t t;
  double v;
};
// Feeds one series in the order given, points outside from..to included, since dropping those is
// the reducer's own work.
std::vector<P> Reduced(const std::vector<P>& in, int64_t from, int64_t to, int columns) {
  CColumnReducer r(from, to, columns, 1);
  for (const P& p : in) r.AddNumber(0, p.t, p.v);
  std::vector<P> out;
  for (const CReducedPoint& p : r.Points(0)) out.push_back({p.t, p.v});
  return out;
}

// A column's two points are ordered by time and not by value: 9 at second 3 comes before 1 at
// second 6, and the 5s at 0 and 9 are dropped. Where all values are equal, the earliest point
// stands for both extremes and comes out once.
TEST(ColumnReducer, KeepsLowestAndHighestInTimeOrder) {
  static const struct {
    const char* name;
    std::vector<P> in;
    std::vector<P> want;
  } kCases[] = {
      // Columns of 10 s over 0..29.
      {"a spike and a dip", {{0, 5}, {3, 9}, {6, 1}, {9, 5}}, {{3, 9}, {6, 1}}},
      {"dip before spike", {{1, 5}, {2, 0}, {8, 7}}, {{2, 0}, {8, 7}}},
      {"one record", {{12, 4}}, {{12, 4}}},
      {"flat: its start", {{10, 3}, {11, 3}, {19, 3}}, {{10, 3}}},
      {"columns apart", {{0, 1}, {1, 2}, {25, 7}}, {{0, 1}, {1, 2}, {25, 7}}},
      {"outside the range left out", {{-1, 100}, {30, -100}, {15, 2}}, {{15, 2}}},
      {"both at one second", {{4, 1}, {4, 8}}, {{4, 1}, {4, 8}}},
  };
  for (const auto& c : kCases) {
    const std::vector<P> got = Reduced(c.in, 0, 29, 3);
    // A wrong size ends the test here, before the loop could index past the end of want.
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].t, c.want[i].t) << c.name << " point " << i;
      EXPECT_EQ(got[i].v, c.want[i].v) << c.name << " point " << i;
    }
  }
}

TEST(ColumnReducer, AFullDayStaysWithinTwoPointsAColumnAndKeepsItsExtremes) {
  // A day of one-second records of two tags, one of them with one spike.
  const int kColumns = 700;
  CColumnReducer r(0, 86399, kColumns, 2);
  // The fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> noise(-1, 1);
  for (int64_t t = 0; t < 86400; ++t) {
    r.AddNumber(0, t, 50 + noise(rng));
    r.AddNumber(1, t, t == 40000 ? 1e6 : 0.5);
  }
  // Count tells the records put in, not the points left after the cut.
  EXPECT_EQ(r.Count(0), 86400);
  for (size_t s = 0; s < 2; ++s) {
    const std::vector<CReducedPoint> pts = r.Points(s);
    EXPECT_LE(pts.size(), 2u * kColumns) << s;
    // Equal times are allowed, as both extremes of a column may fall in the same second.
    for (size_t i = 1; i < pts.size(); ++i) EXPECT_LE(pts[i - 1].t, pts[i].t) << s;
  }
  bool bSpike = false;
  for (const CReducedPoint& p : r.Points(1)) bSpike |= p.t == 40000 && p.v == 1e6;
  EXPECT_TRUE(bSpike) << "a one-second spike survives";
}

// Texts have no lowest or highest, so the first of each column stands for it. With columns of 10
// s, seconds 1 and 2 share one and "ignored" drops out, while 15 falls in the next. Markup stays
// raw at this stage.
TEST(ColumnReducer, StringsKeepTheFirstOfEachColumn) {
  CColumnReducer r(0, 19, 2, 1);
  r.AddText(0, 1, "start");
  r.AddText(0, 2, "ignored");
  r.AddText(0, 15, "<b>x</b>");
  const std::vector<CReducedPoint> pts = r.Points(0);
  ASSERT_EQ(pts.size(), 2u);
  EXPECT_EQ(pts[0].text, "start");
  EXPECT_EQ(pts[1].t, 15);
  EXPECT_EQ(pts[1].text, "<b>x</b>");
}

// A bool must be ON or OFF in capitals, and a number must use up the whole text, so 3.5x and an
// empty value fail. A string tag is refused even when its text reads as a number, and so is type
// 0.
TEST(RecordNumber, ReadsTheStoredForms) {
  static const struct {
    int type;
    const char* value;
    bool ok;
    double want;
  } kCases[] = {
      {kTagBool, "ON", true, 1},
      {kTagBool, "OFF", true, 0},
      {kTagBool, "on", false, 0},
      {kTagInt, "-7", true, -7},
      {kTagReal, "3.500000", true, 3.5},
      {kTagReal, "1e3", true, 1000},
      {kTagReal, "abc", false, 0},
      {kTagReal, "3.5x", false, 0},
      {kTagReal, "", false, 0},
      {kTagString, "12", false, 0},
      {0, "12", false, 0},
  };
  for (const auto& c : kCases) {
    // No case wants -1, so a parse that returns true without setting v is caught.
    double v = -1;
    EXPECT_EQ(RecordNumber(c.type, c.value, v), c.ok) << c.type << " " << c.value;
    if (c.ok) {
      EXPECT_EQ(v, c.want) << c.value;
    }
  }
}

TEST(ParseListen, TakesAddressAndPort) {
  static const struct {
    const char* text;
    bool ok;
    const char* host;
    int port;
    bool loopback;
  } kCases[] = {
      {"127.0.0.1:8936", true, "127.0.0.1", 8936, true},
      {"0.0.0.0:80", true, "0.0.0.0", 80, false},
      {"[::1]:9000", true, "::1", 9000, true},
      {"[::]:9000", true, "::", 9000, false},
      {":9000", true, "127.0.0.1", 9000, true},
      {"localhost:0", true, "localhost", 0, true},
      {"10.1.2.3:8936", true, "10.1.2.3", 8936, false},
      {"127.0.0.1", false, "", 0, false},
      {"127.0.0.1:", false, "", 0, false},
      {"127.0.0.1:65536", false, "", 0, false},
      {"127.0.0.1:80x", false, "", 0, false},
      {"::1:80", false, "", 0, false},
      {"[::1]80", false, "", 0, false},
  };
  for (const auto& c : kCases) {
    std::string host, why;
    int port = -1;
    EXPECT_EQ(ParseListen(c.text, host, port, why), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_FALSE(why.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(host, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
    EXPECT_EQ(IsLoopback(host), c.loopback) << c.text;
  }
}

// The compare covers the whole length: a token one character short or one too long fails though
// the shared part is equal, and an empty side fails in either order.
TEST(Token, RandomAndComparedWhole) {
  const std::string a = MakeToken(), b = MakeToken();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(SameToken(a, a));
  EXPECT_FALSE(SameToken(a, b));
  EXPECT_FALSE(SameToken(a, a.substr(0, 63)));
  EXPECT_FALSE(SameToken(a, a + "0"));
  EXPECT_FALSE(SameToken(a, ""));
  EXPECT_FALSE(SameToken("", a));
}

TEST(LoopbackHostHeader, OnlyThisMachinesOwnNames) {
  for (const char* host : {"127.0.0.1:8936", "127.0.0.1", "localhost:80", "LOCALHOST", "[::1]:8936", "[::1]"})
    EXPECT_TRUE(IsLoopbackHostHeader(host)) << host;
  for (const char* host :
       {"", "evil.example:8936", "localhost.evil.example", "127.0.0.1.evil.example:80", "127.evil.example",
        "127.0.0.256", "127.0.0.1:80x", "[::1", "[::1]x", "10.0.0.5:8936", "127.0.0.1:"})
    EXPECT_FALSE(IsLoopbackHostHeader(host)) << host;
}

TEST(AppendJson, EscapesQuotesControlsAndMarkup) {
  static const struct {
    const char* in;
    const char* want;
  } kCases[] = {
      {"FIC101", "\"FIC101\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"<script>alert(1)</script>", "\"\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\""},
      {"x&y\n\t\x01", "\"x\\u0026y\\n\\t\\u0001\""},
  };
  for (const auto& c : kCases) {
    std::string out;
    AppendJson(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

}  // namespace
