/*
 * Buffered file access on POSIX descriptors, with share modes built on open file description locks
 * and a text layer that writes line ends as CR LF. Written bytes gather at the start of m_buf,
 * m_bufLen of them, until a flush; Read uses the same buffer for reading ahead, between m_rdPos
 * and m_rdLen, and flushes pending output first. m_pos counts written bytes as soon as they are
 * buffered. Failures are thrown as a pointer to a CFileException, but Open and Reopen return FALSE
 * and fill the caller's object instead.
 */
#include "framework/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "framework/Trace.h"

namespace {

void CopyText(const char* text, LPTSTR out, UINT nMax) {
  // A missing or zero-sized buffer is skipped; otherwise the text is cut to fit and always
  // terminated.
  if (!out || nMax == 0) return;
  std::snprintf(out, nMax, "%s", text);
}

// The whole file, for the share locks.
struct flock WholeFile(short type) {
  // The empty initialiser also sets l_pid to 0, which the open file description lock commands
  // require.
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  // A length of 0 reaches to the end of the file however far it grows.
  fl.l_len = 0;
  return fl;
}

// True when another open file description holds a share lock on fd's file.
bool LockedByOther(int fd) {
  // Asks whether a write lock could be placed, because that conflicts with read and write locks
  // alike. The kernel puts a conflicting lock into fl, or sets l_type to F_UNLCK if there is none;
  // locks held through fd itself do not conflict.
  struct flock fl = WholeFile(F_WRLCK);
  // A query that fails, as on a file system without such locks, counts as not locked.
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

}  // namespace

BOOL CException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT*) const {
  CopyText("Unknown error", lpszError, nMaxError);
  return TRUE;
}

BOOL CMemoryException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT*) const {
  CopyText("Out of memory", lpszError, nMaxError);
  return TRUE;
}

CFileException::CFileException(int cause, LONG lOsError, LPCTSTR lpszFileName)
    : m_cause(cause), m_lOsError(lOsError), m_strFileName(lpszFileName) {}

// Several system errors share one cause, so the number itself is kept beside the cause in the
// exception and still gives the exact text.
int CFileException::OsErrorToException(LONG e) {
  switch (e) {
    case 0:
      return none;
    case ENOENT:
      return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return badPath;
    case EMFILE:
    case ENFILE:
      return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return accessDenied;
    case EBADF:
      return invalidFile;
    case EBUSY:
      return removeCurrentDir;
    case ESPIPE:
      return badSeek;
    case EIO:
      return hardIO;
    case EAGAIN:
      return sharingViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return diskFull;
    default:
      return genericException;
  }
}

BOOL CFileException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT*) const {
  // The cause is looked at before the system error: a sharing violation usually carries EAGAIN,
  // whose system text says nothing about sharing.
  if (m_cause == sharingViolation) {
    CopyText("The file is in use by another open file that denies sharing", lpszError, nMaxError);
    return TRUE;
  }
  if (m_cause == endOfFile) {
    CopyText("Attempted to access beyond the end of the file", lpszError, nMaxError);
    return TRUE;
  }
  if (m_lOsError > 0) {
    char buf[256];
    // GNU strerror_r returns the text, maybe not in buf.
    const char* text = strerror_r(static_cast<int>(m_lOsError), buf, sizeof buf);
    CopyText(text, lpszError, nMaxError);
    return TRUE;
  }
  CopyText("Unknown file error", lpszError, nMaxError);
  return TRUE;
}

void AfxThrowFileException(int cause, LONG lOsError, LPCTSTR lpszFileName) {
  // The exception is allocated here and belongs to whoever catches it, who releases it with Delete
  // as Abort does.
  throw new CFileException(cause, lOsError, lpszFileName);
}

CFile::CFile() = default;

// Abort and not Close, because Close lets a failed flush throw and a destructor must not.
CFile::~CFile() { Abort(); }

