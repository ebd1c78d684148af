// A record as ordella-view hands it on, whichever kind of record set it
// came from, and the stream of them that one record set (or a part of one)
// yields in time order. Texts are code page 936 bytes, as the store keeps
// them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ExtractInfo.h"

struct CViewRecord {
  int64_t t = 0;  // seconds since 1970
  int nType = 0;  // an OrdellaTagType (kTagBool...); 0 unknown
  std::string_view event;
  std::string_view tag;
  std::string_view time;   // "2008.03.18 08:00:05", local time
  std::string_view value;  // "ON"/"OFF", "-7", "3.500000" (six decimals), the string
};

class CRecordStream {
 public:
  virtual ~CRecordStream() = default;
  // The next record, none earlier than the one before; false at the end.
  // The views of rec stay valid until the next call.
  virtual bool Next(CViewRecord& rec) = 0;
};

// A record that owns its texts.
struct COwnedRecord {
  int64_t t;
  int nType;
  std::string event, tag, time, value;
};

// Records held in memory, handed out in time order (stable).
class CSortedRecords final : public CRecordStream {
 public:
  explicit CSortedRecords(std::vector<COwnedRecord> records) : m_records(std::move(records)) {
    std::stable_sort(m_records.begin(), m_records.end(),
                     [](const COwnedRecord& a, const COwnedRecord& b) { return a.t < b.t; });
  }
  bool Next(CViewRecord& rec) override {
    if (m_nNext == m_records.size()) return false;
    const COwnedRecord& r = m_records[m_nNext++];
    rec.t = r.t;
    rec.nType = r.nType;
    rec.event = r.event;
    rec.tag = r.tag;
    rec.time = r.time;
    rec.value = r.value;
    return true;
  }

 private:
  std::vector<COwnedRecord> m_records;
  size_t m_nNext = 0;
};
