// Records reduced to one value per tag and time bucket (query --every
// --agg), and the rows of one column per tag (--wide). Records come in time
// order; a bucket is handed on when the first record of a later one comes,
// so memory holds one bucket's values per tag, never the records.
//
// What each aggregate takes: avg the int and real tags (its result is
// real); min and max those and the booleans (OFF below ON: max says
// whether it was ever ON); last and count every type. A tag of a type that
// the aggregate does not take is left out, and told once. One thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Notes.h"
#include "Record.h"

enum class Aggregate { kNone, kAvg, kMin, kMax, kLast, kCount };

// "avg" => kAvg, "min", "max", "last", "count"; false for anything else.
bool ParseAggregate(std::string_view text, Aggregate& out);
const char* AggregateName(Aggregate agg);
// Whether agg takes records of a tag type.
bool AggregateTakes(Aggregate agg, int nType);

// One tag's records in one bucket.
class CBucketValue {
 public:
  void Add(const CViewRecord& r);
  int64_t Count() const { return m_nCount; }
  int Type() const { return m_nLastType; }  // of the last record
  // The aggregate as a record would carry it: its type and its text
  // ("3.500000", "12", "ON", the last string); false when no record of the
  // bucket counts for it.
  bool Result(Aggregate agg, int& nType, std::string& text) const;

 private:
  int64_t m_nCount = 0;
  int64_t m_nNumbers = 0;  // records with a number (ON/OFF counts as 1/0)
  double m_sum = 0;
  double m_min = 0, m_max = 0;
  int m_nNumberType = 0;  // kTagInt while every number was an integer
  int m_nLastType = 0;
  std::string m_last;
};

// A tag as a column: the event it belongs to and its name, code page 936.
struct CTagKey {
  std::string event, tag;
  bool operator<(const CTagKey& o) const { return tag != o.tag ? tag < o.tag : event < o.event; }
  bool operator==(const CTagKey& o) const { return tag == o.tag && event == o.event; }
};

// One bucket's result for one tag, as handed on.
struct CBucketCell {
  const CTagKey* key;
  const CBucketValue* value;
};

// Groups records into the buckets of nStep seconds that LocalBucketStart
// gives, and hands each finished bucket on: its start and its tags' values
// (by tag, then event). nStep 1 makes a bucket of each second.
class CBucketer {
 public:
  using Take = std::function<void(int64_t tStart, const std::vector<CBucketCell>& cells)>;
  CBucketer(int64_t nStep, Take take) : m_nStep(nStep), m_take(std::move(take)) {}
  void Add(const CViewRecord& r);
  void Finish();  // hands on the last bucket

 private:
  int64_t BucketOf(int64_t t);

  int64_t m_nStep;
  Take m_take;
  // Instants from m_tValidFrom to before m_tValidTo lie in the bucket of
  // m_tBucket: the zone code is asked about twice a bucket.
  int64_t m_tValidFrom = 1, m_tValidTo = 0, m_tBucket = 0;
  bool m_bOpen = false;
  int64_t m_tOpen = 0;  // start of the bucket being filled
  std::vector<std::pair<CTagKey, CBucketValue>> m_values;
  size_t m_nLast = 0;  // where the last record's tag is in m_values
};

// Tells once per tag when agg cannot take its type, so that it is left out
// of the output; true when it can.
class CAggregateCheck {
 public:
  CAggregateCheck(Aggregate agg, CNotes& notes) : m_agg(agg), m_notes(notes) {}
  bool Takes(const CTagKey& key, int nType);

 private:
  Aggregate m_agg;
  CNotes& m_notes;
  std::vector<CTagKey> m_told;
};

// The columns of --wide: each tag's heading is its name, or "event/tag"
// where one name belongs to several events (headings code page 936).
std::vector<std::string> ColumnHeadings(const std::vector<CTagKey>& columns);
