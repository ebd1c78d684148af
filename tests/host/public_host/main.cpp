// A host built from the public headers alone, linked to Ordella::ordella
// alone: records one record into FOLDER/rec, has Close raise the file
// error that a folder turned into a file gives, catches it, and closes
// again once the folder can be made. GetLastError follows each call; run
// without a display, SetKRB is told apart from a cancel.
//
//   public-host FOLDER
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "ExtractInfo.h"
#include "OrdellaDll.h"

int HostNamesInUse();

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "public-host: %s\n", what);
  return 1;
}

bool LastErrorIs(COrdellaDll& store, int code, const CString& text) {
  CString why("stale");
  const int got = store.GetLastError(why);
  if (got == code && why == text) return true;
  std::fprintf(stderr, "public-host: GetLastError %d \"%s\", not %d \"%s\"\n", got, why.GetString(), code,
               text.GetString());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return Fail("usage: public-host FOLDER");
  if (HostNamesInUse() != 4104) return Fail("the host's own names");
  const std::filesystem::path folder = std::filesystem::path(argv[1]) / "rec";

  COrdellaDll store;
  CString error;
  if (!LastErrorIs(store, COrdellaDll::kOk, "")) return Fail("a new store");
  CExtractInfo r;
  r.csEventName = "EVT";
  r.csTagName = "TAG";
  r.nTagType = kTagInt;
  r.nValue = 7;
  r.tRecord = CTime::GetCurrentTime();
  if (store.AddFields(r, error)) return Fail("AddFields before InitializeData");
  if (error.IsEmpty() || !LastErrorIs(store, COrdellaDll::kFailed, error)) return Fail("AddFields too early");
  CString modeError;
  if (store.InitializeData(folder.c_str(), "HOST", 3, 2, 10, modeError)) return Fail("record mode 3 taken");
  if (modeError.IsEmpty() || modeError == error || !LastErrorIs(store, COrdellaDll::kFailed, modeError))
    return Fail("record mode 3");
  if (!store.InitializeData(folder.c_str(), "HOST", 1, 2, 10, error)) return Fail("InitializeData");
  if (!LastErrorIs(store, COrdellaDll::kOk, "")) return Fail("InitializeData");
  if (!store.AddFields(r, error)) return Fail("AddFields");
  if (!LastErrorIs(store, COrdellaDll::kOk, "")) return Fail("AddFields");

  // The buffered line cannot go where the folder was.
  std::filesystem::remove_all(folder);
  std::ofstream(folder) << "a file where the folder was";
  bool raised = false;
  try {
    store.Close();
  } catch (CFileException* e) {
    char text[256] = "";
    raised = e->GetErrorMessage(text, sizeof text) && text[0] != '\0';
    e->Delete();
  } catch (const ado::_com_error& e) {
    // Not raised in text mode; its text comes from the data-access library,
    // which the one target links.
    std::fprintf(stderr, "public-host: %s %s\n", e.ErrorMessage(), e.Description().GetString());
    return 1;
  }
  if (!raised) return Fail("Close raised no CFileException with a text");
  if (!LastErrorIs(store, COrdellaDll::kRaised, "")) return Fail("the raising Close");

  std::filesystem::remove(folder);
  if (!store.Close()) return Fail("the second Close");
  if (!LastErrorIs(store, COrdellaDll::kOk, "")) return Fail("the second Close");

  // No display: FALSE, as a cancel is, but told apart (the dialogs' library
  // is installed beside the library, or in a build without it, missing).
  CString path("/keep"), prefix("KRB");
  UINT mode = 1, period = 8, keep = 5;
  if (store.SetKRB(path, prefix, mode, period, keep)) return Fail("SetKRB without a display");
  CString why;
  const int code = store.GetLastError(why);
  if ((code != COrdellaDll::kNoDisplay && code != COrdellaDll::kNoDialogLibrary) || why.IsEmpty() || path != "/keep")
    return Fail("SetKRB without a display: no reason told");
  int files = 0;
  for (const auto& f : std::filesystem::directory_iterator(folder)) files += f.path().extension() == ".KRB";
  if (files != 1) return Fail("no record set");
  // An error of the data-access library, as a host would report one.
  const ado::_com_error e(static_cast<long>(0x80004005L), "SQLite", "disk I/O error");
  if (std::strcmp(e.ErrorMessage(), "Unspecified error") != 0) return Fail("_com_error::ErrorMessage");
  std::printf("recorded, raised and caught; SetKRB without a display: %s\n", why.GetString());
  return 0;
}
