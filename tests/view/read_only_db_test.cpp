// ordella-view on an SQLite database that a recorder's account owns: a user
// who may read the file but not write its folder lists and queries it (run
// as "nobody" when the tests run as root), and a user who may write the
// folder finds it as it was, with no -shm or -wal left beside the file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "ExtractInfo.h"
#include "OrdellaDll.h"
#include "ViewTools.h"

namespace {

namespace fs = vt::fs;

class ReadOnlyDb : public ::testing::Test {
 protected:
  void SetUp() override {
    m_plant = m_tools.dir() / "plant";
    fs::create_directory(m_plant);
    fs::permissions(m_tools.dir(), fs::perms(0755));
    fs::permissions(m_plant, fs::perms(0755));
    m_path = "Provider=SQLite;Data Source=" + (m_plant / "plant.db").string();
    COrdellaDll dll;
    CString error;
    ASSERT_TRUE(dll.InitializeData(CString(m_path.c_str()), "LS", 2, 2, 1000, error)) << error.GetString();
    CExtractInfo info;
    info.csEventName = "周期采样";
    info.csTagName = "FIC101";
    info.nTagType = kTagInt;
    for (int i = 0; i < 3; ++i) {
      info.tRecord = CTime(2008, 3, 18, 8, 0, i);
      info.nValue = i;
      ASSERT_TRUE(dll.AddFields(info, error)) << error.GetString();
    }
    dll.Close();
  }
  // The folder is removed after the test whatever it did to the mode.
  void TearDown() override { fs::permissions(m_plant, fs::perms(0755)); }

  // ordella-view with args, as "nobody" when run as root and asOther.
  vt::Run View(const std::string& args, bool asOther) {
    const fs::path out = m_tools.dir() / "view.out", err = m_tools.dir() / "view.err";
    const std::string as = asOther && geteuid() == 0 ? "runuser -u nobody -- " : "";
    const std::string cmd = "ORDELLA_VIEW_TEST_PATH=" + vt::ShellQuote(m_path) + " LC_ALL=C.UTF-8 " + as +
                            vt::ShellQuote(ORDELLA_VIEW_TOOL) + " " + args +
                            " --format csv --mode db --path-env ORDELLA_VIEW_TEST_PATH --prefix LS >" +
                            vt::ShellQuote(out.string()) + " 2>" + vt::ShellQuote(err.string());
    const int raw = std::system(cmd.c_str());
    vt::Run r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    r.out = vt::ReadFile(out);
    r.err = vt::ReadFile(err);
    return r;
  }

  std::set<std::string> PlantFiles() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(m_plant)) names.insert(e.path().filename().string());
    return names;
  }

  vt::ToolFolder m_tools;
  fs::path m_plant;
  std::string m_path;
};

TEST_F(ReadOnlyDb, AUserWhoMayNotWriteTheFolderListsAndQueriesIt) {
  ASSERT_EQ(PlantFiles(), std::set<std::string>{"plant.db"});
  fs::permissions(m_plant, fs::perms(0555));
  const vt::Run list = View("list", true);
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.err, "");
  EXPECT_NE(list.out.find("2008.03.18 08:00:00"), std::string::npos) << list.out;
  const vt::Run query = View("query", true);
  EXPECT_EQ(query.status, 0) << query.err;
  EXPECT_NE(query.out.find("FIC101"), std::string::npos) << query.out;
  EXPECT_NE(query.out.find("08:00:02"), std::string::npos) << query.out;
  EXPECT_EQ(PlantFiles(), std::set<std::string>{"plant.db"});
}

TEST_F(ReadOnlyDb, AUserWhoMayWriteTheFolderFindsItAsItWas) {
  const fs::file_time_type written = fs::last_write_time(m_plant / "plant.db");
  const vt::Run list = View("list", false);
  EXPECT_EQ(list.status, 0) << list.err;
  const vt::Run query = View("query", false);
  EXPECT_EQ(query.status, 0) << query.err;
  EXPECT_NE(query.out.find("FIC101"), std::string::npos) << query.out;
  EXPECT_EQ(PlantFiles(), std::set<std::string>{"plant.db"});
  EXPECT_EQ(fs::last_write_time(m_plant / "plant.db"), written);
}

}  // namespace
