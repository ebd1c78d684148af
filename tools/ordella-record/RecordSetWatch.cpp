#include "RecordSetWatch.h"

#include <filesystem>
#include <system_error>

namespace {

const char kDefaultFolder[] = "/var/lib/ordella/";
const char kExtension[] = ".KRB";
constexpr size_t kTailLength = 33;

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool IsRecordSetFileName(const std::string& name, const std::string& prefix) {
  const size_t ext = sizeof kExtension - 1;
  if (name.size() != prefix.size() + kTailLength + ext) return false;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  if (name.compare(name.size() - ext, ext, kExtension) != 0) return false;
  for (size_t i = 0; i < kTailLength; ++i) {
    const char c = name[prefix.size() + i];
    if (i == 14 || i == 29) {
      if (c != '_') return false;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

CRecordSetWatch::CRecordSetWatch(UINT uSaveType, std::string strFolder, std::string strPrefix)
    : m_bText(uSaveType == 1),
      m_strFolder(strFolder.empty() ? kDefaultFolder : std::move(strFolder)),
      m_strPrefix(std::move(strPrefix)) {}

std::set<std::string> CRecordSetWatch::ListFolder() const {
  std::set<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(m_strFolder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (IsRecordSetFileName(name, m_strPrefix) && it->is_regular_file(ec))
      names.insert(std::move(name));
  }
  return names;  // a folder that cannot be listed has none
}

void CRecordSetWatch::Begin() {
  if (m_bText) m_before = ListFolder();
}

void CRecordSetWatch::See(const CString& csCurrent) {
  if (csCurrent.IsEmpty() || csCurrent.str() == m_strLast) return;
  m_strLast = csCurrent.str();
  m_seen.insert(m_bText ? FileNameOf(m_strLast) : m_strLast);
}

void CRecordSetWatch::End() {
  if (m_bText) m_after = ListFolder();
}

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
