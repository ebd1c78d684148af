/*
 * Builds the progress line, preferring a known record total over the share of input bytes.
 */
#include "Progress.h"

#include <algorithm>

namespace {
// nWhole must be above 0, which both calls ensure. Rounds down: 999 of 1000 gives 99.
int Percent(int64_t nPart, int64_t nWhole) {
  return static_cast<int>(std::clamp<int64_t>(nPart, 0, nWhole) * 100 / nWhole);
}
}  // namespace

std::string ProgressText(int64_t nDone, int64_t nTotal, int64_t nBytesRead, int64_t nBytes, const char* pszDoing) {
  std::string text = std::string("ordella-record: ") + pszDoing + std::to_string(nDone);
  if (nTotal > 0)
    return text + " of " + std::to_string(nTotal) + " records (" + std::to_string(Percent(nDone, nTotal)) + "%)";
  text += " records";
  if (nBytes > 0 && nBytesRead >= 0) text += ", " + std::to_string(Percent(nBytesRead, nBytes)) + "% of the input";
  return text;
}
