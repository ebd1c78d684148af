// CException and the exceptions of the framework's files and memory, as
// code written for the original class framework catches them: thrown as
// pointers to heap objects (catch (CFileException* e)), which the catcher
// deletes with Delete(). The declarations use only the names of
// framework/BasicTypes.h, so that a host catching them gets no others.
#pragma once

#include <cstdint>

#include "framework/BasicTypes.h"
#include "framework/String.h"

class FW_API CException {
 public:
  virtual ~CException() = default;
  // Copies the error's text into a buffer of nMaxError bytes.
  virtual BOOL GetErrorMessage(char* lpszError, UINT nMaxError, UINT* pnHelpContext = nullptr) const;
  void Delete() { delete this; }
};

class FW_API CMemoryException : public CException {
 public:
  BOOL GetErrorMessage(char* lpszError, UINT nMaxError, UINT* pnHelpContext = nullptr) const override;
};

class FW_API CFileException : public CException {
 public:
  enum {
    none,
    genericException,
    fileNotFound,
    badPath,
    tooManyOpenFiles,
    accessDenied,
    invalidFile,
    removeCurrentDir,
    directoryFull,
    badSeek,
    hardIO,
    sharingViolation,
    lockViolation,
    diskFull,
    endOfFile
  };

  CFileException(int cause = none, int32_t lOsError = -1, const char* lpszFileName = nullptr);

  // The system's text for the failure, e.g. "No such file or directory".
  BOOL GetErrorMessage(char* lpszError, UINT nMaxError, UINT* pnHelpContext = nullptr) const override;
  // Maps an errno value to a cause.
  static int OsErrorToException(int32_t lOsError);

  int m_cause;
  int32_t m_lOsError;
  CString m_strFileName;
};

// Throws a new CFileException.
[[noreturn]] FW_API void AfxThrowFileException(int cause, int32_t lOsError = -1, const char* lpszFileName = nullptr);
