// Dialog templates as plain data: the dialog's title, font and size and one
// entry per control (id, kind, text, position and size in dialog units,
// style). CDialog builds the windows from them. Templates are found by id in
// a process-wide registry that the module entry fills at load; a template
// stays owned by its caller and must outlive its registration. The registry
// is safe to use from any thread.
#pragma once

#include "framework/ui/WinTypes.h"

enum class ControlKind : int {
  kPushButton,
  kDefPushButton,
  kGroupBox,
  kLabel,
  kRadioButton,  // selecting one clears the others of its group
  kCheckBox,     // toggles itself
  kEdit,
  kComboBox,  // drop-down list (CBS_DROPDOWNLIST): one of its entries or none
};

struct DialogControlTemplate {
  int nID;  // IDC_STATIC (-1) for controls nobody addresses
  ControlKind kind;
  const char* pszText;  // code page 936; null for none
  short x, y, cx, cy;   // dialog units
  DWORD dwStyle;        // WS_*, BS_*, ES_*, SS_* bits
};

struct DialogTemplate {
  UINT nID;
  const char* pszTitle;     // code page 936
  const char* pszFontFace;  // code page 936
  int nPointSize;
  short cx, cy;    // client size in dialog units
  DWORD dwStyle;   // DS_*, WS_* bits
  WORD wLanguage;  // 0x0804 Chinese (PRC)
  const DialogControlTemplate* pControls;
  int nControls;
};

namespace fw::ui {

// Makes the template findable by its nID; a later registration of the same
// id replaces the earlier one.
FW_UI_API void RegisterDialogTemplate(const DialogTemplate* pTemplate);
FW_UI_API void UnregisterDialogTemplate(UINT nID);
// The registered template, or null.
FW_UI_API const DialogTemplate* FindDialogTemplate(UINT nID);

}  // namespace fw::ui
