// The two tools as a user runs them, for the tests of ordella-view: each
// run in a shell with the save path in an environment variable (so no
// password stands on a command line), its status, standard output and
// standard error kept. A temporary folder per test, removed after it.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace vt {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// "a'b" => "'a'\''b'"
inline std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Switches the process's zone (TZ, which the tools run inherit) for one
// test, and back.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    const char* old = std::getenv("TZ");
    m_bHad = old != nullptr;
    if (old) m_old = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (m_bHad)
      setenv("TZ", m_old.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;

 private:
  bool m_bHad = false;
  std::string m_old;
};

struct Run {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

class ToolFolder {
 public:
  ToolFolder() {
    std::random_device rd;
    m_dir = fs::temp_directory_path() / ("ordella-view-test-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(m_dir);
  }
  ~ToolFolder() {
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
  const fs::path& dir() const { return m_dir; }

  // Runs `tool args` with ORDELLA_VIEW_TEST_PATH=path in its environment and
  // stdin from `input` (a file) when given.
  Run Tool(const char* tool, const std::string& args, const std::string& path, const std::string& input = "") {
    const fs::path out = m_dir / "run.out", err = m_dir / "run.err";
    std::string cmd = "ORDELLA_VIEW_TEST_PATH=" + ShellQuote(path) + " LC_ALL=C.UTF-8 " + ShellQuote(tool) + " " +
                      args + " >" + ShellQuote(out.string()) + " 2>" + ShellQuote(err.string());
    if (!input.empty()) cmd += " <" + ShellQuote(input);
    const int raw = std::system(cmd.c_str());
    Run r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
  }

 private:
  fs::path m_dir;
};

}  // namespace vt