// Opens the file, takes the share lock and returns the descriptor, or -1 with pError filled if
// given. It changes no member of the object, so Reopen can fail and still keep its present file.
// Each failure after the open closes the new descriptor.
int CFile::OpenDescriptor(LPCTSTR lpszFileName, UINT nOpenFlags, CFileException* pError, int64_t* pLength) {
  const auto fail = [&](int cause, int err) {
    if (pError) {
      pError->m_cause = cause;
      pError->m_lOsError = err;
      pError->m_strFileName = lpszFileName;
    }
    return -1;
  };

  // Share mode and access mode are small numbers held in bit fields, so they are masked out and
  // compared whole, not tested as single flags.
  const UINT share = nOpenFlags & 0x70;
  const bool shareLock = share == shareDenyRead || share == shareExclusive;
  int flags = O_CLOEXEC;
  switch (nOpenFlags & 3) {
    case modeRead:
      flags |= O_RDONLY;
      break;
    // A shared (read) lock needs a descriptor open for reading.
    case modeWrite:
      flags |= shareLock ? O_RDWR : O_WRONLY;
      break;
    default:
      flags |= O_RDWR;
      break;
  }
  if (nOpenFlags & modeCreate) {
    flags |= O_CREAT;
    if (!(nOpenFlags & modeNoTruncate)) flags |= O_TRUNC;
  }
  if (nOpenFlags & modeAppend) flags |= O_APPEND;
  int fd;
  do {
    fd = ::open(lpszFileName ? lpszFileName : "", flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    return fail(CFileException::OsErrorToException(err), err);
  }
  // The share lock first, then the length: what the file holds once no
  // other writer can take the lock. A folder opens only for reading, so it
  // never holds a lock when it is turned away.
  if (shareLock) {
    // A write lock stands alone, while read locks can be held by several descriptors at once. The
    // write lock also needs a descriptor open for writing, so shareExclusive with modeRead fails
    // here with EBADF.
    struct flock fl = WholeFile(share == shareExclusive ? F_WRLCK : F_RDLCK);
    if (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
      // Saved at once, since the close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return fail(
          err == EAGAIN || err == EACCES ? CFileException::sharingViolation : CFileException::OsErrorToException(err),
          err);
    }
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(CFileException::OsErrorToException(err), err);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    // The open of a folder succeeded, so there is no errno to pass on and EISDIR is supplied.
    return fail(CFileException::accessDenied, EISDIR);
  }
  if (pLength) *pLength = static_cast<int64_t>(st.st_size);

  // Our readers honour the share locks of writers.
  if ((nOpenFlags & 3) == modeRead && LockedByOther(fd)) {
    ::close(fd);
    // No system call failed here either; EAGAIN matches what a refused lock reports above.
    return fail(CFileException::sharingViolation, EAGAIN);
  }
  return fd;
}

BOOL CFile::Open(LPCTSTR lpszFileName, UINT nOpenFlags, CFileException* pError) {
  // An earlier file is given up before the new one is tried, so a failed Open leaves the object
  // closed. Pending bytes that cannot be written are traced, not thrown.
  if (IsOpen()) Abort();
  int64_t length = 0;
  const int fd = OpenDescriptor(lpszFileName, nOpenFlags, pError, &length);
  if (fd < 0) return FALSE;
  m_fd = fd;
  m_nOpenFlags = nOpenFlags;
  m_strFileName = lpszFileName;
  m_pos = 0;
  m_atEnd = false;
  m_bufLen = 0;
  m_rdPos = m_rdLen = 0;
  if (nOpenFlags & modeAppend) {
    // Every write lands at the end, so the end is where we are.
    m_pos = length;
    m_atEnd = true;
  }
  // The buffer outlives Close and is used again by the next Open.
  if (!m_buf) m_buf.reset(new char[kBufSize]);
  return TRUE;
}

BOOL CFile::Reopen(LPCTSTR lpszFileName, CFileException* pError) {
  if (!IsOpen()) return FALSE;
  int64_t length = 0;
  const int fd = OpenDescriptor(lpszFileName, m_nOpenFlags, pError, &length);
  // The old descriptor is still open at this point, so after a failure the object goes on with its
  // earlier file.
  if (fd < 0) return FALSE;
  ::close(m_fd);
  m_fd = fd;
  m_strFileName = lpszFileName;
  m_rdPos = m_rdLen = 0;
  // Pending bytes stay in the buffer and will go to the new file: 100 bytes on disk and 20 pending
  // give position 120.
  m_pos = length + static_cast<int64_t>(m_bufLen);
  m_atEnd = (m_nOpenFlags & modeAppend) != 0;
  return TRUE;
}

BOOL CFile::IsUnlinked() const {
  if (!IsOpen()) return FALSE;
  // The link count alone: a stat that reads the file's times makes the
  // kernel stamp the next write's times finely, which dirties the inode at
  // every buffer written out and costs the writes more than the stat.
  struct statx sx {};
  // The returned mask tells whether the link count was really filled in; if not, fstat answers.
  if (statx(m_fd, "", AT_EMPTY_PATH, STATX_NLINK, &sx) == 0 && (sx.stx_mask & STATX_NLINK)) return sx.stx_nlink == 0;
  struct stat st {};
  return fstat(m_fd, &st) == 0 && st.st_nlink == 0;
}

