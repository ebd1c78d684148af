// The spool through a real folder: what is appended reads back after a
// reopen, the numbers go on, a crash's torn end is cut and nothing else,
// the folder has one owner, the bounds refuse, acknowledged segments go,
// and a store killed in the middle loses only what it had not synced.
#include "Spool.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SpoolFormat.h"
#include "SpoolRecords.h"
#include "SpoolRejected.h"
#include "framework/Trace.h"

namespace fs = std::filesystem;

namespace {

struct TraceLog {
  TraceLog() { fw::SetTraceSink(&TraceLog::Sink, this); }
  ~TraceLog() { fw::SetTraceSink(nullptr, nullptr); }
  static void Sink(void* self, const char* text) { static_cast<TraceLog*>(self)->text += text; }
  std::string text;
};

std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Record i of a run, different in every field so that a record read back
// in another's place shows; all of one size, so that tests can count
// frames in bytes.
CExtractInfo Numbered(int i) {
  char tag[16];
  snprintf(tag, sizeof tag, "TAG%07d", i);
  CExtractInfo r = SpoolRec("EV", tag, kTagInt, 1700000000 + i);
  r.nValue = i * 7;
  return r;
}

struct Read {
  std::vector<uint64_t> seqs;
  std::vector<CExtractInfo> records;
  int last = 0;  // what Next said at the end
  CString error;
};

Read ReadAll(CSpool& spool, uint64_t from = 1) {
  Read out;
  CSpoolReader reader(spool, from);
  CExtractInfo info;
  uint64_t seq = 0;
  while ((out.last = reader.Next(info, seq, out.error)) == 1) {
    out.seqs.push_back(seq);
    out.records.push_back(info);
  }
  return out;
}

class Spool : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ordella-spool-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    m_dir = tmpl;
    m_folder = CString((m_dir / "spool" / "KR-0123").string());
  }
  void TearDown() override { fs::remove_all(m_dir); }

  void OpenOrFail(CSpool& spool, const CSpoolOptions& options = CSpoolOptions()) {
    CString error;
    ASSERT_TRUE(spool.Open(m_folder, options, error)) << error.str();
  }
  void AppendNumbered(CSpool& spool, int from, int to) {
    for (int i = from; i < to; ++i) {
      CString error;
      ASSERT_TRUE(spool.Append(Numbered(i), 0, error)) << i << ": " << error.str();
    }
  }
  std::vector<std::string> Segments() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(m_folder.str()))
      if (e.path().extension() == ".seg") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // A spool of n numbered records, closed, and its one segment's bytes with
  // where each frame starts.
  std::string MakeClosedSpool(int n, std::vector<size_t>& starts) {
    CSpool spool;
    OpenOrFail(spool);
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
      starts.push_back(at);
      at += kSpoolFrameHeader + SpoolPayloadSize(Numbered(i));
    }
    AppendNumbered(spool, 0, n);
    CString error;
    EXPECT_TRUE(spool.Close(error)) << error.str();
    const auto segs = Segments();
    EXPECT_EQ(1u, segs.size());
    return segs.empty() ? std::string() : ReadBytes(fs::path(m_folder.str()) / segs[0]);
  }
  // The spool folder's files put back as a test found them.
  void WriteState(const std::string& bytes) const { WriteBytes(fs::path(m_folder.str()) / "state", bytes); }
  std::string ReadState() const { return ReadBytes(fs::path(m_folder.str()) / "state"); }
  fs::path SegmentPath(size_t i) const { return fs::path(m_folder.str()) / Segments().at(i); }

  fs::path m_dir;
  CString m_folder;
};

