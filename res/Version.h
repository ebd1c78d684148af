// The library's version resource: file and product version 1.0.0.2, the
// same number as the shared library's version.
#pragma once

#include "framework/Types.h"

struct OrdellaVersionInfo {
  WORD wMajor;
  WORD wMinor;
  WORD wBuild;
  WORD wRevision;
  const char* pszFileVersion;  // "1.0.0.2"
};

extern const OrdellaVersionInfo kOrdellaVersion;
