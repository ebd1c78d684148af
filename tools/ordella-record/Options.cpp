/*
 * Turns the command line into Options in one pass and, as a separate step, fetches the save path
 * from a file or the environment. ParseOptions sorts each argument into file name or flag, has
 * ReadFlag split a flag into name and value, and checks which options exclude each other once all
 * arguments are in. The small number and time parsers only answer false; their caller words the
 * message. LoadSavePath runs after parsing, since it needs the names and the record mode found
 * there. The path file's text may hold a password, so the helpers that read it clear the buffers
 * they leave behind.
 */
#include "Options.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "ProcessSecrets.h"
#include "dataaccess/ConnectionString.h"
#include "framework/String.h"

namespace {

// The whole text must be a number: "12x" stops at the x and is refused, though out holds 12 by
// then. from_chars does not accept a leading '+', so one is taken off first. A number too large
// for 64 bits fails through ec.
bool ParseInt64(std::string_view s, int64_t& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Goes through a signed 64-bit value so that negative and too large numbers are refused instead of
// wrapping: "-1" parses as -1 and fails the test v < 0. out changes only on success.
bool ParseUint(std::string_view s, UINT& out) {
  int64_t v = 0;
  if (!ParseInt64(s, v) || v < 0 || v > std::numeric_limits<UINT>::max()) return false;
  out = static_cast<UINT>(v);
  return true;
}

}  // namespace

// The length is tested before s is read, so a text that is too short gives false. A failure
// part-way leaves the digits read so far in out.
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// month must be 1 to 12, as it indexes the table. 2000 is a leap year through the 400 rule; 1900
// is not, being divisible by 100 but not by 400.
int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool bLeap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && bLeap ? 29 : kDays[month - 1];
}

bool ParseRecordTime(std::string_view s, CTime& t) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  // An empty text passes this test too, as it has no character that is not a digit; ParseInt64
  // then refuses it.
  if (s.find_first_not_of("0123456789") == std::string_view::npos) {
    int64_t seconds = 0;
    if (!ParseInt64(s, seconds)) return false;
    t = CTime(seconds);
    return true;
  }
  // "YYYY-MM-DD HH:MM:SS" or with "." between the date's fields.
  if (s.size() != 19) return false;
  // The length of 19 is known by now, so these fixed positions exist. The first separator decides
  // the second: "2008-03.18 08:00:05" is refused.
  const char sep = s[4];
  if ((sep != '-' && sep != '.') || s[7] != sep || (s[10] != ' ' && s[10] != 'T') || s[13] != ':' || s[16] != ':')
    return false;
  int year, month, day, hour, minute, second;
  if (!Digits(s, 0, 4, year) || !Digits(s, 5, 2, month) || !Digits(s, 8, 2, day) || !Digits(s, 11, 2, hour) ||
      !Digits(s, 14, 2, minute) || !Digits(s, 17, 2, second))
    return false;
  // The month's range is tested before DaysInMonth uses it as an index, so the order of these
  // tests matters. Hour, minute and second need no lower bound, because Digits accepts no sign.
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 59)
    return false;
  t = CTime(year, month, day, hour, minute, second);
  return true;
}

