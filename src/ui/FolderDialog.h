// CFolderDialog: the folder browser for choosing the save folder. While it
// is open its status line shows the selected folder's path, cut by
// ShortName. Lives on the caller's stack for one browse; UI thread only.
#pragma once

#include "framework/Framework.h"
#include "framework/ui/Ui.h"

class CFolderDialog {
 public:
  // lpszFolderName: folder selected at the start (null for none); dwFlags:
  // BIF_* flags (BIF_STATUSTEXT is always added); pParentWnd may be null.
  CFolderDialog(LPCTSTR lpszFolderName = nullptr, DWORD dwFlags = BIF_RETURNONLYFSDIRS, CWnd* pParentWnd = nullptr);
  virtual ~CFolderDialog();
  // IDOK when a folder with a file-system path was chosen, else IDCANCEL.
  virtual int DoModal();
  // The chosen folder; meaningful after DoModal returned IDOK.
  CString GetFolderPath() const { return m_csFolderPath; }
  // After a DoModal that gave IDCANCEL although a folder was chosen, why its
  // path could not be given (ItemPathProblem::kNotCp936, kTooLong); kNone
  // after OK or when the user cancelled.
  fw::ui::ItemPathProblem GetPathProblem() const { return m_ePathProblem; }

  static int BrowseCallbackProc(HWND hWnd, UINT uMsg, LPARAM lParam, LPARAM lpData);
  void SetSelection(LPCTSTR pszPath);
  void SetStatusText(LPCTSTR pszText);
  // "/a/…/x" of 41 bytes => its first 40 bytes + "..."; 40 bytes or fewer
  // unchanged. A cut inside a two-byte character drops the half character.
  static CString ShortName(const CString& strName);

 protected:
  virtual void OnInitialized();
  virtual void OnSelChanged(LPITEMIDLIST pItemIDList);
  virtual void OnBrowseMessage(HWND hWnd, UINT uMsg, LPARAM lParam);

  BROWSEINFO m_bi;
  CString m_csInitialFolder;
  CString m_csFolderPath;
  char m_szDisplayName[MAX_PATH];
  char m_szPath[MAX_PATH];
  HWND m_hBrowseWnd = nullptr;
  fw::ui::ItemPathProblem m_ePathProblem = fw::ui::ItemPathProblem::kNone;
};
