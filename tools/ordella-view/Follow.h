// query --follow: the records of the range as query prints them, then the
// records that land in the current record set as they come (like tail -f),
// until SIGINT or SIGTERM. The set that a store would go on with is looked
// up again at each poll, so a follow moves on to the next set when the
// store does; records that land in other sets (a late record) are not
// followed. One thread; it installs the stop signals' handlers.
#pragma once

#include <functional>
#include <vector>

#include "Filter.h"
#include "Notes.h"
#include "Query.h"
#include "RecordSets.h"
#include "ViewOptions.h"

// Writes to fd until a stop signal; false after telling notes of a failure
// that ends the follow (the output cannot be written, the sets cannot be
// listed). seen is told every record handed on.
bool FollowQuery(const ViewOptions& opt, CRecordSets& place, const std::vector<CRecordSetEntry>& all,
                 const CRecordFilter& filter, CNotes& notes, const std::function<void(const CViewRecord&)>& seen,
                 CQueryCounts& counts, int fd);
