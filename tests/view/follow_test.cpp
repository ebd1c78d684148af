// query --follow against a store that records meanwhile: the records there
// come first, those that land later follow, each once and in order, and
// SIGINT or SIGTERM ends it cleanly (exit 0, everything written). Text
// record sets, SQLite tables, and the PostgreSQL test cluster when there is
// one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ExtractInfo.h"
#include "OrdellaDll.h"
#include "TestDb.h"
#include "ViewTools.h"

// POSIX leaves this declaration to the program. StartFollow hands it to posix_spawn, so a variable
// put in with setenv reaches the tool.
extern char** environ;

namespace {

enum class Mode { kText, kSqlite, kPostgres };

struct Case {
  Mode mode;
  int signal;
};

class Follow : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (GetParam().mode == Mode::kText) {
      m_path = (m_tools.dir() / "rec").string();
    } else {
      std::string skip;
      // When Make gives no database, skip holds the reason and the test body does not run.
      m_db = dt::TestDb::Make(GetParam().mode == Mode::kSqlite ? dt::TestDb::kSqlite : dt::TestDb::kPostgres, &skip);
      if (!m_db) GTEST_SKIP() << skip;
      m_path = m_db->ConnectionString().str();
    }
  }
  // Runs before the members are destroyed, so the tool is gone and the store closed before the
  // database and the folder go. m_pid is above 0 here only when the test ended early with the tool
  // not yet reaped; kill with -1 would signal every process it may.
  ~Follow() override {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    m_dll.Close();
  }
  // Text is 1 and either database 2; StartFollow derives --mode from the same number, so the
  // recorder and the tool agree.
  UINT SaveType() const { return GetParam().mode == Mode::kText ? 1 : 2; }

  // Records values from..to of tag A at the current time through the store
  // that stays open, as a recorder's does, and has them land.
  void Record(int from, int to) {
    CString error;
    // Only the first call opens the store; later ones add to the same open one while the tool
    // reads.
    if (!m_bStarted) {
      ASSERT_TRUE(m_dll.InitializeData(CString(m_path.c_str()), "FO", SaveType(), 2, 1000, error)) << error.GetString();
      m_bStarted = true;
    }
    CExtractInfo info;
    info.csEventName = "E";
    info.csTagName = "A";
    info.nTagType = kTagInt;
    for (int v = from; v <= to; ++v) {
      info.tRecord = CTime::GetCurrentTime();
      info.nValue = v;
      ASSERT_TRUE(m_dll.AddFields(info, error)) << error.GetString();
    }
    ASSERT_TRUE(m_dll.Flush(10000, error)) << error.GetString();
  }

  void StartFollow() {
    const std::string out = (m_tools.dir() / "follow.out").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Standard error has its own file, so a message can't be counted as a row and the test can
    // require that there is none.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Must come before the spawn: the child gets its environment as it stands then.
    setenv("ORDELLA_VIEW_TEST_PATH", m_path.c_str(), 1);
    std::vector<std::string> args = {ORDELLA_VIEW_TOOL,
                                     "query",
                                     "--follow",
                                     "--format",
                                     "csv",
                                     "--prefix",
                                     "FO",
                                     "--mode",
                                     SaveType() == 1 ? "text" : "db",
                                     "--path-env",
                                     "ORDELLA_VIEW_TEST_PATH"};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay unchanged until the spawn; the null
    // pointer after them ends the list.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&m_pid, ORDELLA_VIEW_TOOL, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  // The values of the CSV rows written so far.
  std::vector<std::string> Values() const {
    std::istringstream in(vt::ReadFile(m_tools.dir() / "follow.out"));
    std::vector<std::string> values;
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) values.push_back(line.substr(line.rfind(',') + 1));
    return values;
  }

  // Waits up to ten seconds for n rows.
  std::vector<std::string> WaitForRows(size_t n) const {
    std::vector<std::string> values;
    // On a timeout the rows found so far are returned, so the caller's comparison shows what is
    // missing; more than n rows are returned too, which exposes a repeat.
    for (int i = 0; i < 200 && (values = Values()).size() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return values;
  }

  vt::ToolFolder m_tools;
  std::unique_ptr<dt::TestDb> m_db;
  COrdellaDll m_dll;
  bool m_bStarted = false;
  std::string m_path;
  // Above 0 only while there is a child to reap.
  pid_t m_pid = -1;
};

TEST_P(Follow, PrintsWhatLandsUntilStopped) {
  Record(1, 3);
  StartFollow();
  EXPECT_EQ(WaitForRows(3), (std::vector<std::string>{"1", "2", "3"}));
  Record(4, 6);
  EXPECT_EQ(WaitForRows(6), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
  // Nothing comes twice while nothing lands.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(Values().size(), 6u);

  ASSERT_EQ(kill(m_pid, GetParam().signal), 0);
  int status = 0;
  pid_t done = 0;
  // With WNOHANG waitpid gives 0 while the tool runs; 100 waits of 20 ms make the two seconds. If
  // they run out, m_pid stays set and the destructor kills the tool.
  for (int i = 0; i < 100 && (done = waitpid(m_pid, &status, WNOHANG)) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(done, m_pid) << "still running two seconds after the signal";
  // The child is reaped and its number may be reused, so the destructor must not signal it.
  m_pid = -1;
  // A tool that the signal itself killed fails WIFEXITED; it has to catch the signal and return 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(vt::ReadFile(m_tools.dir() / "follow.out.err"), "");
  // Counted again after the exit, since stopping must neither lose a row nor write one twice.
  EXPECT_EQ(Values().size(), 6u);
}

INSTANTIATE_TEST_SUITE_P(Modes, Follow,
                         ::testing::Values(Case{Mode::kText, SIGINT}, Case{Mode::kText, SIGTERM},
                                           Case{Mode::kSqlite, SIGINT}, Case{Mode::kPostgres, SIGTERM}),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           // Test names must be unique and without punctuation: kText with SIGINT
                           // gives TextSigint.
                           const Mode m = i.param.mode;
                           return std::string(m == Mode::kText     ? "Text"
                                              : m == Mode::kSqlite ? "Sqlite"
                                                                   : "Postgres") +
                                  (i.param.signal == SIGINT ? "Sigint" : "Sigterm");
                         });

}  // namespace
