#include "odbc/ConnectionText.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "framework/Codepage.h"

namespace ado {
namespace {

// The value as ODBC's connection string grammar needs it: in braces, with
// "}" doubled, when it holds ";", a brace, or blanks at an end (which the
// driver manager would trim).
std::string OdbcValue(const std::string& v) {
  const bool braces = v.find_first_of(";{}") != std::string::npos ||
                      (!v.empty() && (v.front() == ' ' || v.back() == ' ' || v.front() == '\t' || v.back() == '\t'));
  if (!braces) return v;
  std::string out = "{";
  for (const char c : v) {
    if (c == '}') out += '}';
    out += c;
  }
  return out + "}";
}

}  // namespace

std::string OdbcConnectionString(const ConnectionProperties& props) {
  // Our keys stay here; "User ID" and "Password" go under ODBC's names, and
  // where two of our keys name one ODBC key the one set last wins.
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& [key, value] : props.items()) {
    if (key == "provider" || key == "mode" || key == "persist security info" || IsStoreKey(key)) continue;
    std::string name = key;
    if (key == "user id" || key == "uid" || key == "user name")
      name = "UID";
    else if (key == "password" || key == "pwd")
      name = "PWD";
    else if (key == "dsn" || key == "driver" || key == "filedsn" || key == "savefile")
      for (char& c : name) c = static_cast<char>(c - 'a' + 'A');
    pairs.erase(std::remove_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == name; }),
                pairs.end());
    pairs.emplace_back(std::move(name), fw::Cp936ToUtf8(value));
  }
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += ';';
    out += key + "=" + OdbcValue(value);
  }
  return out;
}

}  // namespace ado
