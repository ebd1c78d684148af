// The text record line: its fixed-width layout, the header line that starts
// a record-set file, the tag types' field texts, the fast builder that the
// store writes with, and the parse that the viewer reads back with. Texts
// are code page 936 bytes. Pure; thread-safe except for the time formatter
// a caller passes in. Every line is given without its CR LF, or built with
// "\n" for the caller to widen.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "ExtractInfo.h"
#include "RecordSchema.h"
#include "framework/Format.h"
#include "framework/String.h"
#include "framework/Time.h"

// The texts below are code page 936 only when the including target calls
// ordella_cp936(); without it they would be UTF-8 and every file would
// change. "型" is two bytes in code page 936, three in UTF-8.
static_assert(sizeof("型") == 3, "a target that includes RecordLine.h must call ordella_cp936()");

// A text record line, by example (ALM1, FIC101, integer 25):
// "ALM1" + 46 spaces | "FIC101" + 24 | "整型" + 6 | "2008.03.18 08:00:05" + 6 | "25" "\n"
// Names up to their keep length are padded; longer ones are cut to their cut
// length and get "..." (the padding after it is there already).
constexpr int kEventWidth = 50;
constexpr int kEventKeep = 45;
constexpr int kEventCut = 42;
constexpr int kTagWidth = 30;
constexpr int kTagKeep = 25;
constexpr int kTagCut = 22;
constexpr int kTypeWidth = 10;
constexpr int kTimeWidth = 25;
constexpr int kTagOffset = kEventWidth;                 // 50
constexpr int kTypeOffset = kTagOffset + kTagWidth;     // 80
constexpr int kTimeOffset = kTypeOffset + kTypeWidth;   // 90
constexpr int kValueOffset = kTimeOffset + kTimeWidth;  // 115

// The header line that starts every record-set file, without its line end.
constexpr char kHeaderText[] =
    "事件名                                            "
    "位号名                        "
    "位号类型  "
    "记录时间                 "
    "位号值";

namespace record_line_detail {

template <size_t N, size_t M>
constexpr std::array<char, N + M - 1> Joined(const char (&a)[N], const char (&b)[M]) {
  std::array<char, N + M - 1> out{};
  for (size_t i = 0; i + 1 < N; ++i) out[i] = a[i];
  for (size_t i = 0; i < M; ++i) out[N - 1 + i] = b[i];
  return out;
}

}  // namespace record_line_detail

// The header with "\n" (for a text-mode write, which widens it) and with
// CR LF (for a write that goes to the file as it is); size() counts the NUL.
constexpr auto kHeaderLineLf = record_line_detail::Joined(kHeaderText, "\n");
constexpr auto kHeaderLineCrLf = record_line_detail::Joined(kHeaderText, "\r\n");

// The tag types by name: 1 => "布尔型", 2 => "整型", 3 => "实型",
// 4 => "字符型"; "" for any other code.
constexpr const char* kTagTypeNames[5] = {"", "布尔型", "整型", "实型", "字符型"};

constexpr bool IsKnownTagType(int nType) { return nType >= kTagBool && nType <= kTagString; }

// The type fields of a line, each padded with spaces to kTypeWidth and held
// in 16 bytes so that the builder puts one in as one copy ("整型" => "整型"
// + 6 spaces + 6 NULs). Entry 0, an unknown type, is all NULs.
struct TypeFieldTable {
  char field[5][16];
};
constexpr TypeFieldTable MakeTypeFields() {
  TypeFieldTable t{};
  for (int type = kTagBool; type <= kTagString; ++type) {
    const char* name = kTagTypeNames[type];
    int i = 0;
    for (; name[i]; ++i) t.field[type][i] = name[i];
    for (; i < kTypeWidth; ++i) t.field[type][i] = ' ';
  }
  return t;
}
constexpr TypeFieldTable kTypeFields = MakeTypeFields();

// The type field of a line, as a view of kTypeWidth bytes; nType is known.
constexpr std::string_view TypeField(int nType) {
  return std::string_view(kTypeFields.field[nType], static_cast<size_t>(kTypeWidth));
}

// ---- building ----

// The record's line, ending in "\n", into line (room for kValueOffset, the
// value and the line end); feed: a name or the value brought a line feed of
// its own. A tag type other than 1 to 4 keeps the two name fields only.
// writeTime(t, out) puts the 19 bytes of the record time (a
// fw::RecordTimeFormatter's Format, as a lambda of its owner, which keeps
// the formatter's address out of the registers the line needs). Inlined
// where lines are written: a line takes a few dozen instructions, and calls
// would add about as many again.
template <class WriteTime>
size_t BuildRecordLine(const CExtractInfo& info, char* line, bool& feed, WriteTime&& writeTime);

