// Text record-set files as the store can leave them, read back: no header,
// a second header, cut lines at the end or closed before later lines,
// values that went on over line ends, lines that are no record, records out
// of time order (a few, or so many that they are sorted in memory), and a
// file that a recorder holds and is writing. Each case is a file of bytes;
// what comes out and what is told on the side are both checked.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TextRecordSet.h"
#include "ViewTools.h"
#include "framework/File.h"
#include "framework/Time.h"

namespace {

// Pads by bytes, so "整型" (4 bytes in code page 936) gets 6 blanks to fill 10. The text must not be
// longer than width: the subtraction is unsigned and would wrap to a huge count.
std::string Pad(const std::string& s, size_t width) { return s + std::string(width - s.size(), ' '); }

// Ends with its own CR LF, as each Rec line does, so a file's bytes are built by plain
// concatenation.
const std::string kHeader =
    Pad("事件名", 50) + Pad("位号名", 30) + Pad("位号类型", 10) + Pad("记录时间", 25) + "位号值\r\n";

// A record line of 2008-03-18 at hh:mm:ss, with its CR LF.
std::string Rec(const char* time, const std::string& value, const char* type = "整型", const char* tag = "FIC101") {
  // The value starts at byte 115 (50 + 30 + 10 + 25). The tests cut lines by these offsets: 60 and
  // 70 fall in the tag field, 100 falls in the time field after "2008.03.18".
  return Pad("ALM1", 50) + Pad(tag, 30) + Pad(type, 10) + Pad(std::string("2008.03.18 ") + time, 25) + value + "\r\n";
}

struct Result {
  std::vector<std::string> records;  // "hh:mm:ss=value"
  std::string notes;
  // False when OpenTextRecordSet gave no stream; an opened file without records has true here and
  // an empty list.
  bool opened = false;
  bool errors = false;
};

// Reads the whole set into memory along with what was told on the side. The notes go to a memory
// stream instead of the terminal, and "F.KRB" is the name they are expected to carry.
Result ReadFile(const std::string& path, int64_t tLo, int64_t tHi, const CRecordFilter& filter = CRecordFilter()) {
  Result r;
  char* text = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  {
    // The inner block ends the life of notes before the stream it was given is closed below.
    CNotes notes(false, out);
    std::unique_ptr<CRecordStream> s = OpenTextRecordSet(path, tLo, tHi, filter, notes, "F.KRB");
    r.opened = s != nullptr;
    CViewRecord rec;
    while (s && s->Next(rec)) r.records.push_back(std::string(rec.time.substr(11)) + "=" + std::string(rec.value));
    // The stream goes first, so that anything it tells up to its end is in before HadError is
    // asked.
    s.reset();
    r.errors = notes.HadError();
  }
  // The buffer and its size are only settled once the memory stream is flushed or closed, so the
  // text is taken after this. The buffer then belongs to the caller, hence the free.
  std::fclose(out);
  r.notes.assign(text, size);
  std::free(text);
  return r;
}

class TextReader : public ::testing::Test {
 protected:
  Result Read(const std::string& bytes, const CRecordFilter& filter = CRecordFilter()) {
    const std::string path = (m_tools.dir() / "F.KRB").string();
    vt::WriteFile(path, bytes);
    return ReadFile(path, m_tLo, m_tHi, filter);
  }
  vt::ToolFolder m_tools;
  // Must stay declared above m_tHi, which is computed from it: members are initialised in the
  // order of declaration.
  const int64_t m_tLo = CTime(2008, 3, 18, 8, 0, 0).GetTime();
  // 7199 seconds after 08:00:00 is 09:59:59, the last second of a two-hour window.
  const int64_t m_tHi = m_tLo + 7199;
};

// A cut can show in two ways: substr(0, 100) leaves a last line with no line end, while substr(0,
// 70) plus CR LF leaves a closed line that stops inside the tag field. In a value that goes on,
// each line end comes back as a single line feed and only one CR is taken off, so "a\r" followed
// by CR LF and "b" reads as "a\r\nb".
TEST_F(TextReader, ShapesTheStoreCanLeave) {
  static const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> records;
    std::vector<std::string> notes;  // parts of what is told, in order
  } kCases[] = {
      {"header and records", kHeader + Rec("08:00:01", "1") + Rec("08:00:02", "2"), {"08:00:01=1", "08:00:02=2"}, {}},
      {"no header (the file was made again)", Rec("08:00:01", "1"), {"08:00:01=1"}, {}},
      {"a second header after earlier lines",
       kHeader + Rec("08:00:01", "1") + kHeader + Rec("08:00:02", "2"),
       {"08:00:01=1", "08:00:02=2"},
       {}},
      {"empty", "", {}, {}},
      {"the header only", kHeader, {}, {}},
      {"a cut last line",
       kHeader + Rec("08:00:01", "1") + Rec("08:00:02", "22").substr(0, 100),
       {"08:00:01=1"},
       {"F.KRB: line 3: cut short: the last line has no line end; skipped"}},
      {"a cut line closed before later lines",
       kHeader + Rec("08:00:01", "1") + Rec("08:00:02", "2").substr(0, 70) + "\r\n" + Rec("08:00:03", "3"),
       {"08:00:01=1", "08:00:03=3"},
       {"F.KRB: line 3: cut short: a record line ends before its value; skipped"}},
      {"a cut value",
       kHeader + Rec("08:00:01", "O", "布尔型") + Rec("08:00:02", "3.5", "实型") + Rec("08:00:03", "3.500000", "实型"),
       {"08:00:03=3.500000"},
       {"line 2: the value of a boolean", "line 3: the value of a real"}},
      {"a value over line ends",
       kHeader + Rec("08:00:01", "a", "字符型") + "b\r\n\r\nc\r\n" + Rec("08:00:02", "2"),
       {"08:00:01=a\nb\n\nc", "08:00:02=2"},
       {}},
      {"a value that ends with a line feed, last in the file",
       kHeader + Rec("08:00:01", "a", "字符型") + "\r\n",
       {"08:00:01=a\n"},
       {}},
      {"a value that held CR LF", Rec("08:00:01", "a\r", "字符型") + "b\r\n", {"08:00:01=a\r\nb"}, {}},
      {"a line that is no record",
       kHeader + "hello\r\n" + Rec("08:00:01", "1"),
       {"08:00:01=1"},
       {"F.KRB: line 2: not a record line"}},
      {"a cut line after a string is no part of its value",
       Rec("08:00:01", "a", "字符型") + Rec("08:00:02", "2").substr(0, 60) + "\r\n",
       {"08:00:01=a"},
       {"line 2: cut short"}},
      {"late records come where their time puts them",
       kHeader + Rec("08:00:03", "3") + Rec("08:00:05", "5") + Rec("08:00:01", "1") + Rec("08:00:04", "4") +
           Rec("08:00:02", "2") + Rec("08:00:06", "6"),
       {"08:00:01=1", "08:00:02=2", "08:00:03=3", "08:00:04=4", "08:00:05=5", "08:00:06=6"},
       {}},
      {"records of one second keep the file's order",
       Rec("08:00:02", "10") + Rec("08:00:01", "20") + Rec("08:00:02", "30") + Rec("08:00:01", "40"),
       {"08:00:01=20", "08:00:01=40", "08:00:02=10", "08:00:02=30"},
       {}},
      {"records outside the window of the name",
       Rec("07:59:59", "0") + Rec("08:00:01", "1"),
       {"07:59:59=0", "08:00:01=1"},
       {"1 records lie outside the window"}},
  };
  for (const auto& c : kCases) {
    const Result r = Read(c.bytes);
    EXPECT_TRUE(r.opened) << c.name;
    // Skipped lines and records outside the window are told, but do not count as errors.
    EXPECT_FALSE(r.errors) << c.name;
    EXPECT_EQ(r.records, c.records) << c.name;
    size_t at = 0;
    for (const std::string& n : c.notes) {
      // Searching on from the last hit checks the order of the notes too. After a miss the offset
      // is npos, so the notes that follow fail as well.
      at = r.notes.find(n, at);
      EXPECT_NE(at, std::string::npos) << c.name << ": no \"" << n << "\" in:\n" << r.notes;
    }
    // Cases that expect notes check only for those parts; the others demand complete silence.
    if (c.notes.empty()) {
      EXPECT_EQ(r.notes, "") << c.name;
    }
  }
}

