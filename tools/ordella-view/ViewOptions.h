// ViewOptions: the command line of ordella-view, parsed. The settings words
// are those of ordella-record (--mode, --path, --path-file, --path-env,
// --prefix); --from and --to take the forms of ParseViewTime. Parsing reads
// only its arguments, the process's time zone and the clock (for relative
// times).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Aggregate.h"
#include "Output.h"
#include "RecordSetName.h"
#include "ViewTime.h"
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
  bool bEncodingGiven = false;  // else the terminal's encoding decides
  TimeStyle timeStyle = TimeStyle::kLocal;
  bool bBom = false;  // a UTF-8 byte order mark before CSV, for spreadsheets

  // query: buckets of nEvery seconds, each tag's records in one (kNone: the
  // records themselves); one column per tag.
  int64_t nEvery = 0;
  Aggregate agg = Aggregate::kNone;
  bool bWide = false;
  bool bFollow = false;  // go on printing the current set's new records

  std::string strOut;   // plot: a .png or .svg file, or "-" for standard output
  std::string strFile;  // rejected: the spool's rejected.csv
  bool bSvg = false;
  bool bPanes = false;  // plot: a pane per group of like range
  int nWidth = 1200;
  int nHeight = 600;

  std::string strListen;  // serve: ADDRESS:PORT as typed; "" for 127.0.0.1:8936

  bool bQuiet = false;  // nothing on standard error but errors
  bool bHelp = false;
};

// Parses argv[1..]; false with the reason in strError. "--tag X" and
// "--tag=X" are the same. Relative times count back from tNow.
bool ParseViewOptions(const std::vector<std::string>& args, ViewOptions& opt, std::string& strError,
                      int64_t tNow = CTime::GetCurrentTime().GetTime());

// Reads the save path from --path-file or --path-env, as ordella-record
// does; false with the reason (which never shows the path).
bool LoadViewSavePath(ViewOptions& opt, std::string& strError);

const char* ViewUsageText();
