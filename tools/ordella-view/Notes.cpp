/*
 * Messages and the progress line share one stream: Print first clears a progress line that is
 * showing, then masks the secrets in the text. Warnings are counted even when quiet keeps them
 * from being printed. Skipped lines are counted for one set at a time, so a line from another set
 * closes the count before it.
 */
#include "Notes.h"

#include <algorithm>
#include <ctime>

#include "Secrets.h"
#include "framework/String.h"

namespace {
// Skipped lines told one by one per record set; a file that is not what it
// seems would otherwise fill the terminal.
constexpr int64_t kToldPerSet = 10;
}  // namespace

CNotes::CNotes(bool bProgress, std::FILE* out) : m_out(out), m_bProgress(bProgress), m_nBeginMs(NowMs()) {}

CNotes::~CNotes() {
  for (std::string& secret : m_secrets) SecureClear(secret);
}

int64_t CNotes::NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void CNotes::Print(const std::string& text) {
  EndProgress();
  std::fprintf(m_out, "ordella-view: %s\n", MaskSecrets(text, m_secrets).c_str());
}

void CNotes::Warning(const std::string& text) {
  ++m_nWarnings;
  if (!m_bQuiet) Print("warning: " + text);
}

void CNotes::Error(const std::string& text) {
  ++m_nErrors;
  Print(text);
}

void CNotes::SkippedLine(const std::string& strSet, int64_t nLine, const char* pszWhy, const char* pszUnit) {
  if (strSet != m_strSet) {
    EndOfSet(m_strSet);
    m_strSet = strSet;
    m_nSkippedInSet = 0;
  }
  if (++m_nSkippedInSet <= kToldPerSet)
    Warning(strSet + ": " + pszUnit + " " + std::to_string(nLine) + ": " + pszWhy + "; skipped");
  else
    ++m_nWarnings;
}

void CNotes::EndOfSet(const std::string& strSet) {
  if (strSet.empty() || strSet != m_strSet) return;
  if (m_nSkippedInSet > kToldPerSet && !m_bQuiet)
    Print("warning: " + strSet + ": " + std::to_string(m_nSkippedInSet - kToldPerSet) + " more skipped");
  // SkippedLine passes m_strSet itself as strSet, so this empties both; the message has to be
  // built before.
  m_strSet.clear();
  m_nSkippedInSet = 0;
}

void CNotes::Progress(int64_t nSetsDone, int64_t nSets, int64_t nRecords) {
  if (!m_bProgress) return;
  const int64_t now = NowMs();
  // A read shorter than a second shows no progress; after that the line is redrawn at most every
  // 200 ms.
  if (now - m_nBeginMs < 1000 || now - m_nLastMs < 200) return;
  m_nLastMs = now;
  std::fprintf(m_out, "\r\033[Kordella-view: %lld of %lld record sets (%d%%), %lld records",
               static_cast<long long>(nSetsDone), static_cast<long long>(nSets),
               nSets > 0 ? static_cast<int>(std::min(nSetsDone, nSets) * 100 / nSets) : 100,
               static_cast<long long>(nRecords));
  std::fflush(m_out);
  m_bShown = true;
}

void CNotes::EndProgress() {
  if (m_bShown) std::fputs("\r\033[K", m_out);
  m_bShown = false;
}