TEST_F(TextReader, SkippedLinesAreCountedBeyondTheFirstFew) {
  std::string bytes = kHeader;
  for (int i = 0; i < 25; ++i) bytes += "garbage\r\n";
  bytes += Rec("08:00:01", "1");
  const Result r = Read(bytes);
  EXPECT_EQ(r.records, std::vector<std::string>{"08:00:01=1"});
  EXPECT_NE(r.notes.find("line 11: not a record line"), std::string::npos) << r.notes;
  EXPECT_EQ(r.notes.find("line 12:"), std::string::npos) << r.notes;
  EXPECT_NE(r.notes.find("F.KRB: 15 more skipped"), std::string::npos) << r.notes;
}

// Unlike an empty file or a lone header, which open and give no records, lines of which none is a
// record make the open fail with an error.
TEST_F(TextReader, AFileOfNoRecordLinesIsNoRecordSet) {
  const Result r = Read("PNG\r\nwhatever this is\r\n");
  EXPECT_FALSE(r.opened);
  EXPECT_TRUE(r.errors);
  EXPECT_NE(r.notes.find("F.KRB: not a record set"), std::string::npos) << r.notes;
}

TEST_F(TextReader, TheFilterKeepsNamesAndTimesAndSwallowsTheRest) {
  CRecordFilter f;
  f.tags.emplace_back("T*");
  // This is 08:00:02. The first record has a fitting tag but is a second too early, the second is
  // in time but its tag is FIC, and only the third passes both tests.
  f.from = m_tLo + 2;
  const Result r = Read(Rec("08:00:01", "x", "字符型", "TI") + "more of x\r\n" + Rec("08:00:02", "y", "字符型", "FIC") +
                            "more of y\r\n" + Rec("08:00:03", "z", "字符型", "TI") + "more of z\r\n",
                        f);
  EXPECT_EQ(r.records, std::vector<std::string>{"08:00:03=z\nmore of z"});
  EXPECT_EQ(r.notes, "") << "continuation lines of dropped records are no bad lines";
}

