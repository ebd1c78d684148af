#include "ProcessSecrets.h"

#include <sys/prctl.h>

#include <cstdlib>
#include <cstring>

extern char** environ;

void KeepMemoryPrivate() { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

bool TakeEnvironmentVariable(const std::string& strName, std::string& strValue) {
  if (strName.empty() || strName.find('=') != std::string::npos) return false;
  const char* value = std::getenv(strName.c_str());
  if (!value) return false;
  strValue = value;
  // unsetenv only drops the pointer: the bytes stay where the process
  // started with them, and /proc/PID/environ reads them from there. A name
  // given twice has each of its values cleared.
  for (char** entry = environ; entry && *entry; ++entry) {
    char* text = *entry;
    if (std::strncmp(text, strName.c_str(), strName.size()) != 0 || text[strName.size()] != '=') continue;
    volatile char* bytes = text + strName.size() + 1;
    for (size_t i = 0, n = std::strlen(text + strName.size() + 1); i < n; ++i) bytes[i] = 0;
  }
  ::unsetenv(strName.c_str());
  return true;
}
