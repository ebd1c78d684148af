// CFile and CStdioFile: files with the familiar open flags, over POSIX.
// CStdioFile buffers writes in a fixed 64 KiB buffer (Append, Flush and Close
// kept apart), writes "\n" as "\r\n" in text mode and retries EINTR.
// The share flags are advisory open-file-description locks: a file opened
// with shareDenyRead or shareExclusive refuses our own readers and Remove()
// while it is open. modeAppend (ours) makes every write land at the file's
// real end, also when other processes write the same file; the buffer is
// written out only in the pieces it was handed, so whole lines stay whole.
// Failures throw CFileException* (the caller Delete()s it); the destructor
// closes without throwing. One object per thread.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/Exception.h"
#include "framework/String.h"
#include "framework/Types.h"

class FW_API CFile {
 public:
  enum OpenFlags : UINT {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    shareCompat = 0x0000,
    shareExclusive = 0x0010,
    shareDenyWrite = 0x0020,
    shareDenyRead = 0x0030,
    shareDenyNone = 0x0040,
    modeNoInherit = 0x0080,
    modeCreate = 0x1000,
    modeNoTruncate = 0x2000,
    typeText = 0x4000,
    typeBinary = 0x8000,
    // Not in the original set: every write goes to the end (O_APPEND).
    modeAppend = 0x10000,
  };
  enum SeekPosition { begin = 0, current = 1, end = 2 };

  CFile();
  virtual ~CFile();
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;

  // Returns FALSE and fills *pError (when given) on failure; never throws.
  virtual BOOL Open(LPCTSTR lpszFileName, UINT nOpenFlags, CFileException* pError = nullptr);
  // Writes what is buffered and closes; throws when the buffered bytes cannot
  // be written, and then stays open with them so that a later Close can
  // still write them.
  virtual void Close();
  // Closes without throwing; whatever is still buffered is dropped.
  virtual void Abort();
  virtual void Flush();

  BOOL IsOpen() const { return m_fd >= 0; }
  CString GetFilePath() const { return m_strFileName; }

  virtual void Write(const void* lpBuf, UINT nCount);
  virtual UINT Read(void* lpBuf, UINT nCount);
  virtual int64_t Seek(int64_t lOff, UINT nFrom);
  // Appending writers ask for the end before every write: answered from
  // what is known, so lines keep going into the buffer without a call.
  int64_t SeekToEnd() { return (m_atEnd && m_rdLen == 0) ? m_pos : Seek(0, end); }
  void SeekToBegin() { Seek(0, begin); }
  virtual int64_t GetLength() const;

  // Owners that must look at the file before buffered bytes go out (that it
  // still has a name, say) install a check; it runs before every write of
  // the buffer and may throw CFileException*, which then leaves the flush
  // with the bytes still buffered.
  typedef void (*FlushCheck)(void* pContext, CFile& file);
  void SetFlushCheck(FlushCheck pfnCheck, void* pContext) {
    m_pfnFlushCheck = pfnCheck;
    m_pFlushContext = pContext;
  }
  // TRUE when the open file has been removed from every folder (its link
  // count is 0): what is written to it now can never be found.
  BOOL IsUnlinked() const;
  // TRUE when another open of this file holds a share lock on it (another
  // writer has it open now).
  BOOL IsLockedElsewhere() const;
  // Opens lpszFileName with the flags of the current open in place of the
  // current file; what is buffered stays buffered and goes to the new file.
  // FALSE, with the file unchanged, on failure.
  BOOL Reopen(LPCTSTR lpszFileName, CFileException* pError = nullptr);
  // Writes straight to the file, ahead of whatever is buffered; throws.
  void WriteThrough(const void* lpBuf, size_t nCount);
  // Reads up to nCount bytes at lOff without moving the position (the file
  // must be open for reading or with a share lock); throws.
  UINT ReadAt(int64_t lOff, void* lpBuf, UINT nCount) const;
  // Bytes in the file itself, what is buffered not counted.
  int64_t GetLengthOnDisk() const;

  static void Remove(LPCTSTR lpszFileName);
  static void Rename(LPCTSTR lpszOldName, LPCTSTR lpszNewName);

 protected:
  void Append(const char* p, size_t n);
  void FlushBuffer();                      // throws; keeps what could not be written
  void WriteOut(const char* p, size_t n);  // throws; counts what was written
  // The open descriptor, and its file's length in *pLength; -1 on failure.
  int OpenDescriptor(LPCTSTR lpszFileName, UINT nOpenFlags, CFileException* pError, int64_t* pLength);
  [[noreturn]] void ThrowOsError(int err) const;

  int m_fd = -1;
  UINT m_nOpenFlags = 0;
  CString m_strFileName;
  int64_t m_pos = 0;     // logical position, buffered bytes included
  bool m_atEnd = false;  // m_pos is the end of the file
  std::unique_ptr<char[]> m_buf;
  size_t m_bufLen = 0;
  static constexpr size_t kBufSize = 64 * 1024;
  // Read side
  size_t m_rdPos = 0;
  size_t m_rdLen = 0;
  FlushCheck m_pfnFlushCheck = nullptr;
  void* m_pFlushContext = nullptr;
};

class FW_API CStdioFile : public CFile {
 public:
  CStdioFile() = default;
  CStdioFile(LPCTSTR lpszFileName, UINT nOpenFlags);

  // Writes the text; in text mode every "\n" becomes "\r\n".
  virtual void WriteString(LPCTSTR lpsz);
  void WriteString(const char* p, size_t n);
  // Writing in place, for hot paths that build a line anyway: BeginAppend
  // gives room for n bytes at the end of the buffer (writing out what is
  // buffered first when needed; nullptr when n does not fit the buffer at
  // all); EndAppend takes the first len of them, each "\n" becoming "\r\n"
  // in text mode (reserve twice the longest line), or as they are when the
  // caller has written its line ends itself (bRaw).
  char* BeginAppend(size_t n) {
    if (m_fd >= 0 && n <= kBufSize - m_bufLen) return m_buf.get() + m_bufLen;
    return BeginAppendSlow(n);
  }
  void EndAppend(size_t len, bool bRaw = false) {
    if (bRaw || (m_nOpenFlags & typeBinary)) {
      m_bufLen += len;
      m_pos += static_cast<int64_t>(len);
      return;
    }
    EndAppendText(len);
  }

  // Reads one line without its end ("\n", or "\r\n" in text mode); FALSE at
  // the end of the file.
  virtual BOOL ReadString(CString& rString);

 private:
  char* BeginAppendSlow(size_t n);
  void EndAppendText(size_t len);
};
