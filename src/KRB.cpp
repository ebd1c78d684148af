// The store: lifecycle, record-set names, text-mode record sets and the
// choice between current, earlier and new record sets. Database-mode
// branches are in KRBDatabase.cpp.
#include "KRB.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "RecordLine.h"
#include "RecordSchema.h"
#include "RecordSetRules.h"

namespace {

// Appending: another recorder may write the same file, and every flush must
// land at the real end, never over its lines.
const UINT kTextOpenFlags = CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite | CFile::shareDenyRead |
                            CFile::typeText | CFile::modeAppend;
const char kSwitchOpenError[] = "CKRB::AddFields Couldn't open %s file:\n\t%s";

// While records arrive, what is buffered goes to the file at least this
// often, so a crash of the host loses at most about a second of records. A
// little under a second: the coarse clock moves in ticks and is read only
// every few records.
const int64_t kFlushEveryMs = 900;
// Records of one second are many on a fast plant: the clock is read when
// the record's second changes, else every this many records.
const int kClockReadEvery = 8;

// A file whose last line has no line end (a crash, a refused write) would
// have the next line glued to it: end that line first.
// len is the file's length on disk. The last byte is looked at first: it
// mostly ends a line, and then nothing else needs asking.
void EndCutLine(CFile& file, int64_t len) {
  // A file that keeps growing while nobody holds it is written by something
  // else entirely: it is left as it is.
  for (int look = 0; look < 8; ++look) {
    if (len == 0) return;
    char last = 0;
    if (file.ReadAt(len - 1, &last, 1) != 1 || last == '\n') return;
    // Another recorder writing the file ended any cut line when it opened it;
    // and its tail, read while it writes, may show half of one of its flushes.
    if (file.IsLockedElsewhere()) return;
    // Nobody else holds it now, but one may have closed it just after the
    // length was read, with the rest of that flush written meanwhile: the
    // line is cut only if the length still stands.
    const int64_t now = file.GetLengthOnDisk();
    if (now == len) {
      file.WriteThrough("\r\n", 2);
      return;
    }
    len = now;
  }
}

// Whether a window ending at tEnd ends after 9999-12-31 23:59:59 local
// time, the last a name can hold. No zone is 26 hours from UTC, so an end a
// day or more before that instant in UTC is before it in every zone, and the
// zone code is not asked: far past a zone's last listed change, the C
// library reads its rule anew at every call, several microseconds.
bool EndsAfterLastName(CTime tEnd) {
  constexpr int64_t kLastUtc = 253402300799;  // 9999-12-31 23:59:59 UTC
  if (tEnd.GetTime() < kLastUtc - 26 * 3600) return false;
  return tEnd > CTime(9999, 12, 31, 23, 59, 59);
}

CString FormatTime(const CTime& t) { return t.Format(kRecordTimeFormat); }

// The system's text for a failed open, cut to the 1024 bytes the messages
// allow.
CString FileErrorText(const CFileException& e) {
  char text[1024];
  e.GetErrorMessage(text, sizeof text);
  return CString(text);
}

}  // namespace

CKRB::CKRB() {
  m_aryColumnName.SetSize(kColumnCount);
  for (int i = 0; i < kColumnCount; ++i) m_aryColumnName[i] = kRecordColumns[i].pszName;
}

CKRB::~CKRB() {
  // Nothing may escape destruction: what Close raises is traced and dropped.
  try {
    Close();
  } catch (const ado::_com_error& e) {
    TRACE("CKRB::~CKRB Close: Source :  %s description : %s \n", static_cast<LPCTSTR>(e.Source()),
          static_cast<LPCTSTR>(e.Description()));
  } catch (CException* e) {
    char text[1024];
    e->GetErrorMessage(text, sizeof text);
    TRACE("CKRB::~CKRB Close: %s\n", text);
    e->Delete();
  } catch (...) {
    TRACE("CKRB::~CKRB Close: unknown exception\n");
  }
}

CString CKRB::SaveFolder() const {
  if (m_csSavePath.IsEmpty()) return CString(kDefaultSaveFolder);
  CString folder = m_csSavePath;
  if (folder[folder.GetLength() - 1] != '/') folder += '/';
  return folder;
}