TEST_F(Spool, EveryKindOfRecordReadsBackAfterReopen) {
  const auto records = EveryKindOfRecord();
  {
    CSpool spool;
    OpenOrFail(spool);
    EXPECT_EQ(32, spool.GetId().GetLength());
    for (size_t i = 0; i < records.size(); ++i) {
      CString error;
      uint64_t seq = 0;
      ASSERT_TRUE(spool.Append(records[i], 0, error, &seq)) << i << ": " << error.str();
      EXPECT_EQ(i + 1, seq);
    }
    CString error;
    ASSERT_TRUE(spool.Close(error)) << error.str();
  }
  CSpool spool;
  OpenOrFail(spool);
  const Read got = ReadAll(spool);
  EXPECT_EQ(0, got.last) << got.error.str();
  ASSERT_EQ(records.size(), got.records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(i + 1, got.seqs[i]);
    ExpectSameRecord(records[i], got.records[i], "record " + std::to_string(i));
  }
  // Reading from the middle starts there.
  const Read tail = ReadAll(spool, 4);
  ASSERT_FALSE(tail.seqs.empty());
  EXPECT_EQ(4u, tail.seqs.front());
}

TEST_F(Spool, NumbersGoOnAfterReopenAndTheIdStays) {
  CString id;
  for (int round = 0; round < 3; ++round) {
    CSpool spool;
    OpenOrFail(spool);
    if (round == 0) id = spool.GetId();
    EXPECT_EQ(id.str(), spool.GetId().str());
    EXPECT_EQ(static_cast<uint64_t>(round * 5 + 1), spool.GetNextSeq());
    AppendNumbered(spool, round * 5, round * 5 + 5);
  }  // each closes in its destructor
  CSpool spool;
  OpenOrFail(spool);
  const Read got = ReadAll(spool);
  ASSERT_EQ(15u, got.seqs.size());
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(static_cast<uint64_t>(i + 1), got.seqs[i]);
    ExpectSameRecord(Numbered(i), got.records[i], std::to_string(i));
  }
}

TEST_F(Spool, ReadersSeeOnlyWhatASyncReached) {
  CSpool spool;
  OpenOrFail(spool);
  AppendNumbered(spool, 0, 3);
  EXPECT_EQ(0u, spool.GetSyncedSeq());
  EXPECT_EQ(0u, ReadAll(spool).seqs.size());
  CString error;
  EXPECT_FALSE(spool.Acknowledge(1, error)) << "acknowledged what is not spooled";
  // A record arriving once the interval has passed syncs those before it.
  ASSERT_TRUE(spool.Append(Numbered(3), 999, error)) << error.str();
  EXPECT_EQ(0u, spool.GetSyncedSeq());
  ASSERT_TRUE(spool.Append(Numbered(4), 1000, error)) << error.str();
  EXPECT_EQ(4u, spool.GetSyncedSeq());
  EXPECT_EQ(4u, ReadAll(spool).seqs.size());
  ASSERT_TRUE(spool.SyncIfDue(1500, error));
  EXPECT_EQ(4u, spool.GetSyncedSeq()) << "synced before its second";
  ASSERT_TRUE(spool.SyncIfDue(2000, error));
  EXPECT_EQ(5u, spool.GetSyncedSeq());
}

// The sync in steps: Begin notes what is to be synced, appends go on
// beside the fsync and wait for a later one, and readers see the ticket's
// records once it is ended, those after it a sync later; an append does
// the sync itself only past its own longer interval.
TEST_F(Spool, ASyncInStepsCountsWhatItsTicketCovered) {
  CSpool spool;
  CSpoolOptions options;
  options.nAppendSyncMs = 5000;
  OpenOrFail(spool, options);
  AppendNumbered(spool, 0, 3);
  CString error;
  CSpool::SyncTicket ticket;
  ASSERT_TRUE(spool.BeginSyncIfDue(999, ticket, error)) << error.str();
  EXPECT_FALSE(ticket.IsDue()) << "before the interval";
  ASSERT_TRUE(spool.BeginSyncIfDue(1000, ticket, error)) << error.str();
  ASSERT_TRUE(ticket.IsDue());
  ASSERT_TRUE(spool.Append(Numbered(3), 1100, error)) << error.str();  // beside the fsync
  ticket.Run();
  ASSERT_TRUE(spool.EndSync(ticket, error)) << error.str();
  EXPECT_EQ(3u, spool.GetSyncedSeq());
  EXPECT_EQ(3u, ReadAll(spool).seqs.size());
  // The record that came meanwhile has waited since the ticket at most.
  ASSERT_TRUE(spool.BeginSyncIfDue(1999, ticket, error));
  EXPECT_FALSE(ticket.IsDue());
  // An append does not sync at the interval, only past its own.
  ASSERT_TRUE(spool.Append(Numbered(4), 4999, error)) << error.str();
  EXPECT_EQ(3u, spool.GetSyncedSeq());
  ASSERT_TRUE(spool.Append(Numbered(5), 6000, error)) << error.str();
  EXPECT_EQ(5u, spool.GetSyncedSeq());
  // A ticket outlived by a Sync counts nothing twice, and nothing after a Close.
  AppendNumbered(spool, 6, 8);
  ASSERT_TRUE(spool.BeginSyncIfDue(20000, ticket, error));
  ASSERT_TRUE(ticket.IsDue());
  ASSERT_TRUE(spool.Sync(error)) << error.str();
  ticket.Run();
  ASSERT_TRUE(spool.EndSync(ticket, error)) << error.str();
  EXPECT_EQ(8u, spool.GetSyncedSeq());
  ASSERT_TRUE(spool.Close(error)) << error.str();
  CSpool again;
  OpenOrFail(again);
  EXPECT_EQ(8u, ReadAll(again).seqs.size());
}

