// ordella-view on a PostgreSQL failover pair (ORDELLA_TEST_PG_HA, from
// scripts/pg-ha-test-cluster): what a recorder stored through the pair is
// read back with the host list, with the URI its manager prints, and from
// the standby when it is listed first and any node will do for reading.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "ExtractInfo.h"
#include "OrdellaDll.h"
#include "ViewTools.h"
#include "dataaccess/ConnectionString.h"

namespace {

class PairView : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* list = std::getenv("ORDELLA_TEST_PG_HA");
    const char* uri = std::getenv("ORDELLA_TEST_PG_HA_URI");
    if (!list || !*list || !uri || !*uri)
      GTEST_SKIP() << "ORDELLA_TEST_PG_HA is not set: start a pair with scripts/pg-ha-test-cluster start";
    m_list = list;
    m_uri = uri;
    m_prefix = "PV" + std::to_string(getpid() % 100000);
    const std::string conn = m_list + ";Spool=" + (m_tools.dir() / "spool").string();
    COrdellaDll dll;
    CString error;
    ASSERT_TRUE(dll.InitializeData(CString(conn.c_str()), CString(m_prefix.c_str()), 2, 2, 1000, error))
        << error.GetString();
    CExtractInfo info;
    info.csEventName = "周期采样";
    info.csTagName = "FIC101";
    info.nTagType = kTagInt;
    for (int i = 0; i < 3; ++i) {
      info.tRecord = CTime(2008, 3, 18, 8, 0, i);
      info.nValue = 700 + i;
      ASSERT_TRUE(dll.AddFields(info, error)) << error.GetString();
    }
    ASSERT_TRUE(dll.Close());
  }

  vt::Run Query(const std::string& path) {
    const vt::fs::path out = m_tools.dir() / "view.out", err = m_tools.dir() / "view.err";
    const std::string cmd = "ORDELLA_VIEW_TEST_PATH=" + vt::ShellQuote(path) + " LC_ALL=C.UTF-8 " +
                            vt::ShellQuote(ORDELLA_VIEW_TOOL) +
                            " query --quiet --format csv --mode db --path-env ORDELLA_VIEW_TEST_PATH --prefix " +
                            m_prefix + " >" + vt::ShellQuote(out.string()) + " 2>" + vt::ShellQuote(err.string());
    const int raw = std::system(cmd.c_str());
    vt::Run r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    r.out = vt::ReadFile(out);
    r.err = vt::ReadFile(err);
    return r;
  }

  vt::ToolFolder m_tools;
  std::string m_list, m_uri, m_prefix;
};

TEST_F(PairView, ReadsWhatWasStoredThroughEachFormAndFromTheStandby) {
  // The host list with its ports swapped and no session attributes: the
  // first listed answers, which is the standby when the primary is the
  // first in the pair's own string.
  ado::ConnectionProperties p;
  CString why;
  ASSERT_TRUE(ado::ParseConnectionString(m_list, p, why));
  const std::string ports = *p.Find("port");
  const size_t comma = ports.find(',');
  ASSERT_NE(comma, std::string::npos) << ports;
  p.Set("port", ports.substr(comma + 1) + "," + ports.substr(0, comma));
  p.Set("target session attrs", "any");
  std::string swapped;
  for (const auto& [k, v] : p.items()) swapped += k + "=" + ado::QuoteConnectionValue(v) + ";";

  const struct {
    const char* what;
    std::string path;
  } kCases[] = {
      {"host list", m_list},
      {"URI", "Provider=PostgreSQL;Data Source=" + ado::QuoteConnectionValue(m_uri)},
      {"the other node first", swapped},
  };
  for (const auto& c : kCases) {
    // A standby has the rows' WAL once the commit returned, and shows them
    // once it has replayed it, a moment later.
    vt::Run r;
    for (int i = 0; i < 50; ++i) {
      r = Query(c.path);
      if (r.status == 0 && r.out.find("702") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    for (const char* v : {",700", ",701", ",702"})
      EXPECT_NE(r.out.find(v), std::string::npos) << c.what << ": " << r.out;
  }
}

}  // namespace
