// What query writes to standard output, as its flags shape it: the records
// themselves, one value per tag and bucket (--every --agg), or one row per
// bucket (or second) with one column per tag (--wide), in a table, CSV or
// JSON Lines. --wide reads the range twice: first for its columns, then for
// the rows, so that memory holds one row, never the records. One thread.
#pragma once

#include <functional>
#include <vector>

#include "Filter.h"
#include "Notes.h"
#include "Output.h"
#include "Query.h"
#include "RecordSets.h"
#include "ViewOptions.h"

// The encoding of standard output: --encoding when given, UTF-8 for a CSV
// with --bom, else code page 936 when standard output is a terminal whose
// locale is code page 936 (as standard error's messages are), else UTF-8.
OutputEncoding StdoutEncoding(const ViewOptions& opt);

// Writes the query's output to fd; seen is told every record read. false
// after telling notes that writing failed.
bool WriteQuery(const ViewOptions& opt, CRecordSets& place, const std::vector<CRecordSetEntry>& sets,
                const CRecordFilter& filter, CNotes& notes, const std::function<void(const CViewRecord&)>& seen,
                CQueryCounts& counts, int fd);
