// Database mode between the host and the database. The host's AddFields
// checks a row, appends it to the spool and returns; the worker thread,
// which owns the database session from the end of InitializeData to Close,
// reads the spool in order and places each row by the store's rules
// (KRBDatabase.cpp), committing with every batch a progress mark: the spool
// number of its last row. After a lost connection the mark says which rows
// the database holds, so that none is stored twice or left out, even when
// the connection went while a COMMIT was on its way.
//
// The promise to the host: TRUE means the row is in the database or in the
// spool, and from the spool it will be in the database, across restarts
// (the next InitializeData with the same connection and prefix forwards
// what is left); FALSE means it will not be, and strError says why. A row
// that the database refuses at commit, though its values passed every check
// here, goes to the spool's rejected file with the database's reason.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <string>

#include "KRB.h"
#include "RecordSchema.h"
#include "RecordSetName.h"
#include "SpoolNames.h"
#include "dataaccess/ConnectionString.h"

using ado::_com_error;

namespace {

// While caught up, the worker lets rows gather this long before it takes
// them: one commit for many rows, not one per row of a slow plant.
constexpr int64_t kGatherMs = 50;
// A database that went away is tried again at most once a second.
constexpr int64_t kRetryEveryMs = 1000;
// The spool learns how far the database has got about this often, and as
// soon as a whole segment can go (it rewrites and fsyncs a small state file
// under the host's lock, and removes whole segments). Not more often: on a
// busy disk each costs the host's calls that fsync's wait, and a position
// that lags costs only rows read again, and skipped by the progress mark,
// after a crash.
constexpr int64_t kAcknowledgeEveryMs = 5000;
// How long the spool keeps rows committed on a failover pair. A failover
// manager that takes a promoting standby for lost may let the old primary
// commit alone for a moment while the standby becomes primary: those
// commits look confirmed, and the old primary's rewind discards them. The
// new primary's progress mark then asks for them again, and the spool must
// still hold them.
constexpr int64_t kPairHoldMs = 60000;
// The smallest spool size a connection string may set.
constexpr int64_t kMinSpoolBytes = int64_t{1} << 16;

// "64M" => 67108864; digits with an optional K, M or G (powers of 1024).
bool ParseBytes(const std::string& text, int64_t& bytes) {
  if (text.empty()) return false;
  int64_t n = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (n > (INT64_MAX - 9) / 10) return false;
    n = n * 10 + (text[i] - '0');
  }
  if (i == 0) return false;
  int shift = 0;
  if (i < text.size()) {
    const char unit = static_cast<char>(text[i] & ~0x20);
    shift = unit == 'K' ? 10 : unit == 'M' ? 20 : unit == 'G' ? 30 : -1;
    if (shift < 0) return false;
    ++i;
    if (i < text.size() && (text[i] == 'B' || text[i] == 'b')) ++i;  // "MB"
  }
  if (i != text.size() || n > (INT64_MAX >> shift)) return false;
  bytes = n << shift;
  return true;
}

// The store's own keys of a connection string: where the spool lives, how
// large it may grow, and how long Close waits for it to drain.
BOOL ReadStoreKeys(const CString& conn, CString& root, CSpoolOptions& options, int64_t& closeWaitMs,
                   CString& strError) {
  ado::ConnectionProperties props;
  CString reason;
  if (!ado::ParseConnectionString(conn.view(), props, reason)) {
    strError = reason;
    return FALSE;
  }
  if (const std::string* s = props.Find("spool")) root = CString(*s);
  if (const std::string* s = props.Find("spool size")) {
    int64_t bytes = 0;
    if (!ParseBytes(*s, bytes) || bytes < kMinSpoolBytes) {
      strError = "连接字符串的Spool Size须为不小于64K的字节数(可带K, M或G)";
      return FALSE;
    }
    options.nMaxBytes = bytes;
    // Only whole segments go once forwarded: a small spool needs small
    // segments, or the one being filled would hold all of its room.
    options.nSegmentBytes = std::clamp<int64_t>(bytes / 8, 4096, options.nSegmentBytes);
  }
  if (const std::string* s = props.Find("close wait")) {
    char* end = nullptr;
    const double seconds = std::strtod(s->c_str(), &end);
    if (s->empty() || *end != '\0' || !(seconds >= 0 && seconds <= 3600)) {
      strError = "连接字符串的Close Wait须为0至3600秒";
      return FALSE;
    }
    closeWaitMs = static_cast<int64_t>(seconds * 1000);
  }
  return TRUE;
}

