#include "Spool.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "KRB.h"
#include "SpoolFormat.h"
#include "SpoolNames.h"
#include "SpoolRejected.h"
#include "framework/Trace.h"

namespace {

// Appends are written out once this much is buffered: a buffer that stays
// in the CPU's cache is written out faster than a larger one. The buffer
// holds a frame of the largest size besides.
constexpr size_t kWriteOutBytes = 64 << 10;
constexpr size_t kBufSize = kSpoolMaxFrame + kWriteOutBytes;
// Sequence numbers are reserved in the state file this many at a time, so
// that a crash never lets a number given out before it be given again; the
// next open goes on from the reservation. Reserving costs two fsyncs on the
// appending call, so it comes rarely.
constexpr uint64_t kSeqReserve = 1 << 20;
constexpr char kStateHeader[] = "ordella spool state 1\n";

// Whether a whole frame starts anywhere in bytes from `from` on.
bool WholeFrameAfter(const std::string& bytes, size_t from) {
  const char magic[4] = {static_cast<char>(kSpoolFrameMagic), static_cast<char>(kSpoolFrameMagic >> 8),
                         static_cast<char>(kSpoolFrameMagic >> 16), static_cast<char>(kSpoolFrameMagic >> 24)};
  CExtractInfo info;
  for (size_t at = bytes.find(magic, from, 4); at != std::string::npos; at = bytes.find(magic, at + 1, 4)) {
    uint64_t seq = 0;
    size_t size = 0;
    if (DecodeSpoolFrame(bytes.data() + at, bytes.size() - at, seq, info, size) == SpoolFrameStatus::kOk) return true;
  }
  return false;
}

}  // namespace

CSpool::CSpool() = default;

CSpool::~CSpool() {
  if (!IsOpen()) return;
  CString strError;
  if (!Close(strError)) TRACE("Spool %s: %s\n", static_cast<LPCTSTR>(m_csFolder), static_cast<LPCTSTR>(strError));
}

CString CSpool::PathOf(const char* name) const { return m_csFolder + "/" + name; }

BOOL CSpool::Fail(const char* what, int err, CString& strError) const {
  strError.Format("Spool %s: %s: %s", static_cast<LPCTSTR>(m_csFolder), what,
                  static_cast<LPCTSTR>(fw::OsErrorText(err)));
  return FALSE;
}

void CSpool::Reset() {
  m_active.Close();
  m_rejected.Close();
  m_lock.Release();
  m_segments.clear();
  m_bActiveOpen = m_bFolderDirty = m_bRejectedNamed = false;
  m_nBuffered = 0;
  m_nNext = 1;
  m_nLast = m_nSynced = m_nAcked = m_nReserved = 0;
  m_nBytes = m_nLastSyncMs = m_nFreeBytes = m_nSinceFreeLook = 0;
  m_recovery = CSpoolRecovery();
  m_csBroken.Empty();
  m_csId.Empty();
}

BOOL CSpool::Open(const CString& csFolder, const CSpoolOptions& options, CString& strError) {
  if (IsOpen()) Close(strError);
  Reset();
  m_csFolder = csFolder;
  while (m_csFolder.GetLength() > 1 && m_csFolder[m_csFolder.GetLength() - 1] == '/')
    m_csFolder = m_csFolder.Left(m_csFolder.GetLength() - 1);
  m_options = options;
  if (!CreateFolderPath(m_csFolder)) {
    strError.Format("Spool %s: the folder cannot be made", static_cast<LPCTSTR>(m_csFolder));
    return FALSE;
  }
  if (const int err = m_lock.Acquire(PathOf("lock"))) {
    if (err == EWOULDBLOCK) {
      strError.Format("Spool %s is in use by another store", static_cast<LPCTSTR>(m_csFolder));
      return FALSE;
    }
    return Fail("cannot lock", err, strError);
  }
  if (!m_buf) m_buf.reset(new char[kBufSize]);
  if (!ReadId(strError) || !ReadState(strError) || !ScanSegments(strError)) {
    Reset();
    return FALSE;
  }
  if (const int err = fw::FreeDiskBytes(m_csFolder, &m_nFreeBytes)) {
    Fail("cannot read the free space", err, strError);
    Reset();
    return FALSE;
  }
  return TRUE;
}

