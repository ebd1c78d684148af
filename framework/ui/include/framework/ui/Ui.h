// The framework's UI part in one include: windows, dialogs, edits, combo
// boxes, message boxes, the folder browser and dialog templates.
#pragma once

#include "framework/ui/App.h"
#include "framework/ui/ComboBox.h"
#include "framework/ui/Dialog.h"
#include "framework/ui/DialogTemplate.h"
#include "framework/ui/Edit.h"
#include "framework/ui/FolderBrowser.h"
#include "framework/ui/Gdi.h"
#include "framework/ui/MessageBox.h"
#include "framework/ui/MessageMap.h"
#include "framework/ui/WinTypes.h"
#include "framework/ui/Wnd.h"
