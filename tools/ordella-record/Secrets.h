// Keeps passwords out of everything ordella-record prints: the values of a
// connection string's Password/PWD keys and a password that the settings
// dialog captured are replaced by "****" wherever they appear.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The values of the Password and PWD keys of a connection string (keys are
// case-insensitive and trimmed; values may be quoted with " or ', a doubled
// quote inside standing for one), as written and as read.
// "Provider=PostgreSQL;PWD='a;b'" => {"a;b"}; "PWD=\"a\"\"b\"" => {"a\"\"b", "a\"b"}
std::vector<std::string> ConnectionStringPasswords(std::string_view connection);

// "Provider=X;Password=abc;Host=h" => "Provider=X;Password=****;Host=h"
std::string MaskConnectionString(std::string_view connection);

// Replaces every occurrence of each secret in text by "****".
std::string MaskSecrets(std::string text, const std::vector<std::string>& secrets);