CString DbErrorText(const _com_error& e) {
  CString text;
  text.Format(" Source :  %s description : %s ", static_cast<LPCTSTR>(e.Source()),
              static_cast<LPCTSTR>(e.Description()));
  return text;
}

}  // namespace

// ---- The host's side ----

int CKRB::StartForwarding(CString& strError) {
  CString root;
  CSpoolOptions options;
  m_nCloseWaitMs = 5000;
  if (!ReadStoreKeys(m_csSavePath, root, options, m_nCloseWaitMs, strError)) {
    TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
    return FALSE;
  }
  CString folder;
  if (!SpoolFolderOf(root, m_csSavePath.view(), m_csPrefix.view(), folder, strError)) {
    TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
    return FALSE;
  }
  // The spool's own thread syncs once a second; a host's append does only
  // when that thread is held up that long on the disk.
  options.nAppendSyncMs = 5 * options.nSyncIntervalMs;
  CString why;
  if (!m_spool.Open(folder, options, why)) {
    strError.Format("CKRB::InitializeData 本地缓存不能打开: %s", static_cast<LPCTSTR>(why));
    TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
    return FALSE;
  }
  const CSpoolRecovery& recovery = m_spool.GetRecovery();
  if (recovery.nFramesCut)
    TRACE("CKRB: the spool %s ended torn; %d frames (%" PRId64 " bytes) cut\n", static_cast<LPCTSTR>(folder),
          recovery.nFramesCut, recovery.nBytesCut);
  if (!recovery.csDamage.IsEmpty())
    TRACE("Error: the spool %s is damaged: %s\n", static_cast<LPCTSTR>(folder),
          static_cast<LPCTSTR>(recovery.csDamage));
  m_csSpoolKey = m_spool.GetId();
  int64_t progress = 0;
  try {
    progress = m_pConnection->ReadProgress(m_csSpoolKey);
  } catch (const _com_error& e) {
    strError = "CKRB::InitializeData" + DbErrorText(e);
    TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
    m_spool.Close(why);
    return FALSE;
  }
  m_nCommittedSeq = std::max<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(progress, 0)), m_spool.GetAckedSeq());
  m_nDurableSeq = m_spool.GetAckedSeq();
  m_bUnconfirmed = false;
  NoteCommitConfirmed();
  m_nStandby = -1;
  m_nLastStandbyCheckMs = 0;
  m_aryDurableAt.clear();
  if (m_spool.GetLastSeq() > m_nCommittedSeq)
    TRACE("CKRB: %llu rows left in the spool %s are forwarded\n",
          static_cast<unsigned long long>(m_spool.GetLastSeq() - m_nCommittedSeq), static_cast<LPCTSTR>(folder));
  m_csProviderName = m_pConnection->GetProviderName();
  m_bStoresNaN = m_pConnection->AcceptsReal(NAN);
  m_bStoresInfinity = m_pConnection->AcceptsReal(INFINITY);
  m_tCheckedStart = m_tCheckedEnd = CTime();
  m_aryPending.clear();
  m_aryPendingSeq.clear();
  m_bDbDown = m_bCatchingUp = false;
  m_nRejectedSinceNotice = 0;
  m_reader.reset();
  m_bReadFresh = true;
  m_nForwarded = m_nCommittedSeq;
  m_bStopWorker = m_bDraining = m_bWorkerIdle = false;
  m_nUrgentSeq = 0;
  m_csNotice.Empty();
  m_nNotices = m_nNoticesSeen = 0;
  m_csShownTable = m_csCurTable;
  m_pLiveConnection = m_pConnection;
  m_bStopSyncer = false;
  try {
    m_syncer = std::thread(&CKRB::SyncLoop, this);
    m_worker = std::thread(&CKRB::ForwardLoop, this);
  } catch (const std::system_error& e) {
    strError.Format("CKRB::InitializeData 不能启动写入数据库的线程: %s", e.what());
    TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
    StopSyncer();
    m_pLiveConnection = nullptr;
    m_spool.Close(why);
    return FALSE;
  }
  return TRUE;
}

