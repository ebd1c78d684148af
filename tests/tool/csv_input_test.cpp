// ordella-record's CSV reader by tables of cases: the fields a line splits
// into (a text's blanks are its own), the records made of them (numbers and
// times may stand between blanks), and a source that reads on past bad
// lines and counts them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "CsvInput.h"

namespace {

using Fields = std::vector<std::string>;

// Each case reads one record through a fresh reader. Blanks beside a bare field belong to it,
// while blanks outside a quoted field are dropped: `  "padding outside"  ` gives `padding
// outside`, but `" quoted "` keeps its inner blanks.
TEST(CsvReader, SplitsFieldsKeepingTheirBlanks) {
  static const struct {
    const char* text;
    // A doubled quote stands for one, and a quoted field may hold commas and line feeds. A
    // trailing comma makes an empty last field, so `x ,` before CR LF gives "x " and "". The three
    // bytes EF BB BF at the start are dropped, but the blank after them stays.
    Fields fields;
  } kCases[] = {
      {"a,b\n", {"a", "b"}},
      {" lead space,x\n", {" lead space", "x"}},
      {"trail space ,x\n", {"trail space ", "x"}},
      {"\t tab \t,x\n", {"\t tab \t", "x"}},
      {"\" quoted \",x\n", {" quoted ", "x"}},
      {"  \"padding outside\"  ,x\n", {"padding outside", "x"}},
      {"a,\"say \"\"hi\"\"\"\n", {"a", "say \"hi\""}},
      {"a,\"b,c\"\n", {"a", "b,c"}},
      {"a,\"two\nlines \"\n", {"a", "two\nlines "}},
      {"x ,\r\n", {"x ", ""}},
      {"  \n", {"  "}},
      {"\xEF\xBB\xBF a\n", {" a"}},
  };
  for (const auto& c : kCases) {
    std::istringstream in(c.text);
    CCsvReader reader(in);
    Fields fields;
    std::string error;
    EXPECT_TRUE(reader.Next(fields, error)) << c.text << ": " << error;
    EXPECT_EQ(fields, c.fields) << c.text;
  }
}

TEST(CsvReader, RefusesMalformedFields) {
  static const struct {
    const char* text;
    const char* error;
  } kCases[] = {
      {"a\"b,c\n", "a quote inside unquoted field 1"},
      {"\"a\"x,c\n", "text after the closing quote of field 1"},
      {"a,\"open\nmore\n", "field 2 opens a quote that is never closed (it runs to the end, line 2)"},
  };
  for (const auto& c : kCases) {
    std::istringstream in(c.text);
    CCsvReader reader(in);
    Fields fields;
    std::string error;
    EXPECT_FALSE(reader.Next(fields, error)) << c.text;
    // Only the start of the message is compared, so it may go on after the expected words; a
    // shorter message fails.
    EXPECT_EQ(error.compare(0, std::string(c.error).size(), c.error), 0) << c.text << ": " << error;
  }
}

// The five fields are event, tag, type, time and value. Type and time are read without their outer
// blanks in every case here, but the value loses its own only when it is not a string.
TEST(CsvRecord, TextsKeepEveryByteNumbersMayStandBetweenBlanks) {
  static const struct {
    Fields fields;
    int type;
    const char* event;
    const char* tag;
    const char* text;  // the string value, or the number as printed
  } kCases[] = {
      {{" A ", " B ", "string", "2008-03-18 08:00:05", "  "}, kTagString, " A ", " B ", "  "},
      {{"A", "B", " string ", " 2008-03-18 08:00:05 ", " x, y "}, kTagString, "A", "B", " x, y "},
      {{"A", "B", " int ", "2008-03-18 08:00:05", " 25 "}, kTagInt, "A", "B", "25"},
      {{"A", "B", "real", " 1205798405 ", "\t-3.5\t"}, kTagReal, "A", "B", "-3.5"},
      {{"A", "B", "bool", "2008-03-18 08:00:05", " on "}, kTagBool, "A", "B", "1"},
  };
  for (const auto& c : kCases) {
    CExtractInfo info;
    std::string error;
    // A failed ASSERT ends the whole test, so a record that was refused is never inspected below.
    ASSERT_TRUE(MakeRecord(c.fields, InputEncoding::kUtf8, info, error)) << c.fields[4] << ": " << error;
    EXPECT_EQ(info.nTagType, c.type) << c.fields[4];
    EXPECT_EQ(info.csEventName.str(), c.event) << c.fields[4];
    EXPECT_EQ(info.csTagName.str(), c.tag) << c.fields[4];
    // A double prints with six decimals, so -3.5 becomes "-3.500000" and its first four characters
    // are compared.
    std::string value = c.type == kTagString ? info.csValue.str()
                        : c.type == kTagInt  ? std::to_string(info.nValue)
                        : c.type == kTagBool ? std::to_string(static_cast<int>(info.bValue))
                                             : std::to_string(info.dValue).substr(0, 4);
    EXPECT_EQ(value, c.text) << c.fields[4];
  }
  // Blanks inside a number are not around it.
  for (const char* bad : {"2 5", "25 x", "", "  "}) {
    CExtractInfo info;
    std::string error;
    // The other four fields are valid, so the refusal comes from the value. Two blanks are a good
    // string above but no int.
    EXPECT_FALSE(MakeRecord({"A", "B", "int", "2008-03-18 08:00:05", bad}, InputEncoding::kUtf8, info, error)) << bad;
  }
}

TEST(CsvRecordSource, ReadsOnPastBadLinesAndCountsThem) {
  std::istringstream in(
      "event,tag,type,time,value\n"
      "A,B,int,2008-03-18 08:00:05,1\n"
      "A,B,real,2008-03-18 08:00:06,abc\n"
      "A,B,int,2008-03-18 08:00:07,2\n"
      "A,B,int\n"
      "\n"
      "A,B,string,2008-03-18 08:00:09,\"two\nlines\"\n"
      "A,B,bool,2008-03-18 08:00:10,maybe\n");
  CCsvRecordSource source(in, InputEncoding::kUtf8);
  CExtractInfo info;
  std::vector<long> good, bad;
  // Next returns false both for a bad line and at the end; only the error text tells them apart.
  // It is cleared each round so that an old message cannot pass for a new bad line.
  for (std::string error;; error.clear()) {
    if (source.Next(info, error)) {
      good.push_back(source.LineNo());
    } else if (!error.empty()) {
      EXPECT_EQ(error.compare(0, 5, "line "), 0) << error;
      bad.push_back(source.LineNo());
    } else {
      break;
    }
  }
  EXPECT_EQ(good, (std::vector<long>{2, 4, 7}));
  EXPECT_EQ(bad, (std::vector<long>{3, 5, 9}));
  EXPECT_EQ(source.Records(), 3);
  EXPECT_EQ(source.BadLines(), 3);
  // Physical lines are counted, including the header, the blank line and the second half of the
  // quoted text.
  EXPECT_EQ(source.LinesRead(), 9);
}

}  // namespace
