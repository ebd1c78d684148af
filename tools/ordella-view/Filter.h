// Which records a query keeps: a time range (both ends included) and names
// of tags and events, each exact or with "*" for any run of characters.
// Names are code page 936 bytes; a "*" matches whole characters only, so a
// pattern never matches half of a two-byte character. Values; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CNamePattern {
 public:
  explicit CNamePattern(std::string pattern);
  // ("FIC*", "FIC101") => true; ("FIC*", "TI201") => false; ("*.PV", "周期.PV") => true
  bool Matches(std::string_view name) const;
  bool HasWildcard() const { return m_bWildcard; }
  const std::string& Text() const { return m_pattern; }

 private:
  std::string m_pattern;
  bool m_bWildcard;
};

struct CRecordFilter {
  std::optional<int64_t> from;       // seconds since 1970, included
  std::optional<int64_t> to;         // included
  std::vector<CNamePattern> tags;    // empty: every tag
  std::vector<CNamePattern> events;  // empty: every event

  bool MatchesNames(std::string_view event, std::string_view tag) const;
  bool MatchesTime(int64_t t) const { return (!from || t >= *from) && (!to || t <= *to); }
  // Whether a window [tStart, tEnd] can hold a record of the range.
  bool Overlaps(int64_t tStart, int64_t tEnd) const { return (!from || tEnd >= *from) && (!to || tStart <= *to); }
};
