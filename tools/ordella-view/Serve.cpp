/*
 * Serves a trend page and a JSON API over HTTP from record sets. RunTrendServer loads the static
 * files into memory, installs a gate that runs before the routes, binds, prints the address and
 * then blocks while requests are answered. A data request checks its parameters, takes the one
 * read lock, opens the place anew and lets SetsJson, TagsJson or PointsJson build the whole body
 * as a string; the last two share a cache under that same lock. A failure while reading comes back
 * as an error object, which SetJson recognises by its first characters and sends as status 500.
 */
#include "Serve.h"

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>

#include "ExtractInfo.h"
#include "Notes.h"
#include "Query.h"
#include "Reduce.h"
#include "SetCache.h"
#include "Tags.h"
#include "ViewOptions.h"
#include "framework/Codepage.h"
#include "framework/Time.h"

namespace {

// Bounds for the width a request asks for. With kMaxTags they also bound one answer: 64 tags of
// 8192 columns with two points each are at most 1,048,576 points.
constexpr int kMinColumns = 16;
constexpr int kMaxColumns = 8192;
constexpr int kMaxTags = 64;
constexpr char kTokenCookie[] = "ordella_token";
constexpr char kTokenHeader[] = "X-Ordella-Token";

// The two overloads need an exact int64_t or double: a plain int converts equally well to both and
// does not compile.
void AppendNumber(std::string& out, int64_t n) { out += std::to_string(n); }

// Writes the shortest text that reads back as the same double, 3.5 => "3.5", which fits in 32
// bytes. An infinity or NaN would be no JSON, but CColumnReducer::AddNumber drops those before
// they get here.
void AppendNumber(std::string& out, double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Conversion comes before escaping: the second byte of a code page 936 character can be 0x5C,
// which AppendJson would take for a backslash and double.
void AppendName(std::string& out, std::string_view cp936) { AppendJson(out, fw::Cp936ToUtf8(cp936)); }

// A file that cannot be opened and an empty one both give "", and RunTrendServer refuses to start
// on either.
std::string ReadWhole(const std::string& strPath) {
  std::ifstream in(strPath, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The filter of a range and, when given, exact tag names (code page 936).
CRecordFilter RangeFilter(int64_t tFrom, int64_t tTo, const std::vector<std::string>& tags) {
  CRecordFilter f;
  f.from = tFrom;
  f.to = tTo;
  for (const std::string& t : tags) f.tags.emplace_back(t);
  return f;
}

bool ListSets(CRecordSets& place, int64_t tNow, std::vector<CRecordSetEntry>& all, std::string& strError) {
  return place.List(tNow, all, strError);
}

// SetJson tests for exactly this opening, {"error":, to set the status, so the two texts must
// change together.
std::string ErrorJson(const std::string& strWhy) {
  std::string out = "{\"error\":";
  AppendJson(out, strWhy);
  out += "}";
  return out;
}

}  // namespace

// strWhy is filled first so that each early return has its message; it keeps that text on success
// too. strHost and nPort are written only on success. Port 0 is accepted and makes RunTrendServer
// take a free port.
bool ParseListen(std::string_view s, std::string& strHost, int& nPort, std::string& strWhy) {
  strWhy = "expected ADDRESS:PORT, as 127.0.0.1:8936, 0.0.0.0:8936 or [::1]:8936";
  std::string_view host, port;
  if (!s.empty() && s.front() == '[') {
    // "[::1]:8936": the bracket closes at 4, so the host is the 3 characters from 1, "::1", and
    // the port starts at 6, "8936".
    const size_t close = s.find(']');
    if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':') return false;
    host = s.substr(1, close - 1);
    port = s.substr(close + 2);
  } else {
    const size_t colon = s.rfind(':');
    if (colon == std::string_view::npos) return false;
    host = s.substr(0, colon);
    port = s.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return false;  // an IPv6 address needs brackets
  }
  // The number must use up the whole text: "80a" stops early and is refused, as are "+80", "-1"
  // and 65536.
  int n = -1;
  const auto r = std::from_chars(port.data(), port.data() + port.size(), n);
  if (port.empty() || r.ec != std::errc() || r.ptr != port.data() + port.size() || n < 0 || n > 65535) return false;
  // ":8936" listens on this machine only; reaching other machines takes an explicit address such
  // as 0.0.0.0.
  strHost = host.empty() ? "127.0.0.1" : std::string(host);
  nPort = n;
  return true;
}

bool IsLoopback(const std::string& h) {
  if (h == "localhost" || h == "::1") return true;
  // 127.x.x.x written as an address: a name that begins so ("127.0.0.1.example")
  // may resolve anywhere.
  if (h.rfind("127.", 0) != 0) return false;
  int parts = 0;
  for (size_t at = 0; at <= h.size(); ++parts) {
    const size_t dot = std::min(h.find('.', at), h.size());
    int n = 0;
    const auto r = std::from_chars(h.data() + at, h.data() + dot, n);
    if (dot == at || dot - at > 3 || r.ec != std::errc() || r.ptr != h.data() + dot || n > 255) return false;
    at = dot + 1;
  }
  return parts == 4;
}

// Eight words of 32 bits give 64 hex digits. Hex digits need no escaping, so the token goes
// unchanged into the printed address and the cookie.
std::string MakeToken() {
  std::random_device rd;  // the kernel's random source
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    const uint32_t w = rd();
    for (int b = 0; b < 8; ++b) out += kHex[(w >> (b * 4)) & 0xF];
  }
  return out;
}

// Used when no token is set. A page from another host name that resolves to this machine sends
// that name in Host and so gets no answer, although its connection arrives on the loopback
// address. A missing header gives an empty name, which is refused as well.
bool IsLoopbackHostHeader(std::string_view host) {
  std::string name;
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = std::string(host.substr(1, close - 1));
    host.remove_prefix(close + 1);
  } else {
    // "localhost:8936" splits into the name and ":8936"; without a colon the whole text is the
    // name and nothing is left to check. An IPv6 address without brackets fails the port test
    // below.
    const size_t colon = host.find(':');
    name = std::string(host.substr(0, colon));
    host.remove_prefix(colon == std::string_view::npos ? host.size() : colon);
  }
  // What follows the name is a port or nothing.
  if (!host.empty() &&
      (host[0] != ':' || host.size() == 1 || host.find_first_not_of("0123456789", 1) != std::string_view::npos))
    return false;
  // Host names compare without case while IsLoopback compares exactly, so "LocalHost" has to be
  // lowered first.
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return IsLoopback(name);
}