BOOL CSpool::ReadId(CString& strError) {
  std::string text;
  const int err = fw::ReadWholeFile(PathOf("id"), text);
  if (err == 0) {
    if (text.size() == 33 && text[32] == '\n' && text.find_first_not_of("0123456789abcdef") == 32) {
      m_csId = CString(text.substr(0, 32));
      return TRUE;
    }
    strError.Format("Spool %s: the id file is not an id", static_cast<LPCTSTR>(m_csFolder));
    return FALSE;
  }
  if (err != ENOENT) return Fail("cannot read the id", err, strError);
  unsigned char bytes[16];
  if (const int e = fw::RandomBytes(bytes, sizeof bytes)) return Fail("cannot make an id", e, strError);
  char hex[34];
  for (size_t i = 0; i < sizeof bytes; ++i) std::snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
  hex[32] = '\n';
  if (const int e = fw::WriteFileAtomically(PathOf("id"), hex, 33)) return Fail("cannot write the id", e, strError);
  m_csId = CString(hex, 32);
  return TRUE;
}

// "ordella spool state 1\nacked 5\nreserved 65541\ncrc 1a2b3c4d\n"
BOOL CSpool::ReadState(CString& strError) {
  std::string text;
  const int err = fw::ReadWholeFile(PathOf("state"), text);
  if (err == ENOENT) return TRUE;
  if (err) return Fail("cannot read the state", err, strError);
  unsigned long long acked = 0, reserved = 0;
  unsigned crc = 0;
  int used = 0;
  const size_t body = text.rfind("crc ");
  if (text.compare(0, sizeof kStateHeader - 1, kStateHeader) != 0 || body == std::string::npos ||
      std::sscanf(text.c_str() + sizeof kStateHeader - 1, "acked %llu\nreserved %llu\n%n", &acked, &reserved, &used) !=
          2 ||
      sizeof kStateHeader - 1 + static_cast<size_t>(used) != body ||
      std::sscanf(text.c_str() + body, "crc %8x\n", &crc) != 1 || crc != SpoolCrc32c(text.data(), body)) {
    strError.Format("Spool %s: the state file is damaged", static_cast<LPCTSTR>(m_csFolder));
    return FALSE;
  }
  m_nAcked = acked;
  m_nReserved = reserved;
  return TRUE;
}

BOOL CSpool::WriteState(uint64_t nAcked, uint64_t nReserved, CString& strError) {
  char text[128];
  int n =
      std::snprintf(text, sizeof text, "%sacked %" PRIu64 "\nreserved %" PRIu64 "\n", kStateHeader, nAcked, nReserved);
  n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "crc %08x\n",
                     SpoolCrc32c(text, static_cast<size_t>(n)));
  if (const int err = fw::WriteFileAtomically(PathOf("state"), text, static_cast<size_t>(n)))
    return Fail("cannot write the state", err, strError);
  m_nReserved = nReserved;
  return TRUE;
}

