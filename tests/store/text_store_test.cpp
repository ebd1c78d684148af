// The text-mode store through the facade, on real folders: names, header
// and record lines byte for byte, rollover, switching back, pruning,
// restart, and the failures a host must hear about.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "ExtractInfo.h"
#include "OrdellaDll.h"
#include "Records.h"
#include "TextFolder.h"
#include "framework/Framework.h"

// The module-entry test loads a second copy of the library on purpose; in a
// build with AddressSanitizer the copy's globals are no ODR violation.
extern "C" const char* __asan_default_options() { return "detect_odr_violation=0"; }

TEST_F(TextStore, NewFolderGetsARecordSetStartingNow) {
  COrdellaDll s;
  const CTime before = CTime::GetCurrentTime();
  ASSERT_TRUE(Init(s)) << m_error;
  const CTime after = CTime::GetCurrentTime();
  EXPECT_TRUE(m_error.IsEmpty());
  const auto files = Files();
  ASSERT_EQ(1u, files.size());
  const std::string& name = files[0];
  ASSERT_EQ(2u + 33 + 4, name.size()) << name;
  const CTime start(std::stoi(name.substr(2, 4)), std::stoi(name.substr(6, 2)), std::stoi(name.substr(8, 2)),
                    std::stoi(name.substr(10, 2)), std::stoi(name.substr(12, 2)), std::stoi(name.substr(14, 2)));
  EXPECT_LE(before, start);
  EXPECT_GE(after, start);
  const CTime end = start + CTimeSpan(2 * 3600 - 1);
  EXPECT_EQ("AB" + start.Format("%Y%m%d%H%M%S").str() + "_" + end.Format("%Y%m%d%H%M%S").str() + "_000.KRB", name);
  EXPECT_EQ(m_folder + "/" + name.c_str(), s.GetTableName());
  s.Close();
  EXPECT_EQ(kHeader, Bytes(name));
  EXPECT_TRUE(s.GetTableName().IsEmpty());
}

TEST_F(TextStore, LinesAreByteExactForEveryType) {
  const CTime t(2008, 3, 18, 8, 0, 5);
  const std::string when = "2008.03.18 08:00:05      ";
  const std::string names = Pad("ALM1", 50) + Pad("FIC101", 30);
  struct Case {
    int type;
    BOOL b;
    int n;
    double d;
    const char* s;
    std::string want;
  };
  const Case kCases[] = {
      {2, 0, 25, 0, "", names + Pad("整型", 10) + when + "25"},
      {2, 0, -7, 0, "", names + Pad("整型", 10) + when + "-7"},
      {1, 0, 0, 0, "", names + Pad("布尔型", 10) + when + "OFF"},
      {1, 1, 0, 0, "", names + Pad("布尔型", 10) + when + "ON"},
      {1, -1, 0, 0, "", names + Pad("布尔型", 10) + when + "ON"},
      {3, 0, 0, 3.5, "", names + Pad("实型", 10) + when + "3.500000"},
      {3, 0, 0, -1e20, "", names + Pad("实型", 10) + when + "-100000000000000000000.000000"},
      {4, 0, 0, 0, "开 阀", names + Pad("字符型", 10) + when + "开 阀"},
      {4, 0, 0, 0, "a\nb", names + Pad("字符型", 10) + when + "a\r\nb"},  // a line feed starts a new line
      {0, 1, 1, 1, "x", names},
      {5, 1, 1, 1, "x", names},
  };
  COrdellaDll s;
  ASSERT_TRUE(Init(s)) << m_error;
  std::string want = kHeader;
  for (const auto& c : kCases) {
    CExtractInfo r = Rec("ALM1", "FIC101", c.type, t);
    r.bValue = c.b;
    r.nValue = c.n;
    r.dValue = c.d;
    r.csValue = c.s;
    ASSERT_TRUE(s.AddFields(r, m_error)) << m_error;
    want += c.want + "\r\n";
  }
  EXPECT_TRUE(m_error.IsEmpty());
  const CString path = s.GetTableName();
  EXPECT_EQ(m_folder + "/AB20080318080005_20080318100004_000.KRB", path);
  s.Close();
  EXPECT_EQ(want, Bytes("AB20080318080005_20080318100004_000.KRB"));
}

