// CSpool: the local write-ahead spool of one database target and prefix, a
// folder of append-only segment files of checksummed frames (SpoolFormat.h).
// Records are numbered as they are appended, written out from a buffer and
// fsync'd at most once a sync interval while they arrive, and on Sync and
// Close; only what a sync has reached counts as spooled (GetSyncedSeq), and
// only that is given to readers. Acknowledge says what the database holds:
// whole segments at or below it go, and the position is kept across
// restarts. Numbers only increase and are never given twice; after a crash
// they may skip (see kSeqReserve in Spool.cpp). The folder is locked while
// open: one spool, one store.
// Every failure returns FALSE with the reason in strError; nothing throws.
// Not thread-safe: calls on a spool and its readers must not overlap.
//
// The folder holds: "lock" (the flock), "id" (the spool's id, made once),
// "state" (acknowledged and reserved sequence numbers, replaced
// atomically), "rejected.csv" (rows the database refused, SpoolRejected.h)
// and the segments "<first seq, 20 digits>.seg".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ExtractInfo.h"
#include "framework/SpoolIo.h"

// The free-space floor is a fixed amount, not a share of the disk: a share
// of a large disk would refuse rows while gigabytes are free, and 64 MiB
// leaves the host's logs and the file system room to work.
struct CSpoolOptions {
  int64_t nMaxBytes = int64_t{1} << 30;       // all segments together
  int64_t nMinFreeBytes = int64_t{64} << 20;  // left free on the file system
  int64_t nSegmentBytes = int64_t{16} << 20;  // a segment is closed past this
  int64_t nSyncIntervalMs = 1000;
  // How long a record may wait before Append syncs it itself; -1: the
  // sync interval. A store whose own thread syncs (BeginSyncIfDue) sets it
  // longer, so that the host's call does only when that thread cannot.
  int64_t nAppendSyncMs = -1;
};

// What opening found and did to a spool a crashed store left.
struct CSpoolRecovery {
  int nFramesCut = 0;  // torn or corrupt frames cut from the last segment
  int64_t nBytesCut = 0;
  CString csDamage;  // a damaged segment kept as it is, or empty
};

class CSpoolReader;

class CSpool {
 public:
  CSpool();
  ~CSpool();  // closes; a failure then is traced
  CSpool(const CSpool&) = delete;
  CSpool& operator=(const CSpool&) = delete;

  // Opens (making it when needed) the spool in csFolder, recovering what a
  // crash left: a torn or corrupt last frame is cut; a segment damaged
  // before its end is kept, and reading stops there (see CSpoolReader).
  BOOL Open(const CString& csFolder, const CSpoolOptions& options, CString& strError);
  // Syncs and releases the folder. FALSE when what was appended could not
  // be made durable; the spool is closed all the same.
  BOOL Close(CString& strError);
  BOOL IsOpen() const { return m_lock.IsHeld(); }

  // Appends one record as the next sequence number (*pSeq). FALSE, with
  // nothing appended, for a record that cannot be spooled, past the size
  // limit or the free-space floor, or when a due write or sync fails.
  // nowMs is a monotonic clock in milliseconds, the same one on every call;
  // the other form reads fw::CoarseMonotonicMs(). A sync is due once the
  // interval has passed since the first record that waits for one.
  BOOL Append(const CExtractInfo& info, int64_t nowMs, CString& strError, uint64_t* pSeq = nullptr);
  BOOL Append(const CExtractInfo& info, CString& strError, uint64_t* pSeq = nullptr);
  // Writes out and fsyncs what is buffered.
  BOOL Sync(CString& strError);
  // Writes out what is buffered, without the fsync: readers of written
  // records see it.
  BOOL Flush(CString& strError);
  // Syncs when the interval has passed since the last sync and anything
  // waits; for a caller that has no record to hand over.
  BOOL SyncIfDue(int64_t nowMs, CString& strError);

  // The timed sync in three steps, for a caller that guards the spool with
  // a lock and must not hold it while the disk works: BeginSyncIfDue (under
  // the lock) writes out what is buffered and notes what a sync is to
  // cover; Run (without it) fsyncs; EndSync (under it again) counts what
  // the sync reached, or breaks the spool as a failed Sync does. Appends,
  // Sync and Close may come between.
  class SyncTicket {
   public:
    bool IsDue() const { return m_bDue; }
    void Run();

   private:
    friend class CSpool;
    fw::CRawFile m_file;  // the segment taking appends, when it has unsynced bytes
    CString m_csFolder;   // set when the folder's names need their fsync
    uint64_t m_nSeq = 0, m_nSegFirst = 0, m_nFolderGen = 0;
    int64_t m_nSegBytes = 0, m_nBeganMs = 0;
    int m_nErr = 0;
    bool m_bDue = false;
  };
  // FALSE only when writing out fails; a ticket that is not due needs no Run.
  BOOL BeginSyncIfDue(int64_t nowMs, SyncTicket& ticket, CString& strError);
  BOOL EndSync(SyncTicket& ticket, CString& strError);

