// The spool's append cost, side by side with its limit in one run: rows
// through CSpool::Append (fsync'd once a second by the coarse clock, the
// segments rotated at 16 MiB) against a raw loop that memcpy's the very
// same frame bytes into a 64 KiB buffer, write(2)s it and fdatasync's once
// a second. Prints rows per second of both, their ratio, the nanoseconds of
// one append, the spool's bytes per row and the allocations made by the
// appends once the spool runs (goal: none).
//   ordella_bench_spool [rows] [folder]   (default 3,000,000 rows in $TMPDIR)
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "Spool.h"
#include "SpoolFormat.h"
#include "framework/Time.h"

namespace fs = std::filesystem;

namespace {

std::atomic<long> g_allocations{0};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A plant's mix: mostly reals and booleans, some integers and short texts,
// tags of ten to twenty bytes.
std::vector<CExtractInfo> PlantRecords() {
  std::vector<CExtractInfo> v;
  for (int i = 0; i < 1000; ++i) {
    CExtractInfo r;
    r.csEventName = CString("SCAN");
    char tag[32];
    std::snprintf(tag, sizeof tag, "UNIT%d.FIC%04d.PV", i % 7, i);
    r.csTagName = CString(tag);
    r.nTagType = i % 10 < 6 ? kTagReal : i % 10 < 8 ? kTagBool : i % 10 < 9 ? kTagInt : kTagString;
    r.tRecord = CTime(int64_t{1704067200} + i / 100);
    r.dValue = 100.0 + i * 0.25;
    r.bValue = i & 1;
    r.nValue = i * 3;
    r.csValue = CString("RUNNING");
    v.push_back(r);
  }
  return v;
}

}  // namespace

void* operator new(size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::atol(argv[1]) : 3000000;
  fs::path root = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
  std::string tmpl = (root / "ordella-bench-spool-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = tmpl;
  const std::vector<CExtractInfo> records = PlantRecords();

  // The spool.
  CSpool spool;
  CString error;
  if (!spool.Open(CString((dir / "spool").string()), CSpoolOptions(), error)) {
    std::fprintf(stderr, "%s\n", error.GetString());
    return 1;
  }
  // The first segment and the buffers are made by the first appends.
  for (int i = 0; i < 1000; ++i) spool.Append(records[static_cast<size_t>(i)], error);
  const long allocsBefore = g_allocations.load();
  const auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < rows; ++i) {
    if (!spool.Append(records[static_cast<size_t>(i % 1000)], error)) {
      std::fprintf(stderr, "append %ld: %s\n", i, error.GetString());
      return 1;
    }
  }
  if (!spool.Sync(error)) {
    std::fprintf(stderr, "%s\n", error.GetString());
    return 1;
  }
  const double spoolSec = Seconds(t0);
  const long allocs = g_allocations.load() - allocsBefore;
  const double bytesPerRow = static_cast<double>(spool.GetBytes()) / static_cast<double>(rows + 1000);
  const int segments = spool.GetSegmentCount();
  spool.Close(error);

  // The same frame bytes, raw.
  std::vector<std::string> frames;
  for (size_t i = 0; i < records.size(); ++i) {
    std::string f(kSpoolFrameHeader + SpoolPayloadSize(records[i]), '\0');
    EncodeSpoolFrame(records[i], i + 1, f.data());
    frames.push_back(f);
  }
  const int fd = ::open((dir / "raw").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror("open");
    return 1;
  }
  static char buf[64 << 10];
  size_t used = 0;
  int64_t lastSync = fw::CoarseMonotonicMs();
  const auto flush = [&] {
    for (size_t done = 0; done < used;) {
      const ssize_t w = ::write(fd, buf + done, used - done);
      if (w < 0) {
        std::perror("write");
        std::exit(1);
      }
      done += static_cast<size_t>(w);
    }
    used = 0;
  };
  const auto t1 = std::chrono::steady_clock::now();
  for (long i = 0; i < rows; ++i) {
    const std::string& f = frames[static_cast<size_t>(i % 1000)];
    if (sizeof buf - used < f.size()) flush();
    std::memcpy(buf + used, f.data(), f.size());
    used += f.size();
    const int64_t now = fw::CoarseMonotonicMs();
    if (now - lastSync >= 1000) {
      flush();
      ::fdatasync(fd);
      lastSync = now;
    }
  }
  flush();
  ::fdatasync(fd);
  const double rawSec = Seconds(t1);
  ::close(fd);
  fs::remove_all(dir);

  const double spoolRate = static_cast<double>(rows) / spoolSec, rawRate = static_cast<double>(rows) / rawSec;
  std::printf("spool appends      %12.0f rows/s  %6.1f ns/row  (%d segments)\n", spoolRate, 1e9 / spoolRate, segments);
  std::printf("raw write() loop   %12.0f rows/s  %6.1f ns/row\n", rawRate, 1e9 / rawRate);
  std::printf("spool / raw        %12.2f\n", spoolRate / rawRate);
  std::printf("spool bytes/row    %12.1f\n", bytesPerRow);
  std::printf("allocations        %12ld in %ld appends\n", allocs, rows);
  return 0;
}
