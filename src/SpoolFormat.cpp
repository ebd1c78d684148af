/*
 * Turns a record into a checksummed frame in memory the caller supplies, and turns such bytes back
 * into a record. Encoding sizes the payload first, writes the fields in order and fills in the
 * checksum last; decoding checks the header, then the checksum, and only then reads the fields
 * through a bounded reader. The size calculation, the encoder and the decoder each spell out the
 * same layout, so a change to one must be made in the others. The checksum comes from a CPU
 * instruction or from tables built at compile time, with the same result.
 */
#include "SpoolFormat.h"

#include <array>
#include <cstring>
#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace {

// Slicing by eight: a frame of some sixty bytes is checked in a few dozen
// table loads instead of one per bit.
struct Crc32cTables {
  // t[s][b] is what byte b contributes to the checksum once s more zero bytes have followed it.
  std::array<std::array<uint32_t, 256>, 8> t{};
  constexpr Crc32cTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
      t[0][i] = c;
    }
    // Needs t[0] complete: each further table is the one before it moved on by one zero byte.
    for (uint32_t i = 0; i < 256; ++i)
      for (size_t s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
};
constexpr Crc32cTables kCrc;

// Shifting puts the low byte first whatever the host's byte order, and p is left after the bytes
// written.
void Put32(char*& p, uint32_t v) {
  for (int i = 0; i < 4; ++i) *p++ = static_cast<char>(v >> (8 * i));
}
void Put64(char*& p, uint64_t v) {
  for (int i = 0; i < 8; ++i) *p++ = static_cast<char>(v >> (8 * i));
}
// Checks no bounds: the room must have been counted beforehand by SpoolPayloadSize.
void PutText(char*& p, const CString& s) {
  Put32(p, static_cast<uint32_t>(s.GetLength()));
  std::memcpy(p, s.GetString(), static_cast<size_t>(s.GetLength()));
  p += s.GetLength();
}

// The cast to unsigned char matters: a byte of 0xFF taken as a negative char would set all the
// higher bits of v.
uint64_t Get(const char* p, int nBytes) {
  uint64_t v = 0;
  for (int i = 0; i < nBytes; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

// Reads the payload's fields in order; any shortfall or a byte left over
// fails it.
class PayloadReader {
 public:
  PayloadReader(const char* p, size_t n) : m_p(p), m_left(n) {}
  bool Fixed(int nBytes, uint64_t& v) {
    if (m_left < static_cast<size_t>(nBytes)) return false;
    v = Get(m_p, nBytes);
    m_p += nBytes;
    m_left -= static_cast<size_t>(nBytes);
    return true;
  }
  bool Text(CString& s) {
    uint64_t n = 0;
    // The length is compared with what is left before the pointer moves, so a huge length cannot
    // carry it past the end.
    if (!Fixed(4, n) || n > m_left) return false;
    s = CString(std::string_view(m_p, n));
    m_p += n;
    m_left -= n;
    return true;
  }
  bool AtEnd() const { return m_left == 0; }

 private:
  const char* m_p;
  size_t m_left;
};

#if defined(__x86_64__)
// The CPU's own CRC-32C instruction: some five times the tables' speed, and
// the checksum is most of what an append costs.
__attribute__((target("sse4.2"))) uint32_t Crc32cInstruction(const unsigned char* p, size_t n, uint32_t crc) {
  // Inverting on entry and again on return lets calls be chained: the result for one block, passed
  // in as crc, gives the checksum of both blocks joined.
  uint64_t c = ~crc;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t v;
    // Copied because p need not be aligned to eight bytes.
    std::memcpy(&v, p, sizeof v);
    c = _mm_crc32_u64(c, v);
  }
  auto c32 = static_cast<uint32_t>(c);
  while (n--) c32 = _mm_crc32_u8(c32, *p++);
  return ~c32;
}

bool HaveCrc32cInstruction() {
  // Asked once per process; later calls read the stored answer.
  static const bool have = (__builtin_cpu_init(), __builtin_cpu_supports("sse4.2"));
  return have;
}
#endif

}  // namespace

