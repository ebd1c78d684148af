/*
 * Exercises the file, finder and folder calls on a real file system, each test in a fresh folder
 * that is deleted afterwards. Written text is buffered, so a refused write may surface only in a
 * later WriteString or in Close, as a thrown CFileException, while a failed Open returns false and
 * fills the exception passed to it. The finder tests advance to a match before they read its name.
 */
#include "framework/File.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/FileFind.h"

namespace fs = std::filesystem;

namespace {

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters with the name it picked, so this must be a writable
    // array and not a pointer to a literal.
    char tmpl[] = "/tmp/ordella-fw-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    m_dir = tmpl;
  }
  void TearDown() override { fs::remove_all(m_dir); }
  CString Path(const char* name) const { return CString((m_dir / name).string().c_str()); }
  std::string Bytes(const char* name) const {
    std::ifstream in(m_dir / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path m_dir;
};

// With modeNoTruncate an existing file keeps its content, which the tests that open the same path
// twice rely on.
const UINT kAppend =
    CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite | CFile::shareDenyRead | CFile::typeText;

}  // namespace

using StdioFile = TempDir;

TEST_F(StdioFile, TextModeWritesCrLfAndAppends) {
  {
    CStdioFile f;
    ASSERT_TRUE(f.Open(Path("a.txt"), kAppend));
    f.WriteString("one\ntwo\n");
    f.Close();
  }
  {
    CStdioFile f;
    ASSERT_TRUE(f.Open(Path("a.txt"), kAppend));
    // Opening does not move to the end by itself here, so the seek is what puts "three" after the
    // earlier lines.
    f.SeekToEnd();
    f.WriteString("three\n");
  }  // the destructor writes what is buffered
  EXPECT_EQ("one\r\ntwo\r\nthree\r\n", Bytes("a.txt"));
  CStdioFile r;
  ASSERT_TRUE(r.Open(Path("a.txt"), CFile::modeRead | CFile::typeText));
  CString line;
  ASSERT_TRUE(r.ReadString(line));
  EXPECT_EQ(CString("one"), line);
}

TEST_F(StdioFile, ShareDenyReadKeepsOurReadersAndRemoveOut) {
  CStdioFile w;
  ASSERT_TRUE(w.Open(Path("locked.txt"), kAppend));
  CStdioFile r;
  CFileException e;
  EXPECT_FALSE(r.Open(Path("locked.txt"), CFile::modeRead, &e));
  EXPECT_EQ(CFileException::sharingViolation, e.m_cause);
  // Another writer that also denies reading may still open it.
  CStdioFile w2;
  EXPECT_TRUE(w2.Open(Path("locked.txt"), kAppend));
  // The removal below must still be refused, so closing this second writer may not release the
  // lock that w holds.
  w2.Close();
  try {
    CFile::Remove(Path("locked.txt"));
    ADD_FAILURE() << "a locked file was removed";
  } catch (CFileException* ex) {
    EXPECT_EQ(CFileException::sharingViolation, ex->m_cause);
    // The exception is thrown as a pointer, so the handler that catches it has to release it with
    // Delete.
    ex->Delete();
  }
  w.Close();
  EXPECT_NO_THROW(CFile::Remove(Path("locked.txt")));
  EXPECT_FALSE(fs::exists(m_dir / "locked.txt"));
}

TEST_F(StdioFile, OpenFailureCarriesTheSystemText) {
  CStdioFile f;
  CFileException e;
  // modeCreate makes the file but not the folder above it, hence the system's "No such file" text.
  ASSERT_FALSE(f.Open(Path("missing/x.txt"), kAppend, &e));
  char text[1024];
  e.GetErrorMessage(text, sizeof text);
  EXPECT_STREQ("No such file or directory", text);
  ASSERT_FALSE(f.Open(CString(m_dir.string().c_str()), kAppend, &e));  // a folder
  e.GetErrorMessage(text, sizeof text);
  EXPECT_STREQ("Is a directory", text);
}

