#include "Secrets.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "dataaccess/ConnectionString.h"
#include "framework/String.h"

namespace {

constexpr std::string_view kMask = "****";

// Finds all the secrets in one pass over a text (Aho and Corasick): a trie of
// the secrets' bytes, where each node knows the longest secret that ends at
// it, and a fall-back link to the longest proper suffix of its bytes that is
// also in the trie. The trie's bytes are overwritten when it goes.
class CSecretSearch {
 public:
  CSecretSearch(const std::vector<std::string>& secrets, size_t& nSteps);
  ~CSecretSearch();
  CSecretSearch(const CSecretSearch&) = delete;
  CSecretSearch& operator=(const CSecretSearch&) = delete;

  // The node reached from `node` by the byte c.
  int Next(int node, unsigned char c, size_t& nSteps) const;
  // The length of the longest secret that ends at the node; 0 for none.
  size_t Longest(int node) const { return m_nodes[node].nLongest; }

 private:
  struct Node {
    std::vector<std::pair<unsigned char, int>> next;
    int nFail = 0;
    size_t nLongest = 0;
  };
  // The child of node by c, or -1.
  int Child(int node, unsigned char c) const;

  std::vector<Node> m_nodes;
};

CSecretSearch::CSecretSearch(const std::vector<std::string>& secrets, size_t& nSteps) : m_nodes(1) {
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    int node = 0;
    for (const char c : secret) {
      const unsigned char b = static_cast<unsigned char>(c);
      int child = Child(node, b);
      if (child < 0) {
        child = static_cast<int>(m_nodes.size());
        m_nodes[node].next.emplace_back(b, child);
        m_nodes.emplace_back();
      }
      node = child;
      ++nSteps;
    }
    m_nodes[node].nLongest = secret.size();
  }
  // Breadth first, so that a node's fall-back (which is shallower) is done
  // before the node itself.
  std::deque<int> queue;
  for (const auto& [b, child] : m_nodes[0].next) queue.push_back(child);
  while (!queue.empty()) {
    const int node = queue.front();
    queue.pop_front();
    for (const auto& [b, child] : m_nodes[node].next) {
      int fail = m_nodes[node].nFail;
      while (fail != 0 && Child(fail, b) < 0) {
        fail = m_nodes[fail].nFail;
        ++nSteps;
      }
      const int target = Child(fail, b);
      Node& n = m_nodes[child];
      n.nFail = target < 0 ? 0 : target;
      if (n.nLongest == 0) n.nLongest = m_nodes[n.nFail].nLongest;
      queue.push_back(child);
      ++nSteps;
    }
  }
}

CSecretSearch::~CSecretSearch() {
  for (Node& node : m_nodes) {
    for (auto& edge : node.next) {
      volatile unsigned char* b = &edge.first;
      *b = 0;
    }
  }
}

int CSecretSearch::Child(int node, unsigned char c) const {
  for (const auto& [b, child] : m_nodes[node].next)
    if (b == c) return child;
  return -1;
}

int CSecretSearch::Next(int node, unsigned char c, size_t& nSteps) const {
  // Each fall-back makes the match shorter, and each byte makes it at most
  // one longer: over a text, no more fall-backs than bytes.
  while (node != 0 && Child(node, c) < 0) {
    node = m_nodes[node].nFail;
    ++nSteps;
  }
  ++nSteps;
  const int child = Child(node, c);
  return child < 0 ? 0 : child;
}

void ClearPairs(ado::ConnectionScan& scan) {
  for (ado::ConnectionPair& pair : scan.pairs) SecureClear(pair.value);
}

void AddPasswords(std::string_view connection, std::vector<std::string>& out) {
  ado::ConnectionScan scan;
  const bool bRead = ado::ScanConnectionString(connection, scan);
  for (const ado::ConnectionPair& pair : scan.pairs) {
    if (!ado::IsPasswordKey(pair.key) || pair.end <= pair.begin) continue;
    out.emplace_back(connection.substr(pair.begin, pair.end - pair.begin));
    if (out.back() != pair.value) out.push_back(pair.value);
  }
  ClearPairs(scan);
  if (bRead || scan.unreadFrom >= connection.size()) return;
  // What follows a fault may hold a password when the fault lies in one, or
  // when a control character there may have carried the next pair along.
  const std::string_view tail = connection.substr(scan.unreadFrom);
  const bool bControl =
      std::any_of(tail.begin(), tail.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
  if (ado::IsPasswordKey(scan.unreadKey) || bControl) out.emplace_back(tail);
}

}  // namespace

std::vector<std::string> ConnectionStringPasswords(std::string_view connection) {
  std::vector<std::string> out;
  AddPasswords(connection, out);
  // Read as lines too: a line end there may stand for the ';' before a
  // password (the library refuses such a string, but its bytes stay
  // secret).
  std::string joined = ado::JoinConnectionLines(connection);
  if (joined != connection) AddPasswords(joined, out);
  SecureClear(joined);
  // A key given again often repeats its value: one copy each is enough.
  std::sort(out.begin(), out.end());
  const auto repeats = std::unique(out.begin(), out.end());
  for (auto it = repeats; it != out.end(); ++it) SecureClear(*it);
  out.erase(repeats, out.end());
  return out;
}

std::string MaskConnectionString(std::string_view connection) {
  ado::ConnectionScan scan;
  const bool bRead = ado::ScanConnectionString(connection, scan);
  std::string out;
  size_t done = 0;
  for (const ado::ConnectionPair& pair : scan.pairs) {
    if (!ado::IsPasswordKey(pair.key)) continue;
    out.append(connection.substr(done, pair.begin - done));
    out.append(kMask);
    done = pair.end;
  }
  ClearPairs(scan);
  if (!bRead && scan.unreadFrom < connection.size()) {
    out.append(connection.substr(done, scan.unreadFrom - done));
    out.append(kMask);
    return out;
  }
  out.append(connection.substr(done));
  return out;
}

std::string MaskSecrets(std::string_view text, const std::vector<std::string>& secrets, size_t* pnSteps) {
  size_t nSteps = 0;
  const CSecretSearch search(secrets, nSteps);
  // The stretches [first, second) to mask, in the order of their ends: a
  // match that reaches back over earlier stretches takes them in.
  std::vector<std::pair<size_t, size_t>> stretches;
  int node = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    node = search.Next(node, static_cast<unsigned char>(text[i]), nSteps);
    const size_t nLength = search.Longest(node);
    if (nLength == 0) continue;
    size_t begin = i + 1 - nLength;
    while (!stretches.empty() && stretches.back().second >= begin) {
      begin = std::min(begin, stretches.back().first);
      stretches.pop_back();
      ++nSteps;
    }
    stretches.emplace_back(begin, i + 1);
  }
  std::string out;
  out.reserve(text.size() + kMask.size());
  size_t done = 0;
  for (const auto& [begin, end] : stretches) {
    out.append(text.substr(done, begin - done));
    out.append(kMask);
    done = end;
  }
  out.append(text.substr(done));
  if (pnSteps) *pnSteps = nSteps;
  return out;
}
