// The sample host's masking of passwords: every password that the shared
// quoting can write into a connection string is found and masked whole.
#include "Secrets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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
  };
  for (const auto& c : kCases) EXPECT_EQ(c.masked, MaskConnectionString(c.connection)) << c.connection;
}

}  // namespace
