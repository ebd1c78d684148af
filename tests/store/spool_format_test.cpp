// The spool's pure parts: the frame codec, its checksum, and the names of
// the spool's folders and segments.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "SpoolFormat.h"
#include "SpoolNames.h"
#include "SpoolRecords.h"

namespace {

// The buffer is sized from SpoolPayloadSize before encoding, so the check on the returned size
// ties the two functions together: a payload size that disagrees with what is written fails here,
// in whichever test called. EXPECT is used because ASSERT cannot leave a function that returns a
// value.
std::string Encode(const CExtractInfo& info, uint64_t seq) {
  std::string out(kSpoolFrameHeader + SpoolPayloadSize(info), '\0');
  EXPECT_EQ(out.size(), EncodeSpoolFrame(info, seq, out.data()));
  return out;
}

// Only the status is kept, for the tests of refused frames; the sequence number, record and size
// go to locals and are dropped.
SpoolFrameStatus Decode(const std::string& bytes) {
  uint64_t seq = 0;
  size_t size = 0;
  CExtractInfo info;
  return DecodeSpoolFrame(bytes.data(), bytes.size(), seq, info, size);
}

// Rewrites the checksum after a test changed a frame on purpose, so that
// what the decoder must refuse is the change itself.
void Reseal(std::string& frame) {
  // The checksum covers the 16 bytes before it (magic, length, sequence number) and then the
  // payload, but not its own four bytes at 16 to 19. Handing the first result to the second call
  // continues the sum across that gap.
  uint32_t crc = SpoolCrc32c(frame.data(), 16);
  crc = SpoolCrc32c(frame.data() + kSpoolFrameHeader, frame.size() - kSpoolFrameHeader, crc);
  // Least significant byte first, as the frame's other numbers are stored.
  for (int i = 0; i < 4; ++i) frame[16 + i] = static_cast<char>(crc >> (8 * i));
}

// SpoolCrc32c and SpoolCrc32cTables must agree on each input, or a frame sealed with one would
// fail when checked with the other.
TEST(SpoolCrc, KnownValues) {
  static const struct {
    std::string input;
    uint32_t crc;
  } kCases[] = {
      {"", 0},
      {"123456789", 0xE3069283u},
      {std::string(32, '\0'), 0x8A9136AAu},
      {std::string(32, '\xff'), 0x62A8AB43u},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.crc, SpoolCrc32c(c.input.data(), c.input.size())) << c.input.size();
    EXPECT_EQ(c.crc, SpoolCrc32cTables(c.input.data(), c.input.size())) << c.input.size();
  }
  // In pieces, split at every point, as the frame is checked (header, then
  // payload).
  const std::string s = "The quick brown fox jumps over the lazy dog 0123456789";
  const uint32_t whole = SpoolCrc32c(s.data(), s.size());
  // The bounds take in i = 0 and i = s.size(), where one piece is empty: an empty piece must hand
  // the running checksum on unchanged, and a start value of 0 must equal no start value.
  for (size_t i = 0; i <= s.size(); ++i) {
    EXPECT_EQ(whole, SpoolCrc32c(s.data() + i, s.size() - i, SpoolCrc32c(s.data(), i))) << i;
    EXPECT_EQ(whole, SpoolCrc32cTables(s.data() + i, s.size() - i, SpoolCrc32cTables(s.data(), i))) << i;
  }
}

