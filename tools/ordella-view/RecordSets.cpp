#include "RecordSets.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "RecordLine.h"
#include "RecordSchema.h"
#include "RecordSetRules.h"
#include "TextRecordSet.h"
#include "dataaccess/Ado.h"
#include "framework/Codepage.h"
#include "framework/FileFind.h"

std::string Shown(const CString& cs) { return fw::Cp936ToLocale(cs.view()); }

std::string RecordSetNamePrefix(std::string_view name) {
  // "20080318080000_20080318095959_000": two times and a number.
  constexpr size_t kTail = 14 + 1 + 14 + 1 + 3;
  if (name.size() <= kTail) return "";
  const std::string_view tail = name.substr(name.size() - kTail);
  for (size_t i = 0; i < kTail; ++i) {
    const bool bSeparator = i == 14 || i == 29;
    if (bSeparator ? tail[i] != '_' : (tail[i] < '0' || tail[i] > '9')) return "";
  }
  return std::string(name.substr(0, name.size() - kTail));
}

namespace {
void AddPrefix(std::vector<std::string>& prefixes, std::string_view name) {
  std::string prefix = RecordSetNamePrefix(name);
  if (prefix.empty()) return;
  const auto at = std::lower_bound(prefixes.begin(), prefixes.end(), prefix);
  if (at == prefixes.end() || *at != prefix) prefixes.insert(at, std::move(prefix));
}
}  // namespace

UINT LikelyPeriod(const std::vector<CRecordSetEntry>& sets, const CString& csPrefix, fw::LocalTimeReader& reader) {
  std::vector<std::pair<UINT, int>> counts;  // hours, names
  for (const CRecordSetEntry& e : sets) {
    const int64_t len = e.tEnd - e.tStart + 1;
    if (len <= 0 || len % 3600 != 0 || len / 3600 > 100000) continue;
    const int64_t hours = len / 3600;
    for (int64_t h = std::max<int64_t>(1, hours - 2); h <= hours + 2; ++h) {
      TableInfo info;
      if (!ParseRecordSetName(e.csName, csPrefix, static_cast<UINT>(h), reader, info) ||
          info.tEnd.GetTime() - info.tStart.GetTime() + 1 != h * 3600)
        continue;
      auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == h; });
      if (it == counts.end())
        counts.emplace_back(static_cast<UINT>(h), 1);
      else
        ++it->second;
    }
  }
  UINT best = 0;
  int bestCount = 0;
  for (const auto& c : counts)
    if (c.second > bestCount || (c.second == bestCount && c.first < best)) {
      best = c.first;
      bestCount = c.second;
    }
  return best;
}

namespace {

// The store's columns are read by name.
const char* ColumnName(RecordColumn column) { return kRecordColumns[column].pszName; }

// "整型      " => 2: the type texts of a row, blanks after them dropped.
int TypeOfText(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  for (int nType = kTagBool; nType <= kTagString; ++nType)
    if (text == kTagTypeNames[nType]) return nType;
  return 0;
}

void SortOldestFirst(std::vector<CRecordSetEntry>& sets) {
  std::stable_sort(sets.begin(), sets.end(), [](const CRecordSetEntry& a, const CRecordSetEntry& b) {
    if (a.tStart != b.tStart) return a.tStart < b.tStart;
    if (a.uTableNo != b.uTableNo) return a.uTableNo < b.uTableNo;
    return a.csName.view() < b.csName.view();
  });
}

// Reads every name again with the period the names tell, so that a window
// across a change from daylight saving has its true length.
void ReadWindowsWithPeriod(std::vector<CRecordSetEntry>& sets, const CString& csPrefix, fw::LocalTimeReader& reader) {
  const UINT uPeriod = LikelyPeriod(sets, csPrefix, reader);
  if (uPeriod == 0) return;
  for (CRecordSetEntry& e : sets) {
    TableInfo info;
    if (!ParseRecordSetName(e.csName, csPrefix, uPeriod, reader, info)) continue;
    e.tStart = info.tStart.GetTime();
    e.tEnd = info.tEnd.GetTime();
  }
}

// Whether the offset from UTC is smaller at tEnd than at tStart, so that
// some local times between them occur twice.
bool ClockFallsBackWithin(int64_t tStart, int64_t tEnd) {
  struct tm a {
  }, b{};
  return CTime(tStart).GetLocalTm(&a) && CTime(tEnd).GetLocalTm(&b) && b.tm_gmtoff < a.tm_gmtoff;
}

// A summary read from the set's own records, in time order.
bool SummarizeStream(CRecordStream* stream, CSetSummary& out) {
  if (!stream) return false;
  CViewRecord r;
  while (stream->Next(r)) {
    if (out.nRecords++ == 0) out.strFirst.assign(r.time);
    out.strLast.assign(r.time);
  }
  return true;
}

// ---- text ----

// Reads the lines that a file gained since the last poll, up to its last
// line end: a line being written waits for the next poll.
class CTextFollower final : public CSetFollower {
 public:
  CTextFollower(const CRecordSetEntry& e, const CRecordFilter& filter, CNotes& notes)
      : m_e(e), m_filter(filter), m_notes(notes), m_strShown(Shown(e.csLocation)) {}

