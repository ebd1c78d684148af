#include "framework/FileFind.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "framework/Array.h"

namespace {

thread_local DWORD t_lastError = 0;

struct FindState {
  DIR* dir = nullptr;
  std::string folder;   // with a final "/" or empty
  std::string pattern;  // last component
  // A pattern of "*" and then plain characters ("*.KRB") is a test of the
  // name's end, made without fnmatch.
  bool bSuffixOnly = false;
};

bool IsSuffixPattern(const std::string& p) {
  // "*.KRB" qualifies. "*" alone does not, nor does "*.K?B", and "[" and the backslash are
  // excluded because fnmatch gives them a meaning.
  return p.size() > 1 && p[0] == '*' && p.find_first_of("*?[\\", 1) == std::string::npos;
}

bool Matches(const FindState& s, const char* name) {
  // With flags of 0 a wildcard also matches a leading dot, so hidden names, "." and ".." are found
  // too.
  if (!s.bSuffixOnly) return fnmatch(s.pattern.c_str(), name, 0) == 0;
  // For "*.KRB" k is 4, so "A.KRB" is compared from its second byte on; a name shorter than k
  // cannot match.
  const size_t n = std::strlen(name), k = s.pattern.size() - 1;
  return n >= k && std::memcmp(name + n - k, s.pattern.data() + 1, k) == 0;
}

void CopyName(char (&to)[sizeof WIN32_FIND_DATAA::cFileName], const char* name) {
  // One byte is held back for the terminator, and a longer name is cut.
  const size_t n = strnlen(name, sizeof to - 1);
  std::memcpy(to, name, n);
  to[n] = '\0';
}

DWORD AttributesOf(const std::string& path, const char* name) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return INVALID_FILE_ATTRIBUTES;
  DWORD a = 0;
  if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  // Read-only is judged by what this process may do, not by the mode bits alone.
  if (::access(path.c_str(), W_OK) != 0) a |= FILE_ATTRIBUTE_READONLY;
  if (name && name[0] == '.' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) a |= FILE_ATTRIBUTE_HIDDEN;
  // The normal attribute stands alone and is given only when no other bit is set.
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

// Follows links, so a link whose target is gone returns false and NextMatch passes over it.
bool Fill(const std::string& folder, const char* name, WIN32_FIND_DATAA* out) {
  const std::string path = folder + name;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  out->dwFileAttributes = AttributesOf(path, name);
  out->nFileSize = static_cast<int64_t>(st.st_size);
  out->tLastWrite = static_cast<int64_t>(st.st_mtime);
  std::snprintf(out->cFileName, sizeof out->cFileName, "%s", name);
  return true;
}

bool HasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// A folder listing costs no call per entry: the entry's type comes with it,
// and size, time and the read-only bit are left out (a search by name has
// them). Entries of unknown type or links are asked about.
bool NextMatch(FindState* s, WIN32_FIND_DATAA* out) {
  // readdir returns null at the end and on an error alike, and both end the search.
  while (dirent* e = ::readdir(s->dir)) {
    if (!Matches(*s, e->d_name)) continue;
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      if (Fill(s->folder, e->d_name, out)) return true;
      continue;
    }
    DWORD a = e->d_type == DT_DIR ? FILE_ATTRIBUTE_DIRECTORY : 0;
    const char* n = e->d_name;
    if (n[0] == '.' && std::strcmp(n, ".") != 0 && std::strcmp(n, "..") != 0) a |= FILE_ATTRIBUTE_HIDDEN;
    out->dwFileAttributes = a ? a : FILE_ATTRIBUTE_NORMAL;
    out->nFileSize = 0;
    out->tLastWrite = 0;
    CopyName(out->cFileName, n);
    return true;
  }
  return false;
}

}  // namespace

