// The pure pieces of ordella-view by tables of cases: a text record line
// split back into its fields (or known as the header, or refused as cut or
// as no record line), name patterns that never match half a character, and
// the quoting of CSV and JSON.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Filter.h"
#include "Output.h"
#include "RecordLine.h"

namespace {

// Pads by bytes, as the store does: ("AB", 5) => "AB   ".
std::string Pad(const std::string& s, size_t width) { return s + std::string(width - s.size(), ' '); }

// Literals are code page 936 bytes, as in the files.
std::string Line(const std::string& event, const std::string& tag, const std::string& type, const std::string& time,
                 const std::string& value) {
  return Pad(event, 50) + Pad(tag, 30) + Pad(type, 10) + Pad(time, 25) + value;
}

const std::string kTime = "2008.03.18 08:00:05";
const std::string kHeader =
    Pad("事件名", 50) + Pad("位号名", 30) + Pad("位号类型", 10) + Pad("记录时间", 25) + "位号值";

TEST(RecordLine, RecordsSplitByByteWidths) {
  static const struct {
    std::string line;
    const char* event;
    const char* tag;
    int type;
    const char* value;
  } kCases[] = {
      {Line("ALM1", "FIC101", "整型", kTime, "25"), "ALM1", "FIC101", 2, "25"},
      {Line("ALM1", "FIC101", "整型", kTime, "-2147483648"), "ALM1", "FIC101", 2, "-2147483648"},
      {Line("报警", "流量计101", "布尔型", kTime, "ON"), "报警", "流量计101", 1, "ON"},
      {Line("报警", "P101", "布尔型", kTime, "OFF"), "报警", "P101", 1, "OFF"},
      {Line("A", "T", "实型", kTime, "3.500000"), "A", "T", 3, "3.500000"},
      {Line("A", "T", "实型", kTime, "-nan"), "A", "T", 3, "-nan"},
      // A string stays as it was, blanks at its end too; an empty one too.
      {Line("A", "T", "字符型", kTime, "a b  "), "A", "T", 4, "a b  "},
      {Line("A", "T", "字符型", kTime, ""), "A", "T", 4, ""},
      // Names of 45 and 25 bytes, and cut names as the store writes them.
      {Line(std::string(45, 'e'), std::string(25, 't'), "整型", kTime, "1"),
       "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee", "ttttttttttttttttttttttttt", 2, "1"},
      {Line("ALARM.R1_OUTLET_TEMPERATURE_HIGH_HIGH_LIMI...", "1号反应釜出口温度测量...", "整型", kTime, "1"),
       "ALARM.R1_OUTLET_TEMPERATURE_HIGH_HIGH_LIMI...", "1号反应釜出口温度测量...", 2, "1"},
      // Blanks before a name are its own.
      {Line("  A", "T", "整型", kTime, "1"), "  A", "T", 2, "1"},
  };
  for (const auto& c : kCases) {
    CRecordFields f;
    ASSERT_EQ(ParseRecordLine(c.line, f), LineKind::kRecord) << c.line;
    EXPECT_EQ(f.event, c.event) << c.line;
    EXPECT_EQ(f.tag, c.tag) << c.line;
    EXPECT_EQ(f.nType, c.type) << c.line;
    EXPECT_EQ(f.time, kTime) << c.line;
    EXPECT_EQ(f.value, c.value) << c.line;
    EXPECT_TRUE(HasRecordTime(c.line)) << c.line;
  }
}

TEST(RecordLine, HeaderCutAndOtherLinesAreRefused) {
  const std::string good = Line("ALM1", "FIC101", "整型", kTime, "25");
  static const struct {
    std::string line;
    LineKind kind;
    const char* why;  // a part of the reason
  } kCases[] = {
      {kHeader, LineKind::kHeader, nullptr},
      {"", LineKind::kBad, "not a record line"},
      {"hello", LineKind::kBad, "not a record line"},
      // Cut in each field, as a crash leaves a line.
      {good.substr(0, 47), LineKind::kBad, "not a record line"},
      {good.substr(0, 62), LineKind::kCut, "cut short"},
      {good.substr(0, 85), LineKind::kCut, "cut short"},
      {good.substr(0, 100), LineKind::kCut, "cut short"},
      {good.substr(0, 112), LineKind::kCut, "cut short"},
      {Line("A", "T", "布尔型", kTime, "O"), LineKind::kCut, "neither ON nor OFF"},
      {Line("A", "T", "实型", kTime, "3.5"), LineKind::kCut, "six decimals"},
      {Line("A", "T", "整型", kTime, "12a"), LineKind::kCut, "32-bit"},
      {Line("A", "T", "整型", kTime, "2147483648"), LineKind::kCut, "32-bit"},
      {Line("A", "T", "整型", kTime, ""), LineKind::kCut, "32-bit"},
      // The two name fields alone: a type the store does not know.
      {Pad("A", 50) + Pad("T", 30), LineKind::kBad, "other than 1 to 4"},
      {Line("A", "T", "整型", "2008.13.18 08:00:05", "1"), LineKind::kBad, "not a time"},
      {Line("A", "T", "整型", "2008.03.18 24:00:05", "1"), LineKind::kBad, "not a time"},
      {Line("A", "T", "浮点", kTime, "1"), LineKind::kBad, "no tag type"},
      // A name that fills its field has no blanks after it: not the store's.
      {Pad(std::string(50, 'e'), 50) + Pad("T", 30) + Pad("整型", 10) + Pad(kTime, 25) + "1", LineKind::kBad,
       "name fields"},
      {good.substr(0, 109) + "x" + good.substr(110), LineKind::kBad, "not a record line"},
  };
  for (const auto& c : kCases) {
    CRecordFields f;
    const char* why = nullptr;
    EXPECT_EQ(ParseRecordLine(c.line, f, &why), c.kind) << c.line;
    if (c.why) {
      ASSERT_NE(why, nullptr) << c.line;
      EXPECT_NE(std::string(why).find(c.why), std::string::npos) << c.line << " => " << why;
    }
  }
  EXPECT_TRUE(IsHeaderLine(kHeader));
  EXPECT_FALSE(IsHeaderLine(kHeader + " "));
}

TEST(NamePattern, MatchesWholeCharactersOnly) {
  static const struct {
    const char* pattern;
    const char* name;
    bool match;
  } kCases[] = {
      {"FIC101", "FIC101", true},
      {"FIC101", "FIC1011", false},
      {"FIC*", "FIC101", true},
      {"FIC*", "FIC", true},
      {"*.PV", "TI201.PV", true},
      {"*.PV", "TI201.PVX", false},
      {"*1*", "FIC101", true},
      {"F*1*1", "FIC101", true},
      {"*", "", true},
      {"", "", true},
      {"*x*", "FIC101", false},
      {"流量*", "流量计101", true},
      {"*计*", "流量计101", true},
      {"流*01", "流量计101", true},
      {"fic*", "FIC101", false},
      // "中" is D6 D0; "\x81\x41" is one character whose trail byte is "A".
      {"*\xD0", "中", false},
      {"*A", "\x81\x41", false},
      {"*A",
       "\x81\x41"
       "A",
       true},
      {"\x81*", "\x81\x41", false},  // a lone lead byte is no character of the name
  };
  for (const auto& c : kCases)
    EXPECT_EQ(CNamePattern(c.pattern).Matches(c.name), c.match) << c.pattern << " ~ " << c.name;
}

TEST(RecordFilter, RangeIncludesBothEnds) {
  CRecordFilter f;
  f.from = 100;
  f.to = 200;
  EXPECT_TRUE(f.MatchesTime(100));
  EXPECT_TRUE(f.MatchesTime(200));
  EXPECT_FALSE(f.MatchesTime(99));
  EXPECT_FALSE(f.MatchesTime(201));
  EXPECT_TRUE(f.Overlaps(50, 100));
  EXPECT_TRUE(f.Overlaps(200, 300));
  EXPECT_FALSE(f.Overlaps(201, 300));
  EXPECT_FALSE(f.Overlaps(0, 99));
}

TEST(RecordFilter, WallClockBoundsKeepToTheTimesShown) {
  static const struct {
    const char *fromLocal, *toLocal;
    int64_t t;
    const char* time;
    bool match;
  } kCases[] = {
      {"2027.10.31 02:10:00", "2027.10.31 02:20:00", 150, "2027.10.31 02:10:00", true},
      {"2027.10.31 02:10:00", "2027.10.31 02:20:00", 150, "2027.10.31 02:20:00", true},
      {"2027.10.31 02:10:00", "2027.10.31 02:20:00", 150, "2027.10.31 02:09:59", false},
      {"2027.10.31 02:10:00", "2027.10.31 02:20:00", 150, "2027.10.31 02:20:01", false},
      {"2027.10.31 02:10:00", "2027.10.31 02:20:00", 150, "2027.10.31 02:15:00  ", true},  // a padded row
      {"2027.10.31 02:10:00", "2027.10.31 02:20:00", 99, "2027.10.31 02:15:00", false},    // the instant decides too
      {"2027.10.31 02:10:00", "", 200, "2027.10.31 03:00:00", true},
      {"", "2027.10.31 02:20:00", 100, "2027.10.31 01:00:00", true},
      {"", "2027.10.31 02:20:00", 100, "2027.10.31 02:30:00", false},
  };
  for (const auto& c : kCases) {
    CRecordFilter f;
    f.from = 100;
    f.to = 200;
    f.fromLocal = c.fromLocal;
    f.toLocal = c.toLocal;
    EXPECT_EQ(f.MatchesTime(c.t, c.time), c.match) << c.fromLocal << ".." << c.toLocal << " ~ " << c.t << " " << c.time;
  }
}

// What a writer put out, read back from a file.
template <class F>
std::string Written(F&& write) {
  std::FILE* f = std::tmpfile();
  {
    COutput out(fileno(f));
    write(out);
  }
  std::rewind(f);
  std::string text;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  return text;
}

TEST(Output, CsvFieldsAsTheSampleHostReadsThem) {
  static const struct {
    const char* text;
    const char* csv;
  } kCases[] = {
      {"FIC101", "FIC101"}, {"", ""},         {"a,b", "\"a,b\""}, {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"a\nb", "\"a\nb\""}, {" x", "\" x\""}, {"x\t", "\"x\t\""}, {"流量计", "流量计"},
      {"a\rb", "\"a\rb\""},
  };
  for (const auto& c : kCases) EXPECT_EQ(Written([&](COutput& o) { AppendCsvField(o, c.text); }), c.csv) << c.text;
}

TEST(Output, JsonStringsEscapeWhatJsonNeeds) {
  static const struct {
    const char* text;
    const char* json;
  } kCases[] = {
      {"a", "\"a\""},          {"a\"b", "\"a\\\"b\""},
      {"a\\b", "\"a\\\\b\""},  {"a\nb\tc\r", "\"a\\nb\\tc\\r\""},
      {"\x01", "\"\\u0001\""}, {"\xe4\xb8\xad", "\"\xe4\xb8\xad\""},
  };
  for (const auto& c : kCases) EXPECT_EQ(Written([&](COutput& o) { AppendJsonString(o, c.text); }), c.json) << c.text;
}

TEST(Output, LongOutputGoesOutWhole) {
  std::string big(200000, 'x');
  big[123456] = 'y';
  EXPECT_EQ(Written([&](COutput& o) {
              o.Append(std::string_view(big).substr(0, 1000));
              o.Append(std::string_view(big).substr(1000));
            }),
            big);
}

TEST(TextEncoder, ReplacesAndCountsBytesThatNameNoCharacter) {
  static const struct {
    const char* cp936;
    const char* utf8;
    int replaced;
  } kCases[] = {
      {"FIC101", "FIC101", 0},
      {"\xd6\xd0", "\xe4\xb8\xad", 0},  // 中
      {"a\xff", "a\xef\xbf\xbd", 1},    // no such byte
      {"\xd6", "\xef\xbf\xbd", 1},      // a lead byte without its trail
      {"\xff\xff\xd6\xd0", "\xef\xbf\xbd\xef\xbf\xbd\xe4\xb8\xad", 2},
  };
  int total = 0;
  CTextEncoder utf8(OutputEncoding::kUtf8), gbk(OutputEncoding::kCp936);
  for (int round = 0; round < 2; ++round) {  // the second time from the kept conversions
    for (const auto& c : kCases) {
      EXPECT_EQ(utf8.Encode(c.cp936), c.utf8) << c.cp936;
      EXPECT_EQ(gbk.Encode(c.cp936), c.cp936);
      total += c.replaced;
      EXPECT_EQ(utf8.Replaced(), total) << c.cp936;
    }
  }
  EXPECT_EQ(gbk.Replaced(), 0);
}

}  // namespace
