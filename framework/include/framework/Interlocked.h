// Atomic 32-bit exchange and increment on plain LONG members, as the store's
// flag and sequence counter use them. Header-only.
#pragma once

#include <atomic>

#include "framework/Types.h"

// Sets *target to value; returns the previous value.
inline LONG InterlockedExchange(volatile LONG* target, LONG value) {
  return std::atomic_ref<LONG>(*const_cast<LONG*>(target)).exchange(value);
}

// Adds one to *target; returns the new value.
inline LONG InterlockedIncrement(volatile LONG* target) {
  return std::atomic_ref<LONG>(*const_cast<LONG*>(target)).fetch_add(1) + 1;
}

inline LONG InterlockedDecrement(volatile LONG* target) {
  return std::atomic_ref<LONG>(*const_cast<LONG*>(target)).fetch_sub(1) - 1;
}