uint32_t SpoolCrc32c(const void* data, size_t n, uint32_t crc) {
#if defined(__x86_64__)
  if (HaveCrc32cInstruction()) return Crc32cInstruction(static_cast<const unsigned char*>(data), n, crc);
#endif
  return SpoolCrc32cTables(data, n, crc);
}

uint32_t SpoolCrc32cTables(const void* data, size_t n, uint32_t crc) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint32_t c = ~crc;
  while (n >= 8) {
    // The running checksum covers 32 bits, so it is folded into the first four bytes only. Byte
    // p[0] has seven bytes after it in the block and goes through t[7]; p[7] has none and goes
    // through t[0].
    const uint32_t lo = c ^ (static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                             static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
    c = kCrc.t[7][lo & 0xFF] ^ kCrc.t[6][(lo >> 8) & 0xFF] ^ kCrc.t[5][(lo >> 16) & 0xFF] ^ kCrc.t[4][lo >> 24] ^
        kCrc.t[3][p[4]] ^ kCrc.t[2][p[5]] ^ kCrc.t[1][p[6]] ^ kCrc.t[0][p[7]];
    p += 8;
    n -= 8;
  }
  while (n--) c = (c >> 8) ^ kCrc.t[0][(c ^ *p++) & 0xFF];
  return ~c;
}

// Must equal what EncodeSpoolFrame writes. An integer record with a 3-byte event name and a 2-byte
// tag name takes 1 + 8 + 4 + 3 + 4 + 2 + 4 = 26 bytes, so its frame is 46.
size_t SpoolPayloadSize(const CExtractInfo& info) {
  size_t value;
  switch (info.nTagType) {
    case kTagBool:
    case kTagInt:
      value = 4;
      break;
    case kTagReal:
      value = 8;
      break;
    case kTagString:
      value = 4 + static_cast<size_t>(info.csValue.GetLength());
      break;
    default:
      // A record of another type is kept with its names and time only, as
      // the store keeps it: type 0 in the frame.
      value = 0;
      break;
  }
  return 1 + 8 + 4 + static_cast<size_t>(info.csEventName.GetLength()) + 4 +
         static_cast<size_t>(info.csTagName.GetLength()) + value;
}

size_t EncodeSpoolFrame(const CExtractInfo& info, uint64_t seq, char* out) {
  const size_t payload = SpoolPayloadSize(info);
  char* p = out;
  Put32(p, kSpoolFrameMagic);
  Put32(p, static_cast<uint32_t>(payload));
  Put64(p, seq);
  // The checksum's place is skipped now and filled once the payload stands behind it.
  char* const crcAt = p;
  p += 4;
  // An unknown type is mapped to 0 before the narrowing cast; 260 cut to one byte would be 4 and
  // read back as a string.
  const bool known = info.nTagType >= kTagBool && info.nTagType <= kTagString;
  *p++ = static_cast<char>(known ? info.nTagType : 0);
  Put64(p, static_cast<uint64_t>(info.tRecord.GetTime()));
  PutText(p, info.csEventName);
  PutText(p, info.csTagName);
  switch (info.nTagType) {
    case kTagBool:
      Put32(p, static_cast<uint32_t>(info.bValue));
      break;
    case kTagInt:
      Put32(p, static_cast<uint32_t>(info.nValue));
      break;
    case kTagReal: {
      uint64_t bits;
      std::memcpy(&bits, &info.dValue, sizeof bits);
      Put64(p, bits);
      break;
    }
    case kTagString:
      PutText(p, info.csValue);
      break;
    default:
      break;
  }
  // The checksum leaves out its own four bytes: first the 16 before it, then the payload.
  // DecodeSpoolFrame repeats the same two steps.
  uint32_t crc = SpoolCrc32c(out, 16);
  crc = SpoolCrc32c(crcAt + 4, payload, crc);
  char* c = crcAt;
  Put32(c, crc);
  return kSpoolFrameHeader + payload;
}

