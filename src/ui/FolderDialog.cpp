/*
 * Shows the shell's folder browser and follows it through a callback. DoModal hands m_bi to the
 * shell, which calls BrowseCallbackProc with its events; that finds the object through lParam and
 * passes the event to OnBrowseMessage, which sets the start folder and keeps the status line on
 * the selected one. SetSelection and SetStatusText need m_hBrowseWnd, so they work only while the
 * browser is open.
 */
#include "FolderDialog.h"

namespace {
constexpr int kStatusBytes = 40;
}

CFolderDialog::CFolderDialog(LPCTSTR lpszFolderName, DWORD dwFlags, CWnd* pParentWnd)
    : m_csInitialFolder(lpszFolderName) {
  m_szDisplayName[0] = '\0';
  m_szPath[0] = '\0';
  m_bi.hwndOwner = pParentWnd ? pParentWnd->GetSafeHwnd() : nullptr;
  m_bi.pidlRoot = nullptr;
  m_bi.pszDisplayName = m_szDisplayName;
  m_bi.lpszTitle = "当前文件夹:";
  m_bi.ulFlags = dwFlags | BIF_STATUSTEXT;
  m_bi.lpfn = &CFolderDialog::BrowseCallbackProc;
  // m_bi points back into this object, here and through m_szDisplayName, so the object must not be
  // copied or moved.
  m_bi.lParam = reinterpret_cast<LPARAM>(this);
  m_bi.iImage = 0;
}

CFolderDialog::~CFolderDialog() = default;

int CFolderDialog::DoModal() {
  m_csFolderPath = m_csInitialFolder;
  m_ePathProblem = fw::ui::ItemPathProblem::kNone;
  int nResult = IDCANCEL;
  LPITEMIDLIST pidl = SHBrowseForFolderA(&m_bi);
  if (pidl && SHGetPathFromIDListA(pidl, m_szPath)) {
    m_csFolderPath = m_szPath;
    nResult = IDOK;
  } else if (pidl) {
    // A folder was chosen but has no path of ours; the caller says why.
    m_ePathProblem = fw::ui::GetItemPathProblem(pidl);
  }
  // The shell allocated the item list, so it goes back through the shell's allocator, whether or
  // not a path came out.
  if (pidl) {
    LPMALLOC pMalloc = nullptr;
    if (SUCCEEDED(SHGetMalloc(&pMalloc)) && pMalloc) {
      pMalloc->Free(pidl);
      pMalloc->Release();
    }
  }
  m_hBrowseWnd = nullptr;
  return nResult;
}

int CFolderDialog::BrowseCallbackProc(HWND hWnd, UINT uMsg, LPARAM lParam, LPARAM lpData) {
  if (auto* pThis = reinterpret_cast<CFolderDialog*>(lpData)) pThis->OnBrowseMessage(hWnd, uMsg, lParam);
  return 0;
}

void CFolderDialog::OnBrowseMessage(HWND hWnd, UINT uMsg, LPARAM lParam) {
  // Stored before the dispatch, because the handlers send their messages to this window.
  m_hBrowseWnd = hWnd;
  switch (uMsg) {
    case BFFM_INITIALIZED:
      OnInitialized();
      break;
    case BFFM_SELCHANGED:
      OnSelChanged(reinterpret_cast<LPITEMIDLIST>(lParam));
      break;
    default:
      break;
  }
}

void CFolderDialog::OnInitialized() {
  SetSelection(m_csInitialFolder);
  SetStatusText(ShortName(m_csInitialFolder));
}

void CFolderDialog::OnSelChanged(LPITEMIDLIST pItemIDList) {
  SHGetPathFromIDListA(pItemIDList, m_szPath);
  m_csFolderPath = m_szPath;
  SetStatusText(ShortName(m_csFolderPath));
}

void CFolderDialog::SetSelection(LPCTSTR pszPath) {
  ::SendMessage(m_hBrowseWnd, BFFM_SETSELECTION, TRUE, reinterpret_cast<LPARAM>(pszPath));
}

void CFolderDialog::SetStatusText(LPCTSTR pszText) {
  ::SendMessage(m_hBrowseWnd, BFFM_SETSTATUSTEXT, 0, reinterpret_cast<LPARAM>(pszText));
}

CString CFolderDialog::ShortName(const CString& strName) {
  if (strName.GetLength() <= kStatusBytes) return strName;
  // A two-byte character in bytes 40 and 41 is dropped whole, leaving 39 bytes and the three dots.
  const int nCut = fw::Cp936SafeCut(strName.GetString(), strName.GetLength(), kStatusBytes);
  return strName.Left(nCut) + "...";
}
