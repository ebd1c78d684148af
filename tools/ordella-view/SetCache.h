// CSetCache: what the trend page's server keeps of the record sets it has
// read, so that a long range is answered from a few points per set rather
// than from every record again. For each settled set (a text file that is
// not the current one, whose size and modification time are unchanged
// since it was read) it holds, per tag, the tag summary (as SummarizeTags)
// and the set's points reduced to columns of kSeconds (as CColumnReducer).
// A set is read once, whole, through RunQuery. Database tables are never
// held: nothing cheap tells that a table has not changed. Memory is
// bounded: past kMaxPoints no more sets are taken in. One thread (the
// server reads under one lock).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Notes.h"
#include "RecordSets.h"
#include "Reduce.h"
#include "Tags.h"

class CSetCache {
 public:
  static constexpr int64_t kSeconds = 600;       // a column of a held set
  static constexpr size_t kMaxPoints = 4000000;  // about 200 MB

  struct Tag {
    CTagSummary summary;
    int nPointType = 0;                 // the type of its first record, as the points are
    std::vector<CReducedPoint> points;  // reduced to kSeconds
  };
  struct Set {
    std::string stamp;
    std::vector<Tag> tags;  // sorted by tag, then event, as SummarizeTags
  };

  // The held content of e, read now when not held or changed; null when e
  // cannot be held (the current set, a table, past the bound) or changed
  // while it was read.
  const Set* Find(CRecordSets& place, const CRecordSetEntry& e, CNotes& notes);

  // A text set's stamp: "size:mtime-ns"; "" when it cannot be held.
  static std::string Stamp(const CRecordSets& place, const CRecordSetEntry& e);

  size_t Points() const { return m_nPoints; }
  size_t Sets() const { return m_sets.size(); }

 private:
  std::map<std::string, Set> m_sets;  // by the set's name
  size_t m_nPoints = 0;
};
