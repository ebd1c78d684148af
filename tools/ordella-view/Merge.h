// CMergedStream: several streams of records, each in time order, as one
// stream in time order. Records of the same second come out in the order
// of the parts (an earlier part first), so a stream keeps its own order.
// Holds one record of each part. One thread.
#pragma once

#include <memory>
#include <vector>

#include "Record.h"

class CMergedStream final : public CRecordStream {
 public:
  explicit CMergedStream(std::vector<std::unique_ptr<CRecordStream>> parts);
  bool Next(CViewRecord& rec) override;

 private:
  bool Earlier(size_t a, size_t b) const {
    const int64_t ta = m_heads[a].t, tb = m_heads[b].t;
    return ta < tb || (ta == tb && a < b);
  }
  void SiftDown(size_t at);

  std::vector<std::unique_ptr<CRecordStream>> m_parts;
  std::vector<CViewRecord> m_heads;  // by part
  std::vector<size_t> m_heap;        // parts that have a head, earliest first
  bool m_bStarted = false;
  size_t m_nLast = 0;  // the part whose head was handed out last
};