// The defaults named in this text repeat the initial values in Options, and its flags repeat the
// lists in ParseOptions; a change to one needs the same change here.
const char* UsageText() {
  return "Usage: ordella-record [options] [FILE]\n"
         "Records plant tag values through the Ordella library into record sets.\n"
         "\n"
         "Settings (passed to the library as they are):\n"
         "  --mode text|db|1|2   record mode: text files (1) or database tables (2); default text\n"
         "  --path PATH          save folder (text) or connection string (db);\n"
         "                       empty: the library's default folder\n"
         "  --path-file FILE     read PATH from FILE (a line end at its end is dropped): a\n"
         "                       password in it then does not stand in the argument list,\n"
         "                       which every user of the machine can see; in db mode the\n"
         "                       pairs may stand one a line (a line end outside a quoted\n"
         "                       value reads as \";\")\n"
         "  --path-env NAME      read PATH from the environment variable NAME (which only\n"
         "                       the same user and root can see); the variable is removed\n"
         "                       from the environment once read\n"
         "  --prefix TEXT        prefix of record-set names; default REC\n"
         "  --period HOURS       length of a record set, 1 or more; default 2\n"
         "  --keep N             record sets to keep, 1 to 1000; 1000 means no automatic\n"
         "                       deletion (0 and larger numbers count as 1000); default 1000\n"
         "\n"
         "Records:\n"
         "  FILE                 CSV of event,tag,type,time,value (\"-\" or none: standard "
         "input);\n"
         "                       type 1-4 or bool|int|real|string; time \"YYYY-MM-DD HH:MM:SS\",\n"
         "                       \"YYYY.MM.DD HH:MM:SS\" (local) or seconds since 1970; fields may "
         "be\n"
         "                       quoted (\"a,b\", \"say \"\"hi\"\"\"); a first line starting with\n"
         "                       \"event\" is a heading and skipped\n"
         "  --encoding utf-8|cp936  encoding of FILE; default utf-8\n"
         "  --check              read the whole input and list every bad line (file, line,\n"
         "                       reason); record nothing; exit 1 when a line is bad\n"
         "  --skip-bad           record the good lines, list and count the bad ones\n"
         "                       (exit 0 when the good ones are stored)\n"
         "                       Without either, a bad line stops the run: a regular FILE\n"
         "                       (or standard input from one) is checked whole first, so\n"
         "                       nothing of it is recorded; a pipe or terminal, read once,\n"
         "                       is recorded line by line up to its first bad line, and\n"
         "                       the message says which lines are stored and which not\n"
         "  --simulate N         record N records of a small simulated plant instead\n"
         "  --start TIME         time of the first simulated record; default now\n"
         "  --step SECONDS       simulated seconds between records; default 1\n"
         "\n"
         "Other:\n"
         "  --settings           show the settings dialog filled from the flags above, print the\n"
         "                       chosen values, then record with them if FILE or --simulate is "
         "given\n"
         "  --trace              write the library's traces to standard error\n"
         "  --quiet              print nothing but errors: no progress line, no summary,\n"
         "                       no warnings\n"
         "  --help, -h           this text\n"
         "  --version            the version\n"
         "\n"
         "Prints a summary at the end (for CSV: lines read, records written, bad lines);\n"
         "exits non-zero on any failure. After a failed\n"
         "write the summary tells the records accepted from those stored, and how many\n"
         "may not be on disk.\n"
         "SIGINT (Ctrl-C) or SIGTERM stops reading, closes the record sets with every\n"
         "record accepted so far, prints the summary and exits 130 or 143 (1 when\n"
         "closing failed); a second one ends the program at once.\n";
}

