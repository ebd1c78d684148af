// A connected socket that a client library owns, ended from another thread.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/Types.h"

namespace fw {

// Stops a connected socket's traffic both ways without closing it, so that
// a thread blocked reading or writing it returns at once with an error and
// the descriptor stays its owner's to close. 0, or the errno of the failure.
FW_API int ShutdownSocket(int fd);

// A socket this process holds: its descriptor, and the socket's own number
// (its inode), which no other socket has while this one is open.
struct SocketId {
  int fd;
  uint64_t inode;
};

// The sockets this process holds now (none when they cannot be listed).
FW_API std::vector<SocketId> ListSockets();

// A descriptor of our own for a socket that a client library made and
// offers no way to reach, such as the one an ODBC driver connects through:
// the hold keeps that very socket (a dup of it), so it is never another
// that came to use the same descriptor number, and ends its traffic from
// another thread. Not thread-safe: its owner serializes Shutdown and
// Release.
class FW_API SocketHold {
 public:
  SocketHold() = default;
  ~SocketHold() { Release(); }
  SocketHold(const SocketHold&) = delete;
  SocketHold& operator=(const SocketHold&) = delete;

  // Holds the one socket that is open now and was not in `before`. Holds
  // nothing when there is none, or more than one (another thread of the
  // process made one meanwhile): a socket that may not be the library's is
  // never taken. True when one is held.
  bool TakeNew(const std::vector<SocketId>& before);
  bool Holds() const { return m_fd >= 0; }
  // ShutdownSocket on the held socket; EBADF when none is held.
  int Shutdown() const;
  void Release();

 private:
  int m_fd = -1;
};

}  // namespace fw
