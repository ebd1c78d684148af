// ViewOptions: the command line of ordella-view, parsed. The settings words
// are those of ordella-record (--mode, --path, --path-file, --path-env,
// --prefix); --from and --to take ordella-record's time forms and a UTC
// offset besides (ParseViewTime). Parsing reads only its arguments and the
// process's time zone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Output.h"
#include "RecordSetName.h"
#include "framework/Time.h"
#include "framework/Types.h"

enum class ViewVerb { kNone, kList, kQuery, kPlot, kRejected, kTags, kServe };

struct ViewOptions {
  ViewVerb verb = ViewVerb::kNone;
  // Where the record sets are; texts as typed (the terminal's encoding).
  std::string strSavePath;
  std::string strPathFile;  // read the path from this file instead
  std::string strPathEnv;   // or from this environment variable
  std::string strPrefix = "REC";
  UINT uSaveType = kRecordModeText;

  // Instants: the earliest reading of --from, the latest of --to.
  std::optional<CTime> tFrom, tTo;
  // The wall-clock texts ("2027.10.31 02:10:00") of a --from or --to given
  // as a local time, "" for an instant: a local time that the change from
  // daylight saving repeats bounds both passes through it.
  std::string strFromLocal, strToLocal;
  std::vector<std::string> tags, events;  // exact, or with "*"

  OutputFormat format = OutputFormat::kTable;
  OutputEncoding encoding = OutputEncoding::kUtf8;

  std::string strOut;   // plot: a .png or .svg file, or "-" for standard output
  std::string strFile;  // rejected: the spool's rejected.csv
  bool bSvg = false;
  bool bPanes = false;  // plot: a pane per group of like range
  int nWidth = 1200;
  int nHeight = 600;

  std::string strListen;  // serve: ADDRESS:PORT as typed; "" for 127.0.0.1:8936

  bool bQuiet = false;  // no progress line
  bool bHelp = false;
};

// Parses argv[1..]; false with the reason in strError. "--tag X" and
// "--tag=X" are the same.
bool ParseViewOptions(const std::vector<std::string>& args, ViewOptions& opt, std::string& strError);

// A --from or --to value.
struct CViewTime {
  int64_t tEarliest = 0, tLatest = 0;  // the same unless the local time occurs twice
  std::string strLocal;                // "YYYY.MM.DD HH:MM:SS" of a local time; "" for an instant
};

// The forms, read in the process's zone (TZ):
//   "1825056000"                        => seconds since 1970
//   "2027-10-31 02:10:00" (or "." between the date's fields, "T" before the
//   time)                               => local; twice in a repeated hour
//   "2027-10-31 02:10:00+01:00", "…-05:00", "…+0100", "…+01", "…Z"
//                                       => the one instant of that offset
// false with the reason in strWhy; a local time that the change to daylight
// saving skips is refused rather than moved, as no record carries it.
bool ParseViewTime(std::string_view text, CViewTime& out, std::string& strWhy);

// Reads the save path from --path-file or --path-env, as ordella-record
// does; false with the reason (which never shows the path).
bool LoadViewSavePath(ViewOptions& opt, std::string& strError);

const char* ViewUsageText();