BOOL CSpool::ScanSegments(CString& strError) {
  std::vector<std::string> names;
  if (const int err = fw::ListFolder(m_csFolder, names)) return Fail("cannot list the folder", err, strError);
  for (const std::string& name : names) {
    uint64_t first = 0;
    if (ParseSpoolSegmentName(name, first)) {
      Segment seg;
      seg.nFirst = first;
      m_segments.push_back(seg);
    } else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
      fw::RemoveFile(PathOf(name.c_str()));  // a replacement that never happened
    }
  }
  std::sort(m_segments.begin(), m_segments.end(),
            [](const Segment& a, const Segment& b) { return a.nFirst < b.nFirst; });
  uint64_t last = 0;
  for (size_t i = 0; i < m_segments.size(); ++i) {
    Segment& seg = m_segments[i];
    if (!ScanSegment(seg, i + 1 == m_segments.size(), last, strError)) return FALSE;
    m_nBytes += seg.nBytes;
    last = std::max(last, seg.nLast);
  }
  m_nSynced = m_nLast = last;
  // Numbers given out before a crash are above every frame found and below
  // the reservation; a segment's name is a number given out too.
  m_nNext = std::max({last + 1, m_nReserved, m_nAcked + 1, uint64_t{1}});
  if (!m_segments.empty())
    m_nNext = std::max(m_nNext, m_segments.back().nFirst + !m_segments.back().csDamage.IsEmpty());
  RemoveAcknowledged();
  // The last segment takes the next appends unless it is damaged.
  if (!m_segments.empty() && m_segments.back().csDamage.IsEmpty()) {
    Segment& seg = m_segments.back();
    if (const int err = m_active.Open(PathOf(SpoolSegmentName(seg.nFirst)), fw::CRawFile::kAppendCreate))
      return Fail("cannot open the last segment", err, strError);
    // A store killed before its sync left its frames to the page cache.
    if (const int err = m_active.Sync()) return Fail("cannot sync the last segment", err, strError);
    m_bActiveOpen = true;
  }
  return TRUE;
}

BOOL CSpool::ScanSegment(Segment& seg, bool bLast, uint64_t nPrevLast, CString& strError) {
  const CString csName = SpoolSegmentName(seg.nFirst);
  std::string bytes;
  if (const int err = fw::ReadWholeFile(PathOf(csName), bytes)) return Fail("cannot read a segment", err, strError);
  seg.nLast = seg.nFirst - 1;
  size_t off = 0;
  CExtractInfo info;
  SpoolFrameStatus status = SpoolFrameStatus::kOk;
  while (off < bytes.size()) {
    uint64_t seq = 0;
    size_t size = 0;
    status = DecodeSpoolFrame(bytes.data() + off, bytes.size() - off, seq, info, size);
    // The first frame carries the segment's name, each later one a higher
    // number: a frame out of order is not one this spool wrote here.
    if (status == SpoolFrameStatus::kOk && (off == 0 ? seq != seg.nFirst || seq <= nPrevLast : seq <= seg.nLast)) {
      status = SpoolFrameStatus::kBadPayload;
      break;
    }
    if (status != SpoolFrameStatus::kOk) break;
    seg.nLast = seq;
    off += size;
  }
  seg.nBytes = seg.nSynced = seg.nWritten = static_cast<int64_t>(off);
  if (off == bytes.size()) return TRUE;

  // A crash tears only the end of the last segment: what follows the last
  // whole frame there is a frame cut short, one half written over, or zeros
  // of a length that reached the disk before its data. A whole frame after
  // the bad one shows that the bad one is not such an end.
  const size_t rest = bytes.size() - off;
  const bool bTail = !WholeFrameAfter(bytes, off + 1);
  if (bLast && bTail) {
    fw::CRawFile file;
    int err = file.Open(PathOf(csName), fw::CRawFile::kReadWrite);
    if (!err) err = file.Truncate(static_cast<int64_t>(off));
    if (!err) err = file.Sync();
    if (err) return Fail("cannot cut the torn end of a segment", err, strError);
    ++m_recovery.nFramesCut;
    m_recovery.nBytesCut += static_cast<int64_t>(rest);
    TRACE("Spool %s: cut %zu bytes (%s) from the end of %s after frame %" PRIu64 "\n", static_cast<LPCTSTR>(m_csFolder),
          rest, SpoolFrameStatusText(status), static_cast<LPCTSTR>(csName), seg.nLast);
    return TRUE;
  }
  // Anywhere else a bad frame is damage that no crash makes: keep the file
  // for a person to look at, and read nothing past it.
  seg.csDamage.Format("Spool %s: segment %s is damaged at byte %zu (%s); the records after %" PRIu64
                      " in it are kept there and not forwarded",
                      static_cast<LPCTSTR>(m_csFolder), static_cast<LPCTSTR>(csName), off, SpoolFrameStatusText(status),
                      seg.nLast);
  seg.nBytes = static_cast<int64_t>(bytes.size());
  if (m_recovery.csDamage.IsEmpty()) m_recovery.csDamage = seg.csDamage;
  TRACE("%s\n", static_cast<LPCTSTR>(seg.csDamage));
  return TRUE;
}

