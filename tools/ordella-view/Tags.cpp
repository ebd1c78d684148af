/*
 * Folds a stream of records into one summary per (tag, event) pair and prints the summaries in one
 * of three formats. SummarizeTags drives a tally from RunQuery and hands over what Take returns;
 * WriteTags makes one pass for the column widths and a second for the rows.
 */
#include "Tags.h"

#include <algorithm>
#include <cstdio>

#include "ExtractInfo.h"
#include "Query.h"
#include "RecordSchema.h"
#include "framework/Time.h"

CTagSummary& CTagTally::Add(const CViewRecord& r) {
  // The map is searched only when the tag or event differs from the record before.
  if (!m_pLast || m_pLast->tag != r.tag || m_pLast->event != r.event) {
    auto [it, bNew] = m_byName.try_emplace({std::string(r.tag), std::string(r.event)});
    m_pLast = &it->second;
    if (bNew) {
      m_pLast->tag = r.tag;
      m_pLast->event = r.event;
      m_pLast->nType = r.nType;
      // Starts at a real time, since the default 0 would win each later min against times after
      // 1970.
      m_pLast->tFirst = r.t;
    }
  }
  CTagSummary& s = *m_pLast;
  // The flag stays set once raised: types int, real, int end as int with bMixedTypes true.
  if (s.nType != r.nType) {
    s.bMixedTypes = true;
    s.nType = r.nType;
  }
  s.tFirst = std::min(s.tFirst, r.t);
  s.tLast = std::max(s.tLast, r.t);
  ++s.nCount;
  return s;
}

std::vector<CTagSummary> CTagTally::Take() {
  std::vector<CTagSummary> out;
  out.reserve(m_byName.size());
  // The map's key order is the sorted order promised, so no sort is needed.
  for (auto& [key, s] : m_byName) out.push_back(std::move(s));
  m_byName.clear();
  // It pointed into the map just cleared; left as it was, the next Add would read a freed summary.
  m_pLast = nullptr;
  return out;
}

std::vector<CTagSummary> SummarizeTags(CRecordSets& place, const std::vector<CRecordSetEntry>& sets,
                                       const CRecordFilter& filter, CNotes& notes) {
  CTagTally tally;
  CQueryCounts counts;
  RunQuery(
      place, sets, filter, notes, [&](const CViewRecord& r) { tally.Add(r); }, counts);
  return tally.Take();
}

const char* TagTypeName(int nType) {
  switch (nType) {
    case kTagBool:
      return "bool";
    case kTagInt:
      return "int";
    case kTagReal:
      return "real";
    case kTagString:
      return "string";
    default:
      return "";
  }
}

void WriteTags(const std::vector<CTagSummary>& tags, OutputFormat format, CTextEncoder& enc, COutput& out) {
  auto time = [](int64_t t) { return CTime(t).Format(kRecordTimeFormat).str(); };
  // A type that changed within the range shows as "real*" (the latest).
  auto type = [](const CTagSummary& s) { return std::string(TagTypeName(s.nType)) + (s.bMixedTypes ? "*" : ""); };
  // The widths start at the lengths of the headings "tag" and "event", so short names never make a
  // column narrower than its title.
  size_t tagWidth = 3, eventWidth = 5;
  for (const CTagSummary& s : tags) {
    tagWidth = std::max(tagWidth, s.tag.size());
    eventWidth = std::max(eventWidth, s.event.size());
  }
  // Headings and rows share this format to stay aligned; 7 is the length of "string*", the longest
  // type text.
  const char kRow[] = "%-7s  %-19s  %-19s  %s\n";
  switch (format) {
    case OutputFormat::kTable: {
      AppendPadded(out, "tag", 3, tagWidth + 2);
      AppendPadded(out, "event", 5, eventWidth + 2);
      char line[128];
      std::snprintf(line, sizeof line, kRow, "type", "first", "last", "records");
      out.Append(line);
      break;
    }
    case OutputFormat::kCsv:
      out.Append("tag,event,type,first,last,records\n");
      break;
    case OutputFormat::kJsonl:
      break;
  }
  for (const CTagSummary& s : tags) {
    const std::string first = time(s.tFirst), last = time(s.tLast), count = std::to_string(s.nCount);
    switch (format) {
      case OutputFormat::kTable: {
        // The width counted is the size in code page 936, where a Chinese character takes two
        // bytes and two screen columns, not the size after encoding: two such characters count as
        // 4, though UTF-8 needs 6 bytes.
        AppendPadded(out, enc.Encode(s.tag), s.tag.size(), tagWidth + 2);
        AppendPadded(out, enc.Encode(s.event), s.event.size(), eventWidth + 2);
        // The names, whose length has no bound here, are appended outside this buffer; only the
        // short fixed columns go through it.
        char line[128];
        std::snprintf(line, sizeof line, kRow, type(s).c_str(), first.c_str(), last.c_str(), count.c_str());
        out.Append(line);
        break;
      }
      case OutputFormat::kCsv:
        AppendCsvField(out, enc.Encode(s.tag));
        out.Append(',');
        AppendCsvField(out, enc.Encode(s.event));
        out.Append("," + type(s) + "," + first + "," + last + "," + count + "\n");
        break;
      case OutputFormat::kJsonl:
        out.Append("{\"tag\":");
        AppendJsonString(out, enc.Encode(s.tag));
        out.Append(",\"event\":");
        AppendJsonString(out, enc.Encode(s.event));
        // The type stays a plain word here and the change is told by mixed_types: what the table
        // shows as "real*" becomes "real" with true.
        out.Append(",\"type\":\"" + std::string(TagTypeName(s.nType)) +
                   "\",\"mixed_types\":" + (s.bMixedTypes ? "true" : "false") + ",\"first\":\"" + first +
                   "\",\"last\":\"" + last + "\",\"first_unix\":" + std::to_string(s.tFirst) +
                   ",\"last_unix\":" + std::to_string(s.tLast) + ",\"records\":" + count + "}\n");
        break;
    }
  }
}