// The layout is spelled out byte by byte, because a change made to encoder and decoder alike would
// still pass the round-trip tests while frames already on disk became unreadable.
TEST(SpoolFrame, LayoutOfOneFrame) {
  CExtractInfo r = SpoolRec("E", "T", kTagInt, 1);
  r.nValue = 2;
  const std::string f = Encode(r, 3);
  // The lengths are passed explicitly because the literals contain zero bytes, at which a plain
  // conversion would stop. The payload is type and time 9, event 4 + 1, tag 4 + 1 and value 4,
  // together 23, which is the 0x17 in the length field. The checksum bytes are copied from the
  // frame itself, so this comparison says nothing about them; the lines below check them.
  const std::string want = std::string("OSPL") + std::string("\x17\0\0\0", 4) + std::string("\x03\0\0\0\0\0\0\0", 8) +
                           f.substr(16, 4) + std::string("\x02\x01\0\0\0\0\0\0\0", 9) + std::string("\x01\0\0\0E", 5) +
                           std::string("\x01\0\0\0T", 5) + std::string("\x02\0\0\0", 4);
  EXPECT_EQ(want, f);
  uint32_t crc = 0;
  for (int i = 0; i < 4; ++i) crc |= static_cast<uint32_t>(static_cast<unsigned char>(f[16 + i])) << (8 * i);
  EXPECT_EQ(SpoolCrc32c((f.substr(0, 16) + f.substr(20)).data(), f.size() - 4), crc);
}

TEST(SpoolFrame, EveryKindOfRecordReadsBackAndReencodes) {
  const auto records = EveryKindOfRecord();
  for (size_t i = 0; i < records.size(); ++i) {
    // Counting down from kSpoolMaxSeq puts the greatest permitted number, which needs the high
    // bytes of the field, through the codec as well.
    const uint64_t seq = kSpoolMaxSeq - i;
    const std::string f = Encode(records[i], seq);
    uint64_t gotSeq = 0;
    size_t size = 0;
    CExtractInfo got;
    // Followed by another frame's bytes: the decoder takes only its own.
    const std::string two = f + f;
    ASSERT_EQ(SpoolFrameStatus::kOk, DecodeSpoolFrame(two.data(), two.size(), gotSeq, got, size)) << i;
    EXPECT_EQ(seq, gotSeq) << i;
    EXPECT_EQ(f.size(), size) << i;
    ExpectSameRecord(records[i], got, "record " + std::to_string(i));
    // Encoding the decoded record again must give the same bytes, a stricter test than comparing
    // fields: the decoder may lose nothing that the encoder writes.
    EXPECT_EQ(f, Encode(got, gotSeq)) << i;
  }
}

TEST(SpoolFrame, RefusesWhatIsNotAWholeRecord) {
  CExtractInfo r = SpoolRec("EV", "TG", kTagString, 5);
  r.csValue = CString("value");
  const std::string f = Encode(r, 9);
  // Each proper prefix, the empty one included, must be reported as kShort and not as damage, so
  // that a frame still incomplete can be told from a bad one.
  for (size_t n = 0; n < f.size(); ++n) EXPECT_EQ(SpoolFrameStatus::kShort, Decode(f.substr(0, n))) << n;
  // Every single flipped bit, header or payload, fails the frame.
  for (size_t bit = 0; bit < f.size() * 8; ++bit) {
    std::string g = f;
    g[bit / 8] = static_cast<char>(g[bit / 8] ^ (1 << (bit % 8)));
    // No particular status is asked for, since a flipped bit may show up as a wrong magic, length,
    // sequence number or checksum, depending on where it falls.
    EXPECT_NE(SpoolFrameStatus::kOk, Decode(g)) << "bit " << bit;
  }

  std::string badMagic = f;
  badMagic[0] = 'X';
  Reseal(badMagic);
  EXPECT_EQ(SpoolFrameStatus::kBadMagic, Decode(badMagic));
  // These two values lie just outside the permitted range, 0 below it and kSpoolMaxSeq + 1 above
  // it. The frame is resealed so that the checksum cannot be the reason for the refusal.
  for (const uint64_t seq : {uint64_t{0}, kSpoolMaxSeq + 1}) {
    std::string g = f;
    for (int i = 0; i < 8; ++i) g[8 + i] = static_cast<char>(seq >> (8 * i));
    Reseal(g);
    EXPECT_EQ(SpoolFrameStatus::kBadSeq, Decode(g)) << seq;
  }
  std::string tooLong = f;
  // Byte 6 is the third byte of the length at offset 4, so 0x20 there adds 0x20 << 16 = 2097152.
  // The frame is neither resealed nor that long, so the length limit has to be tested before the
  // missing bytes and the checksum are; otherwise a damaged length would look like a frame still
  // to be completed.
  tooLong[6] = 0x20;  // 2 MiB
  EXPECT_EQ(SpoolFrameStatus::kBadLength, Decode(tooLong));

  // Sealed right, but not one record: a payload must be read to its last
  // byte and no further, or re-encoding would not give the frame back.
  static const struct {
    // The offsets hold for this record only, with its two-byte event and tag: type at 20, time at
    // 21, event length at 29, event at 33, tag length at 35, tag at 39, value length at 41, value
    // at 45 to 49. A value length of 2 therefore leaves three bytes unread.
    const char* what;
    size_t at;  // offset in the frame
    int value;  // the byte there; -1 appends a byte instead
  } kCases[] = {
      {"tag type 0", 20, 0},
      {"tag type 5", 20, 5},
      {"event length past the end", 29, 0x7f},
      {"value length short of the end", 41, 2},
      {"a byte after the value", 0, -1},
  };
  for (const auto& c : kCases) {
    std::string g = f;
    if (c.value < 0) {
      g += 'x';
      // The length field has to grow with the payload, here from 30 to 31. Without this the extra
      // byte would count as the start of a following frame, and the decoder would accept the first
      // one.
      g[4] = static_cast<char>(g[4] + 1);
    } else {
      g[c.at] = static_cast<char>(c.value);
    }
    Reseal(g);
    EXPECT_EQ(SpoolFrameStatus::kBadPayload, Decode(g)) << c.what;
  }
}

