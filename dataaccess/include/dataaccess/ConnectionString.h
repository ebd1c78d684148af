// Connection strings: "key=value" pairs separated by ";". Keys are
// case-insensitive and trimmed; values are trimmed unless quoted with " or '
// (a doubled quote inside stands for one); empty pairs are ignored and a
// repeated key takes its last value. Values stay code page 936 bytes.
// Pure functions; safe from any thread.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/String.h"

namespace ado {

class ConnectionProperties {
 public:
  // Keys in lower case, in the order in which they were last set.
  const std::vector<std::pair<std::string, std::string>>& items() const { return m_items; }
  // The value of a key (given in lower case), or null when absent.
  const std::string* Find(std::string_view key) const;
  // The value of the first of these keys that is present, or null.
  const std::string* FindAny(std::initializer_list<std::string_view> keys) const;
  // Sets a key (given in lower case), replacing an earlier value.
  void Set(std::string_view key, std::string_view value);

 private:
  std::vector<std::pair<std::string, std::string>> m_items;
};

// " Provider = SQLite ; Data Source='a;b.db' ;;" => provider "SQLite",
// data source "a;b.db". On malformed text returns false with the reason in
// error; the reason names keys but never shows a value, since a value may be
// a password.
bool ParseConnectionString(std::string_view text, ConnectionProperties& out, CString& error);

// A value as it is written into a connection string, so that
// ParseConnectionString reads back exactly these bytes as one value: one
// that holds ';', a quote, or a blank at either end goes in double quotes
// with every '"' inside doubled; any other (the empty one too) as it is.
// "pw" => "pw"; "a;b" => "\"a;b\""; "a'b\"c" => "\"a'b\"\"c\""; " x" => "\" x\""
std::string QuoteConnectionValue(std::string_view value);

}  // namespace ado
