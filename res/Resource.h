// Ids of the library's dialog resources and of their controls. The numbers
// are part of the dialogs' contract: code and tests address controls by them.
#pragma once

#define IDD_SETTAGTOEVENTFILE_DIALOG 193
#define IDD_PASSWORD_DIALOG 194

// Output settings dialog (193).
#define IDC_BROWSE 1164
#define IDC_TESTCONNECT 1166
#define IDC_RADIO_TEXT 1362
#define IDC_RADIO_DATABASE 1363
#define IDC_EDIT_SAVEPATH 1364
#define IDC_RADIO_2HOURS 1365
#define IDC_RADIO_4HOURS 1366
#define IDC_RADIO_8HOURS 1367
#define IDC_CHECK_AUTODELETE 1374
#define IDC_EDIT_KEEPNUM 1375
#define IDC_STATIC_KEEPUNIT 1376
#define IDC_BUTTON_OK 1377
#define IDC_EDIT_PREFIX 1378
#define IDC_RADIO_16HOURS 1379
#define IDC_RADIO_24HOURS 1380

// Password dialog (194).
#define IDC_EDIT_PASSWORD 1381