HANDLE FindFirstFileA(LPCSTR lpFileName, WIN32_FIND_DATAA* out) {
  std::string wanted = lpFileName ? lpFileName : "";
  while (wanted.size() > 1 && wanted.back() == '/') wanted.pop_back();
  // Final slashes are gone by now: "/a/b/" has become "/a/b", which splits into folder "/a/" and
  // last "b". Wildcards count only in the last part; the folder is taken literally.
  const size_t slash = wanted.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : wanted.substr(0, slash + 1);
  std::string last = slash == std::string::npos ? wanted : wanted.substr(slash + 1);
  if (wanted.empty()) {
    t_lastError = ENOENT;
    return INVALID_HANDLE_VALUE;
  }

  // Only "*" and "?" start a search, so a name with just a "[" is looked up as it stands.
  if (!HasWildcard(last)) {
    // The path itself.
    struct stat st {};
    if (::stat(wanted.c_str(), &st) != 0) {
      t_lastError = static_cast<DWORD>(errno);
      return INVALID_HANDLE_VALUE;
    }
    out->dwFileAttributes = AttributesOf(wanted, last.c_str());
    out->nFileSize = static_cast<int64_t>(st.st_size);
    out->tLastWrite = static_cast<int64_t>(st.st_mtime);
    // Only the root "/" leaves the last part empty, and then the path itself serves as the name.
    std::snprintf(out->cFileName, sizeof out->cFileName, "%s", last.empty() ? wanted.c_str() : last.c_str());
    // This state has no directory, so FindNextFileA ends at once, yet it still has to be released
    // with FindClose.
    return reinterpret_cast<HANDLE>(new FindState());
  }

  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) {
    t_lastError = static_cast<DWORD>(errno);
    return INVALID_HANDLE_VALUE;
  }
  const bool bSuffixOnly = IsSuffixPattern(last);
  // The state owns dir from here on. It becomes a handle only if a first match exists; otherwise
  // both are released below.
  auto* s = new FindState{dir, folder, last, bSuffixOnly};
  if (!NextMatch(s, out)) {
    ::closedir(dir);
    delete s;
    t_lastError = ENOENT;
    return INVALID_HANDLE_VALUE;
  }
  return reinterpret_cast<HANDLE>(s);
}

BOOL FindNextFileA(HANDLE h, WIN32_FIND_DATAA* out) {
  if (!h || h == INVALID_HANDLE_VALUE) return FALSE;
  auto* s = reinterpret_cast<FindState*>(h);
  if (!s->dir || !NextMatch(s, out)) {
    t_lastError = ENOENT;
    return FALSE;
  }
  return TRUE;
}

BOOL FindClose(HANDLE h) {
  if (!h || h == INVALID_HANDLE_VALUE) return FALSE;
  auto* s = reinterpret_cast<FindState*>(h);
  if (s->dir) ::closedir(s->dir);
  delete s;
  return TRUE;
}

BOOL CreateDirectoryA(LPCSTR lpPathName, SECURITY_ATTRIBUTES*) {
  // The process umask takes its bits away from 0777.
  if (!lpPathName || ::mkdir(lpPathName, 0777) != 0) {
    t_lastError = lpPathName ? static_cast<DWORD>(errno) : EINVAL;
    return FALSE;
  }
  return TRUE;
}

BOOL SetFileAttributesA(LPCSTR lpFileName, DWORD attrs) {
  struct stat st {};
  if (!lpFileName || ::stat(lpFileName, &st) != 0) {
    t_lastError = lpFileName ? static_cast<DWORD>(errno) : EINVAL;
    return FALSE;
  }
  mode_t mode = st.st_mode & 07777;
  // Only the read-only bit has an effect. Setting it removes write permission for everybody, while
  // clearing it gives it back to the owner alone: 0664 becomes 0444 and then 0644.
  if (attrs & FILE_ATTRIBUTE_READONLY)
    mode &= static_cast<mode_t>(~0222);
  else
    mode |= S_IWUSR;
  // An unchanged mode needs no chmod, so the call succeeds even for a file that this user may not
  // change.
  if (mode != (st.st_mode & 07777) && ::chmod(lpFileName, mode) != 0) {
    t_lastError = static_cast<DWORD>(errno);
    return FALSE;
  }
  return TRUE;
}

