// Connection-string keys and values: the pure parser, by table.
#include <gtest/gtest.h>

#include <string>

#include "dataaccess/ConnectionString.h"

namespace {

std::string Dump(const ado::ConnectionProperties& p) {
  std::string s;
  for (const auto& [k, v] : p.items()) s += "[" + k + "]=[" + v + "]";
  return s;
}

TEST(ConnectionString, KeysAndValues) {
  static const struct {
    const char* text;
    const char* want;  // keys and values in the order they were last set
  } kCases[] = {
      {"Provider=SQLite;Data Source=/tmp/a.db", "[provider]=[SQLite][data source]=[/tmp/a.db]"},
      {"  PROVIDER = PostgreSQL ;  Host= 127.0.0.1 ", "[provider]=[PostgreSQL][host]=[127.0.0.1]"},
      {"", ""},
      {" ; ;;", ""},
      {";;Provider=SQLite;;", "[provider]=[SQLite]"},
      {"Data Source=\"a;b.db\"", "[data source]=[a;b.db]"},
      {"Data Source='a;b.db'", "[data source]=[a;b.db]"},
      {"Password=\" two  blanks \"", "[password]=[ two  blanks ]"},
      {"Password='it''s'", "[password]=[it's]"},
      {"Password=\"say \"\"hi\"\"\"", "[password]=[say \"hi\"]"},
      {"Password='a\"b'", "[password]=[a\"b]"},
      {"Password=  'q'  ;User ID=u", "[password]=[q][user id]=[u]"},
      {"Password=it's", "[password]=[it's]"},
      {"Password=", "[password]=[]"},
      {"Password=;", "[password]=[]"},
      {"options=-c search_path=x", "[options]=[-c search_path=x]"},
      {"Key=a=b=c", "[key]=[a=b=c]"},
      // The connection test appends its password part to what was typed.
      {"Provider=PostgreSQL;Password=old;;PASSWORD=new;", "[provider]=[PostgreSQL][password]=[new]"},
      {"PASSWORD=x;Provider=P;password=y", "[provider]=[P][password]=[y]"},
      {"Database=a;Initial Catalog=b;Database=c", "[initial catalog]=[b][database]=[c]"},
      {"Data Source=数据库.db;位号=值", "[data source]=[数据库.db][位号]=[值]"},
      {"Host=h\t;\tPort=1", "[host]=[h][port]=[1]"},
  };
  for (const auto& c : kCases) {
    ado::ConnectionProperties p;
    CString error;
    ASSERT_TRUE(ado::ParseConnectionString(c.text, p, error)) << c.text << ": " << error.GetString();
    EXPECT_EQ(c.want, Dump(p)) << c.text;
  }
}

TEST(ConnectionString, RefusesMalformedTextWithoutShowingValues) {
  static const struct {
    const char* text;
    const char* secret;  // must not appear in the reason
  } kCases[] = {
      {"Password='Sekr1t", "Sekr1t"}, {"Password=\"Sekr1t", "Sekr1t"},      {"Password='Sekr1t'x", "Sekr1t"},
      {"Password=Sek;r1t", "r1t"},  // an unquoted ';' ends the value
      {"=Sekr1t", "Sekr1t"},          {"Provider=SQLite;Sekr1t", "Sekr1t"},
  };
  for (const auto& c : kCases) {
    ado::ConnectionProperties p;
    CString error;
    EXPECT_FALSE(ado::ParseConnectionString(c.text, p, error)) << c.text;
    EXPECT_FALSE(error.IsEmpty()) << c.text;
    EXPECT_EQ(std::string::npos, error.str().find(c.secret, 0)) << c.text << ": " << error.GetString();
  }
}

TEST(ConnectionString, FindTakesKeysInLowerCase) {
  ado::ConnectionProperties p;
  CString error;
  ASSERT_TRUE(ado::ParseConnectionString("UID=u;Server=s", p, error));
  EXPECT_EQ(nullptr, p.Find("user id"));
  ASSERT_NE(nullptr, p.FindAny({"user id", "uid"}));
  EXPECT_EQ("u", *p.FindAny({"user id", "uid"}));
  EXPECT_EQ("s", *p.Find("server"));
}

// A value written with QuoteConnectionValue between other pairs reads back
// as exactly itself, and the pairs around it keep theirs: a password cannot
// end its value early and add or change a key.
TEST(ConnectionString, QuotedValueReadsBackAsItselfAndNothingElse) {
  static const struct {
    const char* name;
    const char* value;
    const char* written;
  } kCases[] = {
      {"plain", "pw", "pw"},
      {"empty", "", ""},
      {"blank inside", "pw x", "pw x"},
      {"equals sign", "a=b", "a=b"},
      {"semicolon", "a;b", "\"a;b\""},
      {"single quote inside", "it's", "\"it's\""},
      {"leading single quote", "'q", "\"'q\""},
      {"double quote inside", "say \"hi\"", "\"say \"\"hi\"\"\""},
      {"only a double quote", "\"", "\"\"\"\""},
      {"both quotes", "a'b\"c", "\"a'b\"\"c\""},
      {"both quotes and a new key", "a'b\"c;Host=x", "\"a'b\"\"c;Host=x\""},
      {"quoted-looking", "'x';Host=y;'", "\"'x';Host=y;'\""},
      {"leading blank", " pw", "\" pw\""},
      {"trailing blank", "pw ", "\"pw \""},
      {"leading tab", "\tpw", "\"\tpw\""},
      {"trailing line feed", "pw\n", "\"pw\n\""},
      {"only blanks", "  ", "\"  \""},
      {"Chinese", "密码", "密码"},
      {"Chinese with a semicolon", "密;码", "\"密;码\""},
  };
  for (const auto& c : kCases) {
    const std::string written = ado::QuoteConnectionValue(c.value);
    EXPECT_EQ(c.written, written) << c.name;
    // Behind a string that ends in ";" and before more pairs, as the
    // connection test and the sample host put it.
    for (const char* before : {"Provider=SQLite;Data Source=/tmp/a.db", "Provider=SQLite;Data Source=/tmp/a.db;"}) {
      const std::string text = std::string(before) + ";PASSWORD=" + written + ";User ID=u";
      ado::ConnectionProperties p;
      CString error;
      ASSERT_TRUE(ado::ParseConnectionString(text, p, error)) << c.name << ": " << error.GetString();
      EXPECT_EQ("[provider]=[SQLite][data source]=[/tmp/a.db][password]=[" + std::string(c.value) + "][user id]=[u]",
                Dump(p))
          << c.name;
    }
  }
}

}  // namespace
