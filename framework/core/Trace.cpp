/*
 * Formats trace messages and passes them to one replaceable sink, whose function and context
 * change together under a mutex.
 */
#include "framework/Trace.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "framework/Codepage.h"
#include "framework/String.h"

namespace fw {

std::atomic<bool> g_traceOn{false};

namespace {
std::mutex g_sinkMutex;
TraceSinkFn g_sink = nullptr;
void* g_sinkContext = nullptr;
}  // namespace

TraceSinkFn SetTraceSink(TraceSinkFn fn, void* context) {
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  TraceSinkFn old = g_sink;
  g_sink = fn;
  g_sinkContext = context;
  // Relaxed suffices: the flag publishes no data, and TraceFormat tests g_sink itself under the
  // mutex.
  g_traceOn.store(fn != nullptr, std::memory_order_relaxed);
  return old;
}

void TraceFormat(const char* format, ...) {
  CString text;
  va_list args;
  va_start(args, format);
  text.FormatV(format, args);
  va_end(args);
  // Held during the call, so once SetTraceSink returns the old sink is no longer running; a sink
  // must not trace or call SetTraceSink itself.
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  if (g_sink) g_sink(g_sinkContext, text);
}

void StderrTraceSink(void*, const char* text) {
  const std::string out = Cp936ToLocale(text);
  std::fwrite(out.data(), 1, out.size(), stderr);
}

}  // namespace fw
