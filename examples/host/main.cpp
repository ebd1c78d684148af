// A host of the Ordella library: binds a store to a save folder (or, with a
// connection string, a database), hands it records and closes it.
//
//   ordella-host SAVE_PATH [PREFIX]
//
// The library's texts are code page 936 bytes. This source is UTF-8: the
// Chinese names are converted with fw::Utf8ToCp936, and what the library
// says is converted to the terminal's encoding before it is printed.
#include <clocale>
#include <cstdio>
#include <string>

#include "ExtractInfo.h"
#include "OrdellaDll.h"  // with what the library raises (OrdellaExceptions.h)
#include "framework/Codepage.h"

namespace {

void Say(const char* what, const CString& text) {
  std::fprintf(stderr, "ordella-host: %s: %s\n", what, fw::Cp936ToLocale(text.view()).c_str());
}

CExtractInfo Record(const char* eventUtf8, const char* tagUtf8, int type) {
  CExtractInfo r;
  r.csEventName = fw::Utf8ToCp936(eventUtf8);
  r.csTagName = fw::Utf8ToCp936(tagUtf8);
  r.nTagType = type;
  r.tRecord = CTime::GetCurrentTime();
  return r;
}

// AddFields and Close report file and database failures that are not the
// store's own checks as exceptions: a CFileException* (to be Delete()d) and
// ado::_com_error. Runs `step` and reports those; false when one came.
template <class Step>
bool Guarded(const char* what, Step step) {
  try {
    return step();
  } catch (CFileException* e) {
    char text[512] = "";
    e->GetErrorMessage(text, sizeof text);
    Say(what, CString(text));
    e->Delete();
  } catch (const ado::_com_error& e) {
    Say(what, e.Description());
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "");  // the terminal's encoding, for what is printed
  if (argc < 2) {
    std::fprintf(stderr, "usage: ordella-host SAVE_PATH [PREFIX]\n");
    return 2;
  }
  const CString savePath = fw::LocaleToCp936(argv[1]);
  const CString prefix = argc > 2 ? fw::LocaleToCp936(argv[2]) : CString("HOST");
  // Record mode 2 (database) for a connection string, 1 (text files) else.
  const UINT mode = std::string(argv[1]).find("Provider=") == std::string::npos ? 1 : 2;

  COrdellaDll store;
  CString error;
  if (!store.InitializeData(savePath, prefix, mode, 2 /*hours a set*/, 100 /*sets kept*/, error)) {
    Say("InitializeData", error);
    return 1;
  }

  CExtractInfo alarm = Record("报警", "FIC101", 2);
  alarm.nValue = 25;
  CExtractInfo level = Record("周期采样", "1号罐液位", 3);
  level.dValue = 3.75;
  CExtractInfo pump = Record("泵启停", "P101.RUN", 1);
  pump.bValue = TRUE;
  CExtractInfo state = Record("工况", "UNIT1.STATE", 4);
  state.csValue = fw::Utf8ToCp936("正常");

  int stored = 0;
  for (CExtractInfo* r : {&alarm, &level, &pump, &state}) {
    const bool ok = Guarded("AddFields", [&] {
      if (store.AddFields(*r, error)) return true;
      Say("AddFields", error);
      return false;
    });
    stored += ok ? 1 : 0;
  }
  const CString where = store.GetTableName();
  if (!Guarded("Close", [&] { return store.Close() != FALSE; })) return 1;
  std::printf("%d records in %s\n", stored, fw::Cp936ToLocale(where.view()).c_str());
  return stored == 4 ? 0 : 1;
}