// A line feed anywhere in a name of any length sends the line the general
// way, where each line feed becomes CR LF; a name without one the quick way.
TEST_F(TextStore, ALineFeedInANameOrAValueIsFoundAtEveryPlace) {
  const CTime t(2008, 3, 18, 8, 0, 5);
  COrdellaDll s;
  ASSERT_TRUE(Init(s)) << m_error;
  std::string want = kHeader;
  for (int len = 1; len <= 17; ++len) {
    for (int at : {-1, 0, len / 2, len - 1}) {
      std::string event(static_cast<size_t>(len), 'e');
      if (at >= 0) event[static_cast<size_t>(at)] = '\n';
      CExtractInfo r = Rec(event.c_str(), "FIC101", 2, t);
      r.nValue = len;
      ASSERT_TRUE(s.AddFields(r, m_error)) << m_error;
      // The same text as a string value.
      CExtractInfo v = Rec("E", "FIC101", 4, t);
      v.csValue = event.c_str();
      ASSERT_TRUE(s.AddFields(v, m_error)) << m_error;
      std::string lines = Pad(event, 50) + Pad("FIC101", 30) + Pad("整型", 10) + "2008.03.18 08:00:05      " +
                          std::to_string(len) + "\n" + Pad("E", 50) + Pad("FIC101", 30) + Pad("字符型", 10) +
                          "2008.03.18 08:00:05      " + event + "\n";
      for (size_t i = lines.find('\n'); i != std::string::npos; i = lines.find('\n', i + 2)) lines.insert(i, "\r");
      want += lines;
    }
  }
  const CString path = s.GetTableName();
  s.Close();
  EXPECT_EQ(want, Bytes(path.Mid(path.ReverseFind('/') + 1).GetString()));
}

TEST_F(TextStore, NamesAreCutOnBothSidesOfTheLimits) {
  const std::string zh21 = [] {
    std::string s;
    for (int i = 0; i < 21; ++i) s += "中";
    return s;
  }();
  const struct {
    std::string event, tag, wantEvent, wantTag;
  } kCases[] = {
      {std::string(45, 'e'), std::string(25, 't'), std::string(45, 'e') + "     ", std::string(25, 't') + "     "},
      {std::string(46, 'e'), std::string(26, 't'), std::string(42, 'e') + "...     ",
       std::string(22, 't') + "...     "},
      // 42 bytes of Chinese, then more: the cut falls between characters.
      {zh21 + "abcd", zh21.substr(0, 22) + "abcd", zh21 + "...     ", zh21.substr(0, 22) + "...     "},
      // One byte further the cut would split a character: it stops before it
      // and the field keeps its width.
      {"a" + zh21 + "bcd", "a" + zh21.substr(0, 22) + "bcd", "a" + zh21.substr(0, 40) + "...     " + " ",
       "a" + zh21.substr(0, 20) + "...     " + " "},
      {"", "", std::string(50, ' '), std::string(30, ' ')},
  };
  COrdellaDll s;
  ASSERT_TRUE(Init(s)) << m_error;
  const CTime t(2008, 3, 18, 8, 0, 5);
  std::string want = kHeader;
  for (const auto& c : kCases) {
    CExtractInfo r = Rec(c.event.c_str(), c.tag.c_str(), 0, t);
    ASSERT_TRUE(s.AddFields(r, m_error)) << m_error;
    ASSERT_EQ(50u, c.wantEvent.size());
    ASSERT_EQ(30u, c.wantTag.size());
    want += c.wantEvent + c.wantTag + "\r\n";
  }
  s.Close();
  EXPECT_EQ(want, Bytes("AB20080318080005_20080318100004_000.KRB"));
}

TEST_F(TextStore, RollsOverAndSwitchesBackToListedWindows) {
  COrdellaDll s;
  ASSERT_TRUE(Init(s)) << m_error;
  const CString w8 = m_folder + "/AB20080318080000_20080318095959_000.KRB";
  const CString w10 = m_folder + "/AB20080318100000_20080318115959_000.KRB";
  const CString w6 = m_folder + "/AB20080318060000_20080318075959_000.KRB";
  const struct {
    CTime t;
    CString file;
  } kSteps[] = {
      {CTime(2008, 3, 18, 8, 0, 0), w8},   {CTime(2008, 3, 18, 9, 59, 59), w8},
      {CTime(2008, 3, 18, 10, 0, 0), w10},  // one second past the end starts a new set
      {CTime(2008, 3, 18, 6, 0, 0), w6},   {CTime(2008, 3, 18, 9, 30, 0), w8},  // back to a listed window
      {CTime(2008, 3, 18, 7, 59, 59), w6}, {CTime(2008, 3, 18, 11, 0, 0), w10},
  };
  for (const auto& step : kSteps) {
    CExtractInfo r = IntRec(step.t);
    ASSERT_TRUE(s.AddFields(r, m_error)) << m_error;
    EXPECT_EQ(step.file, s.GetTableName()) << step.t.Format("%H:%M:%S");
  }
  s.Close();
  // A switch appends without a second header.
  const std::string w8bytes = Bytes("AB20080318080000_20080318095959_000.KRB");
  EXPECT_EQ(0u, w8bytes.find(kHeader));
  EXPECT_EQ(std::string::npos, w8bytes.find(kHeader, 1));
  EXPECT_EQ(kHeader.size() + 3 * 119, w8bytes.size());
}

