// TableCache: what one session knows of its tables. Every provider holds
// one; not thread-safe, like the provider it belongs to.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "Cell.h"

namespace ado {

// What a session knows of its tables, so that opening one again (a
// switch) asks the database nothing: row counts, counted once at the
// first open and then kept with what the session stores, and columns, of
// the tables it made or read them of. A provider trusts kept columns
// only as long as it can tell the table is unchanged: PostgreSQL until an
// insert finds the table gone or changed, SQLite while the database's
// schema version stays the same.
class TableCache {
 public:
  const long* KnownRowCount(const std::string& table) const {
    const auto it = m_rowCounts.find(table);
    return it == m_rowCounts.end() ? nullptr : &it->second;
  }
  void NoteRowCount(const std::string& table, long count) { m_rowCounts[table] = count; }
  const std::vector<ColumnDef>* KnownColumns(const std::string& table) const {
    const auto it = m_columns.find(table);
    return it == m_columns.end() ? nullptr : &it->second;
  }
  void NoteColumns(const std::string& table, const std::vector<ColumnDef>& columns) { m_columns[table] = columns; }
  void ForgetTable(const std::string& table) {
    m_rowCounts.erase(table);
    m_columns.erase(table);
  }

 private:
  std::unordered_map<std::string, long> m_rowCounts;
  std::unordered_map<std::string, std::vector<ColumnDef>> m_columns;
};

}  // namespace ado