  bool Poll(const std::function<void(const CViewRecord&)>& take) override {
    if (!m_bOpen && !m_file.Open(m_e.csLocation.str())) {
      m_notes.Error(m_strShown + ": " + std::strerror(errno));
      return false;
    }
    m_bOpen = true;
    const int64_t nSize = m_file.Size();
    if (nSize < m_nOffset) {
      m_notes.Warning(m_strShown + ": became shorter while followed; read again from its start");
      m_nOffset = 0;
      m_nLine = 1;
      m_tBefore = INT64_MIN;
    }
    if (nSize == m_nOffset) return true;
    CLineSource src(m_file, m_nOffset, nSize, m_nLine, kBuffer);
    int64_t nLines = 0;
    for (std::string_view line; src.Next(line);) ++nLines;
    if (src.Failed()) {
      m_notes.Error(m_strShown + ": " + std::strerror(src.Errno()));
      return false;
    }
    if (nLines == 0) return true;
    const int64_t nEnd = src.Offset();
    CTextRunStream run(m_file, CRunStart{m_nOffset, m_nLine, m_tBefore}, nEnd, kBuffer, m_filter, m_e.tStart, m_e.tEnd,
                       m_notes, m_strShown);
    for (CViewRecord r; run.Next(r);) take(r);
    m_notes.EndOfSet(m_strShown);
    m_tBefore = run.LastInstant();
    m_nOffset = nEnd;
    m_nLine += nLines;
    return true;
  }

 private:
  static constexpr size_t kBuffer = 1 << 16;
  CRecordSetEntry m_e;
  const CRecordFilter& m_filter;
  CNotes& m_notes;
  std::string m_strShown;
  CReadOnlyFile m_file;
  bool m_bOpen = false;
  int64_t m_nOffset = 0;  // past the last line end read
  int64_t m_nLine = 1;    // number of the line there
  int64_t m_tBefore = INT64_MIN;
};

class CFolderSets final : public CRecordSets {
 public:
  CFolderSets(CString csFolder, CString csPrefix) : m_csFolder(std::move(csFolder)), m_csPrefix(std::move(csPrefix)) {
    if (m_csFolder.IsEmpty()) m_csFolder = kDefaultSaveFolder;
    if (m_csFolder[m_csFolder.GetLength() - 1] != '/') m_csFolder += '/';
  }

