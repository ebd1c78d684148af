// ordella-view rejected: the rows a database refused at commit, as the
// store's spool keeps them in its rejected.csv, written out in the view's
// encoding: CSV (the table format too) or JSON Lines.
#pragma once

#include <string>

#include "Notes.h"
#include "Output.h"

// Reads the file and writes its rows to fd. 0, or 1 with what went wrong in
// notes (a file that cannot be read, or is not such a file).
int ShowRejected(const std::string& strFile, OutputFormat format, OutputEncoding encoding, int fd, CNotes& notes);