BOOL CSpool::StartSegment(CString& strError) {
  Segment seg;
  seg.nFirst = m_nNext;
  seg.nLast = m_nNext - 1;
  if (const int err = m_active.Open(PathOf(SpoolSegmentName(seg.nFirst)), fw::CRawFile::kAppendCreate))
    return Fail("cannot make a segment", err, strError);
  m_segments.push_back(seg);
  m_bActiveOpen = true;
  m_bFolderDirty = true;
  ++m_nFolderGen;
  return TRUE;
}

BOOL CSpool::WriteOut(CString& strError) {
  if (m_nBuffered == 0) return TRUE;
  size_t written = 0;
  const int err = m_active.Write(m_buf.get(), m_nBuffered, &written);
  if (err) {
    // What did not go stays buffered, to follow what went at the next try.
    std::memmove(m_buf.get(), m_buf.get() + written, m_nBuffered - written);
    m_nBuffered -= written;
    m_segments.back().nWritten = m_segments.back().nBytes - static_cast<int64_t>(m_nBuffered);
    return Fail("cannot write a segment", err, strError);
  }
  m_nBuffered = 0;
  m_segments.back().nWritten = m_segments.back().nBytes;
  return TRUE;
}

BOOL CSpool::Flush(CString& strError) {
  if (!IsOpen()) {
    strError = "The spool is not open";
    return FALSE;
  }
  return WriteOut(strError);
}

BOOL CSpool::Sync(CString& strError) {
  if (!IsOpen()) {
    strError = "The spool is not open";
    return FALSE;
  }
  if (!m_csBroken.IsEmpty()) {
    strError = m_csBroken;
    return FALSE;
  }
  if (!WriteOut(strError)) return FALSE;
  if (const int err = fw::FreeDiskBytes(m_csFolder, &m_nFreeBytes); err == 0) m_nSinceFreeLook = 0;
  if (m_nSynced >= m_nLast && !m_bFolderDirty) return TRUE;
  int err = m_bActiveOpen ? m_active.Sync() : 0;
  if (!err && m_bFolderDirty) err = fw::SyncFolder(m_csFolder);
  if (err) {
    // After a failed fsync the system may have dropped the pages it could
    // not write and call them clean: no later sync can vouch for them.
    CString csWhy;
    Fail("cannot sync", err, csWhy);
    m_csBroken.Format("%s; the records from %" PRIu64 " on are not spooled and the spool takes no more",
                      static_cast<LPCTSTR>(csWhy), m_nSynced + 1);
    strError = m_csBroken;
    return FALSE;
  }
  m_bFolderDirty = false;
  m_nSynced = m_nLast;
  if (m_bActiveOpen) m_segments.back().nSynced = m_segments.back().nBytes;
  return TRUE;
}

BOOL CSpool::SyncIfDue(int64_t nowMs, CString& strError) {
  if (!IsOpen() || (m_nSynced >= m_nLast && m_nBuffered == 0 && !m_bFolderDirty)) return TRUE;
  if (nowMs - m_nLastSyncMs < m_options.nSyncIntervalMs) return TRUE;
  return Sync(strError);
}