TEST_F(Spool, ATornLastFrameIsCutAtEveryOffset) {
  std::vector<size_t> starts;
  const std::string bytes = MakeClosedSpool(4, starts);
  const std::string state = ReadState();
  const size_t last = starts.back();
  for (size_t cut = last + 1; cut < bytes.size(); ++cut) {
    WriteBytes(SegmentPath(0), bytes.substr(0, cut));
    TraceLog traces;
    CSpool spool;
    OpenOrFail(spool);
    EXPECT_EQ(1, spool.GetRecovery().nFramesCut) << cut;
    EXPECT_EQ(static_cast<int64_t>(cut - last), spool.GetRecovery().nBytesCut) << cut;
    EXPECT_TRUE(spool.GetRecovery().csDamage.IsEmpty()) << cut;
    EXPECT_NE(std::string::npos, traces.text.find("cut")) << cut;
    EXPECT_EQ(last, fs::file_size(SegmentPath(0))) << cut;
    const Read got = ReadAll(spool);
    ASSERT_EQ(3u, got.seqs.size()) << cut;
    for (int i = 0; i < 3; ++i) ExpectSameRecord(Numbered(i), got.records[i], std::to_string(cut));
    // The spool goes on behind the cut, with numbers it never gave out.
    CString error;
    uint64_t seq = 0;
    ASSERT_TRUE(spool.Append(Numbered(9), 0, error, &seq)) << error.str();
    EXPECT_GT(seq, 4u) << cut;
    ASSERT_TRUE(spool.Sync(error));
    EXPECT_EQ(4u, ReadAll(spool).seqs.size()) << cut;
    spool.Close(error);
    WriteState(state);  // each cut from the same start
  }
}

TEST_F(Spool, ABadLastFrameOrAZeroTailIsCut) {
  std::vector<size_t> starts;
  const std::string bytes = MakeClosedSpool(4, starts);
  const std::string state = ReadState();
  const size_t last = starts.back();
  std::vector<std::pair<std::string, std::string>> cases;
  for (size_t i = last; i < bytes.size(); ++i) {
    std::string g = bytes;
    g[i] = static_cast<char>(g[i] ^ 0x10);
    cases.emplace_back("bit 4 of byte " + std::to_string(i), g);
  }
  cases.emplace_back("zeros after the last frame", bytes + std::string(4096, '\0'));
  cases.emplace_back("the last frame zeroed", bytes.substr(0, last) + std::string(bytes.size() - last, '\0'));
  for (const auto& [what, g] : cases) {
    WriteBytes(SegmentPath(0), g);
    CSpool spool;
    OpenOrFail(spool);
    const Read got = ReadAll(spool);
    EXPECT_EQ(0, got.last) << what;
    // A flip in the length may make the frame look longer than the file:
    // cut all the same. Only a flip that keeps it whole loses nothing.
    const size_t kept = fs::file_size(SegmentPath(0));
    if (what.rfind("zeros after", 0) == 0) {
      EXPECT_EQ(4u, got.seqs.size()) << what;
      EXPECT_EQ(bytes.size(), kept) << what;
    } else {
      EXPECT_EQ(3u, got.seqs.size()) << what;
      EXPECT_EQ(last, kept) << what;
    }
    EXPECT_EQ(1, spool.GetRecovery().nFramesCut) << what;
    CString error;
    spool.Close(error);
    WriteState(state);
  }
}

