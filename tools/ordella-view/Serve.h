// The trend page's server (ordella-view serve): one page, its scripts, and
// a read-only JSON API over the record sets of one place. Requests are
// served on a few threads; the record sets are read by one at a time.
// Nothing in a request names a file: the page's files are read once at the
// start, and only the record sets of the place given on the command line
// are read. Texts go out as UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "RecordSets.h"
#include "SetCache.h"

struct CServeSettings {
  std::string strHost = "127.0.0.1";
  int nPort = 8936;          // 0: any free port
  std::string strToken;      // "" when none is needed (loopback)
  std::string strPrefix;     // as typed, for the page's title
  bool bDatabase = false;    // tells the page the kind of place, never where
  std::string strWebFolder;  // the page's own files
};

// "127.0.0.1:8936" => ("127.0.0.1", 8936); "[::1]:80" => ("::1", 80);
// ":9000" => ("127.0.0.1", 9000); false with the reason.
bool ParseListen(std::string_view text, std::string& strHost, int& nPort, std::string& strWhy);
// Whether only this machine can reach the address: 127.x.x.x, ::1,
// "localhost".
bool IsLoopback(const std::string& strHost);
// Whether a request's Host header names this machine by a loopback name
// ("127.0.0.1:8936", "localhost", "[::1]:80"): on a loopback address no
// token is asked, and a page of another site that got its name resolved to
// 127.0.0.1 (DNS rebinding) sends its own name, which is refused.
bool IsLoopbackHostHeader(std::string_view host);
// 32 random bytes as 64 hex digits.
std::string MakeToken();
// Equal texts, compared in a time that depends only on their lengths.
bool SameToken(std::string_view a, std::string_view b);
// A text as a JSON string of UTF-8, with <, > and & escaped too:
// "a\"<b>" => "\"a\\\"\\u003cb\\u003e\"".
void AppendJson(std::string& out, std::string_view utf8);

// The folder of the page's files beside the executable: "web" in the build,
// "../share/ordella/web" installed; "" when neither is there.
std::string FindWebFolder();

// The JSON answers, as the server gives them (for tests and the benchmark).
// Times are seconds since 1970; names UTF-8.
std::string SetsJson(CRecordSets& place, int64_t tNow);
// With a cache, the sets that lie inside the range whole are taken from it
// (and read into it when not held): a long range is answered from a few
// points per set.
std::string TagsJson(CRecordSets& place, int64_t tFrom, int64_t tTo, CSetCache* cache = nullptr);
// The points of the tags (UTF-8, exact names) over [tFrom, tTo] reduced to
// nWidth columns; held sets serve only columns of at least their own.
std::string PointsJson(CRecordSets& place, const std::vector<std::string>& tags, int64_t tFrom, int64_t tTo, int nWidth,
                       CSetCache* cache = nullptr);

// Opens the place of the record sets; null with the reason.
using COpenPlace = std::function<std::unique_ptr<CRecordSets>(std::string& strError)>;

// Serves until the process ends, opening the place for each request that
// reads it; prints the address (with the token) on standard output once
// listening. false with the reason when it cannot.
bool RunTrendServer(const COpenPlace& open, const CServeSettings& settings, std::string& strError);