BOOL CSpool::BeginSyncIfDue(int64_t nowMs, SyncTicket& ticket, CString& strError) {
  ticket.m_file.Close();
  ticket.m_csFolder.Empty();
  ticket.m_nSeq = ticket.m_nSegFirst = ticket.m_nFolderGen = 0;
  ticket.m_nSegBytes = ticket.m_nBeganMs = 0;
  ticket.m_nErr = 0;
  ticket.m_bDue = false;
  if (!IsOpen() || !m_csBroken.IsEmpty()) return TRUE;
  if (m_nSynced >= m_nLast && m_nBuffered == 0 && !m_bFolderDirty) return TRUE;
  if (nowMs - m_nLastSyncMs < m_options.nSyncIntervalMs) return TRUE;
  if (!WriteOut(strError)) return FALSE;
  if (m_nSynced < m_nLast && m_bActiveOpen) {
    if (const int err = m_active.Duplicate(ticket.m_file)) return Fail("cannot sync", err, strError);
    ticket.m_nSegFirst = m_segments.back().nFirst;
    ticket.m_nSegBytes = m_segments.back().nBytes;
  }
  if (m_bFolderDirty) ticket.m_csFolder = m_csFolder;
  ticket.m_nFolderGen = m_nFolderGen;
  ticket.m_nSeq = m_nLast;
  ticket.m_nBeganMs = nowMs;
  ticket.m_bDue = true;
  return TRUE;
}

void CSpool::SyncTicket::Run() {
  if (!m_bDue) return;
  if (m_file.IsOpen()) m_nErr = m_file.Sync();
  if (!m_nErr && !m_csFolder.IsEmpty()) m_nErr = fw::SyncFolder(m_csFolder);
  m_file.Close();
}

BOOL CSpool::EndSync(SyncTicket& ticket, CString& strError) {
  if (!ticket.m_bDue || !IsOpen()) return TRUE;
  ticket.m_bDue = false;
  if (ticket.m_nErr) {
    // As in Sync: pages a failed fsync could not write may be called clean.
    CString csWhy;
    Fail("cannot sync", ticket.m_nErr, csWhy);
    if (m_csBroken.IsEmpty())
      m_csBroken.Format("%s; the records from %" PRIu64 " on are not spooled and the spool takes no more",
                        static_cast<LPCTSTR>(csWhy), m_nSynced + 1);
    strError = m_csBroken;
    return FALSE;
  }
  if (!ticket.m_csFolder.IsEmpty() && ticket.m_nFolderGen == m_nFolderGen) m_bFolderDirty = false;
  if (ticket.m_nSeq > m_nSynced) m_nSynced = ticket.m_nSeq;
  // Records that came while the disk worked have waited since the ticket
  // at most: the next sync is due an interval after it, not at once.
  if (m_nSynced < m_nLast || m_nBuffered > 0) m_nLastSyncMs = std::max(m_nLastSyncMs, ticket.m_nBeganMs);
  for (Segment& seg : m_segments)
    if (seg.nFirst == ticket.m_nSegFirst) seg.nSynced = std::max(seg.nSynced, ticket.m_nSegBytes);
  return TRUE;
}

BOOL CSpool::CheckFreeSpace(size_t nFrame, CString& strError) {
  const auto enough = [&] {
    return m_nFreeBytes - m_nSinceFreeLook - static_cast<int64_t>(nFrame) >= m_options.nMinFreeBytes;
  };
  if (enough()) return TRUE;
  // The last look may be old: look again before refusing.
  if (fw::FreeDiskBytes(m_csFolder, &m_nFreeBytes) == 0) m_nSinceFreeLook = 0;
  if (enough()) return TRUE;
  strError.Format("Spool %s: the disk has %" PRId64 " bytes free, and the spool leaves at least %" PRId64,
                  static_cast<LPCTSTR>(m_csFolder), m_nFreeBytes, m_options.nMinFreeBytes);
  return FALSE;
}

