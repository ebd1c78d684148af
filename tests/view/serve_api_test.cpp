// The trend page's answers over record sets that a store made, in text mode
// and in SQLite: the tags of a range with types, times and counts (the same
// as the tags verb prints), and the points of chosen tags, all of them while
// the chart is wide enough and cut to two a column when it is not. Names go
// out as UTF-8, markup escaped.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ExtractInfo.h"
#include "OrdellaDll.h"
#include "RecordSets.h"
#include "Serve.h"
#include "TestDb.h"
#include "ViewTools.h"
#include "framework/Codepage.h"

namespace {

enum class Mode { kText, kSqlite };

// 2008-03-18 08:00:00 in the test's zone.
int64_t T0() { return CTime(2008, 3, 18, 8, 0, 0).GetTime(); }

class ServeApi : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    if (GetParam() == Mode::kText) {
      m_path = (m_tools.dir() / "rec").string();
      return;
    }
    std::string skip;
    m_db = dt::TestDb::Make(dt::TestDb::kSqlite, &skip);
    if (!m_db) GTEST_SKIP() << skip;
    m_path = m_db->ConnectionString().str();
  }
  UINT SaveType() const { return GetParam() == Mode::kText ? 1 : 2; }

  // An hour: a real tag a second, a boolean every 10 s, a string every
  // 600 s, each named as plants name them.
  void Record() {
    COrdellaDll dll;
    CString error;
    ASSERT_TRUE(dll.InitializeData(CString(m_path.c_str()), "SV", SaveType(), 2, 1000, error)) << error.GetString();
    CExtractInfo info;
    info.csEventName = "周期采样";
    for (int i = 0; i < 3600; ++i) {
      info.tRecord = CTime(T0() + i);
      info.csTagName = "反应釜温度";
      info.nTagType = kTagReal;
      info.dValue = i == 1234 ? 999.5 : 70 + (i % 10) * 0.5;
      ASSERT_TRUE(dll.AddFields(info, error)) << error.GetString();
      if (i % 10 == 0) {
        info.csTagName = "P101.RUN";
        info.nTagType = kTagBool;
        info.bValue = (i / 10) % 2;
        ASSERT_TRUE(dll.AddFields(info, error)) << error.GetString();
      }
      if (i % 600 == 0) {
        info.csTagName = "<script>alert(1)</script>";
        info.nTagType = kTagString;
        info.csValue = i == 0 ? "启动" : "<b>run</b>";
        ASSERT_TRUE(dll.AddFields(info, error)) << error.GetString();
      }
    }
    dll.Close();
  }

  std::unique_ptr<CRecordSets> Open() {
    if (GetParam() == Mode::kText) return CRecordSets::OpenFolder(CString(m_path.c_str()), "SV");
    CString error;
    auto p = CRecordSets::OpenDatabase(CString(m_path.c_str()), "SV", error);
    EXPECT_TRUE(p) << error.GetString();
    return p;
  }

  vt::ToolFolder m_tools;
  std::unique_ptr<dt::TestDb> m_db;
  std::string m_path;
};

// The [t,v] pairs of the series named tag in a points answer, as text.
std::string SeriesText(const std::string& json, const std::string& tagJson) {
  const size_t at = json.find("{\"tag\":" + tagJson);
  if (at == std::string::npos) return "";
  const size_t begin = json.find("\"points\":[", at);
  const size_t end = json.find("]]}", begin);
  return json.substr(begin + 10, end == std::string::npos ? std::string::npos : end + 1 - begin - 10);
}

