// Field and Fields: the columns of a record set, by index and by name.
#include "RecordsetImpl.h"

namespace ado {

// ---- Field ----

namespace {
// A field finds its data through m_rs and holds no value itself, so each accessor checks that
// pointer first and ends here when it is null.
[[noreturn]] void ThrowDetached() { ThrowError(kErrState, kOwnSource, "The record set of this field is closed"); }
}  // namespace

CString Field::GetName() const {
  if (!m_rs) ThrowDetached();
  return m_rs->m_impl->columns[static_cast<size_t>(m_index)].name;
}

DataTypeEnum Field::GetType() const {
  if (!m_rs) ThrowDetached();
  return m_rs->m_impl->columns[static_cast<size_t>(m_index)].def.type;
}

long Field::GetDefinedSize() const {
  if (!m_rs) ThrowDetached();
  return m_rs->m_impl->columns[static_cast<size_t>(m_index)].def.size;
}

// A reader means that the rows come from a query, and those are read-only; without one the value
// goes to the record set's Put for this column.
void Field::PutValue(const _variant_t& v) {
  if (!m_rs) ThrowDetached();
  if (m_rs->m_impl->reader) ThrowError(kErrState, m_rs->m_impl->source, "The rows of a query cannot be changed");
  m_rs->m_impl->Put(m_index, v);
}

void Field::PutText(std::string_view cp936) {
  if (!m_rs) ThrowDetached();
  if (m_rs->m_impl->reader) ThrowError(kErrState, m_rs->m_impl->source, "The rows of a query cannot be changed");
  m_rs->m_impl->PutTextAt(m_index, cp936);
}

_variant_t Field::GetValue() const {
  if (!m_rs) ThrowDetached();
  if (m_rs->m_impl->reader) {
    _variant_t v;
    m_rs->m_impl->Read(m_index, v);
    return v;
  }
  return m_rs->m_impl->Get(m_index);
}

// False means that the current value is not text, null included; a number that was read is
// dropped.
bool Field::GetTextView(std::string_view& out) const {
  if (!m_rs) ThrowDetached();
  Recordset::Impl& m = *m_rs->m_impl;
  if (!m.reader) ThrowError(kErrState, m.source, "Only the rows of a query can be read in place");
  int64_t n = 0;
  double d = 0;
  return m.ReadCurrent(m_index, out, n, d) == Cell::kText;
}

// Fills the caller's variant, so one variant can serve row after row.
void Field::GetValue(_variant_t& out) const {
  if (!m_rs) ThrowDetached();
  if (m_rs->m_impl->reader)
    m_rs->m_impl->Read(m_index, out);
  else
    out = m_rs->m_impl->Get(m_index);
}

// ---- Fields ----

long Fields::GetCount() const { return static_cast<long>(m_items.size()); }

// A name not found at its place: by the key of its last bytes, then
// without regard to ASCII case.
const FieldPtr& Fields::Find(const CString& name) const {
  const size_t n = m_names.size();
  const char* bytes = name.GetString();
  // The slot is picked by the address of the name's bytes, not by their content.
  Recent& recent = m_recent[RecentSlot(bytes)];
  const auto same = [&](const CString& known) {
    return known.GetLength() == name.GetLength() &&
           SameBytes(known.GetString(), bytes, static_cast<size_t>(name.GetLength()));
  };
  const uint64_t key = NameKey(name.view());
  for (size_t i = 0; i < n; ++i) {
    // Different names can share a key, so a match still needs the full comparison; the key merely
    // spares it for most others.
    if (m_keys[i] == key && same(m_names[i])) {
      // Remembers the place found for this address. A match without regard to case, below, is not
      // remembered.
      recent.bytes = bytes;
      recent.index = i;
      return m_items[i];
    }
  }
  // Runs only after the exact pass, so with columns "Tag" and "TAG" each is found by its own
  // spelling, while "tag" gets the first of them.
  for (size_t i = 0; i < n; ++i)
    if (SameNameNoCase(m_names[i], name)) return m_items[i];
  CString d;
  d.Format("No column \"%s\"", name.GetString());
  ThrowError(kErrNoSuchColumn, kOwnSource, d);
}

// Positions count from 0. The result refers to the list's own element, so copy the pointer to keep
// the field beyond the list.
const FieldPtr& Fields::GetItem(long index) const {
  if (index < 0 || index >= static_cast<long>(m_items.size()))
    ThrowError(kErrNoSuchColumn, kOwnSource, "No column at that position");
  return m_items[static_cast<size_t>(index)];
}

}  // namespace ado
