// The folder browser: a modal dialog with a title line, a folder tree
// starting at the file-system root and a status line. While it is open it
// reports to a callback (BFFM_INITIALIZED, then BFFM_SELCHANGED with the new
// selection's item list) and takes BFFM_SETSTATUSTEXT and BFFM_SETSELECTION
// through SendMessage. Item lists are opaque heap objects: the one returned
// by SHBrowseForFolderA is the caller's and goes back through the allocator
// of SHGetMalloc; those handed to the callback are the browser's. UI thread
// only.
#pragma once

#include "framework/ui/WinTypes.h"

typedef struct ITEMIDLIST__ ITEMIDLIST;
typedef ITEMIDLIST* LPITEMIDLIST;
typedef const ITEMIDLIST* LPCITEMIDLIST;

typedef int (*BFFCALLBACK)(HWND hwnd, UINT uMsg, LPARAM lParam, LPARAM lpData);

struct BROWSEINFOA {
  HWND hwndOwner;
  LPCITEMIDLIST pidlRoot;  // null: the whole file system
  LPSTR pszDisplayName;    // MAX_PATH bytes; gets the chosen folder's name
  LPCSTR lpszTitle;        // shown above the tree
  UINT ulFlags;
  BFFCALLBACK lpfn;
  LPARAM lParam;
  int iImage;
};
typedef BROWSEINFOA BROWSEINFO;
typedef BROWSEINFOA* LPBROWSEINFOA;

#define BIF_RETURNONLYFSDIRS 0x0001
#define BIF_DONTGOBELOWDOMAIN 0x0002
#define BIF_STATUSTEXT 0x0004

#define BFFM_INITIALIZED 1
#define BFFM_SELCHANGED 2
#define BFFM_SETSTATUSTEXTA (WM_USER + 100)
#define BFFM_ENABLEOK (WM_USER + 101)
#define BFFM_SETSELECTIONA (WM_USER + 102)
#define BFFM_SETSTATUSTEXT BFFM_SETSTATUSTEXTA
#define BFFM_SETSELECTION BFFM_SETSELECTIONA

// Shows the browser; the chosen folder's item list, or null when cancelled
// or when no browser could be shown (then with a trace saying why).
FW_UI_API LPITEMIDLIST SHBrowseForFolderA(LPBROWSEINFOA lpbi);
// Writes the folder path of pidl (code page 936, at most MAX_PATH bytes with
// the NUL) into pszPath. FALSE (and an empty pszPath) when pidl is null or
// its path does not fit or has no code page 936 form.
FW_UI_API BOOL SHGetPathFromIDListA(LPCITEMIDLIST pidl, LPSTR pszPath);

namespace fw::ui {

// Why SHGetPathFromIDListA gives no path for pidl, so that a caller can
// tell the user instead of failing silently.
enum class ItemPathProblem {
  kNone,      // it gives the path
  kNoPath,    // null, or an item without a file-system path
  kNotCp936,  // the path holds a character without a code page 936 form
  kTooLong,   // the path needs MAX_PATH bytes or more
};
FW_UI_API ItemPathProblem GetItemPathProblem(LPCITEMIDLIST pidl);

}  // namespace fw::ui

// The allocator that frees item lists.
struct IMalloc {
  virtual void Free(void* pv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IMalloc() = default;
};
typedef IMalloc* LPMALLOC;
FW_UI_API HRESULT SHGetMalloc(LPMALLOC* ppMalloc);

#define S_OK 0L
#define SUCCEEDED(hr) ((hr) >= 0)
#define FAILED(hr) ((hr) < 0)