bool SameToken(std::string_view a, std::string_view b) {
  // Every byte of the longer is looked at, whatever differs first.
  const size_t n = std::max(a.size(), b.size());
  // The length difference has to count by itself: the shorter text is padded with zero bytes
  // below, so "ab" and "ab" plus a zero byte would otherwise come out equal.
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

void AppendJson(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : s) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the u < 0x20 test; as
    // unsigned they are copied through, which keeps UTF-8 sequences whole.
    const unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
      case '>':
      case '&':
        out += "\\u00";
        out += kHex[u >> 4];
        out += kHex[u & 0xF];
        break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::string FindWebFolder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  for (const char* rel : {"web", "../share/ordella/web"}) {
    // For a program in /usr/bin this tries /usr/bin/web, then /usr/share/ordella/web; the first
    // with an index.html wins, and with neither the result is empty.
    const std::filesystem::path p = exe.parent_path() / rel;
    if (std::filesystem::exists(p / "index.html", ec)) return std::filesystem::weakly_canonical(p, ec).string();
  }
  return {};
}

std::string SetsJson(CRecordSets& place, int64_t tNow) {
  std::vector<CRecordSetEntry> all;
  std::string strError;
  if (!ListSets(place, tNow, all, strError)) return ErrorJson(fw::Cp936ToUtf8(strError));
  CNotes notes(false);
  auto time = [](int64_t t) { return CTime(t).Format("%Y.%m.%d %H:%M:%S").str(); };
  std::string out = "[";
  for (const CRecordSetEntry& e : all) {
    // Declared inside the loop so that no figure of the set before carries over; the set is listed
    // whatever Summarize returns.
    CSetSummary s;
    place.Summarize(e, s, notes);
    // More than the opening bracket in the text means that an entry came before this one.
    if (out.size() > 1) out += ',';
    out += "{\"name\":";
    AppendName(out, e.csName.view());
    out += ",\"start\":\"" + time(e.tStart) + "\",\"end\":\"" + time(e.tEnd) + "\",\"start_unix\":";
    AppendNumber(out, e.tStart);
    out += ",\"end_unix\":";
    AppendNumber(out, e.tEnd);
    out += ",\"seq\":" + std::to_string(e.uTableNo) + ",\"records\":" + std::to_string(s.nRecords) + ",\"" +
           (place.IsText() ? "bytes" : "rows") + "\":" + std::to_string(s.nSize) + ",\"first\":";
    // An empty time means the set has no records, which the page gets as null rather than as an
    // empty string.
    if (s.strFirst.empty())
      out += "null";
    else
      AppendJson(out, s.strFirst);
    out += ",\"last\":";
    if (s.strLast.empty())
      out += "null";
    else
      AppendJson(out, s.strLast);
    out += std::string(",\"current\":") + (e.bCurrent ? "true" : "false") + "}";
  }
  return out + "]";
}

