// The text store (record mode 1) fed with fuzzed records: names and values
// of any bytes and lengths, any time, any type code, any prefix, period,
// keep count and zone (Zones.h). After Close the folder must hold exactly
// the files and bytes that the store's rules give, worked out here on the
// side: each record set a header and then, in order, the lines of the
// records that went to it; every line the fixed fields (event 50 bytes, tag
// 30, type 10, time 25 at 0/50/80/90/115) and the value, with each line feed
// written as CR LF. One temporary folder serves every input and is emptied
// before each.
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ExtractInfo.h"
#include "FuzzInput.h"
#include "OrdellaDll.h"
#include "RecordLine.h"
#include "Zones.h"

namespace fs = std::filesystem;

namespace {

// The line layout as hosts read it, written out here rather than taken from
// the store's constants, which must agree with it.
constexpr size_t kEvent = 50, kEventKept = 45, kEventHead = 42;
constexpr size_t kTag = 30, kTagKept = 25, kTagHead = 22;
constexpr size_t kType = 10, kTime = 25;
static_assert(kEventWidth == kEvent && kEventKeep == kEventKept && kEventCut == kEventHead && kTagWidth == kTag &&
              kTagKeep == kTagKept && kTagCut == kTagHead && kTypeWidth == kType && kTimeWidth == kTime &&
              kTagOffset == 50 && kTypeOffset == 80 && kTimeOffset == 90 && kValueOffset == 115);

std::string Padded(const std::string& s, size_t width) { return s + std::string(width - s.size(), ' '); }

const std::string& Header() {
  static const std::string kHeader = Padded("事件名", kEvent) + Padded("位号名", kTag) + Padded("位号类型", kType) +
                                     Padded("记录时间", kTime) + "位号值\n";
  return kHeader;
}

// A name field: the name when it is at most `keep` bytes, else its head and
// "..."; the head is `cut` bytes, one less when its last byte would lead a
// two-byte character (read from the start: a byte from 0x81 on leads).
std::string NameField(const std::string& name, size_t width, size_t keep, size_t cut) {
  if (name.size() <= keep) return Padded(name, width);
  size_t i = 0;
  while (i < cut) i += static_cast<unsigned char>(name[i]) >= 0x81 ? 2 : 1;
  return Padded(name.substr(0, i > cut ? cut - 1 : cut) + "...", width);
}

std::string LocalText(int64_t t, const char* format) {
  const time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  if (!localtime_r(&tt, &tm)) return {};
  char buf[64];
  return std::string(buf, strftime(buf, sizeof buf, format, &tm));
}

// The line of a record before its line feeds are widened.
std::string Line(const CExtractInfo& r) {
  std::string line = NameField(r.csEventName.str(), kEvent, kEventKept, kEventHead) +
                     NameField(r.csTagName.str(), kTag, kTagKept, kTagHead);
  if (r.nTagType < 1 || r.nTagType > 4) return line + "\n";  // the names only
  static const char* const kTypes[] = {"", "布尔型", "整型", "实型", "字符型"};
  line += Padded(kTypes[r.nTagType], kType);
  line += Padded(LocalText(r.tRecord.GetTime(), "%Y.%m.%d %H:%M:%S"), kTime);
  char number[400];
  switch (r.nTagType) {
    case 1:
      line += r.bValue ? "ON" : "OFF";
      break;
    case 2:
      line += std::to_string(r.nValue);
      break;
    case 3:
      line.append(number, static_cast<size_t>(std::snprintf(number, sizeof number, "%f", r.dValue)));
      break;
    default:
      line += r.csValue.str();
      break;
  }
  return line + "\n";
}

std::string Widened(const std::string& s) {
  std::string out;
  out.reserve(s.size() + 16);
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

struct Window {
  int64_t tStart, tEnd;
  std::string name;  // file name
};

// What the store is to do, kept by the store's rules: the current record set
// first, else the first listed one that covers the time, else a new one from
// the record's own time, if it can be named; the earliest other one pruned
// beyond the keep count.
class Model {
 public:
  Model(const std::string& prefix, UINT period, UINT keep)
      : m_prefix(prefix), m_period(period ? period : 1), m_keep(keep == 0 || keep > 1000 ? 1000 : keep) {}

  std::string NameOf(int64_t tStart, int64_t tEnd) const {
    const char* const kDigits = "%Y%m%d%H%M%S";
    return m_prefix + LocalText(tStart, kDigits) + "_" + LocalText(tEnd, kDigits) + "_000.KRB";
  }

  void Start(const Window& w) { Open(w); }

  // Whether the store is to take the record.
  bool Add(const CExtractInfo& r) {
    const int64_t t = r.tRecord.GetTime();
    if (!Covers(m_list[m_current], t)) {
      size_t i = 0;
      while (i < m_list.size() && !Covers(m_list[i], t)) ++i;
      if (i < m_list.size()) {
        m_current = i;
      } else {
        int64_t tEnd;
        if (t < 0 || __builtin_add_overflow(t, static_cast<int64_t>(m_period) * 3600 - 1, &tEnd)) return false;
        const std::string endYear = LocalText(tEnd, "%Y");
        if (endYear.empty() || endYear.size() > 4) return false;  // past 9999
        Open({t, tEnd, NameOf(t, tEnd)});
        Prune();
      }
    }
    m_files[m_list[m_current].name] += Widened(Line(r));
    return true;
  }

  const std::map<std::string, std::string>& Files() const { return m_files; }
  // Two windows of one name (the hour that the change from daylight saving
  // repeats) share a file, whose bytes then depend on more than this model
  // follows.
  bool Exact() const { return m_bExact; }

 private:
  static bool Covers(const Window& w, int64_t t) { return w.tStart <= t && t <= w.tEnd; }

  void Open(const Window& w) {
    for (const Window& other : m_list)
      if (other.name == w.name) m_bExact = false;
    m_list.push_back(w);
    m_current = m_list.size() - 1;
    // A file of that name that is there already gets the header after its
    // content.
    m_files[w.name] += Widened(Header());
  }

  void Prune() {
    if (m_keep >= 1000 || m_list.size() <= m_keep) return;
    size_t chosen = m_list.size();
    for (size_t i = 0; i < m_list.size(); ++i)
      if (i != m_current && (chosen == m_list.size() || m_list[i].tStart <= m_list[chosen].tStart)) chosen = i;
    if (chosen == m_list.size()) return;
    for (size_t i = 0; i < m_list.size(); ++i)
      if (i != chosen && m_list[i].name == m_list[chosen].name) m_bExact = false;
    m_files.erase(m_list[chosen].name);
    m_list.erase(m_list.begin() + static_cast<std::ptrdiff_t>(chosen));
    if (chosen < m_current) --m_current;
  }

  std::string m_prefix;
  UINT m_period;
  UINT m_keep;
  std::vector<Window> m_list;
  size_t m_current = 0;
  std::map<std::string, std::string> m_files;
  bool m_bExact = true;
};

fs::path g_folder;

void RemoveFolder() {
  std::error_code ec;
  fs::remove_all(g_folder.parent_path(), ec);
}

std::map<std::string, std::string> FolderFiles() {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(g_folder, ec)) {
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[e.path().filename().string()] = bytes.str();
  }
  return files;
}

void EmptyFolder() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(g_folder, ec)) fs::remove_all(e.path(), ec);
}