// A window that starts at the row's time must make a name start-up can read
// back (local years 1970 to 9999); one such window is remembered, so that
// the rows of an hour cost one comparison each.
BOOL CKRB::CheckRowTime(CTime t, CString& strError) {
  if (m_tCheckedEnd != CTime() && m_tCheckedStart <= t && t <= m_tCheckedEnd) return TRUE;
  const CTime end = WindowEnd(t, m_uPeriod ? m_uPeriod : 1);
  if (!CanNameWindow(t, end, m_uPeriod ? m_uPeriod : 1, m_frontTimes)) {
    strError.Format("记录时间%s无法用作记录集名称: 记录集须在1970年至9999年之间",
                    static_cast<LPCTSTR>(t.Format(kRecordTimeFormat)));
    TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
    return FALSE;
  }
  m_tCheckedStart = t;
  m_tCheckedEnd = end;
  return TRUE;
}

int CKRB::SpoolRow(const CExtractInfo& info, CString& strError) {
  if (!CheckRowValues(info, strError) || !CheckRowTime(info.tRecord, strError)) return FALSE;
  std::unique_lock<std::mutex> lock(m_forwardMutex);
  CString why;
  if (!m_spool.Append(info, why)) {
    strError.Format("CKRB::AddFields 此行不能保存: %s", static_cast<LPCTSTR>(why));
    TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
    return FALSE;
  }
  if (m_nNoticesSeen != m_nNotices) {
    m_nNoticesSeen = m_nNotices;
    strError = m_csNotice;
    m_csNotice.Empty();
  }
  const bool wake = m_bWorkerIdle;
  m_bWorkerIdle = false;
  lock.unlock();
  if (wake) m_wakeWorker.notify_one();
  return TRUE;
}

int CKRB::Flush(UINT uWaitMs, CString& strError) {
  if (!m_bInitialized) {
    strError = "未初始化";
    return FALSE;
  }
  if (m_uSaveType != kRecordModeDatabase) {
    if (m_fileRecord.IsOpen()) m_fileRecord.Flush();
    return TRUE;
  }
  if (!m_worker.joinable()) {
    strError = "CKRB::Flush 没有写入数据库的线程";
    return FALSE;
  }
  std::unique_lock<std::mutex> lock(m_forwardMutex);
  CString why;
  if (!m_spool.Sync(why)) TRACE("Error: %s\n", static_cast<LPCTSTR>(why));
  const uint64_t target = m_spool.GetLastSeq();
  m_nUrgentSeq = std::max(m_nUrgentSeq, target);
  m_bWorkerIdle = false;
  m_wakeWorker.notify_one();
  if (m_forwardedMoved.wait_for(lock, std::chrono::milliseconds(uWaitMs), [&] { return m_nForwarded >= target; }))
    return TRUE;
  strError.Format("CKRB::Flush %llu行仍在本地缓存等待写入数据库",
                  static_cast<unsigned long long>(target - m_nForwarded));
  return FALSE;
}

void CKRB::StopForwarding() {
  if (!m_worker.joinable()) return;
  std::unique_lock<std::mutex> lock(m_forwardMutex);
  CString why;
  if (!m_spool.Sync(why)) TRACE("Error: %s\n", static_cast<LPCTSTR>(why));
  const uint64_t target = m_spool.GetLastSeq();
  m_bDraining = true;
  m_bWorkerIdle = false;
  m_wakeWorker.notify_one();
  m_forwardedMoved.wait_for(lock, std::chrono::milliseconds(m_nCloseWaitMs), [&] { return m_nForwarded >= target; });
  m_bStopWorker = true;
  // A worker still waiting on the network is woken by its session failing.
  if (m_nForwarded < target && m_pLiveConnection) m_pLiveConnection->Interrupt();
  lock.unlock();
  m_wakeWorker.notify_one();
  m_worker.join();
  m_pLiveConnection = nullptr;
  StopSyncer();
}

void CKRB::StopSyncer() {
  if (!m_syncer.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(m_forwardMutex);
    m_bStopSyncer = true;
  }
  m_wakeSyncer.notify_one();
  m_syncer.join();
}

