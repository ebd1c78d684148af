// Reading the save path as both tools do: a file's bytes as one string, in
// database mode its lines joined into pairs; a variable taken out of the
// environment for good, so that /proc no longer shows it; and the process
// keeping its memory from other processes once it holds a password.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Options.h"

namespace {

namespace fs = std::filesystem;

// Set by the test's registration, so that it stands in the environment the
// process started with.
constexpr const char* kVariable = "ORDELLA_TEST_SAVE_PATH";
constexpr const char* kSecret = "env-s3cret-77";

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class SavePath : public ::testing::Test {
 protected:
  SavePath() : m_file(fs::temp_directory_path() / ("ordella-save-path-" + std::to_string(::getpid()))) {}
  ~SavePath() override { fs::remove(m_file); }

  bool Load(const std::string& bytes, UINT uSaveType, std::string& path, std::string& error) {
    std::ofstream(m_file, std::ios::binary) << bytes;
    return LoadSavePath(m_file.string(), "", uSaveType, path, error);
  }

  fs::path m_file;
};

TEST_F(SavePath, AFileIsOneStringWithItsLastLineEndDropped) {
  static const struct {
    const char* name;
    const char* bytes;
    UINT uSaveType;
    const char* path;
  } kCases[] = {
      {"LF at the end", "Provider=SQLite;Data Source=a.db\n", 2, "Provider=SQLite;Data Source=a.db"},
      {"CR LF at the end", "Provider=SQLite;Data Source=a.db\r\n", 2, "Provider=SQLite;Data Source=a.db"},
      {"no line end", "Provider=SQLite", 2, "Provider=SQLite"},
      {"only the last line end", "Provider=SQLite\n\n", 2, "Provider=SQLite;"},
      {"pairs one a line", "Provider=PostgreSQL\nHost=h\r\nPassword='a\nb'\n", 2,
       "Provider=PostgreSQL;Host=h;Password='a\nb'"},
      {"a folder keeps its bytes", "/var/rec\nords\r\n", 1, "/var/rec\nords"},
      {"empty", "", 2, ""},
  };
  for (const auto& c : kCases) {
    std::string path = "earlier", error;
    ASSERT_TRUE(Load(c.bytes, c.uSaveType, path, error)) << c.name << ": " << error;
    EXPECT_EQ(c.path, path) << c.name;
  }
  // Longer than one read.
  const std::string big = "Provider=SQLite;Data Source=" + std::string(10000, 'd') + ".db";
  std::string path, error;
  ASSERT_TRUE(Load(big + "\r\n", 2, path, error)) << error;
  EXPECT_EQ(big, path);
}

TEST_F(SavePath, AFileThatCannotBeReadIsNamed) {
  std::string path, error;
  EXPECT_FALSE(LoadSavePath((m_file / "missing").string(), "", 2, path, error));
  EXPECT_NE(error.find("--path-file: cannot read " + (m_file / "missing").string()), std::string::npos) << error;
}

TEST_F(SavePath, AVariableIsTakenOutOfTheEnvironment) {
  const fs::path environ = "/proc/self/environ";
  ASSERT_NE(ReadAll(environ).find(kSecret), std::string::npos) << "run through ctest, which sets " << kVariable;
  std::string path, error;
  ASSERT_TRUE(LoadSavePath("", kVariable, 2, path, error)) << error;
  EXPECT_EQ("Password=" + std::string(kSecret), path);
  EXPECT_EQ(nullptr, std::getenv(kVariable));
  EXPECT_EQ(ReadAll(environ).find(kSecret), std::string::npos) << "the value still stands where the process began";
  EXPECT_EQ(0, ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0)) << "the process can still be dumped";

  // Once taken, it is gone.
  path.clear();
  EXPECT_FALSE(LoadSavePath("", kVariable, 2, path, error));
  EXPECT_NE(error.find(std::string(kVariable) + " is not set"), std::string::npos) << error;
  EXPECT_EQ("", path);
}

}  // namespace