namespace {

// Edits (a byte put in, taken out or changed) from a to b.
size_t EditDistance(const std::string& a, const std::string& b) {
  // One row of the edit table is enough. Before round i, row[j] is the distance from the first i -
  // 1 bytes of a to the first j bytes of b, so it starts as 0, 1, 2 and so on: the cost of putting
  // in j bytes.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Keeps the previous row's value at j - 1, which the loop below has overwritten by the time it
    // is needed.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      // The cheapest of three: take out a byte of a, put in a byte of b, or go on from the
      // diagonal, which costs nothing when the two bytes are equal and 1 when one must change.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

// With the flags of ParseOptions, "--hlep" is two edits from "--help", but also from "--keep" and
// "--step", so nothing is suggested.
std::string SuggestFlag(const std::string& name, std::initializer_list<const char*> switches,
                        std::initializer_list<const char*> valued) {
  std::string best;
  size_t bestDistance = 3;  // a slip of a key or two, not another flag
  bool tie = false;
  for (const auto& list : {switches, valued})
    for (const char* k : list) {
      const size_t d = EditDistance(name, k);
      if (d < bestDistance) {
        best = k;
        bestDistance = d;
        tie = false;
      } else if (d == bestDistance) {
        // Flags at distance 3 can set this as well, but best is then still empty and the answer is
        // the same. A closer flag found later resets it.
        tie = true;
      }
    }
  return tie ? std::string() : best;
}

bool ReadFlag(const std::vector<std::string>& args, size_t& i, std::initializer_list<const char*> switches,
              std::initializer_list<const char*> valued, Flag& flag, std::string& strError) {
  const std::string& arg = args[i];
  if (arg.compare(0, 2, "--") != 0) {
    strError = "unknown flag " + arg;
    return false;
  }
  flag = Flag();
  flag.name = arg;
  bool bHasValue = false;
  // The first '=' ends the name, so the value may hold more of them: "--path=Provider=SQLite"
  // gives "--path" and "Provider=SQLite".
  if (const size_t eq = arg.find('='); eq != std::string::npos) {
    flag.name = arg.substr(0, eq);
    flag.value = arg.substr(eq + 1);
    bHasValue = true;
  }
  for (const char* k : switches) flag.bSwitch = flag.bSwitch || flag.Is(k);
  if (flag.bSwitch) {
    // An '=' counts as a value even with nothing after it, so "--trace=" is refused.
    if (!bHasValue) return true;
    strError = flag.name + " takes no value";
    return false;
  }
  bool bKnown = false;
  for (const char* k : valued) bKnown = bKnown || flag.Is(k);
  if (!bKnown) {
    // Only the name goes into the message: a connection string after a mistyped "--pth=" is not
    // printed.
    strError = "unknown flag " + flag.name;
    const std::string guess = SuggestFlag(flag.name, switches, valued);
    if (!guess.empty()) strError += " (did you mean " + guess + "?)";
    return false;
  }
  // "--prefix=" already has its value, an empty one; only a flag without '=' takes the next
  // argument.
  if (!bHasValue) {
    if (i + 1 >= args.size()) {
      strError = flag.name + " needs a value";
      return false;
    }
    // The next argument is taken as it stands, even if it begins with "--". Moving i makes the
    // caller's loop go on behind the value.
    flag.value = args[++i];
  }
  return true;
}

bool TakePathFlag(const Flag& flag, std::string& given, std::string& strSavePath, std::string& strPathFile,
                  std::string& strPathEnv, std::string& strError) {
  // The same flag may come twice, and its later value replaces the earlier one; a different one of
  // the three is refused.
  if (!given.empty() && given != flag.name) {
    strError = "give only one of --path, --path-file and --path-env";
    return false;
  }
  given = flag.name;
  // An empty --path is a valid choice, the library's default folder. An empty file or variable
  // name is not, because LoadSavePath takes empty to mean that the flag was not given.
  if (flag.Is("--path")) {
    strSavePath = flag.value;
  } else if (flag.value.empty()) {
    strError = flag.name + ": expected a name: \"\"";
    return false;
  } else {
    (flag.Is("--path-file") ? strPathFile : strPathEnv) = flag.value;
  }
  return true;
}

// Stops at the first error, and opt may then hold some of the settings already, so it is complete
// only when the result is true.
bool ParseOptions(const std::vector<std::string>& args, Options& opt, std::string& strError) {
  bool bInputGiven = false;
  bool bFlagsEnded = false;  // after "--" every argument is a file name
  std::string strPathFlag;   // the one of --path, --path-file, --path-env given
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!bFlagsEnded && arg == "--") {
      bFlagsEnded = true;
      continue;
    }
    if (arg.empty()) {
      strError = "an empty argument where a file name was expected";
      return false;
    }
    // A lone "-" is an input, not a flag. arg[0] exists because empty arguments were refused
    // above. After "--", a file named "-a.csv" can be given.
    if (bFlagsEnded || arg == "-" || arg[0] != '-') {
      if (bInputGiven) {
        strError = "more than one input file: " + opt.strInput + " and " + arg;
        return false;
      }
      opt.strInput = arg;
      bInputGiven = true;
      continue;
    }
    Flag f;
    // These lists and the branches below belong together: a name added only here would be accepted
    // and then do nothing.
    if (!ReadFlag(args, i, {"--help", "--trace", "--settings", "--quiet", "--check", "--skip-bad"},
                  {"--mode", "--path", "--path-file", "--path-env", "--prefix", "--period", "--keep", "--encoding",
                   "--simulate", "--start", "--step"},
                  f, strError))
      return false;
    const std::string& value = f.value;
    auto flag = [&](const char* n) { return f.Is(n); };
    if (f.bSwitch) {
      if (flag("--help")) opt.bHelp = true;
      if (flag("--trace")) opt.bTrace = true;
      if (flag("--settings")) opt.bSettings = true;
      if (flag("--quiet")) opt.bQuiet = true;
      if (flag("--check")) opt.bCheck = true;
      if (flag("--skip-bad")) opt.bSkipBad = true;
      continue;
    }
    // Quotes the value in the message. The path flags do not use it, as their value may hold a
    // password; TakePathFlag has messages without the value.
    auto bad = [&](const char* what) {
      strError = f.name + ": " + what + ": \"" + value + "\"";
      return false;
    };
    if (flag("--mode")) {
      if (value == "text")
        opt.uSaveType = kRecordModeText;
      else if (value == "db")
        opt.uSaveType = kRecordModeDatabase;
      else if (!ParseUint(value, opt.uSaveType))  // other numbers go on, for the library to judge
        return bad("expected text, db, 1 or 2");
    } else if (flag("--path") || flag("--path-file") || flag("--path-env")) {
      if (!TakePathFlag(f, strPathFlag, opt.strSavePath, opt.strPathFile, opt.strPathEnv, strError)) return false;
    } else if (flag("--prefix")) {
      opt.strPrefix = value;
    } else if (flag("--period")) {
      if (!ParseUint(value, opt.uPeriod)) return bad("expected a number of hours");
      // The library would take 0 as one hour without a word.
      if (opt.uPeriod == 0) return bad("a record set lasts at least one hour; give 1 or more");
    } else if (flag("--keep")) {
      // Unlike a period of 0, a 0 here is passed on; the usage text tells how it counts.
      if (!ParseUint(value, opt.uFileNum)) return bad("expected a number of record sets");
    } else if (flag("--encoding")) {
      if (value == "utf-8" || value == "utf8" || value == "UTF-8")
        opt.encoding = InputEncoding::kUtf8;
      else if (value == "cp936" || value == "CP936" || value == "gbk" || value == "GBK")
        opt.encoding = InputEncoding::kCp936;
      else
        return bad("expected utf-8 or cp936");
    } else if (flag("--simulate")) {
      int64_t n = 0;
      if (!ParseInt64(value, n) || n < 0) return bad("expected a number of records");
      // Set even for 0, so "--simulate 0" still counts as a simulation in the checks below and
      // standard input is not read in its place.
      opt.nSimulate = n;
    } else if (flag("--start")) {
      CTime t;
      if (!ParseRecordTime(value, t)) return bad("expected \"YYYY-MM-DD HH:MM:SS\" or seconds since 1970");
      opt.tStart = t;
    } else if (flag("--step")) {
      if (!ParseInt64(value, opt.nStep)) return bad("expected a number of seconds");
    }
  }
  // Help skips the checks on combinations, so "--help --check --skip-bad" succeeds; a flag that
  // could not be read has failed before this.
  if (opt.bHelp) return true;
  // Tested after the loop, so the order in which the arguments stand makes no difference.
  if (opt.nSimulate && bInputGiven) {
    strError = "give either --simulate or an input file, not both";
    return false;
  }
  if (opt.bCheck && opt.bSkipBad) {
    strError = "give either --check or --skip-bad, not both";
    return false;
  }
  if ((opt.bCheck || opt.bSkipBad) && opt.nSimulate) {
    strError = std::string(opt.bCheck ? "--check" : "--skip-bad") + " reads CSV input, not --simulate";
    return false;
  }
  if (opt.bCheck && opt.bSettings) {
    strError = "--check records nothing: give it without --settings";
    return false;
  }
  // --settings alone leaves strInput empty, which makes RecordsSomething answer false.
  if (!opt.bSettings && !opt.nSimulate && !bInputGiven) opt.strInput = "-";
  return true;
}