// Looks about ten times a second whether a sync is due; the fsync itself
// runs without the lock, while the host appends and the worker reads.
void CKRB::SyncLoop() {
  std::unique_lock<std::mutex> lock(m_forwardMutex);
  CSpool::SyncTicket ticket;
  while (!m_bStopSyncer) {
    CString why;
    if (!m_spool.BeginSyncIfDue(fw::CoarseMonotonicMs(), ticket, why)) TRACE("Error: %s\n", static_cast<LPCTSTR>(why));
    if (ticket.IsDue()) {
      lock.unlock();
      ticket.Run();
      lock.lock();
      if (!m_spool.EndSync(ticket, why)) TRACE("Error: %s\n", static_cast<LPCTSTR>(why));
      continue;
    }
    m_wakeSyncer.wait_for(lock, std::chrono::milliseconds(100));
  }
}

// ---- The worker ----

void CKRB::PostNotice(const CString& text) {
  TRACE("CKRB: %s\n", static_cast<LPCTSTR>(text));
  // A notice the host has not seen yet is kept before the new one.
  if (m_csNotice.IsEmpty())
    m_csNotice = text;
  else
    m_csNotice += "; " + text;
  ++m_nNotices;
}

// The rejected file is the worker's alone (the host's calls never touch
// it), so its write and fsync go without the lock the host's calls take.
void CKRB::RejectRow(const CExtractInfo& info, uint64_t seq, const CString& csReason) {
  CString why;
  if (!m_spool.AppendRejected(info, seq, csReason, why)) {
    // Not even the rejected file takes it: the host hears of it at once.
    CString text;
    text.Format("CKRB::AddFields 被数据库拒绝的第%llu行(%s)不能记入本地缓存: %s", static_cast<unsigned long long>(seq),
                static_cast<LPCTSTR>(csReason), static_cast<LPCTSTR>(why));
    std::lock_guard<std::mutex> hold(m_forwardMutex);
    PostNotice(text);
    return;
  }
  ++m_nRejectedSinceNotice;
  m_csRejectReason = csReason;
}

void CKRB::PublishForwarded(uint64_t seq) {
  m_nForwarded = seq;
  m_csShownTable = m_csCurTable;
  if (m_nRejectedSinceNotice) {
    CString text;
    text.Format("CKRB::AddFields %d行被数据库拒绝, 已记入%s/rejected.csv: %s", m_nRejectedSinceNotice,
                static_cast<LPCTSTR>(m_spool.GetFolder()), static_cast<LPCTSTR>(m_csRejectReason));
    PostNotice(text);
    m_nRejectedSinceNotice = 0;
  }
  m_forwardedMoved.notify_all();
}

// Under the lock: waits until there is work, then takes the rows to forward
// into m_aryBatch (none when a reconnect is due). false: stop.
bool CKRB::TakeRows(std::unique_lock<std::mutex>& lock) {
  m_aryBatch.clear();
  int64_t nextTakeMs = 0;
  for (;;) {
    if (m_bStopWorker) return false;
    const int64_t now = fw::CoarseMonotonicMs();
    CString why;
    if (m_bDbDown) {
      const int64_t due = m_nLastAttemptMs + kRetryEveryMs - now;
      if (due <= 0) return true;
      m_wakeWorker.wait_for(lock, std::chrono::milliseconds(due));
      continue;
    }
    if (m_bReadFresh || !m_reader) {
      m_reader.emplace(m_spool, m_nCommittedSeq + 1, true);
      m_bReadFresh = false;
    }
    const uint64_t last = m_spool.GetLastSeq();
    const uint64_t taken = m_nCommittedSeq;
    if (last > taken) {
      // Rows wait: those still in the spool's buffer are written out once
      // they have gathered a while, or at once when Close waits for them.
      const bool urgent = m_bDraining || m_bCatchingUp || m_nUrgentSeq > taken;
      if (!urgent && nextTakeMs == 0) nextTakeMs = now + kGatherMs;
      if (urgent || now >= nextTakeMs) {
        if (!m_spool.Flush(why)) TRACE("Error: %s\n", static_cast<LPCTSTR>(why));
        CExtractInfo info;
        uint64_t seq = 0;
        while (m_aryBatch.size() < static_cast<size_t>(kForwardBatch)) {
          const int got = m_reader->Next(info, seq, why);
          if (got == 1) {
            m_aryBatch.emplace_back(info, seq);
            continue;
          }
          if (got < 0) TRACE("Error: %s\n", static_cast<LPCTSTR>(why));
          break;
        }
        if (!m_aryBatch.empty()) return true;
        // Nothing readable though rows wait: the spool is damaged where
        // they are, and the next start sees it again.
        m_wakeWorker.wait_for(lock, std::chrono::milliseconds(kRetryEveryMs));
        continue;
      }
      m_wakeWorker.wait_for(lock, std::chrono::milliseconds(nextTakeMs - now));
      continue;
    }
    // Caught up.
    if (m_bCatchingUp) {
      m_bCatchingUp = false;
      CString text;
      text.Format("CKRB::AddFields 数据库已恢复, 等待的%llu行已写入数据库",
                  static_cast<unsigned long long>(m_nCommittedSeq - m_nBacklogFrom));
      PostNotice(text);
    }
    m_bWorkerIdle = true;
    m_wakeWorker.wait_for(lock, std::chrono::milliseconds(kRetryEveryMs));
  }
}