// size is set only on kOk, but seq and parts of info may already have changed when a later check
// fails. Value members of other types keep what the caller had in them.
SpoolFrameStatus DecodeSpoolFrame(const char* p, size_t n, uint64_t& seq, CExtractInfo& info, size_t& size) {
  if (n < 4) return SpoolFrameStatus::kShort;
  // Tested as soon as four bytes are there, so a short run of foreign bytes is reported as
  // kBadMagic, not as a torn frame.
  if (Get(p, 4) != kSpoolFrameMagic) return SpoolFrameStatus::kBadMagic;
  if (n < kSpoolFrameHeader) return SpoolFrameStatus::kShort;
  const uint64_t payload = Get(p + 4, 4);
  // Comes before the kShort test: a garbage length of 2,000,000 in a small buffer is then a bad
  // length, not a frame waiting for more bytes.
  if (payload > kSpoolMaxPayload) return SpoolFrameStatus::kBadLength;
  if (n < kSpoolFrameHeader + payload) return SpoolFrameStatus::kShort;
  uint32_t crc = SpoolCrc32c(p, 16);
  crc = SpoolCrc32c(p + kSpoolFrameHeader, payload, crc);
  if (crc != Get(p + 16, 4)) return SpoolFrameStatus::kBadChecksum;
  seq = Get(p + 8, 8);
  if (seq == 0 || seq > kSpoolMaxSeq) return SpoolFrameStatus::kBadSeq;

  PayloadReader r(p + kSpoolFrameHeader, payload);
  uint64_t type = 0, time = 0, value = 0;
  // Type 0 passes, since the encoder writes it for records without a value.
  if (!r.Fixed(1, type) || type > kTagString) return SpoolFrameStatus::kBadPayload;
  if (!r.Fixed(8, time) || !r.Text(info.csEventName) || !r.Text(info.csTagName)) return SpoolFrameStatus::kBadPayload;
  info.nTagType = static_cast<int>(type);
  info.tRecord = CTime(static_cast<int64_t>(time));
  bool ok = true;
  switch (info.nTagType) {
    case kTagBool:
      ok = r.Fixed(4, value);
      info.bValue = static_cast<BOOL>(static_cast<uint32_t>(value));
      break;
    case kTagInt:
      ok = r.Fixed(4, value);
      // Going through 32 bits restores the sign: 4294967295 comes back as -1.
      info.nValue = static_cast<int>(static_cast<uint32_t>(value));
      break;
    case kTagReal:
      ok = r.Fixed(8, value);
      std::memcpy(&info.dValue, &value, sizeof value);
      break;
    case kTagString:
      ok = r.Text(info.csValue);
      break;
    default:
      break;
  }
  if (!ok || !r.AtEnd()) return SpoolFrameStatus::kBadPayload;
  size = kSpoolFrameHeader + payload;
  return SpoolFrameStatus::kOk;
}

const char* SpoolFrameStatusText(SpoolFrameStatus status) {
  switch (status) {
    case SpoolFrameStatus::kOk:
      return "a whole frame";
    case SpoolFrameStatus::kShort:
      return "a frame cut short";
    case SpoolFrameStatus::kBadMagic:
      return "no frame starts there";
    case SpoolFrameStatus::kBadLength:
      return "a frame length beyond the largest";
    case SpoolFrameStatus::kBadChecksum:
      return "a bad checksum";
    case SpoolFrameStatus::kBadPayload:
      return "a payload that is not a record";
    case SpoolFrameStatus::kBadSeq:
      return "a sequence number out of range";
  }
  // Reached only by a value that is none of the enumerators.
  return "?";
}
