#include "dataaccess/ConnectionString.h"

#include <algorithm>

namespace ado {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// "unterminated quote", "password" => "Connection string: unterminated
// quote (key \"password\")". Keys only: a value may be a password.
CString Reason(const char* what, const std::string& key) {
  CString s;
  if (key.empty())
    s.Format("Connection string: %s", what);
  else
    s.Format("Connection string: %s (key \"%s\")", what, key.c_str());
  return s;
}

}  // namespace

const std::string* ConnectionProperties::Find(std::string_view key) const {
  for (const auto& [k, v] : m_items)
    if (k == key) return &v;
  return nullptr;
}

const std::string* ConnectionProperties::FindAny(std::initializer_list<std::string_view> keys) const {
  for (std::string_view key : keys)
    if (const std::string* v = Find(key)) return v;
  return nullptr;
}

void ConnectionProperties::Set(std::string_view key, std::string_view value) {
  // A key set again moves to the end, so that of two aliases of one setting
  // the one written last is also the one found last.
  for (auto it = m_items.begin(); it != m_items.end(); ++it) {
    if (it->first == key) {
      m_items.erase(it);
      break;
    }
  }
  m_items.emplace_back(std::string(key), std::string(value));
}

bool ParseConnectionString(std::string_view text, ConnectionProperties& out, CString& error) {
  ConnectionProperties props;
  std::string lastKey;  // for error texts: the key before the fault
  size_t i = 0;
  const size_t n = text.size();
  while (i <= n) {
    // One pair: up to the next ';' outside quotes.
    size_t eq = i;
    while (eq < n && text[eq] != '=' && text[eq] != ';') ++eq;
    if (eq >= n || text[eq] == ';') {
      if (!TrimBlanks(text.substr(i, eq - i)).empty()) {
        // A bare word may be the tail of an unquoted value holding ';', so
        // it is never shown.
        error = Reason(lastKey.empty() ? "text without '=' at the start" : "text without '=' after the value", lastKey);
        return false;
      }
      i = eq + 1;
      continue;
    }
    const std::string key = AsciiLower(TrimBlanks(text.substr(i, eq - i)));
    if (key.empty()) {
      error = Reason(lastKey.empty() ? "a value without a key at the start" : "a value without a key after the value",
                     lastKey);
      return false;
    }
    size_t j = eq + 1;
    while (j < n && IsBlank(text[j])) ++j;
    std::string value;
    if (j < n && (text[j] == '"' || text[j] == '\'')) {
      const char quote = text[j++];
      bool closed = false;
      while (j < n) {
        if (text[j] == quote) {
          if (j + 1 < n && text[j + 1] == quote) {
            value += quote;
            j += 2;
            continue;
          }
          ++j;
          closed = true;
          break;
        }
        value += text[j++];
      }
      if (!closed) {
        error = Reason("unterminated quote in the value", key);
        return false;
      }
      while (j < n && IsBlank(text[j])) ++j;
      if (j < n && text[j] != ';') {
        error = Reason("text after the quoted value", key);
        return false;
      }
    } else {
      size_t end = j;
      while (end < n && text[end] != ';') ++end;
      value.assign(TrimBlanks(text.substr(j, end - j)));
      j = end;
    }
    props.Set(key, value);
    lastKey = key;
    i = j + 1;
  }
  out = std::move(props);
  return true;
}

std::string QuoteConnectionValue(std::string_view value) {
  // The blanks are the parser's own: those it would trim from a bare value.
  const bool bBare = value.find_first_of(";\"'") == std::string_view::npos &&
                     (value.empty() || (!IsBlank(value.front()) && !IsBlank(value.back())));
  if (bBare) return std::string(value);
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace ado
