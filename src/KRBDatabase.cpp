// The store's database-mode branches: listing and continuing tables, making
// and pruning them, and writing the spooled rows with their commit points.
// Past InitializeData, everything here runs on the worker thread
// (KRBForward.cpp), which takes the rows from the spool in order; a failure
// that keeps rows from the database leaves them there for the next try.
// m_aryPending holds the rows added to m_pRecordset since its last commit.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "KRB.h"
#include "RecordLine.h"
#include "RecordSchema.h"
#include "RecordSetRules.h"
#include "framework/Codepage.h"

using ado::_com_error;
using ado::_variant_t;

namespace {

const int kTableFull = 10000;
const int kCommitEachRow = 9999;
// While rows arrive they are committed at least about once a second.
const int64_t kCommitEveryMs = 900;
const char kOwnSource[] = "Ordella";

// The schema numbers its column types as the data-access layer does.
static_assert(static_cast<int>(ColumnType::kText) == ado::adVarWChar &&
                  static_cast<int>(ColumnType::kInteger) == ado::adInteger &&
                  static_cast<int>(ColumnType::kReal) == ado::adDouble,
              "the schema's column types are the data-access layer's");

CString ErrorText(const char* format, const _com_error& e) {
  CString text;
  text.Format(format, static_cast<LPCTSTR>(e.Source()), static_cast<LPCTSTR>(e.Description()));
  return text;
}

}  // namespace

int CKRB::ListTables(const CString& strSavePath, const CString& strPrefix, CString& strError) {
  try {
    m_pConnection.CreateInstance();
    m_pCatalog.CreateInstance();
    m_pConnection->Open(strSavePath, CString(), CString(), ado::adOptionUnspecified);
    m_pCatalog->PutActiveConnection(m_pConnection);
    m_csPrefix = strPrefix;
    m_pCatalog->PutNamePrefix(strPrefix);
    ReadTables();
    ado::TablesPtr tables = m_pTables;
    const long n = tables->GetCount();
    // The catalog is walked with a 16-bit index.
    for (short i = 0; i < n && i >= 0; ++i) {
      const CString name = tables->GetItem(i)->GetName();
      TableInfo info;
      if (!AnalyseTableName(name, info)) continue;
      info.csTableName = name;
      TRACE("\n 20080318 CKRB.InitializeData AnalyseTableName TableName=%s", static_cast<LPCTSTR>(name));
      info.uTableNo = NameSequenceNumber(name);
      TRACE("\n20080401 Line %d m_aryTableInfo.Add(%s)", __LINE__, static_cast<LPCTSTR>(name));
      m_aryTableInfo.AddListed(std::move(info));
    }
  } catch (const _com_error& e) {
    strError = ErrorText(" Source :  %s description : %s  ", e);
    TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
    TRACE("20080318 Error 1: %s\n", static_cast<LPCTSTR>(strError));
    return FALSE;
  }
  return TRUE;
}

int CKRB::ContinueTable(CTime tNow, CString& strError) {
  const TableInfo* chosen = m_aryTableInfo.FindCoveringTable(tNow);
  if (!chosen) return -1;

  const TableInfo entry = *chosen;
  m_tStart = entry.tStart;
  m_tEnd = entry.tEnd;
  m_lTableNo = static_cast<LONG>(entry.uTableNo);

  if (ado::TablePtr table = FindTable(entry.csTableName)) {
    m_pTable = table;
    m_csCurTable = table->GetName();
    return TRUE;
  }
  // The table went away between the listing and now.
  strError.Format("记录集表%s已不存在", static_cast<LPCTSTR>(entry.csTableName));
  TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
  return FALSE;
}

int CKRB::CreateTable(const CString& name, CString& strError) {
  // Committed before it goes: a failure keeps the rows waiting.
  CloseRecordset();
  try {
    m_pTable = nullptr;
    m_pTable.CreateInstance();
    m_pTable->PutName(name);
    ado::ColumnsPtr columns = m_pTable->GetColumns();
    for (int i = 0; i < kColumnCount; ++i)
      columns->Append(m_aryColumnName[i], static_cast<ado::DataTypeEnum>(kRecordColumns[i].type),
                      kRecordColumns[i].size);
    m_pTables->Append(m_pTable);
    m_tableByName[name.str()] = m_pTable;
  } catch (const _com_error& e) {
    // A database that cannot be reached now is an outage, not a refusal:
    // the rows wait for it.
    if (IsOutage(e)) throw;
    // Made meanwhile by another recorder of the prefix that met the same
    // window at the same moment: that table takes this store's rows too.
    if (e.Error() == ado::kErrTableExists && TookTableMadeElsewhere(name)) return 1;
    strError = ErrorText(" Source :  %s description : %s ", e);
    TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
    TRACE("20080318 Error 2: %s\n", static_cast<LPCTSTR>(strError));
    return 0;
  }
  return 1;
}