BOOL CFile::IsLockedElsewhere() const { return IsOpen() && LockedByOther(m_fd); }

// Leaves out the bytes still in the buffer, which GetLength adds.
int64_t CFile::GetLengthOnDisk() const {
  if (!IsOpen()) AfxThrowFileException(CFileException::invalidFile, EBADF, m_strFileName);
  struct stat st {};
  if (fstat(m_fd, &st) != 0) ThrowOsError(errno);
  return static_cast<int64_t>(st.st_size);
}

// Reads at a given offset without moving the file position or touching the buffer, so pending
// writes are not seen. It may return fewer bytes than asked for, and 0 at the end of the file.
UINT CFile::ReadAt(int64_t lOff, void* lpBuf, UINT nCount) const {
  if (!IsOpen()) AfxThrowFileException(CFileException::invalidFile, EBADF, m_strFileName);
  ssize_t n;
  do {
    n = ::pread(m_fd, lpBuf, nCount, static_cast<off_t>(lOff));
  } while (n < 0 && errno == EINTR);
  if (n < 0) ThrowOsError(errno);
  return static_cast<UINT>(n);
}

// Goes around the buffer and the flush hook, so these bytes reach the file ahead of any still
// pending.
void CFile::WriteThrough(const void* lpBuf, size_t nCount) {
  if (!IsOpen()) AfxThrowFileException(CFileException::invalidFile, EBADF, m_strFileName);
  WriteOut(static_cast<const char*>(lpBuf), nCount);
  m_pos += static_cast<int64_t>(nCount);
}

void CFile::ThrowOsError(int err) const {
  AfxThrowFileException(CFileException::OsErrorToException(err), err, m_strFileName);
}

void CFile::FlushBuffer() {
  if (m_bufLen == 0) return;
  // The hook runs before the first byte goes out, and m_fd is read only afterwards, so a hook that
  // calls Reopen sends the pending bytes to the new file. A flush from inside the hook would come
  // back here with the same bytes pending.
  if (m_pfnFlushCheck) m_pfnFlushCheck(m_pFlushContext, *this);
  size_t done = 0;
  while (done < m_bufLen) {
    const ssize_t n = ::write(m_fd, m_buf.get() + done, m_bufLen - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      // Keep what was not written, so that nothing handed over is dropped.
      std::memmove(m_buf.get(), m_buf.get() + done, m_bufLen - done);
      // If 1000 of 4096 bytes went out, the other 3096 now lie at the front for the next flush.
      // m_pos stays, as it already counted them.
      m_bufLen -= done;
      ThrowOsError(err);
    }
    done += static_cast<size_t>(n);
  }
  m_bufLen = 0;
}

// Writes p straight through; a failure throws with the unwritten rest lost
// to this call (the caller's position counts what went).
void CFile::WriteOut(const char* p, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(m_fd, p + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      // Only a failure moves the position here; on success the caller adds the whole count.
      m_pos += static_cast<int64_t>(done);
      ThrowOsError(err);
    }
    done += static_cast<size_t>(w);
  }
}

// Picks one of three ways by size. With a buffer of 8 bytes and 6 pending, 2 bytes are just added,
// 5 cause a flush and are then buffered, and 8 cause a flush and are written directly.
void CFile::Append(const char* p, size_t n) {
  if (n <= kBufSize - m_bufLen) {
    std::memcpy(m_buf.get() + m_bufLen, p, n);
    m_bufLen += n;
    m_pos += static_cast<int64_t>(n);
    return;
  }
  // Pending bytes must go first to keep the file in the order of the calls.
  FlushBuffer();
  if (n < kBufSize) {
    std::memcpy(m_buf.get(), p, n);
    m_bufLen = n;
    m_pos += static_cast<int64_t>(n);
    return;
  }
  // Large writes go straight through, in one piece where the system takes
  // it so.
  if (m_pfnFlushCheck) m_pfnFlushCheck(m_pFlushContext, *this);
  // FlushBuffer skips the hook when nothing is pending, so the call above makes sure it runs
  // before this write too.
  WriteOut(p, n);
  m_pos += static_cast<int64_t>(n);
}

void CFile::Write(const void* lpBuf, UINT nCount) {
  if (!IsOpen()) AfxThrowFileException(CFileException::invalidFile, EBADF, m_strFileName);
  Append(static_cast<const char*>(lpBuf), nCount);
}

