// The file finder and folder calls, as small functions over POSIX.
// Attributes as reported here: directory 16, read-only 1 (this process may
// not write there), hidden 2 (the name starts with "."), normal 128.
// A search pattern may hold "*" and "?" in its last component only. A search
// by name reports all of that with size and time; a wildcard search lists a
// folder without a call per entry, so it reports directory, hidden and
// normal only (size and time 0).
// Handles are owned by the caller (FindClose); not shared across threads.
#pragma once

#include <cstdint>
#include <string_view>

#include "framework/String.h"
#include "framework/Types.h"

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  int64_t nFileSize;
  int64_t tLastWrite;
  char cFileName[MAX_PATH * 4];
};

struct SECURITY_ATTRIBUTES;

FW_API HANDLE FindFirstFileA(LPCSTR lpFileName, WIN32_FIND_DATAA* lpFindFileData);
FW_API BOOL FindNextFileA(HANDLE hFindFile, WIN32_FIND_DATAA* lpFindFileData);
FW_API BOOL FindClose(HANDLE hFindFile);
// Makes one folder; FALSE when it exists already or cannot be made.
FW_API BOOL CreateDirectoryA(LPCSTR lpPathName, SECURITY_ATTRIBUTES* lpSecurityAttributes);
// Creates the folder path level by level; TRUE when it names a folder
// afterwards. "/data/rec" => creates "/data", then "/data/rec".
FW_API BOOL CreateFolderPath(CString strPath);
// Only the read-only bit has an effect (it clears or sets the write bits).
FW_API BOOL SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes);
FW_API DWORD GetFileAttributesA(LPCSTR lpFileName);
FW_API DWORD GetLastError();

// The framework's file finder over the calls above.
class FW_API CFileFind {
 public:
  CFileFind() = default;
  ~CFileFind() { Close(); }
  CFileFind(const CFileFind&) = delete;
  CFileFind& operator=(const CFileFind&) = delete;

  // Starts a search ("/data/*.KRB"); FALSE when nothing matches.
  BOOL FindFile(LPCTSTR pstrName = nullptr);
  // Moves to the next entry; FALSE when the current one is the last (it is
  // still readable then), as with the original finder.
  BOOL FindNextFile();
  void Close();

  CString GetFileName() const;   // "AB.KRB"
  CString GetFileTitle() const;  // "AB"
  CString GetFilePath() const;   // "/data/AB.KRB"
  // The current entry's name without a copy, valid until the next
  // FindNextFile: a listing of many thousand names then makes no string
  // per name it passes over.
  std::string_view GetFileNameView() const { return m_entries[m_current].cFileName; }
  std::string_view GetFileTitleView() const;  // as GetFileTitle
  BOOL IsDots() const;
  BOOL IsDirectory() const;
  DWORD GetAttributes() const { return m_entries[m_current].dwFileAttributes; }

 private:
  HANDLE m_hFind = nullptr;
  // The current entry and the one read ahead, taking turns, so that a step
  // copies no entry.
  WIN32_FIND_DATAA m_entries[2]{};
  int m_current = 0;
  bool m_hasNext = false;
  bool m_hasCurrent = false;
  CString m_root;
};
