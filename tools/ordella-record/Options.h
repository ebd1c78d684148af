// Options: the command line of ordella-record, parsed into the five settings
// of a store and what to record. Pure: parsing reads only its arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/Time.h"
#include "framework/Types.h"

enum class InputEncoding { kUtf8, kCp936 };

struct Options {
  // The five settings, in the order COrdellaDll exchanges them. Texts are as
  // typed (the terminal's encoding); the host converts them to code page 936.
  std::string strSavePath;  // folder (text) or connection string (database)
  std::string strPrefix = "REC";
  UINT uSaveType = 1;
  UINT uPeriod = 2;
  UINT uFileNum = 1000;

  // What to record: a CSV file ("-" is standard input), a simulation, or
  // nothing (only --settings). With neither given, standard input is read.
  std::string strInput;
  InputEncoding encoding = InputEncoding::kUtf8;
  std::optional<int64_t> nSimulate;
  std::optional<CTime> tStart;  // default: now
  int64_t nStep = 1;            // simulated seconds between records

  bool bTrace = false;
  bool bSettings = false;
  bool bHelp = false;
  bool bQuiet = false;  // no progress line

  bool RecordsSomething() const { return nSimulate || !strInput.empty(); }
};

// Parses argv[1..]; false with the reason in strError on a bad flag.
// "--mode db" and "--mode=db" are the same.
bool ParseOptions(const std::vector<std::string>& args, Options& opt, std::string& strError);

// The text that --help prints.
const char* UsageText();

// Parses a record time: "2008-03-18 08:00:05" or "2008.03.18 08:00:05" (local
// time, a "T" may stand for the blank) or seconds since 1970 ("1205798405").
// Refuses dates that do not exist ("2008-02-30 ...") and fields out of range.
bool ParseRecordTime(std::string_view text, CTime& t);