  // Everything up to seq is committed in the database. Persisted before it
  // returns; segments whose every frame is at or below seq are removed.
  // REQUIRES: seq <= GetSyncedSeq().
  BOOL Acknowledge(uint64_t seq, CString& strError);

  // Rows the database refused at commit, with its reason; fsync'd. Touches
  // the rejected file only: it may run beside the other calls, from one
  // thread at a time of its own.
  BOOL AppendRejected(const CExtractInfo& info, uint64_t seq, const CString& csReason, CString& strError);

  const CString& GetId() const { return m_csId; }  // 32 hex digits, fixed at creation
  const CString& GetFolder() const { return m_csFolder; }
  uint64_t GetAckedSeq() const { return m_nAcked; }
  uint64_t GetSyncedSeq() const { return m_nSynced; }  // 0: nothing
  uint64_t GetLastSeq() const { return m_nLast; }      // the last appended; 0: none
  uint64_t GetNextSeq() const { return m_nNext; }
  int64_t GetBytes() const { return m_nBytes; }  // on disk and buffered
  int GetSegmentCount() const { return static_cast<int>(m_segments.size()); }
  // The last number of the oldest segment while a newer one takes the
  // appends, else 0: an acknowledgement that reaches it lets that file go.
  uint64_t GetOldestSegmentLastSeq() const { return m_segments.size() > 1 ? m_segments.front().nLast : 0; }
  const CSpoolRecovery& GetRecovery() const { return m_recovery; }

 private:
  friend class CSpoolReader;
  struct Segment {
    uint64_t nFirst = 0;   // the number in its name
    uint64_t nLast = 0;    // the last frame's number; nFirst - 1 while empty
    int64_t nSynced = 0;   // bytes a sync has reached (readers stop there)
    int64_t nWritten = 0;  // bytes written out (readers of written records stop there)
    int64_t nBytes = 0;    // bytes written and buffered
    CString csDamage;      // why reading stops at nSynced, or empty
  };

  CString PathOf(const char* name) const;
  BOOL Fail(const char* what, int err, CString& strError) const;
  BOOL ReadId(CString& strError);
  BOOL ReadState(CString& strError);
  BOOL WriteState(uint64_t nAcked, uint64_t nReserved, CString& strError);
  BOOL ScanSegments(CString& strError);
  BOOL ScanSegment(Segment& seg, bool bLast, uint64_t nPrevLast, CString& strError);
  BOOL StartSegment(CString& strError);
  BOOL WriteOut(CString& strError);
  BOOL CheckFreeSpace(size_t nFrame, CString& strError);
  void RemoveAcknowledged();
  void Reset();

  CString m_csFolder;
  CSpoolOptions m_options;
  fw::CFolderLock m_lock;
  CString m_csId;
  CSpoolRecovery m_recovery;
  std::vector<Segment> m_segments;
  fw::CRawFile m_active;        // the last segment, open for appending
  bool m_bActiveOpen = false;   // else the next append starts a segment
  bool m_bFolderDirty = false;  // a segment was made since the folder's fsync
  uint64_t m_nFolderGen = 0;    // segments made, for a ticket's folder fsync
  std::unique_ptr<char[]> m_buf;
  size_t m_nBuffered = 0;
  uint64_t m_nNext = 1;
  uint64_t m_nLast = 0;  // the last seq appended (or found at open)
  uint64_t m_nSynced = 0;
  uint64_t m_nAcked = 0;
  uint64_t m_nReserved = 0;  // numbers below this may have been given out
  int64_t m_nBytes = 0;
  int64_t m_nLastSyncMs = 0;
  int64_t m_nFreeBytes = 0;      // at the last look
  int64_t m_nSinceFreeLook = 0;  // bytes appended since
  CString m_csBroken;            // a failed fsync: nothing more is claimed
  fw::CRawFile m_rejected;
  bool m_bRejectedNamed = false;  // its folder entry has been fsync'd
};

// Reads the synced records of a spool in order from a sequence number,
// across its segments; with bWritten, every record written out, synced or
// not (for a reader that forwards them to where they are kept as safely).
// Holds the spool by reference: the spool must outlive it and stay open.
class CSpoolReader {
 public:
  CSpoolReader(CSpool& spool, uint64_t nFromSeq, bool bWritten = false);
  // 1: the next record and its seq (only the value member of its type is
  // set); 0: none more for now (read again after the next sync); -1: the
  // spool is damaged there or a read failed (strError says which; reading
  // again gives the same).
  int Next(CExtractInfo& info, uint64_t& seq, CString& strError);

 private:
  BOOL Fill(const CSpool::Segment& seg, CString& strError);
  int64_t Limit(const CSpool::Segment& seg) const { return m_bWritten ? seg.nWritten : seg.nSynced; }

  CSpool& m_spool;
  uint64_t m_nFrom;  // the next seq wanted
  bool m_bWritten;
  uint64_t m_nSegFirst = 0;  // the segment being read, by its first seq
  bool m_bInSegment = false;
  fw::CRawFile m_file;
  int64_t m_nFileOff = 0;  // where m_buf starts in the file
  std::string m_buf;
  size_t m_nPos = 0;
};