int CKRB::InitializeData(CString strSavePath, CString strPrefix, UINT uSaveType, UINT uPeriod, UINT uFileNum,
                         CString& strError) {
  TRACE("\n20080318 CKRB::InitializeData");
  const CTime tNow = CTime::GetCurrentTime();

  if (m_bInitialized) Close();
  CloseBinding();
  m_csSavePath.Empty();
  m_csCurTable.Empty();
  m_csPrefix.Empty();
  m_tStart = m_tEnd = CTime();
  m_uSaveType = m_uPeriod = m_uFileNum = 0;
  InterlockedExchange(&m_lTableNo, 0);
  InterlockedExchange(&m_bInitialized, 0);
  m_aryTableInfo.RemoveAll();
  m_uNamePeriod = uPeriod ? uPeriod : 1;

  // The prefix becomes part of a file's path and of a table's name: a "/"
  // would move the file elsewhere, a NUL would cut the name.
  if (IsRecordMode(uSaveType) &&
      (strPrefix.Find('/') >= 0 || std::memchr(strPrefix.GetString(), '\0', strPrefix.GetLength()))) {
    strError = "记录集前缀不能含有\"/\"或空字符";
    TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
    return FALSE;
  }
  // A window must end by 9999-12-31 23:59:59 to be named in 14 digits.
  if (IsRecordMode(uSaveType) && EndsAfterLastName(WindowEnd(tNow, uPeriod))) {
    strError.Format("记录周期%u小时过长: 记录集将结束于9999-12-31 23:59:59之后", uPeriod);
    TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
    return FALSE;
  }

  if (uSaveType == kRecordModeDatabase) {
    if (!ListTables(strSavePath, strPrefix, strError)) return FALSE;
  } else if (uSaveType == kRecordModeText) {
    m_csSavePath = strSavePath;  // SaveFolder() reads it
    m_csPrefix = strPrefix;
    ListTextRecordSets(SaveFolder());
    m_csSavePath.Empty();
  } else {
    strError = "信息保存的库类型错误";
    TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
    return FALSE;
  }

  InterlockedExchange(&m_bInitialized, 1);
  m_uSaveType = uSaveType;
  m_csSavePath = strSavePath;
  m_csPrefix = strPrefix;
  m_uPeriod = uPeriod;
  InterlockedExchange(&m_lTableNo, 0);
  m_uFileNum = (uFileNum == 0 || uFileNum > 1000) ? 1000 : uFileNum;

  const int continued = ContinueRecordSet(tNow, strError);
  if (!continued || uSaveType != kRecordModeDatabase) return continued;
  // From here the worker owns the session.
  if (StartForwarding(strError)) return TRUE;
  CloseBinding();
  ForgetBinding();
  return FALSE;
}

void CKRB::ListTextRecordSets(const CString& folder) {
  CFileFind finder;
  BOOL more = finder.FindFile(folder + "*" + kRecordSetExtension);
  // Filled again for each name, in the same room: a folder of a hundred
  // thousand sets makes a string only for each set it keeps.
  CString title;
  while (more) {
    more = finder.FindNextFile();
    if (finder.IsDots()) continue;
    const std::string_view name = finder.GetFileNameView();
    const std::string_view bare = finder.GetFileTitleView();
    title.Empty();
    title.Append(bare.data(), static_cast<int>(bare.size()));
    TableInfo info;
    if (!AnalyseTableName(title, info)) continue;
    info.csTableName = folder;
    info.csTableName.Append(name.data(), static_cast<int>(name.size()));
    TRACE("\n20080401 Line %d m_aryTableInfo.Add(%s)", __LINE__, static_cast<LPCTSTR>(info.csTableName));
    m_aryTableInfo.AddListed(std::move(info));
  }
  finder.Close();
}

int CKRB::ContinueRecordSet(CTime tNow, CString& strError) {
  if (m_uSaveType == kRecordModeDatabase) {
    const int r = ContinueTable(tNow, strError);
    if (r >= 0) return r;
  } else {
    if (const TableInfo* e = m_aryTableInfo.FindCoveringEntry(tNow)) {
      m_tStart = e->tStart;
      m_tEnd = e->tEnd;
      m_csCurTable = e->csTableName;
      return OpenCurrentFile("Couldn't open %s file:\n\t%s", "Error: ", strError);
    }
  }
  return AddTable(tNow, strError);
}

// Opens the current record set's file; on failure the message is the
// format ("…Couldn't open %s file:\n\t%s") with the path and the system's
// text, traced after `trace`.
BOOL CKRB::OpenCurrentFile(const char* format, const char* trace, CString& strError) {
  CFileException fe;
  if (OpenRecordFile(m_csCurTable, fe)) return TRUE;
  strError.Format(format, static_cast<LPCTSTR>(m_csCurTable), static_cast<LPCTSTR>(FileErrorText(fe)));
  TRACE("%s%s\n", trace, static_cast<LPCTSTR>(strError));
  return FALSE;
}

