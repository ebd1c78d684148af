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
  std::optional<int64_t> from;  // seconds since 1970, included
  std::optional<int64_t> to;    // included
  // Wall-clock bounds ("2027.10.31 02:10:00", "" for none) of a range
  // typed as local times: from..to holds the earliest and the latest
  // reading, and these keep to the records whose clock showed a time in
  // between, in each pass through an hour that falling back repeats.
  std::string fromLocal, toLocal;
  std::vector<CNamePattern> tags;    // empty: every tag
  std::vector<CNamePattern> events;  // empty: every event

  bool MatchesNames(std::string_view event, std::string_view tag) const;
  bool MatchesTime(int64_t t) const { return (!from || t >= *from) && (!to || t <= *to); }
  // The same, and the record's local time text against the wall-clock
  // bounds; fixed-width local times compare as their bytes do.
  bool MatchesTime(int64_t t, std::string_view local) const {
    if (!MatchesTime(t)) return false;
    local = local.substr(0, 19);
    return (fromLocal.empty() || local >= fromLocal) && (toLocal.empty() || local <= toLocal);
  }
  // Whether a window [tStart, tEnd] can hold a record of the range.
  bool Overlaps(int64_t tStart, int64_t tEnd) const { return (!from || tEnd >= *from) && (!to || tStart <= *to); }
};