BOOL CSpool::Append(const CExtractInfo& info, CString& strError, uint64_t* pSeq) {
  return Append(info, fw::CoarseMonotonicMs(), strError, pSeq);
}

BOOL CSpool::Append(const CExtractInfo& info, int64_t nowMs, CString& strError, uint64_t* pSeq) {
  if (!IsOpen()) {
    strError = "The spool is not open";
    return FALSE;
  }
  if (!m_csBroken.IsEmpty()) {
    strError = m_csBroken;
    return FALSE;
  }
  const size_t payload = SpoolPayloadSize(info);
  if (payload == 0) {
    strError.Format("A record of tag type %d cannot be spooled", info.nTagType);
    return FALSE;
  }
  if (payload > kSpoolMaxPayload) {
    strError.Format("A record of %zu bytes cannot be spooled: at most %zu", payload, kSpoolMaxPayload);
    return FALSE;
  }
  const size_t frame = kSpoolFrameHeader + payload;
  if (m_nBytes + static_cast<int64_t>(frame) > m_options.nMaxBytes) {
    strError.Format("Spool %s is full: %" PRId64 " bytes wait for the database, at most %" PRId64,
                    static_cast<LPCTSTR>(m_csFolder), m_nBytes, m_options.nMaxBytes);
    return FALSE;
  }
  if (!CheckFreeSpace(frame, strError)) return FALSE;
  // A sync that is due goes first: a record refused now never reaches the
  // disk later.
  bool bPending = m_nSynced < m_nLast || m_nBuffered > 0;
  const int64_t nSyncAfterMs = m_options.nAppendSyncMs < 0 ? m_options.nSyncIntervalMs : m_options.nAppendSyncMs;
  if (bPending && nowMs - m_nLastSyncMs >= nSyncAfterMs) {
    if (!Sync(strError)) return FALSE;
    bPending = false;
  }
  if (!bPending) m_nLastSyncMs = nowMs;  // the first record waiting starts the interval
  if (m_nNext >= m_nReserved && !WriteState(m_nAcked, m_nNext + kSeqReserve, strError)) return FALSE;
  if (m_bActiveOpen && m_segments.back().nBytes > 0 &&
      m_segments.back().nBytes + static_cast<int64_t>(frame) > m_options.nSegmentBytes) {
    // The full segment is synced before the next begins, so that only the
    // last segment can ever end torn.
    if (!Sync(strError)) return FALSE;
    m_active.Close();
    m_bActiveOpen = false;
  }
  if (!m_bActiveOpen && !StartSegment(strError)) return FALSE;
  if (m_nBuffered + frame > kWriteOutBytes && m_nBuffered > 0 && !WriteOut(strError)) return FALSE;

  const uint64_t seq = m_nNext++;
  EncodeSpoolFrame(info, seq, m_buf.get() + m_nBuffered);
  m_nBuffered += frame;
  Segment& seg = m_segments.back();
  seg.nBytes += static_cast<int64_t>(frame);
  seg.nLast = m_nLast = seq;
  m_nBytes += static_cast<int64_t>(frame);
  m_nSinceFreeLook += static_cast<int64_t>(frame);
  if (pSeq) *pSeq = seq;
  return TRUE;
}

void CSpool::RemoveAcknowledged() {
  // Whole segments from the front only, never the one taking appends nor a
  // damaged one (what it holds past the damage is unknown).
  while (!m_segments.empty()) {
    const Segment& seg = m_segments.front();
    if (seg.nLast > m_nAcked || !seg.csDamage.IsEmpty()) break;
    if (m_bActiveOpen && m_segments.size() == 1) break;
    const CString csName = SpoolSegmentName(seg.nFirst);
    if (const int err = fw::RemoveFile(PathOf(csName)); err && err != ENOENT) {
      // Kept for the next acknowledgement; the next open removes it too.
      TRACE("Spool %s: cannot remove %s: %s\n", static_cast<LPCTSTR>(m_csFolder), static_cast<LPCTSTR>(csName),
            static_cast<LPCTSTR>(fw::OsErrorText(err)));
      break;
    }
    m_nBytes -= seg.nBytes;
    m_segments.erase(m_segments.begin());
  }
}

