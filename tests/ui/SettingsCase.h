// Helpers for driving the settings dialog through the library's facade.
#pragma once

#include <string>

#include "OrdellaDll.h"
#include "Resource.h"
#include "UiTest.h"

namespace uitest {

// The five values that SetKRB exchanges.
struct Settings {
  CString csPath;
  CString csPrefix = "KRB";
  UINT uMode = 1;
  UINT uPeriod = 8;
  UINT uKeep = 10;
};

inline int RunSetKRB(COrdellaDll& dll, Settings& s, Script& script) {
  int nResult = -1;
  script.Run([&] { nResult = dll.SetKRB(s.csPath, s.csPrefix, s.uMode, s.uPeriod, s.uKeep); });
  return nResult;
}

inline bool Checked(int nID) {
  wxWindow* w = Control(nID);
  if (auto* r = dynamic_cast<wxRadioButton*>(w)) return r->GetValue();
  if (auto* c = dynamic_cast<wxCheckBox*>(w)) return c->GetValue();
  ADD_FAILURE() << "no button " << nID;
  return false;
}

inline bool Enabled(int nID) {
  wxWindow* w = Control(nID);
  if (!w) ADD_FAILURE() << "no control " << nID;
  return w && w->IsEnabled();
}

inline CString TextOf(int nID) {
  auto* t = dynamic_cast<wxTextCtrl*>(Control(nID));
  if (!t) ADD_FAILURE() << "no edit " << nID;
  return t ? Cp(t->GetValue()) : CString();
}

// A temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

}  // namespace uitest
