// ordella-view: the reader's side of the Ordella library. Lists the record
// sets of a prefix, queries their records across sets in time order (as a
// table, CSV or JSON Lines) and plots trends of tags, from text record sets
// or database tables. It only reads: files are opened read-only without a
// lock, databases with Mode=Read, so it can run beside a recorder.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Export.h"
#include "Filter.h"
#include "Follow.h"
#include "Notes.h"
#include "Output.h"
#include "Plot.h"
#include "Query.h"
#include "RecordSchema.h"
#include "RecordSets.h"
#include "Rejected.h"
#include "Secrets.h"
#include "Serve.h"
#include "Tags.h"
#include "ViewOptions.h"
#include "framework/Codepage.h"
#include "framework/String.h"

namespace {

// Exit statuses: 0 for success, 1 when something failed or a query, plot or tag listing had
// nothing to show, 2 when the command line itself is at fault.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

std::string FormatTime(int64_t t) { return CTime(t).Format(kRecordTimeFormat).str(); }

// Turns the parsed options into the filter that the query, plot and tags verbs share. Tag and
// event patterns are converted from the terminal's encoding to CP936 here, so TellUnmatched has to
// convert them back before showing them.
CRecordFilter MakeFilter(const ViewOptions& opt) {
  CRecordFilter f;
  // A bound that was not given stays unset in the filter, which is how an open-ended range is told
  // from one that starts or ends at some instant.
  if (opt.tFrom) f.from = opt.tFrom->GetTime();
  if (opt.tTo) f.to = opt.tTo->GetTime();
  // The wall-clock texts go along with the instants for the hour that falling back repeats: where
  // 02:10:00 occurs at 1824941400 and again at 1824945000, --from yields the first instant and
  // --to the second, and the text is what marks the bound as a local time.
  f.fromLocal = opt.strFromLocal;
  f.toLocal = opt.strToLocal;
  for (const std::string& t : opt.tags) f.tags.emplace_back(fw::LocaleToCp936(t).str());
  for (const std::string& e : opt.events) f.events.emplace_back(fw::LocaleToCp936(e).str());
  return f;
}

// "the prefix DEMO in /data/rec/" for notes.
std::string Place(const ViewOptions& opt, const CRecordSets& sets) {
  return "prefix " + opt.strPrefix + " in " + sets.Where();
}

// "no record sets of the prefix X in /rec/ (there are of DEMO and REC)":
// a mistyped prefix is the likely reason.
std::string NoSetsOf(const ViewOptions& opt, CRecordSets& sets) {
  const std::vector<std::string> prefixes = sets.PrefixesThere();
  std::string text = "no record sets of the " + Place(opt, sets);
  if (prefixes.empty()) return text + " (nor of any other prefix)";
  text += " (there are of ";
  for (size_t i = 0; i < prefixes.size(); ++i) {
    // The separator depends on what follows: " and " before the last prefix, ", " before the ones
    // between. Three prefixes give "A, B and C", two give "A and B", one gets no separator.
    if (i > 0) text += i + 1 == prefixes.size() ? " and " : ", ";
    text += fw::Cp936ToLocale(prefixes[i]);
  }
  return text + ")";
}

// Writes one row per record set, in the order of all, summarizing each set just before its row.
// Errors met on the way collect in notes and decide the exit status at the end, so one bad set
// does not keep the others from being listed.
int List(const ViewOptions& opt, CRecordSets& sets, const std::vector<CRecordSetEntry>& all, CNotes& notes) {
  COutput out(STDOUT_FILENO);
  CTextEncoder enc(StdoutEncoding(opt));
  // This word is also the CSV column name and the JSON key, so a script reading the list meets
  // "bytes" for text sets and "rows" for database tables.
  const char* size = sets.IsText() ? "bytes" : "rows";
  switch (opt.format) {
    case OutputFormat::kTable:
      // Only the first heading cell goes out here; its padding has to wait until the longest name
      // is known.
      AppendPadded(out, "name", 4, 0);
      break;
    case OutputFormat::kCsv:
      out.Append(std::string("name,start,end,seq,records,") + size + ",first,last,current\n");
      break;
    case OutputFormat::kJsonl:
      break;
  }
  // Table columns as wide as the longest name.
  size_t nameWidth = 4;
  // The minimum of 4 is the width of the heading "name". Lengths are CP936 bytes, and a
  // double-byte character there takes two terminal columns, so the byte count serves as the
  // display width.
  for (const CRecordSetEntry& e : all) nameWidth = std::max(nameWidth, static_cast<size_t>(e.csName.GetLength()));
  // The table's rows: "%s - %s" is two times and " - ".
  const char kRow[] = "%-41s  %3s  %8s  %10s  %-19s  %-19s  %s\n";
  if (opt.format == OutputFormat::kTable) {
    // The empty text counted as 4 wide stands for the "name" already written, so the heading is
    // filled up to the same column as the rows: with a longest name of 12, up to column 14.
    AppendPadded(out, "", 4, nameWidth + 2);
    char heading[256];
    std::snprintf(heading, sizeof heading, kRow, "window", "seq", "records", size, "first", "last", "current");
    out.Append(heading);
  }
  int64_t nDone = 0;
  for (const CRecordSetEntry& e : all) {
    CSetSummary s;
    sets.Summarize(e, s, notes);
    notes.Progress(++nDone, static_cast<int64_t>(all.size()), 0);
    const std::string start = FormatTime(e.tStart), end = FormatTime(e.tEnd);
    const std::string seq = std::to_string(e.uTableNo), records = std::to_string(s.nRecords),
                      bytes = std::to_string(s.nSize);
    const std::string_view name = enc.Encode(e.csName.view());
    switch (opt.format) {
      case OutputFormat::kTable: {
        char line[256];
        // The window column is 41 wide because two 19-character times and " - " make 19 + 3 + 19.
        // A set without a first or last time shows "-" here, an empty field in CSV and null in
        // JSON Lines.
        std::snprintf(line, sizeof line, kRow, (start + " - " + end).c_str(), seq.c_str(), records.c_str(),
                      bytes.c_str(), s.strFirst.empty() ? "-" : s.strFirst.c_str(),
                      s.strLast.empty() ? "-" : s.strLast.c_str(), e.bCurrent ? "*" : "");
        // The width passed is that of the CP936 name, not of the encoded one: in UTF-8 a Chinese
        // character is three bytes but still two columns, and counting the bytes would shift the
        // row.
        AppendPadded(out, name, static_cast<size_t>(e.csName.GetLength()), nameWidth + 2);
        out.Append(line);
        break;
      }
      case OutputFormat::kCsv:
        AppendCsvField(out, name);
        out.Append("," + start + "," + end + "," + seq + "," + records + "," + bytes + "," + s.strFirst + "," +
                   s.strLast + "," + (e.bCurrent ? "yes" : "") + "\n");
        break;
      case OutputFormat::kJsonl:
        out.Append("{\"name\":");
        AppendJsonString(out, name);
        out.Append(",\"start\":\"" + start + "\",\"end\":\"" + end + "\",\"seq\":" + seq + ",\"records\":" + records +
                   ",\"" + size + "\":" + bytes + ",\"first\":");
        if (s.strFirst.empty())
          out.Append("null");
        else
          AppendJsonString(out, s.strFirst);
        out.Append(",\"last\":");
        if (s.strLast.empty())
          out.Append("null");
        else
          AppendJsonString(out, s.strLast);
        out.Append(std::string(",\"current\":") + (e.bCurrent ? "true" : "false") + "}\n");
        break;
    }
  }
  notes.EndProgress();
  // Output is buffered, so a full disk or a closed pipe may show up only at this flush; without
  // the check a cut-off list could end with status 0.
  if (!out.Flush()) {
    notes.Error(std::string("writing the output failed: ") + std::strerror(out.Errno()));
    return kExitFailure;
  }
  // Unlike a query, a list without sets is an answer in itself: it warns but leaves the exit
  // status at 0 unless an error was noted.
  if (all.empty()) notes.Warning(NoSetsOf(opt, sets));
  return notes.HadError() ? kExitFailure : 0;
}

// Tells which of the asked names never came.
void TellUnmatched(const std::vector<CNamePattern>& patterns, const std::vector<bool>& seen, const char* what,
                   CNotes& notes) {
  // seen runs parallel to patterns, one flag per pattern at the same index, so both must come from
  // the same unchanged filter.
  for (size_t i = 0; i < patterns.size(); ++i)
    if (!seen[i])
      notes.Warning(std::string("no records of ") + what + " " + fw::Cp936ToLocale(patterns[i].Text()) +
                    " in the range");
}

// Runs a query or a plot over the sets that overlap the range, noting on the way which asked names
// turn up. The follow case has to come first, since the checks for empty sets below would end it
// before any record could arrive.
int QueryOrPlot(const ViewOptions& opt, CRecordSets& sets, const std::vector<CRecordSetEntry>& all, CNotes& notes) {
  const CRecordFilter filter = MakeFilter(opt);
  if (opt.bFollow) {
    // Records yet to come count as much as those there: no set is no
    // failure, and the follow ends only by a signal.
    CQueryCounts counts;
    const bool bOk = FollowQuery(
        opt, sets, all, filter, notes, [](const CViewRecord&) {}, counts, STDOUT_FILENO);
    return bOk && !notes.HadError() ? 0 : kExitFailure;
  }
  if (all.empty()) {
    notes.Warning(NoSetsOf(opt, sets) + "; nothing to show");
    return kExitFailure;
  }
  // Narrowing to the range spares reading sets that cannot hold a match, and lets a range without
  // sets be told apart from a prefix without sets.
  const std::vector<CRecordSetEntry> sets1 = SetsOverlapping(all, filter);
  if (sets1.empty()) {
    notes.Warning("no record set of the " + Place(opt, sets) + " overlaps the range; nothing to show");
    return kExitFailure;
  }
  std::vector<bool> tagSeen(filter.tags.size()), eventSeen(filter.events.size());
  auto seen = [&](const CViewRecord& r) {
    // One record may satisfy several patterns, such as an exact tag and one with "*", so the loop
    // goes on after a hit. A flag once set skips further matching for that pattern.
    for (size_t i = 0; i < filter.tags.size(); ++i)
      if (!tagSeen[i] && filter.tags[i].Matches(r.tag)) tagSeen[i] = true;
    for (size_t i = 0; i < filter.events.size(); ++i)
      if (!eventSeen[i] && filter.events[i].Matches(r.event)) eventSeen[i] = true;
  };
  CQueryCounts counts;
  int status = 0;
  if (opt.verb == ViewVerb::kQuery) {
    // Without asked names there is nothing to track, and the callback then costs one test per
    // record.
    const bool bNames = !filter.tags.empty() || !filter.events.empty();
    if (!WriteQuery(
            opt, sets, sets1, filter, notes,
            [&](const CViewRecord& r) {
              if (bNames) seen(r);
            },
            counts, STDOUT_FILENO))
      return kExitFailure;
  } else {
    CTrendPlot plot;
    RunQuery(
        sets, sets1, filter, notes,
        [&](const CViewRecord& r) {
          seen(r);
          plot.Add(r);
        },
        counts);
    // Without records no chart is written, so an existing file at --out is left as it was; the
    // warning further down tells the user why.
    if (counts.nRecords > 0) {
      CPlotSettings ps;
      ps.nWidth = opt.nWidth;
      ps.nHeight = opt.nHeight;
      ps.bSvg = opt.bSvg;
      ps.bPanes = opt.bPanes;
      ps.strPrefix = opt.strPrefix;
      if (filter.from) ps.tFrom = *filter.from;
      if (filter.to) ps.tTo = *filter.to;
      std::string strError;
      if (!plot.Write(opt.strOut, ps, strError)) {
        notes.Error("the chart cannot be written: " + strError);
        // Kept in status instead of returning at once, so that the names without records are still
        // reported after a failed chart.
        status = kExitFailure;
      }
    }
  }
  TellUnmatched(filter.tags, tagSeen, "tag", notes);
  TellUnmatched(filter.events, eventSeen, "event", notes);
  if (counts.nRecords == 0) {
    notes.Warning("no records in the " + std::to_string(counts.nSets) + " record sets read; nothing to show");
    return kExitFailure;
  }
  return notes.HadError() ? kExitFailure : status;
}

// Writes the summary of the tags in the range. The output is written and flushed before the test
// for an empty result, so the format's writer runs even when there are no tags, and the warning
// with status 1 follows it.
int Tags(const ViewOptions& opt, CRecordSets& sets, const std::vector<CRecordSetEntry>& all, CNotes& notes) {
  const CRecordFilter filter = MakeFilter(opt);
  const std::vector<CTagSummary> tags = SummarizeTags(sets, SetsOverlapping(all, filter), filter, notes);
  COutput out(STDOUT_FILENO);
  CTextEncoder enc(opt.encoding);
  WriteTags(tags, opt.format, enc, out);
  if (!out.Flush()) {
    notes.Error(std::string("writing the output failed: ") + std::strerror(out.Errno()));
    return kExitFailure;
  }
  if (tags.empty()) {
    notes.Warning("no records of the " + Place(opt, sets) + " in the range");
    return kExitFailure;
  }
  return notes.HadError() ? kExitFailure : 0;
}

// The server opens the place again for every request: a reader that holds
// a database file open may not see what a recorder started since wrote.
int Serve(const ViewOptions& opt, CString csPath, const CString& csPrefix, CNotes& notes) {
  CServeSettings ss;
  std::string strWhy;
  // With --listen absent the defaults of CServeSettings stay in force. A bad address is a usage
  // error, hence status 2 where the other failures here give 1.
  if (!opt.strListen.empty() && !ParseListen(opt.strListen, ss.strHost, ss.nPort, strWhy)) {
    notes.Error("--listen: " + strWhy + ": \"" + opt.strListen + "\"");
    return kExitUsage;
  }
  // Anyone on the plant network could read the history otherwise.
  if (!IsLoopback(ss.strHost)) ss.strToken = MakeToken();
  ss.strPrefix = opt.strPrefix;
  ss.bDatabase = opt.uSaveType != kRecordModeText;
  ss.strWebFolder = FindWebFolder();
  if (ss.strWebFolder.empty()) {
    notes.Error("the trend page's files are not beside ordella-view (share/ordella/web)");
    return kExitFailure;
  }
  const bool bText = opt.uSaveType == kRecordModeText;
  // Opens the place once per call, first for the check below and then for the server. It holds
  // csPath, csPrefix and notes by reference, so these must outlive RunTrendServer and csPath must
  // keep its text until the server has ended.
  COpenPlace open = [&](std::string& strError) -> std::unique_ptr<CRecordSets> {
    if (bText) return CRecordSets::OpenFolder(csPath, csPrefix);
    CString csError;
    std::unique_ptr<CRecordSets> sets = CRecordSets::OpenDatabase(csPath, csPrefix, csError);
    if (!sets) {
      // The reason goes to standard error, with passwords masked; the page
      // is told no more than that, whatever the driver's text holds.
      notes.Error("the database cannot be opened: " + Shown(csError));
      strError = "the database cannot be opened (the server's standard error tells why)";
    }
    return sets;
  };
  // Told at the start rather than on the page's first request.
  std::unique_ptr<CRecordSets> first = open(strWhy);
  std::vector<CRecordSetEntry> all;
  // Listing as well as opening makes a place that opens but cannot be read fail now, before the
  // server starts.
  if (!first || !first->List(CTime::GetCurrentTime().GetTime(), all, strWhy)) {
    if (first) notes.Error(strWhy);  // else told by open
    SecureClear(csPath);
    return kExitFailure;
  }
  // Released before serving, so that this reader does not stay open for the server's whole life.
  first.reset();
  const bool bServed = RunTrendServer(open, ss, strWhy);
  // Cleared only now, as each open during serving needed the path; the result is kept aside so
  // that the clearing happens whether or not the server ran.
  SecureClear(csPath);
  if (!bServed) {
    notes.Error(strWhy);
    return kExitFailure;
  }
  return 0;
}

// Prepares the path and opens the record sets, then hands them to the verb. The order of the first
// steps matters: the passwords are taken from strSavePath for masking, then the path is converted,
// and only then is the original cleared.
int Run(ViewOptions& opt) {
  CNotes notes(!opt.bQuiet && isatty(STDERR_FILENO));
  notes.SetQuiet(opt.bQuiet);
  notes.SetSecrets(ConnectionStringPasswords(opt.strSavePath));
  // From here on the path is held once, until the database has it.
  CString csPath = fw::LocaleToCp936(opt.strSavePath);
  SecureClear(opt.strSavePath);
  const CString csPrefix = fw::LocaleToCp936(opt.strPrefix);
  // Serving branches off before anything is opened because it needs the path again and again,
  // while the other verbs open the place once.
  if (opt.verb == ViewVerb::kServe) return Serve(opt, std::move(csPath), csPrefix, notes);
  std::unique_ptr<CRecordSets> sets;
  if (opt.uSaveType == kRecordModeText) {
    sets = CRecordSets::OpenFolder(csPath, csPrefix);
  } else {
    CString csError;
    sets = CRecordSets::OpenDatabase(csPath, csPrefix, csError);
    // Cleared before the result is looked at, so that the failure return below does not leave the
    // connection string in memory.
    SecureClear(csPath);
    if (!sets) {
      notes.Error("the database cannot be opened: " + Shown(csError));
      return kExitFailure;
    }
  }
  std::vector<CRecordSetEntry> all;
  std::string strError;
  if (!sets->List(CTime::GetCurrentTime().GetTime(), all, strError)) {
    notes.Error(strError);
    return kExitFailure;
  }
  // kServe has left above and kRejected in main, so the default stands for query and plot. A new
  // verb without its own case would end up in QueryOrPlot and be plotted, as that tests for kQuery
  // alone.
  switch (opt.verb) {
    case ViewVerb::kList:
      return List(opt, *sets, all, notes);
    case ViewVerb::kTags:
      return Tags(opt, *sets, all, notes);
    default:
      return QueryOrPlot(opt, *sets, all, notes);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Only the character type: numbers keep the C locale's "." everywhere.
  std::setlocale(LC_CTYPE, "");
  std::vector<std::string> args(argv + 1, argv + argc);
  // Done before parsing so that --version answers wherever it stands, even beside arguments the
  // parser would refuse; -h is merely rewritten and still goes through the parser.
  for (std::string& a : args) {
    if (a == "-h") a = "--help";
    if (a == "--version") {
      std::printf("ordella-view %s\n", ORDELLA_VERSION);
      return 0;
    }
  }
  ViewOptions opt;
  std::string strError;
  if (!ParseViewOptions(args, opt, strError)) {
    std::fprintf(stderr, "ordella-view: %s\nTry 'ordella-view --help'.\n", strError.c_str());
    return kExitUsage;
  }
  if (opt.bHelp) {
    std::fputs(ViewUsageText(), stdout);
    return 0;
  }
  // A chart on a terminal would be unreadable bytes, so "-" is accepted only when standard output
  // is redirected or piped.
  if (opt.verb == ViewVerb::kPlot && opt.strOut == "-" && isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "ordella-view: --out - writes the chart's bytes: redirect standard output to a file\n");
    return kExitUsage;
  }
  // This verb reads a file of its own and no record sets, so it is served before the save path is
  // loaded and works without one.
  if (opt.verb == ViewVerb::kRejected) {
    CNotes notes(false);
    notes.SetQuiet(opt.bQuiet);
    return ShowRejected(opt.strFile, opt.format, StdoutEncoding(opt), STDOUT_FILENO, notes);
  }
  // A path file or variable that cannot be read gives status 1, not 2: the command line was well
  // formed, and what it points to failed.
  if (!LoadViewSavePath(opt, strError)) {
    std::fprintf(stderr, "ordella-view: %s\n", strError.c_str());
    return kExitFailure;
  }
  return Run(opt);
}
