// SetKRB in a build without the settings dialogs: there is nothing to show.
#include "KRB.h"

int CKRB::SetKRB(CString&, CString&, UINT&, UINT&, UINT&) {
  m_bPasswordSet = 0;
  m_csPassword.Empty();
  TRACE("CKRB::SetKRB: this build has no settings dialog\n");
  return FALSE;
}