// ---- reading ----

// The five fields of a record line, as views into the line.
struct CRecordFields {
  std::string_view event;  // the name as it stands: blanks of the field's padding dropped
  std::string_view tag;
  int nType = 0;           // 1 boolean, 2 integer, 3 real, 4 string
  std::string_view time;   // 19 bytes: "2008.03.18 08:00:05"
  std::string_view value;  // "ON", "-7", "3.500000", or the string as it was written
};

enum class LineKind {
  kRecord,
  kHeader,
  kCut,  // the beginning of a record line that ends too early
  kBad,  // anything else
};

// A value that held line feeds arrives as several lines; the caller joins
// them with "\n" before the value is used (ParseRecordLine reads only the
// first of them).
// "ALM1" + 46 blanks + "FIC101" + 24 + "整型" + 6 + "2008.03.18 08:00:05" + 6 + "25"
//   => kRecord {ALM1, FIC101, 2, "2008.03.18 08:00:05", "25"}
// A cut name stays as it was written: its first 42 bytes and "...".
// pszWhy (when not kRecord or kHeader) names what is wrong, for a message.
LineKind ParseRecordLine(std::string_view line, CRecordFields& out, const char** ppszWhy = nullptr);

// The header line that starts a record-set file ("事件名" ... "位号值").
bool IsHeaderLine(std::string_view line);

// A cheap look at a line: true when it has the time field of a record line
// where one stands. Every line that ParseRecordLine takes passes it.
inline bool HasRecordTime(std::string_view line);

// The name fields of a line that HasRecordTime, padding dropped, and
// whether its type field is that of a string: for passing over the lines of
// tags that are not asked for without reading them whole.
std::string_view EventFieldOf(std::string_view line);
std::string_view TagFieldOf(std::string_view line);
bool HasStringType(std::string_view line);

// "2008.03.18 08:00:05" => {2008, 3, 18, 8, 0, 5}; false unless the text has
// that form with a month 1-12, day 1-31, hour 0-23, minute and second 0-59.
bool ReadTimeFields(std::string_view time, int fields[6]);

// ---- inline ----

inline bool HasRecordTime(std::string_view line) {
  if (line.size() < static_cast<size_t>(kValueOffset)) return false;
  const char* t = line.data() + kTimeOffset;
  // "2008.03.18 08:00:05": the separators and the blanks after it.
  return t[4] == '.' && t[7] == '.' && t[10] == ' ' && t[13] == ':' && t[16] == ':' && t[19] == ' ' && t[24] == ' ';
}