DWORD GetFileAttributesA(LPCSTR lpFileName) {
  if (!lpFileName) return INVALID_FILE_ATTRIBUTES;
  std::string path = lpFileName;
  const size_t slash = path.rfind('/');
  return AttributesOf(path, slash == std::string::npos ? path.c_str() : path.c_str() + slash + 1);
}

DWORD GetLastError() { return t_lastError; }

BOOL CFileFind::FindFile(LPCTSTR pstrName) {
  Close();
  CString wanted = pstrName ? pstrName : "*";
  const int slash = wanted.ReverseFind('/');
  m_root = slash >= 0 ? wanted.Left(slash + 1) : CString();
  m_current = 0;
  // The first match goes into slot 1 while m_current is 0, so FindNextFile must be called once
  // before the getters describe it.
  m_hFind = FindFirstFileA(wanted, &m_entries[1]);
  if (m_hFind == INVALID_HANDLE_VALUE) {
    m_hFind = nullptr;
    return FALSE;
  }
  m_hasNext = true;
  return TRUE;
}

BOOL CFileFind::FindNextFile() {
  if (!m_hFind || !m_hasNext) return FALSE;
  m_current ^= 1;
  m_hasCurrent = true;
  // The two slots take turns, and the next entry never overwrites the current one. With matches A
  // and B the first call makes A current and returns TRUE; the second makes B current and returns
  // FALSE, so B must still be handled after that FALSE.
  m_hasNext = FindNextFileA(m_hFind, &m_entries[m_current ^ 1]) != FALSE;
  return m_hasNext;
}

void CFileFind::Close() {
  if (m_hFind) FindClose(m_hFind);
  m_hFind = nullptr;
  m_hasNext = m_hasCurrent = false;
}

CString CFileFind::GetFileName() const { return CString(m_entries[m_current].cFileName); }

std::string_view CFileFind::GetFileTitleView() const {
  const std::string_view name = GetFileNameView();
  const size_t dot = name.rfind('.');
  // The last dot ends the title, unless it is the first character: "a.tar.gz" gives "a.tar" and
  // ".profile" stays whole.
  return dot != std::string_view::npos && dot > 0 ? name.substr(0, dot) : name;
}

CString CFileFind::GetFileTitle() const { return CString(GetFileTitleView()); }

CString CFileFind::GetFilePath() const { return m_root + GetFileName(); }

BOOL CFileFind::IsDots() const {
  return std::strcmp(m_entries[m_current].cFileName, ".") == 0 ||
         std::strcmp(m_entries[m_current].cFileName, "..") == 0;
}

BOOL CFileFind::IsDirectory() const { return (m_entries[m_current].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

BOOL CreateFolderPath(CString strPath) {
  const auto isFolder = [](const CString& path) {
    // Asked by name: a level called "w?x" is that folder, not a pattern that
    // another folder matches.
    const DWORD a = GetFileAttributesA(path);
    // A folder with further attributes (read-only, hidden) is still a folder.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
  };
  if (strPath.IsEmpty()) return FALSE;
  if (isFolder(strPath)) return TRUE;

  // "/a/b" => levels "", "/a", "/a/b"; the root is there already. Every level
  // of a relative path is made.
  CStringArray levels;
  for (int i = strPath.Find('/'); i >= 0; i = strPath.Find('/', i + 1)) levels.Add(strPath.Left(i));
  levels.Add(strPath);
  const INT_PTR first = strPath[0] == '/' ? 1 : 0;
  for (INT_PTR i = first; i < levels.GetSize(); ++i) {
    if (levels[i].IsEmpty()) continue;
    if (CreateDirectoryA(levels[i], nullptr)) SetFileAttributesA(levels[i], FILE_ATTRIBUTE_NORMAL);
  }
  return isFolder(strPath) ? TRUE : FALSE;
}
