// The folder browser: our own dialog over wxGenericDirCtrl, speaking the
// callback and messages of the shell's browser.

#include "framework/ui/FolderBrowser.h"

#include <cstring>

// wx's own headers first, as wx/dirctrl.h needs them.
// clang-format off
#include "WxBridge.h"
#include <wx/dirctrl.h>
#include <wx/filename.h>
// clang-format on
#include "framework/Codepage.h"
#include "framework/Trace.h"
#include "framework/ui/App.h"

using namespace fw::ui::detail;

// An item list names one folder by its path (UTF-8, as the file system has it).
struct ITEMIDLIST__ {
  std::string utf8Path;
};

namespace {

// The tree's top level in the dialog's language: wx names the home and
// desktop folders in the language of its own catalogue, which the host's
// locale chooses, not the dialog's.
class FolderTree : public wxGenericDirCtrl {
 public:
  void SetupSections() override {
    const wxString home = wxGetHomeDir();
    if (!home.empty() && wxDirExists(home)) AddSection(home, ToWx("主文件夹"), wxFileIconsTable::folder);
    const wxString desktop = home + wxS("/Desktop");
    if (!home.empty() && wxDirExists(desktop)) AddSection(desktop, ToWx("桌面"), wxFileIconsTable::folder);
    AddSection(wxS("/"), ToWx("文件系统"), wxFileIconsTable::computer);
  }
};

// path, or the nearest folder above it that exists ("/a/b/new" => "/a/b");
// a relative path is taken from the current folder, as the store takes it.
wxString NearestFolder(const wxString& path) {
  wxFileName dir = wxFileName::DirName(path);
  dir.MakeAbsolute();
  while (dir.GetDirCount() > 0 && !dir.DirExists()) dir.RemoveLastDir();
  return dir.DirExists() ? dir.GetPath() : wxString();
}

class FolderBrowserWx : public wxDialog, public MessageTarget {
 public:
  FolderBrowserWx(wxWindow* parent, const BROWSEINFOA& bi) : m_bi(bi) {
    Create(parent, wxID_ANY, ToWx("浏览文件夹"), wxDefaultPosition, wxDefaultSize,
           wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, wxS("ordella-folder-browser"));
    SetFont(DialogFont("宋体", 9));
    auto* column = new wxBoxSizer(wxVERTICAL);
    m_pTitle = new wxStaticText(this, wxID_ANY, ToWx(bi.lpszTitle), wxDefaultPosition, wxDefaultSize, 0, wxS("title"));
    column->Add(m_pTitle, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    if (bi.ulFlags & BIF_STATUSTEXT) {
      m_pStatus =
          new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition,
                           wxSize(ConvertDialogToPixels(wxSize(200, 8)).x, -1), wxST_NO_AUTORESIZE, wxS("status"));
      column->Add(m_pStatus, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    }
    m_pTree = new FolderTree;
    m_pTree->Create(this, wxID_ANY, wxS("/"), wxDefaultPosition, ConvertDialogToPixels(wxSize(200, 150)),
                    wxDIRCTRL_DIR_ONLY, wxEmptyString, 0, wxS("tree"));
    column->Add(m_pTree, 1, wxEXPAND | wxALL, 10);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_pOk = new wxButton(this, wxID_OK, ToWx("确定"));
    m_pOk->SetDefault();
    buttons->Add(m_pOk, 0, wxRIGHT, 8);
    buttons->Add(new wxButton(this, wxID_CANCEL, ToWx("取消")), 0);
    column->Add(buttons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    SetSizerAndFit(column);
    CentreOnScreen();
    m_pTree->Bind(wxEVT_DIRCTRL_SELECTIONCHANGED, &FolderBrowserWx::OnSelChanged, this);
  }

  // BFFM_INITIALIZED, before the browser shows.
  void Start() { Notify(BFFM_INITIALIZED, 0); }

  // The chosen folder, or an empty text when nothing is selected.
  std::string ChosenPath() const { return m_pTree->GetPath().utf8_string(); }

  bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override {
    switch (message) {
      case BFFM_SETSTATUSTEXTA:
        if (m_pStatus) m_pStatus->SetLabel(ToWx(reinterpret_cast<const char*>(lParam)));
        *pResult = 0;
        return true;
      case BFFM_SETSELECTIONA: {
        wxString path;
        if (wParam) {
          path = ToWx(reinterpret_cast<const char*>(lParam));
        } else if (lParam) {
          const auto* pidl = reinterpret_cast<const ITEMIDLIST__*>(lParam);
          path = wxString::FromUTF8(pidl->utf8Path.data(), pidl->utf8Path.size());
        }
        // A folder yet to be made opens the picker at its nearest parent.
        if (!path.empty()) path = NearestFolder(path);
        if (!path.empty()) m_pTree->SetPath(path);
        *pResult = 0;
        return true;
      }
      case BFFM_ENABLEOK:
        m_pOk->Enable(lParam != 0);
        *pResult = 0;
        return true;
      default:
        return false;
    }
  }

 private:
  void Notify(UINT uMsg, LPARAM lParam) {
    if (m_bi.lpfn) m_bi.lpfn(Handle(this), uMsg, lParam, m_bi.lParam);
  }

  void OnSelChanged(wxTreeEvent& ev) {
    // This item list lives on the stack: the callback may read it during the call, but must
    // neither keep it nor free it.
    ITEMIDLIST__ item{ChosenPath()};
    // Set before the callback runs, so that a BFFM_ENABLEOK sent from there has the last word.
    m_pOk->Enable(!item.utf8Path.empty());
    Notify(BFFM_SELCHANGED, reinterpret_cast<LPARAM>(&item));
    ev.Skip();
  }

  BROWSEINFOA m_bi;
  wxStaticText* m_pTitle = nullptr;
  wxStaticText* m_pStatus = nullptr;
  wxGenericDirCtrl* m_pTree = nullptr;
  wxButton* m_pOk = nullptr;
};

// Frees the item lists that SHBrowseForFolderA returns. References are not counted, because the
// single instance is a static of SHGetMalloc.
class ShellMalloc final : public IMalloc {
 public:
  void Free(void* pv) override { delete static_cast<ITEMIDLIST__*>(pv); }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
};

}  // namespace

// Returns null when the UI cannot start, the user cancels or nothing is selected. Otherwise the
// caller owns the item list and gives it back through the IMalloc of SHGetMalloc.
LPITEMIDLIST SHBrowseForFolderA(LPBROWSEINFOA lpbi) {
  if (!lpbi || !fw::ui::EnsureUi()) return nullptr;
  auto* dlg = new FolderBrowserWx(Win(lpbi->hwndOwner), *lpbi);
  dlg->Start();
  LPITEMIDLIST result = nullptr;
  if (dlg->ShowModal() == wxID_OK) {
    std::string path = dlg->ChosenPath();
    if (!path.empty()) {
      if (lpbi->pszDisplayName) {
        const size_t slash = path.find_last_of('/');
        // The display name is the last part of the path: "/home/a" gives "a". The root is kept
        // whole, as the part after its slash would be empty.
        std::string name = slash == std::string::npos || path == "/" ? path : path.substr(slash + 1);
        CString cp936;
        // A name that has no code page 936 form or does not fit becomes an empty text, while the
        // returned item list still carries the full path.
        if (!fw::TryUtf8ToCp936(name, cp936) || cp936.GetLength() >= MAX_PATH) cp936.Empty();
        memcpy(lpbi->pszDisplayName, cp936.GetString(), static_cast<size_t>(cp936.GetLength()) + 1);
      }
      result = new ITEMIDLIST__{std::move(path)};
    }
  }
  delete dlg;
  return result;
}

namespace {

// The length is counted in code page 936 bytes without the closing null, so with MAX_PATH at 260 a
// path of 259 bytes passes and one of 260 is too long.
fw::ui::ItemPathProblem PathOf(LPCITEMIDLIST pidl, CString& cp936) {
  if (!pidl || pidl->utf8Path.empty()) return fw::ui::ItemPathProblem::kNoPath;
  if (!fw::TryUtf8ToCp936(pidl->utf8Path, cp936)) return fw::ui::ItemPathProblem::kNotCp936;
  if (cp936.GetLength() >= MAX_PATH) return fw::ui::ItemPathProblem::kTooLong;
  return fw::ui::ItemPathProblem::kNone;
}

}  // namespace

BOOL SHGetPathFromIDListA(LPCITEMIDLIST pidl, LPSTR pszPath) {
  if (!pszPath) return FALSE;
  // Cleared first, so that a failure below leaves an empty text and not the buffer's old contents.
  pszPath[0] = '\0';
  CString cp936;
  if (PathOf(pidl, cp936) != fw::ui::ItemPathProblem::kNone) return FALSE;
  memcpy(pszPath, cp936.GetString(), static_cast<size_t>(cp936.GetLength()) + 1);
  return TRUE;
}

// Gives the reason when SHGetPathFromIDListA returns FALSE for an item list, since both rely on
// PathOf.
fw::ui::ItemPathProblem fw::ui::GetItemPathProblem(LPCITEMIDLIST pidl) {
  CString cp936;
  return PathOf(pidl, cp936);
}

HRESULT SHGetMalloc(LPMALLOC* ppMalloc) {
  static ShellMalloc s_malloc;
  if (!ppMalloc) return static_cast<HRESULT>(0x80070057L);  // E_INVALIDARG
  *ppMalloc = &s_malloc;
  return S_OK;
}