bool CKRB::TookTableMadeElsewhere(const CString& name) {
  try {
    ReadTables();
  } catch (const _com_error& e) {
    if (IsOutage(e)) throw;
    return false;
  }
  m_pTable = FindTable(name);
  if (!m_pTable) return false;
  TRACE("CKRB: the table %s was made by another recorder; it is used\n", static_cast<LPCTSTR>(name));
  return true;
}

void CKRB::PruneTables(const TableInfo* current, CString& strError) {
  TRACE("\n20080318 CKRB.AddTable: m_aryTableInfo %d > m_uFileNum %d Del", static_cast<int>(m_aryTableInfo.GetSize()),
        static_cast<int>(m_uFileNum));
  const TableInfo* chosen = m_aryTableInfo.ChooseTableToPrune(current);
  if (!chosen) return;
  const CString target = chosen->csTableName;
  TRACE("\n20080318 CKRB.AddTable: %s Del", static_cast<LPCTSTR>(target));
  // The store's own list says where the table is; it is not read again
  // from the database, so the cost does not grow with the tables kept. One
  // dropped behind the store's back is found out by the drop itself and,
  // like one the database no longer lists, is left in the list of record
  // sets (the next prune chooses it again).
  const ado::TablePtr table = FindTable(target);
  const long n = table ? m_pTables->GetCount() : 0;
  for (short j = 0; j < n && j >= 0; ++j) {
    if (m_pTables->GetItem(j).get() != table.get()) continue;
    TRACE("\n20080318 CKRB.AddTable: Same csTableName, %d", static_cast<int>(j));
    try {
      m_pTables->Delete(j);
      m_tableByName.erase(target.str());
      TRACE("\n20080401 Line %d m_aryTableInfo.Remove(%s)", __LINE__, static_cast<LPCTSTR>(target));
      m_aryTableInfo.Remove(chosen);
    } catch (const _com_error& e) {
      if (e.Error() == ado::kErrNoSuchTable) {
        TRACE("CKRB: the table %s to prune has gone\n", static_cast<LPCTSTR>(target));
        return;
      }
      strError = ErrorText(" Source :  %s description : %s ", e);
      TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
      TRACE("20080318 Error 3: %s\n", static_cast<LPCTSTR>(strError));
    }
    return;
  }
  TRACE("CKRB: the table %s to prune is not listed\n", static_cast<LPCTSTR>(target));
}

// This prefix's tables, filtered by the database. The catalog is walked with
// a 16-bit index.
void CKRB::ReadTables() {
  m_pTables = m_pCatalog->GetTables();
  m_tableByName.clear();
  const long n = m_pTables->GetCount();
  for (short i = 0; i < n && i >= 0; ++i) {
    ado::TablePtr table = m_pTables->GetItem(i);
    m_tableByName[table->GetName().str()] = table;
  }
}

// Among the tables as last read; one dropped behind the store's back since
// is found out when it is opened.
ado::TablePtr CKRB::FindTable(const CString& name) {
  const auto it = m_tableByName.find(name.str());
  return it == m_tableByName.end() ? ado::TablePtr() : it->second;
}

// A table found gone: the list is read again, so that it is not offered
// again and the positions match the database.
void CKRB::ForgetTable(const CString& name) {
  TRACE("CKRB: the table %s has gone\n", static_cast<LPCTSTR>(name));
  ReadTables();
}

bool CKRB::IsOutage(const _com_error& e) { return e.Error() == ado::kErrConnection || e.Error() == ado::kErrTimeout; }

// ---- One row: where it goes, and its values ----

