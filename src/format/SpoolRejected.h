// The spool's file of rejected rows: rows the database refused at commit,
// each with the database's reason, as CSV that a person and ParseRejected
// can read. Pure functions; safe from any thread.
//
// The first line names the columns; then one row a record, ending in "\n":
//   seq,event,tag,type,time,value,reason
//   12,"泵站","P1 ""压力""",3,1704067200,0.5,"value too long"
// Texts go in double quotes with '"' doubled and stay code page 936 bytes,
// line feeds included; a trail byte 0x5C ('\') is nothing special. time is
// seconds since 1970; a real is written with 17 digits so it reads back to
// the same double; a boolean or integer as its decimal number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ExtractInfo.h"

inline constexpr char kRejectedHeader[] = "seq,event,tag,type,time,value,reason\n";

struct CRejectedRow {
  uint64_t nSeq = 0;
  CExtractInfo info;
  CString csReason;
};

// One row with its "\n".
std::string FormatRejectedRow(const CExtractInfo& info, uint64_t seq, const CString& csReason);

// The rows of a rejected file's text. A last row without its line end (a
// write cut short) is left out and *pConsumed (when given) says where the
// whole rows end. FALSE, with the line and what is wrong, for text that is
// not such a file.
BOOL ParseRejected(std::string_view text, std::vector<CRejectedRow>& rows, CString& strError,
                   size_t* pConsumed = nullptr);
