/*
 * Runs a query and writes its records in one of three shapes: as read, reduced per tag and bucket,
 * or as rows with a column per tag. WriteQuery sets up the output and encoder, picks the shape,
 * then flushes and reports failures and replaced bytes. The two reducing paths feed RunQuery's
 * records to a CBucketer, whose callback writes each bucket while the read is still going on;
 * Finish after the read writes the last one. seen gets each record of the counted read before it
 * is written or added to a bucket.
 */
#include "Export.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "Aggregate.h"
#include "ExtractInfo.h"
#include "RecordSchema.h"
#include "framework/Codepage.h"
#include "framework/Time.h"

OutputEncoding StdoutEncoding(const ViewOptions& opt) {
  if (opt.bEncodingGiven) return opt.encoding;
  if (opt.bBom) return OutputEncoding::kUtf8;
  return isatty(STDOUT_FILENO) && fw::LocaleIsCp936() ? OutputEncoding::kCp936 : OutputEncoding::kUtf8;
}

namespace {

// The local time text of a bucket's start, as a record carries its time.
class CBucketTime {
 public:
  // Cells of one bucket share a single formatting. The view points into m_text, so it holds until
  // a call with another t. The test for an empty text makes the first call format even when t is
  // 0, the initial m_t.
  std::string_view Text(int64_t t) {
    if (t != m_t || m_text.empty()) {
      m_t = t;
      m_text = CTime(t).Format(kRecordTimeFormat).str();
    }
    return m_text;
  }

 private:
  int64_t m_t = 0;
  std::string m_text;
};

// --every --agg without --wide: a record per tag and bucket, written as
// records are.
void WriteBuckets(const ViewOptions& opt, CRecordSets& place, const std::vector<CRecordSetEntry>& sets,
                  const CRecordFilter& filter, CNotes& notes, const std::function<void(const CViewRecord&)>& seen,
                  CQueryCounts& counts, CRecordWriter& writer) {
  CAggregateCheck check(opt.agg, notes);
  CBucketTime bucketTime;
  std::string text;
  CBucketer bucketer(opt.nEvery, [&](int64_t tStart, const std::vector<CBucketCell>& cells) {
    for (const CBucketCell& c : cells) {
      // The type is that of the tag's last record in this bucket, so a tag whose type changes can
      // be left out of one bucket and written for another.
      if (!check.Takes(*c.key, c.value->Type())) continue;
      CViewRecord r;
      // Can fail although the type was taken: for avg, ON followed by 5 ends on an int, but the
      // bucket's numbers are booleans, so no record is written.
      if (!c.value->Result(opt.agg, r.nType, text)) continue;
      r.t = tStart;
      r.event = c.key->event;
      r.tag = c.key->tag;
      r.time = bucketTime.Text(tStart);
      r.value = text;
      writer.Add(r);
    }
  });
  RunQuery(
      place, sets, filter, notes,
      [&](const CViewRecord& r) {
        seen(r);
        bucketer.Add(r);
      },
      counts);
  bucketer.Finish();
}

// --wide: the columns from a first read, then the rows.
void WriteWide(const ViewOptions& opt, CRecordSets& place, const std::vector<CRecordSetEntry>& sets,
               const CRecordFilter& filter, CNotes& notes, const std::function<void(const CViewRecord&)>& seen,
               CQueryCounts& counts, COutput& out, CTextEncoder& enc) {
  // Without --every each second is a row, and of several records of a tag in one second the last
  // is shown.
  const Aggregate agg = opt.nEvery ? opt.agg : Aggregate::kLast;
  const int64_t nStep = opt.nEvery ? opt.nEvery : 1;
  CAggregateCheck check(agg, notes);
  std::vector<CTagKey> columns;
  // Keeps this value only when no record came; columns is then empty and the function returns
  // before using it.
  int64_t tLast = INT64_MIN;
  {
    std::vector<std::pair<CTagKey, int>> found;  // with the type of its last record
    size_t last = 0;
    // Counts of the first read are dropped, and seen is not called in it, so that no record is
    // counted or told twice.
    CQueryCounts first;
    RunQuery(
        place, sets, filter, notes,
        [&](const CViewRecord& r) {
          tLast = r.t;
          // Tags come round in the same order: the one after the last
          // found is tried first.
          const size_t n = found.size();
          for (size_t k = 0; k < n; ++k) {
            const size_t i = (last + 1 + k) % n;
            if (found[i].first.tag == r.tag && found[i].first.event == r.event) {
              // The type of the tag's last record in the whole range decides whether it gets a
              // column.
              found[i].second = r.nType;
              last = i;
              return;
            }
          }
          found.emplace_back(CTagKey{std::string(r.event), std::string(r.tag)}, r.nType);
          last = n;
        },
        first);
    // The order of CTagKey, tag before event, is the one the binary search for a cell's column
    // relies on. Leaving out tags below keeps it.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, type] : found)
      if (check.Takes(key, type)) columns.push_back(key);
  }
  if (columns.empty()) {
    // Nothing to show in columns: the second read only counts.
    RunQuery(place, sets, filter, notes, seen, counts);
    return;
  }
  // Records that land while the first read went on are left for the next
  // query: the columns are those of the records up to its last.
  CRecordFilter upTo = filter;
  // With a bound of 500 and a last record at 480 the second read stops at 480; without a bound it
  // stops there too.
  if (!upTo.to || *upTo.to > tLast) upTo.to = tLast;

  CWideWriter writer(opt.format, out, enc, opt.timeStyle, ColumnHeadings(columns));
  writer.Begin();
  CBucketTime bucketTime;
  std::vector<std::string> cells(columns.size());
  std::vector<int> types(columns.size());
  std::string text;
  // A tag without records in a bucket counts 0; other cells stay empty.
  const std::string blank(agg == Aggregate::kCount ? "0" : "");
  CBucketer bucketer(nStep, [&](int64_t tStart, const std::vector<CBucketCell>& found) {
    // cells and types are reused for every row, so the values of the previous bucket have to be
    // wiped first.
    std::fill(cells.begin(), cells.end(), blank);
    std::fill(types.begin(), types.end(), agg == Aggregate::kCount ? kTagInt : 0);
    for (const CBucketCell& c : found) {
      const auto it = std::lower_bound(columns.begin(), columns.end(), *c.key);
      // lower_bound gives the first column not below the key, which may be another tag: one
      // without a column is skipped here. The type is checked again because this bucket may end on
      // another type than the range did.
      if (it == columns.end() || !(*it == *c.key) || !check.Takes(*c.key, c.value->Type())) continue;
      const size_t i = static_cast<size_t>(it - columns.begin());
      int nType = 0;
      if (c.value->Result(agg, nType, text)) {
        cells[i] = text;
        types[i] = nType;
      }
    }
    // A bucket that has records gets its row even when none of them filled a cell; a bucket
    // without records gets no row.
    writer.Row(tStart, bucketTime.Text(tStart), cells, types);
  });
  RunQuery(
      place, sets, upTo, notes,
      [&](const CViewRecord& r) {
        seen(r);
        bucketer.Add(r);
      },
      counts);
  bucketer.Finish();
}

}  // namespace