TEST_F(TextReader, RecordsInNoOrderAtAllAreSortedInMemory) {
  // More runs than are merged at once: each record is a run of its own.
  std::string bytes = kHeader;
  std::vector<std::string> expected;
  // Times run backwards from 08:49:59 (i = 2999) to 08:00:00, so each record is earlier than the
  // one before it. The value is the record's offset in seconds, which shows any mix-up of times
  // and values.
  for (int i = 2999; i >= 0; --i) {
    char t[16];
    std::snprintf(t, sizeof t, "%02d:%02d:%02d", 8 + i / 3600, i / 60 % 60, i % 60);
    bytes += Rec(t, std::to_string(i));
  }
  // Built in ascending order rather than sorted, so the expected list does not lean on a sort of
  // its own.
  for (int i = 0; i < 3000; ++i) {
    char t[16];
    std::snprintf(t, sizeof t, "%02d:%02d:%02d", 8 + i / 3600, i / 60 % 60, i % 60);
    expected.push_back(std::string(t) + "=" + std::to_string(i));
  }
  const Result r = Read(bytes);
  EXPECT_EQ(r.records, expected);
}

TEST_F(TextReader, AFileARecorderHoldsIsReadUpToItsLastWholeLine) {
  const std::string path = (m_tools.dir() / "F.KRB").string();
  vt::WriteFile(path, kHeader + Rec("08:00:01", "1"));
  // Held as the store holds it: others may not read it through the
  // framework's files, and a line is being written.
  CFile writer;
  // The flags must keep the line already in the file and add behind it; the comparison at the end
  // of the test relies on that.
  ASSERT_TRUE(writer.Open(path.c_str(), CFile::modeWrite | CFile::shareDenyRead | CFile::modeNoTruncate |
                                            CFile::modeCreate | CFile::modeAppend));
  CFile other;
  EXPECT_FALSE(other.Open(path.c_str(), CFile::modeRead)) << "the framework's readers honour the lock";
  // Sixty bytes end inside the tag field, with no line end.
  const std::string half = Rec("08:00:02", "2").substr(0, 60);
  writer.WriteThrough(half.data(), half.size());
  // The writer must still be open here. The same unfinished line in a file that nobody holds is
  // told as cut short.
  const Result r = ReadFile(path, m_tLo, m_tHi);
  EXPECT_EQ(r.records, std::vector<std::string>{"08:00:01=1"});
  EXPECT_EQ(r.notes, "") << "a line being written is no cut line";
  writer.Close();
  // Compared byte by byte after the writer has closed: the unfinished line must still be there,
  // neither removed nor completed by the reading.
  EXPECT_EQ(vt::ReadFile(path), kHeader + Rec("08:00:01", "1") + half) << "nothing was changed";
}

}  // namespace
