/*
 * Turns the argument list of the viewer into a filled ViewOptions, or into one error text. The
 * loop in ParseViewOptions takes the verb and the flags in whatever order they stand and checks
 * each value by itself. Rules that join several flags, or a flag and the verb, wait until the loop
 * is over, because the verb may come last; CheckQueryShape holds the final group of them. A few
 * local booleans remember that a flag was given where the stored value alone cannot tell.
 * LoadViewSavePath is a separate, later step that turns the path settings left in the options into
 * the save path.
 */
#include "ViewOptions.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "Options.h"
#include "ViewTime.h"

namespace {

// Only s is folded to lower case, and only its ASCII letters, so the suffix must be passed in
// lower case: "Trend.PNG" ends with ".png", but no name would ever match ".PNG".
bool EndsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  // The subtraction below is unsigned and would wrap for a string shorter than the suffix.
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = s[s.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// "800x400" => 800, 400.
bool ParseSize(const std::string& s, int& w, int& h) {
  // The first x splits the text; a second one is left in the height part and makes it fail, so
  // "800x400x2" is refused.
  const size_t x = s.find_first_of("xX");
  if (x == std::string::npos) return false;
  const char* b = s.data();
  const char* e = b + s.size();
  // from_chars stops quietly at the first character that is no digit, so the end pointers are
  // compared as well: "800 x400" stops at the blank and "800x400px" at the p, and both are
  // refused. An empty side, as in "800x", gives an error code. A minus sign does parse, and the
  // range test then turns it down. w and h may already be overwritten when the result is false.
  const auto r1 = std::from_chars(b, b + x, w);
  const auto r2 = std::from_chars(b + x + 1, e, h);
  return r1.ec == std::errc() && r1.ptr == b + x && r2.ec == std::errc() && r2.ptr == e && w >= 200 && w <= 10000 &&
         h >= 150 && h <= 10000;
}

// The flags that shape a query's output, together.
bool CheckQueryShape(const ViewOptions& opt, bool bFromGiven, bool bLastGiven, bool bTimeGiven, std::string& strError) {
  // Stores the text and gives false, so that each rule below can be a single return.
  auto fail = [&](const char* text) {
    strError = text;
    return false;
  };
  // Stands before the verb test because it holds for every verb. Both flags write opt.tFrom, where
  // the later one would silently replace the earlier, so only the two booleans can show that both
  // were given.
  if (bFromGiven && bLastGiven) return fail("give either --from or --last, not both");
  if (opt.verb != ViewVerb::kQuery) {
    // --time is tested through its boolean, since "--time local" asks for an ordinary style and
    // the stored value would not show that the flag was there.
    if (opt.bFollow || opt.bWide || opt.nEvery || opt.agg != Aggregate::kNone || bTimeGiven || opt.bBom)
      return fail("--follow, --wide, --every, --agg, --time and --bom are for query");
    return true;
  }
  // Together with the next test this leaves a bucket length and an aggregate either both set or
  // both unset for query.
  if (opt.nEvery && opt.agg == Aggregate::kNone) return fail("--every needs --agg avg, min, max, last or count");
  if (!opt.nEvery && opt.agg != Aggregate::kNone) return fail("--agg needs --every (the length of a bucket)");
  // An encoding that was not given passes; only an explicit choice other than UTF-8 clashes with
  // the mark.
  if (opt.bBom && (opt.format != OutputFormat::kCsv || (opt.bEncodingGiven && opt.encoding != OutputEncoding::kUtf8)))
    return fail("--bom marks a UTF-8 CSV: give it with --format csv (and no --encoding cp936)");
  // --last goes together with --follow, since it sets only the start of the range.
  if (opt.bFollow && opt.tTo) return fail("--follow goes on with the records to come: give no --to");
  if (opt.bFollow && (opt.nEvery || opt.bWide))
    return fail("--follow prints records as they come: --every and --wide need the whole range first");
  return true;
}

}  // namespace

// One literal, joined from its pieces. The words and limits here are written by hand and repeat
// what ParseViewOptions accepts, so a new flag or a changed limit has to be entered in both
// places.
const char* ViewUsageText() {
  return "Usage: ordella-view list|query|tags|plot|serve|rejected [options]\n"
         "Reads back the record sets that the Ordella library writes; changes nothing.\n"
         "\n"
         "  list                 every record set of the prefix, oldest first: name, window,\n"
         "                       sequence number, records, bytes or rows, first and last record\n"
         "                       time; \"*\" marks the one a store would go on with now\n"
         "  query                the records of the record sets that overlap --from/--to, in\n"
         "                       record-time order\n"
         "  tags                 the tags and events of the range: type, first and last\n"
         "                       record time, records\n"
         "  plot --out FILE      a trend chart of the records' values (FILE.png or FILE.svg,\n"
         "                       \"-\" for standard output)\n"
         "  serve                a live trend page for a browser, at the address --listen\n"
         "                       gives (default 127.0.0.1:8936); any other than this\n"
         "                       machine's needs the token that serve prints\n"
         "  rejected --file FILE the rows a database refused at commit, from a spool's\n"
         "                       rejected.csv: spool number, time, names, type, value and\n"
         "                       the database's reason (--format csv or jsonl; table is csv)\n"
         "\n"
         "Where (the settings words of ordella-record):\n"
         "  --mode text|db|1|2   text record sets (1) or database tables (2); default text\n"
         "  --path PATH          save folder (text) or connection string (db); empty: the\n"
         "                       library's default folder\n"
         "  --path-file FILE     read PATH from FILE (a line end at its end is dropped), so\n"
         "                       that a password does not stand in the argument list; in db\n"
         "                       mode the pairs may stand one a line (a line end outside a\n"
         "                       quoted value reads as \";\")\n"
         "  --path-env NAME      read PATH from the environment variable NAME, which is\n"
         "                       removed from the environment once read\n"
         "  --prefix TEXT        prefix of record-set names; default REC\n"
         "\n"
         "Which records:\n"
         "  --from TIME          first time: \"YYYY-MM-DD HH:MM:SS\" local (a date alone, or\n"
         "                       no seconds, will do; \"HH:MM\" is one of today), the same\n"
         "                       with an offset (+08:00, -05:00, Z), today, yesterday, now,\n"
         "                       a time before now (-30s, -15m, -8h, -2d, -1w) or seconds\n"
         "                       since 1970; a local time that falling back repeats takes\n"
         "                       both passes through it, one that the clocks skip is refused\n"
         "  --to TIME            last time, the same forms; a date or a minute as --to\n"
         "                       takes in all of it; without both, the whole history\n"
         "  --last DURATION      from that long before now (24h, 30m, 7d), instead of --from\n"
         "  --tag NAME           only this tag (repeatable); \"*\" stands for any characters\n"
         "  --event NAME         only this event (repeatable); \"*\" likewise\n"
         "\n"
         "Output:\n"
         "  --format table|csv|jsonl  default table; csv is what ordella-record reads back;\n"
         "                       table and csv have the same columns in the same order\n"
         "  --format png|svg     plot: what --out - writes (default png); for a file its\n"
         "                       name's ending decides\n"
         "  --encoding utf-8|cp936    default utf-8, or cp936 when standard output is a\n"
         "                       terminal whose locale is code page 936 (bytes that name no\n"
         "                       character show as U+FFFD in utf-8); cp936 writes the bytes\n"
         "                       as the store keeps them\n"
         "  --time local|iso     query: record times as the store writes them (default), or\n"
         "                       ISO 8601 with the offset from UTC (2027-10-31T02:10:00+02:00)\n"
         "  --every DURATION     query: one value per tag and bucket of that length (10s, 1m,\n"
         "                       15m, 1h, 1d: it must divide a day), buckets aligned to the\n"
         "                       local clock from midnight; needs --agg\n"
         "  --agg avg|min|max|last|count  what a bucket shows: avg takes int and real tags,\n"
         "                       min and max those and bool (OFF below ON), last and count\n"
         "                       every type; a tag of another type is left out, and told\n"
         "  --wide               query: a row per bucket (per second without --every) and a\n"
         "                       column per tag (\"event/tag\" where names repeat)\n"
         "  --bom                query --format csv: begin with a UTF-8 byte order mark, so\n"
         "                       that a spreadsheet reads the Chinese right\n"
         "  --follow             query: then print the records that land in the current\n"
         "                       record set as they come, until SIGINT or SIGTERM (exit 0)\n"
         "  --out FILE           plot: the chart, FILE.png or FILE.svg; \"-\" writes it to\n"
         "                       standard output (not a terminal)\n"
         "  --size WxH           plot: the chart's size in pixels; default 1200x600\n"
         "  --panes              plot: a pane per group of tags of like range, stacked,\n"
         "                       instead of their value axes side by side\n"
         "  --listen ADDR:PORT   serve: where to listen, as 127.0.0.1:8936, 0.0.0.0:8936,\n"
         "                       [::1]:8936; port 0 takes a free one\n"
         "\n"
         "Other:\n"
         "  --quiet              print nothing but errors (no progress line, no warnings)\n"
         "  --help, -h           this text\n"
         "  --version            the version\n"
         "\n"
         "Skipped lines (cut, not record lines) are told on standard error with their\n"
         "file and line number. Exits 1 when a record set cannot be read, and when query\n"
         "or plot have nothing to show; 2 on a bad command line.\n";
}

// Expects opt with its defaults, above all with no verb yet. It stops at the first error with
// strError set, and opt then holds whatever was read before it. All relative times are counted
// from the one tNow, so --from and --to of the same command line share a single present. A
// repeated --tag or --event adds a name, while a repeated --prefix or --size replaces the value
// before it.
bool ParseViewOptions(const std::vector<std::string>& args, ViewOptions& opt, std::string& strError, int64_t tNow) {
  std::string strPathFlag;
  bool bFormatGiven = false;
  bool bFromGiven = false, bLastGiven = false, bTimeGiven = false;
  std::string strPlotFormat;  // "png", "svg" or none
  bool bFlagsEnded = false;   // after "--" every argument is a word, never a flag
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Only the first "--" is dropped; a second one is taken as a word and ends as an unknown verb
    // or an unexpected argument.
    if (!bFlagsEnded && arg == "--") {
      bFlagsEnded = true;
      continue;
    }
    // compare from position 0 is fine for arguments shorter than two characters, the empty one
    // included; they simply differ from "--" and are read as words. One word is accepted, the
    // verb, so a second one is an error.
    if (bFlagsEnded || arg.compare(0, 2, "--") != 0) {
      if (opt.verb != ViewVerb::kNone) {
        strError = "unexpected argument " + arg;
        return false;
      }
      if (arg == "list")
        opt.verb = ViewVerb::kList;
      else if (arg == "query")
        opt.verb = ViewVerb::kQuery;
      else if (arg == "plot")
        opt.verb = ViewVerb::kPlot;
      else if (arg == "rejected")
        opt.verb = ViewVerb::kRejected;
      else if (arg == "tags")
        opt.verb = ViewVerb::kTags;
      else if (arg == "serve")
        opt.verb = ViewVerb::kServe;
      else {
        strError = "unknown verb \"" + arg + "\" (list, query, tags, plot, serve or rejected)";
        return false;
      }
      continue;
    }
    Flag f;
    // The first list holds the switches, which take no value, the second the flags that need one.
    // A name added to either also needs its branch below.
    if (!ReadFlag(args, i, {"--help", "--quiet", "--panes", "--follow", "--wide", "--bom"},
                  {"--mode", "--path", "--path-file", "--path-env", "--prefix", "--from", "--to", "--last", "--tag",
                   "--event", "--format", "--encoding", "--time", "--every", "--agg", "--out", "--size", "--file",
                   "--listen"},
                  f, strError))
      return false;
    const std::string& value = f.value;
    auto flag = [&](const char* n) { return f.Is(n); };
    // The last arm takes every switch that the arms above do not name. A new switch therefore
    // needs its own arm before it, or it would turn on bBom.
    if (f.bSwitch) {
      (flag("--help")     ? opt.bHelp
       : flag("--quiet")  ? opt.bQuiet
       : flag("--panes")  ? opt.bPanes
       : flag("--follow") ? opt.bFollow
       : flag("--wide")   ? opt.bWide
                          : opt.bBom) = true;
      continue;
    }
    // Builds the message from the flag's name, the reason and the value in quotes, and gives false
    // so that a branch can return it directly.
    auto bad = [&](const char* what) {
      strError = f.name + ": " + what + ": \"" + value + "\"";
      return false;
    };
    if (flag("--mode")) {
      if (value == "text" || value == "1")
        opt.uSaveType = kRecordModeText;
      else if (value == "db" || value == "2")
        opt.uSaveType = kRecordModeDatabase;
      else
        return bad("expected text, db, 1 or 2");
    } else if (flag("--path") || flag("--path-file") || flag("--path-env")) {
      // The three path flags share one helper and strPathFlag, which is declared outside the loop
      // and so carries over from one path flag to the next.
      if (!TakePathFlag(f, strPathFlag, opt.strSavePath, opt.strPathFile, opt.strPathEnv, strError)) return false;
    } else if (flag("--prefix")) {
      opt.strPrefix = value;
    } else if (flag("--from") || flag("--to")) {
      CViewTime t;
      std::string strWhy;
      if (!ParseViewTime(value, tNow, flag("--from") ? TimeBound::kFrom : TimeBound::kTo, t, strWhy))
        return bad(strWhy.c_str());
      if (flag("--from")) {
        bFromGiven = true;
        // The start takes the earliest reading and the end, below, the latest. For a local time
        // that the clocks show twice, the range so begins in the first pass and ends in the
        // second. The local text is kept beside the instant for the order check after the loop.
        opt.tFrom = CTime(t.tEarliest);
        opt.strFromLocal = t.strLocal;
      } else {
        opt.tTo = CTime(t.tLatest);
        opt.strToLocal = t.strLocal;
      }
    } else if (flag("--last")) {
      int64_t seconds = 0;
      if (!ParseDuration(value, seconds)) return bad("expected a number and a unit: 30s, 15m, 8h, 2d or 1w");
      bLastGiven = true;
      // "30m" gives 1800 seconds, so the range starts at tNow - 1800.
      opt.tFrom = CTime(tNow - seconds);
      // This start is an instant with no clock text of its own; the empty text makes the order
      // check compare instants.
      opt.strFromLocal.clear();
    } else if (flag("--every")) {
      // The parse has to come first, as it stores the length that the remainder is taken by. 15m
      // is 900 seconds and 86400 % 900 is 0, so it passes; 7m is 420 and leaves 300, so it is
      // refused. 1w is longer than a day, leaves 86400 and is refused too.
      if (!ParseDuration(value, opt.nEvery) || 86400 % opt.nEvery != 0)
        return bad("expected a length that divides a day, such as 10s, 1m, 15m, 1h or 1d");
    } else if (flag("--agg")) {
      if (!ParseAggregate(value, opt.agg)) return bad("expected avg, min, max, last or count");
    } else if (flag("--time")) {
      // Set for "local" as well, so that CheckQueryShape can turn the flag down for other verbs
      // whatever its value.
      bTimeGiven = true;
      if (value == "local")
        opt.timeStyle = TimeStyle::kLocal;
      else if (value == "iso")
        opt.timeStyle = TimeStyle::kIso;
      else
        return bad("expected local or iso");
    } else if (flag("--tag") || flag("--event")) {
      if (value.empty()) return bad("expected a name");
      (flag("--tag") ? opt.tags : opt.events).push_back(value);
    } else if (flag("--format")) {
      // png and svg are put aside in strPlotFormat instead of opt.format, because the verb may not
      // be known yet; whether they fit it is decided after the loop.
      bFormatGiven = true;
      if (value == "png" || value == "svg")
        strPlotFormat = value;
      else if (value == "table")
        opt.format = OutputFormat::kTable;
      else if (value == "csv")
        opt.format = OutputFormat::kCsv;
      else if (value == "jsonl")
        opt.format = OutputFormat::kJsonl;
      else
        return bad("expected table, csv or jsonl (png or svg for plot)");
    } else if (flag("--encoding")) {
      // Keeps a chosen encoding apart from the default, which the --bom rule in CheckQueryShape
      // depends on.
      opt.bEncodingGiven = true;
      if (value == "utf-8" || value == "utf8" || value == "UTF-8")
        opt.encoding = OutputEncoding::kUtf8;
      else if (value == "cp936" || value == "CP936" || value == "gbk" || value == "GBK")
        opt.encoding = OutputEncoding::kCp936;
      else
        return bad("expected utf-8 or cp936");
    } else if (flag("--out")) {
      // "-" has no ending to go by, so it starts as PNG, and a --format svg anywhere on the line
      // changes that after the loop.
      if (value == "-")
        opt.bSvg = false;
      else if (EndsWith(value, ".png"))
        opt.bSvg = false;
      else if (EndsWith(value, ".svg"))
        opt.bSvg = true;
      else
        return bad("expected a file name ending in .png or .svg, or \"-\"");
      // An empty value has failed above, so an empty strOut later means that --out was not given.
      opt.strOut = value;
    } else if (flag("--listen")) {
      // The checks after the loop read an empty strListen as "not given", so an empty value must
      // not get through; the same goes for --file below.
      if (value.empty()) return bad("expected ADDRESS:PORT");
      opt.strListen = value;
    } else if (flag("--file")) {
      if (value.empty()) return bad("expected a file name");
      opt.strFile = value;
    } else if (flag("--size")) {
      if (!ParseSize(value, opt.nWidth, opt.nHeight))
        return bad("expected WIDTHxHEIGHT, from 200x150 to 10000x10000 pixels");
    }
  }
  // Comes before the checks on combinations, so --help works without a verb. A malformed or
  // unknown flag elsewhere on the line has already failed in the loop.
  if (opt.bHelp) return true;
  if (opt.verb == ViewVerb::kNone) {
    strError = "no verb given (list, query, tags, plot, serve or rejected)";
    return false;
  }
  // Two local times compare as the clock shows them: 02:50 before 02:10
  // is no range, though 02:50 of the first pass is before 02:10 of the
  // second.
  const bool bLocalPair = !opt.strFromLocal.empty() && !opt.strToLocal.empty();
  // The text comparison relies on both local texts having the same fixed layout with the largest
  // unit first. When either side has no local text, the instants are compared instead, and only if
  // both exist. Equal ends pass, as a range of one moment.
  if (bLocalPair ? opt.strFromLocal > opt.strToLocal : opt.tFrom && opt.tTo && *opt.tFrom > *opt.tTo) {
    strError = "--from is after --to";
    return false;
  }
  if (opt.verb == ViewVerb::kPlot && opt.strOut.empty()) {
    strError = "plot needs --out FILE.png, --out FILE.svg or --out - (standard output)";
    return false;
  }
  if (opt.verb != ViewVerb::kPlot && !opt.strOut.empty()) {
    strError = "--out is for plot only";
    return false;
  }
  // Compares two truths, so it fails when exactly one holds: rejected without a file, or a file
  // with another verb. The message is then picked by which half is missing.
  if ((opt.verb == ViewVerb::kRejected) != !opt.strFile.empty()) {
    strError =
        opt.strFile.empty() ? "rejected needs --file FILE (a spool's rejected.csv)" : "--file is for rejected only";
    return false;
  }
  if (opt.verb != ViewVerb::kServe && !opt.strListen.empty()) {
    strError = "--listen is for serve only";
    return false;
  }
  // The page picks its own tags and range.
  if (opt.verb == ViewVerb::kServe &&
      (opt.tFrom || opt.tTo || !opt.tags.empty() || !opt.events.empty() || bFormatGiven)) {
    // A --last is caught here as well, since it has set tFrom.
    strError = "serve takes no --from, --to, --tag, --event or --format: the page chooses them";
    return false;
  }
  if (opt.verb == ViewVerb::kPlot && bFormatGiven) {
    // A file's name says its format; --format only picks what "-" writes,
    // and must not contradict a name.
    const char* named = opt.strOut == "-" ? nullptr : opt.bSvg ? "svg" : "png";
    // A format was given but is neither png nor svg, so it was one of the record formats. strOut
    // cannot be empty here, because plot without --out was refused above.
    if (strPlotFormat.empty()) {
      strError = "plot takes --format png or svg";
      return false;
    }
    // named is null for "-", where either format will do. With --out a.png, --format svg is
    // refused and --format png passes as a mere repetition.
    if (named && strPlotFormat != named) {
      strError = "--format " + strPlotFormat + " does not match --out " + opt.strOut;
      return false;
    }
    // Changes something only for "-"; for a file the test above has made sure that both agree.
    opt.bSvg = strPlotFormat == "svg";
  }
  if (opt.verb != ViewVerb::kPlot && !strPlotFormat.empty()) {
    strError = "--format " + strPlotFormat + " is for plot";
    return false;
  }
  if (opt.verb != ViewVerb::kPlot && opt.bPanes) {
    strError = "--panes is for plot only";
    return false;
  }
  // Runs for every verb, not just query, because it also refuses the query flags elsewhere and
  // --from together with --last.
  return CheckQueryShape(opt, bFromGiven, bLastGiven, bTimeGiven, strError);
}

// To be called after ParseViewOptions has succeeded, as it works on the path settings and the mode
// left in opt. The mode goes along because the path is a folder in text mode and a connection
// string in database mode.
bool LoadViewSavePath(ViewOptions& opt, std::string& strError) {
  return LoadSavePath(opt.strPathFile, opt.strPathEnv, opt.uSaveType, opt.strSavePath, strError);
}