  bool List(int64_t tNow, std::vector<CRecordSetEntry>& out, std::string& strError) override {
    out.clear();
    const DWORD attributes = GetFileAttributesA(m_csFolder);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      strError = "there is no folder " + Where();
      return false;
    }
    // Listed as the store lists them, so that the current one is the one
    // the store would take.
    TableInfoArray listed;
    fw::LocalTimeReader reader;
    CFileFind finder;
    BOOL more = finder.FindFile(m_csFolder + "*" + kRecordSetExtension);
    while (more) {
      more = finder.FindNextFile();
      if (finder.IsDots() || finder.IsDirectory()) continue;
      TableInfo info;
      if (!ParseRecordSetName(finder.GetFileTitle(), m_csPrefix, 0, reader, info)) continue;
      info.csTableName = m_csFolder + finder.GetFileName();
      listed.Add(info);
      CRecordSetEntry e;
      e.csName = finder.GetFileTitle();
      e.csLocation = info.csTableName;
      e.tStart = info.tStart.GetTime();
      e.tEnd = info.tEnd.GetTime();
      e.uTableNo = NameSequenceNumber(e.csName);
      out.push_back(std::move(e));
    }
    finder.Close();
    ReadWindowsWithPeriod(out, m_csPrefix, reader);
    for (size_t i = 0; i < out.size(); ++i) {
      listed[static_cast<INT_PTR>(i)].tStart = CTime(out[i].tStart);
      listed[static_cast<INT_PTR>(i)].tEnd = CTime(out[i].tEnd);
    }
    const INT_PTR current = FindCoveringEntry(listed, CTime(tNow));
    if (current >= 0) out[static_cast<size_t>(current)].bCurrent = true;
    SortOldestFirst(out);
    return true;
  }

  std::unique_ptr<CRecordStream> Open(const CRecordSetEntry& e, const CRecordFilter& filter, CNotes& notes) override {
    return OpenTextRecordSet(e.csLocation.str(), e.tStart, e.tEnd, filter, notes, Shown(e.csLocation));
  }

  bool Summarize(const CRecordSetEntry& e, CSetSummary& out, CNotes& notes) override {
    out = CSetSummary();
    CReadOnlyFile file;
    if (file.Open(e.csLocation.str())) out.nSize = file.Size();
    const CRecordFilter all;
    return SummarizeStream(Open(e, all, notes).get(), out);
  }

  std::vector<std::string> PrefixesThere() override {
    std::vector<std::string> prefixes;
    CFileFind finder;
    BOOL more = finder.FindFile(m_csFolder + "*" + kRecordSetExtension);
    while (more) {
      more = finder.FindNextFile();
      if (!finder.IsDots() && !finder.IsDirectory()) AddPrefix(prefixes, finder.GetFileTitle().view());
    }
    finder.Close();
    return prefixes;
  }

  std::unique_ptr<CSetFollower> Follow(const CRecordSetEntry& e, const CRecordFilter& filter, CNotes& notes) override {
    return std::make_unique<CTextFollower>(e, filter, notes);
  }

  std::string Where() const override { return Shown(m_csFolder); }
  bool IsText() const override { return true; }

 private:
  CString m_csFolder;  // with its final "/"
  CString m_csPrefix;
};

// ---- database ----

std::string ErrorText(const ado::_com_error& e) {
  std::string text = Shown(e.Description());
  if (text.empty()) text = e.ErrorMessage();
  return text;
}

// The rows of one table as records in time order. The rows are read in the
// order stored, which is the order the store inserted them: the clock reads
// a repeated local time by the rows before it, as in a text file, and a
// text order would put the two passes through the hour in one. A table
// holds at most a store's row limit, so its kept rows are sorted in memory.
class CTableStream final : public CRecordStream {
 public:
  // nSkipRows: rows of the table, in the order stored, that were read
  // before (a followed table); their times still go through the clock.
  CTableStream(const CRecordSetEntry& e, const CRecordFilter& filter, CNotes& notes, int64_t nSkipRows = 0)
      : m_filter(filter),
        m_notes(notes),
        m_strShown(Shown(e.csName)),
        m_clock(e.tStart, e.tEnd),
        m_nSkipRows(nSkipRows) {}
  int64_t RowsRead() const { return m_nRow; }
  ~CTableStream() override { m_notes.EndOfSet(m_strShown); }

  bool Start(const CRecordSetEntry& e, const ado::ConnectionPtr& connection) {
    ado::RowQuery q;
    q.table = e.csLocation;
    AddConditions(m_filter, q);
    try {
      m_rs.CreateInstance();
      m_rs->OpenQuery(q, connection);
      if (!TakeFields(m_rs)) return false;
    } catch (const ado::_com_error& e2) {
      // The database refuses an order or a condition by a column the
      // table lacks; the same table read without them names that column.
      try {
        ado::RowQuery plain;
        plain.table = e.csLocation;
        ado::RecordsetPtr rs;
        rs.CreateInstance();
        rs->OpenQuery(plain, connection);
        if (!TakeFields(rs)) return false;
      } catch (const ado::_com_error&) {
      }
      m_notes.Error(m_strShown + ": " + ErrorText(e2));
      return false;
    }
    CViewRecord r;
    std::vector<COwnedRecord> kept;
    while (NextRow(r))
      kept.push_back(
          {r.t, r.nType, std::string(r.event), std::string(r.tag), std::string(r.time), std::string(r.value)});
    m_sorted.emplace(std::move(kept));
    return true;
  }

