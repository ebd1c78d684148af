/*
 * Feeds a stream from a descriptor by polling it beside the stop signal's descriptor, so a stop
 * wakes a wait for input. Open comes first and finds the size where there is one. underflow then
 * refills the single buffer and remembers a stop or a read error, after which it answers end of
 * input.
 */
#include "FdInput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "StopSignal.h"

CFdInputBuf::~CFdInputBuf() {
  if (m_bOwned) ::close(m_fd);
}

bool CFdInputBuf::Open(const std::string& strPath) {
  if (strPath == "-") {
    m_fd = STDIN_FILENO;
  } else {
    m_fd = ::open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    m_bOwned = m_fd >= 0;
    if (m_fd < 0) return false;
  }
  struct stat st {};
  if (::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const off_t at = ::lseek(m_fd, 0, SEEK_CUR);
    // Standard input may be a file already read in part: at byte 300 of 1000, the size is 700.
    if (at >= 0 && at <= st.st_size) m_nSize = st.st_size - at;
  }
  return true;
}

CFdInputBuf::int_type CFdInputBuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (m_fd < 0 || m_bInterrupted || m_nErrno) return traits_type::eof();
  for (;;) {
    if (StopSignal()) {
      m_bInterrupted = true;
      return traits_type::eof();
    }
    // Waits for input or a stop signal, whichever comes first; a regular
    // file is always ready.
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {StopSignalFd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      m_nErrno = errno;
      return traits_type::eof();
    }
    if (fds[1].revents) continue;
    const ssize_t n = ::read(m_fd, m_buf, sizeof m_buf);
    if (n > 0) {
      m_nRead += n;
      setg(m_buf, m_buf, m_buf + n);
      return traits_type::to_int_type(*gptr());
    }
    if (n == 0) return traits_type::eof();
    // An interrupted or not yet ready read goes back to the wait.
    if (errno == EINTR || errno == EAGAIN) continue;
    m_nErrno = errno;
    return traits_type::eof();
  }
}
