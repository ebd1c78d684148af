// What a text-mode recorder meets in a plant, and that must not lose a record
// it accepted: a second recorder on the same set, a kill, late records, a
// folder removed under it, a cut last line, times and periods that cannot
// be named, "keep all".
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include "KillWhileRecording.h"
#include "TextFolder.h"

namespace {

std::string NameOf(const char* prefix, CTime start, UINT hours) {
  const CTime end = start + CTimeSpan(static_cast<int64_t>(hours) * 3600 - 1);
  return prefix + start.Format("%Y%m%d%H%M%S").str() + "_" + end.Format("%Y%m%d%H%M%S").str() + "_000";
}

// The lines after the header, which must be whole: the four fixed fields and
// an integer value. Returns the values; a malformed line fails the test.
std::vector<int> IntValues(const std::string& bytes, size_t* headers = nullptr) {
  std::vector<int> values;
  size_t pos = 0, nHeaders = 0;
  const std::string fixed = Pad("ALM1", 50) + Pad("FIC101", 30) + Pad("整型", 10);
  while (pos < bytes.size()) {
    const size_t end = bytes.find("\r\n", pos);
    if (end == std::string::npos) {
      ADD_FAILURE() << "a line without its end at byte " << pos;
      break;
    }
    const std::string line = bytes.substr(pos, end - pos);
    pos = end + 2;
    if (line + "\r\n" == kHeader) {
      ++nHeaders;
      continue;
    }
    if (line.size() <= 115 || line.compare(0, fixed.size(), fixed) != 0 ||
        line.find_first_not_of("0123456789", 115) != std::string::npos) {
      ADD_FAILURE() << "a broken line: [" << line << "]";
      continue;
    }
    values.push_back(std::stoi(line.substr(115)));
  }
  if (headers) *headers = nHeaders;
  return values;
}

// Two processes at once, each with a store of its own that init starts:
// each takes `each` records, record(k, i) for process k, and closes.
void InTwoProcesses(const std::function<bool(COrdellaDll&, CString&)>& init, int each,
                    const std::function<CExtractInfo(int k, int i)>& record) {
  pid_t kids[2];
  for (int k = 0; k < 2; ++k) {
    kids[k] = fork();
    ASSERT_GE(kids[k], 0);
    if (kids[k] == 0) {
      int rc = 0;
      try {
        COrdellaDll s;
        CString e;
        if (!init(s, e)) _exit(2);
        for (int i = 0; i < each && rc == 0; ++i) {
          CExtractInfo r = record(k, i);
          if (!s.AddFields(r, e)) rc = 3;
        }
        s.Close();
      } catch (...) {
        rc = 4;
      }
      _exit(rc);
    }
  }
  for (pid_t kid : kids) {
    int status = 0;
    ASSERT_EQ(kid, waitpid(kid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

}  // namespace

// Two processes continue one record set at the same time: every record of
// both is there once, and every line is whole.
TEST_F(TextStore, TwoRecordersOnOneSetKeepEveryLine) {
  CString path;
  {
    COrdellaDll s;
    ASSERT_TRUE(Init(s)) << m_error;
    path = s.GetTableName();
  }
  const CTime t = CTime::GetCurrentTime();
  const int kEach = 200000;
  InTwoProcesses([&](COrdellaDll& s,
                     CString& e) { return s.InitializeData(m_folder, "AB", 1, 2, 100, e) && s.GetTableName() == path; },
                 kEach, [&](int k, int i) { return IntRec(t, k * 1000000 + i); });
  size_t headers = 0;
  std::vector<int> values = IntValues(Bytes(fs::path(path.str()).filename().string()), &headers);
  EXPECT_EQ(1u, headers);
  ASSERT_EQ(2u * kEach, values.size());
  std::sort(values.begin(), values.end());
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(k * 1000000 + i, values[static_cast<size_t>(k * kEach + i)]);
}

// Two processes switch between the same two record sets at every record:
// each opens a file the other has just written and closed, its length read
// while that flush may still be landing. No line is cut or added, and every
// record of both is there once.
TEST_F(TextStore, TwoRecordersSwitchingBetweenTwoSetsKeepEveryLine) {
  const CTime now = CTime::GetCurrentTime();
  const CTime back = now - CTimeSpan(6 * 3600);
  std::string names[2];
  {
    COrdellaDll s;
    ASSERT_TRUE(Init(s)) << m_error;
    CExtractInfo r = IntRec(back, 5000000);
    ASSERT_TRUE(s.AddFields(r, m_error)) << m_error;
    names[0] = fs::path(s.GetTableName().str()).filename().string();
    ASSERT_TRUE(s.Close());
  }
  const int kEach = 100000;
  InTwoProcesses([&](COrdellaDll& s, CString& e) { return s.InitializeData(m_folder, "AB", 1, 2, 100, e) != FALSE; },
                 kEach, [&](int k, int i) { return IntRec(i % 2 ? back : now, k * 1000000 + i); });
  std::vector<int> values;
  size_t headers = 0;
  for (const std::string& name : Files()) {
    size_t h = 0;
    const std::vector<int> v = IntValues(Bytes(name), &h);
    values.insert(values.end(), v.begin(), v.end());
    headers += h;
  }
  EXPECT_EQ(2u, Files().size());
  EXPECT_EQ(2u, headers);
  std::sort(values.begin(), values.end());
  ASSERT_EQ(2u * kEach + 1, values.size());
  EXPECT_EQ(5000000, values.back());
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(k * 1000000 + i, values[static_cast<size_t>(k * kEach + i)]);
}

// Records keep arriving when the recorder is killed: what it took more than
// a second before the kill is on disk.
TEST_F(TextStore, AKilledRecorderHasWhatItTookASecondBefore) {
  // A plant's pace: a 64 KiB buffer holds seconds of it.
  const KillResult k =
      KillWhileRecording([&](COrdellaDll& s) { return s.InitializeData(m_folder, "AB", 1, 2, 100, m_error) != FALSE; },
                         [&](COrdellaDll& s, int i) {
                           CExtractInfo r = IntRec(CTime::GetCurrentTime(), i);
                           return s.AddFields(r, m_error) != FALSE;
                         },
                         5000, 4500);
  ASSERT_GT(k.handed, 500);
  const auto files = Files();
  ASSERT_EQ(1u, files.size());
  const std::vector<int> values = IntValues(Bytes(files[0]));
  const std::set<int> found(values.begin(), values.end());
  int64_t missing = 0;
  for (int i : k.due) missing += found.count(i) ? 0 : 1;
  std::printf("handed over %lld, more than a second before the kill %zu, found %zu\n", static_cast<long long>(k.handed),
              k.due.size(), found.size());
  EXPECT_EQ(0, missing) << "of " << k.due.size() << " records handed over more than a second before the kill";
}

TEST_F(TextStore, ABufferGoesOutAboutOnceASecondWhileRecordsArrive) {
  COrdellaDll s;
  ASSERT_TRUE(Init(s)) << m_error;
  const fs::path file = fs::path(s.GetTableName().str());
  const CTime t = CTime::GetCurrentTime();
  CExtractInfo r = IntRec(t);
  ASSERT_TRUE(s.AddFields(r, m_error));
  EXPECT_EQ(0u, fs::file_size(file));  // header and line still buffered
  usleep(1000 * 1000);
  r = IntRec(t + CTimeSpan(1));
  ASSERT_TRUE(s.AddFields(r, m_error));
  EXPECT_EQ(kHeader.size() + 119, fs::file_size(file));  // the new record waits for the next flush
  s.Close();
  EXPECT_EQ(kHeader.size() + 2 * 119, fs::file_size(file));
}

// A record earlier than every listed window makes a set that is itself the
// earliest: the earliest of the others is pruned, not the set just made.
TEST_F(TextStore, ALateRecordsSetIsNotPrunedUnderIt) {
  COrdellaDll s;
  ASSERT_TRUE(Init(s, 2, 2)) << m_error;
  const std::string now = fs::path(s.GetTableName().str()).filename().string();
  for (int h : {8, 6}) {
    CExtractInfo r = IntRec(CTime(2008, 3, 18, h, 0, 0));
    ASSERT_TRUE(s.AddFields(r, m_error)) << m_error;
  }
  EXPECT_TRUE(m_error.IsEmpty()) << m_error;
  s.Close();
  const std::string late = NameOf("AB", CTime(2008, 3, 18, 6, 0, 0), 2) + ".KRB";
  EXPECT_EQ(std::vector<std::string>({late, now}), Files());
  EXPECT_EQ(kHeader.size() + 119, Bytes(late).size());
}

TEST_F(TextStore, KeepingAllDeletesNothing) {
  for (UINT keep : {1000u, 0u}) {
    COrdellaDll s;
    ASSERT_TRUE(Init(s, 1, keep)) << m_error;
    const CTime t0(2008, 3, 18, 0, 0, 0);
    for (int i = 0; i < 1005; ++i) {
      CExtractInfo r = IntRec(t0 + CTimeSpan(static_cast<int64_t>(i) * 3600));
      ASSERT_TRUE(s.AddFields(r, m_error)) << i << " " << m_error;
    }
    s.Close();
    EXPECT_EQ(1006u, Files().size()) << keep;
    fs::remove_all(m_dir / "rec");
  }
}

TEST_F(TextStore, AFileOrFolderRemovedWhileOpenIsMadeAgain) {
  static const struct {
    const char* what;
    bool folder;
    int before;  // records written before the removal
  } kCases[] = {
      {"file, nothing flushed yet", false, 3},
      {"folder, nothing flushed yet", true, 3},
      {"folder, after flushes", true, 1500},
  };
  for (const auto& c : kCases) {
    TraceLog log;
    COrdellaDll s;
    ASSERT_TRUE(Init(s)) << m_error;
    const fs::path file = fs::path(s.GetTableName().str());
    const CTime t = CTime::GetCurrentTime();
    // Values of six digits: every line is 123 bytes.
    for (int i = 0; i < c.before; ++i) {
      CExtractInfo r = IntRec(t, 200000 + i);
      ASSERT_TRUE(s.AddFields(r, m_error));
    }
    const uintmax_t flushed = fs::file_size(file);  // what goes with the removal
    if (c.folder)
      fs::remove_all(m_dir / "rec");
    else
      fs::remove(file);
    for (int i = 0; i < 3; ++i) {
      CExtractInfo r = IntRec(t, 300000 + i);
      ASSERT_TRUE(s.AddFields(r, m_error));
    }
    s.Close();
    ASSERT_TRUE(fs::exists(file)) << c.what;
    size_t headers = 0;
    const std::vector<int> values = IntValues(Bytes(file.filename().string()), &headers);
    EXPECT_EQ(1u, headers) << c.what;
    const size_t lost = flushed == 0 ? 0 : (flushed - kHeader.size()) / 123;
    ASSERT_EQ(c.before - lost + 3, values.size()) << c.what;
    EXPECT_EQ(300002, values.back()) << c.what;
    EXPECT_NE(std::string::npos, log.text.find("was removed while open; made again")) << c.what;
    fs::remove_all(m_dir / "rec");
  }
}

TEST_F(TextStore, AFolderThatCannotBeMadeAgainFailsTheWrite) {
  COrdellaDll s;
  ASSERT_TRUE(Init(s)) << m_error;
  CExtractInfo r = IntRec(CTime(2008, 3, 18, 8, 0, 0));
  ASSERT_TRUE(s.AddFields(r, m_error));
  fs::remove_all(m_dir / "rec");
  std::ofstream(m_dir / "rec") << "a file where the folder was";
  bool told = false;
  try {
    s.Close();
  } catch (CFileException* e) {
    told = true;
    e->Delete();
  }
  EXPECT_TRUE(told);
  // The lines stay buffered: with the folder back, a later Close writes them.
  fs::remove(m_dir / "rec");
  EXPECT_NO_THROW(s.Close());
  EXPECT_EQ(1u, Files().size());
}

// A set whose last line lost its end (a kill, a refused write) is continued
// on a line of its own.
TEST_F(TextStore, ACutLastLineIsEndedBeforeTheNext) {
  const std::string name = NameOf("AB", CTime::GetCurrentTime() - CTimeSpan(60), 2) + ".KRB";
  fs::create_directories(m_dir / "rec");
  std::ofstream(m_dir / "rec" / name, std::ios::binary) << kHeader << "ALM1   cut he";
  COrdellaDll s;
  ASSERT_TRUE(Init(s)) << m_error;
  ASSERT_EQ(m_folder + "/" + name.c_str(), s.GetTableName());
  CExtractInfo r = IntRec(CTime::GetCurrentTime());
  ASSERT_TRUE(s.AddFields(r, m_error));
  s.Close();
  const std::string bytes = Bytes(name);
  EXPECT_EQ(kHeader + "ALM1   cut he\r\n", bytes.substr(0, kHeader.size() + 15));
  EXPECT_EQ(kHeader.size() + 15 + 119, bytes.size());
  // A whole last line gets nothing.
  ASSERT_TRUE(Init(s)) << m_error;
  s.Close();
  EXPECT_EQ(bytes, Bytes(name));
}

// The last window that can be named ends at 9999-12-31 23:59:59 local time,
// hours before or after that instant in UTC: a period whose first window
// ends one second past it is refused, one an hour shorter is not.
TEST_F(TextStore, APeriodEndingJustPastTheLastNameableLocalTimeIsRefused) {
  const int64_t last = CTime(9999, 12, 31, 23, 59, 59).GetTime();
  int64_t d = last - CTime::GetCurrentTime().GetTime();
  if (d % 3600 < 10) {
    sleep(10);  // the store reads the clock a moment later
    d = last - CTime::GetCurrentTime().GetTime();
  }
  const UINT past = static_cast<UINT>(d / 3600 + 1);  // its first window ends after `last`
  {
    COrdellaDll s;
    CString e;
    EXPECT_FALSE(s.InitializeData(m_folder, "AB", 1, past, 10, e)) << past;
    EXPECT_NE(-1, e.Find("9999-12-31 23:59:59")) << past;
  }
  COrdellaDll s;
  CString e;
  EXPECT_TRUE(s.InitializeData(m_folder, "AB", 1, past - 1, 10, e)) << e.GetString();
}

TEST_F(TextStore, PeriodsAndTimesThatCannotBeNamedAreRefused) {
  for (UINT period : {4294967295u, 2147483647u, 80000000u}) {
    COrdellaDll s;
    CString e;
    EXPECT_FALSE(s.InitializeData(m_folder, "AB", 1, period, 10, e)) << period;
    EXPECT_NE(-1, e.Find("9999-12-31 23:59:59")) << period;
    EXPECT_TRUE(Files().empty()) << period;
  }
  COrdellaDll s;
  ASSERT_TRUE(Init(s, 24 * 365 * 100)) << m_error;  // a century is a sane period
  const std::string name = fs::path(s.GetTableName().str()).filename().string();
  EXPECT_LE(CTime::GetCurrentTime().GetYear() + 99, std::stoi(name.substr(2 + 15, 4))) << name;

  ASSERT_TRUE(Init(s)) << m_error;
  const CTime kBad[] = {CTime(1969, 12, 31, 12, 0, 0), CTime(10000, 1, 1, 0, 0, 0),
                        CTime(9999, 12, 31, 23, 0, 0)};  // its window would end in 10000
  const auto before = Files();
  for (const CTime& t : kBad) {
    CExtractInfo r = IntRec(t);
    CString e;
    EXPECT_FALSE(s.AddFields(r, e)) << t.GetTime();
    EXPECT_NE(-1, e.Find("1970")) << e;
  }
  CExtractInfo r = IntRec(CTime(9999, 12, 31, 21, 0, 0));  // ends 22:59:59 of the last day
  EXPECT_TRUE(s.AddFields(r, m_error)) << m_error;
  s.Close();
  EXPECT_EQ(before.size() + 1, Files().size());
}

// "w?x" is a folder of its own, even where "wyx" exists.
TEST_F(TextStore, AFolderNameWithPatternCharactersIsMade) {
  fs::create_directories(m_dir / "wyx");
  for (const std::string level : {"w?x", "w*", "a?b/w?x"}) {
    m_folder = CString((m_dir / level).c_str());
    COrdellaDll s;
    ASSERT_TRUE(Init(s)) << level << " " << m_error;
    EXPECT_TRUE(fs::is_directory(m_dir / level)) << level;
    EXPECT_EQ(0, s.GetTableName().Find(m_folder)) << level;
  }
}