TEST_F(TextStore, RestartContinuesTheSetThatCoversNow) {
  CString first;
  {
    COrdellaDll s;
    ASSERT_TRUE(Init(s)) << m_error;
    first = s.GetTableName();
    CExtractInfo r = IntRec(CTime::GetCurrentTime());
    ASSERT_TRUE(s.AddFields(r, m_error));
  }                                                  // destruction closes
  Touch("CD20080318080000_20080318095959_000.KRB");  // another store's, same prefix length
  COrdellaDll s;
  ASSERT_TRUE(Init(s)) << m_error;
  EXPECT_EQ(first, s.GetTableName());
  CExtractInfo r = IntRec(CTime::GetCurrentTime());
  ASSERT_TRUE(s.AddFields(r, m_error));
  s.Close();
  const std::string bytes = Bytes(fs::path(first.str()).filename().string());
  EXPECT_EQ(kHeader.size() + 2 * 119, bytes.size());  // one header, two lines
  EXPECT_EQ(2u, Files().size());
}

TEST_F(TextStore, PrunesTheEarliestAndLeavesWhatIsNotOurs) {
  const std::vector<std::string> foreign = {
      "CD20080318000000_20080318015959_000.KRB",  // another prefix
      "AB2008031800000_20080318015959_000.KRB",   // too short
      "AB20080318000000_20080318015959_000.txt",  // another extension
      "ABx0080318000000_20080318015959_000.KRB",  // not a date
  };
  for (const auto& f : foreign) Touch(f);
  fs::create_directories(m_dir / "rec" / "sub");
  std::ofstream(m_dir / "rec" / "sub" / "AB20080317000000_20080317015959_000.KRB") << "x";
  Touch("AB20080318000000_20080318015959_000.KRB");  // the oldest of ours

  COrdellaDll s;
  ASSERT_TRUE(Init(s, 2, 3)) << m_error;  // now: 2 of ours
  for (int h : {8, 10, 12}) {
    CExtractInfo r = IntRec(CTime(2008, 3, 18, h, 0, 0));
    ASSERT_TRUE(s.AddFields(r, m_error)) << m_error;
  }
  s.Close();
  const auto files = Files();
  auto has = [&](const std::string& f) { return std::find(files.begin(), files.end(), f) != files.end(); };
  for (const auto& f : foreign) EXPECT_TRUE(has(f)) << f;
  EXPECT_TRUE(fs::exists(m_dir / "rec" / "sub" / "AB20080317000000_20080317015959_000.KRB"));
  // 5 of ours were listed or made, 3 are kept: 00:00 and 08:00 went, earliest first.
  EXPECT_FALSE(has("AB20080318000000_20080318015959_000.KRB"));
  EXPECT_FALSE(has("AB20080318080000_20080318095959_000.KRB"));
  EXPECT_TRUE(has("AB20080318100000_20080318115959_000.KRB"));
  EXPECT_TRUE(has("AB20080318120000_20080318135959_000.KRB"));
  EXPECT_EQ(foreign.size() + 1 + 3, files.size());
}

TEST_F(TextStore, AFileThatCannotBeRemovedIsReportedAndKept) {
  Touch("AB20080318000000_20080318015959_000.KRB");
  CStdioFile holder;  // another program holds it open, sharing with no reader
  ASSERT_TRUE(holder.Open(CString((m_dir / "rec" / "AB20080318000000_20080318015959_000.KRB").c_str()),
                          CFile::modeWrite | CFile::shareDenyRead));
  COrdellaDll s;
  ASSERT_TRUE(Init(s, 2, 1)) << m_error;  // returns TRUE all the same
  EXPECT_EQ(" File :  " + m_folder + "/AB20080318000000_20080318015959_000.KRB \n cannot be removed. ", m_error);
  EXPECT_EQ(2u, Files().size());
}