  bool Next(CViewRecord& rec) override { return m_sorted && m_sorted->Next(rec); }

  // The fields of the store's columns, or false with a note when the table
  // lacks one.
  bool TakeFields(const ado::RecordsetPtr& rs) {
    ado::FieldsPtr fields = rs->GetFields();
    for (int i = 0; i < kColumnCount; ++i) {
      const CString name(kRecordColumns[i].pszName);
      try {
        m_fields[i] = fields->GetItem(name);
      } catch (const ado::_com_error&) {
        m_notes.Error(m_strShown + ": not a record-set table: it has no column " + Shown(name));
        return false;
      }
    }
    return true;
  }

  // The database narrows the rows by names and by the time's text; the
  // exact test by instant is made here (a text order is no time order
  // across a change of daylight saving).
  static void AddConditions(const CRecordFilter& f, ado::RowQuery& q) {
    auto names = [&](RecordColumn column, const std::vector<CNamePattern>& patterns) {
      if (patterns.empty()) return;
      ado::RowCondition c;
      c.column = ColumnName(column);
      for (const CNamePattern& p : patterns) c.anyOf.push_back(CString(p.Text()));
      q.conditions.push_back(std::move(c));
    };
    names(kColTag, f.tags);
    names(kColEvent, f.events);
    if (f.from || f.to) {
      ado::RowCondition c;
      c.column = ColumnName(kColTime);
      if (f.from) c.lowest = CTime(*f.from - 86400).Format(kRecordTimeFormat);
      if (f.to) c.highest = CTime(*f.to + 86400).Format(kRecordTimeFormat);
      q.conditions.push_back(std::move(c));
    }
  }

  // The record handed out reads its texts in place, so the step past its
  // row waits for the next call.
  bool NextRow(CViewRecord& rec) {
    try {
      if (m_bStepDue) m_rs->MoveNext();
      m_bStepDue = false;
      while (!m_rs->GetEndOfFile()) {
        if (++m_nRow <= m_nSkipRows) {
          int64_t t = 0;
          m_clock.Instant(Text(kColTime), t);
          m_rs->MoveNext();
          continue;
        }
        if (Take(rec)) {
          m_bStepDue = true;
          return true;
        }
        m_rs->MoveNext();
      }
    } catch (const ado::_com_error& e) {
      m_notes.Error(m_strShown + ": " + ErrorText(e));
    }
    return false;
  }

 private:
  // A text field of the current row, as a view that holds until the step
  // past the row.
  std::string_view Text(int column) {
    std::string_view v;
    m_fields[column]->GetTextView(v);
    return v;
  }

  bool Take(CViewRecord& rec) {
    const std::string_view event = Text(kColEvent), tag = Text(kColTag);
    if (!m_filter.MatchesNames(event, tag)) return false;
    const std::string_view time = Text(kColTime);
    int64_t t = 0;
    if (!m_clock.Instant(time, t)) {
      m_notes.SkippedLine(m_strShown, m_nRow, "the time is not a time of this time zone", "row");
      return false;
    }
    if (!m_filter.MatchesTime(t, time)) return false;
    const int nType = TypeOfText(Text(kColType));
    std::string_view value;
    switch (nType) {
      case kTagBool:
        value = Text(kColBool);
        break;
      case kTagInt:
      case kTagReal: {
        ado::_variant_t& v = m_vNumber;
        m_fields[nType == kTagInt ? kColInt : kColReal]->GetValue(v);
        std::to_chars_result r{m_number, std::errc()};
        char* const end = m_number + sizeof m_number;
        if (v.kind() == ado::_variant_t::kInt && nType == kTagInt) {
          r = std::to_chars(m_number, end, v.intValue());
        } else if (v.kind() != ado::_variant_t::kEmpty) {
          const double d = v.kind() == ado::_variant_t::kInt ? v.intValue() : v.doubleValue();
          // Six decimals, as "%f" writes them in the text record line.
          if (nType == kTagReal)
            r = std::to_chars(m_number, end, d, std::chars_format::fixed, 6);
          else
            r = std::to_chars(m_number, end, static_cast<long long>(d));
        }
        value = std::string_view(m_number, static_cast<size_t>(r.ptr - m_number));
        break;
      }
      case kTagString:
        value = Text(kColString);
        break;
      default:
        break;
    }
    rec.t = t;
    rec.nType = nType;
    rec.event = event;
    rec.tag = tag;
    rec.time = time;
    rec.value = value;
    return true;
  }

