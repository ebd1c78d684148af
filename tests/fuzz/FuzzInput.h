// FuzzInput: reads a fuzzer's bytes from the front as the small numbers and
// byte strings that a target builds its case from. Past the end every read
// gives zeros or an empty string, so any input makes a whole case. Seeds
// can be written by hand in the same order the target reads.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : m_p(data), m_left(size) {}

  bool Empty() const { return m_left == 0; }
  size_t Left() const { return m_left; }

  uint8_t Byte() {
    if (m_left == 0) return 0;
    --m_left;
    return *m_p++;
  }
  // Little-endian, as a seed's hex dump shows it.
  uint64_t Bits(int nBytes) {
    uint64_t v = 0;
    for (int i = 0; i < nBytes; ++i) v |= static_cast<uint64_t>(Byte()) << (8 * i);
    return v;
  }
  uint16_t U16() { return static_cast<uint16_t>(Bits(2)); }
  int32_t I32() { return static_cast<int32_t>(static_cast<uint32_t>(Bits(4))); }
  int64_t I64() { return static_cast<int64_t>(Bits(8)); }
  double Double() {
    const uint64_t bits = Bits(8);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  // Up to n bytes, fewer at the end of the input.
  std::string Bytes(size_t n) {
    if (n > m_left) n = m_left;
    std::string s(reinterpret_cast<const char*>(m_p), n);
    m_p += n;
    m_left -= n;
    return s;
  }
  // A length byte, then that many bytes.
  std::string Text() { return Bytes(Byte()); }
  std::string Rest() { return Bytes(m_left); }

 private:
  const uint8_t* m_p;
  size_t m_left;
};

// Aborts with a printf-style message, so that libFuzzer keeps the input
// that led here as a crash.
[[noreturn]] inline void FuzzFail(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void FuzzFail(const char* format, ...) {
  std::fputs("fuzz check failed: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::abort();
}

// "a\x01" => "a\\x01": bytes as a C literal, for the message of a failed check.
inline std::string Shown(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}
