// CFdInputBuf: a stream buffer that reads a file descriptor and gives up
// when a stop signal arrives while it waits, instead of retrying as the
// standard streams do; the stream then sees the end of its input. Owns the
// descriptor when it opened the file itself. One thread.
#pragma once

#include <cstdint>
#include <streambuf>
#include <string>

class CFdInputBuf : public std::streambuf {
 public:
  CFdInputBuf() = default;
  ~CFdInputBuf() override;
  CFdInputBuf(const CFdInputBuf&) = delete;
  CFdInputBuf& operator=(const CFdInputBuf&) = delete;

  // Standard input ("-") or a file; false with errno set when it cannot be
  // opened.
  bool Open(const std::string& strPath);
  // True once a stop signal ended the input: what the stream delivered
  // last may be a line without its end.
  bool Interrupted() const { return m_bInterrupted; }
  // True when a read failed (errno is in ErrorNumber()).
  bool Failed() const { return m_nErrno != 0; }
  int ErrorNumber() const { return m_nErrno; }
  // How far the stream has read, and how much there is to read: the bytes
  // of a regular file from where it stood when opened; -1 for a pipe or a
  // terminal, whose end is not known.
  int64_t Consumed() const { return m_nRead - (egptr() - gptr()); }
  int64_t Size() const { return m_nSize; }

 protected:
  int_type underflow() override;

 private:
  int m_fd = -1;
  bool m_bOwned = false;
  bool m_bInterrupted = false;
  int m_nErrno = 0;
  int64_t m_nRead = 0;
  int64_t m_nSize = -1;
  char m_buf[65536];
};