  const CRecordFilter& m_filter;
  CNotes& m_notes;
  std::string m_strShown;
  CRecordClock m_clock;
  ado::RecordsetPtr m_rs;
  ado::FieldPtr m_fields[kColumnCount];
  ado::_variant_t m_vNumber;  // of the current row
  bool m_bStepDue = false;    // the current row was handed out
  char m_number[400];         // a number's text ("%f" of a huge real is long)
  int64_t m_nRow = 0;
  int64_t m_nSkipRows;
  std::optional<CSortedRecords> m_sorted;  // the rows, once read
};

// Reads the table again at each poll and hands on the rows after those
// read before: a table holds at most a store's row limit.
class CTableFollower final : public CSetFollower {
 public:
  CTableFollower(const CRecordSetEntry& e, const CRecordFilter& filter, CNotes& notes, ado::ConnectionPtr connection)
      : m_e(e), m_filter(filter), m_notes(notes), m_connection(std::move(connection)) {}

  bool Poll(const std::function<void(const CViewRecord&)>& take) override {
    CTableStream stream(m_e, m_filter, m_notes, m_nRows);
    if (!stream.Start(m_e, m_connection)) return false;
    m_nRows = std::max(m_nRows, stream.RowsRead());
    for (CViewRecord r; stream.Next(r);) take(r);
    return true;
  }

 private:
  CRecordSetEntry m_e;
  const CRecordFilter& m_filter;
  CNotes& m_notes;
  ado::ConnectionPtr m_connection;
  int64_t m_nRows = 0;
};

class CDatabaseSets final : public CRecordSets {
 public:
  CDatabaseSets(ado::ConnectionPtr connection, CString csPrefix)
      : m_connection(std::move(connection)), m_csPrefix(std::move(csPrefix)) {}

  bool List(int64_t tNow, std::vector<CRecordSetEntry>& out, std::string& strError) override {
    out.clear();
    TableInfoArray listed;
    fw::LocalTimeReader reader;
    try {
      ado::CatalogPtr catalog;
      catalog.CreateInstance();
      catalog->PutActiveConnection(m_connection);
      catalog->PutNamePrefix(m_csPrefix);
      ado::TablesPtr tables = catalog->GetTables();
      for (long i = 0; i < tables->GetCount(); ++i) {
        const CString name = tables->GetItem(static_cast<short>(i))->GetName();
        TableInfo info;
        if (!ParseRecordSetName(name, m_csPrefix, 0, reader, info)) continue;
        info.csTableName = name;
        info.uTableNo = NameSequenceNumber(name);
        listed.Add(info);
        CRecordSetEntry e;
        e.csName = name;
        e.csLocation = name;
        e.tStart = info.tStart.GetTime();
        e.tEnd = info.tEnd.GetTime();
        e.uTableNo = info.uTableNo;
        out.push_back(std::move(e));
      }
    } catch (const ado::_com_error& e) {
      strError = "the tables cannot be listed: " + ErrorText(e);
      return false;
    }
    ReadWindowsWithPeriod(out, m_csPrefix, reader);
    for (size_t i = 0; i < out.size(); ++i) {
      listed[static_cast<INT_PTR>(i)].tStart = CTime(out[i].tStart);
      listed[static_cast<INT_PTR>(i)].tEnd = CTime(out[i].tEnd);
    }
    const INT_PTR current = FindCoveringTable(listed, CTime(tNow));
    if (current >= 0) out[static_cast<size_t>(current)].bCurrent = true;
    SortOldestFirst(out);
    return true;
  }