std::string TagsJson(CRecordSets& place, int64_t tFrom, int64_t tTo, CSetCache* cache) {
  std::vector<CRecordSetEntry> all;
  std::string strError;
  if (!ListSets(place, CTime::GetCurrentTime().GetTime(), all, strError)) return ErrorJson(fw::Cp936ToUtf8(strError));
  const CRecordFilter filter = RangeFilter(tFrom, tTo, {});
  CNotes notes(false);
  // Sets inside the range whole come from the cache; the rest are read.
  std::vector<CRecordSetEntry> read;
  std::map<std::pair<std::string, std::string>, CTagSummary> merged;  // (tag, event)
  // Joins two summaries of one tag and event: counts add, the window widens, the type is that of
  // the later tLast. Held sets are merged before the read ones, so arrival order is not time order
  // and the times have to be compared.
  auto merge = [&](const CTagSummary& t) {
    auto [it, bNew] = merged.try_emplace({t.tag, t.event}, t);
    if (bNew) return;
    CTagSummary& m = it->second;
    if (t.tLast >= m.tLast) {
      // The types are compared before nType is overwritten on the next line; after it they would
      // always agree.
      m.bMixedTypes |= t.bMixedTypes || t.nType != m.nType;
      m.nType = t.nType;  // the type of the latest record
    } else {
      m.bMixedTypes |= t.bMixedTypes || t.nType != m.nType;
    }
    m.tFirst = std::min(m.tFirst, t.tFirst);
    m.tLast = std::max(m.tLast, t.tLast);
    m.nCount += t.nCount;
  };
  for (const CRecordSetEntry& e : SetsOverlapping(all, filter)) {
    // A held summary counts all records of its set, so it fits only a set wholly inside the range.
    // For a set from 08:00 to 09:59 and a range from 09:00 it would add the first hour too; such a
    // set is read through the filter instead.
    const CSetCache::Set* held = cache && e.tStart >= tFrom && e.tEnd <= tTo ? cache->Find(place, e, notes) : nullptr;
    if (!held) {
      read.push_back(e);
      continue;
    }
    for (const CSetCache::Tag& t : held->tags) merge(t.summary);
  }
  for (const CTagSummary& t : SummarizeTags(place, read, filter, notes)) merge(t);
  std::vector<CTagSummary> tags;
  // The map hands the tags over sorted by tag and then event, in code page 936 byte order,
  // whichever source they came from.
  for (auto& [key, t] : merged) tags.push_back(std::move(t));
  std::string out = "[";
  for (const CTagSummary& s : tags) {
    if (out.size() > 1) out += ',';
    out += "{\"tag\":";
    AppendName(out, s.tag);
    out += ",\"event\":";
    AppendName(out, s.event);
    out += std::string(",\"type\":\"") + TagTypeName(s.nType) + "\",\"first_unix\":";
    AppendNumber(out, s.tFirst);
    out += ",\"last_unix\":";
    AppendNumber(out, s.tLast);
    out += ",\"records\":";
    AppendNumber(out, s.nCount);
    out += "}";
  }
  return out + "]";
}