// The store keeps a record of another type with its names and time only:
// so does its frame.
TEST(SpoolFrame, TypesOutsideTheFourKeepTheirNamesAndTimeOnly) {
  // -1 and 300 do not fit in the single type byte; cut down to it they would become 255 and 44.
  // All four types must read back as 0, with no value after the tag name.
  for (int type : {0, 5, -1, 300}) {
    const CExtractInfo in = SpoolRec("事件", "FIC101", type, 1206000000);
    std::string out(kSpoolFrameHeader + SpoolPayloadSize(in), '\0');
    EncodeSpoolFrame(in, 9, out.data());
    uint64_t seq = 0;
    size_t size = 0;
    CExtractInfo back;
    ASSERT_EQ(SpoolFrameStatus::kOk, DecodeSpoolFrame(out.data(), out.size(), seq, back, size)) << type;
    EXPECT_EQ(0, back.nTagType);
    EXPECT_EQ(in.csEventName, back.csEventName);
    EXPECT_EQ(in.csTagName, back.csTagName);
    EXPECT_EQ(in.tRecord, back.tRecord);
  }
}

// An absolute XDG_STATE_HOME wins; one that is unset, empty or relative is passed over for HOME,
// which must be absolute too. A slash at the end of HOME is not doubled, and with neither usable
// there is no default root.
TEST(SpoolNames, DefaultRoot) {
  static const struct {
    const char* xdg;
    const char* home;
    const char* want;  // nullptr: none
  } kCases[] = {
      {"/state", "/home/op", "/state/ordella/spool"},
      {nullptr, "/home/op", "/home/op/.local/state/ordella/spool"},
      {"", "/home/op", "/home/op/.local/state/ordella/spool"},
      {"relative/state", "/home/op/", "/home/op/.local/state/ordella/spool"},
      {nullptr, "/", "/.local/state/ordella/spool"},
      {nullptr, nullptr, nullptr},
      {nullptr, "", nullptr},
      {"rel", "rel", nullptr},
  };
  for (const auto& c : kCases) {
    CString root("unchanged");
    const BOOL ok = DefaultSpoolRoot(c.xdg, c.home, root);
    const std::string where = std::string(c.xdg ? c.xdg : "(null)") + " " + (c.home ? c.home : "(null)");
    EXPECT_EQ(c.want != nullptr, ok != FALSE) << where;
    if (c.want) EXPECT_EQ(c.want, root.str()) << where;
  }
}