// The first difference of two files, shown by field where it falls in a
// record line.
[[noreturn]] void FailFile(const std::string& name, const std::string& want, const std::string& got) {
  size_t at = 0;
  while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
  const size_t lineStart =
      want.rfind('\n', at == 0 ? 0 : at - 1) == std::string::npos ? 0 : want.rfind('\n', at == 0 ? 0 : at - 1) + 1;
  const size_t col = at - lineStart;
  const char* field = col < 50 ? "event" : col < 80 ? "tag" : col < 90 ? "type" : col < 115 ? "time" : "value";
  FuzzFail(
      "%s: %zu bytes, %zu expected; first difference at byte %zu (column %zu, %s field of that line)\n"
      "  expected: \"%s\"\n  written:  \"%s\"",
      Shown(name).c_str(), got.size(), want.size(), at, col, field, Shown(want.substr(lineStart, 200)).c_str(),
      Shown(got.substr(lineStart, 200)).c_str());
}

// The time of a record: near the one before, near now, near an anchor
// (Zones.h), or any.
int64_t RecordTime(FuzzInput& in, uint8_t how, int64_t previous, int64_t now) {
  switch (how & 3) {
    case 0:  // wraps rather than overflows after a time of any 64 bits
      return static_cast<int64_t>(static_cast<uint64_t>(previous) +
                                  static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(in.U16()))));
    case 1:
      return now + static_cast<int64_t>(in.I32()) * 60;
    case 2:
      return kFuzzTimeAnchors[in.Byte() % 16] + in.I32();
    default:
      return in.I64();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/ordella-store-fuzz-XXXXXX";
  if (!mkdtemp(tmpl.data())) FuzzFail("no temporary folder in %s", tmpl.c_str());
  g_folder = fs::path(tmpl) / "rec";
  std::atexit(RemoveFolder);
  return 0;
}

