// The settings dialogs live in a library of their own, which brings the
// display stack with it. The store loads it from its own folder at the first
// SetKRB, so a host that never shows the dialog needs no display libraries.
// The library exports one C function; its name carries the version of the
// call, and a changed call gets a new name.
#pragma once

#include "framework/String.h"
#include "framework/Types.h"

#ifndef ORDELLA_UI_LIBRARY
#define ORDELLA_UI_LIBRARY "libordella-ui.so.1"
#endif
#define ORDELLA_UI_SET_KRB "ordella_ui_set_krb_v2"

// What the settings UI's entry came to.
enum OrdellaUiResult {
  kUiCancelled = 0,
  kUiAccepted = 1,
  kUiNoDisplay = 2,  // no dialog could be shown; *pWhy says why
};

// Shows the settings dialog on the five values; on OK writes them back with
// the password the connection test tried, sets *pPasswordSet to 1 and
// returns kUiAccepted. Otherwise the values stay untouched.
extern "C" typedef int (*OrdellaUiSetKrbFn)(CString* pSavePath, CString* pPrefix, UINT* pSaveType, UINT* pPeriod,
                                            UINT* pFileNum, CString* pPassword, LONG* pPasswordSet, CString* pWhy);

// Loads ORDELLA_UI_LIBRARY from folder and finds its entry; null with the
// reason in *pWhy when the file is missing, cannot be loaded or lacks the
// entry. A library that loads stays loaded for the life of the process.
OrdellaUiSetKrbFn LoadSettingsUi(const CString& folder, CString* pWhy);

// The entry of the library beside this module: loaded at the first call
// that finds it, then kept. Safe from any thread.
OrdellaUiSetKrbFn SettingsUi(CString* pWhy);
