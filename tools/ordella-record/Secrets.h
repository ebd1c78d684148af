// Keeps passwords out of everything ordella-record and ordella-view print:
// the values of a connection string's Password/PWD keys, found by the
// library's own parser, and a password that the settings dialog captured are
// replaced by "****" wherever they appear. Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The password values of a connection string as the library reads them,
// each as written and, where doubled quotes inside stand for one, as read,
// once each; also as read with its line ends standing for ';'. Of a string
// that the library refuses at a password's value or at a control character,
// what follows the fault counts as one more.
// "Provider=PostgreSQL;PWD='a;b'" => {"a;b"}; "PWD=\"a\"\"b\"" => {"a\"\"b", "a\"b"}
std::vector<std::string> ConnectionStringPasswords(std::string_view connection);

// "Provider=X;Password=abc;Host=h" => "Provider=X;Password=****;Host=h"
// A malformed string is masked from its fault on, since what follows the
// fault cannot be told from a password: "Host=h\nPassword=x" => "Host=****"
std::string MaskConnectionString(std::string_view connection);

// Replaces each stretch of text that occurrences of the secrets cover
// (overlapping or touching ones make one stretch) by "****". The secrets are
// looked for in the text as given, all at once, so time and output grow
// linearly with the text and the secrets: pnSteps, when given, receives the
// steps taken, at most 3 x (the text's bytes + the secrets' bytes).
// ("a pw and pwpw", {"pw"}) => "a **** and ****"
std::string MaskSecrets(std::string_view text, const std::vector<std::string>& secrets, size_t* pnSteps = nullptr);