TEST_F(Spool, ABadFrameInTheMiddleIsKeptAndReadingStopsThere) {
  std::vector<size_t> starts;
  const std::string bytes = MakeClosedSpool(4, starts);
  std::string g = bytes;
  g[starts[1] + kSpoolFrameHeader + 3] ^= 0x01;  // frame 2's payload
  WriteBytes(SegmentPath(0), g);
  TraceLog traces;
  CSpool spool;
  OpenOrFail(spool);
  EXPECT_EQ(0, spool.GetRecovery().nFramesCut);
  EXPECT_NE(std::string::npos, spool.GetRecovery().csDamage.str().find(Segments()[0])) << "names the segment";
  EXPECT_NE(std::string::npos, traces.text.find("damaged"));
  EXPECT_EQ(g, ReadBytes(SegmentPath(0))) << "the damaged file changed";
  const Read before = ReadAll(spool);
  EXPECT_EQ(-1, before.last) << "read past the damage as if it were the end";
  EXPECT_EQ(std::vector<uint64_t>{1}, before.seqs);
  // New records go to a segment of their own, behind the damage: nothing
  // is forwarded past it until a person has looked.
  CString error;
  uint64_t seq = 0;
  ASSERT_TRUE(spool.Append(Numbered(9), 0, error, &seq)) << error.str();
  ASSERT_TRUE(spool.Sync(error));
  EXPECT_GT(seq, 1u);
  EXPECT_EQ(2u, Segments().size());
  const Read got = ReadAll(spool);
  EXPECT_EQ(-1, got.last);
  EXPECT_EQ(std::vector<uint64_t>{1}, got.seqs);
  EXPECT_NE(std::string::npos, got.error.str().find("damaged"));
  // Acknowledging what was read removes nothing damaged.
  ASSERT_TRUE(spool.Acknowledge(1, error)) << error.str();
  EXPECT_EQ(2u, Segments().size());
}

TEST_F(Spool, ATornEndOfAnEarlierSegmentIsDamageNotCut) {
  CSpoolOptions options;
  const int64_t frame = static_cast<int64_t>(kSpoolFrameHeader + SpoolPayloadSize(Numbered(0)));
  options.nSegmentBytes = 2 * frame;  // 1-2, 3-4
  {
    CSpool spool;
    OpenOrFail(spool, options);
    AppendNumbered(spool, 0, 4);
  }
  // Segments are synced before the next begins: no crash tears the first.
  const std::string first = ReadBytes(SegmentPath(0));
  WriteBytes(SegmentPath(0), first.substr(0, first.size() - 5));
  CSpool spool;
  OpenOrFail(spool, options);
  EXPECT_EQ(0, spool.GetRecovery().nFramesCut);
  EXPECT_FALSE(spool.GetRecovery().csDamage.IsEmpty());
  EXPECT_EQ(first.size() - 5, fs::file_size(SegmentPath(0)));
  const Read got = ReadAll(spool);
  EXPECT_EQ(std::vector<uint64_t>{1}, got.seqs);
  EXPECT_EQ(-1, got.last);
}

