/*
 * Turns a parsed file of refused rows into CSV or JSON Lines on a descriptor. The input is read
 * whole and parsed before the output is set up, so a file that fails either step yields no partial
 * output. Rows then pass one by one through the helpers that render type and value and through the
 * encoder, and a flush at the end decides success.
 */
#include "Rejected.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "RecordLine.h"
#include "RecordSetName.h"
#include "SpoolRejected.h"

namespace {

// The value as a record line shows it: ON/OFF, the integer, six decimals,
// the text; nothing for a record of another type.
std::string ValueText(const CExtractInfo& info) {
  // The longest text here is "%f" of the largest double: 309 digits, a sign, the point and six
  // decimals make 317 characters, so 400 bytes hold it with its end mark.
  char buf[400];
  switch (info.nTagType) {
    case kTagBool:
      return info.bValue ? "ON" : "OFF";
    case kTagInt:
      std::snprintf(buf, sizeof buf, "%d", info.nValue);
      return buf;
    case kTagReal:
      std::snprintf(buf, sizeof buf, "%f", info.dValue);
      return buf;
    case kTagString:
      return info.csValue.str();
    default:
      return std::string();
  }
}

// The range check guards the index into kTagTypeNames; a type outside it gives an empty field, as
// ValueText does.
std::string TypeText(int type) {
  return type >= kTagBool && type <= kTagString ? std::string(kTagTypeNames[type]) : std::string();
}

}  // namespace

int ShowRejected(const std::string& strFile, OutputFormat format, OutputEncoding encoding, int fd, CNotes& notes) {
  std::ifstream in(strFile, std::ios::binary);
  if (!in) {
    notes.Error(strFile + ": cannot be read: " + std::strerror(errno));
    return 1;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<CRejectedRow> rows;
  CString csWhy;
  if (!ParseRejected(text, rows, csWhy)) {
    notes.Error(strFile + ": " + csWhy.str());
    return 1;
  }
  COutput out(fd);
  CTextEncoder encoder(encoding);
  const bool bJson = format == OutputFormat::kJsonl;
  if (!bJson) out.Append("seq,time,event,tag,type,value,reason\n");
  for (const CRejectedRow& row : rows) {
    const CExtractInfo& r = row.info;
    const std::string seq = std::to_string(row.nSeq);
    const std::string time = r.tRecord.Format(kRecordTimeFormat).str();
    const std::string type = TypeText(r.nTagType);
    const std::string value = ValueText(r);
    // The order is that of the CSV heading and of kKeys below; a new field must go into all three,
    // and into the loop bound of 5.
    const std::string fields[] = {r.csEventName.str(), r.csTagName.str(), type, value, row.csReason.str()};
    if (bJson) {
      static const char* const kKeys[] = {"event", "tag", "type", "value", "reason"};
      out.Append("{\"seq\":");
      out.Append(seq);
      out.Append(",\"unix\":");
      out.Append(std::to_string(r.tRecord.GetTime()));
      out.Append(",\"time\":");
      AppendJsonString(out, time);
      for (size_t i = 0; i < 5; ++i) {
        out.Append(",\"");
        out.Append(kKeys[i]);
        out.Append("\":");
        AppendJsonString(out, encoder.Encode(fields[i]));
      }
      out.Append("}\n");
      continue;
    }
    out.Append(seq);
    out.Append(',');
    AppendCsvField(out, time);
    for (const std::string& f : fields) {
      out.Append(',');
      AppendCsvField(out, encoder.Encode(f));
    }
    out.Append('\n');
  }
  // Write failures are looked at here alone, so a failed flush must return before success is
  // reported.
  if (!out.Flush()) {
    notes.Error(std::string("the output cannot be written: ") + std::strerror(out.Errno()));
    return 1;
  }
  if (encoder.Replaced() > 0)
    notes.Warning(std::to_string(encoder.Replaced()) + " code page 936 bytes that are no character shown as U+FFFD");
  return 0;
}