namespace {

// Appends to a text that may hold a password without leaving a copy in the
// memory that a growing string frees.
void AppendSecret(std::string& text, const char* p, size_t n) {
  // Grows by hand, so that the old buffer can be cleared before it is freed. Room for twice the
  // need keeps such moves rare: an empty text that gets 4096 bytes reserves 8192, and the next
  // full block fits as well.
  if (text.size() + n > text.capacity()) {
    std::string bigger;
    bigger.reserve(2 * (text.size() + n));
    bigger = text;
    SecureClear(text);
    text.swap(bigger);
  }
  text.append(p, n);
}

// The file's bytes, read past the C library's buffer (which would keep a
// copy); false with errno set.
bool ReadSecretFile(const std::string& strPath, std::string& text) {
  std::FILE* f = std::fopen(strPath.c_str(), "rb");
  if (!f) return false;
  // Must come before the first read, or the C library would already have its own buffer in use.
  std::setvbuf(f, nullptr, _IONBF, 0);
  char buf[4096];
  // fread gives 0 at the end of the file and on an error alike; ferror below tells them apart.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) AppendSecret(text, buf, n);
  // The compiler must carry out writes through a volatile pointer; it could drop a plain clearing
  // of a buffer that is not read again.
  volatile char* bytes = buf;
  for (size_t i = 0; i < sizeof buf; ++i) bytes[i] = 0;
  const bool bRead = !std::ferror(f);
  // fclose may change errno, which LoadSavePath puts into its message.
  const int nErrno = errno;
  std::fclose(f);
  errno = nErrno;
  return bRead;
}

}  // namespace

