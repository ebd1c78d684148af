#include "framework/Socket.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fw {

int ShutdownSocket(int fd) { return ::shutdown(fd, SHUT_RDWR) == 0 ? 0 : errno; }

std::vector<SocketId> ListSockets() {
  std::vector<SocketId> sockets;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return sockets;
  const int self = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end || fd == self) continue;
    // A socket's link reads "socket:[inode]".
    char link[64];
    const ssize_t n = ::readlinkat(self, e->d_name, link, sizeof link - 1);
    if (n <= 0) continue;
    link[n] = '\0';
    if (std::strncmp(link, "socket:[", 8) != 0) continue;
    sockets.push_back({static_cast<int>(fd), std::strtoull(link + 8, nullptr, 10)});
  }
  ::closedir(dir);
  return sockets;
}

bool SocketHold::TakeNew(const std::vector<SocketId>& before) {
  Release();
  const SocketId* found = nullptr;
  const std::vector<SocketId> now = ListSockets();
  for (const SocketId& s : now) {
    const bool old = std::any_of(before.begin(), before.end(),
                                 [&](const SocketId& b) { return b.fd == s.fd && b.inode == s.inode; });
    if (old) continue;
    if (found) return false;
    found = &s;
  }
  if (!found) return false;
  m_fd = ::fcntl(found->fd, F_DUPFD_CLOEXEC, 0);
  // Still the socket that was listed, not one that took its number since.
  struct stat st {};
  if (m_fd >= 0 && (::fstat(m_fd, &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_ino != found->inode)) Release();
  return m_fd >= 0;
}

int SocketHold::Shutdown() const { return m_fd < 0 ? EBADF : ShutdownSocket(m_fd); }

void SocketHold::Release() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

}  // namespace fw
