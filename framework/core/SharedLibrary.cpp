#include "framework/SharedLibrary.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>

namespace fw {
namespace {

// dlerror's text belongs to the calling thread and is cleared by the next
// call; it is read at once.
CString LoaderError(const char* pszWhat) {
  const char* psz = dlerror();
  CString why(pszWhat);
  if (psz) {
    why += ": ";
    why += psz;
  }
  return why;
}

}  // namespace

SharedLibrary::~SharedLibrary() { Close(); }

BOOL SharedLibrary::Open(const char* pszPath, BOOL bKeep, CString* pWhy) {
  Close();
  if (!pszPath || !*pszPath) {
    if (pWhy) *pWhy = "no library path";
    return FALSE;
  }
  dlerror();
  m_hLib = dlopen(pszPath, RTLD_NOW | RTLD_LOCAL | (bKeep ? RTLD_NODELETE : 0));
  if (!m_hLib) {
    if (pWhy) *pWhy = LoaderError("cannot load the library");
    return FALSE;
  }
  return TRUE;
}

void* SharedLibrary::Symbol(const char* pszName, CString* pWhy) const {
  if (!m_hLib) {
    if (pWhy) *pWhy = "no library is loaded";
    return nullptr;
  }
  dlerror();
  void* p = dlsym(m_hLib, pszName);
  if (!p && pWhy) *pWhy = LoaderError("the library has no entry point named " + CString(pszName));
  return p;
}

void SharedLibrary::Close() {
  if (m_hLib) dlclose(m_hLib);
  m_hLib = nullptr;
}

CString ModuleFolder(const void* pAddress) {
  Dl_info info{};
  if (!pAddress || dladdr(pAddress, &info) == 0 || !info.dli_fname || !*info.dli_fname) return CString();
  // The name is as the loader found the module, possibly relative to the
  // working folder of the start: the folder is resolved now. The module's
  // own name stays as found, so a link to it counts where the link lies.
  CString path(info.dli_fname);
  const int nSlash = path.ReverseFind('/');
  const CString folder = nSlash < 0 ? CString(".") : nSlash == 0 ? CString("/") : path.Left(nSlash);
  char resolved[PATH_MAX];
  return realpath(folder.GetString(), resolved) ? CString(resolved) : folder;
}

}  // namespace fw
