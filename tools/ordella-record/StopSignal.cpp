/*
 * The handler does only what is async-signal-safe, a flag store and a write, and leaves all other
 * work to the code that polls.
 */
#include "StopSignal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace {

volatile std::sig_atomic_t g_nStopSignal = 0;
int g_wake[2] = {-1, -1};

void OnStopSignal(int nSignal) {
  // write may change errno, which the interrupted code may still be about to read.
  const int nSaved = errno;
  g_nStopSignal = nSignal;
  if (g_wake[1] >= 0) (void)!::write(g_wake[1], "", 1);
  errno = nSaved;
}

}  // namespace

void CatchStopSignals() {
  // A repeated call keeps the first pipe; without one, only the flag reports a stop.
  if (g_wake[0] < 0 && ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a call that waits returns EINTR and its caller looks at
  // the flag.
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int StopSignal() { return g_nStopSignal; }

int StopSignalFd() { return g_wake[0]; }

const char* StopSignalName(int nSignal) {
  switch (nSignal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "a signal";
  }
}