UINT CFile::Read(void* lpBuf, UINT nCount) {
  if (!IsOpen()) AfxThrowFileException(CFileException::invalidFile, EBADF, m_strFileName);
  // Pending output has to leave the buffer before input is read into it.
  if (m_bufLen) FlushBuffer();
  char* out = static_cast<char*>(lpBuf);
  UINT got = 0;
  while (got < nCount) {
    if (m_rdPos == m_rdLen) {
      ssize_t n;
      do {
        n = ::read(m_fd, m_buf.get(), kBufSize);
      } while (n < 0 && errno == EINTR);
      if (n < 0) ThrowOsError(errno);
      // The end of the file gives a short count, or 0, and no exception.
      if (n == 0) break;
      m_rdPos = 0;
      m_rdLen = static_cast<size_t>(n);
    }
    const size_t take = std::min<size_t>(nCount - got, m_rdLen - m_rdPos);
    std::memcpy(out + got, m_buf.get() + m_rdPos, take);
    m_rdPos += take;
    got += static_cast<UINT>(take);
  }
  m_pos += got;
  return got;
}

int64_t CFile::Seek(int64_t lOff, UINT nFrom) {
  if (!IsOpen()) AfxThrowFileException(CFileException::invalidFile, EBADF, m_strFileName);
  // Appending writers ask for the end before every write: answer from what
  // we know instead of flushing, so lines keep going into the buffer.
  if (nFrom == end && lOff == 0 && m_atEnd && m_rdLen == 0) return m_pos;
  if (m_bufLen) FlushBuffer();
  // Anything read ahead is dropped, so the next Read asks the system again.
  m_rdPos = m_rdLen = 0;
  const off_t r = ::lseek(m_fd, static_cast<off_t>(lOff),
                          nFrom == begin     ? SEEK_SET
                          : nFrom == current ? SEEK_CUR
                                             : SEEK_END);
  if (r < 0) ThrowOsError(errno);
  m_pos = static_cast<int64_t>(r);
  // Remembered for the shortcut above, which lets a repeated seek to the end skip both the flush
  // and the system call.
  m_atEnd = (nFrom == end && lOff == 0);
  return m_pos;
}

int64_t CFile::GetLength() const {
  if (!IsOpen()) AfxThrowFileException(CFileException::invalidFile, EBADF, m_strFileName);
  struct stat st {};
  if (fstat(m_fd, &st) != 0) ThrowOsError(errno);
  // Pending bytes are counted as if they will all be added at the end.
  return static_cast<int64_t>(st.st_size) + static_cast<int64_t>(m_bufLen);
}

void CFile::Flush() {
  if (IsOpen() && m_bufLen) FlushBuffer();
}

// A failed flush throws before the descriptor is closed, so the file stays open with its unwritten
// bytes and the caller can try again or call Abort.
void CFile::Close() {
  if (!IsOpen()) return;
  if (m_bufLen) FlushBuffer();
  ::close(m_fd);
  m_fd = -1;
  m_pos = 0;
  m_atEnd = false;
  m_rdPos = m_rdLen = 0;
}

void CFile::Abort() {
  if (!IsOpen()) return;
  if (m_bufLen) {
    try {
      FlushBuffer();
    } catch (CFileException* e) {
      char text[256];
      e->GetErrorMessage(text, sizeof text);
      // FlushBuffer has already cut m_bufLen to what is left, so this is the number of bytes lost.
      TRACE("CFile: %u bytes could not be written to %s: %s\n", static_cast<unsigned>(m_bufLen),
            static_cast<LPCTSTR>(m_strFileName), text);
      e->Delete();
    }
  }
  m_bufLen = 0;
  ::close(m_fd);
  m_fd = -1;
  m_pos = 0;
  m_atEnd = false;
  m_rdPos = m_rdLen = 0;
}

