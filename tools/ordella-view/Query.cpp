/*
 * Picks the record sets that a filter's time range touches and feeds their records to a callback.
 * RunQuery splits the sets into groups that overlap in time and merges the streams of one group
 * before it opens the next, so sets far apart aren't open together. The grouping needs the sets
 * ordered by start time.
 */
#include "Query.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "Merge.h"

std::vector<CRecordSetEntry> SetsOverlapping(const std::vector<CRecordSetEntry>& all, const CRecordFilter& filter) {
  std::vector<CRecordSetEntry> out;
  for (const CRecordSetEntry& e : all)
    if (filter.Overlaps(e.tStart, e.tEnd)) out.push_back(e);
  return out;
}

std::vector<std::vector<CRecordSetEntry>> OverlappingGroups(const std::vector<CRecordSetEntry>& sets) {
  std::vector<std::vector<CRecordSetEntry>> groups;
  int64_t tGroupEnd = 0;
  for (const CRecordSetEntry& e : sets) {
    // An equal time still joins: 0-10, 5-20 and 20-30 form one group, and 31-40 starts another.
    if (groups.empty() || e.tStart > tGroupEnd) {
      groups.emplace_back();
      tGroupEnd = e.tEnd;
    }
    groups.back().push_back(e);
    tGroupEnd = std::max(tGroupEnd, e.tEnd);
  }
  return groups;
}

void RunQuery(CRecordSets& place, const std::vector<CRecordSetEntry>& sets, const CRecordFilter& filter, CNotes& notes,
              const std::function<void(const CViewRecord&)>& take, CQueryCounts& counts) {
  const int64_t nSets = static_cast<int64_t>(sets.size());
  for (const std::vector<CRecordSetEntry>& group : OverlappingGroups(sets)) {
    std::vector<std::unique_ptr<CRecordStream>> parts;
    for (const CRecordSetEntry& e : group) {
      ++counts.nSets;
      // A set that gives no stream is still counted in nSets, so the progress reaches the total.
      if (std::unique_ptr<CRecordStream> s = place.Open(e, filter, notes)) parts.push_back(std::move(s));
    }
    if (parts.empty()) continue;
    CMergedStream merged(std::move(parts));
    CViewRecord rec;
    while (merged.Next(rec)) {
      take(rec);
      if ((++counts.nRecords & 0xFFFF) == 0) notes.Progress(counts.nSets, nSets, counts.nRecords);
    }
  }
  notes.EndProgress();
}
