/*
 * Reads fixed-width record lines back into fields and supplies the rare cut-name branch of the
 * line builder. ParseRecordLine starts with the cheap HasRecordTime test: a line that fails it is
 * sorted by length and by BeginsLikeRecord, one that passes is checked from name padding to type,
 * time and value. The fields returned are views into the caller's line, so its bytes must outlive
 * them. No state is kept between calls.
 */
#include "RecordLine.h"

#include <cstring>

#include "framework/Codepage.h"

namespace record_line_detail {

Bytes16 PutCutName(char* p, const std::string& text, int cut) {
  // n can be below cut when a two-byte character straddles it: with 42 it may be 41, and the dots
  // then end at 44, with the field's own blanks after them.
  const int n = fw::Cp936SafeCut(text.data(), static_cast<int>(text.size()), cut);
  const Bytes16 feed = CopyFindingLineFeed(p, text.data(), static_cast<size_t>(n));
  std::memcpy(p + n, "...", 3);
  return feed;
}

}  // namespace record_line_detail

namespace {

// The blanks that end every name field: a name is kept only up to 45 (30)
// bytes, or cut to 42 (22) and "...".
constexpr int kEventTail = kEventWidth - kEventKeep;  // 5
constexpr int kTagTail = kTagWidth - kTagKeep;        // 5

bool AllBlank(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != ' ') return false;
  return true;
}

// "FIC101" + 24 blanks => "FIC101". A trail byte of code page 936 is never
// a blank, so this never splits a character.
std::string_view TrimPadding(std::string_view field) {
  size_t n = field.size();
  while (n > 0 && field[n - 1] == ' ') --n;
  return field.substr(0, n);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int TypeOfField(std::string_view field) {
  // The whole 10 bytes are compared, padding included, so a short field or a stray byte after the
  // type's text also gives 0.
  for (int nType = kTagBool; nType <= kTagString; ++nType)
    if (field.substr(0, static_cast<size_t>(kTypeWidth)) == TypeField(nType)) return nType;
  return 0;
}

// "-7" and "25" within 32 bits.
bool IsIntegerText(std::string_view s) {
  size_t i = s.size() > 0 && s[0] == '-' ? 1 : 0;
  // Catches "" and a lone "-", so s[0] below exists; at most ten digits also keep v far from
  // overflowing 64 bits.
  if (i == s.size() || s.size() - i > 10) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (!IsDigit(s[i])) return false;
    v = v * 10 + (s[i] - '0');
  }
  // The negative side reaches one further: "-2147483648" passes, "2147483648" does not.
  return s[0] == '-' ? v <= 2147483648LL : v <= 2147483647LL;
}

// What "%f" writes: "3.500000", "-0.000001", "inf", "-nan".
bool IsRealText(std::string_view s) {
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  if (s == "inf" || s == "nan") return true;
  const size_t dot = s.find('.');
  // The point and six decimals make 7 bytes: "3.500000" has 8 - 1 = 7, while "3.50" fails as 4 - 1
  // = 3.
  if (dot == std::string_view::npos || dot == 0 || s.size() - dot != 7) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (i != dot && !IsDigit(s[i])) return false;
  return true;
}

bool ValueFits(int nType, std::string_view value) {
  switch (nType) {
    case kTagBool:
      return value == "ON" || value == "OFF";
    case kTagInt:
      return IsIntegerText(value);
    case kTagReal:
      return IsRealText(value);
    default:
      // Any bytes are a valid string, so a line cut inside a string value still parses as a
      // record.
      return true;
  }
}

// True when the line holds as much of a record line as it is long: the
// blanks that end the name fields, then a type field, then a time.
bool BeginsLikeRecord(std::string_view line) {
  const size_t n = line.size();
  // Below 50 bytes even the first name's padding is incomplete, so there is nothing to recognise.
  if (n < static_cast<size_t>(kEventWidth)) return false;
  if (!AllBlank(line.data() + kEventKeep, kEventTail)) return false;
  if (n < static_cast<size_t>(kTypeOffset)) return true;
  if (!AllBlank(line.data() + kTagOffset + kTagKeep, kTagTail)) return false;
  if (n < static_cast<size_t>(kTimeOffset)) return true;
  if (TypeOfField(line.substr(kTypeOffset, kTypeWidth)) == 0) return false;
  // Digits where the time has them, as far as the line goes.
  static const char kShape[] = "dddd.dd.dd dd:dd:dd      ";
  // Stops at the line's end: a line of 100 bytes is checked only as far as "2008.03.18".
  for (size_t i = kTimeOffset; i < n && i < static_cast<size_t>(kValueOffset); ++i) {
    const char want = kShape[i - kTimeOffset];
    if (want == 'd' ? !IsDigit(line[i]) : line[i] != want) return false;
  }
  return true;
}

