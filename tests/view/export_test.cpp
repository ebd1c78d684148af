// query's output shaped for spreadsheets, through the built tool: buckets
// per tag (--every --agg) aligned to the local clock over the night Berlin
// falls back, one column per tag (--wide), ISO times with the offset of the
// instant, a UTF-8 byte order mark, code page 936 on request and on a code
// page 936 terminal, the table's columns in the CSV's order, and --quiet.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ExtractInfo.h"
#include "OrdellaDll.h"
#include "ViewTools.h"
#include "framework/Codepage.h"

namespace {

// 2027-10-31 00:00:00 UTC: 02:00 CEST, an hour before Berlin falls back.
constexpr int64_t kNight = 1824940800;

class Export : public ::testing::Test {
 protected:
  void SetUp() override {
    COrdellaDll dll;
    CString error;
    const std::string path = (m_tools.dir() / "rec").string();
    ASSERT_TRUE(dll.InitializeData(CString(path.c_str()), "EX", 1, 2, 1000, error)) << error.GetString();
    // (seconds after kNight, event, tag, type, value) of event E: two passes
    // through 02:00. Event F ticks through the hour between, as a plant
    // does, so that the file's times read back in their passes.
    static const struct {
      int64_t t;
      const char* event;
      const char* tag;
      int type;
      const char* value;
    } kRecords[] = {
        {0, "E", "FIC101", kTagReal, "1"},      {0, "E", "N", kTagInt, "1"},
        {0, "E", "RUN", kTagBool, "0"},         {30, "E", "FIC101", kTagReal, "3"},
        {30, "E", "N", kTagInt, "2"},           {30, "E", "RUN", kTagBool, "1"},
        {30, "E", "STATE", kTagString, "启动"}, {60, "E", "FIC101", kTagReal, "5"},
        {1200, "F", "TICK", kTagInt, "1"},      {2400, "F", "TICK", kTagInt, "2"},
        {3000, "F", "TICK", kTagInt, "3"},      {3600, "E", "FIC101", kTagReal, "7"},
        {3600, "E", "N", kTagInt, "10"},        {3630, "E", "STATE", kTagString, "停止"},
    };
    CExtractInfo info;
    for (const auto& r : kRecords) {
      info.csEventName = r.event;
      info.tRecord = CTime(kNight + r.t);
      info.csTagName = r.tag;
      info.nTagType = r.type;
      info.bValue = std::string(r.value) == "1";
      info.nValue = std::atoi(r.value);
      info.dValue = std::atof(r.value);
      info.csValue = r.value;
      ASSERT_TRUE(dll.AddFields(info, error)) << error.GetString();
    }
    dll.Close();
  }

  vt::Run View(const std::string& args) {
    return m_tools.Tool(ORDELLA_VIEW_TOOL, args + " --event E --prefix EX --path-env ORDELLA_VIEW_TEST_PATH",
                        (m_tools.dir() / "rec").string());
  }

