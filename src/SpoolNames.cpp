/*
 * Works out where a spool lives and what its segment files are called. The folder path joins a
 * root, given or taken from the environment, with a name made from the prefix and a digest of the
 * connection string, so the same target and prefix lead to the same folder after a restart.
 * Segment names carry their first sequence number and are parsed back strictly. Nothing here
 * touches the disk.
 */
#include "SpoolNames.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "SpoolFormat.h"
#include "dataaccess/ConnectionString.h"

namespace {

// FNV-1a, 64 bits: fixed for all time, since the folder names of spools
// already on disk are made from it.
uint64_t Fnv1a(std::string_view s, uint64_t h = 0xcbf29ce484222325ull) {
  for (const unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// Keys accepted here stay out of the digest, so changing their values keeps the same folder.
bool IsOurKey(std::string_view key) { return ado::IsStoreKey(key) || key == "mode"; }

// Counts bytes after escaping: of a prefix whose bytes all need %XX, 16 fit.
constexpr size_t kPrefixBytes = 48;

// A PostgreSQL URI without its password, which changes without the target
// changing: "postgres://rec:pw@db1,db2/plant" => "postgres://rec@db1,db2/plant".
std::string WithoutUriPassword(const std::string& value) {
  std::string lower = value.substr(0, 13);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.rfind("postgresql://", 0) != 0 && lower.rfind("postgres://", 0) != 0) return value;
  const size_t from = value.find("://") + 3;
  const size_t end = std::min(value.find_first_of("/?", from), value.size());
  const size_t at = value.rfind('@', end - 1);
  if (at == std::string::npos || at < from) return value;
  const size_t colon = value.find(':', from);
  if (colon == std::string::npos || colon > at) return value;
  return value.substr(0, colon) + value.substr(at);
}

}  // namespace

BOOL DefaultSpoolRoot(const char* pszXdgStateHome, const char* pszHome, CString& csRoot) {
  // A relative XDG folder would move with the host's working folder: the
  // convention says to ignore it.
  if (pszXdgStateHome && pszXdgStateHome[0] == '/') {
    csRoot = CString(pszXdgStateHome) + "/ordella/spool";
    return TRUE;
  }
  if (pszHome && pszHome[0] == '/') {
    std::string home(pszHome);
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    // With a home of "/" the path would otherwise begin with two slashes.
    if (home == "/") home.clear();
    csRoot = CString(home + "/.local/state/ordella/spool");
    return TRUE;
  }
  return FALSE;
}

BOOL DefaultSpoolRootFromEnvironment(CString& csRoot) {
  return DefaultSpoolRoot(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"), csRoot);
}

BOOL SpoolTargetDigest(std::string_view connection, uint64_t& digest, CString& strError) {
  ado::ConnectionProperties props;
  if (!ado::ParseConnectionString(connection, props, strError)) return FALSE;
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& [key, value] : props.items())
    if (!ado::IsPasswordKey(key) && !IsOurKey(key)) pairs.emplace_back(key, WithoutUriPassword(value));
  // Sorted so that the order of the keys in the connection string does not change the digest. Any
  // change to the text built here would give existing spools another folder name.
  std::sort(pairs.begin(), pairs.end());
  std::string canon;
  for (const auto& [key, value] : pairs) canon += key + "=" + ado::QuoteConnectionValue(value) + ";";
  digest = Fnv1a(canon);
  return TRUE;
}

// The % sign is itself escaped, so escapes stay unambiguous, and a slash cannot add a path level:
// "a/b" becomes "a%2Fb-" and 16 hex digits.
CString SpoolFolderName(std::string_view prefix, uint64_t targetDigest) {
  std::string name;
  for (const unsigned char c : prefix) {
    const bool plain =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    // A %XX is never split by the cut.
    if (name.size() + (plain ? 1 : 3) > kPrefixBytes) break;
    if (plain) {
      name += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      name += hex;
    }
  }
  // The whole prefix goes into the digest, so prefixes that share their
  // first 48 bytes still get folders of their own.
  const uint64_t h = Fnv1a(prefix, Fnv1a(std::string_view("\0", 1), targetDigest));
  char hex[24];
  std::snprintf(hex, sizeof hex, "-%016llx", static_cast<unsigned long long>(h));
  return CString(name + hex);
}

// Sets csFolder only on success. Trailing slashes of the root are dropped, so "/data/" and "/data"
// give one path.
BOOL SpoolFolderOf(const CString& csRoot, std::string_view connection, std::string_view prefix, CString& csFolder,
                   CString& strError) {
  CString root = csRoot;
  if (root.IsEmpty() && !DefaultSpoolRootFromEnvironment(root)) {
    strError = "No spool folder: the connection string names none, and neither XDG_STATE_HOME nor HOME is a folder";
    return FALSE;
  }
  uint64_t digest = 0;
  if (!SpoolTargetDigest(connection, digest, strError)) return FALSE;
  std::string path = root.str();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path != "/") path += '/';
  csFolder = CString(path) + SpoolFolderName(prefix, digest);
  return TRUE;
}

// Zero padding to 20 digits, enough for any 64-bit number, makes name order the same as number
// order.
CString SpoolSegmentName(uint64_t firstSeq) {
  char name[32];
  std::snprintf(name, sizeof name, "%020llu.seg", static_cast<unsigned long long>(firstSeq));
  return CString(name);
}

// Accepts exactly 20 digits and ".seg", within 1..kSpoolMaxSeq; otherwise firstSeq is left alone.
BOOL ParseSpoolSegmentName(std::string_view name, uint64_t& firstSeq) {
  if (name.size() != 24 || name.substr(20) != ".seg") return FALSE;
  uint64_t v = 0;
  for (size_t i = 0; i < 20; ++i) {
    const char c = name[i];
    if (c < '0' || c > '9') return FALSE;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, because 20 digits can exceed 64 bits: the last 6 of
    // 18446744073709551616 is refused here instead of wrapping to 0.
    if (v > (UINT64_MAX - d) / 10) return FALSE;
    v = v * 10 + d;
  }
  if (v == 0 || v > kSpoolMaxSeq) return FALSE;
  firstSeq = v;
  return TRUE;
}
