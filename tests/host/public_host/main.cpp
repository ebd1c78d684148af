// A host built from the public headers alone, linked to Ordella::ordella
// alone: records one record into FOLDER/rec, has Close raise the file
// error that a folder turned into a file gives, catches it, and closes
// again once the folder can be made.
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return Fail("usage: public-host FOLDER");
  if (HostNamesInUse() != 4104) return Fail("the host's own names");
  const std::filesystem::path folder = std::filesystem::path(argv[1]) / "rec";

  COrdellaDll store;
  CString error;
  if (!store.InitializeData(folder.c_str(), "HOST", 1, 2, 10, error)) return Fail("InitializeData");
  CExtractInfo r;
  r.csEventName = "EVT";
  r.csTagName = "TAG";
  r.nTagType = kTagInt;
  r.nValue = 7;
  r.tRecord = CTime::GetCurrentTime();
  if (!store.AddFields(r, error)) return Fail("AddFields");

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

  std::filesystem::remove(folder);
  if (!store.Close()) return Fail("the second Close");
  const CString name = store.GetTableName();
  int files = 0;
  for (const auto& f : std::filesystem::directory_iterator(folder)) files += f.path().extension() == ".KRB";
  if (files != 1) return Fail("no record set");
  // An error of the data-access library, as a host would report one.
  const ado::_com_error e(static_cast<long>(0x80004005L), "SQLite", "disk I/O error");
  if (std::strcmp(e.ErrorMessage(), "Unspecified error") != 0) return Fail("_com_error::ErrorMessage");
  std::printf("recorded, raised and caught; %s\n", name.IsEmpty() ? "closed" : name.GetString());
  return 0;
}
