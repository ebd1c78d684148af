// The store: lifecycle, record-set names, text-mode record sets and the
// choice between current, earlier and new record sets. Database-mode
// branches are in KRBDatabase.cpp.
#include "KRB.h"

#include <charconv>
#include <cstring>

namespace {

const char kDefaultFolder[] = "/var/lib/ordella/";
const char kExtension[] = ".KRB";
const UINT kTextOpenFlags = CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite |
                            CFile::shareDenyRead | CFile::typeText;
const char kHeaderLine[] =
    "事件名                                            "
    "位号名                        "
    "位号类型  "
    "记录时间                 "
    "位号值\n";
const char kTimeFormat[] = "%Y.%m.%d %H:%M:%S";
const char kSwitchOpenError[] = "CKRB::AddFields Couldn't open %s file:\n\t%s";

CString FormatTime(const CTime& t) { return t.Format(kTimeFormat); }

// The system's text for a failed open, cut to the 1024 bytes the messages
// allow.
CString FileErrorText(const CFileException& e) {
  char text[1024];
  e.GetErrorMessage(text, sizeof text);
  return CString(text);
}

// Fills a name field that is spaces already: the name when it is at most
// `keep` bytes long, else its first `cut` bytes and "..." (the spaces after
// it are there). A cut that would split a two-byte character stops before
// it, so the field keeps its width with one more space at the end.
// (50 spaces, "ALM1", 45, 42) => "ALM1" + 46 spaces
void PutNameField(char* p, const CString& name, int keep, int cut) {
  const int len = name.GetLength();
  const char* s = name.GetString();
  if (len <= keep) {
    std::memcpy(p, s, static_cast<size_t>(len));
    return;
  }
  const int n = fw::Cp936SafeCut(s, len, cut);
  std::memcpy(p, s, static_cast<size_t>(n));
  std::memcpy(p + n, "...", 3);
}

}  // namespace

