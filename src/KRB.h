// CKRB: the record store behind COrdellaDll. It records into one place at a
// time: a save folder of fixed-width text files (record mode 1) or a
// database of eight-column tables (record mode 2). Each record set carries
// its window and sequence number in its name, so InitializeData rebuilds the
// list of record sets from the names it finds. Not thread-safe: calls on one
// store must not overlap.
//
// In database mode the host's calls never wait on the database: AddFields
// appends the row to a local spool (Spool.h) and a worker thread of the
// store, which owns the database session, forwards the spool in order, by
// the store's rules, each row once (a progress mark commits with every
// batch). Members below are the host's (front), the worker's, or shared
// under m_forwardMutex, as marked.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ExtractInfo.h"
#include "RecordSetRules.h"
#include "Spool.h"
#include "dataaccess/Ado.h"
#include "framework/Framework.h"

// Rows the worker takes from the spool at a time, and commits at most in
// one transaction: a full table's worth, so that a backlog goes in one COPY
// a table. PostgreSQL spends about a millisecond on a COPY of a thousand
// rows or more besides its rows: COPYs of 2000 rows go at two thirds of the
// rate of COPYs of 10,000.
inline constexpr int kForwardBatch = 10000;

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
  int Flush(UINT uWaitMs, CString& strError);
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
  // Database mode, the host's side (KRBForward.cpp).
  int StartForwarding(CString& strError);
  int SpoolRow(const CExtractInfo& info, CString& strError);
  BOOL CheckRowTime(CTime t, CString& strError);
  // Waits up to the drain time for the worker to forward what is spooled,
  // then stops it; the rows left stay spooled for the next start.
  void StopForwarding();
  // The worker (KRBForward.cpp).
  void ForwardLoop();
  void SyncLoop();
  void StopSyncer();
  bool TakeRows(std::unique_lock<std::mutex>& lock);
  void ForwardRows();
  void Rejoin();
  // After a commit or a read of the progress mark: how far the rows are
  // safe from a failover, and whether the server still has its standby.
  void NoteCommitConfirmed();
  void CheckStandby(bool bNow);
  uint64_t ReleasableSeq(int64_t nowMs);
  void RejectRow(const CExtractInfo& info, uint64_t seq, const CString& csReason);
  void PostNotice(const CString& text);  // REQUIRES: m_forwardMutex held
  void PublishForwarded(uint64_t seq);
  // Database mode (KRBDatabase.cpp).
  int ListTables(const CString& strSavePath, const CString& strPrefix, CString& strError);
  int ContinueTable(CTime tNow, CString& strError);  // -1: no table covers tNow
  int CreateTable(const CString& name, CString& strError);
  void PruneTables(const TableInfo* current, CString& strError);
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
  void DropUncommitted();
  BOOL CheckRowValues(const CExtractInfo& info, CString& strError);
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
  // What the host's last call came to (COrdellaDll::GetLastError).
  int m_nLastError = 0;
  CString m_csLastError;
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
  // ---- Database mode ----
  // The worker's: the rows added to m_pRecordset since its last commit with
  // their spool numbers, in order; whether the database is away (the rows
  // then wait in the spool for the next try) and why.
  std::vector<CExtractInfo> m_aryPending;
  std::vector<uint64_t> m_aryPendingSeq;
  uint64_t m_nPlacingSeq = 0;    // the spool number of the row being placed
  uint64_t m_nCommittedSeq = 0;  // every row up to it is committed or rejected
  // Every row up to it is committed where a failover cannot take it away
  // (or rejected): the spool lets go of rows up to here only.
  uint64_t m_nDurableSeq = 0;
  bool m_bUnconfirmed = false;  // a commit after m_nDurableSeq came with a warning
  // Whether the server's commits wait for a synchronous standby, as last
  // asked (Connection::GetSynchronousStandby), and when.
  int m_nStandby = -1;
  int64_t m_nLastStandbyCheckMs = 0;
  // On a failover pair, m_nDurableSeq as it stood at each moment of the
  // last kPairHoldMs (oldest first): the spool lets go of rows only once
  // they have been durable that long (see ReleasableSeq).
  std::deque<std::pair<int64_t, uint64_t>> m_aryDurableAt;
  bool m_bDbDown = false;
  bool m_bCatchingUp = false;   // back after an outage, the backlog not yet all forwarded
  uint64_t m_nBacklogFrom = 0;  // m_nCommittedSeq when the database came back
  CString m_csDbError;
  int64_t m_nLastCommitMs = 0;
  int64_t m_nLastAttemptMs = 0;
  int m_nRejectedSinceNotice = 0;
  CString m_csRejectReason;
  std::vector<std::pair<CExtractInfo, uint64_t>> m_aryBatch;  // taken from the spool
  std::optional<CSpoolReader> m_reader;                       // from m_nCommittedSeq + 1
  bool m_bReadFresh = false;                                  // m_reader must start again after a failure

  // The host's: what its checks of a row need without the worker.
  bool m_bStoresNaN = true;
  bool m_bStoresInfinity = true;
  fw::LocalTimeReader m_frontTimes;
  CTime m_tCheckedStart, m_tCheckedEnd;  // a window already known nameable
  int64_t m_nCloseWaitMs = 5000;
  CString m_csSpoolKey;      // the spool's id, the key of its progress mark
  CString m_csProviderName;  // the Source of the texts of refused values

  // Shared under m_forwardMutex.
  std::mutex m_forwardMutex;
  std::condition_variable m_wakeWorker;
  std::condition_variable m_forwardedMoved;
  std::thread m_worker;
  // The spool's timed fsync, with the lock let go while the disk works, so
  // that neither the host's calls nor the database wait for it.
  std::thread m_syncer;
  std::condition_variable m_wakeSyncer;
  bool m_bStopSyncer = false;
  CSpool m_spool;  // appended by the host, read and acknowledged by the worker
  bool m_bStopWorker = false;
  bool m_bDraining = false;
  uint64_t m_nUrgentSeq = 0;   // Flush waits for the rows up to it
  bool m_bWorkerIdle = false;  // waiting for rows: the next append wakes it
  uint64_t m_nForwarded = 0;   // the worker's m_nCommittedSeq, as last published
  CString m_csNotice;          // for the host's next call
  uint64_t m_nNotices = 0, m_nNoticesSeen = 0;
  CString m_csShownTable;                // m_csCurTable, as last published
  ado::ConnectionPtr m_pLiveConnection;  // the worker's session, to interrupt it
};
