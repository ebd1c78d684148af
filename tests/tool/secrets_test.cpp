// The sample host's masking of passwords: every password that the shared
// quoting can write into a connection string is found and masked whole.
#include "Secrets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dataaccess/ConnectionString.h"

namespace {

TEST(Secrets, MasksEveryQuotedPasswordWhole) {
  static const struct {
    const char* name;
    const char* password;
    const char* masked;  // the Password pair as masked
  } kCases[] = {
      {"plain", "s3cret", "Password=****"},
      {"semicolon", "s3;cret", "Password=\"****\""},
      {"double quote inside", "s3\"cret", "Password=\"****\""},
      {"doubled quotes at the ends", "\"s3cret\"", "Password=\"****\""},
      {"both quotes and a key", "s3'cr\"et;Host=x", "Password=\"****\""},
      {"leading blank", " s3cret", "Password=\"****\""},
      {"Chinese", "密码s3", "Password=****"},
  };
  for (const auto& c : kCases) {
    const std::string connection =
        "Provider=PostgreSQL;Host=h;Password=" + ado::QuoteConnectionValue(c.password) + ";User ID=u";
    EXPECT_EQ("Provider=PostgreSQL;Host=h;" + std::string(c.masked) + ";User ID=u", MaskConnectionString(connection))
        << c.name;
    const auto secrets = ConnectionStringPasswords(connection);
    EXPECT_NE(std::find(secrets.begin(), secrets.end(), c.password), secrets.end()) << c.name;
    // A message that shows the password, read or as written, shows neither.
    const std::string message = "failed: " + std::string(c.password) + " in " + connection;
    const std::string shown = MaskSecrets(message, secrets);
    EXPECT_EQ(shown.find(c.password), std::string::npos) << c.name << ": " << shown;
    EXPECT_EQ(shown.find("s3"), std::string::npos) << c.name << ": " << shown;
  }
}

TEST(Secrets, FindsPasswordsUnderEitherKeyAndQuote) {
  static const struct {
    const char* connection;
    const char* masked;
  } kCases[] = {
      {"Provider=PostgreSQL;PWD='a;b'", "Provider=PostgreSQL;PWD='****'"},
      {"pwd = 'it''s' ; Host=h", "pwd = '****' ; Host=h"},
      {"Password=a;PASSWORD=b", "Password=****;PASSWORD=****"},
      {"Host=h", "Host=h"},
      {"Password=\"unterminated", "Password=\"****"},
      // What the library cannot read is hidden from the fault on.
      {"Provider=PostgreSQL;Host=127.0.0.1\nPassword=Secret123", "Provider=PostgreSQL;Host=****"},
      {"Password='a;b'\r\nHost=h", "Password='****"},
      {"Host=h;Password=Sec;ret", "Host=h;Password=****;****"},
      {"Password='a\nb';Host=h", "Password='****';Host=h"},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.masked, MaskConnectionString(c.connection)) << c.connection;
}

// A message that shows the connection string and more, masked with the
// passwords the string holds.
TEST(Secrets, MasksEveryPasswordOfTheStringInAMessage) {
  static const struct {
    const char* name;
    const char* connection;
    const char* extra;  // more of the message
    const char* masked;
  } kCases[] = {
      {"line feed between pairs", "Provider=PostgreSQL;Host=127.0.0.1\nPassword=Secret123",
       "host \"127.0.0.1\nPassword=Secret123\", then Secret123",
       "Provider=PostgreSQL;Host=**** | host \"****\", then ****"},
      {"CR LF between pairs", "Host=h\r\nPassword=Secret123\r\nPort=1", "pw Secret123", "Host=**** | pw ****"},
      {"quoted value holding ';'", "Host=h;Password='Sec;ret'", "Sec;ret and Sec",
       "Host=h;Password='****' | **** and Sec"},
      {"doubled quotes", "Password=\"a\"\"b\";Host=h", "a\"b", "Password=\"****\";Host=h | ****"},
      {"repeated PWD keys", "PWD=first;Host=h;PWD=second", "first, second", "PWD=****;Host=h;PWD=**** | ****, ****"},
      {"case of the keys", "pAsSwOrD=Aa1;Pwd=Bb2;PASSWORD =Cc3", "Aa1 Bb2 Cc3 aa1",
       "pAsSwOrD=****;Pwd=****;PASSWORD =**** | **** **** **** aa1"},
      {"substrings of each other", "Password=abc;PWD=abcdef", "abcdef, abc, xabcdefx, ab",
       "Password=****;PWD=**** | ****, ****, x****x, ab"},
      {"touching and overlapping", "Password=aba", "ababa abaaba", "Password=**** | **** ****"},
      {"the same text elsewhere", "Provider=PostgreSQL;User ID=admin;Password=admin", "role \"admin\" failed",
       "Provider=PostgreSQL;User ID=****;Password=**** | role \"****\" failed"},
      {"the mask holds the secret", "Password=*;PWD=*;PWD=*", "***", "Password=****;PWD=****;PWD=**** | ****"},
      {"no password", "Provider=SQLite;Data Source=a.db", "a.db", "Provider=SQLite;Data Source=a.db | a.db"},
  };
  for (const auto& c : kCases) {
    const std::string message = std::string(c.connection) + " | " + c.extra;
    EXPECT_EQ(c.masked, MaskSecrets(message, ConnectionStringPasswords(c.connection))) << c.name;
  }
}

// Masking takes a bounded number of steps per byte of text and secret,
// however the secrets overlap one another, the mask or the text: the inputs
// below would take hours where each occurrence was searched and replaced
// in turn.
TEST(Secrets, MaskingGrowsLinearly) {
  std::string repeated;
  std::string masked;
  for (int i = 0; i < 20000; ++i) {
    repeated += "PWD=*;";
    masked += "PWD=****;";
  }
  size_t nSteps = 0;
  const std::vector<std::string> stars = ConnectionStringPasswords(repeated);
  EXPECT_EQ(std::vector<std::string>{"*"}, stars);
  EXPECT_EQ(masked, MaskSecrets(repeated, stars, &nSteps));
  EXPECT_LE(nSteps, 3 * (repeated.size() + 1));

  // Secrets "a", "aa", ... nested in one another, in a text of a's.
  std::vector<std::string> nested;
  size_t nSecretBytes = 0;
  for (size_t n = 1; n <= 2000; ++n) {
    nested.emplace_back(n, 'a');
    nSecretBytes += n;
  }
  const std::string text = "b" + std::string(200000, 'a') + "b";
  EXPECT_EQ("b****b", MaskSecrets(text, nested, &nSteps));
  EXPECT_LE(nSteps, 3 * (text.size() + nSecretBytes));
}

}  // namespace
