// CNotes: what ordella-view tells on standard error while it reads: warnings
// (a skipped line, replaced bytes; the exit status stays 0), errors (a
// record set that cannot be read; the exit status becomes 1) and, on a
// terminal, a progress line that is cleared before any message. Texts are
// printed as they are given (the terminal's encoding). One thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

class CNotes {
 public:
  // bProgress: show the progress line (only when stderr is a terminal).
  explicit CNotes(bool bProgress, std::FILE* out = stderr);
  ~CNotes();  // overwrites the secrets
  CNotes(const CNotes&) = delete;
  CNotes& operator=(const CNotes&) = delete;
  // Texts that never appear in a message (passwords): shown as "****".
  void SetSecrets(std::vector<std::string> secrets) { m_secrets = std::move(secrets); }
  // Warnings are counted but not printed (--quiet); errors still are.
  void SetQuiet(bool bQuiet) { m_bQuiet = bQuiet; }

  void Warning(const std::string& text);
  void Error(const std::string& text);
  bool HadError() const { return m_nErrors > 0; }
  int64_t Warnings() const { return m_nWarnings; }

  // A line (or a row) of a record set that was skipped. The first few of
  // each set are told with their numbers; EndOfSet tells how many more.
  void SkippedLine(const std::string& strSet, int64_t nLine, const char* pszWhy, const char* pszUnit = "line");
  void EndOfSet(const std::string& strSet);

  // Progress of a long read: sets opened of all, records read.
  void Progress(int64_t nSetsDone, int64_t nSets, int64_t nRecords);
  void EndProgress();

 private:
  void Print(const std::string& text);
  static int64_t NowMs();

  std::FILE* m_out;
  std::vector<std::string> m_secrets;
  bool m_bProgress;
  bool m_bQuiet = false;
  bool m_bShown = false;
  int64_t m_nBeginMs;
  int64_t m_nLastMs = 0;
  int64_t m_nErrors = 0;
  int64_t m_nWarnings = 0;
  std::string m_strSet;  // the set whose skipped lines are being counted
  int64_t m_nSkippedInSet = 0;
};
