// How the store finds the settings UI library: beside its own module, by its
// versioned entry point; what SetKRB says when the library is missing or is
// not the one it needs; and the framework's loader calls below it.
// White-box: the store's loader and members.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "KRB.h"
#include "OrdellaDll.h"
#include "SettingsUi.h"
#include "framework/SharedLibrary.h"

namespace {

std::string g_traces;
void Sink(void*, const char* text) { g_traces += text; }

const int kInThisProgram = 0;

std::string ThisProgramsFolder() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  return std::filesystem::path(std::string(buf, n)).parent_path().string();
}

TEST(ModuleFolder, IsTheFolderOfTheModuleHoldingTheAddress) {
  EXPECT_EQ(std::string(fw::ModuleFolder(&kInThisProgram).GetString()), ThisProgramsFolder());
  // A function of the framework library lies in that library's folder.
  EXPECT_EQ(std::string(fw::ModuleFolder(reinterpret_cast<const void*>(&fw::ModuleFolder)).GetString()),
            std::filesystem::path(ORDELLA_FRAMEWORK_FILE).parent_path().string());
  int onTheStack = 0;
  EXPECT_TRUE(fw::ModuleFolder(&onTheStack).IsEmpty());
  EXPECT_TRUE(fw::ModuleFolder(nullptr).IsEmpty());
}

TEST(SharedLibrary, SaysWhyALibraryOrASymbolIsMissing) {
  fw::SharedLibrary lib;
  CString why;
  EXPECT_FALSE(lib.Open("/nonexistent/libnothing.so.1", FALSE, &why));
  EXPECT_FALSE(lib.IsOpen());
  EXPECT_NE(std::string(why.GetString()).find("libnothing.so.1"), std::string::npos) << why.GetString();
  EXPECT_EQ(lib.Symbol("anything", &why), nullptr);

  ASSERT_TRUE(lib.Open(ORDELLA_FRAMEWORK_FILE, FALSE, &why)) << why.GetString();
  EXPECT_EQ(lib.Symbol("no_such_symbol_here", &why), nullptr);
  EXPECT_NE(std::string(why.GetString()).find("no_such_symbol_here"), std::string::npos) << why.GetString();
  lib.Close();
  EXPECT_FALSE(lib.IsOpen());
}

// Each folder as SetKRB would find it: its trace or the dialog's answer.
TEST(SettingsUiLoader, LoadsOnlyTheLibraryWithTheVersionedEntry) {
  const std::string empty = testing::TempDir() + "ordella-no-ui-" + std::to_string(getpid());
  std::filesystem::create_directories(empty);
  struct Case {
    std::string folder;
    bool bLoads;
    const char* why;  // part of the reason when it does not load
  } cases[] = {
      {empty, false, ORDELLA_UI_LIBRARY},
      {ORDELLA_WITHOUT_ENTRY_DIR, false, "no entry point named " ORDELLA_UI_SET_KRB},
      {ORDELLA_UI_DIR, true, ""},
  };
  for (const Case& c : cases) {
    CString why;
    const OrdellaUiSetKrbFn pfn = LoadSettingsUi(c.folder.c_str(), &why);
    EXPECT_EQ(pfn != nullptr, c.bLoads) << c.folder << ": " << why.GetString();
    if (!c.bLoads) {
      EXPECT_NE(std::string(why.GetString()).find(c.why), std::string::npos) << why.GetString();
      EXPECT_NE(std::string(why.GetString()).find(c.folder), std::string::npos) << why.GetString();
      continue;
    }
    // The real dialog, with no display: it refuses and changes nothing.
    CString path("/keep"), prefix("KRB"), password("old");
    UINT mode = 1, period = 8, keep = 5;
    LONG bSet = 1;
    CString noDisplay;
    EXPECT_EQ(pfn(&path, &prefix, &mode, &period, &keep, &password, &bSet, &noDisplay), kUiNoDisplay);
    EXPECT_FALSE(noDisplay.IsEmpty());
    EXPECT_EQ(path, "/keep");
    EXPECT_EQ(prefix, "KRB");
    EXPECT_EQ(mode + period + keep, 14u);
    EXPECT_EQ(bSet, 0);
    EXPECT_TRUE(password.IsEmpty());
  }
  std::filesystem::remove_all(empty);
}

// This program has no settings UI beside it: SetKRB says so, forgets the
// password and leaves the values, every time it is asked.
TEST(SettingsUiLoader, SetKRBWithoutTheLibraryTracesWhereItLooked) {
  fw::SetTraceSink(&Sink, nullptr);
  CKRB krb;
  for (int k = 0; k < 2; ++k) {
    g_traces.clear();
    krb.m_csPassword = "old-pw";
    krb.m_bPasswordSet = 1;
    CString path("/keep"), prefix("KRB");
    UINT mode = 1, period = 8, keep = 5;
    EXPECT_EQ(krb.SetKRB(path, prefix, mode, period, keep), FALSE);
    EXPECT_EQ(krb.GetSQLPassword(), "");
    EXPECT_TRUE(krb.m_csPassword.IsEmpty());
    EXPECT_EQ(path, "/keep");
    EXPECT_NE(g_traces.find("settings dialog is not installed"), std::string::npos) << g_traces;
    EXPECT_NE(g_traces.find(ThisProgramsFolder() + "/" ORDELLA_UI_LIBRARY), std::string::npos) << g_traces;
    // What GetLastError hands the host: the missing file, apart from a cancel.
    EXPECT_EQ(krb.m_nLastError, COrdellaDll::kNoDialogLibrary);
    EXPECT_NE(std::string(krb.m_csLastError.GetString()).find(ThisProgramsFolder() + "/" ORDELLA_UI_LIBRARY),
              std::string::npos)
        << krb.m_csLastError.GetString();
  }
  fw::SetTraceSink(nullptr, nullptr);
}

}  // namespace