TEST_F(TextStore, RefusesBadSettingsWithTheirTexts) {
  COrdellaDll s;
  for (UINT mode : {0u, 3u}) {
    CString e;
    EXPECT_FALSE(s.InitializeData(m_folder, "AB", mode, 2, 10, e));
    EXPECT_EQ(CString("信息保存的库类型错误"), e);
  }
  CExtractInfo r = IntRec(CTime::GetCurrentTime());
  CString e;
  EXPECT_FALSE(s.AddFields(r, e));
  EXPECT_EQ(CString("未初始化"), e);

  e.Empty();
  EXPECT_FALSE(s.InitializeData(m_folder, "A/B", 1, 2, 10, e));
  EXPECT_FALSE(e.IsEmpty());
  EXPECT_FALSE(fs::exists(m_dir / "rec"));
  EXPECT_FALSE(s.InitializeData(m_folder, CString("A\0B", 3), 1, 2, 10, e));

  // A save folder that is a file, or lies below one, cannot be made.
  std::ofstream(m_dir / "plain") << "x";
  for (const std::string& p : {m_dir.string() + "/plain", m_dir.string() + "/plain/sub"}) {
    e.Empty();
    EXPECT_FALSE(s.InitializeData(p.c_str(), "AB", 1, 2, 10, e)) << p;
    EXPECT_EQ("路径" + p + "/无法创建.", e.str()) << p;
  }
  // Folders that cannot be written, without relying on permissions (CI runs
  // as root): the kernel's own refuse new entries.
  e.Empty();
  EXPECT_FALSE(s.InitializeData("/proc/ordella-rec", "AB", 1, 2, 10, e));
  EXPECT_EQ(CString("路径/proc/ordella-rec/无法创建."), e);
  e.Empty();
  EXPECT_FALSE(s.InitializeData("/proc/self", "AB", 1, 2, 10, e));
  EXPECT_EQ(0, e.Find("Couldn't open /proc/self/AB")) << e;
  EXPECT_TRUE(s.Close());
  EXPECT_TRUE(s.Close());
  EXPECT_FALSE(s.AddFields(r, e));
  EXPECT_EQ(CString("未初始化"), e);
}

TEST_F(TextStore, ARelativeFolderIsMadeBelowTheWorkingFolder) {
  const fs::path old = fs::current_path();
  fs::current_path(m_dir);
  COrdellaDll s;
  const int ok = s.InitializeData("rel/sub", "AB", 1, 2, 10, m_error);
  fs::current_path(old);
  ASSERT_TRUE(ok) << m_error;
  EXPECT_EQ(0, s.GetTableName().Find("rel/sub/AB"));
  EXPECT_TRUE(fs::is_directory(m_dir / "rel" / "sub"));
}