void CKRB::ForwardLoop() {
  std::unique_lock<std::mutex> lock(m_forwardMutex);
  int64_t lastAckMs = fw::CoarseMonotonicMs();
  while (TakeRows(lock)) {
    lock.unlock();
    ForwardRows();
    lock.lock();
    PublishForwarded(m_nCommittedSeq);
    const int64_t now = fw::CoarseMonotonicMs();
    const uint64_t acked =
        std::max(m_spool.GetAckedSeq(), std::min<uint64_t>(ReleasableSeq(now), m_spool.GetSyncedSeq()));
    // Not after every batch of a backlog: each would cost an fsync.
    const uint64_t oldest = m_spool.GetOldestSegmentLastSeq();
    const bool freesSegment = oldest != 0 && m_spool.GetAckedSeq() < oldest && acked >= oldest;
    if (now - lastAckMs >= kAcknowledgeEveryMs || freesSegment) {
      lastAckMs = now;
      CString why;
      if (!m_spool.Acknowledge(acked, why)) TRACE("Error: %s\n", static_cast<LPCTSTR>(why));
    }
  }
  lock.unlock();
  DropUncommitted();
}

void CKRB::ForwardRows() {
  if (m_bDbDown) {
    Rejoin();
    return;
  }
  try {
    for (const auto& [info, seq] : m_aryBatch) {
      if (seq <= m_nCommittedSeq) continue;  // in the database already
      m_nPlacingSeq = seq;
      CString why;
      if (!PlaceRow(info, why)) RejectRow(info, seq, why);
    }
    CString why;
    CommitRows(why);
    // Rows rejected after the last commit are decided too.
    if (!m_aryBatch.empty()) m_nCommittedSeq = std::max(m_nCommittedSeq, m_aryBatch.back().second);
    if (!m_bUnconfirmed) m_nDurableSeq = m_nCommittedSeq;
    CheckStandby(false);
  } catch (const _com_error& e) {
    EnterOutage(e);
  }
}

// The rows the spool may let go of: those durable, and on a failover pair
// durable for kPairHoldMs. (t, seq) samples: [(0, 10), (40000, 50), (70000, 90)]
// at 100000 => 10, the last seq durable by 40000.
uint64_t CKRB::ReleasableSeq(int64_t nowMs) {
  if (m_nStandby < 0) {
    m_aryDurableAt.clear();
    return m_nDurableSeq;
  }
  // A rewind (Rejoin) takes back what the new primary lacks.
  while (!m_aryDurableAt.empty() && m_aryDurableAt.back().second > m_nDurableSeq) m_aryDurableAt.pop_back();
  if (m_aryDurableAt.empty() || m_aryDurableAt.back().second != m_nDurableSeq)
    m_aryDurableAt.emplace_back(nowMs, m_nDurableSeq);
  const int64_t cutoff = nowMs - kPairHoldMs;
  while (m_aryDurableAt.size() > 1 && m_aryDurableAt[1].first <= cutoff) m_aryDurableAt.pop_front();
  return m_aryDurableAt.front().first <= cutoff ? m_aryDurableAt.front().second : 0;
}