// The process's own environment, changed for one test and put back.
class EnvironmentGuard {
 public:
  explicit EnvironmentGuard(const char* name) : m_name(name) {
    // The value is copied because later setenv calls may invalidate the pointer from getenv. m_had
    // tells a variable that was set but empty from one that was not set, so that the destructor
    // can restore either state.
    if (const char* v = getenv(name)) m_old = v, m_had = true;
  }
  ~EnvironmentGuard() {
    if (m_had)
      setenv(m_name.c_str(), m_old.c_str(), 1);
    else
      unsetenv(m_name.c_str());
  }

 private:
  std::string m_name, m_old;
  bool m_had = false;
};

TEST(SpoolNames, DefaultRootFromTheEnvironment) {
  // The guards must come before the first setenv, since they save the old values when constructed;
  // they put them back even if an ASSERT leaves the test early.
  EnvironmentGuard xdg("XDG_STATE_HOME"), home("HOME");
  CString root;
  setenv("XDG_STATE_HOME", "/x/state", 1);
  setenv("HOME", "/h", 1);
  ASSERT_TRUE(DefaultSpoolRootFromEnvironment(root));
  EXPECT_EQ("/x/state/ordella/spool", root.str());
  unsetenv("XDG_STATE_HOME");
  ASSERT_TRUE(DefaultSpoolRootFromEnvironment(root));
  EXPECT_EQ("/h/.local/state/ordella/spool", root.str());
}

// A connection string that cannot be read fails the calling test, which then goes on with a digest
// of 0.
uint64_t Digest(const char* connection) {
  uint64_t d = 0;
  CString error;
  EXPECT_TRUE(SpoolTargetDigest(connection, d, error)) << connection << ": " << error.str();
  return d;
}

TEST(SpoolNames, TargetDigestIgnoresPasswordOrderAndOurKeys) {
  const uint64_t base = Digest("Provider=PostgreSQL;Host=db1;Port=5432;Database=plant;User ID=rec");
  // Beyond the order of keys, these show that key names ignore case and surrounding spaces, that
  // empty parts and quotes do not count, and that the last of a repeated key wins: Host=elsewhere
  // gives way to Host=db1.
  static const char* const kSame[] = {
      "Provider=PostgreSQL;Host=db1;Port=5432;Database=plant;User ID=rec;Password=secret",
      "Provider=PostgreSQL;Host=db1;Port=5432;Database=plant;User ID=rec;PWD='other;one'",
      "  port = 5432 ; HOST=db1;provider=PostgreSQL;;Database=\"plant\";User ID=rec",
      "Provider=PostgreSQL;Host=db1;Port=5432;Database=plant;User ID=rec;Spool=/var/spool/x;Mode=forward",
      "Provider=PostgreSQL;Host=db1;Port=5432;Database=plant;User ID=rec;Close Wait=60;Spool Size=2G",
      "Host=elsewhere;Provider=PostgreSQL;Host=db1;Port=5432;Database=plant;User ID=rec",
  };
  for (const char* s : kSame) EXPECT_EQ(base, Digest(s)) << s;
  // Whatever may lead to another database or user must change the digest, or two targets would
  // share a spool. Values keep their case, so rec and Rec differ, and a key such as sslmode counts
  // too.
  static const char* const kOther[] = {
      "Provider=PostgreSQL;Host=db2;Port=5432;Database=plant;User ID=rec",
      "Provider=PostgreSQL;Host=db1;Port=5433;Database=plant;User ID=rec",
      "Provider=PostgreSQL;Host=db1;Port=5432;Database=plant2;User ID=rec",
      "Provider=PostgreSQL;Host=db1;Port=5432;Database=plant;User ID=rec2",
      "Provider=PostgreSQL;Host=db1;Port=5432;Database=plant;User ID=rec;sslmode=require",
      "Provider=PostgreSQL;Host=db1;Port=5432;Database=plant;User ID=Rec",
  };
  for (const char* s : kOther) EXPECT_NE(base, Digest(s)) << s;
  // Fixed for all time: spools on disk are found by it.
  EXPECT_EQ(Digest("Provider=SQLite;Data Source=/data/rec.db"), Digest("data source=/data/rec.db;PROVIDER=SQLite"));

  uint64_t d = 0;
  CString error;
  // The quote is never closed, so the string cannot be split into keys; the call must fail with a
  // message.
  EXPECT_FALSE(SpoolTargetDigest("Provider=SQLite;Data Source='open", d, error));
  EXPECT_FALSE(error.IsEmpty());
}