TEST_F(TextStore, MakesEveryLevelOfTheFolder) {
  COrdellaDll s;
  m_folder = CString((m_dir.string() + "/rec/day/set/").c_str());
  ASSERT_TRUE(Init(s)) << m_error;
  EXPECT_TRUE(fs::is_directory(m_dir / "rec" / "day" / "set"));
  EXPECT_EQ(0, s.GetTableName().Find(m_folder));
  // A folder that carries more than the directory attribute is a folder still.
  fs::permissions(m_dir / "rec" / "day" / "set",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
  COrdellaDll t;
  EXPECT_TRUE(t.InitializeData(m_folder, "CD", 1, 2, 10, m_error)) << m_error;
}

TEST_F(TextStore, EarlierSetDeletedOrUnreadableBeforeASwitch) {
  COrdellaDll s;
  ASSERT_TRUE(Init(s)) << m_error;
  CExtractInfo r6 = IntRec(CTime(2008, 3, 18, 6, 0, 0));
  CExtractInfo r8 = IntRec(CTime(2008, 3, 18, 8, 0, 0));
  ASSERT_TRUE(s.AddFields(r6, m_error));
  ASSERT_TRUE(s.AddFields(r8, m_error));
  const fs::path f6 = m_dir / "rec" / "AB20080318060000_20080318075959_000.KRB";
  // Deleted: the switch makes an empty file of that name, without header.
  fs::remove(f6);
  ASSERT_TRUE(s.AddFields(r6, m_error)) << m_error;
  ASSERT_TRUE(s.AddFields(r8, m_error));
  s.Close();
  EXPECT_EQ(119u, fs::file_size(f6));
  // Unreadable (its name now taken by a folder): the switch fails and says so.
  ASSERT_TRUE(Init(s)) << m_error;
  ASSERT_TRUE(s.AddFields(r6, m_error));
  ASSERT_TRUE(s.AddFields(r8, m_error));
  fs::rename(f6, m_dir / "moved");
  fs::create_directory(f6);
  EXPECT_FALSE(s.AddFields(r6, m_error));
  EXPECT_EQ("CKRB::AddFields Couldn't open " + f6.string() + " file:\n\tIs a directory", m_error.str());
  // The failed switch closed the 08:00 file; its next record reopens it.
  ASSERT_TRUE(s.AddFields(r8, m_error)) << m_error;
  EXPECT_EQ(m_folder + "/AB20080318080000_20080318095959_000.KRB", s.GetTableName());
  s.Close();
  EXPECT_EQ(kHeader.size() + 4 * 119, fs::file_size(m_dir / "rec" / "AB20080318080000_20080318095959_000.KRB"));
}

TEST_F(TextStore, ARefusedWriteReachesTheHostAndLosesNothing) {
  signal(SIGXFSZ, SIG_IGN);
  COrdellaDll s;
  ASSERT_TRUE(Init(s)) << m_error;
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit lim = old;
  lim.rlim_cur = 200000;
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &lim));
  int accepted = 0;
  bool refused = false;
  const CTime t(2008, 3, 18, 8, 0, 0);
  for (int i = 0; i < 10000 && !refused; ++i) {
    CExtractInfo r = IntRec(t, 1000 + i % 9000);  // 121-byte lines
    try {
      if (s.AddFields(r, m_error)) ++accepted;
    } catch (CFileException* e) {
      refused = true;
      e->Delete();
    }
  }
  ASSERT_TRUE(refused);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &old));
  EXPECT_NO_THROW(s.Close());
  EXPECT_EQ(kHeader.size() + static_cast<size_t>(accepted) * 121,
            fs::file_size(m_dir / "rec" / "AB20080318080000_20080318095959_000.KRB"));
}

TEST_F(TextStore, EmptySavePathMeansTheDefaultFolder) {
  COrdellaDll s;
  const std::string prefix = "T" + std::to_string(getpid());
  ASSERT_TRUE(s.InitializeData("", prefix.c_str(), 1, 2, 10, m_error)) << m_error;
  const CString path = s.GetTableName();
  EXPECT_EQ(0, path.Find("/var/lib/ordella/" + CString(prefix.c_str())));
  s.Close();
  fs::remove(path.str());
}

TEST_F(TextStore, CopiesShareOneStore) {
  COrdellaDll a;
  {
    COrdellaDll b(a);
    ASSERT_TRUE(Init(b)) << m_error;
    COrdellaDll c;
    c = b;
    EXPECT_EQ(a.GetTableName(), c.GetTableName());
  }
  EXPECT_FALSE(a.GetTableName().IsEmpty());  // still alive after its copies went
}

TEST_F(TextStore, TracesErrorsAndTheModuleEntry) {
  TraceLog log;
  COrdellaDll s;
  CString e;
  s.InitializeData(m_folder, "AB", 3, 2, 10, e);
  EXPECT_NE(std::string::npos, log.text.find("\n20080318 CKRB::InitializeData"));
  EXPECT_NE(std::string::npos, log.text.find("Error: 信息保存的库类型错误\n"));
  // The entry traces when the module is loaded; load a second copy of it.
  const fs::path copy = m_dir / "libordella-copy.so";
  fs::copy_file(ORDELLA_LIBRARY_FILE, copy);
  void* h = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, h) << dlerror();
  EXPECT_NE(std::string::npos, log.text.find("ORDELLA.DLL Initializing!\n"));
  dlclose(h);
  EXPECT_NE(std::string::npos, log.text.find("ORDELLA.DLL Terminating!\n"));
}

// Destruction closes the store and must not let what Close raises escape;
// the loss is traced instead.
TEST_F(TextStore, DestructionSwallowsWhatCloseRaises) {
  signal(SIGXFSZ, SIG_IGN);
  TraceLog log;
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  {
    COrdellaDll s;
    ASSERT_TRUE(Init(s)) << m_error;
    struct rlimit lim = old;
    lim.rlim_cur = 3000;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &lim));
    CExtractInfo r = IntRec(CTime(2008, 3, 18, 8, 0, 0));
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(s.AddFields(r, m_error));  // all still buffered
  }
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &old));
  EXPECT_NE(std::string::npos, log.text.find("CKRB::~CKRB Close: File too large")) << log.text;
}