std::string PointsJson(CRecordSets& place, const std::vector<std::string>& tagsUtf8, int64_t tFrom, int64_t tTo,
                       int nWidth, CSetCache* cache) {
  std::vector<std::string> tags;  // code page 936
  // Maps a tag to its position, which is the same in tags, types, records and the reducer's
  // series.
  std::map<std::string, size_t, std::less<>> index;
  for (const std::string& t : tagsUtf8) {
    CString cs;
    if (!fw::TryUtf8ToCp936(t, cs)) return ErrorJson("a tag name has no code page 936 form: " + t);
    // A tag asked for twice gets one series, at the place where it was first named.
    if (index.try_emplace(cs.str(), tags.size()).second) tags.push_back(cs.str());
  }
  std::vector<int> types(tags.size(), 0);  // a tag is drawn as the type it first came with
  std::vector<int64_t> records(tags.size(), 0);
  // The default hour and width give 3601 seconds, both ends included: (3601 + 999) / 1000 = 4
  // seconds per column, hence 901 columns rather than 1000.
  CColumnReducer reducer(tFrom, tTo, nWidth, tags.size());
  // Type 0 means that no record has come yet. A text read later for a tag that began as a number
  // gives no point, as RecordNumber fails for it, but take has already counted it in records.
  auto add = [&](size_t i, int nType, int64_t t, std::string_view value, double v, bool bNumber) {
    int& type = types[i];
    if (type == 0) type = nType;
    if (type == kTagString)
      reducer.AddText(i, t, value);
    else if (bNumber)
      reducer.AddNumber(i, t, v);
  };
  // An empty tag list in the filter stands for all tags, as TagsJson uses it, so asking for none
  // must skip the reading altogether.
  if (!tags.empty()) {
    std::vector<CRecordSetEntry> all;
    std::string strError;
    if (!ListSets(place, CTime::GetCurrentTime().GetTime(), all, strError)) return ErrorJson(fw::Cp936ToUtf8(strError));
    const CRecordFilter filter = RangeFilter(tFrom, tTo, tags);
    CNotes notes(false);
    CQueryCounts counts;
    size_t nLast = 0;
    auto take = [&](const CViewRecord& r) {
      // Records of one tag come in runs: the tag used last is tried first.
      if (nLast >= tags.size() || tags[nLast] != r.tag) {
        const auto it = index.find(r.tag);
        if (it == index.end()) return;  // a "*" in an asked name matched another tag
        nLast = it->second;
      }
      ++records[nLast];
      double v = 0;
      const bool bNumber = RecordNumber(r.nType, r.value, v);
      add(nLast, r.nType, r.t, r.value, v, bNumber);
    };
    // A column of at least a held set's column: the sets inside the range
    // whole give their held points; the others are read, in time order.
    const bool bHeld = cache && reducer.ColumnSeconds() >= CSetCache::kSeconds;
    // Neighbouring sets that are not held gather here and are read in one query. When the columns
    // are finer than CSetCache::kSeconds nothing is taken from the cache, as its points would be
    // too coarse, and all sets end up here.
    std::vector<CRecordSetEntry> read;
    auto readPending = [&]() {
      if (!read.empty()) RunQuery(place, read, filter, notes, take, counts);
      read.clear();
    };
    for (const CRecordSetEntry& e : SetsOverlapping(all, filter)) {
      const CSetCache::Set* held = bHeld && e.tStart >= tFrom && e.tEnd <= tTo ? cache->Find(place, e, notes) : nullptr;
      if (!held) {
        read.push_back(e);
        continue;
      }
      // Sets waiting from before this one go first. For sets A read, B held, C read the order is
      // A, B, C, with C run after the loop. The reducer needs time order per tag, since it keeps
      // the first of equal values and the first text of a column, and add fixes a tag's type by
      // its first record.
      readPending();
      for (const CSetCache::Tag& t : held->tags) {
        const auto it = index.find(t.summary.tag);
        if (it == index.end()) continue;
        // The count comes from the summary, because the held points are already reduced and are
        // fewer than the records behind them.
        records[it->second] += t.summary.nCount;
        for (const CReducedPoint& p : t.points) add(it->second, t.nPointType, p.t, p.text, p.v, true);
      }
    }
    readPending();
  }
  std::string out = "{\"from\":";
  AppendNumber(out, tFrom);
  out += ",\"to\":";
  AppendNumber(out, tTo);
  out += ",\"column_seconds\":";
  AppendNumber(out, reducer.ColumnSeconds());
  out += ",\"series\":[";
  for (size_t i = 0; i < tags.size(); ++i) {
    if (i) out += ',';
    out += "{\"tag\":";
    AppendName(out, tags[i]);
    out += std::string(",\"type\":\"") + TagTypeName(types[i]) + "\",\"records\":";
    AppendNumber(out, records[i]);
    out += ",\"points\":[";
    bool bFirst = true;
    for (const CReducedPoint& p : reducer.Points(i)) {
      out += bFirst ? "[" : ",[";
      bFirst = false;
      AppendNumber(out, p.t);
      out += ',';
      // By the series' type and not by the point: string points carry their value in text and 0 in
      // v.
      if (types[i] == kTagString)
        AppendName(out, p.text);
      else
        AppendNumber(out, p.v);
      out += ']';
    }
    out += "]}";
  }
  return out + "]}";
}

