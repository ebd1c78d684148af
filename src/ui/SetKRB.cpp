// The settings UI library's one entry: SetKRB's dialog on the store's five
// settings and its two password members.
#include <type_traits>

#include "../SettingsUi.h"
#include "SetTagToEventFileDlg.h"

extern "C" __attribute__((visibility("default"))) int ordella_ui_set_krb_v2(CString* pSavePath, CString* pPrefix,
                                                                            UINT* pSaveType, UINT* pPeriod,
                                                                            UINT* pFileNum, CString* pPassword,
                                                                            LONG* pPasswordSet, CString* pWhy) {
  if (!pSavePath || !pPrefix || !pSaveType || !pPeriod || !pFileNum || !pPassword || !pPasswordSet || !pWhy)
    return kUiCancelled;
  return RunSettingsDialog(*pSavePath, *pPrefix, *pSaveType, *pPeriod, *pFileNum, *pPassword, *pPasswordSet, *pWhy);
}

// The entry's type is the one the store calls through.
static_assert(std::is_same_v<decltype(&ordella_ui_set_krb_v2), OrdellaUiSetKrbFn>);