// Input: a zone byte, the prefix (length byte and bytes; "/" and NUL are
// made harmless), a period byte and a keep byte, then records, each: a
// control byte (bits 0-1 how the time is chosen, bits 2-4 the type, bit 5 a
// long string value, bit 6 a real of few bits), the time, a type code when
// bits 2-4 are all set, the event and tag names (length byte and bytes), the
// three numbers (4, 4 and 8 bytes, or 4 and 1 for a real of few bits) and
// the string (2 bytes of length and bytes, then 2 bytes of repeats for a
// long one).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  UseFuzzZone(in.Byte());
  std::string prefix = in.Bytes(in.Byte() % 12);
  std::replace(prefix.begin(), prefix.end(), '/', '-');
  std::replace(prefix.begin(), prefix.end(), '\0', '0');
  static const UINT kPeriods[] = {1, 2, 0, 3, 24, 168, 1, 2};
  const uint8_t periodByte = in.Byte();
  const UINT period = periodByte < 240 ? kPeriods[periodByte % 8] : 1000u * (periodByte - 239);
  const uint8_t keepByte = in.Byte();
  const UINT keep = keepByte % 4 == 0 ? 1000 : keepByte % 8;  // 1000 keeps all

  EmptyFolder();
  COrdellaDll store;
  CString error;
  const int64_t before = time(nullptr);
  if (!store.InitializeData(CString(g_folder.string()), CString(prefix), 1, period, keep, error))
    FuzzFail("InitializeData refused prefix \"%s\", period %u: %s", Shown(prefix).c_str(), period,
             static_cast<const char*>(error));
  const int64_t after = time(nullptr);

  // The first record set starts when InitializeData ran; its name tells
  // which second that was.
  Model model(prefix, period, keep);
  const std::map<std::string, std::string> first = FolderFiles();
  if (first.size() != 1) FuzzFail("%zu files after InitializeData", first.size());
  const int64_t hours = period ? period : 1;
  int64_t now = before;
  while (now <= after && model.NameOf(now, now + hours * 3600 - 1) != first.begin()->first) ++now;
  if (now > after) FuzzFail("the first record set is \"%s\"", Shown(first.begin()->first).c_str());
  model.Start({now, now + hours * 3600 - 1, first.begin()->first});

  int64_t previous = now;
  size_t valueBytes = 0;  // long values, bounded so one input stays small
  for (int n = 0; n < 64 && !in.Empty(); ++n) {
    CExtractInfo r;
    const uint8_t control = in.Byte();
    r.tRecord = CTime(RecordTime(in, control, previous, now));
    previous = r.tRecord.GetTime();
    static const int kTypes[] = {1, 2, 3, 4, 4, 0, 5, -1};
    r.nTagType = kTypes[(control >> 2) & 7];
    if (r.nTagType == -1) r.nTagType = in.I32();
    r.csEventName = CString(in.Text());
    r.csTagName = CString(in.Text());
    r.bValue = in.I32();
    r.nValue = in.I32();
    // Reals of few bits now and then: their "%f" ends in exact halves.
    r.dValue = (control & 0x40) ? std::ldexp(static_cast<double>(in.I32()), -(in.Byte() % 48)) : in.Double();
    std::string value = in.Bytes(in.U16() % 512);
    if ((control & 0x20) && !value.empty() && valueBytes < 200000) {
      // Past the file's 64 KiB buffer now and then.
      const size_t want = std::min<size_t>(70000, value.size() * (1 + in.U16() % 2000));
      std::string longValue;
      while (longValue.size() < want) longValue += value;
      value = longValue;
      valueBytes += value.size();
    }
    r.csValue = CString(value);

    const bool bWant = model.Add(r);
    const int got = store.AddFields(r, error);
    if (!!got != bWant)
      FuzzFail("record %d at %lld, type %d: AddFields gave %d, expected %d (%s)", n,
               static_cast<long long>(r.tRecord.GetTime()), r.nTagType, got, bWant, static_cast<const char*>(error));
  }
  store.Close();

  const std::map<std::string, std::string> files = FolderFiles();
  std::map<std::string, std::string> want = model.Files();
  if (!model.Exact()) {
    // Two windows share a name: every file still starts with a header.
    for (const auto& [name, bytes] : files)
      if (bytes.compare(0, Widened(Header()).size(), Widened(Header())) != 0) FailFile(name, want[name], bytes);
    return 0;
  }
  for (const auto& [name, bytes] : files)
    if (!want.count(name)) FuzzFail("unexpected file \"%s\"", Shown(name).c_str());
  for (const auto& [name, bytes] : want) {
    const auto it = files.find(name);
    if (it == files.end()) FuzzFail("file \"%s\" missing", Shown(name).c_str());
    if (it->second != bytes) FailFile(name, bytes, it->second);
  }
  return 0;
}