namespace {

// A request's range: from and to as ordella-view's --from/--to take them
// (seconds since 1970 from the page); the last hour up to now by default.
bool RequestRange(const httplib::Request& req, int64_t& tFrom, int64_t& tTo, std::string& strWhy) {
  // Read once, so that the defaults and both parsed bounds refer to the same moment.
  const int64_t tNow = CTime::GetCurrentTime().GetTime();
  tTo = tNow;
  tFrom = tNow - 3600;
  for (const char* key : {"from", "to"}) {
    if (!req.has_param(key)) continue;
    CViewTime t;
    // A parsed time spans from an earliest to a latest second; from takes the earliest and to the
    // latest, so the range covers both wholly.
    const TimeBound bound = key[0] == 'f' ? TimeBound::kFrom : TimeBound::kTo;
    if (!ParseViewTime(req.get_param_value(key), tNow, bound, t, strWhy)) {
      strWhy = std::string(key) + ": " + strWhy;
      return false;
    }
    (key[0] == 'f' ? tFrom : tTo) = key[0] == 'f' ? t.tEarliest : t.tLatest;
  }
  // This also meets a lone bound: to given alone and more than an hour ago lies before the default
  // from and is refused.
  if (tFrom > tTo) {
    strWhy = "from is after to";
    return false;
  }
  return true;
}

// Whether a request carries the token: as its ?token=, its header or its
// cookie. Each is compared, so that a cookie left by an earlier run of the
// server does not hide the token of the address just opened.
bool CarriesToken(const httplib::Request& req, const std::string& strToken) {
  // strToken must not be empty, or a request with no token at all would match; the caller checks
  // that. A missing parameter or header gives "", which differs in length.
  bool bOk = SameToken(req.get_param_value("token"), strToken);
  bOk |= SameToken(req.get_header_value(kTokenHeader), strToken);
  const std::string cookies = req.get_header_value("Cookie");
  const std::string key = std::string(kTokenCookie) + "=";
  for (size_t pos = 0; pos < cookies.size();) {
    while (pos < cookies.size() && (cookies[pos] == ' ' || cookies[pos] == ';')) ++pos;
    // In "a=1; ordella_token=ab" the second cookie starts at 5 and ends at 21; less the 14
    // characters of the key, the value is 2 long. The key holds no semicolon, so after a match the
    // subtraction cannot go below zero.
    const size_t end = std::min(cookies.find(';', pos), cookies.size());
    if (cookies.compare(pos, key.size(), key) == 0)
      bOk |= SameToken(std::string_view(cookies).substr(pos + key.size(), end - pos - key.size()), strToken);
    pos = end;
  }
  return bOk;
}

// The bodies of successful answers open with a bracket or with another key, so the test cannot
// take one for an error. Answers are not to be stored, since the sets may grow between two
// requests.
void SetJson(httplib::Response& res, std::string body) {
  if (body.rfind("{\"error\":", 0) == 0) res.status = 500;
  res.set_header("Cache-Control", "no-store");
  res.set_content(std::move(body), "application/json; charset=utf-8");
}

void BadRequest(httplib::Response& res, const std::string& strWhy) {
  res.status = 400;
  res.set_content(ErrorJson(strWhy), "application/json; charset=utf-8");
}

}  // namespace