// The rules of a record's way: the current table, an earlier table that
// covers its time, or a new record set; then the row. Throws what keeps the
// row from the database.
int CKRB::PlaceRow(const CExtractInfo& info, CString& strError) {
  const CTime t = info.tRecord;
  if (!(m_tStart <= t && t <= m_tEnd)) {
    if (m_aryTableInfo.IsEmpty()) {
      strError = "非正常错误";
      TRACE("CKRB::AddFields Error: %s\n", static_cast<LPCTSTR>(strError));
      return 0;
    }
    // Of several tables of the window, the last one made, as at start-up:
    // late records then fill it instead of making a table each.
    if (const TableInfo* found = m_aryTableInfo.FindCoveringTable(t)) {
      const int written = WriteSwitchedRow(*found, info, strError);
      if (written >= 0) return written;
      // A row whose earlier table has gone since it was accepted gets a
      // record set of its own, as an unlisted time does.
    }
    InterlockedExchange(&m_lTableNo, 0);
    if (m_pRecordset) {
      CommitRows(strError);
      TRACE("CKRB::AddFields End Update When TimeUp. ");
    }
    if (AddTable(t, strError) != 1) return 0;
  }
  return WriteRow(info, strError);
}

// The row of a switch to an earlier table is stored at once, on its own:
// its insert is what tells that the table is still there, and it costs the
// round trip that asking would have cost. -1 when the table has gone: the
// row is not stored and the store stays where it was.
int CKRB::WriteSwitchedRow(const TableInfo& found, const CExtractInfo& info, CString& strError) {
  const TableInfo entry = found;
  const ado::TablePtr table = m_pTable;
  const CString current = m_csCurTable;
  const CTime start = m_tStart, end = m_tEnd;
  const LONG tableNo = m_lTableNo;
  if (!SwitchToTable(entry)) return -1;
  m_tStart = entry.tStart;
  m_tEnd = entry.tEnd;
  InterlockedExchange(&m_lTableNo, static_cast<LONG>(entry.uTableNo));
  try {
    return WriteRow(info, strError, true);
  } catch (const _com_error& e) {
    if (e.Error() != ado::kErrNoSuchTable) throw;
    // Only this row was waiting: the switch committed what came before.
    m_aryPending.clear();
    m_aryPendingSeq.clear();
    if (m_pRecordset) {
      m_pRecordset->Close();
      m_pSpareRecordset = m_pRecordset;
    }
    m_pRecordset = nullptr;
    m_nAddCount = 0;
    m_pTable = table;
    m_csCurTable = current;
    m_tStart = start;
    m_tEnd = end;
    InterlockedExchange(&m_lTableNo, tableNo);
    ForgetTable(entry.csTableName);
    return -1;
  }
}

// Opening the table tells whether it is still there as far as this session
// knows: one it has not opened before and that was dropped behind the
// store's back fails to open, and the current table stays as it was.
int CKRB::SwitchToTable(const TableInfo& entry) {
  ado::TablePtr found = FindTable(entry.csTableName);
  if (!found) return 0;
  ado::RecordsetPtr opened;
  try {
    opened = OpenRecordsetOn(found);
  } catch (const _com_error& e) {
    if (e.Error() != ado::kErrNoSuchTable) throw;
    ForgetTable(entry.csTableName);
    return 0;
  }
  CloseRecordset();
  m_pTable = found;
  m_csCurTable = m_pTable->GetName();
  m_pRecordset = opened;
  m_nLastCommitMs = fw::CoarseMonotonicMs();
  return 1;
}

ado::RecordsetPtr CKRB::OpenRecordsetOn(const ado::TablePtr& table) {
  // The record set closed last is opened again when there is one: on a
  // table of the same columns it keeps what it made for them (their names,
  // their texts' conversions), which a switch would make again.
  ado::RecordsetPtr rs = m_pSpareRecordset;
  m_pSpareRecordset = nullptr;
  if (!rs) rs.CreateInstance();
  try {
    rs->Open(table->GetName(), m_pConnection, ado::adOpenStatic, ado::adLockOptimistic, ado::adCmdTable);
  } catch (...) {
    m_pSpareRecordset = rs;
    throw;
  }
  return rs;
}

void CKRB::OpenRecordset() {
  m_pRecordset = OpenRecordsetOn(m_pTable);
  m_nLastCommitMs = fw::CoarseMonotonicMs();
}

// A full table continues in the next number of its window.
void CKRB::RollOverFullTable(CString& strError) {
  InterlockedIncrement(&m_lTableNo);
  TRACE("CKRB::AddFields New Table \n");
  // Its result is not tested: the row goes to whichever table m_pTable
  // holds afterwards.
  AddTable(m_tStart, strError);
  CloseRecordset();
  OpenRecordset();
}