int CKRB::OpenRecordFile(const CString& path, CFileException& e) {
  if (m_fileRecord.IsOpen()) m_fileRecord.Close();
  if (!m_fileRecord.Open(path, kTextOpenFlags, &e)) return FALSE;
  m_fileRecord.SetFlushCheck(&CKRB::RemakeRemovedFile, this);
  m_nLastFlushMs = fw::CoarseMonotonicMs();
  // Just opened for appending, nothing buffered: its end is the length on
  // disk, known without another call.
  EndCutLine(m_fileRecord, m_fileRecord.SeekToEnd());
  return TRUE;
}

// Runs before buffered lines go to the file: when the file (or its folder)
// was removed while open, they would go nowhere. The folder and the file are
// made again, with the header when the file is new, and the lines go there.
// If that fails, the flush fails as any refused write does.
void CKRB::RemakeRemovedFile(void* pContext, CFile& file) {
  if (!file.IsUnlinked()) return;
  (void)pContext;
  const CString path = file.GetFilePath();
  const int slash = path.ReverseFind('/');
  if (slash > 0) CreateFolderPath(path.Left(slash));
  // When nothing ever reached the removed file, the buffer still holds all
  // of it, its header included.
  const bool bAllBuffered = file.GetLengthOnDisk() == 0;
  CFileException fe;
  if (!file.Reopen(path, &fe)) {
    TRACE("Error: %s was removed while open and cannot be made again\n", static_cast<LPCTSTR>(path));
    AfxThrowFileException(fe.m_cause, fe.m_lOsError, path);
  }
  if (const int64_t len = file.GetLengthOnDisk())
    EndCutLine(file, len);  // made again meanwhile, by another recorder
  else if (!bAllBuffered)
    file.WriteThrough(kHeaderLineCrLf.data(), kHeaderLineCrLf.size() - 1);
  TRACE("CKRB: %s was removed while open; made again\n", static_cast<LPCTSTR>(path));
}

// "AB20080318080000_20080318095959_000" with prefix "AB" => window
// 2008-03-18 08:00:00 .. 09:59:59 local time.
BOOL CKRB::AnalyseTableName(const CString& strName, TableInfo& info) {
  return ParseRecordSetName(strName, m_csPrefix, m_uNamePeriod, m_nameTimes, info);
}

int CKRB::AddTable(CTime tStart, CString& strError) {
  if (!m_bInitialized) {
    strError = "未初始化";
    TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
    return 0;
  }
  if (m_uPeriod == 0) m_uPeriod = 1;
  const CTime tEnd = WindowEnd(tStart, m_uPeriod);
  const CString name = MakeRecordSetName(m_csPrefix, tStart, tEnd, m_lTableNo);
  TRACE("\n 20080318 CKRB.AddTable: NewTable= %s", static_cast<LPCTSTR>(name));
  // A set that start-up could not read back would never be continued or
  // pruned.
  if (!CanNameWindow(tStart, tEnd, m_uPeriod, m_nameTimes)) {
    strError.Format("记录时间%s无法用作记录集名称: 记录集须在1970年至9999年之间",
                    static_cast<LPCTSTR>(FormatTime(tStart)));
    TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
    return 0;
  }

  CString csName;
  if (m_uSaveType == kRecordModeDatabase) {
    if (!CreateTable(name, strError)) return 0;
    csName = name;
  } else if (m_uSaveType == kRecordModeText) {
    if (!CreateTextFile(name, csName, strError)) return 0;
  } else {
    strError = "创建表类型错误";
    TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
    return 0;
  }
  const TableInfo* current = RegisterRecordSet(tStart, tEnd, csName);

  // The new set is the current one: it is never pruned.
  if (ShouldPrune(m_aryTableInfo.GetSize(), m_uFileNum)) {
    if (m_uSaveType == kRecordModeDatabase)
      PruneTables(current, strError);
    else
      PruneText(current, strError);
  }
  return 1;
}