TEST_F(Spool, RecordsThatCannotBeSpooledAreRefused) {
  CSpool spool;
  OpenOrFail(spool);
  CExtractInfo big = SpoolRec("E", "T", kTagString, 0);
  const size_t fixed = SpoolPayloadSize(big);
  static const struct {
    const char* what;
    int type;
    size_t valueBytes;
    bool taken;
  } kCases[] = {
      {"tag type 0, kept without a value", 0, 0, true},
      {"tag type 5, kept without a value", 5, 0, true},
      {"the largest payload", kTagString, kSpoolMaxPayload - fixed, true},
      {"one byte more", kTagString, kSpoolMaxPayload - fixed + 1, false},
  };
  uint64_t last = 0;
  for (const auto& c : kCases) {
    CExtractInfo r = SpoolRec("E", "T", c.type, 0);
    r.csValue = CString(std::string(c.valueBytes, 'v'));
    CString error;
    EXPECT_EQ(c.taken, spool.Append(r, 0, error) != FALSE) << c.what << ": " << error.str();
    if (!c.taken) EXPECT_FALSE(error.IsEmpty()) << c.what;
    EXPECT_EQ(last + c.taken, spool.GetLastSeq()) << c.what;
    last = spool.GetLastSeq();
  }
  CString error;
  ASSERT_TRUE(spool.Sync(error));
  const Read got = ReadAll(spool);
  ASSERT_EQ(3u, got.records.size());
  EXPECT_EQ(0, got.records[0].nTagType);
  EXPECT_EQ(0, got.records[1].nTagType);
  EXPECT_EQ(kSpoolMaxPayload - fixed, static_cast<size_t>(got.records[2].csValue.GetLength()));
}

TEST_F(Spool, ADamagedStateOrIdIsRefused) {
  {
    CSpool spool;
    OpenOrFail(spool);
    AppendNumbered(spool, 0, 2);
    CString error;
    ASSERT_TRUE(spool.Sync(error));
    ASSERT_TRUE(spool.Acknowledge(1, error));
  }
  const fs::path folder(m_folder.str());
  const std::string state = ReadBytes(folder / "state"), id = ReadBytes(folder / "id");
  // A changed digit would move the acknowledged position: rows forwarded
  // twice, or never.
  std::string changed = state;
  changed[changed.find("acked 1") + 6] = '2';
  static const struct {
    const char* file;
    std::string bytes;
  } kCases[] = {
      {"state", changed},   {"state", state.substr(0, state.size() - 3)}, {"state", ""},
      {"id", id.substr(1)}, {"id", "not an id at all, thirty-two....\n"},
  };
  for (const auto& c : kCases) {
    WriteBytes(folder / c.file, c.bytes);
    CSpool spool;
    CString error;
    EXPECT_FALSE(spool.Open(m_folder, CSpoolOptions(), error)) << c.file << " " << c.bytes;
    EXPECT_NE(std::string::npos, error.str().find(std::string(c.file) + " file")) << error.str();
    EXPECT_FALSE(spool.IsOpen());
    WriteBytes(folder / "state", state);
    WriteBytes(folder / "id", id);
  }
  CSpool spool;
  OpenOrFail(spool);
  EXPECT_EQ(1u, spool.GetAckedSeq());
}

TEST_F(Spool, OneFolderHasOneOwner) {
  CSpool first;
  OpenOrFail(first);
  CSpool second;
  CString error;
  EXPECT_FALSE(second.Open(m_folder, CSpoolOptions(), error));
  EXPECT_NE(std::string::npos, error.str().find(m_folder.str())) << error.str();
  EXPECT_NE(std::string::npos, error.str().find("in use")) << error.str();
  EXPECT_FALSE(second.IsOpen());
  EXPECT_FALSE(second.Append(Numbered(0), 0, error));
  ASSERT_TRUE(first.Close(error));
  EXPECT_TRUE(second.Open(m_folder, CSpoolOptions(), error)) << error.str();
}

TEST_F(Spool, TheSizeLimitRefusesAndKeepsWhatIsSpooled) {
  CSpoolOptions options;
  const int64_t frame = static_cast<int64_t>(kSpoolFrameHeader + SpoolPayloadSize(Numbered(0)));
  options.nMaxBytes = 10 * frame;
  options.nSegmentBytes = 2 * frame;
  CSpool spool;
  OpenOrFail(spool, options);
  AppendNumbered(spool, 0, 10);
  CString error;
  EXPECT_FALSE(spool.Append(Numbered(10), 0, error));
  EXPECT_NE(std::string::npos, error.str().find("full")) << error.str();
  EXPECT_EQ(10u, spool.GetLastSeq());
  ASSERT_TRUE(spool.Sync(error));
  // Whole segments acknowledged make room again, one segment's worth.
  ASSERT_TRUE(spool.Acknowledge(3, error)) << error.str();
  ASSERT_EQ(4u, Segments().size()) << "1-2 went, 3-4 holds 4";
  AppendNumbered(spool, 10, 12);
  EXPECT_FALSE(spool.Append(Numbered(12), 0, error));
  ASSERT_TRUE(spool.Sync(error));
  const Read got = ReadAll(spool, 4);
  ASSERT_EQ(9u, got.seqs.size());
  EXPECT_EQ(3u, ReadAll(spool).seqs.front()) << "3 is still spooled with 4";
  EXPECT_EQ(12u, got.seqs.back());
}