BOOL CSpool::Acknowledge(uint64_t seq, CString& strError) {
  if (!IsOpen()) {
    strError = "The spool is not open";
    return FALSE;
  }
  if (seq > m_nSynced) {
    strError.Format("Spool %s: %" PRIu64 " cannot be acknowledged, only up to %" PRIu64 " is spooled",
                    static_cast<LPCTSTR>(m_csFolder), seq, m_nSynced);
    return FALSE;
  }
  if (seq <= m_nAcked) return TRUE;
  if (!WriteState(seq, m_nReserved, strError)) return FALSE;
  m_nAcked = seq;
  RemoveAcknowledged();
  return TRUE;
}

BOOL CSpool::AppendRejected(const CExtractInfo& info, uint64_t seq, const CString& csReason, CString& strError) {
  if (!IsOpen()) {
    strError = "The spool is not open";
    return FALSE;
  }
  const CString csPath = PathOf("rejected.csv");
  if (!m_rejected.IsOpen()) {
    // A row cut short by a crash would run into the next one: cut it first.
    std::string text;
    const int err = fw::ReadWholeFile(csPath, text);
    if (err && err != ENOENT) return Fail("cannot read the rejected file", err, strError);
    std::vector<CRejectedRow> rows;
    size_t whole = 0;
    CString strParse;
    if (!ParseRejected(text, rows, strParse, &whole)) {
      strError.Format("Spool %s: %s", static_cast<LPCTSTR>(m_csFolder), static_cast<LPCTSTR>(strParse));
      return FALSE;
    }
    if (whole < text.size()) {
      fw::CRawFile cut;
      int e = cut.Open(csPath, fw::CRawFile::kReadWrite);
      if (!e) e = cut.Truncate(static_cast<int64_t>(whole));
      if (e) return Fail("cannot cut the rejected file", e, strError);
      TRACE("Spool %s: cut %zu bytes of a torn row from rejected.csv\n", static_cast<LPCTSTR>(m_csFolder),
            text.size() - whole);
    }
    if (const int e = m_rejected.Open(csPath, fw::CRawFile::kAppendCreate))
      return Fail("cannot open the rejected file", e, strError);
    if (whole < sizeof kRejectedHeader - 1) {
      if (const int e = m_rejected.Write(kRejectedHeader + whole, sizeof kRejectedHeader - 1 - whole)) {
        m_rejected.Close();
        return Fail("cannot write the rejected file", e, strError);
      }
    }
  }
  const std::string row = FormatRejectedRow(info, seq, csReason);
  int err = m_rejected.Write(row.data(), row.size());
  if (!err) err = m_rejected.Sync();
  // A new file's name must last as long as its row.
  if (!err && !m_bRejectedNamed) err = fw::SyncFolder(m_csFolder);
  if (!err) m_bRejectedNamed = true;
  if (err) {
    // The next call cuts what went of this row.
    m_rejected.Close();
    return Fail("cannot write the rejected file", err, strError);
  }
  return TRUE;
}

BOOL CSpool::Close(CString& strError) {
  if (!IsOpen()) return TRUE;
  BOOL ok = Sync(strError);
  // Numbers up to the last one appended are all on disk now: the next open
  // goes on from there, without the reservation's gap.
  if (ok) ok = WriteState(m_nAcked, m_nNext, strError);
  Reset();
  return ok;
}

CSpoolReader::CSpoolReader(CSpool& spool, uint64_t nFromSeq, bool bWritten)
    : m_spool(spool), m_nFrom(std::max<uint64_t>(nFromSeq, 1)), m_bWritten(bWritten) {}

