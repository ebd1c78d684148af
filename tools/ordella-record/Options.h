// Options: the command line of ordella-record, parsed into the five settings
// of a store and what to record. Parsing is pure: it reads only its
// arguments; LoadSavePath then reads the file or variable they name.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "RecordSetName.h"
#include "framework/Time.h"
#include "framework/Types.h"

enum class InputEncoding { kUtf8, kCp936 };

struct Options {
  // The five settings, in the order COrdellaDll exchanges them. Texts are as
  // typed (the terminal's encoding); the host converts them to code page 936.
  std::string strSavePath;  // folder (text) or connection string (database)
  // Where to read the save path instead, so that a password in it need not
  // stand among the arguments: a file, or an environment variable's name.
  // At most one of --path, --path-file and --path-env is given.
  std::string strPathFile;
  std::string strPathEnv;
  std::string strPrefix = "REC";
  UINT uSaveType = kRecordModeText;
  UINT uPeriod = 2;
  UINT uFileNum = 1000;

  // What to record: a CSV file ("-" is standard input), a simulation, or
  // nothing (only --settings). With neither given, standard input is read.
  std::string strInput;
  InputEncoding encoding = InputEncoding::kUtf8;
  std::optional<int64_t> nSimulate;
  std::optional<CTime> tStart;  // default: now
  int64_t nStep = 1;            // simulated seconds between records
  // How bad CSV lines are met: by default a regular file is checked whole
  // first and nothing is recorded when a line is bad (standard input or a
  // pipe, read once, stops at the first). --check only lists them;
  // --skip-bad records the good lines and counts the bad ones.
  bool bCheck = false;
  bool bSkipBad = false;

  bool bTrace = false;
  bool bSettings = false;
  bool bHelp = false;
  bool bQuiet = false;  // no progress line

  bool RecordsSomething() const { return nSimulate || !strInput.empty(); }
};

// Parses argv[1..]; false with the reason in strError on a bad flag.
// "--mode db" and "--mode=db" are the same.
bool ParseOptions(const std::vector<std::string>& args, Options& opt, std::string& strError);

// One flag of a command line, as both tools read them.
struct Flag {
  std::string name, value;
  bool bSwitch = false;  // one of the flags that take no value
  bool Is(const char* n) const { return name == n; }
};

// Reads the flag at args[i]: "--name", "--name=value" or "--name value" (i
// then moves past the value). Flags in `switches` take no value, those in
// `valued` need one; anything else is refused, with the reason in strError.
bool ReadFlag(const std::vector<std::string>& args, size_t& i, std::initializer_list<const char*> switches,
              std::initializer_list<const char*> valued, Flag& flag, std::string& strError);
// The known flag a mistyped one most likely meant, within two edits and
// unambiguous, else "": "--tags" => "--tag"; "--pth" => "--path".
std::string SuggestFlag(const std::string& name, std::initializer_list<const char*> switches,
                        std::initializer_list<const char*> valued);

// Takes --path, --path-file or --path-env into the three places; `given`
// remembers which one came, as only one of them may. False with the reason.
bool TakePathFlag(const Flag& flag, std::string& given, std::string& strSavePath, std::string& strPathFile,
                  std::string& strPathEnv, std::string& strError);

// Reads the save path from --path-file or --path-env into strSavePath;
// false with the reason in strError, which never shows the path: it may hold
// a password. The file is one string, with one line end (LF or CR LF) at its
// end dropped; in database mode (uSaveType 2) a line end between pairs, one
// outside a quoted value, stands for ';'. The variable is taken out of the
// environment (TakeEnvironmentVariable). In database mode, and whenever a
// file or variable is read, the process keeps its memory private first
// (KeepMemoryPrivate).
bool LoadSavePath(const std::string& strPathFile, const std::string& strPathEnv, UINT uSaveType,
                  std::string& strSavePath, std::string& strError);

// The text that --help prints.
const char* UsageText();

// Parses a record time: "2008-03-18 08:00:05" or "2008.03.18 08:00:05" (local
// time, a "T" may stand for the blank) or seconds since 1970 ("1205798405").
// Refuses dates that do not exist ("2008-02-30 ...") and fields out of range.
bool ParseRecordTime(std::string_view text, CTime& t);

// Reads exactly n digits at s[pos]: ("2027-10", 5, 2) => 10.
bool Digits(std::string_view s, size_t pos, size_t n, int& out);
// Days of a month of the proleptic Gregorian calendar: (2028, 2) => 29.
int DaysInMonth(int year, int month);
