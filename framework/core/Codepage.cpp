#include "framework/Codepage.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace fw {
namespace {

// One converter per direction and thread; iconv_t is not thread-safe.
class Converter {
 public:
  Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
  ~Converter() {
    if (m_cd != reinterpret_cast<iconv_t>(-1)) iconv_close(m_cd);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts in; on an invalid sequence, lenient mode writes replacement and
  // skips one byte, strict mode fails.
  bool Run(std::string_view in, std::string& out, const char* replacement, bool strict) {
    // The input must not point into out, which is emptied before the first byte is read.
    out.clear();
    if (m_cd == reinterpret_cast<iconv_t>(-1)) {
      if (strict) return false;
      out.assign(in);
      return true;
    }
    // The descriptor is reused from call to call, so it is put back into its initial state before
    // new text.
    iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char buf[4096];
    while (srcLeft > 0) {
      char* dst = buf;
      size_t dstLeft = sizeof buf;
      const size_t r = iconv(m_cd, &src, &srcLeft, &dst, &dstLeft);
      out.append(buf, sizeof buf - dstLeft);
      if (r != static_cast<size_t>(-1)) continue;
      // A full output buffer is no error: what fitted is already appended and src has moved on, so
      // the loop takes up the rest.
      if (errno == E2BIG) continue;
      if (strict) return false;
      // EILSEQ or EINVAL (truncated sequence at the end).
      out.append(replacement);
      // Skipping one byte gives the next one its own chance: in the UTF-8 input E4 41 the E4 is
      // replaced and the "A" is kept.
      ++src;
      --srcLeft;
      iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    // A null input makes iconv write out whatever closing sequence its state still calls for.
    iconv(m_cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(buf, sizeof buf - dstLeft);
    return true;
  }

 private:
  iconv_t m_cd;
};

Converter& ToUtf8() {
  thread_local Converter c("UTF-8", "CP936");
  return c;
}
Converter& FromUtf8() {
  thread_local Converter c("CP936", "UTF-8");
  return c;
}

bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

std::string Cp936ToUtf8(std::string_view cp936) {
  if (IsAscii(cp936)) return std::string(cp936);
  std::string out;
  ToUtf8().Run(cp936, out, "\xEF\xBF\xBD", false);
  return out;
}

CString Utf8ToCp936(std::string_view utf8) {
  if (IsAscii(utf8)) return CString(utf8);
  std::string out;
  FromUtf8().Run(utf8, out, "?", false);
  return CString(std::move(out));
}

bool TryCp936ToUtf8(std::string_view cp936, std::string& out) {
  if (IsAscii(cp936)) {
    out.assign(cp936);
    return true;
  }
  // Run empties and fills its output as it goes; the temporary keeps out unchanged on failure.
  std::string tmp;
  if (!ToUtf8().Run(cp936, tmp, "", true)) return false;
  out = std::move(tmp);
  return true;
}

bool TryUtf8ToCp936(std::string_view utf8, CString& out) {
  if (IsAscii(utf8)) {
    out = CString(utf8);
    return true;
  }
  std::string tmp;
  if (!FromUtf8().Run(utf8, tmp, "", true)) return false;
  out = CString(std::move(tmp));
  return true;
}

bool LocaleIsCp936() {
  const char* cs = nl_langinfo(CODESET);
  return cs && (std::strcmp(cs, "GBK") == 0 || std::strcmp(cs, "GB2312") == 0 || std::strcmp(cs, "CP936") == 0 ||
                std::strcmp(cs, "GB18030") == 0);
}

std::string Cp936ToLocale(std::string_view cp936) {
  if (LocaleIsCp936()) return std::string(cp936);
  // The C locale has no way to show Chinese text; UTF-8 is what terminals
  // here understand, so it is the fallback too.
  return Cp936ToUtf8(cp936);
}

CString LocaleToCp936(std::string_view text) {
  if (LocaleIsCp936()) return CString(text);
  return Utf8ToCp936(text);
}

}  // namespace fw