BOOL CSpoolReader::Fill(const CSpool::Segment& seg, CString& strError) {
  if (m_nPos > 0) {
    m_buf.erase(0, m_nPos);
    m_nFileOff += static_cast<int64_t>(m_nPos);
    m_nPos = 0;
  }
  const int64_t end = m_nFileOff + static_cast<int64_t>(m_buf.size());
  const int64_t avail = Limit(seg) - end;
  if (avail <= 0) return TRUE;
  const size_t want = static_cast<size_t>(std::min<int64_t>(avail, std::max<int64_t>(256 << 10, kSpoolMaxFrame)));
  const size_t old = m_buf.size();
  m_buf.resize(old + want);
  size_t got = 0;
  const int err = m_file.ReadAt(end, m_buf.data() + old, want, &got);
  m_buf.resize(old + got);
  if (err) return m_spool.Fail("cannot read a segment", err, strError);
  return TRUE;
}

int CSpoolReader::Next(CExtractInfo& info, uint64_t& seq, CString& strError) {
  for (;;) {
    const auto& segments = m_spool.m_segments;
    auto it = segments.end();
    if (m_bInSegment) {
      it = std::find_if(segments.begin(), segments.end(),
                        [&](const CSpool::Segment& s) { return s.nFirst == m_nSegFirst; });
      if (it == segments.end()) m_bInSegment = false;  // acknowledged and removed meanwhile
    }
    if (!m_bInSegment) {
      // The first segment that holds a number at or past the one wanted, or
      // may hold it behind its damage: reading stops there, never skips it.
      for (it = segments.begin(); it != segments.end(); ++it) {
        if (it->nLast >= m_nFrom && it->nLast >= it->nFirst) break;
        if (!it->csDamage.IsEmpty() && (it + 1 == segments.end() || (it + 1)->nFirst > m_nFrom)) break;
      }
      if (it == segments.end()) return 0;
      if (const int err = m_file.Open(m_spool.PathOf(SpoolSegmentName(it->nFirst)), fw::CRawFile::kRead)) {
        m_spool.Fail("cannot open a segment", err, strError);
        return -1;
      }
      m_nSegFirst = it->nFirst;
      m_bInSegment = true;
      m_nFileOff = 0;
      m_buf.clear();
      m_nPos = 0;
    }
    const CSpool::Segment& seg = *it;
    if (m_buf.size() - m_nPos < kSpoolFrameHeader && !Fill(seg, strError)) return -1;
    if (m_nFileOff + static_cast<int64_t>(m_nPos) >= Limit(seg)) {
      if (!seg.csDamage.IsEmpty()) {
        strError = seg.csDamage;
        return -1;
      }
      if (&seg == &segments.back()) return 0;
      m_bInSegment = false;  // on to the next segment
      m_file.Close();
      m_nFrom = std::max(m_nFrom, seg.nLast + 1);
      continue;
    }
    size_t size = 0;
    SpoolFrameStatus status = DecodeSpoolFrame(m_buf.data() + m_nPos, m_buf.size() - m_nPos, seq, info, size);
    if (status == SpoolFrameStatus::kShort) {
      if (!Fill(seg, strError)) return -1;
      status = DecodeSpoolFrame(m_buf.data() + m_nPos, m_buf.size() - m_nPos, seq, info, size);
    }
    if (status != SpoolFrameStatus::kOk) {
      strError.Format("Spool %s: segment %s reads as %s at byte %" PRId64 ", changed behind the spool",
                      static_cast<LPCTSTR>(m_spool.m_csFolder), static_cast<LPCTSTR>(SpoolSegmentName(seg.nFirst)),
                      SpoolFrameStatusText(status), m_nFileOff + static_cast<int64_t>(m_nPos));
      return -1;
    }
    m_nPos += size;
    if (seq < m_nFrom) continue;
    m_nFrom = seq + 1;
    return 1;
  }
}