// Makes the save folder and the file of a new record set with its header;
// csPath receives the file's full path.
int CKRB::CreateTextFile(const CString& name, CString& csPath, CString& strError) {
  m_csSavePath = SaveFolder();
  CString folder = m_csSavePath.Left(m_csSavePath.ReverseFind('/'));
  if (folder.IsEmpty()) folder = "/";
  if (!CreateFolderPath(folder)) {
    strError = "路径" + m_csSavePath + "无法创建.";
    TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
    return 0;
  }
  csPath = m_csSavePath + name + kRecordSetExtension;
  CFileException fe;
  if (!OpenRecordFile(csPath, fe)) {
    strError.Format("Couldn't open %s file:\n\t%s", static_cast<LPCTSTR>(csPath),
                    static_cast<LPCTSTR>(FileErrorText(fe)));
    TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
    return 0;
  }
  // An existing file of that name gets the header after its content.
  m_fileRecord.SeekToEnd();
  m_fileRecord.WriteString(kHeaderLineLf.data(), kHeaderLineLf.size() - 1);
  return 1;
}

// The new record set joins the list and becomes the current one.
const TableInfo* CKRB::RegisterRecordSet(CTime tStart, CTime tEnd, const CString& csName) {
  TableInfo info;
  info.tStart = tStart;
  info.tEnd = tEnd;
  info.csTableName = csName;
  info.uTableNo = static_cast<UINT>(m_lTableNo);
  const TableInfo* kept = m_aryTableInfo.Add(info);
  TRACE("\n20080401 Line %d m_aryTableInfo.Add(%s)", __LINE__, static_cast<LPCTSTR>(csName));
  m_tStart = tStart;
  m_tEnd = tEnd;
  m_csCurTable = csName;
  return kept;
}

void CKRB::PruneText(const TableInfo* current, CString& strError) {
  const TableInfo* chosen = m_aryTableInfo.ChooseTextSetToPrune(current);
  if (!chosen) return;
  const CString path = chosen->csTableName;
  try {
    CFile::Remove(path);
  } catch (CFileException* e) {
    const bool gone = e->m_cause == CFileException::fileNotFound;
    e->Delete();
    // A file that is already gone needs no removing; keeping its entry
    // would choose it again at every prune and keep all others forever.
    if (!gone) {
      strError.Format(" File :  %s \n cannot be removed. ", static_cast<LPCTSTR>(path));
      TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
      return;
    }
  }
  TRACE("\n20080401 Line %d m_aryTableInfo.Remove(%s)", __LINE__, static_cast<LPCTSTR>(path));
  m_aryTableInfo.Remove(chosen);
}

// A record outside the current window: the record set whose window holds
// it becomes the current one, or a new one is made for it. Apart, so that a
// record of the current window costs no more than its checks and its line.
BOOL CKRB::MoveToWindowOf(CTime t, CString& strError) {
  if (m_aryTableInfo.IsEmpty()) {
    strError = "非正常错误";
    TRACE("CKRB::AddFields Error: %s\n", static_cast<LPCTSTR>(strError));
    return FALSE;
  }
  if (const TableInfo* found = m_aryTableInfo.FindCoveringEntry(t)) {
    const TableInfo entry = *found;
    if (m_uSaveType == kRecordModeText) {
      m_csCurTable = entry.csTableName;
      if (!OpenCurrentFile(kSwitchOpenError, "CKRB::AddFields Error: ", strError)) return FALSE;
    }
    m_tStart = entry.tStart;
    m_tEnd = entry.tEnd;
    return TRUE;
  }
  InterlockedExchange(&m_lTableNo, 0);
  return AddTable(t, strError) == 1;
}

int CKRB::AddFields(CExtractInfo& info, CString& strError) {
  // A text record of the current window, which most are, goes straight to
  // its line: every other case, and tracing, take the full way.
  const CTime t = info.tRecord;
  if (m_uSaveType == kRecordModeText && m_tStart <= t && t <= m_tEnd && m_bInitialized && !fw::TraceEnabled())
    return WriteTextLine(info, strError);
  return AddFieldsInFull(info, strError);
}

int CKRB::AddFieldsInFull(CExtractInfo& info, CString& strError) {
  if (!m_bInitialized) {
    strError = "未初始化";
    TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
    return 0;
  }
  // The database's current window is the worker's: only the record's time
  // is traced here.
  if (m_uSaveType == kRecordModeDatabase) {
    TRACE("\n %s ", static_cast<LPCTSTR>(FormatTime(info.tRecord)));
    return SpoolRow(info, strError);
  }
  if (fw::TraceEnabled()) {
    TRACE("\n %s ", static_cast<LPCTSTR>(FormatTime(info.tRecord)));
    TRACE("\n start %s ", static_cast<LPCTSTR>(FormatTime(m_tStart)));
    TRACE("\n end %s \n", static_cast<LPCTSTR>(FormatTime(m_tEnd)));
  }

  const CTime t = info.tRecord;
  if (!(m_tStart <= t && t <= m_tEnd) && !MoveToWindowOf(t, strError)) return 0;

  if (m_uSaveType == kRecordModeText) return WriteTextLine(info, strError);
  strError = "创建表类型错误";
  TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
  return 0;
}

