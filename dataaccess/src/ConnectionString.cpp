#include "dataaccess/ConnectionString.h"

#include <algorithm>

namespace ado {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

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

bool ScanConnectionString(std::string_view text, ConnectionScan& out) {
  out = ConnectionScan();
  std::string lastKey;  // for error texts: the key before the fault
  auto refuse = [&](const char* what, const std::string& key, size_t unreadFrom) {
    out.error = Reason(what, key);
    out.unreadFrom = unreadFrom;
    out.unreadKey = key;
    return false;
  };
  size_t i = 0;
  const size_t n = text.size();
  while (i <= n) {
    // One pair: up to the next ';' outside quotes.
    size_t eq = i;
    while (eq < n && text[eq] != '=' && text[eq] != ';') ++eq;
    if (eq >= n || text[eq] == ';') {
      // A bare word may be the tail of an unquoted value holding ';', so
      // it is never shown.
      if (!TrimBlanks(text.substr(i, eq - i)).empty())
        return refuse(lastKey.empty() ? "text without '=' at the start" : "text without '=' after the value", lastKey,
                      i);
      i = eq + 1;
      continue;
    }
    ConnectionPair pair;
    pair.key = AsciiLower(TrimBlanks(text.substr(i, eq - i)));
    if (pair.key.empty())
      return refuse(lastKey.empty() ? "a value without a key at the start" : "a value without a key after the value",
                    lastKey, eq + 1);
    size_t j = eq + 1;
    while (j < n && IsBlank(text[j])) ++j;
    if (j < n && (text[j] == '"' || text[j] == '\'')) {
      const char quote = text[j++];
      pair.begin = j;
      bool closed = false;
      while (j < n) {
        if (text[j] == quote) {
          if (j + 1 < n && text[j + 1] == quote) {
            pair.value += quote;
            j += 2;
            continue;
          }
          pair.end = j++;
          closed = true;
          break;
        }
        pair.value += text[j++];
      }
      if (!closed) return refuse("unterminated quote in the value", pair.key, pair.begin);
      while (j < n && IsBlank(text[j])) ++j;
      if (j < n && text[j] != ';') return refuse("text after the quoted value", pair.key, pair.begin);
    } else {
      size_t end = j;
      while (end < n && text[end] != ';') ++end;
      const std::string_view value = TrimBlanks(text.substr(j, end - j));
      // A line end inside a bare value is most likely a ';' left out, and
      // the value would carry the next pair (a password, say) along.
      if (std::any_of(value.begin(), value.end(), IsControl))
        return refuse("a control character in the unquoted value", pair.key, j);
      pair.begin = j;
      pair.end = j + value.size();
      pair.value.assign(value);
      j = end;
    }
    lastKey = pair.key;
    out.pairs.push_back(std::move(pair));
    i = j + 1;
  }
  return true;
}

bool ParseConnectionString(std::string_view text, ConnectionProperties& out, CString& error) {
  ConnectionScan scan;
  if (!ScanConnectionString(text, scan)) {
    error = scan.error;
    return false;
  }
  ConnectionProperties props;
  for (ConnectionPair& pair : scan.pairs) {
    props.Set(pair.key, pair.value);
    // A value may be a password: the copy that the scan made goes.
    SecureClear(pair.value);
  }
  out = std::move(props);
  return true;
}

bool IsStoreKey(std::string_view key) { return key == "spool" || key == "spool size" || key == "close wait"; }

bool IsPasswordKey(std::string_view key) { return key == "password" || key == "pwd"; }

std::string JoinConnectionLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Where the reading stands, as ScanConnectionString would see it.
  enum class At { kKey, kValueStart, kValue } at = At::kKey;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      if (!out.empty() && out.back() == '\r') out.pop_back();
      out += ';';
      at = At::kKey;
      continue;
    }
    if (at == At::kValueStart && (c == '"' || c == '\'')) {
      // Up to the closing quote, doubled quotes inside; an unterminated one
      // takes the rest, which the parser then refuses.
      size_t close = i + 1;
      while (close < text.size()) {
        if (text[close] != c) {
          ++close;
        } else if (close + 1 < text.size() && text[close + 1] == c) {
          close += 2;
        } else {
          break;
        }
      }
      const size_t stop = std::min(close + 1, text.size());
      out.append(text.substr(i, stop - i));
      i = stop - 1;
      at = At::kValue;
      continue;
    }
    out += c;
    if (c == ';')
      at = At::kKey;
    else if (at == At::kKey && c == '=')
      at = At::kValueStart;
    else if (at == At::kValueStart && !IsBlank(c))
      at = At::kValue;
  }
  return out;
}

std::string QuoteConnectionValue(std::string_view value) {
  // The blanks are the parser's own: those it would trim from a bare value.
  const bool bBare = value.find_first_of(";\"'") == std::string_view::npos &&
                     std::none_of(value.begin(), value.end(), IsControl) &&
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
