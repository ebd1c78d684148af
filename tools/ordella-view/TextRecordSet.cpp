#include "TextRecordSet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "Merge.h"
#include "RecordSchema.h"

namespace {

// The scan reads in large blocks: it only looks for line ends and times.
constexpr size_t kScanBuffer = 1 << 20;

}  // namespace

// ---- CReadOnlyFile ----

CReadOnlyFile::~CReadOnlyFile() {
  if (m_fd >= 0) ::close(m_fd);
}

bool CReadOnlyFile::Open(const std::string& strPath) {
  int fd;
  do {
    fd = ::open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  // Opening a directory read-only succeeds, so it is refused here. errno is set after close, which
  // may change it, because CTextSetStream::Start builds its message from errno.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return false;
  }
  m_fd = fd;
  return true;
}

// The size at this moment: the scan takes it as its end, so what a recorder appends later is not
// read. A failed fstat looks like an empty file.
int64_t CReadOnlyFile::Size() const {
  struct stat st {};
  if (::fstat(m_fd, &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

bool CReadOnlyFile::HeldByWriter() const {
  // Only asks: the lock a recorder takes is never taken or waited for here.
  struct flock fl {};
  // A write lock conflicts with read and write locks alike, and the zeroed start and length stand
  // for the whole file. The kernel sets the type to F_UNLCK when nothing is in the way. If the
  // question itself fails, the file counts as not held.
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (::fcntl(m_fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// pread takes its own offset and leaves the file position alone, so several line sources can use
// one descriptor in turn. Fewer bytes than asked for are no error; 0 means the end of the file.
int64_t CReadOnlyFile::ReadAt(int64_t nOffset, char* p, size_t n) const {
  for (;;) {
    const ssize_t r = ::pread(m_fd, p, n, static_cast<off_t>(nOffset));
    if (r >= 0) return r;
    if (errno != EINTR) return -1;
  }
}

// ---- CLineSource ----

CLineSource::CLineSource(const CReadOnlyFile& file, int64_t nBegin, int64_t nEnd, int64_t nFirstLine, size_t nBuffer)
    : m_file(file),
      m_nNext(nBegin),
      m_nEnd(nEnd),
      m_buf(new char[nBuffer]),
      m_nCap(nBuffer),
      m_nBufStart(nBegin),
      m_nLineNo(nFirstLine - 1) {}

// Keeps the unread bytes, makes room (a line longer than the buffer grows
// it) and reads on; false when nothing more came.
bool CLineSource::Fill() {
  // Before and after a call, m_nBufStart + m_nLen equals m_nNext; the line offsets that Next
  // computes rest on this.
  if (m_nNext >= m_nEnd || m_nErrno) return false;
  if (m_nPos > 0) {
    std::memmove(m_buf.get(), m_buf.get() + m_nPos, m_nLen - m_nPos);
    m_nBufStart += static_cast<int64_t>(m_nPos);
    m_nLen -= m_nPos;
    m_nPos = 0;
  }
  // Still full here means that m_nPos was 0 and the whole buffer is one unfinished line. With 8192
  // bytes and a line of 10000, one doubling to 16384 is enough.
  if (m_nLen == m_nCap) {
    const size_t cap = m_nCap * 2;
    std::unique_ptr<char[]> grown(new char[cap]);
    std::memcpy(grown.get(), m_buf.get(), m_nLen);
    m_buf = std::move(grown);
    m_nCap = cap;
  }
  const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(m_nCap - m_nLen), m_nEnd - m_nNext));
  const int64_t got = m_file.ReadAt(m_nNext, m_buf.get() + m_nLen, want);
  if (got < 0) {
    m_nErrno = errno;
    return false;
  }
  if (got == 0) {
    m_nEnd = m_nNext;  // the file is shorter than it was: it ends here
    return false;
  }
  m_nLen += static_cast<size_t>(got);
  m_nNext += got;
  return true;
}

// The view points into the buffer and lasts until the next call, which may move or replace the
// bytes. Bytes after the last line feed are not handed out as a line, only counted in m_nTail.
bool CLineSource::Next(std::string_view& line) {
  for (;;) {
    // Fetched anew in each round, because Fill may have put a larger buffer in place.
    char* p = m_buf.get();
    if (m_nPos < m_nLen) {
      if (const void* lf = std::memchr(p + m_nPos, '\n', m_nLen - m_nPos)) {
        const size_t end = static_cast<size_t>(static_cast<const char*>(lf) - p);
        size_t n = end - m_nPos;
        if (n > 0 && p[end - 1] == '\r') --n;
        line = std::string_view(p + m_nPos, n);
        m_nLineStart = m_nBufStart + static_cast<int64_t>(m_nPos);
        ++m_nLineNo;
        m_nPos = end + 1;
        return true;
      }
    }
    if (!Fill()) {
      m_nTail = static_cast<int64_t>(m_nLen - m_nPos);
      return false;
    }
  }
}

// ---- the scan ----

bool ScanRecordSetFile(const CReadOnlyFile& file, CSetScan& scan, CRecordClock* clock) {
  scan = CSetScan();
  scan.bWriterHolds = file.HeldByWriter();
  CLineSource src(file, 0, file.Size(), 1, kScanBuffer);
  scan.runs.push_back({0, 1, INT64_MIN});
  char last[19] = {};
  bool bHaveLast = false;
  std::string_view line;
  while (src.Next(line)) {
    ++scan.nLines;
    if (!HasRecordTime(line)) {
      if (IsHeaderLine(line)) ++scan.nHeaders;
      continue;
    }
    ++scan.nTimedLines;
    const char* t = line.data() + kTimeOffset;
    // Fixed-width local times compare as their bytes do.
    if (bHaveLast && std::memcmp(t, last, 19) < 0)
      scan.runs.push_back({src.LineOffset(), src.LineNo(), clock ? clock->Last() : INT64_MIN});
    std::memcpy(last, t, 19);
    if (clock) {
      int64_t ignored = 0;
      clock->Instant(std::string_view(t, 19), ignored);
    }
    bHaveLast = true;
  }
  if (src.Failed()) {
    errno = src.Errno();
    return false;
  }
  scan.nTailBytes = src.TailBytes();
  scan.nReadEnd = src.Offset();
  return true;
}

// ---- CRecordClock ----

bool CRecordClock::Instant(std::string_view time, int64_t& t) {
  if (time.size() != 19) return false;
  if (!m_bMinute || std::memcmp(time.data(), m_minute, 16) != 0) {
    int f[6];
    if (!ReadTimeFields(time, f)) return false;
    m_nInstants = m_reader.Instants(f[0], f[1], f[2], f[3], f[4], 0, m_instants);
    if (m_nInstants == 0) return false;
    std::memcpy(m_minute, time.data(), 16);
    m_bMinute = true;
  }
  if (time.size() != 19 || time[16] != ':' || time[17] < '0' || time[17] > '5' || time[18] < '0' || time[18] > '9')
    return false;
  const int sec = (time[17] - '0') * 10 + (time[18] - '0');
  if (m_nInstants == 1) {
    t = m_instants[0] + sec;
  } else {
    // Two readings. Records come in arrival order, each near the one
    // before it: a late record is late by seconds or minutes, not by the
    // hour that the clock repeats. So the reading nearest the record before
    // is taken; the set's window (the store files a record under the
    // window that holds its instant) decides a tie and the first record,
    // and else the earlier reading. A record that is off from the one
    // before by more than half the change (30 minutes in Berlin) is read
    // in the other pass: the text alone cannot tell the two apart.
    int pick = 0;
    int64_t best = INT64_MAX;
    for (int i = 0; i < m_nInstants; ++i) {
      const int64_t c = m_instants[i] + sec;
      const int64_t d = m_tPrev == INT64_MIN ? 0 : (c > m_tPrev ? c - m_tPrev : m_tPrev - c);
      // Distances in seconds, doubled, with one for a reading outside the
      // window: a tie of distance goes to the window.
      const int64_t score = 2 * std::min<int64_t>(d, INT64_MAX / 4) + (c < m_tLo || c > m_tHi ? 1 : 0);
      if (score < best) {
        best = score;
        pick = i;
      }
    }
    t = m_instants[pick] + sec;
  }
  m_tPrev = t;
  return true;
}

// ---- CTextRunStream ----

CTextRunStream::CTextRunStream(const CReadOnlyFile& file, const CRunStart& begin, int64_t nEnd, size_t nBuffer,
                               const CRecordFilter& filter, int64_t tWindowStart, int64_t tWindowEnd, CNotes& notes,
                               std::string strShown)
    : m_src(file, begin.nOffset, nEnd, begin.nLine, nBuffer),
      m_filter(filter),
      m_clock(tWindowStart, tWindowEnd),
      m_notes(notes),
      m_strShown(std::move(strShown)),
      m_tLo(tWindowStart),
      m_tHi(tWindowEnd) {
  m_clock.Seed(begin.tBefore);
}

bool CTextRunStream::TakeLine(std::string_view& line) {
  if (m_bHeld) {
    m_bHeld = false;
    line = m_held;
    return true;
  }
  return m_src.Next(line);
}

bool CTextRunStream::Accept(const CRecordFields& f, CViewRecord& rec) {
  int64_t t = 0;
  if (!m_filter.MatchesNames(f.event, f.tag)) {
    m_clock.Instant(f.time, t);
    m_bSwallow = f.nType == kTagString;
    return false;
  }
  if (!m_clock.Instant(f.time, t)) {
    Skip("the time field names no time of this time zone");
    m_bSwallow = f.nType == kTagString;
    return false;
  }
  if (!m_filter.MatchesTime(t, f.time)) {
    m_bSwallow = f.nType == kTagString;
    return false;
  }
  if (t < m_tLo || t > m_tHi) ++m_nOutside;
  if (f.nType == kTagString) {
    // Its value may go on in the lines that follow.
    m_event.assign(f.event);
    m_tag.assign(f.tag);
    m_time.assign(f.time);
    m_value.assign(f.value);
    m_tPending = t;
    m_bPending = true;
    return false;
  }
  rec.t = t;
  rec.nType = f.nType;
  rec.event = f.event;
  rec.tag = f.tag;
  rec.time = f.time;
  rec.value = f.value;
  return true;
}

bool CTextRunStream::Next(CViewRecord& rec) {
  std::string_view line;
  const bool bNames = !m_filter.tags.empty() || !m_filter.events.empty();
  for (;;) {
    const bool bGot = TakeLine(line);
    if (bGot && bNames && !m_bPending && HasRecordTime(line) &&
        !m_filter.MatchesNames(EventFieldOf(line), TagFieldOf(line))) {
      // A record of a tag not asked for is passed over unread, and so are
      // the lines that go on with its value; its time still tells the
      // clock which pass of a repeated hour the records are in.
      int64_t ignored = 0;
      m_clock.Instant(std::string_view(line.data() + kTimeOffset, kRecordTimeText), ignored);
      m_bSwallow = HasStringType(line);
      continue;
    }
    CRecordFields f;
    const char* pszWhy = nullptr;
    const LineKind kind = bGot ? ParseRecordLine(line, f, &pszWhy) : LineKind::kBad;
    if (bGot && kind == LineKind::kBad && (m_bPending || m_bSwallow)) {
      // A line feed of the value started this line.
      if (m_bPending) {
        m_value += '\n';
        m_value.append(line);
      }
      continue;
    }
    m_bSwallow = false;
    if (m_bPending) {
      m_bPending = false;
      if (bGot) {
        m_bHeld = true;
        m_held = line;
      }
      rec.t = m_tPending;
      rec.nType = 4;
      rec.event = m_event;
      rec.tag = m_tag;
      rec.time = m_time;
      rec.value = m_value;
      return true;
    }
    if (!bGot) return false;
    switch (kind) {
      case LineKind::kRecord:
        if (Accept(f, rec)) return true;
        break;
      case LineKind::kHeader:
        break;
      case LineKind::kCut:
      case LineKind::kBad:
        Skip(pszWhy);
        break;
    }
  }
}

// ---- a whole file ----

namespace {

// Runs merged at once before the kept records of a file are sorted in
// memory instead; and the bytes of buffer that the runs of one file share.
constexpr size_t kMaxRuns = 1024;
constexpr size_t kRunBuffers = 8 << 20;
constexpr size_t kRunBufferMin = 8 << 10;
constexpr size_t kRunBufferMax = 256 << 10;

// The file and what reads it; tells at the end what did not go well.
class CTextSetStream final : public CRecordStream {
 public:
  CTextSetStream(CNotes& notes, std::string strShown) : m_notes(notes), m_strShown(std::move(strShown)) {}
  // Runs after a failed Start too, so EndOfSet follows the error in that case as well.
  ~CTextSetStream() override { m_notes.EndOfSet(m_strShown); }

  bool Start(const std::string& strPath, int64_t tLo, int64_t tHi, const CRecordFilter& filter) {
    // The scan reads every time as the runs will, so that each run's clock
    // starts from the record before it in the file.
    CRecordClock clock(tLo, tHi);
    if (!m_file.Open(strPath) || !ScanRecordSetFile(m_file, m_scan, &clock)) {
      m_notes.Error(m_strShown + ": cannot be read: " + std::strerror(errno));
      return false;
    }
    if (m_scan.NotARecordSet()) {
      m_notes.Error(m_strShown + ": not a record set: no line of it is a header or a record line");
      return false;
    }
    // A recorder that holds the file is writing its last line now.
    if (m_scan.nTailBytes > 0 && !m_scan.bWriterHolds)
      m_notes.SkippedLine(m_strShown, m_scan.nLines + 1, "cut short: the last line has no line end");
    const size_t nRuns = m_scan.runs.size();
    if (nRuns > kMaxRuns) {
      CTextRunStream all(m_file, m_scan.runs[0], m_scan.nReadEnd, kRunBufferMax, filter, tLo, tHi, m_notes, m_strShown);
      std::vector<COwnedRecord> kept;
      CViewRecord r;
      while (all.Next(r))
        kept.push_back(
            {r.t, r.nType, std::string(r.event), std::string(r.tag), std::string(r.time), std::string(r.value)});
      if (!Check(all)) return false;
      m_nOutside = all.OutsideWindow();
      m_stream = std::make_unique<CSortedRecords>(std::move(kept));
      return true;
    }
    const size_t buffer = std::clamp(kRunBuffers / nRuns, kRunBufferMin, kRunBufferMax);
    std::vector<std::unique_ptr<CRecordStream>> parts;
    for (size_t i = 0; i < nRuns; ++i) {
      const int64_t end = i + 1 < nRuns ? m_scan.runs[i + 1].nOffset : m_scan.nReadEnd;
      auto run =
          std::make_unique<CTextRunStream>(m_file, m_scan.runs[i], end, buffer, filter, tLo, tHi, m_notes, m_strShown);
      m_runs.push_back(run.get());
      parts.push_back(std::move(run));
    }
    m_stream = std::make_unique<CMergedStream>(std::move(parts));
    return true;
  }

  bool Next(CViewRecord& rec) override {
    if (m_bDone) return false;
    if (m_stream->Next(rec)) return true;
    // Set before the tally, so a further call neither repeats the notes nor counts m_nOutside
    // twice. A caller that stops early gets no tally.
    m_bDone = true;
    for (const CTextRunStream* run : m_runs) {
      Check(*run);
      m_nOutside += run->OutsideWindow();
    }
    if (m_nOutside > 0)
      m_notes.Warning(m_strShown + ": " + std::to_string(m_nOutside) +
                      " records lie outside the window of the file's name; they come with the records of that "
                      "window");
    return false;
  }

 private:
  bool Check(const CTextRunStream& run) {
    if (!run.Failed()) return true;
    m_notes.Error(m_strShown + ": reading failed: " + std::strerror(run.Errno()));
    return false;
  }

  CNotes& m_notes;
  std::string m_strShown;
  // Declared before m_stream and so destroyed after it: the file stays open as long as the streams
  // that read it exist.
  CReadOnlyFile m_file;
  CSetScan m_scan;
  std::unique_ptr<CRecordStream> m_stream;
  std::vector<const CTextRunStream*> m_runs;
  int64_t m_nOutside = 0;
  bool m_bDone = false;
};

}  // namespace

std::unique_ptr<CRecordStream> OpenTextRecordSet(const std::string& strPath, int64_t tWindowStart, int64_t tWindowEnd,
                                                 const CRecordFilter& filter, CNotes& notes,
                                                 const std::string& strShown) {
  auto set = std::make_unique<CTextSetStream>(notes, strShown);
  if (!set->Start(strPath, tWindowStart, tWindowEnd, filter)) return nullptr;
  return set;
}
