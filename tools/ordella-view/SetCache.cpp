/*
 * Answers for one record set from memory, or reads the set once and keeps the result. Find stamps
 * the file and compares that with the held stamp; on a mismatch it drops the entry and runs one
 * query that feeds both a tally and a column reducer per tag. A second stamp after the read
 * decides whether the result is stored.
 */
#include "SetCache.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "ExtractInfo.h"
#include "Query.h"

std::string CSetCache::Stamp(const CRecordSets& place, const CRecordSetEntry& e) {
  if (!place.IsText() || e.bCurrent) return {};
  std::error_code ec;
  const std::filesystem::path p(e.csLocation.str());
  const uintmax_t size = std::filesystem::file_size(p, ec);
  if (ec) return {};
  const auto mtime = std::filesystem::last_write_time(p, ec);
  if (ec) return {};
  return std::to_string(size) + ":" + std::to_string(mtime.time_since_epoch().count());
}

const CSetCache::Set* CSetCache::Find(CRecordSets& place, const CRecordSetEntry& e, CNotes& notes) {
  const std::string stamp = Stamp(place, e);
  if (stamp.empty()) return nullptr;
  const std::string name = e.csName.str();
  auto it = m_sets.find(name);
  if (it != m_sets.end()) {
    if (it->second.stamp == stamp) return &it->second;
    // m_nPoints is the sum over the held sets, so a dropped set must give its points back before
    // it goes.
    for (const Tag& t : it->second.tags) m_nPoints -= t.points.size();
    m_sets.erase(it);
  }
  // Tested before the read, when the set's size in points is unknown, so the last set taken in can
  // carry the total past the bound.
  if (m_nPoints >= kMaxPoints) return nullptr;

  // One pass over the set: the summaries and the points of every tag.
  CRecordFilter window;
  window.from = e.tStart;
  window.to = e.tEnd;
  // Both ends count: a set from 0 to 86399 gives 86999 / 600 = 144 columns, one from 0 to 86400
  // gives 145.
  const int nColumns = static_cast<int>((e.tEnd - e.tStart + kSeconds) / kSeconds);
  struct Reduced {
    int nType = 0;  // a tag is drawn as the type it first came with
    std::unique_ptr<CColumnReducer> reducer;
  };
  std::map<const CTagSummary*, Reduced> reduced;
  CTagTally tally;
  CQueryCounts counts;
  RunQuery(
      place, {e}, window, notes,
      [&](const CViewRecord& r) {
        Reduced& red = reduced[&tally.Add(r)];
        if (!red.reducer) {
          red.nType = r.nType;
          red.reducer = std::make_unique<CColumnReducer>(e.tStart, e.tEnd, nColumns, 1);
        }
        if (red.nType == kTagString) {
          red.reducer->AddText(0, r.t, r.value);
        } else {
          double v = 0;
          // A value that yields no number adds no point, though the tally has already counted its
          // record.
          if (RecordNumber(r.nType, r.value, v)) red.reducer->AddNumber(0, r.t, v);
        }
      },
      counts);
  // Changed while it was read: not held, read again next time.
  if (Stamp(place, e) != stamp) return nullptr;
  // The summaries stay where the tally put them until Take moves them.
  std::vector<std::pair<std::pair<std::string, std::string>, Tag>> byName;
  for (auto& [pSummary, red] : reduced) {
    Tag t;
    t.nPointType = red.nType;
    t.points = red.reducer->Points(0);
    byName.push_back({{pSummary->tag, pSummary->event}, std::move(t)});
  }
  // The map above is ordered by address; sorting by (tag, event) gives the order of Take, so index
  // i means the same tag in both lists.
  std::sort(byName.begin(), byName.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Set set;
  set.stamp = stamp;
  std::vector<CTagSummary> summaries = tally.Take();
  for (size_t i = 0; i < summaries.size() && i < byName.size(); ++i) {
    Tag& t = byName[i].second;
    t.summary = std::move(summaries[i]);
    m_nPoints += t.points.size();
    set.tags.push_back(std::move(t));
  }
  // Map nodes do not move: the pointer holds while other sets are added, until this set is erased
  // for a new stamp.
  return &m_sets.emplace(name, std::move(set)).first->second;
}
