// ViewOptions: the command line of ordella-view, parsed. The settings words
// are those of ordella-record (--mode, --path, --path-file, --path-env,
// --prefix); times are read as ordella-record reads them. Parsing is pure:
// it reads only its arguments.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Output.h"
#include "framework/Time.h"
#include "framework/Types.h"

enum class ViewVerb { kNone, kList, kQuery, kPlot };

struct ViewOptions {
  ViewVerb verb = ViewVerb::kNone;
  // Where the record sets are; texts as typed (the terminal's encoding).
  std::string strSavePath;
  std::string strPathFile;  // read the path from this file instead
  std::string strPathEnv;   // or from this environment variable
  std::string strPrefix = "REC";
  UINT uSaveType = 1;  // 1 text, 2 database

  std::optional<CTime> tFrom, tTo;
  std::vector<std::string> tags, events;  // exact, or with "*"

  OutputFormat format = OutputFormat::kTable;
  OutputEncoding encoding = OutputEncoding::kUtf8;

  std::string strOut;  // plot: a .png or .svg file
  bool bSvg = false;
  int nWidth = 1200;
  int nHeight = 600;

  bool bQuiet = false;  // no progress line
  bool bHelp = false;
};

// Parses argv[1..]; false with the reason in strError. "--tag X" and
// "--tag=X" are the same.
bool ParseViewOptions(const std::vector<std::string>& args, ViewOptions& opt, std::string& strError);

// Reads the save path from --path-file or --path-env, as ordella-record
// does; false with the reason (which never shows the path).
bool LoadViewSavePath(ViewOptions& opt, std::string& strError);

const char* ViewUsageText();