TEST_F(Spool, TheFreeSpaceFloorRefuses) {
  CSpoolOptions options;
  {
    CSpool spool;
    OpenOrFail(spool, options);
    AppendNumbered(spool, 0, 3);
  }
  options.nMinFreeBytes = INT64_MAX / 2;  // more than any disk has free
  CSpool spool;
  OpenOrFail(spool, options);
  CString error;
  EXPECT_FALSE(spool.Append(Numbered(3), 0, error));
  EXPECT_NE(std::string::npos, error.str().find("free")) << error.str();
  EXPECT_EQ(3u, spool.GetLastSeq());
  EXPECT_EQ(3u, ReadAll(spool).seqs.size());
}

TEST_F(Spool, AcknowledgeRemovesWholeSegmentsOnlyAndLasts) {
  CSpoolOptions options;
  const int64_t frame = static_cast<int64_t>(kSpoolFrameHeader + SpoolPayloadSize(Numbered(0)));
  options.nSegmentBytes = 3 * frame;  // 1-3, 4-6, 7-9, 10
  {
    CSpool spool;
    OpenOrFail(spool, options);
    AppendNumbered(spool, 0, 10);
    CString error;
    ASSERT_TRUE(spool.Sync(error));
    ASSERT_EQ(4u, Segments().size());
    static const struct {
      uint64_t ack;
      const char* first;  // the first segment left
    } kSteps[] = {
        {2, "00000000000000000001.seg"}, {3, "00000000000000000004.seg"},
        {5, "00000000000000000004.seg"}, {1, "00000000000000000004.seg"},  // going back changes nothing
        {9, "00000000000000000010.seg"},
    };
    uint64_t most = 0;
    for (const auto& s : kSteps) {
      ASSERT_TRUE(spool.Acknowledge(s.ack, error)) << s.ack << ": " << error.str();
      EXPECT_EQ(s.first, Segments().front()) << s.ack;
      most = std::max(most, s.ack);
      EXPECT_EQ(most, spool.GetAckedSeq()) << s.ack;
    }
    EXPECT_EQ(9u, spool.GetAckedSeq());
    // The segment taking appends stays even when all of it is acknowledged.
    ASSERT_TRUE(spool.Acknowledge(10, error));
    EXPECT_EQ(1u, Segments().size());
  }
  CSpool spool;
  OpenOrFail(spool, options);
  EXPECT_EQ(10u, spool.GetAckedSeq());
  EXPECT_EQ(11u, spool.GetNextSeq());
  EXPECT_EQ(0u, ReadAll(spool, spool.GetAckedSeq() + 1).seqs.size());
}

TEST_F(Spool, AFailedWriteIsReportedAndNothingIsClaimed) {
  struct rlimit old {};
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
  struct Restore {
    struct rlimit lim;
    void (*handler)(int);
    ~Restore() {
      setrlimit(RLIMIT_FSIZE, &lim);
      signal(SIGXFSZ, handler);
    }
  } restore{old, signal(SIGXFSZ, SIG_IGN)};
  CSpool spool;
  OpenOrFail(spool);
  AppendNumbered(spool, 0, 100);
  struct rlimit lim = old;
  lim.rlim_cur = 1000;  // a few frames fit
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &lim));
  CString error;
  EXPECT_FALSE(spool.Sync(error));
  EXPECT_NE(std::string::npos, error.str().find("File too large")) << error.str();
  EXPECT_EQ(0u, spool.GetSyncedSeq());
  EXPECT_EQ(0u, ReadAll(spool).seqs.size());
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &old));
  // What did not go out is still there to go, after what did.
  ASSERT_TRUE(spool.Sync(error)) << error.str();
  EXPECT_EQ(100u, spool.GetSyncedSeq());
  const Read got = ReadAll(spool);
  ASSERT_EQ(100u, got.seqs.size());
  for (int i = 0; i < 100; ++i) ExpectSameRecord(Numbered(i), got.records[i], std::to_string(i));
}

