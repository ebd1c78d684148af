// The spool's frames: how one record is laid out in a segment file and read
// back. Pure functions over bytes; safe from any thread.
//
// A frame, all numbers little-endian:
//   magic   u32  0x4C50534F ("OSPL")
//   length  u32  payload bytes (at most kSpoolMaxPayload)
//   seq     u64  sequence number, increasing through the spool
//   crc     u32  CRC-32C over the 16 bytes above and the payload
//   payload      type u8 (1..4), time i64 (seconds since 1970),
//                event u32 length + bytes, tag u32 length + bytes,
//                value: boolean i32, integer i32, real f64 bits,
//                string u32 length + bytes
// Texts are the code page 936 bytes as the host gave them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ExtractInfo.h"

constexpr uint32_t kSpoolFrameMagic = 0x4C50534F;
constexpr size_t kSpoolFrameHeader = 20;
constexpr size_t kSpoolMaxPayload = 1 << 20;
constexpr size_t kSpoolMaxFrame = kSpoolFrameHeader + kSpoolMaxPayload;
// Sequence numbers run from 1 to this, far from where one more would wrap.
constexpr uint64_t kSpoolMaxSeq = uint64_t{1} << 62;

// CRC-32C (Castagnoli), continued from crc: "123456789" => 0xE3069283.
// Takes the CPU's instruction where there is one.
uint32_t SpoolCrc32c(const void* p, size_t n, uint32_t crc = 0);
// The same from tables, on any CPU.
uint32_t SpoolCrc32cTables(const void* p, size_t n, uint32_t crc = 0);

// The payload's size for this record. A record of a tag type outside 1..4
// is framed as type 0 with its names and time and no value, and decodes
// with nTagType 0.
size_t SpoolPayloadSize(const CExtractInfo& info);
// Writes the frame of info as seq to out, which has room for
// kSpoolFrameHeader + SpoolPayloadSize(info) bytes; returns its size.
// REQUIRES: SpoolPayloadSize(info) is 1..kSpoolMaxPayload, seq 1..kSpoolMaxSeq.
size_t EncodeSpoolFrame(const CExtractInfo& info, uint64_t seq, char* out);

enum class SpoolFrameStatus {
  kOk,
  kShort,        // the bytes end inside the frame (a torn write)
  kBadMagic,     // not a frame's start
  kBadLength,    // longer than any frame may be
  kBadChecksum,  // header or payload changed
  kBadPayload,   // checksum right, payload not a record
  kBadSeq,       // checksum right, sequence number outside 1..kSpoolMaxSeq
};

// The frame at the start of p[0, n): on kOk its seq, record and size.
// A payload reads only when it is exactly one record; so a frame that reads
// re-encodes to the same bytes.
SpoolFrameStatus DecodeSpoolFrame(const char* p, size_t n, uint64_t& seq, CExtractInfo& info, size_t& size);

// "bad checksum"
const char* SpoolFrameStatusText(SpoolFrameStatus status);
