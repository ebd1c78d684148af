#include "Merge.h"

#include <utility>

CMergedStream::CMergedStream(std::vector<std::unique_ptr<CRecordStream>> parts)
    : m_parts(std::move(parts)), m_heads(m_parts.size()) {}

void CMergedStream::SiftDown(size_t at) {
  const size_t n = m_heap.size();
  for (;;) {
    size_t best = at;
    const size_t l = 2 * at + 1, r = l + 1;
    if (l < n && Earlier(m_heap[l], m_heap[best])) best = l;
    if (r < n && Earlier(m_heap[r], m_heap[best])) best = r;
    if (best == at) return;
    std::swap(m_heap[at], m_heap[best]);
    at = best;
  }
}

bool CMergedStream::Next(CViewRecord& rec) {
  if (m_parts.size() == 1) return m_parts[0]->Next(rec);
  if (!m_bStarted) {
    // A head stays valid only until its part moves on: each part is moved
    // on just before its next record is needed, not when its head goes out.
    m_bStarted = true;
    for (size_t i = 0; i < m_parts.size(); ++i)
      if (m_parts[i]->Next(m_heads[i])) m_heap.push_back(i);
    for (size_t i = m_heap.size() / 2; i-- > 0;) SiftDown(i);
  } else if (!m_heap.empty()) {
    if (m_parts[m_nLast]->Next(m_heads[m_nLast])) {
      SiftDown(0);
    } else {
      m_heap[0] = m_heap.back();
      m_heap.pop_back();
      if (!m_heap.empty()) SiftDown(0);
    }
  }
  if (m_heap.empty()) return false;
  m_nLast = m_heap[0];
  rec = m_heads[m_nLast];
  return true;
}
