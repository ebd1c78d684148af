// Growable arrays of plain values, thin over std::vector. Elements are copied
// by value. Not thread-safe per object.
#pragma once

#include <cassert>
#include <vector>

#include "framework/String.h"
#include "framework/Types.h"

template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray {
 public:
  INT_PTR GetSize() const { return static_cast<INT_PTR>(m_data.size()); }
  INT_PTR GetCount() const { return GetSize(); }
  INT_PTR GetUpperBound() const { return GetSize() - 1; }
  BOOL IsEmpty() const { return m_data.empty(); }

  // Sets the size; new elements are value-initialised. nGrowBy is kept for
  // the familiar signature: std::vector already grows geometrically.
  void SetSize(INT_PTR nNewSize, INT_PTR nGrowBy = -1) {
    (void)nGrowBy;
    m_data.resize(static_cast<size_t>(nNewSize < 0 ? 0 : nNewSize));
  }
  void RemoveAll() { m_data.clear(); }
  void FreeExtra() { m_data.shrink_to_fit(); }

  const TYPE& GetAt(INT_PTR i) const { return m_data.at(static_cast<size_t>(i)); }
  TYPE& ElementAt(INT_PTR i) { return m_data.at(static_cast<size_t>(i)); }
  void SetAt(INT_PTR i, ARG_TYPE v) { m_data.at(static_cast<size_t>(i)) = v; }
  // Sets element i, growing the array when i is past the end.
  void SetAtGrow(INT_PTR i, ARG_TYPE v) {
    if (static_cast<size_t>(i) >= m_data.size()) m_data.resize(static_cast<size_t>(i) + 1);
    m_data[static_cast<size_t>(i)] = v;
  }
  const TYPE& operator[](INT_PTR i) const { return GetAt(i); }
  TYPE& operator[](INT_PTR i) { return ElementAt(i); }

  INT_PTR Add(ARG_TYPE v) {
    m_data.push_back(v);
    return GetSize() - 1;
  }
  void InsertAt(INT_PTR i, ARG_TYPE v, INT_PTR nCount = 1) {
    m_data.insert(m_data.begin() + i, static_cast<size_t>(nCount), v);
  }
  void RemoveAt(INT_PTR i, INT_PTR nCount = 1) {
    assert(i >= 0 && i + nCount <= GetSize());
    m_data.erase(m_data.begin() + i, m_data.begin() + i + nCount);
  }

  TYPE* GetData() { return m_data.data(); }
  const TYPE* GetData() const { return m_data.data(); }

 private:
  std::vector<TYPE> m_data;
};

class CStringArray : public CArray<CString, const CString&> {};
class CUIntArray : public CArray<UINT, UINT> {};
class CDWordArray : public CArray<DWORD, DWORD> {};
