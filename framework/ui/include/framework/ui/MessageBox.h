// AfxMessageBox: a modal message with an icon and an OK button, owned by the
// active window. Returns IDOK, or 0 when no message could be shown (no
// display), with a trace saying why. UI thread only.
#pragma once

#include "framework/ui/WinTypes.h"

#define MB_OK 0x00000000L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONINFORMATION 0x00000040L
#define MB_ICONASTERISK MB_ICONINFORMATION

FW_UI_API int AfxMessageBox(LPCTSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);
