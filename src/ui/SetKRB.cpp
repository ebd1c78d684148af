// CKRB::SetKRB: the settings dialog on the store's five settings.
#include "../KRB.h"
#include "SetTagToEventFileDlg.h"

int CKRB::SetKRB(CString& strSavePath, CString& strPrefix, UINT& uSaveType, UINT& uPeriod, UINT& uFileNum) {
  return RunSettingsDialog(strSavePath, strPrefix, uSaveType, uPeriod, uFileNum, m_csPassword, m_bPasswordSet);
}
