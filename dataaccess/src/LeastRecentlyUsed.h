// The choice of the entry to let go when a provider's small map of prepared
// statements is full. Pure; the caller owns the map.
#pragma once

#include <cstdint>

namespace ado {

// Providers keep what they prepared for the last few tables a session used,
// each entry stamped with a counter when used: the entry used longest ago
// is the one with the smallest stamp. A scan: the maps hold a handful.
template <typename Map, typename Entry>
typename Map::iterator LeastRecentlyUsed(Map& entries, uint64_t Entry::*stamp) {
  auto oldest = entries.begin();
  for (auto it = entries.begin(); it != entries.end(); ++it)
    if (it->second.*stamp < oldest->second.*stamp) oldest = it;
  return oldest;
}

}  // namespace ado