size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST_P(ServeApi, TagsOfTheRangeAsTheTagsVerbHasThem) {
  Record();
  auto place = Open();
  ASSERT_TRUE(place);
  const std::string tags = TagsJson(*place, T0(), T0() + 3599);
  const std::string temp = fw::Cp936ToUtf8("反应釜温度"), event = fw::Cp936ToUtf8("周期采样");
  EXPECT_NE(tags.find("{\"tag\":\"" + temp + "\",\"event\":\"" + event + "\",\"type\":\"real\",\"first_unix\":" +
                      std::to_string(T0()) + ",\"last_unix\":" + std::to_string(T0() + 3599) + ",\"records\":3600}"),
            std::string::npos)
      << tags;
  EXPECT_NE(tags.find("\"tag\":\"P101.RUN\",\"event\":\"" + event + "\",\"type\":\"bool\""), std::string::npos);
  EXPECT_NE(tags.find("\"tag\":\"\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\""), std::string::npos);
  EXPECT_EQ(tags.find("<script>"), std::string::npos) << "markup never goes out as it is";
  // Half the range: half the records.
  const std::string half = TagsJson(*place, T0(), T0() + 1799);
  EXPECT_NE(half.find("\"records\":1800}"), std::string::npos) << half;

  const vt::Run r = m_tools.Tool(ORDELLA_VIEW_TOOL,
                                 std::string("tags --quiet --format csv --mode ") + (SaveType() == 1 ? "text" : "db") +
                                     " --path-env ORDELLA_VIEW_TEST_PATH --prefix SV --from " + std::to_string(T0()) +
                                     " --to " + std::to_string(T0() + 3599),
                                 m_path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "tag,event,type,first,last,records\n"
            "<script>alert(1)</script>," +
                event +
                ",string,2008.03.18 08:00:00,2008.03.18 08:50:00,6\n"
                "P101.RUN," +
                event + ",bool,2008.03.18 08:00:00,2008.03.18 08:59:50,360\n" + temp + "," + event +
                ",real,2008.03.18 08:00:00,2008.03.18 08:59:59,3600\n");
}

TEST_P(ServeApi, PointsAreTheRecordsOrTheirExtremesPerColumn) {
  Record();
  auto place = Open();
  ASSERT_TRUE(place);
  const std::string temp = fw::Cp936ToUtf8("反应釜温度");
  // Ten minutes on 1000 columns: every record, as recorded.
  const std::string all = PointsJson(*place, {temp, "P101.RUN"}, T0(), T0() + 599, 1000);
  const std::string bools = SeriesText(all, "\"P101.RUN\"");
  EXPECT_EQ(Count(bools, "["), 60u) << bools;
  EXPECT_EQ(bools.substr(0, 29), "[" + std::to_string(T0()) + ",0],[" + std::to_string(T0() + 10) + ",1]");
  const std::string temps = SeriesText(all, "\"" + temp + "\"");
  EXPECT_EQ(Count(temps, "["), 600u);
  EXPECT_NE(temps.find("[" + std::to_string(T0() + 3) + ",71.5]"), std::string::npos) << temps.substr(0, 200);

  // The hour on 100 columns of 36 s: two points a column, the spike kept.
  const std::string cut = PointsJson(*place, {temp}, T0(), T0() + 3599, 100);
  EXPECT_NE(cut.find("\"column_seconds\":36"), std::string::npos);
  EXPECT_NE(cut.find("\"records\":3600"), std::string::npos);
  const std::string cutTemps = SeriesText(cut, "\"" + temp + "\"");
  EXPECT_EQ(Count(cutTemps, "["), 200u);
  EXPECT_NE(cutTemps.find("[" + std::to_string(T0() + 1234) + ",999.5]"), std::string::npos);

  // Strings as their texts, escaped; a tag that has no records comes empty.
  const std::string marks = PointsJson(*place, {"<script>alert(1)</script>", "NOPE"}, T0(), T0() + 3599, 1000);
  EXPECT_NE(marks.find("[" + std::to_string(T0()) + ",\"" + fw::Cp936ToUtf8("启动") + "\"]"), std::string::npos)
      << marks;
  EXPECT_NE(marks.find(",\"\\u003cb\\u003erun\\u003c/b\\u003e\"]"), std::string::npos) << marks;
  EXPECT_NE(marks.find("{\"tag\":\"NOPE\",\"type\":\"\",\"records\":0,\"points\":[]}"), std::string::npos) << marks;
  EXPECT_EQ(marks.find('<'), std::string::npos);
}