void CKRB::PutRowValues(const CExtractInfo& info) {
  const ado::FieldsPtr fields = m_pRecordset->GetFields();
  // Inlined: eight puts a row, each a lookup that is a compare or two.
  const auto put = [&](int column, const _variant_t& v) __attribute__((always_inline)) {
    fields->GetItem(m_aryColumnName[column])->PutValue(v);
  };
  const auto putText = [&](int column, std::string_view text) __attribute__((always_inline)) {
    fields->GetItem(m_aryColumnName[column])->PutText(text);
  };
  putText(kColEvent, info.csEventName.view());
  putText(kColTag, info.csTagName.view());
  // Each column once: the value columns of the other types take their
  // defaults.
  const int type = info.nTagType;
  put(kColInt, type == kTagInt ? info.nValue : 0);
  put(kColReal, type == kTagReal ? info.dValue : 0.0);
  putText(kColString, type == kTagString ? info.csValue.view() : std::string_view(" "));
  // The type text of a row: the text line's padded field for booleans and
  // integers, the bare name for reals and strings, as the tables have
  // always held them (readers drop the blanks).
  switch (type) {
    case kTagBool:
      putText(kColType, TypeField(kTagBool));
      putText(kColBool, info.bValue ? "ON" : "OFF");
      break;
    case kTagInt:
      putText(kColType, TypeField(kTagInt));
      putText(kColBool, "");
      break;
    case kTagReal:
    case kTagString:
      putText(kColType, kTagTypeNames[type]);
      putText(kColBool, "");
      break;
    default:
      break;
  }
  char timeText[kRecordTimeText];
  m_timeFormat.Format(info.tRecord.GetTime(), timeText);
  putText(kColTime, std::string_view(timeText, sizeof timeText));
}

int CKRB::WriteRow(const CExtractInfo& info, CString& strError, bool commitNow) {
  try {
    if (!m_pRecordset) OpenRecordset();
    if (m_pRecordset->GetRecordCount() >= kTableFull) RollOverFullTable(strError);
  } catch (const _com_error& e) {
    // No table to open at all: a store whose start failed. Anything else
    // keeps the row waiting.
    if (e.Error() != ado::kErrInvalidPointer) throw;
    return RowError(e, strError);
  }

  try {
    m_pRecordset->AddNew();
    PutRowValues(info);
  } catch (const _com_error& e) {
    // A row refused while its values were put must not ride into the next
    // commit half filled; it is not stored.
    if (m_pRecordset) {
      try {
        m_pRecordset->CancelUpdate();
      } catch (const _com_error&) {
      }
    }
    // A column missing is the table's fault, not the row's: the rows wait
    // until a new session finds the table usable, or another table.
    if (e.Error() == ado::kErrNoSuchColumn) throw;
    return RowError(e, strError);
  }
  m_aryPending.push_back(info);
  m_aryPendingSeq.push_back(m_nPlacingSeq);

  TRACE("RC: %d, ", static_cast<int>(m_pRecordset->GetRecordCount()));
  ++m_nAddCount;
  const int64_t now = fw::CoarseMonotonicMs();
  if (commitNow) {
    CommitRows(strError);
    // The first row of its table's batch: the batch of rows that follow
    // still counts it, as it would have without the early commit.
    m_nAddCount = 1;
    return 1;
  }
  if (m_pRecordset->GetRecordCount() >= kCommitEachRow || m_nAddCount >= kForwardBatch ||
      now - m_nLastCommitMs >= kCommitEveryMs)
    CommitRows(strError);
  return 1;
}

int CKRB::RowError(const _com_error& e, CString& strError) {
  strError = ErrorText("CKRB::AddFields Source :  %s description : %s ", e);
  TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
  TRACE("20080318 Error 4: %s\n", static_cast<LPCTSTR>(strError));
  return 0;
}