void CFile::Remove(LPCTSTR lpszFileName) {
  // A file that an open writer shares with nobody cannot be removed, as on
  // the host's original platform.
  const int fd = ::open(lpszFileName ? lpszFileName : "", O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // A file that cannot be opened for reading is not checked for locks; unlink then decides and
  // reports.
  if (fd >= 0) {
    const bool locked = LockedByOther(fd);
    ::close(fd);
    if (locked) AfxThrowFileException(CFileException::sharingViolation, EAGAIN, lpszFileName);
  }
  if (::unlink(lpszFileName ? lpszFileName : "") != 0) {
    const int err = errno;
    AfxThrowFileException(CFileException::OsErrorToException(err), err, lpszFileName);
  }
}

void CFile::Rename(LPCTSTR lpszOldName, LPCTSTR lpszNewName) {
  // A file that already has the new name is replaced, as rename does.
  if (::rename(lpszOldName, lpszNewName) != 0) {
    const int err = errno;
    AfxThrowFileException(CFileException::OsErrorToException(err), err, lpszOldName);
  }
}

CStdioFile::CStdioFile(LPCTSTR lpszFileName, UINT nOpenFlags) {
  CFileException e;
  // Open reports into the local object, whose cause and system error are then thrown in a new one.
  if (!Open(lpszFileName, nOpenFlags, &e)) AfxThrowFileException(e.m_cause, e.m_lOsError, lpszFileName);
}

void CStdioFile::WriteString(LPCTSTR lpsz) {
  if (lpsz) WriteString(lpsz, std::strlen(lpsz));
}

void CStdioFile::WriteString(const char* p, size_t n) {
  if (!IsOpen()) AfxThrowFileException(CFileException::invalidFile, EBADF, m_strFileName);
  if (m_nOpenFlags & typeBinary) {
    Append(p, n);
    return;
  }
  // Text mode: every "\n" goes out as "\r\n".
  while (n > 0) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', n));
    if (!nl) {
      Append(p, n);
      return;
    }
    const size_t head = static_cast<size_t>(nl - p);
    // A line that fits the buffer goes out whole, never split by a flush.
    if (head + 2 > kBufSize - m_bufLen && head + 2 <= kBufSize) FlushBuffer();
    // The 2 stands for CR and LF. With a buffer of 100, 95 pending and a head of 10, 12 exceeds
    // the 5 free, so the flush came first and the line is now copied whole. Only a line larger
    // than the buffer goes out in pieces.
    if (head + 2 <= kBufSize - m_bufLen) {
      char* dst = m_buf.get() + m_bufLen;
      std::memcpy(dst, p, head);
      dst[head] = '\r';
      dst[head + 1] = '\n';
      m_bufLen += head + 2;
      m_pos += static_cast<int64_t>(head + 2);
    } else {
      Append(p, head);
      Append("\r\n", 2);
    }
    p += head + 1;
    n -= head + 1;
  }
}

// Lends the caller at least n free bytes at the end of the pending data to write into. The text
// counts only once EndAppendText is called, so nothing else may write or flush in between. A
// request larger than the whole buffer gets nullptr and flushes nothing.
char* CStdioFile::BeginAppendSlow(size_t n) {
  if (!IsOpen()) AfxThrowFileException(CFileException::invalidFile, EBADF, m_strFileName);
  if (n > kBufSize) return nullptr;
  if (n > kBufSize - m_bufLen) FlushBuffer();
  return m_buf.get() + m_bufLen;
}

// Takes over len bytes that the caller placed at the free end of the buffer and turns each "\n"
// into "\r\n" in place. The text grows by one byte for each line feed, so the space asked for must
// include that room.
void CStdioFile::EndAppendText(size_t len) {
  char* const start = m_buf.get() + m_bufLen;
  {
    // Count the line feeds, then widen from the back so each byte moves once.
    size_t lf = 0;
    for (const char* q = start;
         (q = static_cast<const char*>(std::memchr(q, '\n', len - static_cast<size_t>(q - start)))); ++q)
      ++lf;
    if (lf) {
      char* src = start + len;
      char* dst = src + lf;
      len += lf;
      // For "a\nb\n" src starts at 4 and dst at 6, and the bytes are moved from the back. After
      // the first line feed is widened the two pointers meet, so the "a" before it is already in
      // place and the loop can stop.
      while (lf) {
        const char c = *--src;
        *--dst = c;
        if (c == '\n') {
          *--dst = '\r';
          --lf;
        }
      }
    }
  }
  m_bufLen += len;
  m_pos += static_cast<int64_t>(len);
}

BOOL CStdioFile::ReadString(CString& rString) {
  rString.Empty();
  std::string line;
  char c;
  bool any = false;
  while (Read(&c, 1) == 1) {
    any = true;
    if (c == '\n') break;
    line += c;
  }
  // FALSE means that not a single byte was left. An empty line returns TRUE with an empty string,
  // and so does a last line without a line feed, with its text.
  if (!any) return FALSE;
  // Text mode takes off one CR, the one WriteString put there; binary mode keeps it.
  if (!(m_nOpenFlags & typeBinary) && !line.empty() && line.back() == '\r') line.pop_back();
  rString = CString(std::move(line));
  return TRUE;
}
