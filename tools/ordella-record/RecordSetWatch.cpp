/*
 * Works out what a run did to the record sets by comparing names. Begin takes the folder's listing
 * before the run, See is told the current set as it changes, and End lists the folder again; Made
 * and Pruned then compare these. Only text mode lists the folder or counts lines. For that count,
 * See notes the file's size and CurrentLinesAdded reads on from there.
 */
#include "RecordSetWatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "RecordSetName.h"

namespace {

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

CRecordSetWatch::CRecordSetWatch(UINT uSaveType, std::string strFolder, std::string strPrefix)
    : m_bText(uSaveType == kRecordModeText),
      m_strFolder(strFolder.empty() ? kDefaultSaveFolder : std::move(strFolder)),
      m_strPrefix(std::move(strPrefix)) {}

std::set<std::string> CRecordSetWatch::ListFolder() const {
  std::set<std::string> names;
  std::error_code ec;
  // increment resets ec, so a file that vanishes before is_regular_file looks at it does not end
  // the walk.
  for (std::filesystem::directory_iterator it(m_strFolder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (IsRecordSetFileName(name, m_strPrefix) && it->is_regular_file(ec)) names.insert(std::move(name));
  }
  return names;  // a folder that cannot be listed has none
}

void CRecordSetWatch::Begin() {
  if (m_bText) m_before = ListFolder();
}

bool CRecordSetWatch::See(const CString& csCurrent) {
  if (csCurrent.IsEmpty() || csCurrent.str() == m_strLast) return false;
  m_strLast = csCurrent.str();
  // ListFolder yields bare file names, so a path must be cut down to match them.
  m_seen.insert(m_bText ? FileNameOf(m_strLast) : m_strLast);
  if (m_bText) {
    // What is on disk now was there before the record that made this set
    // current, or is a new file's header still waiting in the buffer.
    m_nOrigin = 0;
    m_bSkipFirstLine = true;
    const int fd = ::open(m_strLast.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > 0) {
      m_nOrigin = st.st_size;
      char last = 0;
      // Without a line end at the end of the file, the next '\n' only closes a line that was there
      // before and must not count.
      m_bSkipFirstLine = ::pread(fd, &last, 1, st.st_size - 1) != 1 || last != '\n';
    }
    if (fd >= 0) ::close(fd);
  }
  return true;
}

int64_t CRecordSetWatch::CurrentLinesAdded() const {
  if (!m_bText || m_strLast.empty()) return -1;
  const int fd = ::open(m_strLast.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  int64_t nFrom = m_nOrigin;
  bool bSkip = m_bSkipFirstLine;
  if (::fstat(fd, &st) == 0 && st.st_size < nFrom) {
    // Shorter than it was: made again, from its header on.
    nFrom = 0;
    bSkip = true;
  }
  int64_t nLines = 0;
  char buf[65536];
  for (off_t at = nFrom;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return -1;
    }
    if (n == 0) break;
    // Searches on behind each '\n' found, until none is left in the n bytes read.
    for (const char* p = buf; (p = static_cast<const char*>(std::memchr(p, '\n', buf + n - p))); ++p) ++nLines;
    at += n;
  }
  ::close(fd);
  // With 3 line ends found and the first one to be skipped, 2 lines were added.
  return bSkip && nLines > 0 ? nLines - 1 : nLines;
}

void CRecordSetWatch::End() {
  if (m_bText) m_after = ListFolder();
}

// Collects into a set, so a name both seen and listed at the end counts once.
int CRecordSetWatch::Made() const {
  std::set<std::string> made;
  for (const auto* names : {&m_seen, &m_after})
    for (const std::string& n : *names)
      if (!m_before.count(n)) made.insert(n);
  return static_cast<int>(made.size());
}

int CRecordSetWatch::Pruned() const {
  int n = 0;
  std::set<std::string> known = m_before;
  known.insert(m_seen.begin(), m_seen.end());
  for (const std::string& name : known)
    if (!m_after.count(name)) ++n;
  return n;
}
