// The spool's OS calls: the lock keeps a second opener out until the first
// lets go, an atomic replacement leaves the old file or the new one and no
// scratch file, a raw file truncates and reads back what it wrote, and
// failures come back as their errno.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/SpoolIo.h"

namespace fs = std::filesystem;

namespace {

class SpoolIo : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ordella-spoolio-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    m_dir = tmpl;
  }
  void TearDown() override { fs::remove_all(m_dir); }
  std::string Path(const char* name) const { return (m_dir / name).string(); }

  fs::path m_dir;
};

TEST_F(SpoolIo, TheLockKeepsASecondOpenerOutUntilReleased) {
  fw::CFolderLock first, second;
  ASSERT_EQ(0, first.Acquire(Path("lock").c_str()));
  EXPECT_EQ(EWOULDBLOCK, second.Acquire(Path("lock").c_str()));
  EXPECT_FALSE(second.IsHeld());
  first.Release();
  EXPECT_EQ(0, second.Acquire(Path("lock").c_str()));
  EXPECT_EQ(ENOENT, first.Acquire(Path("no/such/lock").c_str()));
}

TEST_F(SpoolIo, AtomicReplacementLeavesOneWholeFile) {
  const std::string p = Path("state");
  for (const std::string& text : {std::string("first\n"), std::string("a longer second text\n"), std::string()}) {
    ASSERT_EQ(0, fw::WriteFileAtomically(p.c_str(), text.data(), text.size()));
    std::string back = "junk";
    ASSERT_EQ(0, fw::ReadWholeFile(p.c_str(), back));
    EXPECT_EQ(text, back);
  }
  std::vector<std::string> names;
  ASSERT_EQ(0, fw::ListFolder(m_dir.c_str(), names));
  EXPECT_EQ(std::vector<std::string>{"state"}, names);
  EXPECT_EQ(ENOENT, fw::WriteFileAtomically(Path("no/such/state").c_str(), "x", 1));
  std::string back;
  EXPECT_EQ(ENOENT, fw::ReadWholeFile(Path("missing").c_str(), back));
}

TEST_F(SpoolIo, ARawFileAppendsReadsAndTruncates) {
  const std::string p = Path("seg");
  fw::CRawFile file;
  ASSERT_EQ(0, file.Open(p.c_str(), fw::CRawFile::kAppendCreate));
  size_t written = 0;
  ASSERT_EQ(0, file.Write("0123456789", 10, &written));
  EXPECT_EQ(10u, written);
  ASSERT_EQ(0, file.Sync());
  fw::CRawFile rw;
  ASSERT_EQ(0, rw.Open(p.c_str(), fw::CRawFile::kReadWrite));
  ASSERT_EQ(0, rw.Truncate(4));
  // Appends land at the end that the cut made, not where the writer was.
  ASSERT_EQ(0, file.Write("ab", 2));
  char buf[16] = {};
  size_t got = 0;
  ASSERT_EQ(0, rw.ReadAt(0, buf, sizeof buf, &got));
  EXPECT_EQ("0123ab", std::string(buf, got));
  ASSERT_EQ(0, rw.ReadAt(5, buf, sizeof buf, &got));
  EXPECT_EQ("b", std::string(buf, got));
  int64_t length = 0;
  ASSERT_EQ(0, rw.GetLength(&length));
  EXPECT_EQ(6, length);
  fw::CRawFile none;
  EXPECT_EQ(ENOENT, none.Open(Path("missing").c_str(), fw::CRawFile::kRead));
  EXPECT_FALSE(none.IsOpen());
}

TEST_F(SpoolIo, FreeSpaceAndRandomBytes) {
  int64_t free = -1;
  ASSERT_EQ(0, fw::FreeDiskBytes(m_dir.c_str(), &free));
  EXPECT_GT(free, 0);
  EXPECT_EQ(ENOENT, fw::FreeDiskBytes(Path("missing").c_str(), &free));
  unsigned char a[16] = {}, b[16] = {};
  ASSERT_EQ(0, fw::RandomBytes(a, sizeof a));
  ASSERT_EQ(0, fw::RandomBytes(b, sizeof b));
  EXPECT_FALSE(std::equal(a, a + 16, b)) << "two ids alike";
  EXPECT_EQ("No such file or directory", fw::OsErrorText(ENOENT).str());
}

}  // namespace
