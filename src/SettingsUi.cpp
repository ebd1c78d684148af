// CKRB::SetKRB: loads the settings UI and hands it the five settings.
#include "SettingsUi.h"

#include <mutex>

#include "KRB.h"
#include "OrdellaDll.h"
#include "framework/SharedLibrary.h"

namespace {

// An object of this module, for finding the module's folder.
const char kHere = 0;

}  // namespace

OrdellaUiSetKrbFn LoadSettingsUi(const CString& folder, CString* pWhy) {
  const CString path = folder + "/" + ORDELLA_UI_LIBRARY;
  fw::SharedLibrary lib;
  CString why;
  // The display toolkit cannot be unloaded cleanly: once loaded, it stays.
  if (!lib.Open(path.GetString(), TRUE, &why)) {
    if (pWhy) *pWhy = path + ": " + why;
    return nullptr;
  }
  void* p = lib.Symbol(ORDELLA_UI_SET_KRB, &why);
  if (!p) {
    if (pWhy) *pWhy = path + ": " + why;
    return nullptr;
  }
  return reinterpret_cast<OrdellaUiSetKrbFn>(p);
}

OrdellaUiSetKrbFn SettingsUi(CString* pWhy) {
  static std::mutex s_mutex;
  static OrdellaUiSetKrbFn s_pfn = nullptr;
  std::lock_guard<std::mutex> lock(s_mutex);
  // A failure is not remembered: the library may be installed later.
  if (!s_pfn) s_pfn = LoadSettingsUi(fw::ModuleFolder(&kHere), pWhy);
  return s_pfn;
}

int CKRB::SetKRB(CString& strSavePath, CString& strPrefix, UINT& uSaveType, UINT& uPeriod, UINT& uFileNum) {
  // Whatever happens below, the password of an earlier call is gone.
  m_bPasswordSet = 0;
  SecureClear(m_csPassword);
  CString why;
  const OrdellaUiSetKrbFn pfn = SettingsUi(&why);
  if (!pfn) {
    TRACE("CKRB::SetKRB: the settings dialog is not installed: %s\n", why.GetString());
    m_nLastError = COrdellaDll::kNoDialogLibrary;
    m_csLastError = "设置对话框的库不能加载: " + why;
    return FALSE;
  }
  why.Empty();
  switch (pfn(&strSavePath, &strPrefix, &uSaveType, &uPeriod, &uFileNum, &m_csPassword, &m_bPasswordSet, &why)) {
    case kUiAccepted:
      m_nLastError = COrdellaDll::kOk;
      m_csLastError.Empty();
      return TRUE;
    case kUiNoDisplay:
      m_nLastError = COrdellaDll::kNoDisplay;
      m_csLastError = "设置对话框不能显示: " + why;
      return FALSE;
    default:
      m_nLastError = COrdellaDll::kCancelled;
      m_csLastError = "设置对话框已取消";
      return FALSE;
  }
}
