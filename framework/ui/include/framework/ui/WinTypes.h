// Handles, message numbers and style bits of the windowing interface that
// dialog code written for the original class framework expects. Handles are
// opaque: only the framework's UI library knows what lies behind them.
// Header-only; no state.
#pragma once

#include "framework/Types.h"

#define FW_UI_API __attribute__((visibility("default")))

typedef unsigned long ULONG;
typedef struct HWND__* HWND;
typedef struct HBRUSH__* HBRUSH;

// Dialog results and the standard command ids.
#define IDOK 1
#define IDCANCEL 2
#define IDC_STATIC (-1)

// Messages.
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_KEYDOWN 0x0100
#define WM_CHAR 0x0102
#define WM_COMMAND 0x0111
#define WM_CTLCOLOR 0x0019
#define WM_USER 0x0400
// A notification handled by the control that sent it ("reflected").
#define WM_REFLECT_BASE 0xBC00

#define EM_GETSEL 0x00B0
#define EM_SETSEL 0x00B1
#define EM_REPLACESEL 0x00C2
#define EM_LIMITTEXT 0x00C5

// Control notifications carried by WM_COMMAND.
#define BN_CLICKED 0
#define EN_CHANGE 0x0300
#define EN_UPDATE 0x0400
#define CBN_SELCHANGE 1

// Kinds passed to CtlColor.
#define CTLCOLOR_EDIT 1

// Window styles.
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_SYSMENU 0x00080000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L

// Dialog styles.
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L

// Button styles.
#define BS_PUSHBUTTON 0x0L
#define BS_DEFPUSHBUTTON 0x1L
#define BS_AUTOCHECKBOX 0x3L
#define BS_GROUPBOX 0x7L
#define BS_AUTORADIOBUTTON 0x9L

// Edit styles.
#define ES_LEFT 0x0L
#define ES_PASSWORD 0x20L
#define ES_AUTOHSCROLL 0x80L

// Combo box styles: a drop-down list that offers only its own entries.
#define CBS_DROPDOWNLIST 0x3L

// Combo box results.
#define CB_ERR (-1)

// Static styles.
#define SS_LEFT 0x0L

// Check states.
#define BST_UNCHECKED 0
#define BST_CHECKED 1

// ShowWindow.
#define SW_HIDE 0
#define SW_SHOW 5

// Virtual keys seen by OnKeyDown.
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_ESCAPE 0x1B
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_DELETE 0x2E

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
