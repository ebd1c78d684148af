// ordella-record: a sample host of the Ordella library. It takes the five
// settings as flags, records simulated or CSV records through COrdellaDll
// one by one, and says what record sets it made and pruned. Every failure
// is printed (in the terminal's encoding, passwords masked) and ends the
// run with a non-zero status; what was recorded until then stays recorded.
// A CSV file is checked whole before its first record is stored, so that a
// bad line leaves nothing behind to be stored twice by the next run.
// SIGINT and SIGTERM end the run the same way: the store is closed first.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CsvInput.h"
#include "ExtractInfo.h"
#include "FdInput.h"
#include "LibraryText.h"
#include "Options.h"
#include "OrdellaDll.h"
#include "ProcessSecrets.h"
#include "Progress.h"
#include "RecordSetName.h"
#include "RecordSetWatch.h"
#include "Secrets.h"
#include "SimulatedPlant.h"
#include "StopSignal.h"
#include "dataaccess/Ado.h"
#include "dataaccess/ConnectionString.h"
#include "framework/Codepage.h"
#include "framework/File.h"
#include "framework/String.h"
#include "framework/Trace.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// A text of the library (code page 936) as the terminal shows it.
std::string Shown(const CString& cs) { return fw::Cp936ToLocale(cs.view()); }

// Messages on standard error, the summary on standard output. Quiet keeps
// only the errors.
class CReporter {
 public:
  explicit CReporter(bool bQuiet) : m_bQuiet(bQuiet) {}
  CReporter(const CReporter&) = delete;
  CReporter& operator=(const CReporter&) = delete;
  ~CReporter() {
    for (std::string& secret : m_secrets) SecureClear(secret);
  }

  void AddSecrets(const std::vector<std::string>& secrets) {
    m_secrets.insert(m_secrets.end(), secrets.begin(), secrets.end());
  }
  void AddSecret(const std::string& secret) { m_secrets.push_back(secret); }
  std::string Masked(const std::string& text) const { return MaskSecrets(text, m_secrets); }

  void Error(const std::string& text) const { std::fprintf(stderr, "ordella-record: %s\n", Masked(text).c_str()); }
  void Warning(const std::string& text) const {
    if (!m_bQuiet) Error("warning: " + text);
  }
  void Out(const std::string& text) const {
    if (!m_bQuiet) std::fputs(Masked(text).c_str(), stdout);
  }

 private:
  bool m_bQuiet;
  std::vector<std::string> m_secrets;
};

// Runs f and returns its result; turns what the library and the framework
// throw into a message that starts with strWhere (read when it is thrown: f
// may move it on), a result of false and bThrown set.
template <class F>
bool Guarded(const CReporter& report, const std::string& strWhere, bool& bThrown, F&& f) {
  try {
    return f();
  } catch (CFileException* e) {
    char text[1024] = {};
    e->GetErrorMessage(text, sizeof text);
    std::string msg = strWhere + ": file error: " + Shown(CString(text));
    if (!e->m_strFileName.IsEmpty()) msg += " (" + Shown(e->m_strFileName) + ")";
    e->Delete();
    report.Error(msg);
  } catch (CException* e) {
    char text[1024] = {};
    e->GetErrorMessage(text, sizeof text);
    e->Delete();
    report.Error(strWhere + ": " + Shown(CString(text)));
  } catch (const ado::_com_error& e) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(e.Error()) & 0xFFFFFFFFul);
    report.Error(strWhere + ": database error " + code + ": " + Shown(e.Source()) + ": " + Shown(e.Description()));
  } catch (const std::exception& e) {
    report.Error(strWhere + ": " + e.what());
  }
  bThrown = true;
  return false;
}

// The input as messages name it: "in.csv: line 2: ...".
std::string InputName(const std::string& strInput) { return strInput == "-" ? "standard input" : strInput; }