TEST_F(Spool, RejectedRowsReadBackAndATornRowIsCut) {
  const auto records = EveryKindOfRecord();
  CSpool spool;
  OpenOrFail(spool);
  CString error;
  ASSERT_TRUE(spool.AppendRejected(records[0], 1, CString("duplicate key"), error)) << error.str();
  ASSERT_TRUE(spool.Close(error));
  const fs::path file = fs::path(m_folder.str()) / "rejected.csv";
  {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << "2,\"half a ro";  // a crash in the middle of a row
  }
  TraceLog traces;
  OpenOrFail(spool);
  for (size_t i = 1; i < records.size(); ++i)
    ASSERT_TRUE(spool.AppendRejected(records[i], i + 1, CString("reason\n\"" + std::to_string(i) + "\""), error));
  EXPECT_NE(std::string::npos, traces.text.find("torn row"));
  std::vector<CRejectedRow> rows;
  ASSERT_TRUE(ParseRejected(ReadBytes(file), rows, error)) << error.str();
  ASSERT_EQ(records.size(), rows.size());
  EXPECT_EQ("duplicate key", rows[0].csReason.str());
  EXPECT_EQ("reason\n\"3\"", rows[3].csReason.str());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(i + 1, rows[i].nSeq);
    if (records[i].nTagType != kTagReal || records[i].dValue == records[i].dValue)
      ExpectSameRecord(records[i], rows[i].info, std::to_string(i));
  }
}

// A store in a child process appends as fast as it can, syncing once a
// second by the real clock, and is killed with SIGKILL. Every record it had
// seen synced must read back, in order, as it was handed over; only what
// came after its last sync may be missing, and no number it gave out is
// given again.
TEST_F(Spool, AStoreKilledMidAppendLosesOnlyWhatItHadNotSynced) {
  struct Shared {
    std::atomic<uint64_t> synced{0};  // what the child saw synced
    std::atomic<uint64_t> handed{0};  // the last number it was given
  };
  void* mem = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(MAP_FAILED, mem);
  auto* shared = new (mem) Shared;
  const pid_t kid = fork();
  ASSERT_GE(kid, 0);
  if (kid == 0) {
    CSpool spool;
    CString error;
    if (!spool.Open(m_folder, CSpoolOptions(), error)) _exit(2);
    for (int i = 0;; ++i) {
      uint64_t seq = 0;
      if (!spool.Append(Numbered(i), error, &seq)) _exit(3);
      shared->handed.store(seq);
      shared->synced.store(spool.GetSyncedSeq());
      if (i % 16 == 0) usleep(50);  // a fast plant, not a full disk
    }
  }
  while (shared->synced.load() < 1000) usleep(10000);  // a second's sync at least
  usleep(300000);
  ASSERT_EQ(0, kill(kid, SIGKILL));
  int status = 0;
  ASSERT_EQ(kid, waitpid(kid, &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  const uint64_t synced = shared->synced.load(), handed = shared->handed.load();
  munmap(mem, sizeof(Shared));

  CSpool spool;
  OpenOrFail(spool);
  const Read got = ReadAll(spool);
  EXPECT_EQ(0, got.last) << got.error.str();
  ASSERT_GE(got.seqs.size(), synced);
  for (size_t i = 0; i < got.seqs.size(); ++i) {
    ASSERT_EQ(i + 1, got.seqs[i]);
    ExpectSameRecord(Numbered(static_cast<int>(i)), got.records[i], std::to_string(i));
  }
  EXPECT_GT(spool.GetNextSeq(), handed);
  RecordProperty("handed", std::to_string(handed));
  RecordProperty("seen_synced", std::to_string(synced));
  RecordProperty("read_back", std::to_string(got.seqs.size()));
}

}  // namespace
