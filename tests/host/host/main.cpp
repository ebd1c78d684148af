// A host written against the installed headers only.
#include <cstdio>

#include "ExtractInfo.h"
#include "OrdellaDll.h"

// Binds a store to the target in argv[1], hands it one record, closes it and prints the table
// name, which is read only after Close. Exits 2 without an argument, or 1 with the reason on
// stderr when a store call fails.
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  COrdellaDll store;
  CString error;
  if (!store.InitializeData(argv[1], "HOST", 1, 2, 10, error)) {
    std::fprintf(stderr, "InitializeData: %s\n", static_cast<LPCTSTR>(error));
    return 1;
  }
  CExtractInfo rec;
  rec.csEventName = "ALM1";
  rec.csTagName = "FIC101";
  rec.nTagType = 2;
  rec.tRecord = CTime::GetCurrentTime();
  rec.nValue = 25;
  if (!store.AddFields(rec, error)) {
    std::fprintf(stderr, "AddFields: %s\n", static_cast<LPCTSTR>(error));
    return 1;
  }
  store.Close();
  std::printf("%s\n", static_cast<LPCTSTR>(store.GetTableName()));
  return 0;
}
