// Shared libraries loaded at run time, and the folder a loaded module lies
// in. A library that a part of the program needs only sometimes (the
// settings dialogs, with their display stack) is loaded when first needed,
// from beside the module that asks for it.
#pragma once

#include "framework/String.h"
#include "framework/Types.h"

namespace fw {

class FW_API SharedLibrary {
 public:
  SharedLibrary() = default;
  // Lets go of the library (it stays in the process when opened to be kept).
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Loads the library at pszPath with every symbol bound now, its symbols
  // kept to itself. bKeep: it stays loaded for the life of the process,
  // even after Close (for libraries that cannot be unloaded cleanly, such
  // as a display toolkit). FALSE with the loader's reason in *pWhy.
  BOOL Open(const char* pszPath, BOOL bKeep, CString* pWhy);
  BOOL IsOpen() const { return m_hLib != nullptr; }
  // The address of an exported symbol, or null with the reason in *pWhy.
  void* Symbol(const char* pszName, CString* pWhy) const;
  void Close();

 private:
  void* m_hLib = nullptr;
};

// The folder (without a trailing "/") of the loaded library or program that
// holds the code or data at pAddress; empty when no module holds it.
FW_API CString ModuleFolder(const void* pAddress);

}  // namespace fw
