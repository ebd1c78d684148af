// Connection strings from any bytes: the parser never crashes, what it
// accepts has keys the way it promises them, and every value written back
// with QuoteConnectionValue reads back as the same bytes, alone, among other
// pairs, after an earlier value of the same key, and with the pairs one a
// line joined by JoinConnectionLines. The scan finds each value's bytes
// where the text holds them.
#include <algorithm>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "dataaccess/ConnectionString.h"

namespace {

bool IsParserBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

void CheckKey(const std::string& key, std::string_view text) {
  if (key.empty()) FuzzFail("empty key from \"%s\"", Shown(text).c_str());
  if (IsParserBlank(key.front()) || IsParserBlank(key.back())) FuzzFail("key \"%s\" not trimmed", Shown(key).c_str());
  for (char c : key) {
    if (c >= 'A' && c <= 'Z') FuzzFail("key \"%s\" not in lower case", Shown(key).c_str());
    if (c == '=' || c == ';') FuzzFail("key \"%s\" holds a separator", Shown(key).c_str());
  }
}

// The quoting contract itself: bare exactly when the parser could not
// mistake the value, else one pair of double quotes around it.
void CheckQuoted(std::string_view value, const std::string& quoted) {
  const bool bNeedsQuotes = value.find_first_of(";\"'") != std::string_view::npos ||
                            std::any_of(value.begin(), value.end(), IsControl) ||
                            (!value.empty() && (IsParserBlank(value.front()) || IsParserBlank(value.back())));
  if (!bNeedsQuotes) {
    if (quoted != value) FuzzFail("plain value \"%s\" changed by quoting", Shown(value).c_str());
    return;
  }
  if (quoted.size() < value.size() + 2 || quoted.front() != '"' || quoted.back() != '"')
    FuzzFail("value \"%s\" quoted as \"%s\"", Shown(value).c_str(), Shown(quoted).c_str());
}

ado::ConnectionProperties MustParse(const std::string& text, const char* what) {
  ado::ConnectionProperties props;
  CString error;
  if (!ado::ParseConnectionString(text, props, error))
    FuzzFail("%s \"%s\" refused: %s", what, Shown(text).c_str(), static_cast<const char*>(error));
  return props;
}

void CheckValueRoundTrip(std::string_view value) {
  const std::string quoted = ado::QuoteConnectionValue(value);
  CheckQuoted(value, quoted);

  const std::string alone = "Password=" + quoted;
  ado::ConnectionProperties props = MustParse(alone, "one quoted value");
  if (props.items().size() != 1 || !props.Find("password") || *props.Find("password") != value)
    FuzzFail("\"%s\" did not read back from \"%s\"", Shown(value).c_str(), Shown(alone).c_str());

  // Blanks around the value and pairs on both sides; the earlier value of
  // the same key gives way to the later one.
  const std::string among = "Provider=SQLite; PASSWORD=old ;  Password = " + quoted + " ;Data Source=x.db;";
  props = MustParse(among, "a quoted value among others");
  const std::string* got = props.Find("password");
  if (props.items().size() != 3 || !got || *got != value || !props.Find("provider") ||
      *props.Find("provider") != "SQLite" || !props.Find("data source") || *props.Find("data source") != "x.db")
    FuzzFail("\"%s\" did not read back from \"%s\"", Shown(value).c_str(), Shown(among).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  ado::ConnectionProperties props;
  CString error;
  if (!ado::ParseConnectionString(text, props, error)) {
    if (error.IsEmpty()) FuzzFail("\"%s\" refused without a reason", Shown(text).c_str());
  } else {
    // Written back pair by pair with every value quoted, the text reads back
    // as the same pairs in the same order.
    std::string rebuilt;
    std::string lines;   // the same pairs one a line, as a hand-written file holds them
    bool bLines = true;  // unless a key holds a line end itself
    for (const auto& [key, value] : props.items()) {
      CheckKey(key, text);
      for (const auto& [other, unused] : props.items())
        if (&other != &key && other == key) FuzzFail("key \"%s\" listed twice", Shown(key).c_str());
      rebuilt += key + "=" + ado::QuoteConnectionValue(value) + ";";
      lines += key + "=" + ado::QuoteConnectionValue(value) + (lines.size() % 2 ? "\r\n" : "\n");
      bLines = bLines && key.find('\n') == std::string::npos;
    }
    const ado::ConnectionProperties again = MustParse(rebuilt, "rebuilt text");
    if (again.items() != props.items())
      FuzzFail("\"%s\" rebuilt as \"%s\" reads back differently", Shown(text).c_str(), Shown(rebuilt).c_str());
    if (bLines && MustParse(ado::JoinConnectionLines(lines), "joined lines").items() != props.items())
      FuzzFail("\"%s\" one pair a line as \"%s\" reads back differently", Shown(text).c_str(), Shown(lines).c_str());
    for (const auto& [key, value] : props.items()) CheckValueRoundTrip(value);
  }

  // Each pair's bytes as written are its value, doubled quotes undone.
  ado::ConnectionScan scan;
  if (ado::ScanConnectionString(text, scan) != error.IsEmpty())
    FuzzFail("\"%s\": the scan and the parse disagree", Shown(text).c_str());
  for (const ado::ConnectionPair& pair : scan.pairs) {
    if (pair.begin > pair.end || pair.end > text.size())
      FuzzFail("\"%s\": a value outside the text", Shown(text).c_str());
    const char quote = pair.begin > 0 ? text[pair.begin - 1] : 0;
    std::string read;
    for (size_t i = pair.begin; i < pair.end; ++i) {
      read += text[i];
      if ((quote == '"' || quote == '\'') && text[i] == quote) ++i;
    }
    if (read != pair.value)
      FuzzFail("\"%s\": value \"%s\" stands as \"%s\"", Shown(text).c_str(), Shown(pair.value).c_str(),
               Shown(read).c_str());
  }

  // The whole input as one value: any bytes at all must survive quoting.
  CheckValueRoundTrip(text);
  return 0;
}
