// Code page 936 and UTF-8 from any bytes. The conversions never crash; the
// lenient ones always give well-formed output; the strict ones agree with
// the lenient ones on what they accept, leave their output alone on what
// they refuse, and what one of them accepts converts back to the same
// bytes. Cp936SafeCut agrees with reading the text from its start.
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "framework/Codepage.h"

namespace {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no cut sequence.
bool IsUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    int n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (int k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      const unsigned char t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += static_cast<size_t>(n) + 1;
  }
  return true;
}

// The cut read from the start: a byte from 0x81 on leads a two-byte
// character and takes the next byte, whatever it is, as its trail.
int CutFromStart(std::string_view s, int n) {
  const int len = static_cast<int>(s.size());
  if (n >= len) return len;
  if (n <= 0) return 0;
  int i = 0;
  while (i < n) i += static_cast<unsigned char>(s[i]) >= 0x81 && i + 1 < len ? 2 : 1;
  return i > n ? n - 1 : n;
}

void CheckCuts(std::string_view s) {
  const int len = static_cast<int>(s.size());
  // Every cut of a short text; the field widths and their neighbours of a
  // long one.
  const int last = len <= 64 ? len + 1 : 64;
  for (int n = -1; n <= last; ++n) {
    const int got = fw::Cp936SafeCut(s.data(), len, n);
    const int want = CutFromStart(s, n);
    if (got != want) FuzzFail("Cp936SafeCut(\"%s\", %d) = %d, not %d", Shown(s).c_str(), n, got, want);
  }
}

void CheckFromCp936(std::string_view in) {
  const std::string lenient = fw::Cp936ToUtf8(in);
  if (!IsUtf8(lenient)) FuzzFail("Cp936ToUtf8(\"%s\") is not UTF-8", Shown(in).c_str());

  std::string strict = "untouched";
  if (!fw::TryCp936ToUtf8(in, strict)) {
    if (strict != "untouched") FuzzFail("TryCp936ToUtf8(\"%s\") refused and wrote", Shown(in).c_str());
    return;
  }
  if (strict != lenient)
    FuzzFail("\"%s\": strict \"%s\", lenient \"%s\"", Shown(in).c_str(), Shown(strict).c_str(), Shown(lenient).c_str());
  CString back;
  if (!fw::TryUtf8ToCp936(strict, back) || back.view() != in)
    FuzzFail("code page 936 \"%s\" => \"%s\" => \"%s\"", Shown(in).c_str(), Shown(strict).c_str(),
             Shown(back.view()).c_str());
}

void CheckFromUtf8(std::string_view in) {
  const CString lenient = fw::Utf8ToCp936(in);
  CString strict("untouched");
  if (!fw::TryUtf8ToCp936(in, strict)) {
    if (strict.view() != "untouched") FuzzFail("TryUtf8ToCp936(\"%s\") refused and wrote", Shown(in).c_str());
    return;
  }
  if (!IsUtf8(in)) FuzzFail("TryUtf8ToCp936 accepts \"%s\", which is not UTF-8", Shown(in).c_str());
  if (strict.view() != lenient.view())
    FuzzFail("\"%s\": strict \"%s\", lenient \"%s\"", Shown(in).c_str(), Shown(strict.view()).c_str(),
             Shown(lenient.view()).c_str());
  std::string back;
  if (!fw::TryCp936ToUtf8(strict.view(), back) || back != in)
    FuzzFail("UTF-8 \"%s\" => \"%s\" => \"%s\"", Shown(in).c_str(), Shown(strict.view()).c_str(), Shown(back).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  CheckCuts(in);
  CheckFromCp936(in);
  CheckFromUtf8(in);
  // The terminal's forms: only that they survive any bytes.
  (void)fw::Cp936ToLocale(in);
  (void)fw::LocaleToCp936(in);
  return 0;
}
