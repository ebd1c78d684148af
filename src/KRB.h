// CKRB: the record store behind COrdellaDll. It records into one place at a
// time: a save folder of fixed-width text files (record mode 1) or a
// database of eight-column tables (record mode 2). Each record set carries
// its window and sequence number in its name, so InitializeData rebuilds the
// list of record sets from the names it finds. Not thread-safe: calls on one
// store must not overlap.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ExtractInfo.h"
#include "RecordSetRules.h"
#include "dataaccess/Ado.h"
#include "framework/Framework.h"

// Creates the folder path level by level; TRUE when it names a folder
// afterwards. "/data/rec" => creates "/data", then "/data/rec".
BOOL CreateFolderPath(CString strPath);

class CKRB {
 public:
  CKRB();
  virtual ~CKRB();
  CKRB(const CKRB&) = delete;
  CKRB& operator=(const CKRB&) = delete;

  int InitializeData(CString strSavePath, CString strPrefix, UINT uSaveType, UINT uPeriod, UINT uFileNum,
                     CString& strError);
  int AddFields(CExtractInfo& info, CString& strError);
  int AddTable(CTime tStart, CString& strError);
  BOOL AnalyseTableName(const CString& strName, TableInfo& info);
  int Close();
  CString GetSQLPassword();
  CString GetTableName();
  int SetKRB(CString& strSavePath, CString& strPrefix, UINT& uSaveType, UINT& uPeriod, UINT& uFileNum);

  // Facades that share this store (the store goes with the last of them).
  LONG m_lFacadeRefs = 1;

 private:
  void ListTextRecordSets(const CString& folder);
  int ContinueRecordSet(CTime tNow, CString& strError);
  int OpenRecordFile(const CString& path, CFileException& e);
  BOOL OpenCurrentFile(const char* format, const char* trace, CString& strError);
  int CreateTextFile(const CString& name, CString& csPath, CString& strError);
  const TableInfo* RegisterRecordSet(CTime tStart, CTime tEnd, const CString& csName);
  void PruneText(const TableInfo* current, CString& strError);
  static void RemakeRemovedFile(void* pContext, CFile& file);
  int AddFieldsInFull(CExtractInfo& info, CString& strError);
  BOOL MoveToWindowOf(CTime t, CString& strError);
  void FlushWhenDue(CTime tRecord);
  int WriteTextLine(const CExtractInfo& info, CString& strError);
  // Database mode (KRBDatabase.cpp).
  int ListTables(const CString& strSavePath, const CString& strPrefix, CString& strError);
  int ContinueTable(CTime tNow, CString& strError);  // -1: no table covers tNow
  int CreateTable(const CString& name, CString& strError);
  void PruneTables(const TableInfo* current, CString& strError);
  int AddRow(const CExtractInfo& info, CString& strError);
  int PlaceRow(const CExtractInfo& info, CString& strError);
  int SwitchToTable(const TableInfo& entry);
  int WriteSwitchedRow(const TableInfo& found, const CExtractInfo& info, CString& strError);
  void OpenRecordset();
  bool TookTableMadeElsewhere(const CString& name);
  void RollOverFullTable(CString& strError);
  void PutRowValues(const CExtractInfo& info);
  int WriteRow(const CExtractInfo& info, CString& strError, bool commitNow = false);
  int RowError(const ado::_com_error& e, CString& strError);
  BOOL CommitRows(CString& strError);
  void CloseRecordset();
  void EnterOutage(const ado::_com_error& e);
  void ReportOutage(CString& strError) const;
  int KeepRow(const CExtractInfo& info, CString& strError);
  BOOL CheckRowValues(const CExtractInfo& info, CString& strError);
  void Resend();
  void Reconnect();
  static bool IsOutage(const ado::_com_error& e);
  ado::TablePtr FindTable(const CString& name);
  void ReadTables();
  ado::RecordsetPtr OpenRecordsetOn(const ado::TablePtr& table);
  void ForgetTable(const CString& name);
  void CloseDatabase();
  void CloseBinding();
  void ForgetBinding();
  CString SaveFolder() const;

 public:
  ado::CatalogPtr m_pCatalog;
  // This prefix's tables as last read, with what the store made and dropped
  // since.
  ado::TablesPtr m_pTables;
  // The same by name: a switch looks a table up here instead of listing the
  // catalog.
  std::unordered_map<std::string, ado::TablePtr> m_tableByName;
  ado::TablePtr m_pTable;
  CStdioFile m_fileRecord;
  ado::RecordsetPtr m_pRecordset;
  ado::RecordsetPtr m_pSpareRecordset;  // closed, to be opened on the next table
  ado::ConnectionPtr m_pConnection;
  CString m_csSavePath;
  RecordSetList m_aryTableInfo;  // the record sets listed and made, in that order
  CTime m_tStart;
  CTime m_tEnd;
  CString m_csCurTable;
  LONG m_bInitialized = 0;
  UINT m_uSaveType = 0;
  UINT m_uPeriod = 0;
  UINT m_uFileNum = 0;
  CString m_csPrefix;
  CString m_csPassword;
  LONG m_bPasswordSet = 0;
  LONG m_lTableNo = 0;
  int m_nAddCount = 0;
  CStringArray m_aryColumnName;

 private:
  // Scratch for the record line; reused so a record allocates nothing.
  std::unique_ptr<char[]> m_lineBuf;
  size_t m_lineCap = 0;
  fw::RecordTimeFormatter m_timeFormat;
  fw::LocalTimeReader m_nameTimes;
  // The period being bound while InitializeData lists record sets; it lets a
  // name in the repeated hour of a daylight-saving change be read back as the
  // window that was written.
  UINT m_uNamePeriod = 1;
  // The timed flush of text mode: when the buffer last went out, and the
  // record time and count that decide when the clock is read again.
  int64_t m_nLastFlushMs = 0;
  int64_t m_nLastRecordTime = INT64_MIN;
  int m_nSinceClockRead = 0;
  // Database mode: the rows accepted and not yet committed, in order, and
  // whether the database is away (they then wait for the next try).
  std::vector<CExtractInfo> m_aryPending;
  bool m_bDbDown = false;
  bool m_bRowQueued = false;  // the row of the current call is in m_aryPending
  bool m_bReplaying = false;  // waiting rows are being sent
  CString m_csDbError;        // why the database is away
  int64_t m_nLastCommitMs = 0;
  int64_t m_nLastAttemptMs = 0;
};
