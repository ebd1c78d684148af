// A connected socket that a client library owns, ended from another thread.
#pragma once

#include "framework/Types.h"

namespace fw {

// Stops a connected socket's traffic both ways without closing it, so that
// a thread blocked reading or writing it returns at once with an error and
// the descriptor stays its owner's to close. 0, or the errno of the failure.
FW_API int ShutdownSocket(int fd);

}  // namespace fw