// A write that the file system refuses reaches the caller as an exception,
// and what could not be written stays buffered until a later Close can.
TEST_F(StdioFile, RefusedWriteKeepsTheRestForLater) {
  // By default the signal for passing the file size limit ends the process; when it is ignored,
  // the write fails with an error that the class can report.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit lim = old;
  // Only the soft limit is lowered, so the test can raise it again later without special rights.
  lim.rlim_cur = 100000;
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &lim));

  const std::string line(99, 'x');
  CStdioFile f;
  ASSERT_TRUE(f.Open(Path("big.txt"), kAppend));
  int written = 0;
  bool refused = false;
  for (; written < 5000 && !refused; ++written) {
    try {
      f.WriteString((line + "\n").c_str());
    } catch (CFileException* e) {
      EXPECT_EQ(CFileException::diskFull, e->m_cause);
      e->Delete();
      refused = true;
    }
  }
  ASSERT_TRUE(refused);
  // The loop's own increment still ran after the catch, so written counted the refused line too.
  --written;  // the line whose write threw was not taken
  // The limit is not a multiple of the 101 bytes a line takes on disk (990 lines make 99990), so
  // the last write stopped in the middle of a line.
  EXPECT_EQ(100000u, fs::file_size(m_dir / "big.txt"));
  try {
    f.Close();
    ADD_FAILURE() << "Close reported success while bytes were left";
  } catch (CFileException* e) {
    e->Delete();
  }
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &old));
  // This works only because the Close that threw left the file open and its buffer intact.
  f.Close();  // now it can write the rest
  // A line is 99 letters plus CR and LF, 101 bytes; an exact match shows that nothing was lost or
  // written twice.
  EXPECT_EQ(static_cast<uintmax_t>(written) * 101, fs::file_size(m_dir / "big.txt"));
}

// Patterns of "*" and a plain end are tested by the name's end, others by
// fnmatch: the two must agree, also on names that start with a dot.
TEST_F(StdioFile, FinderPatternsMatchAsFnmatchDoes) {
  // The names cover a star that matches nothing ("KRB"), a leading dot, a match that is not at the
  // end ("x.KRB.bak") and a difference in case only ("c.krb").
  for (const char* n : {"a.KRB", "b.txt", ".h.KRB", "KRB", "x.KRB.bak", "c.krb", "d.KRB"})
    std::ofstream(m_dir / n) << "x";
  static const struct {
    const char* pattern;
    std::vector<std::string> names;
  } kCases[] = {
      {"*.KRB", {".h.KRB", "a.KRB", "d.KRB"}},
      {"*KRB", {".h.KRB", "KRB", "a.KRB", "d.KRB"}},
      {"?.KRB", {"a.KRB", "d.KRB"}},
      {"x*", {"x.KRB.bak"}},
      {"*.none", {}},
  };
  for (const auto& c : kCases) {
    CFileFind finder;
    std::vector<std::string> names, views;
    // FindNextFile steps onto a match and tells whether another follows, so the body must also run
    // for the last one, when more has just become false.
    for (BOOL more = finder.FindFile(Path(c.pattern)); more;) {
      more = finder.FindNextFile();
      names.push_back(finder.GetFileName().str());
      views.emplace_back(finder.GetFileNameView());
    }
    // A folder is listed in no fixed order, so both lists are sorted before they are compared.
    std::sort(names.begin(), names.end());
    std::sort(views.begin(), views.end());
    EXPECT_EQ(c.names, names) << c.pattern;
    EXPECT_EQ(names, views) << c.pattern;
  }
}

TEST_F(StdioFile, FinderListsMatchesAndAttributes) {
  { std::ofstream(m_dir / "a.KRB") << "x"; }
  { std::ofstream(m_dir / "b.txt") << "x"; }
  fs::create_directory(m_dir / "sub");
  CFileFind finder;
  BOOL more = finder.FindFile(Path("*.KRB"));
  ASSERT_TRUE(more);
  std::vector<std::string> names;
  while (more) {
    more = finder.FindNextFile();
    names.push_back(finder.GetFileName().str());
    EXPECT_EQ(Path("a.KRB"), finder.GetFilePath());
    EXPECT_EQ(CString("a"), finder.GetFileTitle());
  }
  EXPECT_EQ(std::vector<std::string>{"a.KRB"}, names);
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(Path("sub"), &fd);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY), fd.dwFileAttributes);
  FindClose(h);
  EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileA(Path("nothing"), &fd));
  // The second call fails because the folder exists by then.
  EXPECT_TRUE(CreateDirectoryA(Path("new"), nullptr));
  EXPECT_FALSE(CreateDirectoryA(Path("new"), nullptr));
}