// While records arrive, the buffer goes out about once a second. Done before
// the record is added: a failing flush then refuses this record only, and
// the host that hears of it is not left with a record that lands later.
void CKRB::FlushWhenDue(CTime tRecord) {
  const int64_t t = tRecord.GetTime();
  if (t == m_nLastRecordTime && ++m_nSinceClockRead < kClockReadEvery) return;
  m_nLastRecordTime = t;
  m_nSinceClockRead = 0;
  const int64_t now = fw::CoarseMonotonicMs();
  if (now - m_nLastFlushMs < kFlushEveryMs) return;
  m_nLastFlushMs = now;
  m_fileRecord.Flush();
}

int CKRB::WriteTextLine(const CExtractInfo& info, CString& strError) {
  // After a switch that could not open its file, no file is open: the
  // current window's own file takes the record.
  if (!m_fileRecord.IsOpen()) {
    if (const TableInfo* e = m_aryTableInfo.FindWindow(m_tStart, m_tEnd)) m_csCurTable = e->csTableName;
    if (!OpenCurrentFile(kSwitchOpenError, "CKRB::AddFields Error: ", strError)) return 0;
  }
  FlushWhenDue(info.tRecord);

  // Fixed fields, the longest value text ("%f" of a huge real, or the
  // string) and the line end.
  const size_t need =
      kValueOffset + (info.nTagType == kTagString ? static_cast<size_t>(info.csValue.GetLength()) : 330) + 1;
  m_fileRecord.SeekToEnd();
  const auto writeTime = [this](int64_t t, char* out) __attribute__((always_inline)) { m_timeFormat.Format(t, out); };
  // Built straight into the file's buffer, with room for every "\n" to
  // widen; a line whose only line feed is its end gets its CR LF here.
  if (char* room = m_fileRecord.BeginAppend(2 * need)) {
    // Only the names and a string value can bring a line feed of their own;
    // their bytes are searched as they are copied, not the line: reading
    // back what was just written in pieces stalls.
    bool feed = false;
    size_t len = BuildRecordLine(info, room, feed, writeTime);
    if (!feed) {
      room[len - 1] = '\r';
      room[len++] = '\n';
    }
    m_fileRecord.EndAppend(len, !feed);
    return 1;
  }
  // A line longer than the buffer: built and widened here, then handed
  // over in one piece, so that no flush splits it.
  if (2 * need > m_lineCap) {
    m_lineCap = 2 * need;
    m_lineBuf.reset(new char[m_lineCap]);
  }
  char* const line = m_lineBuf.get();
  bool feed = false;
  const size_t len = BuildRecordLine(info, line + need, feed, writeTime);
  size_t out = 0;
  for (size_t i = 0; i < len; ++i) {
    const char c = line[need + i];
    if (c == '\n') line[out++] = '\r';
    line[out++] = c;
  }
  m_fileRecord.Write(line, static_cast<UINT>(out));
  return 1;
}

int CKRB::Close() {
  if (!m_bInitialized) return TRUE;
  if (m_uSaveType == kRecordModeDatabase) {
    try {
      CloseDatabase();  // raises what could not be stored
    } catch (...) {
      ForgetBinding();
      throw;
    }
  } else if (m_fileRecord.IsOpen()) {
    // A file that cannot take its buffered lines stays open with them, so
    // that a later Close can still write them.
    m_fileRecord.Close();
  }
  ForgetBinding();
  return TRUE;
}

void CKRB::ForgetBinding() {
  m_aryTableInfo.RemoveAll();
  TRACE("\n20080401 Line %d m_aryTableInfo.RemoveAll", __LINE__);
  m_csSavePath.Empty();
  m_csCurTable.Empty();
  m_tStart = m_tEnd = CTime();
  m_uSaveType = m_uPeriod = m_uFileNum = 0;
  m_nAddCount = 0;
  InterlockedExchange(&m_bInitialized, 0);
}

CString CKRB::GetSQLPassword() { return m_bPasswordSet == 1 ? m_csPassword : CString(); }

CString CKRB::GetTableName() {
  if (m_uSaveType != kRecordModeDatabase) return m_csCurTable;
  std::lock_guard<std::mutex> hold(m_forwardMutex);
  return m_worker.joinable() ? m_csShownTable : m_csCurTable;
}
