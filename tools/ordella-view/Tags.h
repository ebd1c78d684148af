// The tags and events of a range: for each (event, tag) pair that records
// carry, its type, the times of its first and last record and how many
// records it has. Read through RunQuery, as query reads; written as a
// table, CSV or JSON Lines by the tags verb, and as JSON by the trend
// page's server. One thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Filter.h"
#include "Notes.h"
#include "Output.h"
#include "RecordSets.h"

struct CTagSummary {
  std::string event, tag;  // code page 936
  int nType = 0;           // the type of its latest record (kTagBool...)
  bool bMixedTypes = false;
  int64_t tFirst = 0, tLast = 0;
  int64_t nCount = 0;
};

// Counts records into tag summaries, one record at a time.
class CTagTally {
 public:
  // The summary r counts into (valid until the next Add).
  CTagSummary& Add(const CViewRecord& r);
  // The summaries, sorted by tag, then event.
  std::vector<CTagSummary> Take();

 private:
  std::map<std::pair<std::string, std::string>, CTagSummary> m_byName;  // (tag, event)
  // Records of one tag come in runs: the summary used last is tried first.
  CTagSummary* m_pLast = nullptr;
};

// Every (event, tag) pair of the records that filter keeps in sets, sorted
// by tag, then event.
std::vector<CTagSummary> SummarizeTags(CRecordSets& place, const std::vector<CRecordSetEntry>& sets,
                                       const CRecordFilter& filter, CNotes& notes);

// The tags verb's output: "tag event type first last records".
void WriteTags(const std::vector<CTagSummary>& tags, OutputFormat format, CTextEncoder& enc, COutput& out);

// The words the sample host reads for the tag types: 1 => "bool", 2 =>
// "int", 3 => "real", 4 => "string"; "" for any other code.
const char* TagTypeName(int nType);
