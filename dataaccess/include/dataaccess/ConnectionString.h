// Connection strings: "key=value" pairs separated by ";". Keys are
// case-insensitive and trimmed; values are trimmed unless quoted with " or '
// (a doubled quote inside stands for one); empty pairs are ignored and a
// repeated key takes its last value. A control character (a byte below 0x20,
// or 0x7F) inside a value is refused unless the value is quoted. Values stay
// code page 936 bytes. Pure functions; safe from any thread.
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

// One pair as it stands in the text: the key (lower case, trimmed), the value
// as read, and where the value's bytes lie as written, its quotes excluded
// (a doubled quote inside still doubled): text.substr(begin, end - begin).
// "pwd = 'it''s' " => key "pwd", value "it's", bytes "it''s"
struct ConnectionPair {
  std::string key;
  std::string value;
  size_t begin = 0;
  size_t end = 0;
};

// The text read pair by pair as ParseConnectionString reads it, every pair
// in the order written (a repeated key each time it comes).
struct ConnectionScan {
  std::vector<ConnectionPair> pairs;
  // Malformed text: the reason (as ParseConnectionString gives it) and the
  // offset from which the text cannot be read as pairs: the value or word at
  // fault and all after it. `unreadKey` is the key that the reason names (of
  // the value at fault, or the one before a word without a key), or empty.
  // The pairs before the fault are in `pairs`.
  CString error;
  size_t unreadFrom = std::string_view::npos;
  std::string unreadKey;
};

// False when the text is malformed; `out` then says where.
bool ScanConnectionString(std::string_view text, ConnectionScan& out);

// Whether a key (in lower case) is one of the recording store's own, which
// never reach a database: "spool", "spool size" and "close wait".
bool IsStoreKey(std::string_view key);

// Whether a key (in lower case) names a password: "password" or "pwd".
bool IsPasswordKey(std::string_view key);

// A connection string written one pair a line, as a file holds it: each
// line end (LF or CR LF) outside a quoted value ends its pair as ";" does.
// Line ends inside quotes belong to the value and stay.
// "Host=h\r\nPassword='a\nb'\nPort=1" => "Host=h;Password='a\nb';Port=1"
std::string JoinConnectionLines(std::string_view text);

// A value as it is written into a connection string, so that
// ParseConnectionString reads back exactly these bytes as one value: one
// that holds ';', a quote, a control character, or a blank at either end goes
// in double quotes with every '"' inside doubled; any other (the empty one
// too) as it is.
// "pw" => "pw"; "a;b" => "\"a;b\""; "a'b\"c" => "\"a'b\"\"c\""; " x" => "\" x\""
std::string QuoteConnectionValue(std::string_view value);

}  // namespace ado
