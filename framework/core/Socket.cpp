#include "framework/Socket.h"

#include <sys/socket.h>

#include <cerrno>

namespace fw {

int ShutdownSocket(int fd) { return ::shutdown(fd, SHUT_RDWR) == 0 ? 0 : errno; }

}  // namespace fw
