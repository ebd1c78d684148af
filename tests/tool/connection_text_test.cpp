// The library's reading of connection strings as the tools rely on it: where
// each value stands in the text (the tools mask those bytes), control
// characters refused in bare values without showing them, and a file's
// lines joined into pairs.
#include <gtest/gtest.h>

#include <string>

#include "dataaccess/ConnectionString.h"

namespace {

// "[key]=[bytes as written]" per pair, then "!" and the unread tail.
std::string Spans(const std::string& text) {
  ado::ConnectionScan scan;
  const bool bRead = ado::ScanConnectionString(text, scan);
  std::string s;
  for (const auto& p : scan.pairs) s += "[" + p.key + "]=[" + text.substr(p.begin, p.end - p.begin) + "]";
  if (!bRead) s += "!" + scan.unreadKey + ":" + text.substr(scan.unreadFrom);
  return s;
}

TEST(ConnectionText, ValuesStandWhereTheyAreWritten) {
  static const struct {
    const char* text;
    const char* want;
  } kCases[] = {
      {"Provider=SQLite;Data Source=a.db", "[provider]=[SQLite][data source]=[a.db]"},
      {" PWD =  'it''s' ;Host=h", "[pwd]=[it''s][host]=[h]"},
      {"Password=\"a;b\";Password=c", "[password]=[a;b][password]=[c]"},
      {"Password=;Host= h ", "[password]=[][host]=[h]"},
      {"Host=h\r\n", "[host]=[h]"},
      {"Password=\"a\nb\"", "[password]=[a\nb]"},
      // Malformed: the pairs before the fault, then the key the reason names
      // and all from the value or word at fault on.
      {"Host=h;Password='abc", "[host]=[h]!password:abc"},
      {"Password='abc'x;Host=h", "!password:abc'x;Host=h"},
      {"Password=abc;def", "[password]=[abc]!password:def"},
      {"Host=127.0.0.1\nPassword=Secret123", "!host:127.0.0.1\nPassword=Secret123"},
      {"=abc", "!:abc"},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.want, Spans(c.text)) << c.text;
}

TEST(ConnectionText, ControlCharactersInBareValuesAreRefusedByKey) {
  static const struct {
    const char* text;
    const char* key;
  } kCases[] = {
      {"Host=127.0.0.1\nPassword=Secret123", "host"},
      {"Provider=PostgreSQL;Password=Sec\rret123", "password"},
      {"Password=Sec\tret123", "password"},
      {"Password=Secret123\x7f", "password"},
      {"User ID=u\x01;Password=Secret123", "user id"},
  };
  for (const auto& c : kCases) {
    ado::ConnectionProperties props;
    CString error;
    EXPECT_FALSE(ado::ParseConnectionString(c.text, props, error)) << c.text;
    const std::string reason = error.str();
    EXPECT_NE(reason.find("control character"), std::string::npos) << c.text << ": " << reason;
    EXPECT_NE(reason.find("(key \"" + std::string(c.key) + "\")"), std::string::npos) << c.text << ": " << reason;
    EXPECT_EQ(reason.find("Sec"), std::string::npos) << c.text << ": " << reason;
    EXPECT_EQ(reason.find("127"), std::string::npos) << c.text << ": " << reason;
  }
  // Quoted, the same bytes are a value; quoting writes them so.
  for (const char* value : {"Sec\nret", "\x7f", "a\tb"}) {
    ado::ConnectionProperties props;
    CString error;
    const std::string text = "Host=h;Password=" + ado::QuoteConnectionValue(value);
    ASSERT_TRUE(ado::ParseConnectionString(text, props, error)) << text << ": " << error.GetString();
    EXPECT_EQ(value, *props.Find("password"));
  }
}

TEST(ConnectionText, LineEndsOutsideQuotesEndPairs) {
  static const struct {
    const char* lines;
    const char* joined;
  } kCases[] = {
      {"Provider=PostgreSQL;Host=127.0.0.1\nPassword=Secret123",
       "Provider=PostgreSQL;Host=127.0.0.1;Password=Secret123"},
      {"Host=h\r\nPort=1\r\n", "Host=h;Port=1;"},
      {"Host=h\n\nPort=1", "Host=h;;Port=1"},
      {"Host=h;\nPort=1", "Host=h;;Port=1"},
      {"Password='a\nb'\nHost=h", "Password='a\nb';Host=h"},
      {"Password=\"x\"\"\n\"\r\nHost=h", "Password=\"x\"\"\n\";Host=h"},
      {"Password=  \"a\r\nb\"  \nHost=h", "Password=  \"a\r\nb\"  ;Host=h"},
      // A quote that does not open the value is a byte like any other.
      {"Password=it's\nHost='h", "Password=it's;Host='h"},
      {"Key='a'x\nHost=h", "Key='a'x;Host=h"},
      {"Password='open\nHost=h", "Password='open\nHost=h"},
      {"Password=\nHost=h", "Password=;Host=h"},
      {"Host\n=h", "Host;=h"},
      {"Host=h\r", "Host=h\r"},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.joined, ado::JoinConnectionLines(c.lines)) << c.lines;
}

}  // namespace
