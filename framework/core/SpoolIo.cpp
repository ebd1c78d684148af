#include "framework/SpoolIo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fw {

CString OsErrorText(int err) {
  char buf[256];
  // GNU strerror_r returns the text, maybe not in buf.
  return CString(strerror_r(err, buf, sizeof buf));
}

int CRawFile::Open(const char* pszPath, Mode mode) {
  Close();
  int flags = O_CLOEXEC;
  switch (mode) {
    case kRead:
      flags |= O_RDONLY;
      break;
    case kAppendCreate:
      flags |= O_WRONLY | O_APPEND | O_CREAT;
      break;
    case kReadWrite:
      flags |= O_RDWR;
      break;
    case kCreateTruncate:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
  }
  int fd;
  do {
    fd = ::open(pszPath, flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  m_fd = fd;
  return 0;
}

void CRawFile::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

int CRawFile::Write(const void* p, size_t n, size_t* pWritten) {
  const char* q = static_cast<const char*>(p);
  size_t done = 0;
  int err = 0;
  while (done < n) {
    const ssize_t w = ::write(m_fd, q + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<size_t>(w);
  }
  if (pWritten) *pWritten = done;
  return err;
}

int CRawFile::ReadAt(int64_t off, void* p, size_t n, size_t* pRead) const {
  char* q = static_cast<char*>(p);
  size_t done = 0;
  while (done < n) {
    const ssize_t r = ::pread(m_fd, q + done, n - done, static_cast<off_t>(off + static_cast<int64_t>(done)));
    if (r < 0) {
      if (errno == EINTR) continue;
      *pRead = done;
      return errno;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  *pRead = done;
  return 0;
}

int CRawFile::Duplicate(CRawFile& out) const {
  out.Close();
  if (m_fd < 0) return EBADF;
  out.m_fd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
  return out.m_fd >= 0 ? 0 : errno;
}

int CRawFile::Sync() {
  int r;
  do {
    r = ::fdatasync(m_fd);
  } while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : errno;
}

int CRawFile::Truncate(int64_t length) {
  int r;
  do {
    r = ::ftruncate(m_fd, static_cast<off_t>(length));
  } while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : errno;
}

int CRawFile::GetLength(int64_t* pLength) const {
  struct stat st {};
  if (::fstat(m_fd, &st) != 0) return errno;
  *pLength = static_cast<int64_t>(st.st_size);
  return 0;
}

int CFolderLock::Acquire(const char* pszLockFile) {
  Release();
  const int fd = ::open(pszLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    const int err = errno == EAGAIN ? EWOULDBLOCK : errno;
    ::close(fd);
    return err;
  }
  m_fd = fd;
  return 0;
}

void CFolderLock::Release() {
  if (m_fd >= 0) ::close(m_fd);  // the lock goes with the last descriptor
  m_fd = -1;
}

int FreeDiskBytes(const char* pszPath, int64_t* pBytes) {
  struct statvfs sv {};
  if (::statvfs(pszPath, &sv) != 0) return errno;
  *pBytes = static_cast<int64_t>(sv.f_bavail) * static_cast<int64_t>(sv.f_frsize);
  return 0;
}

int SyncFolder(const char* pszFolder) {
  const int fd = ::open(pszFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int r;
  do {
    r = ::fsync(fd);
  } while (r != 0 && errno == EINTR);
  const int err = r == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

int WriteFileAtomically(const char* pszPath, const void* p, size_t n) {
  const std::string tmp = std::string(pszPath) + ".tmp";
  int err;
  {
    CRawFile file;
    err = file.Open(tmp.c_str(), CRawFile::kCreateTruncate);
    if (err) return err;
    err = file.Write(p, n);
    if (err == 0) err = file.Sync();
  }
  if (err == 0 && ::rename(tmp.c_str(), pszPath) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return err;
  }
  std::string folder(pszPath);
  const size_t slash = folder.rfind('/');
  folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : folder.substr(0, slash);
  return SyncFolder(folder.c_str());
}

int ReadWholeFile(const char* pszPath, std::string& out) {
  out.clear();
  CRawFile file;
  if (const int err = file.Open(pszPath, CRawFile::kRead)) return err;
  int64_t length = 0;
  if (const int err = file.GetLength(&length)) return err;
  out.resize(static_cast<size_t>(length));
  size_t got = 0;
  if (const int err = file.ReadAt(0, out.data(), out.size(), &got)) return err;
  out.resize(got);
  return 0;
}

int ListFolder(const char* pszFolder, std::vector<std::string>& names) {
  names.clear();
  DIR* dir = ::opendir(pszFolder);
  if (!dir) return errno;
  errno = 0;
  while (const struct dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    errno = 0;
  }
  const int err = errno;
  ::closedir(dir);
  return err;
}

int RemoveFile(const char* pszPath) { return ::unlink(pszPath) == 0 ? 0 : errno; }

int RandomBytes(void* p, size_t n) {
  char* q = static_cast<char*>(p);
  size_t done = 0;
  while (done < n) {
    const ssize_t r = ::getrandom(q + done, n - done, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(r);
  }
  return 0;
}

}  // namespace fw