// Commits the rows added since the last commit, with the spool number of
// the last of them as the progress mark. A commit that stored nothing
// throws and the rows stay waiting in the spool. Rows the database refused
// while it stored the others go to the spool's rejected file with its
// reason, and strError counts them; FALSE when there were any.
BOOL CKRB::CommitRows(CString& strError) {
  if (!m_pRecordset) return TRUE;
  BOOL allStored = TRUE;
  const uint64_t mark = m_aryPendingSeq.empty() ? 0 : m_aryPendingSeq.back();
  try {
    if (mark && !m_csSpoolKey.IsEmpty()) m_pRecordset->PutProgress(m_csSpoolKey, static_cast<int64_t>(mark));
    m_pRecordset->Update();
  } catch (const _com_error& e) {
    // No row refused on its own: the whole commit failed and the rows wait.
    const std::vector<long> refused = m_pRecordset->GetRefusedRows();
    if (refused.empty()) throw;
    const CString reason = ErrorText("Source :  %s description : %s", e);
    for (long i : refused) {
      if (i < 0 || static_cast<size_t>(i) >= m_aryPending.size()) continue;
      const size_t at = static_cast<size_t>(i);
      TRACE("Error: the database refused the row of %s: %s\n",
            static_cast<LPCTSTR>(m_aryPending[at].tRecord.Format(kRecordTimeFormat)),
            static_cast<LPCTSTR>(e.Description()));
      RejectRow(m_aryPending[at], at < m_aryPendingSeq.size() ? m_aryPendingSeq[at] : 0, reason);
    }
    strError.Format("CKRB::AddFields %d行被数据库拒绝: Source :  %s description : %s ",
                    static_cast<int>(refused.size()), static_cast<LPCTSTR>(e.Source()),
                    static_cast<LPCTSTR>(e.Description()));
    TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
    allStored = FALSE;
  }
  if (mark > m_nCommittedSeq) m_nCommittedSeq = mark;
  NoteCommitConfirmed();
  m_aryPending.clear();
  m_aryPendingSeq.clear();
  m_nAddCount = 0;
  m_nLastCommitMs = fw::CoarseMonotonicMs();
  return allStored;
}

// Every close of the record set commits first.
void CKRB::CloseRecordset() {
  if (!m_pRecordset) return;
  CString ignored;  // what is refused at this commit is traced
  CommitRows(ignored);
  m_pRecordset->Close();
  m_pSpareRecordset = m_pRecordset;
  m_pRecordset = nullptr;
  m_nAddCount = 0;
}

// ---- While the database cannot take rows ----

// The record set goes without a commit: its rows are still in the spool,
// and the next session sends them again from the last mark.
void CKRB::DropUncommitted() {
  if (m_pRecordset) {
    try {
      m_pRecordset->Close();
    } catch (const _com_error&) {
    }
    m_pRecordset = nullptr;
  }
  m_aryPending.clear();
  m_aryPendingSeq.clear();
  m_nAddCount = 0;
}

// The session goes; the rows from m_nCommittedSeq + 1 wait in the spool and
// the next try, a second on, reads them again.
void CKRB::EnterOutage(const _com_error& e) {
  const bool first = !m_bDbDown;
  m_bDbDown = true;
  m_csDbError = ErrorText(" Source :  %s description : %s ", e);
  DropUncommitted();
  m_nLastAttemptMs = fw::CoarseMonotonicMs();
  m_bReadFresh = true;
  if (!first) return;
  std::lock_guard<std::mutex> hold(m_forwardMutex);
  const uint64_t waiting = m_spool.GetLastSeq() > m_nCommittedSeq ? m_spool.GetLastSeq() - m_nCommittedSeq : 0;
  CString text;
  text.Format("CKRB::AddFields%s(%llu行等待写入数据库)", static_cast<LPCTSTR>(m_csDbError),
              static_cast<unsigned long long>(waiting));
  PostNotice(text);
}