// True when the input is a regular file, which can be read a second time
// from nStart (where standard input stood); a pipe or a terminal gives its
// bytes once.
bool ReadableTwice(const std::string& strInput, off_t& nStart) {
  struct stat st {};
  nStart = 0;
  if (strInput != "-") return ::stat(strInput.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (::fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  nStart = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
  return nStart >= 0;
}

// What a pass over CSV input met.
struct CsvCounts {
  long nLines = 0;    // lines read, a quoted field's line ends counted
  long nRecords = 0;  // good records
  long nBad = 0;      // bad lines
};

// A progress line on standard error for runs that last, when it is a
// terminal: records done, of a known number or with the share of the input
// file read. (<chrono> cannot be compiled to code page 936, so the clock is
// read with clock_gettime.)
class CProgress {
 public:
  // nTotal: records to come, or -1; input: the file being read, or null.
  CProgress(bool bOn, int64_t nTotal, const CFdInputBuf* input = nullptr, const char* pszDoing = "")
      : m_bOn(bOn), m_nTotal(nTotal), m_input(input), m_pszDoing(pszDoing), m_nBeginMs(NowMs()) {}
  void Tick(int64_t nDone) {
    if (!m_bOn || (nDone & 1023) != 0) return;
    const int64_t nNow = NowMs();
    if (nNow - m_nBeginMs < 1000 || nNow - m_nLastMs < 200) return;
    m_nLastMs = nNow;
    std::fprintf(
        stderr, "\r\033[K%s",
        ProgressText(nDone, m_nTotal, m_input ? m_input->Consumed() : -1, m_input ? m_input->Size() : -1, m_pszDoing)
            .c_str());
    m_bShown = true;
  }
  void Done() {
    if (m_bShown) std::fputs("\r\033[K", stderr);
    m_bShown = false;
  }

 private:
  static int64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }
  bool m_bOn;
  bool m_bShown = false;
  int64_t m_nTotal;
  const CFdInputBuf* m_input;
  const char* m_pszDoing;
  int64_t m_nBeginMs;
  int64_t m_nLastMs = 0;
};

// Reads the whole input and lists every bad line; records nothing. False
// when reading failed (reported) or a stop signal came.
bool CheckCsv(CFdInputBuf& input, const Options& opt, const CReporter& report, CsvCounts& counts) {
  std::istream in(&input);
  CCsvRecordSource source(in, opt.encoding);
  CExtractInfo info;
  const std::string strName = InputName(opt.strInput);
  CProgress progress(!opt.bQuiet && isatty(STDERR_FILENO), -1, &input, "checking: ");
  for (std::string strBad; !StopSignal(); strBad.clear()) {
    if (source.Next(info, strBad)) {
      progress.Tick(source.Records());
      continue;
    }
    if (strBad.empty()) break;
    report.Error(strName + ": " + strBad);
  }
  progress.Done();
  counts = {source.LinesRead(), source.Records(), source.BadLines()};
  if (StopSignal() || input.Interrupted()) return false;
  if (input.Failed()) {
    report.Error("reading " + strName + " failed: " + std::strerror(input.ErrorNumber()));
    return false;
  }
  return true;
}

void PrintCheckSummary(const CReporter& report, const CsvCounts& counts, bool bCheck) {
  std::string out = "lines read: " + std::to_string(counts.nLines) + "\n";
  out += bCheck ? "good records: " + std::to_string(counts.nRecords) + "\n" : "records written: 0\n";
  out += "bad lines: " + std::to_string(counts.nBad) + "\n";
  if (bCheck) out += "nothing recorded (--check)\n";
  report.Out(out);
}

// Line feeds of a record that start lines of their own in a text record set
// (as many or more than there will be: a long name is cut).
int64_t LineFeeds(const CExtractInfo& info) {
  auto count = [](const CString& cs) { return std::count(cs.view().begin(), cs.view().end(), '\n'); };
  return count(info.csEventName) + count(info.csTagName) + (info.nTagType == kTagString ? count(info.csValue) : 0);
}

// Drives one recording through the facade and keeps count of it.
class CRecorder {
 public:
  CRecorder(COrdellaDll& dll, const CReporter& report, CRecordSetWatch watch)
      : m_dll(dll), m_report(report), m_watch(std::move(watch)) {}

  bool Start(const CString& csPath, const CString& csPrefix, UINT uSaveType, UINT uPeriod, UINT uFileNum) {
    m_watch.Begin();
    m_csPrefix = csPrefix;
    m_uPeriod = uPeriod ? uPeriod : 1;
    m_strWhere = "starting";
    bool bThrown = false;
    return Guarded(m_report, m_strWhere, bThrown, [&] {
      CString csError;
      if (!m_dll.InitializeData(csPath, csPrefix, uSaveType, uPeriod, uFileNum, csError)) {
        m_report.Error("the library refused to start: " + LibraryText(Shown(csError)));
        return false;
      }
      m_watch.See(m_dll.GetTableName());
      LearnWindow();
      return true;
    });
  }

  bool RecordSimulation(const Options& opt, CProgress& progress) {
    const CSimulatedPlant plant(opt.tStart ? *opt.tStart : CTime::GetCurrentTime(), opt.nStep);
    return Guarded(m_report, m_strWhere, m_bStoreFailed, [&] {
      CExtractInfo info;
      for (int64_t i = 0; i < *opt.nSimulate && !StopSignal(); ++i) {
        plant.Record(i, info);
        m_strWhere = "record " + std::to_string(i + 1);
        if (!Append(info, progress)) return false;
      }
      return true;
    });
  }

  // Records the input's records. A bad line is listed and skipped with
  // --skip-bad; otherwise it ends the run, saying what is stored.
  bool RecordCsv(CFdInputBuf& input, const Options& opt, CProgress& progress) {
    std::istream in(&input);
    CCsvRecordSource source(in, opt.encoding);
    const std::string strName = InputName(opt.strInput);
    const bool bOk = Guarded(m_report, m_strWhere, m_bStoreFailed, [&] {
      CExtractInfo info;
      for (std::string strBad; !StopSignal(); strBad.clear()) {
        if (!source.Next(info, strBad)) {
          if (strBad.empty()) break;
          if (opt.bSkipBad) {
            m_report.Error(strName + ": " + strBad + " (skipped)");
            continue;
          }
          m_report.Error(strName + ": " + strBad);
          m_report.Error(StoppedAt(strName, source.LineNo()));
          return false;
        }
        // The input ended at a stop signal: this record may be cut short.
        if (input.Interrupted()) break;
        m_strWhere = "line " + std::to_string(source.LineNo());
        if (!Append(info, progress)) return false;
      }
      if (StopSignal()) return true;
      if (input.Failed()) {
        m_report.Error("reading " + strName + " failed: " + std::strerror(input.ErrorNumber()));
        return false;
      }
      return true;
    });
    m_csv = CsvCounts{source.LinesRead(), source.Records(), source.BadLines()};
    m_bSkipBad = opt.bSkipBad;
    return bOk;
  }

  // Closes the store (also after a failure); false when closing threw.
  bool Finish() {
    if (!m_watch.TextMode()) FollowStore();
    m_csCurrent = m_dll.GetTableName();
    m_strWhere = "closing";
    const bool bOk = Guarded(m_report, m_strWhere, m_bStoreFailed, [&] { return m_dll.Close() != FALSE; });
    m_watch.End();
    return bOk;
  }

  void PrintSummary() const {
    std::string out = m_bStoreFailed ? LossSummary() : "records written: " + std::to_string(m_nAccepted) + "\n";
    if (m_csv) {
      out += "lines read: " + std::to_string(m_csv->nLines) + "\n";
      out += (m_bSkipBad ? "bad lines skipped: " : "bad lines: ") + std::to_string(m_csv->nBad) + "\n";
    }
    if (m_watch.TextMode()) {
      out += "record sets made: " + std::to_string(m_watch.Made()) + "\n";
      out += "record sets pruned: " + std::to_string(m_watch.Pruned()) + "\n";
      out += "record sets in the folder: " + std::to_string(m_watch.Kept()) + "\n";
    } else {
      out += "record sets used: " + std::to_string(m_watch.Seen()) + " (tables made or continued)\n";
    }
    out += "current record set: " + (m_csCurrent.IsEmpty() ? std::string("(none)") : Shown(m_csCurrent)) + "\n";
    m_report.Out(out);
  }

 private:
  // A bad line of input read once: what is stored and how to go on without
  // storing it twice.
  std::string StoppedAt(const std::string& strName, long nLine) const {
    const std::string strLine = std::to_string(nLine);
    return "stopped at line " + strLine + " of " + strName + ", which is read once: the " +
           std::to_string(m_nAccepted) +
           (m_nAccepted == 1 ? " record before it is stored" : " records before it are stored") +
           ", nothing from line " + strLine + " on; to go on, fix it and give the input from line " + strLine +
           " on (tail -n +" + strLine + "), or use --check or --skip-bad";
  }

  // Appends one record; false when the library refused it.
  bool Append(CExtractInfo& info, CProgress& progress) {
    CString csError;
    if (!m_dll.AddFields(info, csError)) {
      m_report.Error(m_strWhere + ": not written: " + LibraryText(Shown(csError)));
      return false;
    }
    // A text with a record taken is news: a record set that could not be
    // pruned, or (database mode, once each) the database gone, back, or
    // refusing rows.
    if (!csError.IsEmpty()) m_report.Warning(m_strWhere + ": " + LibraryText(Shown(csError)));
    ++m_nAccepted;
    const int64_t nLineFeeds = LineFeeds(info);
    if (!m_watch.TextMode()) {
      // The store forwards rows in the background: its current table is
      // known once it has caught up, which is waited for only where the
      // table may change (a record outside the window, a table filled).
      if (++m_nSinceFollow >= kTableRows || !(m_tWindowStart <= info.tRecord && info.tRecord <= m_tWindowEnd))
        FollowStore();
    } else if (m_watch.See(m_dll.GetTableName())) {
      // Moving on closed the record set before: what it took is on disk.
      m_nAtSwitch = m_nAccepted - 1;
      m_nLineFeedsSinceSwitch = 0;
    }
    m_nLineFeedsSinceSwitch += nLineFeeds;
    progress.Tick(m_nAccepted);
    return true;
  }

  // After the store threw: how many of the accepted records it holds, as far
  // as can be told. Text mode: all before the last move to another record
  // set, then as many as the current file gained whole lines (less the line
  // feeds inside records, which may account for some of them).
  std::string LossSummary() const {
    std::string out = "records accepted: " + std::to_string(m_nAccepted) + "\n";
    if (!m_watch.TextMode()) {
      return out +
             "the database failed: the records it had not committed may not be stored (the error above "
             "says how many)\n";
    }
    const int64_t nLines = m_watch.CurrentLinesAdded();
    const int64_t nSince = m_nAccepted - m_nAtSwitch;
    const int64_t nStored = m_nAtSwitch + std::clamp<int64_t>(nLines - m_nLineFeedsSinceSwitch, 0, nSince);
    const bool bExact = nLines >= 0 && m_nLineFeedsSinceSwitch == 0;
    out += "records stored: " + std::string(bExact ? "" : "at least ") + std::to_string(nStored) + "\n";
    if (nStored == m_nAccepted)
      out += "a write failed, but every accepted record is on disk\n";
    else
      out += "a write failed: the last " + std::to_string(m_nAccepted - nStored) +
             " accepted records may not be on disk\n";
    return out;
  }

  // Database mode: waits for the store to forward what it took, then notes
  // its current table and that table's window.
  void FollowStore() {
    CString csError;
    if (!m_dll.Flush(kFollowWaitMs, csError)) m_report.Warning(m_strWhere + ": " + LibraryText(Shown(csError)));
    m_watch.See(m_dll.GetTableName());
    LearnWindow();
  }
  void LearnWindow() {
    m_nSinceFollow = 0;
    TableInfo info;
    if (ParseRecordSetName(m_dll.GetTableName(), m_csPrefix, m_uPeriod, m_nameTimes, info)) {
      m_tWindowStart = info.tStart;
      m_tWindowEnd = info.tEnd;
    } else {
      m_tWindowStart = m_tWindowEnd = CTime();
    }
  }
  static constexpr int64_t kTableRows = 10000;
  static constexpr UINT kFollowWaitMs = 60000;

  COrdellaDll& m_dll;
  const CReporter& m_report;
  CRecordSetWatch m_watch;
  CString m_csPrefix;
  UINT m_uPeriod = 1;
  fw::LocalTimeReader m_nameTimes;
  CTime m_tWindowStart, m_tWindowEnd;  // of the store's current table, when last looked at
  int64_t m_nSinceFollow = 0;
  std::string m_strWhere;
  int64_t m_nAccepted = 0;  // records AddFields took
  int64_t m_nAtSwitch = 0;  // of them, those before the current record set began
  int64_t m_nLineFeedsSinceSwitch = 0;
  bool m_bStoreFailed = false;  // AddFields or Close threw
  CString m_csCurrent;
  std::optional<CsvCounts> m_csv;  // for CSV input
  bool m_bSkipBad = false;
};

const char* ModeName(UINT uSaveType) {
  return uSaveType == kRecordModeText ? "text" : uSaveType == kRecordModeDatabase ? "database" : "unknown";
}

void PrintSettings(const CReporter& report, const CString& csPath, const CString& csPrefix, UINT uSaveType,
                   UINT uPeriod, UINT uFileNum, bool bPassword) {
  std::string out = "settings chosen:\n";
  out += "  mode: " + std::to_string(uSaveType) + " (" + ModeName(uSaveType) + ")\n";
  out += "  path: " + MaskConnectionString(Shown(csPath)) + "\n";
  out += "  prefix: " + Shown(csPrefix) + "\n";
  out += "  period: " + std::to_string(uPeriod) + " hours\n";
  out += "  keep: " + std::to_string(uFileNum) + "\n";
  out += std::string("  password captured: ") + (bPassword ? "yes" : "no") + "\n";
  report.Out(out);
}

// Reads the whole input first. Returns the exit status when the run ends
// here (--check, a bad line: nothing recorded; a stop signal; a failed
// read), or nothing with input opened afresh at its start, to be recorded.
// REQUIRES: the input is a regular file (ReadableTwice), or --check.
std::optional<int> CheckBeforeRecording(std::unique_ptr<CFdInputBuf>& input, off_t nStart, const Options& opt,
                                        const CReporter& report) {
  CsvCounts counts;
  const bool bRead = CheckCsv(*input, opt, report, counts);
  if (const int nSignal = StopSignal()) {
    report.Error("stopped by " + std::string(StopSignalName(nSignal)) + "; nothing recorded");
    return 128 + nSignal;
  }
  if (!bRead) return kExitFailure;
  if (opt.bCheck || counts.nBad > 0) {
    PrintCheckSummary(report, counts, opt.bCheck);
    if (!opt.bCheck)
      report.Error("nothing recorded: " + std::to_string(counts.nBad) +
                   (counts.nBad == 1 ? " bad line" : " bad lines") + " in " + InputName(opt.strInput) +
                   " (fix them and run again, or --skip-bad records the good lines)");
    return counts.nBad > 0 ? kExitFailure : 0;
  }
  input = std::make_unique<CFdInputBuf>();
  if ((opt.strInput == "-" && ::lseek(STDIN_FILENO, nStart, SEEK_SET) < 0) || !input->Open(opt.strInput)) {
    report.Error("cannot read " + InputName(opt.strInput) + " again: " + std::strerror(errno));
    return kExitFailure;
  }
  return std::nullopt;
}

int Run(Options& opt) {
  CReporter report(opt.bQuiet);
  report.AddSecrets(ConnectionStringPasswords(opt.strSavePath));
  if (opt.bTrace) fw::SetTraceSink(fw::StderrTraceSink, nullptr);

  // From here on the path is held once, as the library takes it.
  CString csPath = fw::LocaleToCp936(opt.strSavePath);
  SecureClear(opt.strSavePath);
  CString csPrefix = fw::LocaleToCp936(opt.strPrefix);
  UINT uSaveType = opt.uSaveType, uPeriod = opt.uPeriod, uFileNum = opt.uFileNum;
  COrdellaDll dll;

  if (opt.bSettings) {
    // The dialog may capture a password.
    KeepMemoryPrivate();
    if (!dll.SetKRB(csPath, csPrefix, uSaveType, uPeriod, uFileNum)) {
      report.Error(
          "the settings dialog was cancelled or could not be shown (--trace says why); nothing "
          "recorded");
      return kExitFailure;
    }
    CString csPassword = dll.GetSQLPassword();
    report.AddSecrets(ConnectionStringPasswords(Shown(csPath)));
    if (!csPassword.IsEmpty()) report.AddSecret(Shown(csPassword));
    PrintSettings(report, csPath, csPrefix, uSaveType, uPeriod, uFileNum, !csPassword.IsEmpty());
    std::fflush(stdout);
    // The library opens the connection with no password of its own: the one
    // the connection test captured has to travel in the string.
    if (uSaveType == kRecordModeDatabase && !csPassword.IsEmpty()) {
      std::string strPart = ado::QuoteConnectionValue(csPassword.view());
      strPart.insert(0, ";PASSWORD=");
      strPart += ';';
      csPath += CString(strPart);
      SecureClear(strPart);
    }
    SecureClear(csPassword);
    if (!opt.RecordsSomething()) return 0;
  }

  // From here on a stop signal closes what was recorded.
  CatchStopSignals();
  auto input = std::make_unique<CFdInputBuf>();
  off_t nStart = 0;
  const bool bCheckFirst = !opt.nSimulate && (opt.bCheck || (!opt.bSkipBad && ReadableTwice(opt.strInput, nStart)));
  if (!opt.nSimulate && !input->Open(opt.strInput)) {
    report.Error("cannot open " + opt.strInput + ": " + std::strerror(errno));
    return kExitFailure;
  }
  if (bCheckFirst) {
    if (const std::optional<int> nExit = CheckBeforeRecording(input, nStart, opt, report)) return *nExit;
  }

  // Only a folder is watched: a connection string is not copied there.
  CRecorder recorder(dll, report,
                     CRecordSetWatch(uSaveType, uSaveType == kRecordModeText ? csPath.str() : "", csPrefix.str()));
  bool bOk = recorder.Start(csPath, csPrefix, uSaveType, uPeriod, uFileNum);
  // The library keeps its own copy.
  SecureClear(csPath);
  const bool bStarted = bOk;
  if (bStarted) {
    const bool bProgress = !opt.bQuiet && !opt.bTrace && isatty(STDERR_FILENO);
    CProgress progress(bProgress, opt.nSimulate ? *opt.nSimulate : -1, opt.nSimulate ? nullptr : input.get());
    bOk = opt.nSimulate ? recorder.RecordSimulation(opt, progress) : recorder.RecordCsv(*input, opt, progress);
    progress.Done();
  }
  bOk = recorder.Finish() && bOk;
  if (bStarted) recorder.PrintSummary();
  if (const int nSignal = StopSignal()) {
    report.Error("stopped by " + std::string(StopSignalName(nSignal)) +
                 (bOk ? "; the store was closed with every record accepted" : "; the store did not close cleanly"));
    if (bOk) return 128 + nSignal;
  }
  return bOk ? 0 : kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  // Only the character type: numbers keep the C locale's "." everywhere.
  std::setlocale(LC_CTYPE, "");
  // A file-size limit then fails the write with an error instead of
  // killing the process.
  std::signal(SIGXFSZ, SIG_IGN);

  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::string& a : args) {
    if (a == "-h") a = "--help";
    if (a == "--version") {
      std::printf("ordella-record %s\n", ORDELLA_VERSION);
      return 0;
    }
  }
  Options opt;
  std::string strError;
  if (!ParseOptions(args, opt, strError)) {
    std::fprintf(stderr, "ordella-record: %s\nTry 'ordella-record --help'.\n", strError.c_str());
    return kExitUsage;
  }
  if (opt.bHelp) {
    std::fputs(UsageText(), stdout);
    return 0;
  }
  if (!LoadSavePath(opt.strPathFile, opt.strPathEnv, opt.uSaveType, opt.strSavePath, strError)) {
    std::fprintf(stderr, "ordella-record: %s\n", strError.c_str());
    return kExitFailure;
  }
  return Run(opt);
}
