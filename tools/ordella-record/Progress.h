// The text of ordella-record's progress line: records done, and how far
// through the run it is where that can be told (a known number of records,
// or the share of an input file of known size that has been read). Pure.
#pragma once

#include <cstdint>
#include <string>

// (500, 1000, -1, -1, "") => "ordella-record: 500 of 1000 records (50%)"
// (5000, -1, 450, 1000, "") => "ordella-record: 5000 records, 45% of the input"
// (5000, -1, -1, -1, "checking: ") => "ordella-record: checking: 5000 records"
std::string ProgressText(int64_t nDone, int64_t nTotal, int64_t nBytesRead, int64_t nBytes, const char* pszDoing);
