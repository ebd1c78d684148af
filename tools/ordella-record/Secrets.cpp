/*
 * Finds password values in connection strings, to list them or to mask them. PasswordSpans does
 * the parsing for both uses and returns spans in text order that do not overlap. The listed values
 * can be given to MaskSecrets, which hides them in other texts.
 */
#include "Secrets.h"

#include <cctype>

namespace {

struct ValueSpan {
  size_t begin;    // first byte of the value, quotes excluded
  size_t end;      // one past its last byte
  char quote = 0;  // the quote around it, whose doubles inside stand for one
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsPasswordKey(std::string_view key) {
  while (!key.empty() && IsBlank(key.front())) key.remove_prefix(1);
  while (!key.empty() && IsBlank(key.back())) key.remove_suffix(1);
  auto equals = [&](std::string_view name) {
    if (key.size() != name.size()) return false;
    // Only the key is lowered, so the names compared with must be in lower case. The cast is
    // needed because tolower is undefined for negative char values.
    for (size_t i = 0; i < key.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(key[i])) != name[i]) return false;
    return true;
  };
  return equals("password") || equals("pwd");
}

// Where the password values lie in a connection string.
std::vector<ValueSpan> PasswordSpans(std::string_view s) {
  std::vector<ValueSpan> spans;
  size_t i = 0;
  while (i < s.size()) {
    const size_t eq = s.find('=', i);
    const size_t semi = s.find(';', i);
    // In "abc;pwd=x" the ";" comes before the "=", so "abc" is skipped and does not become part of
    // the key.
    if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
      if (semi == std::string_view::npos) break;
      i = semi + 1;  // a pair without "=": nothing to read
      continue;
    }
    const bool bPassword = IsPasswordKey(s.substr(i, eq - i));
    size_t v = eq + 1;
    while (v < s.size() && IsBlank(s[v])) ++v;
    ValueSpan span{v, v};
    size_t next;
    if (v < s.size() && (s[v] == '"' || s[v] == '\'')) {
      span.quote = s[v];
      size_t close = s.find(span.quote, v + 1);
      // A doubled quote is part of the value: in 'it''s' the search jumps over the pair and stops
      // at the last quote. Quoted values of other keys are walked too, so a ";pwd=" inside one
      // starts no pair. Without a closing quote the value runs to the end.
      while (close != std::string_view::npos && close + 1 < s.size() && s[close + 1] == span.quote)
        close = s.find(span.quote, close + 2);
      span.begin = v + 1;
      span.end = close == std::string_view::npos ? s.size() : close;
      const size_t after = close == std::string_view::npos ? s.size() : s.find(';', close);
      next = after == std::string_view::npos ? s.size() : after + 1;
    } else {
      const size_t end = s.find(';', v);
      span.end = end == std::string_view::npos ? s.size() : end;
      while (span.end > span.begin && IsBlank(s[span.end - 1])) --span.end;
      next = end == std::string_view::npos ? s.size() : end + 1;
    }
    if (bPassword) spans.push_back(span);
    i = next;
  }
  return spans;
}

}  // namespace

std::vector<std::string> ConnectionStringPasswords(std::string_view connection) {
  std::vector<std::string> out;
  for (const ValueSpan& span : PasswordSpans(connection)) {
    if (span.end <= span.begin) continue;
    const std::string_view raw = connection.substr(span.begin, span.end - span.begin);
    out.emplace_back(raw);
    // The value as the parser reads it, when that differs: 'it''s' => it's
    if (span.quote && raw.find(span.quote) != std::string_view::npos) {
      std::string value;
      // Copies one quote of each pair and steps over the second.
      for (size_t i = 0; i < raw.size(); ++i) {
        value += raw[i];
        if (raw[i] == span.quote) ++i;
      }
      out.push_back(std::move(value));
    }
  }
  return out;
}

std::string MaskConnectionString(std::string_view connection) {
  std::string out;
  size_t done = 0;
  // Quotes stay outside the span, so pwd='abc' becomes pwd='****'. An empty value gets the same
  // mask.
  for (const ValueSpan& span : PasswordSpans(connection)) {
    out.append(connection.substr(done, span.begin - done));
    out.append("****");
    done = span.end;
  }
  out.append(connection.substr(done));
  return out;
}

std::string MaskSecrets(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    // Resumes after the four asterisks just written; a secret such as "*" would otherwise match
    // its own mask forever.
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 4))
      text.replace(at, secret.size(), "****");
  }
  return text;
}