TEST_P(ServeApi, SetsAreListedWithoutWhereTheyAre) {
  Record();
  auto place = Open();
  ASSERT_TRUE(place);
  const std::string sets = SetsJson(*place, T0() + 3599);
  EXPECT_NE(sets.find("\"name\":\"SV20080318080000_20080318095959_000\""), std::string::npos) << sets;
  EXPECT_NE(sets.find("\"records\":3966"), std::string::npos) << sets;
  EXPECT_EQ(sets.find(m_path), std::string::npos) << "neither the folder nor the connection string";
}

// Three days of 2-hour text sets, a real and a string tag every 10 s, read
// twice over: the answers from the held sets are those of the records.
TEST(ServeCache, HeldSetsAnswerAsTheRecordsDo) {
  vt::ToolFolder tools;
  const std::string path = (tools.dir() / "rec").string();
  auto record = [&](int64_t tFirst, int64_t tEnd, double spike) {
    COrdellaDll dll;
    CString error;
    ASSERT_TRUE(dll.InitializeData(CString(path.c_str()), "SV", 1, 2, 1000, error)) << error.GetString();
    CExtractInfo info;
    info.csEventName = "周期采样";
    for (int64_t t = tFirst; t < tEnd; t += 10) {
      info.tRecord = CTime(t);
      info.csTagName = "FIC101.PV";
      info.nTagType = kTagReal;
      info.dValue = spike ? spike : 50 + (t / 10) % 97 * 0.25;
      ASSERT_TRUE(dll.AddFields(info, error)) << error.GetString();
      if (spike) continue;
      info.csTagName = "UNIT1.STATE";
      info.nTagType = kTagString;
      info.csValue = (t / 600) % 2 ? "run" : "hold";
      ASSERT_TRUE(dll.AddFields(info, error)) << error.GetString();
    }
    dll.Close();
  };
  const int64_t tEnd = T0() + 3 * 86400;
  record(T0(), tEnd, 0);
  auto place = CRecordSets::OpenFolder(CString(path.c_str()), "SV");
  CSetCache cache;
  // Columns of an hour line up with the held sets' ten minutes.
  const std::vector<std::string> tags = {"FIC101.PV", "UNIT1.STATE"};
  const std::string read = PointsJson(*place, tags, T0(), tEnd - 1, 72);
  EXPECT_NE(read.find("\"column_seconds\":3600"), std::string::npos);
  EXPECT_EQ(PointsJson(*place, tags, T0(), tEnd - 1, 72, &cache), read) << "read into the cache";
  EXPECT_EQ(cache.Sets(), 36u);
  EXPECT_EQ(PointsJson(*place, tags, T0(), tEnd - 1, 72, &cache), read) << "from the cache";
  EXPECT_NE(read.find("\"records\":25920"), std::string::npos);
  EXPECT_EQ(TagsJson(*place, T0(), tEnd - 1, &cache), TagsJson(*place, T0(), tEnd - 1));
  // Narrow columns are never served from held sets.
  EXPECT_EQ(PointsJson(*place, tags, T0(), tEnd - 1, 1000, &cache), PointsJson(*place, tags, T0(), tEnd - 1, 1000));

  // A late record lands in a set that was held: the next answer has it.
  record(T0() + 7 * 3600 + 5, T0() + 7 * 3600 + 6, 1e6);
  const std::string late = PointsJson(*place, tags, T0(), tEnd - 1, 72, &cache);
  EXPECT_NE(late.find("[" + std::to_string(T0() + 7 * 3600 + 5) + ",1e+06]"), std::string::npos);
  EXPECT_EQ(late, PointsJson(*place, tags, T0(), tEnd - 1, 72));
  EXPECT_EQ(TagsJson(*place, T0(), tEnd - 1, &cache), TagsJson(*place, T0(), tEnd - 1));
}

INSTANTIATE_TEST_SUITE_P(Modes, ServeApi, ::testing::Values(Mode::kText, Mode::kSqlite),
                         [](const auto& info) { return info.param == Mode::kText ? "Text" : "Sqlite"; });

}  // namespace