TEST(SpoolNames, TargetDigestOfAUriIgnoresItsPassword) {
  const uint64_t base = Digest("Provider=PostgreSQL;Data Source=postgres://rec@db1:5432,db2:5432/plant");
  // The password runs from the colon after the user to the last @ before the hosts, so p@ss is
  // taken out whole. An empty password equals none.
  static const char* const kSame[] = {
      "Provider=PostgreSQL;Data Source=postgres://rec:pw@db1:5432,db2:5432/plant",
      "Provider=PostgreSQL;Data Source=\"postgres://rec:p@ss@db1:5432,db2:5432/plant\"",
      "Provider=PostgreSQL;Data Source=postgres://rec:@db1:5432,db2:5432/plant",
  };
  for (const char* s : kSame) EXPECT_EQ(base, Digest(s)) << s;
  static const char* const kOther[] = {
      "Provider=PostgreSQL;Data Source=postgres://rec@db1:5432,db3:5432/plant",
      "Provider=PostgreSQL;Data Source=postgres://rec2:pw@db1:5432,db2:5432/plant",
      "Provider=PostgreSQL;Data Source=postgres://rec@db1:5432,db2:5432/plant?target_session_attrs=read-write",
  };
  for (const char* s : kOther) EXPECT_NE(base, Digest(s)) << s;
}

TEST(SpoolNames, FolderNameIsOneSafeComponent) {
  // One digest serves all the prefixes below, so any difference between the names comes from the
  // prefix alone.
  const uint64_t d = 0x0123456789abcdefull;
  static const struct {
    std::string prefix;
    std::string head;  // the name before its "-" and 16 hex digits
  } kCases[] = {
      {"KR", "KR"},
      {"", ""},
      {"a/../b", "a%2F%2E%2E%2Fb"},
      {"..", "%2E%2E"},
      {".hidden", "%2Ehidden"},
      {"\xb1\xc3\xd5\xbe", "%B1%C3%D5%BE"},
      {std::string("n\0l", 3), "n%00l"},
      {std::string(60, 'p'), std::string(48, 'p')},
      {std::string(47, 'p') + "/", std::string(47, 'p')},  // a %XX is not split
  };
  std::set<std::string> names;
  for (const auto& c : kCases) {
    const std::string name = SpoolFolderName(c.prefix, d).str();
    // The 17 are the hyphen and the 16 hex digits. The head is cut at 48 characters, which gives
    // the limit of 65 below. With 47 letters and a slash, the %2F would end at 50, so it is
    // dropped whole and 47 remain.
    ASSERT_EQ(c.head.size() + 17, name.size()) << c.prefix;
    EXPECT_EQ(c.head, name.substr(0, c.head.size())) << c.prefix;
    EXPECT_EQ('-', name[c.head.size()]) << c.prefix;
    EXPECT_EQ(std::string::npos, name.find('/')) << c.prefix;
    EXPECT_NE('.', name[0]) << c.prefix;
    EXPECT_LE(name.size(), 65u);
    names.insert(name);
  }
  EXPECT_EQ(std::size(kCases), names.size()) << "two prefixes share a folder";
  EXPECT_NE(SpoolFolderName("KR", d).str(), SpoolFolderName("KR", d + 1).str());
  // Both prefixes are cut to the same 48 letters and share a digest, so the hex digits must also
  // depend on the whole prefix; otherwise these two stores would use one folder.
  EXPECT_NE(SpoolFolderName(std::string(60, 'p') + "1", d).str(), SpoolFolderName(std::string(60, 'p') + "2", d).str());
}

