/*
 * Collects the ODBC driver's error records for a handle into one Diagnostics, then sorts that into
 * the provider's own terms. ReadDiagnostics must run first; ResultFor and IsRowRefusal work only
 * on the state and message it filled in, and make no ODBC call. Both judge by SQLSTATE and turn to
 * the wording of the message where the state says too little.
 */
#include "odbc/Diagnostics.h"

#include <algorithm>

#pragma GCC visibility push(hidden)
namespace ado::odbc {

Diagnostics ReadDiagnostics(SQLSMALLINT type, SQLHANDLE handle, bool wide) {
  Diagnostics d;
  if (!handle) return d;
  // ODBC numbers records from 1; the loop ends at the first one that can't be read, or after
  // eight.
  for (SQLSMALLINT i = 1; i <= 8; ++i) {
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    std::string message;
    std::string state;
    if (wide) {
      // Some drivers give the length in bytes, not in characters: the text
      // ends at its terminator, never past what the driver wrote.
      SQLWCHAR wstate[6] = {};
      SQLWCHAR text[2048] = {};
      if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, handle, i, wstate, &native, text, 2048, &length))) break;
      state = Utf8(wstate, 5);
      const SQLWCHAR* end = std::find(text, text + std::clamp<SQLSMALLINT>(length, 0, 2047), SQLWCHAR(0));
      message = Utf8(text, static_cast<size_t>(end - text));
    } else {
      SQLCHAR nstate[6] = {};
      SQLCHAR text[4096] = {};
      if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, nstate, &native, text, 4096, &length))) break;
      state.assign(reinterpret_cast<const char*>(nstate), 5);
      const SQLCHAR* end = std::find(text, text + std::clamp<SQLSMALLINT>(length, 0, 4095), SQLCHAR(0));
      message.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(end - text));
    }
    // The first state read is kept, while messages from later records are still joined on. A
    // message already contained in the joined text is dropped, so a repeated record adds nothing.
    if (d.state.empty()) d.state = state;
    if (message.empty() || d.message.find(message) != std::string::npos) continue;
    if (!d.message.empty()) d.message += "; ";
    d.message += message;
  }
  return d;
}

namespace {

// The message in lower case, for the few drivers that give one SQLSTATE to
// every statement error (the SQLite driver's "HY000").
bool Mentions(const std::string& message, const char* what) {
  // Only the message is folded, so the phrase passed in must be in lower case already.
  std::string lower = message;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.find(what) != std::string::npos;
}

}  // namespace

// States are tested before wording, so a precise state wins. "HY000" with "no such table: t"
// matches no state and reaches kErrNoSuchTable by its text; empty diagnostics end as kErrFail.
HRESULT ResultFor(const Diagnostics& d) {
  const std::string& s = d.state;
  if (StartsWith(s, "08") || StartsWith(s, "28") || StartsWith(s, "IM")) return kErrConnection;
  if (s == "42S01" || s == "42P07") return kErrTableExists;
  if (s == "42S02" || s == "42P01") return kErrNoSuchTable;
  if (s == "42S22" || s == "42703") return kErrNoSuchColumn;
  if (s == "22001") return kErrDataOverflow;
  if (StartsWith(s, "HYT") || s == "40001") return kErrTimeout;
  if (Mentions(d.message, "no such table")) return kErrNoSuchTable;
  if (Mentions(d.message, "already exists")) return kErrTableExists;
  if (Mentions(d.message, "database is locked") || Mentions(d.message, "database table is locked")) return kErrTimeout;
  if (Mentions(d.message, "gone away") || Mentions(d.message, "lost connection") ||
      Mentions(d.message, "server closed the connection"))
    return kErrConnection;
  return kErrFail;
}

// True for data errors (22), constraint violations (23) and check option violations (44). State
// 22001 counts here too, though ResultFor gives it kErrDataOverflow.
bool IsRowRefusal(const Diagnostics& d) {
  return StartsWith(d.state, "22") || StartsWith(d.state, "23") || StartsWith(d.state, "44") ||
         (d.state == "HY000" && Mentions(d.message, "constraint"));
}

}  // namespace ado::odbc
#pragma GCC visibility pop
