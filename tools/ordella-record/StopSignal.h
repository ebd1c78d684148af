// Stopping a recording from outside: SIGINT and SIGTERM set a flag that the
// record loops read between records, and wake a read that waits for input
// (a byte on a pipe of its own, which a reader polls besides its input, so
// a signal that comes just before the read is not missed). The handler
// lasts for one signal: a second one ends the process the default way, for
// a close that hangs. Install once, from the main thread, before recording.
#pragma once

void CatchStopSignals();

// 0 until SIGINT or SIGTERM arrived, then that signal's number.
int StopSignal();

// A descriptor that becomes readable when a stop signal arrives; -1 before
// CatchStopSignals.
int StopSignalFd();

// "SIGINT", "SIGTERM"
const char* StopSignalName(int nSignal);
