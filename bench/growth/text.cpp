// Text mode: start-up, rollover and switch among N record sets in three
// zones, and appends against the write limit and spdlog's file sink.

#include <fcntl.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Growth.h"
#include "OrdellaDll.h"
#include "Ratios.h"
#include "RecordSetRules.h"

namespace growth {

namespace {

// ---- Text mode ----

// A folder of n record sets of 2 hours, named in the zone set.
std::string TextFolder(const std::string& name, int n) {
  const std::string folder = Folder(name);
  // The newest window starts between one and two hours ago and the others lie back to back before
  // it: at 10:20 UTC the first three start at 09:00, 07:00 and 05:00.
  const int64_t last = WindowNow();
  for (int k = 0; k < n; ++k) {
    const std::string path =
        folder + WindowName("GT", last - static_cast<int64_t>(k) * 7200, 7200) + kRecordSetExtension;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, "\r\n", 2) != 2) Die("cannot make " + path);
    ::close(fd);
  }
  return folder;
}

}  // namespace

// Takes each zone and size through start-up, rollover and switch with one store object, each
// paired with raw file calls. The zone is set before the folder is built, because the file names
// are made from local time.
void TextGrowth(const std::vector<int>& sizes) {
  static const char* const kZones[] = {"UTC", "Asia/Shanghai", "Europe/Berlin"};
  const std::vector<CExtractInfo> cycle = RecordCycle();
  Header(
      "text mode: start-up, rollover and switch among N record sets (median us per operation; ratio: median of "
      "the rounds' ratios)");
  for (const char* zone : kZones) {
    SetZone(zone);
    for (int n : sizes) {
      const std::string folder = TextFolder("text", n);
      // Raw counterparts in a folder of their own on the same file system,
      // the files to remove made with the record sets, so that they are as
      // old as those the store prunes.
      const int rollovers = g_quick ? 20 : 100;
      const std::string rawFolder = Folder("text-raw");
      for (int i = 0; i < rollovers; ++i) {
        const int fd = ::open((rawFolder + "old" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, "\r\n", 2) != 2) Die("cannot make a file in " + rawFolder);
        ::close(fd);
      }
      // Bigger folders get fewer rounds, since each round reads the whole folder: N = 100000 runs
      // 9, or N = 10000 in a quick run 5.
      const int reps = n <= 10 ? 400 : n <= 1000 ? 60 : g_quick ? 5 : 9;
      COrdellaDll dll;
      CString err;
      const bench::Pair up = bench::Interleaved(
          reps, [&] { bench::CountEntries(folder); },
          [&] {
            if (!dll.InitializeData(folder.c_str(), "GT", 1, 2, 1000, err)) Die("InitializeData: " + Fail(err));
          },
          [&] { dll.Close(); });  // a start-up has no list of before to let go
      dll.Close();
      // Start-up has to leave the folder as it was, even with more sets than the 1000 to keep;
      // otherwise later rounds would have listed a different number of files than the row claims.
      if (bench::CountEntries(folder) != n) Die("start-up made or pruned a record set");
      const std::string tag = std::string(zone) + ", N=" + std::to_string(n);
      Row("start-up / listing, " + tag, up, 2.0);

      const std::string line =
          "ALM1                                              FIC101                        整型      "
          "2008.03.18 08:00:05      25\r\n";
      // This first descriptor only gives the first raw rollover something to close; each round
      // then leaves its own file open for the next.
      int rawFd = ::open((rawFolder + "cur").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      int serial = 0;
      for (int kind = 0; kind < 2; ++kind) {
        const UINT keep = kind == 0 ? 1000 : 10;
        if (!dll.InitializeData(folder.c_str(), "GT", 1, 2, keep, err)) Die("InitializeData: " + Fail(err));
        CExtractInfo info = cycle[1];
        // The passes start 40 and 80 days ahead. A hundred steps of two hours cover less than 9
        // days, so the second pass does not run into windows the first one made.
        int64_t t = WindowNow() + 86400 * (kind + 1) * 40;  // windows after all others
        int removed = 0;
        const bench::Pair roll = bench::Interleaved(
            rollovers,
            [&] {
              ::close(rawFd);
              // serial runs on through both passes, so each round creates a file instead of
              // reopening one.
              rawFd = ::open((rawFolder + "new" + std::to_string(serial++)).c_str(),
                             O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
              if (::write(rawFd, line.data(), line.size()) < 0) Die("write");
              // Only the pass that keeps 10 has a removal to match; it works through old0, old1
              // and so on.
              if (keep < 1000) ::unlink((rawFolder + "old" + std::to_string(removed++)).c_str());
            },
            [&] {
              // One step is exactly one window width, so each record falls in a new window and
              // each AddFields is a rollover.
              t += 7200;
              info.tRecord = CTime(t);
              if (!dll.AddFields(info, err)) Die("AddFields: " + Fail(err));
            });
        Row(std::string("rollover, keep ") + std::to_string(keep) + ", " + tag, roll, 2.0);
      }
      // Switch: now, then a window six hours back, and so on.
      if (!dll.InitializeData(folder.c_str(), "GT", 1, 2, 1000, err)) Die("InitializeData: " + Fail(err));
      CExtractInfo info = cycle[1];
      // Read once, so that a long run keeps alternating between the same two times. They are three
      // window widths apart and cannot share a window.
      const int64_t tNow = CTime::GetCurrentTime().GetTime();
      bool back = false;
      const bench::Pair sw = bench::Interleaved(
          g_quick ? 50 : 400,
          [&] {
            ::close(rawFd);
            rawFd = ::open((rawFolder + "cur").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (::write(rawFd, line.data(), line.size()) < 0) Die("write");
          },
          [&] {
            // Toggled before use: the first record goes six hours back, the second to tNow.
            back = !back;
            info.tRecord = CTime(back ? tNow - 6 * 3600 : tNow);
            if (!dll.AddFields(info, err)) Die("AddFields: " + Fail(err));
          });
      dll.Close();
      ::close(rawFd);
      Row("switch / reopen + line, " + tag, sw, 3.0);
      fs::remove_all(rawFolder);
    }
  }
  fs::remove_all(g_root / "text");
  // TZ holds for the whole process, so the parts that follow would otherwise run in the last zone
  // of the list.
  SetZone("UTC");
}

// ---- Text appends ----

namespace {

// Gets the store's own output for the cycle by writing it to a scratch folder and reading the file
// back, so that the write limit and spdlog are fed the same bytes per record as the store
// produces.
std::vector<std::string> LibraryLines(const std::vector<CExtractInfo>& cycle) {
  const std::string folder = Folder("sample");
  std::string path;
  {
    COrdellaDll dll;
    CString err;
    if (!dll.InitializeData(folder.c_str(), "BS", 1, 24, 1000, err)) Die("InitializeData: " + Fail(err));
    // One time for all records keeps them in one window, and so in the one file whose path is
    // asked for below.
    const CTime now = CTime::GetCurrentTime();
    for (CExtractInfo info : cycle) {
      info.tRecord = now;
      if (!dll.AddFields(info, err)) Die("AddFields: " + Fail(err));
    }
    path = dll.GetTableName().str();
    dll.Close();
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  std::vector<std::string> lines;
  // Whatever stands before the first newline is no record and is skipped. Each piece keeps its own
  // newline: in "\r\nab\r\ncd\r\n" pos starts at 1, end is 5, and the first line is the four bytes
  // "ab\r\n". A tail without a newline is dropped.
  size_t pos = text.find('\n');
  while (pos != std::string::npos && pos + 1 < text.size()) {
    const size_t end = text.find('\n', pos + 1);
    if (end == std::string::npos) break;
    lines.push_back(text.substr(pos + 1, end - pos));
    pos = end;
  }
  fs::remove_all(folder);
  if (lines.size() != cycle.size()) Die("the sample lines were not read back");
  return lines;
}

}  // namespace

// Measures three writers in turn: the store, a bare buffer with write, and spdlog. Their counters
// and buffer live outside the lambdas, so each round carries on where the writer's last one
// stopped.
void TextAppends() {
  const std::vector<CExtractInfo> cycle = RecordCycle();
  const std::vector<std::string> lines = LibraryLines(cycle);
  const std::string folder = Folder("append");
  COrdellaDll dll;
  CString err;
  if (!dll.InitializeData(folder.c_str(), "BA", 1, 24, 1000, err)) Die("InitializeData: " + Fail(err));
  std::vector<CExtractInfo> records = cycle;
  const int64_t tBase = CTime::GetCurrentTime().GetTime();
  int64_t n = 0;
  const int fd = ::open((g_root / "limit.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::unique_ptr<char[]> buf(new char[64 * 1024]);
  size_t used = 0, li = 0;
  auto logger = std::make_shared<spdlog::logger>(
      "growth", std::make_shared<spdlog::sinks::basic_file_sink_st>((g_root / "spdlog.txt").string(), true));
  logger->set_pattern("%v");
  std::vector<spdlog::string_view_t> views;
  // The newline is left off because spdlog adds one itself. The views point into lines, which must
  // stay unchanged while the logger runs.
  for (const std::string& l : lines) views.emplace_back(l.data(), l.size() - 1);
  size_t si = 0;
  const bench::Rates r = bench::MeasureRates(g_quick ? 3 : 15, g_quick ? 200000 : 500000,
                                             {[&](int64_t count) {
                                                for (int64_t k = 0; k < count; ++k) {
                                                  CExtractInfo& info = records[static_cast<size_t>(n % 8)];
                                                  // Time moves on one second per 1000 records and
                                                  // returns to tBase after 3600000, so the records
                                                  // stay within an hour of the start: record 2500000
                                                  // is stamped tBase + 2500.
                                                  info.tRecord = CTime(tBase + (n++ / 1000) % 3600);
                                                  if (!dll.AddFields(info, err)) Die("AddFields: " + Fail(err));
                                                }
                                              },
                                              [&](int64_t count) {
                                                for (int64_t k = 0; k < count; ++k) {
                                                  const std::string& line = lines[li];
                                                  if (++li == lines.size()) li = 0;
                                                  // The buffer is written out when the next line would
                                                  // not fit, so no line is split between two writes.
                                                  if (used + line.size() > 64 * 1024) {
                                                    if (::write(fd, buf.get(), used) < 0) Die("write");
                                                    used = 0;
                                                  }
                                                  std::memcpy(buf.get() + used, line.data(), line.size());
                                                  used += line.size();
                                                }
                                              },
                                              [&](int64_t count) {
                                                for (int64_t k = 0; k < count; ++k) {
                                                  logger->info(views[si]);
                                                  if (++si == views.size()) si = 0;
                                                }
                                              }});
  dll.Close();
  ::close(fd);
  // Dropping the last reference destroys the sink and closes its file before the file is removed.
  logger.reset();
  fs::remove_all(folder);
  fs::remove(g_root / "limit.txt");
  fs::remove(g_root / "spdlog.txt");
  Header("appends (records per second, median of interleaved rounds; ratio: median of the rounds' ratios)", "rec/s");
  // The indexes follow the order of the lambdas above: 0 is the store, 1 the write limit, 2
  // spdlog. These are rates, so the ratio must reach the goal: 0.80 of the write limit meets 0.75,
  // 0.70 misses it.
  Row("text / write limit", r.rate[0], r.rate[1], 0.75, false, "rec/s", r.ratio[1]);
  Row("text / spdlog basic_file_sink_st", r.rate[0], r.rate[2], 2.0, false, "rec/s", r.ratio[2]);
}

}  // namespace growth
