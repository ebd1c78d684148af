// What a tool that holds a password does to keep it from other processes:
// it stops the kernel from dumping or exposing its memory, and takes a
// password out of its environment once read. Call from the main thread,
// before other threads start (the environment is not locked).
#pragma once

#include <string>

// For the rest of the process's life: no core file, and processes of the
// same user (other than root) can no longer attach to it or read its memory
// and environment under /proc.
void KeepMemoryPrivate();

// Moves the value of the environment variable strName into strValue: its
// bytes are overwritten where the environment holds them (the block that
// /proc/PID/environ shows too) and the variable is removed. False when it is
// not set.
bool TakeEnvironmentVariable(const std::string& strName, std::string& strValue);
