#include "Filter.h"

#include <utility>

namespace {

// Bytes of the character at s[i]: two for a lead byte with a trail byte
// after it.
size_t CharLength(std::string_view s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x81 || c > 0xFE || i + 1 >= s.size()) return 1;
  const unsigned char t = static_cast<unsigned char>(s[i + 1]);
  return t >= 0x40 && t != 0x7F && t != 0xFF ? 2 : 1;
}

bool MatchesAt(std::string_view p, std::string_view s) {
  // The classic star match with one step back to the last star; every
  // position it moves to is a character boundary of both texts.
  size_t pi = 0, si = 0;
  size_t starP = std::string_view::npos, starS = 0;
  while (si < s.size()) {
    if (pi < p.size() && p[pi] == '*') {
      starP = ++pi;
      starS = si;
      continue;
    }
    if (pi < p.size()) {
      const size_t n = CharLength(p, pi);
      if (CharLength(s, si) == n && s.compare(si, n, p.substr(pi, n)) == 0) {
        pi += n;
        si += n;
        continue;
      }
    }
    if (starP == std::string_view::npos) return false;
    starS += CharLength(s, starS);
    si = starS;
    pi = starP;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

bool AnyMatches(const std::vector<CNamePattern>& patterns, std::string_view name) {
  if (patterns.empty()) return true;
  for (const CNamePattern& p : patterns)
    if (p.Matches(name)) return true;
  return false;
}

}  // namespace

CNamePattern::CNamePattern(std::string pattern)
    : m_pattern(std::move(pattern)), m_bWildcard(m_pattern.find('*') != std::string::npos) {}

bool CNamePattern::Matches(std::string_view name) const {
  if (!m_bWildcard) return name == m_pattern;
  return MatchesAt(m_pattern, name);
}

bool CRecordFilter::MatchesNames(std::string_view event, std::string_view tag) const {
  return AnyMatches(tags, tag) && AnyMatches(events, event);
}
