// The UI's application object and its thread. A host that is a wx
// application already has one and it is used as it is; otherwise the first
// dialog installs one of ours on the calling thread, which is then the only
// thread that may show dialogs, and ShutdownUi (or the library's unload)
// removes it. Without a display nothing is installed and the callers fail
// cleanly. The three calls are safe from any thread at once: when first
// dialogs come on two threads together, one thread starts the UI.
#pragma once

#include "framework/String.h"
#include "framework/ui/WinTypes.h"

namespace fw::ui {

// TRUE when dialogs can be shown on this thread, starting the UI if needed.
// Otherwise FALSE with the reason in *pWhy (also traced).
FW_UI_API BOOL EnsureUi(CString* pWhy = nullptr);
// Removes the application object that EnsureUi installed, if any. Call on
// the thread that started the UI.
FW_UI_API void ShutdownUi();
// TRUE while an application object of ours is installed.
FW_UI_API BOOL OwnsUi();

// Writes what the top-level window of hWnd shows inside its frame as a PNG
// file, read from the window itself rather than from the screen; FALSE when
// it could not be captured. For screenshots in tests.
FW_UI_API BOOL SaveWindowImage(HWND hWnd, const char* pszPngPath);

}  // namespace fw::ui