namespace record_line_detail {

// Sixteen bytes compared at once: the compare of each copied piece with
// line feeds is or'ed into one such vector per line, and looked at once at
// its end. (Vector extensions of GCC and Clang: SSE2 here, plain words
// elsewhere.) Pieces shorter than 16 bytes are put together from words in
// registers: put together in memory, their vector could not be forwarded
// from the smaller stores, and the load would wait for them.
typedef unsigned char Bytes16 __attribute__((vector_size(16)));
typedef uint64_t Words2 __attribute__((vector_size(16)));
constexpr Bytes16 kLineFeeds = {'\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n',
                                '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n'};

// Whether any line feed was seen.
inline bool AnyLineFeed(Bytes16 seen) {
  const Words2 w = reinterpret_cast<Words2>(seen);
  return (w[0] | w[1]) != 0;
}

inline Bytes16 LineFeedsIn(uint64_t a, uint64_t b) {
  const Words2 w = {a, b};
  return reinterpret_cast<Bytes16>(reinterpret_cast<Bytes16>(w) == kLineFeeds);
}

// Copies len bytes from s to p as it compares them with line feeds; a byte
// of the result is nonzero where one was copied. Names are a few bytes
// long: up to 16 bytes go as two pieces that may overlap (two words, or two
// halves, or three bytes) with no loop, and a call per name into the C
// library, or a second pass, would cost more than the copy.
[[gnu::always_inline]] inline Bytes16 CopyFindingLineFeed(char* p, const char* s, size_t len) {
  if (len >= 16) {
    Bytes16 v, seen{};
    for (size_t i = 0; i + 16 < len; i += 16) {
      std::memcpy(&v, s + i, 16);
      std::memcpy(p + i, &v, 16);
      seen |= reinterpret_cast<Bytes16>(v == kLineFeeds);
    }
    std::memcpy(&v, s + len - 16, 16);
    std::memcpy(p + len - 16, &v, 16);
    return seen | reinterpret_cast<Bytes16>(v == kLineFeeds);
  }
  // Two words that may overlap, their first and last bytes.
  const auto ends = [&](auto word) {
    decltype(word) a, b;
    std::memcpy(&a, s, sizeof a);
    std::memcpy(&b, s + len - sizeof b, sizeof b);
    std::memcpy(p, &a, sizeof a);
    std::memcpy(p + len - sizeof b, &b, sizeof b);
    return std::pair<uint64_t, uint64_t>(a, b);
  };
  if (len >= 8) {
    const auto [a, b] = ends(uint64_t{});
    return LineFeedsIn(a, b);
  }
  if (len >= 4) {
    const auto [a, b] = ends(uint32_t{});
    // The upper eight bytes are 0, never a line feed.
    return LineFeedsIn((b << 32) | a, 0);
  }
  if (len == 0) return Bytes16{};
  // One to three bytes: the first, the middle and the last cover them.
  const char a = s[0], m = s[len / 2], c = s[len - 1];
  p[0] = a;
  p[len / 2] = m;
  p[len - 1] = c;
  const bool feed = a == '\n' || m == '\n' || c == '\n';
  return reinterpret_cast<Bytes16>(Words2{static_cast<uint64_t>(feed), 0});
}

// A name longer than its field: its first `cut` bytes and "...". Out of
// line: rare, and it would swell every caller.
Bytes16 PutCutName(char* p, const std::string& text, int cut);

// Fills a name field that is spaces already: the name when it is at most
// `keep` bytes long, else its first `cut` bytes and "..." (the spaces after
// it are there). A cut that would split a two-byte character stops before
// it, so the field keeps its width with one more space at the end. Tells
// whether the bytes put hold a line feed, as CopyFindingLineFeed does.
// (50 spaces, "ALM1", kEventKeep, kEventCut) => "ALM1" + 46 spaces
[[gnu::always_inline]] inline Bytes16 PutNameField(char* p, const CString& name, size_t keep, int cut) {
  const std::string& text = name.str();
  const size_t len = text.size();
  if (len <= keep) return CopyFindingLineFeed(p, text.data(), len);
  return PutCutName(p, text, cut);
}

}  // namespace record_line_detail

template <class WriteTime>
[[gnu::always_inline]] inline size_t BuildRecordLine(const CExtractInfo& info, char* const line, bool& feed,
                                                     WriteTime&& writeTime) {
  using namespace record_line_detail;
  // The 6 bytes of a type field's copy beyond the field are under the time,
  // written next.
  static_assert(kTypeOffset + 16 <= kTimeOffset + kTimeWidth, "the type copy stays within the time field");
  const int type = info.nTagType;
  const bool known = IsKnownTagType(type);
  // The four fixed fields start as spaces, in one go.
  std::memset(line, ' ', kValueOffset);
  Bytes16 feeds = PutNameField(line, info.csEventName, kEventKeep, kEventCut);
  feeds |= PutNameField(line + kTagOffset, info.csTagName, kTagKeep, kTagCut);
  if (!known) {
    line[kTypeOffset] = '\n';
    feed = AnyLineFeed(feeds);
    return kTypeOffset + 1;
  }
  std::memcpy(line + kTypeOffset, kTypeFields.field[type], 16);
  writeTime(info.tRecord.GetTime(), line + kTimeOffset);
  char* p = line + kValueOffset;
  switch (type) {
    case kTagBool:
      if (info.bValue) {
        std::memcpy(p, "ON", 2);
        p += 2;
      } else {
        std::memcpy(p, "OFF", 3);
        p += 3;
      }
      break;
    case kTagInt:
      p += fw::FormatInt(info.nValue, p);
      break;
    case kTagReal:
      p += fw::FormatFixed6(info.dValue, p);
      break;
    default:
      feeds |= CopyFindingLineFeed(p, info.csValue.GetString(), info.csValue.str().size());
      p += info.csValue.str().size();
      break;
  }
  *p++ = '\n';
  feed = AnyLineFeed(feeds);
  return static_cast<size_t>(p - line);
}