namespace {

// Characters of a code page 936 text, or -1 when it holds a NUL or bytes
// that are no character.
long Cp936Characters(const CString& text) {
  if (std::memchr(text.GetString(), '\0', static_cast<size_t>(text.GetLength()))) return -1;
  std::string utf8;
  if (!fw::TryCp936ToUtf8(text.view(), utf8)) return -1;
  long n = 0;
  for (char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

// What the data-access layer refuses when a value is put, for rows that are
// kept without a record set to put them into.
BOOL CKRB::CheckRowValues(const CExtractInfo& info, CString& strError) {
  const auto checkText = [&](int column, const CString& text) {
    const long n = Cp936Characters(text);
    if (n >= 0 && n <= kRecordColumns[column].size) return true;
    if (n < 0)
      strError.Format("CKRB::AddFields Source :  %s description : %s: 文本含有空字符或无效的代码页936字节 ",
                      static_cast<LPCTSTR>(m_csProviderName), static_cast<LPCTSTR>(m_aryColumnName[column]));
    else
      strError.Format("CKRB::AddFields Source :  %s description : %s: 文本长%ld个字符, 超过%ld ",
                      static_cast<LPCTSTR>(m_csProviderName), static_cast<LPCTSTR>(m_aryColumnName[column]), n,
                      kRecordColumns[column].size);
    TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
    return false;
  };
  if (!checkText(kColEvent, info.csEventName) || !checkText(kColTag, info.csTagName)) return FALSE;
  if (info.nTagType == kTagString && !checkText(kColString, info.csValue)) return FALSE;
  const bool storable = !(std::isnan(info.dValue) && !m_bStoresNaN) && !(std::isinf(info.dValue) && !m_bStoresInfinity);
  if (info.nTagType == kTagReal && !storable) {
    strError.Format("CKRB::AddFields Source :  %s description : %s: 数据库不能保存此实数 ",
                    static_cast<LPCTSTR>(m_csProviderName), static_cast<LPCTSTR>(m_aryColumnName[kColReal]));
    TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
    return FALSE;
  }
  return TRUE;
}

// A fresh session on the same connection string; the old one is let go
// without calls. The current table is looked up again: when it has gone,
// the window's next record set is made for the rows.
void CKRB::Reconnect() {
  m_pRecordset = nullptr;
  m_pSpareRecordset = nullptr;
  m_pTable = nullptr;
  ado::ConnectionPtr connection;
  connection.CreateInstance();
  connection->Open(m_csSavePath, CString(), CString(), ado::adOptionUnspecified);
  ado::CatalogPtr catalog;
  catalog.CreateInstance();
  catalog->PutActiveConnection(connection);
  catalog->PutNamePrefix(m_csPrefix);
  {
    // From now on Close can interrupt what this session waits for.
    std::lock_guard<std::mutex> hold(m_forwardMutex);
    m_pLiveConnection = connection;
  }
  m_pConnection = connection;
  m_pCatalog = catalog;
  ReadTables();
  if (m_csCurTable.IsEmpty()) return;
  m_pTable = FindTable(m_csCurTable);
  if (m_pTable) return;
  TRACE("Error: the table %s has gone; its window continues in the next number\n", static_cast<LPCTSTR>(m_csCurTable));
  InterlockedIncrement(&m_lTableNo);
  CString e;
  if (AddTable(m_tStart, e) != 1) throw _com_error(ado::kErrFail, CString(kOwnSource), e);
}

void CKRB::CloseDatabase() {
  // The worker forwards what it can in the time Close allows; the rest
  // stays in the spool for the next start.
  StopForwarding();
  m_pRecordset = nullptr;
  m_pSpareRecordset = nullptr;
  m_pTable = nullptr;
  m_pCatalog = nullptr;
  m_pTables = nullptr;
  m_tableByName.clear();
  m_bDbDown = false;
  if (m_pConnection) {
    ado::ConnectionPtr connection = m_pConnection;
    m_pConnection = nullptr;
    try {
      if (connection->GetState() == ado::adStateOpen) connection->Close();
    } catch (const _com_error&) {
    }
  }
  CString spoolError;
  const uint64_t waiting = m_spool.GetLastSeq() > m_nCommittedSeq ? m_spool.GetLastSeq() - m_nCommittedSeq : 0;
  const CString folder = m_spool.GetFolder();
  if (m_spool.IsOpen()) {
    const uint64_t acked = std::min<uint64_t>(m_nCommittedSeq, m_spool.GetSyncedSeq());
    if (!m_spool.Acknowledge(acked, spoolError)) TRACE("Error: %s\n", static_cast<LPCTSTR>(spoolError));
    spoolError.Empty();
    if (!m_spool.Close(spoolError)) {
      // The spool could not make its last rows durable: they may be lost.
      CString d;
      d.Format("%llu行未能写入数据库, 本地缓存也不能保证保存:%s", static_cast<unsigned long long>(waiting),
               static_cast<LPCTSTR>(spoolError));
      TRACE("Error: %s\n", static_cast<LPCTSTR>(d));
      throw _com_error(ado::kErrFail, CString(kOwnSource), d);
    }
  }
  if (waiting)
    TRACE("CKRB: %llu rows wait in the spool %s; the next start with this connection and prefix forwards them\n",
          static_cast<unsigned long long>(waiting), static_cast<LPCTSTR>(folder));
}

void CKRB::CloseBinding() {
  // What a failed InitializeData or Close left behind goes without further
  // calls to the database.
  if (m_pRecordset) {
    m_pRecordset->Close();
  }
  m_pRecordset = nullptr;
  m_pTable = nullptr;
  m_pCatalog = nullptr;
  m_pTables = nullptr;
  m_tableByName.clear();
  m_pConnection = nullptr;
  m_aryPending.clear();
  m_aryPendingSeq.clear();
  m_bDbDown = false;
  if (m_spool.IsOpen()) {
    CString ignored;  // a spool is only open here when its worker never started
    m_spool.Close(ignored);
  }
  if (m_fileRecord.IsOpen()) m_fileRecord.Close();
}