bool WriteQuery(const ViewOptions& opt, CRecordSets& place, const std::vector<CRecordSetEntry>& sets,
                const CRecordFilter& filter, CNotes& notes, const std::function<void(const CViewRecord&)>& seen,
                CQueryCounts& counts, int fd) {
  COutput out(fd);
  CTextEncoder enc(StdoutEncoding(opt));
  // The mark has to be the first bytes of the output, so it goes in before any writer begins.
  if (opt.bBom) out.Append(kUtf8Bom);
  if (opt.bWide) {
    WriteWide(opt, place, sets, filter, notes, seen, counts, out, enc);
  } else {
    std::unique_ptr<CRecordWriter> writer = MakeRecordWriter(opt.format, out, enc, opt.timeStyle);
    writer->Begin();
    if (opt.nEvery) {
      WriteBuckets(opt, place, sets, filter, notes, seen, counts, *writer);
    } else {
      RunQuery(
          place, sets, filter, notes,
          [&](const CViewRecord& r) {
            seen(r);
            writer->Add(r);
          },
          counts);
    }
  }
  // Output may still be buffered here, so success is known only after this flush.
  if (!out.Flush()) {
    notes.Error(std::string("writing the output failed: ") + std::strerror(out.Errno()));
    return false;
  }
  // Asked after all the text has been encoded, so that the number covers the whole output.
  if (enc.Replaced() > 0)
    notes.Warning(std::to_string(enc.Replaced()) +
                  " bytes that are no code page 936 text are shown as U+FFFD (--encoding cp936 keeps them)");
  return true;
}