bool RunTrendServer(const COpenPlace& open, const CServeSettings& settings, std::string& strError) {
  struct StaticFile {
    const char* url;
    std::string path;
    const char* type;
    std::string body;
  };
  const std::string kDygraphs = "/usr/share/javascript/dygraphs/";
  std::vector<StaticFile> files = {
      {"/", settings.strWebFolder + "/index.html", "text/html; charset=utf-8", {}},
      {"/app.js", settings.strWebFolder + "/app.js", "text/javascript; charset=utf-8", {}},
      {"/app.css", settings.strWebFolder + "/app.css", "text/css; charset=utf-8", {}},
      {"/dygraphs/dygraph.min.js", kDygraphs + "dygraph.min.js", "text/javascript; charset=utf-8", {}},
      {"/dygraphs/dygraph.min.css", kDygraphs + "dygraph.min.css", "text/css; charset=utf-8", {}},
  };
  // Read once at the start: a missing file shows before the port is bound, and a changed one is
  // served only after a restart.
  for (StaticFile& f : files) {
    f.body = ReadWhole(f.path);
    if (f.body.empty()) {
      strError = "the page's file " + f.path + " cannot be read" +
                 (f.path.rfind(kDygraphs, 0) == 0 ? " (the chart comes with Debian's libjs-dygraphs)" : "");
      return false;
    }
  }

  httplib::Server server;
  std::mutex readLock;  // the record sets are read by one request at a time
  CSetCache cache;      // what was read of settled sets, under readLock
  const std::string strToken = settings.strToken;

  // Returning Handled sends the response as it stands and no route runs; Unhandled goes on to the
  // routes with the headers set here.
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    // The page and the API alike: a page opened with the printed address
    // keeps the token in a cookie that scripts cannot read.
    if (strToken.empty() && !IsLoopbackHostHeader(req.get_header_value("Host"))) {
      res.status = 403;
      res.set_content("This server answers to this machine's own address only.\n", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!strToken.empty()) {
      if (!CarriesToken(req, strToken)) {
        res.status = 403;
        res.set_content("A token is needed: open the address that ordella-view serve printed.\n",
                        "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
      }
      // Set only when the token came in the address; later requests for files and data can then
      // leave it out and pass by the cookie.
      if (req.has_param("token"))
        res.set_header("Set-Cookie",
                       std::string(kTokenCookie) + "=" + strToken + "; Path=/; HttpOnly; SameSite=Strict");
    }
    res.set_header("X-Content-Type-Options", "nosniff");
    // Under this policy a script written inline in index.html or loaded from another host does not
    // run; inline styles do.
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self'; "
                   "img-src 'self' data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // The handlers keep references into files, so the vector must not grow or change from here on;
  // it is declared before server and outlives it.
  for (const StaticFile& f : files)
    server.Get(f.url, [&f](const httplib::Request&, httplib::Response& res) { res.set_content(f.body, f.type); });

  server.Get("/api/info", [&](const httplib::Request&, httplib::Response& res) {
    std::string out = "{\"prefix\":";
    AppendJson(out, settings.strPrefix);
    out += std::string(",\"mode\":\"") + (settings.bDatabase ? "db" : "text") + "\",\"now\":";
    AppendNumber(out, CTime::GetCurrentTime().GetTime());
    out += ",\"tz_offset\":";
    const time_t now = std::time(nullptr);
    struct tm tm {};
    // localtime_r fills a local struct, as handlers may run on several threads at once. The offset
    // is that of this moment, in seconds east of UTC: UTC+8 => 28800.
    localtime_r(&now, &tm);
    AppendNumber(out, static_cast<int64_t>(tm.tm_gmtoff));
    SetJson(res, out + "}");
  });
  server.Get("/api/sets", [&](const httplib::Request&, httplib::Response& res) {
    // Taken before the place is opened and, being declared first, released after it is closed, so
    // opening, reading and closing all happen under the lock.
    std::lock_guard<std::mutex> lock(readLock);
    std::string strError;
    std::unique_ptr<CRecordSets> place = open(strError);
    SetJson(res, place ? SetsJson(*place, CTime::GetCurrentTime().GetTime()) : ErrorJson(strError));
  });
  server.Get("/api/tags", [&](const httplib::Request& req, httplib::Response& res) {
    int64_t tFrom, tTo;
    std::string strWhy;
    // Checked before the lock, so that a bad request does not wait for another one's reading.
    if (!RequestRange(req, tFrom, tTo, strWhy)) return BadRequest(res, strWhy);
    std::lock_guard<std::mutex> lock(readLock);
    std::string strError;
    std::unique_ptr<CRecordSets> place = open(strError);
    SetJson(res, place ? TagsJson(*place, tFrom, tTo, &cache) : ErrorJson(strError));
  });
  server.Get("/api/points", [&](const httplib::Request& req, httplib::Response& res) {
    int64_t tFrom, tTo;
    std::string strWhy;
    if (!RequestRange(req, tFrom, tTo, strWhy)) return BadRequest(res, strWhy);
    std::vector<std::string> tags;
    const size_t nTags = req.get_param_value_count("tag");
    // The text repeats the value of kMaxTags and has to change with it.
    if (nTags > static_cast<size_t>(kMaxTags)) return BadRequest(res, "at most 64 tags at a time");
    for (size_t i = 0; i < nTags; ++i) tags.push_back(req.get_param_value("tag", i));
    int nWidth = 1000;
    if (req.has_param("width")) {
      const std::string w = req.get_param_value("width");
      // The whole text must be a number that fits an int; then "5" becomes 16 and "100000" becomes
      // 8192. Without the parameter the width stays 1000.
      const auto r = std::from_chars(w.data(), w.data() + w.size(), nWidth);
      if (r.ec != std::errc() || r.ptr != w.data() + w.size()) return BadRequest(res, "width: expected pixels");
      nWidth = std::clamp(nWidth, kMinColumns, kMaxColumns);
    }
    std::lock_guard<std::mutex> lock(readLock);
    std::string strError;
    std::unique_ptr<CRecordSets> place = open(strError);
    SetJson(res, place ? PointsJson(*place, tags, tFrom, tTo, nWidth, &cache) : ErrorJson(strError));
  });

  int nPort = settings.nPort;
  // Both branches end with 0 for failure, which no bound port can be; the message below then names
  // the port that was asked for.
  if (nPort == 0) {
    nPort = server.bind_to_any_port(settings.strHost);
    if (nPort < 0) nPort = 0;
  } else if (!server.bind_to_port(settings.strHost, nPort)) {
    nPort = 0;
  }
  if (nPort == 0) {
    strError = "cannot listen on " + settings.strHost + ":" + std::to_string(settings.nPort) +
               " (in use, or not an address of this machine)";
    return false;
  }
  const std::string shownHost =
      settings.strHost.find(':') != std::string::npos ? "[" + settings.strHost + "]" : settings.strHost;
  std::printf("ordella-view: serving the trend page of prefix %s on http://%s:%d/%s\n", settings.strPrefix.c_str(),
              shownHost.c_str(), nPort, strToken.empty() ? "" : ("?token=" + strToken).c_str());
  // The next call blocks, and a redirected stdout is buffered, so without the flush the address
  // could stay unseen while the server runs.
  std::fflush(stdout);
  if (!server.listen_after_bind()) {
    strError = "the server stopped";
    return false;
  }
  return true;
}