BOOL CreateFolderPath(CString strPath) {
  const auto isFolder = [](const CString& path) {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(path, &fd);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    // A folder with further attributes (read-only, hidden) is still a folder.
    return (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  };
  if (strPath.IsEmpty()) return FALSE;
  if (isFolder(strPath)) return TRUE;

  // "/a/b" => levels "", "/a", "/a/b"; the root is there already. Every level
  // of a relative path is made.
  CStringArray levels;
  for (int i = strPath.Find('/'); i >= 0; i = strPath.Find('/', i + 1)) levels.Add(strPath.Left(i));
  levels.Add(strPath);
  const INT_PTR first = strPath[0] == '/' ? 1 : 0;
  for (INT_PTR i = first; i < levels.GetSize(); ++i) {
    if (levels[i].IsEmpty()) continue;
    if (CreateDirectoryA(levels[i], nullptr)) SetFileAttributesA(levels[i], FILE_ATTRIBUTE_NORMAL);
  }
  return isFolder(strPath) ? TRUE : FALSE;
}

CKRB::CKRB() {
  static const char* const kColumns[8] = {"事件名",         "位号名",       "位号类型",     "记录时间",
                                          "位号值(布尔型)", "位号值(整型)", "位号值(实型)", "位号值(字符型)"};
  m_aryColumnName.SetSize(8);
  for (int i = 0; i < 8; ++i) m_aryColumnName[i] = kColumns[i];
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
  if (m_csSavePath.IsEmpty()) return CString(kDefaultFolder);
  CString folder = m_csSavePath;
  if (folder[folder.GetLength() - 1] != '/') folder += '/';
  return folder;
}

int CKRB::InitializeData(CString strSavePath, CString strPrefix, UINT uSaveType, UINT uPeriod,
                         UINT uFileNum, CString& strError) {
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
  m_uListPeriod = uPeriod ? uPeriod : 1;

  // The prefix becomes part of a file's path and of a table's name: a "/"
  // would move the file elsewhere, a NUL would cut the name.
  if ((uSaveType == 1 || uSaveType == 2) &&
      (strPrefix.Find('/') >= 0 || std::memchr(strPrefix.GetString(), '\0', strPrefix.GetLength()))) {
    strError = "记录集前缀不能含有\"/\"或空字符";
    TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
    return FALSE;
  }

  if (uSaveType == 2) {
    if (!ListTables(strSavePath, strPrefix, strError)) return FALSE;
  } else if (uSaveType == 1) {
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
  m_aryIndex.SetSize(1100, 100);

  return ContinueRecordSet(tNow, strError);
}

void CKRB::ListTextRecordSets(const CString& folder) {
  CFileFind finder;
  BOOL more = finder.FindFile(folder + "*" + kExtension);
  while (more) {
    more = finder.FindNextFile();
    if (finder.IsDots()) continue;
    TableInfo info;
    if (!AnalyseTableName(finder.GetFileTitle(), info)) continue;
    info.csTableName = folder + finder.GetFileName();
    m_aryTableInfo.Add(info);
    TRACE("\n20080401 Line %d m_aryTableInfo.Add(%s)", __LINE__, static_cast<LPCTSTR>(info.csTableName));
  }
  finder.Close();
}

int CKRB::ContinueRecordSet(CTime tNow, CString& strError) {
  if (m_uSaveType == 2) {
    const int r = ContinueTable(tNow, strError);
    if (r >= 0) return r;
  } else {
    for (INT_PTR i = 0; i < m_aryTableInfo.GetSize(); ++i) {
      const TableInfo& e = m_aryTableInfo[i];
      if (e.tStart <= tNow && tNow <= e.tEnd) {
        m_tStart = e.tStart;
        m_tEnd = e.tEnd;
        m_csCurTable = e.csTableName;
        return OpenCurrentFile("Couldn't open %s file:\n\t%s", "Error: ", strError);
      }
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
  return m_fileRecord.Open(path, kTextOpenFlags, &e);
}

// "AB20080318080000_20080318095959_000" with prefix "AB" => window
// 2008-03-18 08:00:00 .. 09:59:59 local time.
BOOL CKRB::AnalyseTableName(CString strName, TableInfo& info) {
  const int L = m_csPrefix.GetLength();
  if (strName.GetLength() != L + 33) return FALSE;
  // Another store's record sets are not ours, even with a prefix as long.
  if (std::memcmp(strName.GetString(), m_csPrefix.GetString(), static_cast<size_t>(L)) != 0) return FALSE;
  const char* tail = strName.GetString() + L;
  if (tail[14] != '_') return FALSE;
  for (int i = 0; i < 33; ++i) {
    if (i == 14 || i == 29) continue;
    if (tail[i] < '0' || tail[i] > '9') return FALSE;
  }
  return ParseWindow(tail, info);
}

namespace {

int Digits(const char* p, int n) {
  int v = 0;
  for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
  return v;
}

// The instants that the 14 digits "YYYYMMDDHHMMSS" name, or 0 of them when
// the digits are out of range or before 1970.
int NameInstants(fw::LocalTimeReader& reader, const char* p, int64_t out[2]) {
  const int year = Digits(p, 4), month = Digits(p + 4, 2), day = Digits(p + 6, 2);
  const int hour = Digits(p + 8, 2), minute = Digits(p + 10, 2), second = Digits(p + 12, 2);
  if (hour > 24 || day < 1 || day > 31 || month < 1 || month > 12 || year <= 1899 || minute > 60 ||
      second > 60)
    return 0;
  int n = reader.Instants(year, month, day, hour, minute, second, out);
  int kept = 0;
  for (int i = 0; i < n; ++i)
    if (out[i] >= 0) out[kept++] = out[i];
  return kept;
}

}  // namespace

BOOL CKRB::ParseWindow(const char* tail, TableInfo& info) {
  int64_t starts[2], ends[2];
  const int ns = NameInstants(m_nameTimes, tail, starts);
  if (ns == 0) return FALSE;
  info.tStart = CTime(starts[0]);
  const int ne = NameInstants(m_nameTimes, tail + 15, ends);
  if (ne == 0) return FALSE;

  // Inside the hour that a change from daylight saving repeats, a wall-clock
  // time has two readings. Take the pair that makes a window of whole hours
  // less one second, the store's own period first; else the earlier ones.
  const int64_t period = static_cast<int64_t>(m_uListPeriod ? m_uListPeriod : 1) * 3600;
  int bi = 0, bj = 0, bestScore = 0;
  for (int i = 0; i < ns; ++i) {
    for (int j = 0; j < ne; ++j) {
      const int64_t len = ends[j] - starts[i] + 1;
      const int score = len == period ? 2 : (len > 0 && len % 3600 == 0 ? 1 : 0);
      if (score > bestScore) {
        bestScore = score;
        bi = i;
        bj = j;
      }
    }
  }
  info.tStart = CTime(starts[bi]);
  info.tEnd = CTime(ends[bj]);
  return TRUE;
}

int CKRB::AddTable(CTime tStart, CString& strError) {
  if (!m_bInitialized) {
    strError = "未初始化";
    TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
    return 0;
  }
  if (m_uPeriod == 0) m_uPeriod = 1;
  const CTime tEnd = tStart + CTimeSpan(0, static_cast<int>(m_uPeriod - 1), 59, 59);

  char seq[16];  // the sequence text is local to the call: stores may run on other threads
  std::snprintf(seq, sizeof seq, "%03d", static_cast<int>(m_lTableNo));
  CString name = m_csPrefix;
  name += tStart.Format("%Y%m%d%H%M%S");
  name += '_';
  name += tEnd.Format("%Y%m%d%H%M%S");
  name += '_';
  name += seq;
  TRACE("\n 20080318 CKRB.AddTable: NewTable= %s", static_cast<LPCTSTR>(name));

  if (m_uSaveType == 2) {
    if (!CreateTable(name, tStart, tEnd, strError)) return 0;
  } else if (m_uSaveType == 1) {
    m_csSavePath = SaveFolder();
    CString folder = m_csSavePath.Left(m_csSavePath.ReverseFind('/'));
    if (folder.IsEmpty()) folder = "/";
    if (!CreateFolderPath(folder)) {
      strError = "路径" + m_csSavePath + "无法创建.";
      TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
      return 0;
    }
    if (m_fileRecord.IsOpen()) m_fileRecord.Close();
    const CString path = m_csSavePath + name + kExtension;
    CFileException fe;
    if (!m_fileRecord.Open(path, kTextOpenFlags, &fe)) {
      strError.Format("Couldn't open %s file:\n\t%s", static_cast<LPCTSTR>(path),
                      static_cast<LPCTSTR>(FileErrorText(fe)));
      TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
      return 0;
    }
    // An existing file of that name gets the header after its content.
    m_fileRecord.SeekToEnd();
    m_fileRecord.WriteString(kHeaderLine, sizeof kHeaderLine - 1);

    TableInfo info;
    info.tStart = tStart;
    info.tEnd = tEnd;
    info.csTableName = path;
    m_aryTableInfo.Add(info);
    TRACE("\n20080401 Line %d m_aryTableInfo.Add(%s)", __LINE__, static_cast<LPCTSTR>(path));
    m_tStart = tStart;
    m_tEnd = tEnd;
    m_csCurTable = path;
  } else {
    strError = "创建表类型错误";
    TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
    return 0;
  }

  if (m_aryTableInfo.GetSize() > static_cast<INT_PTR>(m_uFileNum)) {
    if (m_uSaveType == 2)
      PruneTables(strError);
    else
      PruneText(strError);
  }
  return 1;
}

void CKRB::PruneText(CString& strError) {
  INT_PTR chosen = 0;
  CTime earliest = m_aryTableInfo[0].tStart;
  for (INT_PTR i = 0; i < m_aryTableInfo.GetSize(); ++i) {
    if (m_aryTableInfo[i].tStart <= earliest) {
      chosen = i;
      earliest = m_aryTableInfo[i].tStart;
    }
  }
  const CString path = m_aryTableInfo[chosen].csTableName;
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
  TRACE("\n20080401 Line %d m_aryTableInfo.RemoveAt(%d) %s", __LINE__, static_cast<int>(chosen),
        static_cast<LPCTSTR>(path));
  m_aryTableInfo.RemoveAt(chosen);
}

int CKRB::AddFields(CExtractInfo& info, CString& strError) {
  if (!m_bInitialized) {
    strError = "未初始化";
    TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
    return 0;
  }
  if (fw::TraceEnabled()) {
    TRACE("\n %s ", static_cast<LPCTSTR>(FormatTime(info.tRecord)));
    TRACE("\n start %s ", static_cast<LPCTSTR>(FormatTime(m_tStart)));
    TRACE("\n end %s \n", static_cast<LPCTSTR>(FormatTime(m_tEnd)));
  }

  const CTime t = info.tRecord;
  if (!(m_tStart <= t && t <= m_tEnd)) {
    if (m_aryTableInfo.IsEmpty()) {
      strError = "非正常错误";
      TRACE("CKRB::AddFields Error: %s\n", static_cast<LPCTSTR>(strError));
      return 0;
    }
    INT_PTR found = -1;
    for (INT_PTR i = 0; i < m_aryTableInfo.GetSize(); ++i) {
      if (m_aryTableInfo[i].tStart <= t && t <= m_aryTableInfo[i].tEnd) {
        found = i;
        break;
      }
    }
    if (found >= 0) {
      const TableInfo entry = m_aryTableInfo[found];
      if (m_uSaveType == 2) {
        if (!SwitchToTable(entry)) return 0;
      } else if (m_uSaveType == 1) {
        m_csCurTable = entry.csTableName;
        if (!OpenCurrentFile(kSwitchOpenError, "CKRB::AddFields Error: ", strError)) return 0;
      }
      m_tStart = entry.tStart;
      m_tEnd = entry.tEnd;
    } else {
      InterlockedExchange(&m_lTableNo, 0);
      if (m_pRecordset) {
        m_pRecordset->Update();
        TRACE("CKRB::AddFields End Update When TimeUp. ");
        m_nAddCount = 0;
      }
      if (AddTable(t, strError) != 1) return 0;
    }
  }

  if (m_uSaveType == 2) return WriteRow(info, strError);
  if (m_uSaveType == 1) return WriteTextLine(info, strError);
  strError = "创建表类型错误";
  TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
  return 0;
}

size_t CKRB::BuildTextLine(const CExtractInfo& info, char* const line) {
  // The four fixed fields start as spaces, in one go.
  static const char kBlanks[115] = {
#define ORDELLA_SPACES10 ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '
      ORDELLA_SPACES10, ORDELLA_SPACES10, ORDELLA_SPACES10, ORDELLA_SPACES10, ORDELLA_SPACES10, ORDELLA_SPACES10,
      ORDELLA_SPACES10, ORDELLA_SPACES10, ORDELLA_SPACES10, ORDELLA_SPACES10, ORDELLA_SPACES10, ' ', ' ', ' ', ' ', ' '
#undef ORDELLA_SPACES10
  };
  // Type fields with their padding, so each goes in as one fixed copy.
  static const char kTypeFields[5][11] = {"", "布尔型    ", "整型      ", "实型      ", "字符型    "};
  const int type = info.nTagType;
  const bool known = type >= 1 && type <= 4;
  std::memcpy(line, kBlanks, sizeof kBlanks);
  PutNameField(line, info.csEventName, 45, 42);
  PutNameField(line + 50, info.csTagName, 25, 22);
  if (!known) {
    line[80] = '\n';  // an unknown type keeps the two name fields only
    return 81;
  }
  std::memcpy(line + 80, kTypeFields[type], 10);
  m_timeFormat.Format(info.tRecord.GetTime(), line + 90);
  char* p = line + 115;
  switch (type) {
    case 1:
      if (info.bValue) {
        std::memcpy(p, "ON", 2);
        p += 2;
      } else {
        std::memcpy(p, "OFF", 3);
        p += 3;
      }
      break;
    case 2:
      p = std::to_chars(p, p + 16, info.nValue).ptr;
      break;
    case 3:
      p += fw::FormatFixed6(info.dValue, p);
      break;
    default:
      std::memcpy(p, info.csValue.GetString(), static_cast<size_t>(info.csValue.GetLength()));
      p += info.csValue.GetLength();
      break;
  }
  *p++ = '\n';
  return static_cast<size_t>(p - line);
}

int CKRB::WriteTextLine(const CExtractInfo& info, CString& strError) {
  // After a switch that could not open its file, no file is open: the
  // current window's own file takes the record.
  if (!m_fileRecord.IsOpen()) {
    for (INT_PTR i = 0; i < m_aryTableInfo.GetSize(); ++i) {
      const TableInfo& e = m_aryTableInfo[i];
      if (e.tStart == m_tStart && e.tEnd == m_tEnd) {
        m_csCurTable = e.csTableName;
        break;
      }
    }
    if (!OpenCurrentFile(kSwitchOpenError, "CKRB::AddFields Error: ", strError)) return 0;
  }

  // Fixed fields, the longest value text ("%f" of a huge real, or the
  // string) and the line end.
  const size_t need = 115 + (info.nTagType == 4 ? static_cast<size_t>(info.csValue.GetLength()) : 330) + 1;
  m_fileRecord.SeekToEnd();
  // Built straight into the file's buffer, with room for every "\n" to
  // widen; a line whose only line feed is its end gets its CR LF here.
  if (char* room = m_fileRecord.BeginAppend(2 * need)) {
    size_t len = BuildTextLine(info, room);
    // Only the names and a string value can bring a line feed of their own.
    const bool plain = std::memchr(room, '\n', 80) == nullptr &&
                       (info.nTagType != 4 || std::memchr(room + 115, '\n', len - 116) == nullptr);
    if (plain) {
      room[len - 1] = '\r';
      room[len++] = '\n';
    }
    m_fileRecord.EndAppend(len, plain);
    return 1;
  }
  if (need > m_lineCap) {
    m_lineCap = need;
    m_lineBuf.reset(new char[m_lineCap]);
  }
  m_fileRecord.WriteString(m_lineBuf.get(), BuildTextLine(info, m_lineBuf.get()));
  return 1;
}

int CKRB::Close() {
  if (!m_bInitialized) return TRUE;
  if (m_uSaveType == 2) {
    try {
      CloseDatabase();
    } catch (...) {
      // A lost connection cannot take the pending rows any more: the error
      // goes to the host, and the binding goes all the same, so that the
      // next InitializeData starts on a fresh connection instead of failing
      // on this one for ever.
      CloseBinding();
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

CString CKRB::GetTableName() { return m_csCurTable; }