// With neither a file nor a variable named, strSavePath stays as --path set it. The variable is
// looked at first, but TakePathFlag lets only one of the two through.
bool LoadSavePath(const std::string& strPathFile, const std::string& strPathEnv, UINT uSaveType,
                  std::string& strSavePath, std::string& strError) {
  // Before the password is read: a core file or another process reading
  // this one's memory would find it.
  if (uSaveType != 1 || !strPathFile.empty() || !strPathEnv.empty()) KeepMemoryPrivate();
  if (!strPathEnv.empty()) {
    if (!TakeEnvironmentVariable(strPathEnv, strSavePath)) {
      strError = "--path-env: the environment variable " + strPathEnv + " is not set";
      return false;
    }
    // A variable's value is used as it is; the handling of line ends below is for files.
    return true;
  }
  if (strPathFile.empty()) return true;
  std::string text;
  if (!ReadSecretFile(strPathFile, text)) {
    SecureClear(text);
    strError = "--path-file: cannot read " + strPathFile + ": " + std::strerror(errno);
    return false;
  }
  // "Provider=SQLite;Data Source=a.db\r\n" => "Provider=SQLite;Data Source=a.db"
  if (!text.empty() && text.back() == '\n') text.pop_back();
  // At most one line end goes: a text ending in two LFs keeps the first of them.
  if (!text.empty() && text.back() == '\r') text.pop_back();
  // Cleared before it is replaced, since the old text may hold a password too.
  SecureClear(strSavePath);
  if (uSaveType == kRecordModeDatabase) {
    // A hand-written file easily has a pair on each line.
    strSavePath = ado::JoinConnectionLines(text);
    SecureClear(text);
  } else {
    // The swap hands the text over without allocating another copy of it.
    strSavePath.swap(text);
  }
  return true;
}
