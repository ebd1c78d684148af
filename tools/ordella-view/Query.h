// A query across record sets: the sets whose windows overlap the filter's
// range are read, and their records merged in time order. Windows that
// overlap one another (a late record may start a set inside another's
// window; a full table's window goes on in the next table) form a group
// that is read at one time; groups are read one after another, so memory
// holds the sets of one group, never the records of the whole history.
// One thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Filter.h"
#include "Notes.h"
#include "Record.h"
#include "RecordSets.h"

struct CQueryCounts {
  int64_t nSets = 0;     // record sets opened
  int64_t nRecords = 0;  // records handed on
};

// The sets of `all` that a query over filter opens, oldest first:
// ({08-10, 10-12, 12-14}, from 10:30 to 11:00) => {10-12}.
std::vector<CRecordSetEntry> SetsOverlapping(const std::vector<CRecordSetEntry>& all, const CRecordFilter& filter);

// Groups of sets (given oldest first) whose windows overlap: ({08-10,
// 09-11, 12-14}) => {{08-10, 09-11}, {12-14}}.
std::vector<std::vector<CRecordSetEntry>> OverlappingGroups(const std::vector<CRecordSetEntry>& sets);

// Hands every record that filter keeps from sets to take, in time order.
// Sets that cannot be read are told to notes and left out.
void RunQuery(CRecordSets& place, const std::vector<CRecordSetEntry>& sets, const CRecordFilter& filter, CNotes& notes,
              const std::function<void(const CViewRecord&)>& take, CQueryCounts& counts);
