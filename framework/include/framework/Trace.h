// Diagnostic traces. TRACE formats and delivers a text only while a sink is
// attached; with none attached a trace costs one load and one branch and its
// arguments are not evaluated. Attaching and tracing are thread-safe; the sink
// itself is called on the tracing thread and must be safe for that.
#pragma once

#include <atomic>

#include "framework/Types.h"

namespace fw {

// Receives one formatted trace text (a CString's bytes, code page 936).
typedef void (*TraceSinkFn)(void* context, const char* text);

// Attaches a sink (nullptr detaches). Returns the previous sink's function.
FW_API TraceSinkFn SetTraceSink(TraceSinkFn fn, void* context);

// A ready-made sink that writes every trace to standard error, converted to
// the terminal's encoding.
FW_API void StderrTraceSink(void* context, const char* text);

FW_API extern std::atomic<bool> g_traceOn;
FW_API void TraceFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

inline bool TraceEnabled() { return g_traceOn.load(std::memory_order_relaxed); }

}  // namespace fw

#define TRACE(...)                                            \
  do {                                                        \
    if (::fw::TraceEnabled()) ::fw::TraceFormat(__VA_ARGS__); \
  } while (0)
