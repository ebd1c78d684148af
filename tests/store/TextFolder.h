// A temporary save folder for text-mode store tests, with what they read
// back from it: the file names and the bytes that landed.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ExtractInfo.h"
#include "OrdellaDll.h"
#include "Records.h"
#include "framework/Framework.h"

namespace fs = std::filesystem;

// Columns are 50, 30, 10 and 25 bytes wide, counting two bytes a character as in code page 936:
// 事件名 takes 6, plus 44 spaces. The last column is unpadded.
inline const std::string kHeader = "事件名" + std::string(44, ' ') + "位号名" + std::string(24, ' ') + "位号类型" +
                                   std::string(2, ' ') + "记录时间" + std::string(17, ' ') + "位号值\r\n";

inline CExtractInfo IntRec(CTime t, int v = 25) {
  CExtractInfo r = Rec("ALM1", "FIC101", 2, t);
  r.nValue = v;
  return r;
}

// `s` must not exceed `w` bytes, since the unsigned difference would wrap; "ALM1" at 50 gains 46
// spaces.
inline std::string Pad(const std::string& s, size_t w) { return s + std::string(w - s.size(), ' '); }

// Collects traces while a test runs.
struct TraceLog {
  TraceLog() { fw::SetTraceSink(&TraceLog::Sink, this); }
  // The sink holds a raw `this`, so it is unhooked before `text` is destroyed.
  ~TraceLog() { fw::SetTraceSink(nullptr, nullptr); }
  static void Sink(void* self, const char* text) { static_cast<TraceLog*>(self)->text += text; }
  std::string text;
};

class TextStore : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ordella-store-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    m_dir = tmpl;
    // Only named here, not created, so a test can see whether the store makes it.
    m_folder = CString((m_dir.string() + "/rec").c_str());
  }
  void TearDown() override { fs::remove_all(m_dir); }

  int Init(COrdellaDll& s, UINT period = 2, UINT keep = 100, const char* prefix = "AB") {
    return s.InitializeData(m_folder, prefix, 1, period, keep, m_error);
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    // directory_iterator throws on a missing folder; no folder counts as no files.
    if (!fs::exists(m_dir / "rec")) return names;
    for (const auto& e : fs::directory_iterator(m_dir / "rec")) names.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Bytes(const std::string& name) const {
    // Binary keeps each \r\n as written; a missing file reads as an empty string.
    std::ifstream in(m_dir / "rec" / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void Touch(const std::string& name) const {
    fs::create_directories(m_dir / "rec");
    // Replaces an existing file's content with a known line.
    std::ofstream(m_dir / "rec" / name) << "kept\r\n";
  }

  fs::path m_dir;
  CString m_folder;
  CString m_error;
};