  vt::ZoneGuard m_zone{"Europe/Berlin"};
  vt::ToolFolder m_tools;
};

const std::string kStarted = fw::Cp936ToUtf8("启动"), kStopped = fw::Cp936ToUtf8("停止");

TEST_F(Export, BucketsColumnsAndTimes) {
  static const struct {
    const char* args;
    std::string out;
  } kCases[] = {
      // Each pass through 02:00 has its own buckets; a bool and a string
      // have no average and are left out.
      {"query --every 1m --agg avg --format csv",
       "event,tag,type,time,value\n"
       "E,FIC101,real,2027.10.31 02:00:00,2.000000\n"
       "E,N,real,2027.10.31 02:00:00,1.500000\n"
       "E,FIC101,real,2027.10.31 02:01:00,5.000000\n"
       "E,FIC101,real,2027.10.31 02:00:00,7.000000\n"
       "E,N,real,2027.10.31 02:00:00,10.000000\n"},
      {"query --every 1h --agg max --wide --format csv --time iso",
       "time,FIC101,N,RUN\n"
       "2027-10-31T02:00:00+02:00,5.000000,2,ON\n"
       "2027-10-31T02:00:00+01:00,7.000000,10,\n"},
      {"query --every 1h --agg count --wide --format csv",
       "time,FIC101,N,RUN,STATE\n"
       "2027.10.31 02:00:00,3,2,2,1\n"
       "2027.10.31 02:00:00,1,1,0,1\n"},
      {"query --every 1h --agg last --wide --format csv --bom",
       "\xEF\xBB\xBFtime,FIC101,N,RUN,STATE\n"
       "2027.10.31 02:00:00,5.000000,2,ON," +
           kStarted + "\n2027.10.31 02:00:00,7.000000,10,," + kStopped + "\n"},
      // Without --every a row is a second: the two 02:00:30 are an hour apart.
      {"query --wide --format csv --tag STATE --tag RUN --time iso",
       "time,RUN,STATE\n"
       "2027-10-31T02:00:00+02:00,OFF,\n"
       "2027-10-31T02:00:30+02:00,ON," +
           kStarted + "\n2027-10-31T02:00:30+01:00,," + kStopped + "\n"},
      {"query --wide --format csv --tag STATE --encoding cp936",
       "time,STATE\n2027.10.31 02:00:30,\xC6\xF4\xB6\xAF\n2027.10.31 02:00:30,\xCD\xA3\xD6\xB9\n"},
      // A day of 25 hours begins at midnight CEST.
      {"query --every 1d --agg avg --format jsonl --tag N",
       "{\"time\":\"2027.10.31 00:00:00\",\"unix\":1824933600,\"event\":\"E\",\"tag\":\"N\",\"type\":\"real\","
       "\"value\":4.333333}\n"},
      {"query --every 1h --agg min --wide --format jsonl --tag N --tag STATE",
       "{\"time\":\"2027.10.31 02:00:00\",\"unix\":1824940800,\"N\":1}\n"
       "{\"time\":\"2027.10.31 02:00:00\",\"unix\":1824944400,\"N\":10}\n"},
      {"query --time iso --format csv --tag RUN",
       "event,tag,type,time,value\n"
       "E,RUN,bool,2027-10-31T02:00:00+02:00,OFF\n"
       "E,RUN,bool,2027-10-31T02:00:30+02:00,ON\n"},
      {"query --time iso --format jsonl --tag N --from \"2027-10-31 02:00+01:00\"",
       "{\"time\":\"2027-10-31T02:00:00+01:00\",\"unix\":1824944400,\"event\":\"E\",\"tag\":\"N\",\"type\":\"int\","
       "\"value\":10}\n"},
  };
  for (const auto& c : kCases) {
    const vt::Run r = View(c.args);
    EXPECT_EQ(r.status, 0) << c.args << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.args;
  }
}

TEST_F(Export, LeftOutTagsAreToldUnlessQuiet) {
  vt::Run r = View("query --every 1m --agg avg --format csv");
  EXPECT_NE(r.err.find("warning: tag RUN of event E is bool: --agg avg takes int and real tags, so it is left out"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("tag STATE of event E is string"), std::string::npos) << r.err;
  r = View("query --every 1m --agg avg --format csv --quiet");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // An error still shows.
  r = View("query --quiet --mode db --path-env NOWHERE");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err, "");
}

// The table's columns stand in the CSV's order, so what one shows the
// other exports.
TEST_F(Export, TableColumnsInTheCsvOrder) {
  for (const char* shape : {"", " --every 1h --agg last"}) {
    const vt::Run table = View(std::string("query --tag N") + shape);
    const vt::Run csv = View(std::string("query --format csv --tag N") + shape);
    std::istringstream heading(table.out.substr(0, table.out.find('\n')));
    std::string word, words;
    while (heading >> word) words += (words.empty() ? "" : ",") + word;
    EXPECT_EQ(words, csv.out.substr(0, csv.out.find('\n'))) << shape;
    std::istringstream row(table.out.substr(table.out.find('\n') + 1));
    std::vector<std::string> fields;
    while (row >> word) fields.push_back(word);
    ASSERT_GE(fields.size(), 6u) << table.out;
    EXPECT_EQ(
        fields[0] + "," + fields[1] + "," + fields[2] + "," + fields[3] + " " + fields[4] + "," + fields[5],
        csv.out.substr(csv.out.find('\n') + 1, csv.out.find('\n', csv.out.find('\n') + 1) - csv.out.find('\n') - 1))
        << shape;
  }
}

// On a terminal whose locale is code page 936, standard output is written
// in it, as the messages are; --encoding forces either; a pipe gets UTF-8.
TEST_F(Export, ATerminalOfCodePage936GetsIt) {
  const vt::fs::path loc = m_tools.dir() / "locale";
  vt::fs::create_directories(loc);
  if (std::system(
          ("localedef -i zh_CN -f GBK " + vt::ShellQuote((loc / "zh_CN.GBK").string()) + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "localedef cannot make zh_CN.GBK here";
  const std::string env = "LOCPATH=" + vt::ShellQuote(loc.string()) + " LC_ALL=zh_CN.GBK ORDELLA_VIEW_TEST_PATH=" +
                          vt::ShellQuote((m_tools.dir() / "rec").string());
  auto run = [&](const std::string& flags, bool bTerminal) {
    const std::string view = std::string(ORDELLA_VIEW_TOOL) +
                             " query --format csv --tag STATE --prefix EX --path-env ORDELLA_VIEW_TEST_PATH " + flags;
    const vt::fs::path out = m_tools.dir() / "term.out";
    const std::string cmd =
        bTerminal ? env + " script -qec " + vt::ShellQuote(view) + " /dev/null >" + vt::ShellQuote(out.string())
                  : env + " " + view + " >" + vt::ShellQuote(out.string());
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return vt::ReadFile(out);
  };
  const std::string gbk = "\xC6\xF4\xB6\xAF", utf8 = kStarted;
  static const struct {
    const char* flags;
    bool terminal, cp936;
  } kCases[] = {
      {"", true, true},
      {"--encoding utf-8", true, false},
      {"", false, false},
      {"--encoding cp936", false, true},
  };
  for (const auto& c : kCases) {
    const std::string out = run(c.flags, c.terminal);
    const std::string name = std::string(c.flags) + (c.terminal ? " on a terminal" : " to a pipe");
    EXPECT_NE(out.find(c.cp936 ? gbk : utf8), std::string::npos) << name << ": " << out;
    EXPECT_EQ(out.find(c.cp936 ? utf8 : gbk), std::string::npos) << name << ": " << out;
  }
}

}  // namespace
