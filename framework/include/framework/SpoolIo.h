// The OS calls that a write-ahead spool needs and CFile does not give: a
// raw descriptor with fsync and truncate, a non-blocking folder lock, the
// free space of a file system, atomic replacement of a small file, folder
// listings and random bytes. No buffering and no exceptions: every call
// returns 0 or the errno of the failure (OsErrorText gives its text), so
// that the caller decides what a failure means and claims nothing that was
// not done. One object per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/String.h"
#include "framework/Types.h"

namespace fw {

// The system's text for an errno value: "No space left on device".
FW_API CString OsErrorText(int err);

class FW_API CRawFile {
 public:
  enum Mode { kRead, kAppendCreate, kReadWrite, kCreateTruncate };

  CRawFile() = default;
  ~CRawFile() { Close(); }
  CRawFile(const CRawFile&) = delete;
  CRawFile& operator=(const CRawFile&) = delete;

  int Open(const char* pszPath, Mode mode);
  void Close();
  bool IsOpen() const { return m_fd >= 0; }

  // Writes all n bytes, retrying EINTR and short writes; *pWritten (when
  // given) says how many went, also on failure.
  int Write(const void* p, size_t n, size_t* pWritten = nullptr);
  // Reads up to n bytes at off; *pRead is what came (0 at the end).
  int ReadAt(int64_t off, void* p, size_t n, size_t* pRead) const;
  // fdatasync: the written bytes and the length reach the disk.
  int Sync();
  // Opens out on the same open file (a dup), so that another thread can
  // fsync it while this one goes on writing or closes.
  int Duplicate(CRawFile& out) const;
  int Truncate(int64_t length);
  int GetLength(int64_t* pLength) const;

 private:
  int m_fd = -1;
};

// An exclusive flock on a lock file, taken without waiting: EWOULDBLOCK
// when another open file description holds it (in this process or another).
// The lock goes with Release or the object.
class FW_API CFolderLock {
 public:
  CFolderLock() = default;
  ~CFolderLock() { Release(); }
  CFolderLock(const CFolderLock&) = delete;
  CFolderLock& operator=(const CFolderLock&) = delete;

  int Acquire(const char* pszLockFile);
  void Release();
  bool IsHeld() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

// Bytes that an unprivileged writer may still use on path's file system.
FW_API int FreeDiskBytes(const char* pszPath, int64_t* pBytes);
// fsync of a folder, so that names made or removed in it last.
FW_API int SyncFolder(const char* pszFolder);
// Replaces path with these bytes so that a reader or a crash sees the old
// file or the new one whole: path + ".tmp" written, fsync'd, renamed over
// path, and the folder fsync'd.
FW_API int WriteFileAtomically(const char* pszPath, const void* p, size_t n);
// The whole file; ENOENT when there is none.
FW_API int ReadWholeFile(const char* pszPath, std::string& out);
// The names in a folder, "." and ".." left out, in no order.
FW_API int ListFolder(const char* pszFolder, std::vector<std::string>& names);
FW_API int RemoveFile(const char* pszPath);
FW_API int RandomBytes(void* p, size_t n);

}  // namespace fw