// Every reason passed in is a string literal, so the caller may keep the pointer after the call.
void Why(const char** ppszWhy, const char* pszWhy) {
  if (ppszWhy) *ppszWhy = pszWhy;
}

}  // namespace

bool IsHeaderLine(std::string_view line) { return line == std::string_view(kHeaderText, sizeof kHeaderText - 1); }

bool ReadTimeFields(std::string_view time, int f[6]) {
  // The fixed indexes below rely on this exact length.
  if (time.size() != static_cast<size_t>(kRecordTimeText)) return false;
  static const struct {
    int at, len, lo, hi;
  } kParts[] = {{0, 4, 1970, 9999}, {5, 2, 1, 12}, {8, 2, 1, 31}, {11, 2, 0, 23}, {14, 2, 0, 59}, {17, 2, 0, 59}};
  if (time[4] != '.' || time[7] != '.' || time[10] != ' ' || time[13] != ':' || time[16] != ':') return false;
  for (int p = 0; p < 6; ++p) {
    int v = 0;
    for (int i = kParts[p].at; i < kParts[p].at + kParts[p].len; ++i) {
      if (!IsDigit(time[static_cast<size_t>(i)])) return false;
      v = v * 10 + (time[static_cast<size_t>(i)] - '0');
    }
    if (v < kParts[p].lo || v > kParts[p].hi) return false;
    // Stored part by part: a month of 13 returns false with f[0] already overwritten.
    f[p] = v;
  }
  return true;
}

LineKind ParseRecordLine(std::string_view line, CRecordFields& out, const char** ppszWhy) {
  if (!HasRecordTime(line)) {
    if (IsHeaderLine(line)) return LineKind::kHeader;
    // A tag type the store does not know gets the two name fields only.
    if (line.size() == static_cast<size_t>(kTypeOffset) && BeginsLikeRecord(line)) {
      Why(ppszWhy, "a record of a tag type other than 1 to 4, which has no time");
      return LineKind::kBad;
    }
    // The 80-byte case must come first, because such a line would pass this test too and be
    // reported as cut.
    if (line.size() < static_cast<size_t>(kValueOffset) && BeginsLikeRecord(line)) {
      Why(ppszWhy, "cut short: a record line ends before its value");
      return LineKind::kCut;
    }
    Why(ppszWhy, "not a record line (no time where a record line has it)");
    return LineKind::kBad;
  }
  // HasRecordTime has ensured at least 115 bytes, which these offsets need, but it looked only at
  // separators and blanks in the time field.
  if (!AllBlank(line.data() + kEventKeep, kEventTail) || !AllBlank(line.data() + kTagOffset + kTagKeep, kTagTail)) {
    Why(ppszWhy, "not a record line (the name fields are not 50 and 30 bytes wide)");
    return LineKind::kBad;
  }
  const int nType = TypeOfField(line.substr(kTypeOffset, kTypeWidth));
  if (nType == 0) {
    Why(ppszWhy, "not a record line (no tag type where a record line has it)");
    return LineKind::kBad;
  }
  int fields[6];
  const std::string_view time = line.substr(kTimeOffset, kRecordTimeText);
  if (!ReadTimeFields(time, fields)) {
    Why(ppszWhy, "the time field is not a time");
    return LineKind::kBad;
  }
  const std::string_view value = line.substr(kValueOffset);
  if (!ValueFits(nType, value)) {
    // Everything before the value was well formed, hence kCut rather than kBad. Strings always
    // fit, so the last text is for reals alone.
    Why(ppszWhy, nType == kTagBool  ? "the value of a boolean is neither ON nor OFF (a cut line?)"
                 : nType == kTagInt ? "the value of an integer is not a 32-bit number (a cut line?)"
                                    : "the value of a real does not have six decimals (a cut line?)");
    return LineKind::kCut;
  }
  // out is written only here, so any other result leaves it untouched.
  out.event = TrimPadding(line.substr(0, kEventWidth));
  out.tag = TrimPadding(line.substr(kTagOffset, kTagWidth));
  out.nType = nType;
  out.time = time;
  out.value = value;
  return LineKind::kRecord;
}

std::string_view EventFieldOf(std::string_view line) { return TrimPadding(line.substr(0, kEventWidth)); }

// On a line shorter than 50 bytes substr throws std::out_of_range, so HasRecordTime has to be
// asked first.
std::string_view TagFieldOf(std::string_view line) { return TrimPadding(line.substr(kTagOffset, kTagWidth)); }

bool HasStringType(std::string_view line) { return line.compare(kTypeOffset, kTypeWidth, TypeField(kTagString)) == 0; }