  std::unique_ptr<CRecordStream> Open(const CRecordSetEntry& e, const CRecordFilter& filter, CNotes& notes) override {
    auto stream = std::make_unique<CTableStream>(e, filter, notes);
    if (!stream->Start(e, m_connection)) return nullptr;
    return stream;
  }

  bool Summarize(const CRecordSetEntry& e, CSetSummary& out, CNotes& notes) override {
    out = CSetSummary();
    // A table of other columns is no record set: the same test as a query,
    // on a range that holds no row, made first so that it names the column.
    CRecordFilter none;
    none.from = e.tEnd + 3 * 86400;
    none.to = e.tStart - 3 * 86400;
    if (!Open(e, none, notes)) return false;
    try {
      ado::RowQuery q;
      q.table = e.csLocation;
      q.orderBy = ColumnName(kColTime);
      q.bSummary = true;
      ado::RecordsetPtr rs;
      rs.CreateInstance();
      rs->OpenQuery(q, m_connection);
      ado::FieldsPtr f = rs->GetFields();
      out.nRecords = out.nSize = f->GetItem(0L)->GetValue().intValue();
      const ado::_variant_t first = f->GetItem(1L)->GetValue(), last = f->GetItem(2L)->GetValue();
      if (first.kind() == ado::_variant_t::kText) out.strFirst = first.text().str();
      if (last.kind() == ado::_variant_t::kText) out.strLast = last.text().str();
    } catch (const ado::_com_error& err) {
      notes.Error(Shown(e.csName) + ": " + ErrorText(err));
      return false;
    }
    // Across falling back the texts' order is not the instants' (02:59:30
    // of the first pass sorts after 02:29:30 of the second): the first and
    // last records are then read from the rows, as a query reads them.
    if (ClockFallsBackWithin(e.tStart, e.tEnd)) {
      CSetSummary byInstant;
      if (!SummarizeStream(Open(e, CRecordFilter(), notes).get(), byInstant)) return false;
      out.strFirst = byInstant.strFirst;
      out.strLast = byInstant.strLast;
    }
    return true;
  }

  std::vector<std::string> PrefixesThere() override {
    std::vector<std::string> prefixes;
    try {
      ado::CatalogPtr catalog;
      catalog.CreateInstance();
      catalog->PutActiveConnection(m_connection);
      ado::TablesPtr tables = catalog->GetTables();
      for (long i = 0; i < tables->GetCount(); ++i)
        AddPrefix(prefixes, tables->GetItem(static_cast<short>(i))->GetName().view());
    } catch (const ado::_com_error&) {
      // Only a hint for a message: a listing that fails says nothing.
      prefixes.clear();
    }
    return prefixes;
  }

  std::unique_ptr<CSetFollower> Follow(const CRecordSetEntry& e, const CRecordFilter& filter, CNotes& notes) override {
    return std::make_unique<CTableFollower>(e, filter, notes, m_connection);
  }

  std::string Where() const override { return "the database"; }
  bool IsText() const override { return false; }

 private:
  ado::ConnectionPtr m_connection;
  CString m_csPrefix;
};

}  // namespace

std::unique_ptr<CRecordSets> CRecordSets::OpenFolder(const CString& csFolder, const CString& csPrefix) {
  return std::make_unique<CFolderSets>(csFolder, csPrefix);
}

std::unique_ptr<CRecordSets> CRecordSets::OpenDatabase(const CString& csConnection, const CString& csPrefix,
                                                       CString& strError) {
  try {
    ado::ConnectionPtr connection;
    connection.CreateInstance();
    // A repeated key takes its last value: whatever the string says, this
    // connection only reads.
    connection->Open(csConnection + ";Mode=Read", CString(), CString(), ado::adOptionUnspecified);
    return std::make_unique<CDatabaseSets>(connection, csPrefix);
  } catch (const ado::_com_error& e) {
    strError = e.Description().IsEmpty() ? CString(e.ErrorMessage()) : e.Description();
    return nullptr;
  }
}