void CKRB::NoteCommitConfirmed() {
  if (m_pConnection->IsLastCommitConfirmed()) {
    if (m_bUnconfirmed)
      TRACE("CKRB: the server confirmed the rows up to %llu\n", static_cast<unsigned long long>(m_nCommittedSeq));
    m_bUnconfirmed = false;
    m_nDurableSeq = std::max(m_nDurableSeq, m_nCommittedSeq);
    return;
  }
  if (!m_bUnconfirmed)
    TRACE(
        "CKRB: the server committed the rows up to %llu with a warning (its standby may not have them): "
        "the spool keeps them until a later commit is confirmed\n",
        static_cast<unsigned long long>(m_nCommittedSeq));
  m_bUnconfirmed = true;
}

// A pair whose primary goes on without its standby commits on one server
// only: the host hears of it once, and once when the standby is back.
void CKRB::CheckStandby(bool bNow) {
  constexpr int64_t kStandbyCheckEveryMs = 5000;
  const int64_t now = fw::CoarseMonotonicMs();
  if (!bNow && now - m_nLastStandbyCheckMs < kStandbyCheckEveryMs) return;
  m_nLastStandbyCheckMs = now;
  const int standby = m_pConnection->GetSynchronousStandby();
  if (standby == m_nStandby || standby < 0) return;
  const int before = m_nStandby;
  m_nStandby = standby;
  CString text;
  if (standby == 0)
    text.Format("CKRB::AddFields 数据库服务器%s现在没有同步备机, 主备不受保护: 写入的行只在这一台服务器上",
                static_cast<LPCTSTR>(m_pConnection->GetServerAddress()));
  else if (before == 0)
    text.Format("CKRB::AddFields 数据库服务器%s的同步备机已恢复",
                static_cast<LPCTSTR>(m_pConnection->GetServerAddress()));
  else
    return;
  std::lock_guard<std::mutex> hold(m_forwardMutex);
  PostNotice(text);
}

// A new session; the progress mark says how far the database got, which
// settles a commit whose answer the old session lost.
void CKRB::Rejoin() {
  m_nLastAttemptMs = fw::CoarseMonotonicMs();
  try {
    Reconnect();
    const uint64_t progress = static_cast<uint64_t>(std::max<int64_t>(m_pConnection->ReadProgress(m_csSpoolKey), 0));
    if (progress > m_nCommittedSeq) {
      TRACE("CKRB: the rows up to %llu were committed before the connection went\n",
            static_cast<unsigned long long>(progress));
      m_nCommittedSeq = progress;
    } else if (progress < m_nCommittedSeq) {
      // The server that answers now lacks rows that one before it took: a
      // standby that became primary before it had them, or an old primary
      // rewound. The mark says exactly which are in; the rest go again.
      uint64_t acked = 0;
      {
        std::lock_guard<std::mutex> hold(m_forwardMutex);
        acked = m_spool.GetAckedSeq();
      }
      const uint64_t from = std::max(progress, acked);
      if (from > progress)
        TRACE("Error: the database lacks the rows %llu to %llu, which the spool no longer holds\n",
              static_cast<unsigned long long>(progress + 1), static_cast<unsigned long long>(from));
      TRACE("CKRB: the database %s holds the rows up to %llu only: the rows from %llu on are sent again\n",
            static_cast<LPCTSTR>(m_pConnection->GetServerAddress()), static_cast<unsigned long long>(from),
            static_cast<unsigned long long>(from + 1));
      m_nCommittedSeq = from;
      m_nDurableSeq = std::min(m_nDurableSeq, from);
    }
    NoteCommitConfirmed();
    CheckStandby(true);
    m_bDbDown = false;
    m_bReadFresh = true;
    m_bCatchingUp = true;
    m_nBacklogFrom = m_nCommittedSeq;
    m_nLastCommitMs = fw::CoarseMonotonicMs();
    TRACE("CKRB: the database %s takes rows again\n", static_cast<LPCTSTR>(m_pConnection->GetServerAddress()));
  } catch (const _com_error& e) {
    EnterOutage(e);  // still the same outage: the host heard of it when it began
  }
}