TEST(SpoolNames, FolderOfAStore) {
  EnvironmentGuard xdg("XDG_STATE_HOME"), home("HOME");
  setenv("XDG_STATE_HOME", "/x/state", 1);
  const char* kConnection = "Provider=SQLite;Data Source=/d/rec.db;Password=p";
  uint64_t d = 0;
  CString error;
  ASSERT_TRUE(SpoolTargetDigest(kConnection, d, error));
  const std::string name = SpoolFolderName("KR", d).str();
  static const struct {
    const char* root;
    std::string want;
  } kCases[] = {
      {"/var/spool/ordella", "/var/spool/ordella/" + name},
      {"/var/spool/ordella//", "/var/spool/ordella/" + name},
      {"/", "/" + name},
      {"", "/x/state/ordella/spool/" + name},
  };
  // Slashes at the end of the root are dropped, except that "/" stays the root itself, and an
  // empty root falls back on the default from the environment.
  for (const auto& c : kCases) {
    CString folder;
    ASSERT_TRUE(SpoolFolderOf(CString(c.root), kConnection, "KR", folder, error)) << c.root << ": " << error.str();
    EXPECT_EQ(c.want, folder.str()) << c.root;
  }
  CString folder;
  EXPECT_FALSE(SpoolFolderOf(CString("/s"), "Provider='SQLite", "KR", folder, error));
  // With both variables gone an empty root has nothing to fall back on, and the message has to
  // name HOME so that the user knows what to set.
  unsetenv("XDG_STATE_HOME");
  unsetenv("HOME");
  EXPECT_FALSE(SpoolFolderOf(CString(), kConnection, "KR", folder, error));
  EXPECT_NE(std::string::npos, error.str().find("HOME")) << error.str();
}

TEST(SpoolNames, SegmentNamesSortAsTheirNumbers) {
  // The numbers must stay in ascending order, because each name is compared with the one before
  // it. Padding to 20 digits, enough for any 64-bit number, makes 9 sort before 10 as text.
  static const uint64_t kSeqs[] = {1, 9, 10, 1234567890123456789ull, kSpoolMaxSeq};
  std::string prev;
  for (const uint64_t seq : kSeqs) {
    const std::string name = SpoolSegmentName(seq).str();
    uint64_t back = 1;
    ASSERT_TRUE(ParseSpoolSegmentName(name, back)) << name;
    EXPECT_EQ(seq, back) << name;
    EXPECT_LT(prev, name);
    prev = name;
  }
  EXPECT_EQ("00000000000000000007.seg", SpoolSegmentName(7).str());
  // Near misses: 19 and 21 digits, a letter, a shortened or extended suffix, and numbers out of
  // range. Twenty nines exceed 64 bits and must be refused, not wrapped round to some smaller
  // number that looks valid.
  static const char* const kNotSegments[] = {
      "lock",
      "state",
      "0000000000000000007.seg",
      "000000000000000000007.seg",
      "0000000000000000000a.seg",
      "00000000000000000007.se",
      "00000000000000000007.seg.tmp",
      "99999999999999999999.seg",
      "00000000000000000000.seg",
      "04611686018427387905.seg",  // kSpoolMaxSeq + 1
  };
  for (const char* name : kNotSegments) {
    uint64_t v = 0;
    EXPECT_FALSE(ParseSpoolSegmentName(name, v)) << name;
  }
}

}  // namespace
