// ordella-view list against what a store made: every record set of the
// prefix, oldest first, with its window, sequence number, the records the
// store was handed for it, its bytes (the file's size) or rows, the first
// and last record time, and the one that covers now marked current. In text
// mode, in SQLite and in the PostgreSQL test cluster (skipped without it);
// in a database a full table goes on in the next sequence number.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CsvInput.h"
#include "ExtractInfo.h"
#include "OrdellaDll.h"
#include "TestDb.h"
#include "ViewTools.h"
#include "framework/Codepage.h"

namespace {

struct Batch {
  int hour, minute;  // of 2008-03-18, local
  int count;
  int perSecond;  // records in one second
};
// Period 2 hours: 08:00 opens A, 10:30 opens B, 08:30 goes back into A,
// 12:45 opens C.
const Batch kBatches[] = {{8, 0, 7, 1}, {10, 30, 5, 1}, {8, 30, 3, 5}, {12, 45, 2, 1}};

struct Expected {
  const char* start;  // the window's start
  int seq;
  int records;
  const char* first;
  const char* last;
};

enum class Mode { kText, kSqlite, kPostgres };

class List : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    if (GetParam() == Mode::kText) {
      m_path = (m_tools.dir() / "rec").string();
      return;
    }
    std::string skip;
    m_db = dt::TestDb::Make(GetParam() == Mode::kSqlite ? dt::TestDb::kSqlite : dt::TestDb::kPostgres, &skip);
    if (!m_db) GTEST_SKIP() << skip;
    m_path = m_db->ConnectionString().str();
  }
  UINT SaveType() const { return GetParam() == Mode::kText ? 1 : 2; }

  void Record(int nExtraInA) {
    COrdellaDll dll;
    CString error;
    ASSERT_TRUE(dll.InitializeData(CString(m_path.c_str()), "LS", SaveType(), 2, 1000, error)) << error.GetString();
    CExtractInfo info;
    info.csEventName = "周期采样";
    info.csTagName = "FIC101";
    info.nTagType = kTagInt;
    for (const Batch& b : kBatches) {
      const int n = b.hour == 8 && b.minute == 30 ? b.count + nExtraInA : b.count;
      for (int i = 0; i < n; ++i) {
        info.tRecord = CTime(2008, 3, 18, b.hour, b.minute, 0) + CTimeSpan(i / b.perSecond);
        info.nValue = i;
        ASSERT_TRUE(dll.AddFields(info, error)) << error.GetString();
      }
    }
    dll.Close();
  }

  // The rows of list --format csv, by name, and the current one's name.
  std::vector<std::vector<std::string>> ListRows(const std::string& prefix = "LS") {
    const std::string args = std::string("list --format csv --mode ") + (SaveType() == 1 ? "text" : "db") +
                             " --path-env ORDELLA_VIEW_TEST_PATH --prefix " + prefix;
    const vt::Run r = m_tools.Tool(ORDELLA_VIEW_TOOL, args, m_path);
    EXPECT_EQ(r.status, 0) << r.err;
    m_err = r.err;
    std::istringstream in(r.out);
    CCsvReader reader(in);
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> f;
    std::string error;
    while (reader.Next(f, error)) rows.push_back(f);
    return rows;
  }

  vt::ToolFolder m_tools;
  std::unique_ptr<dt::TestDb> m_db;
  std::string m_path;
  std::string m_err;
};

TEST_P(List, CountsWhatTheStoreWasHanded) {
  // In a database A takes 10000 rows and goes on in a second table: the
  // 9993rd record of the batch at 08:30 fills it, 5 records a second.
  const bool bText = GetParam() == Mode::kText;
  Record(bText ? 0 : 9993);
  std::vector<Expected> all = {
      {"2008.03.18 08:00:00", 0, bText ? 10 : 10000, "2008.03.18 08:00:00",
       bText ? "2008.03.18 08:30:00" : "2008.03.18 09:03:18"},
      {"2008.03.18 10:30:00", 0, 5, "2008.03.18 10:30:00", "2008.03.18 10:30:04"},
      {"2008.03.18 12:45:00", 0, 2, "2008.03.18 12:45:00", "2008.03.18 12:45:01"},
  };
  if (!bText)
    all.insert(all.begin() + 1, Expected{"2008.03.18 08:00:00", 1, 3, "2008.03.18 09:03:18", "2008.03.18 09:03:19"});

  const auto rows = ListRows();
  ASSERT_EQ(rows.size(), all.size() + 2) << "a heading, the sets, and the one made at start-up";
  EXPECT_EQ(rows[0], (std::vector<std::string>{"name", "start", "end", "seq", "records", bText ? "bytes" : "rows",
                                               "first", "last", "current"}));
  for (size_t i = 0; i < all.size(); ++i) {
    const auto& r = rows[i + 1];
    ASSERT_EQ(r.size(), 9u);
    EXPECT_EQ(r[1], all[i].start) << r[0];
    EXPECT_EQ(r[3], std::to_string(all[i].seq)) << r[0];
    EXPECT_EQ(r[4], std::to_string(all[i].records)) << r[0];
    EXPECT_EQ(r[6], all[i].first) << r[0];
    EXPECT_EQ(r[7], all[i].last) << r[0];
    EXPECT_EQ(r[8], "") << r[0] << " is not current";
    // The name carries the window and the number.
    EXPECT_EQ(r[0].substr(0, 2), "LS");
    EXPECT_EQ(r[0].substr(r[0].size() - 3), (all[i].seq ? "001" : "000"));
    if (bText) {
      EXPECT_EQ(r[5], std::to_string(vt::fs::file_size(m_tools.dir() / "rec" / (r[0] + ".KRB")))) << r[0];
    } else {
      EXPECT_EQ(r[5], r[4]) << r[0];
    }
  }
  // Start-up made a set for now; a store would go on with it.
  EXPECT_EQ(rows.back()[4], "0");
  EXPECT_EQ(rows.back()[8], "yes");
  EXPECT_EQ(m_err, "");
}

// The note names the prefixes that are there, as a mistyped one is the
// likely reason; other tables and files are no prefix.
TEST_P(List, AnUnknownPrefixListsNothingWithANote) {
  Record(0);
  {
    COrdellaDll dll;
    CString error;
    ASSERT_TRUE(dll.InitializeData(CString(m_path.c_str()), "单元A", SaveType(), 2, 1000, error)) << error.GetString();
    dll.Close();
  }
  if (GetParam() == Mode::kText) vt::WriteFile(m_tools.dir() / "rec" / "notes_20080318080000.KRB", "x");
  const auto rows = ListRows("NOPE");
  EXPECT_EQ(rows.size(), 1u) << "the heading only";
  EXPECT_NE(m_err.find("no record sets of the prefix NOPE in "), std::string::npos) << m_err;
  EXPECT_NE(m_err.find(" (there are of LS and " + fw::Cp936ToUtf8("单元A") + ")"), std::string::npos) << m_err;
}

INSTANTIATE_TEST_SUITE_P(Modes, List, ::testing::Values(Mode::kText, Mode::kSqlite, Mode::kPostgres),
                         [](const ::testing::TestParamInfo<Mode>& i) {
                           return i.param == Mode::kText ? "Text" : i.param == Mode::kSqlite ? "Sqlite" : "Postgres";
                         });

}  // namespace
