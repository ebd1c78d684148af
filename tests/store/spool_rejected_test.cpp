// The file of rows the database refused: what FormatRejectedRow writes,
// ParseRejected reads back, whatever bytes the texts hold, and a row cut
// short by a crash is left out, not misread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SpoolRecords.h"
#include "SpoolRejected.h"

namespace {

std::string FileOf(const std::vector<CExtractInfo>& records) {
  std::string text = kRejectedHeader;
  for (size_t i = 0; i < records.size(); ++i)
    text += FormatRejectedRow(records[i], 100 + i, CString("value too long for \"t\",\nline 2 \x95\x5c"));
  return text;
}

TEST(SpoolRejected, RowsReadBackByteForByte) {
  const auto records = EveryKindOfRecord();
  const std::string text = FileOf(records);
  std::vector<CRejectedRow> rows;
  CString error;
  size_t consumed = 0;
  ASSERT_TRUE(ParseRejected(text, rows, error, &consumed)) << error.str();
  EXPECT_EQ(text.size(), consumed);
  ASSERT_EQ(records.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(100 + i, rows[i].nSeq);
    EXPECT_EQ("value too long for \"t\",\nline 2 \x95\x5c", rows[i].csReason.str()) << i;
    // A NaN keeps its being a NaN, not its payload bits: a person reads
    // this file.
    if (records[i].nTagType == kTagReal && records[i].dValue != records[i].dValue) {
      EXPECT_TRUE(rows[i].info.dValue != rows[i].info.dValue) << i;
      continue;
    }
    ExpectSameRecord(records[i], rows[i].info, "row " + std::to_string(i));
  }
}

TEST(SpoolRejected, ALastRowCutShortIsLeftOut) {
  const auto records = EveryKindOfRecord();
  const std::vector<CExtractInfo> head(records.begin(), records.end() - 1);
  const std::string whole = FileOf(records);
  const size_t lastStart = FileOf(head).size();
  // The last row's reason differs from the others' in nothing, so the
  // head's file is exactly the whole one up to the last row.
  ASSERT_EQ(whole.substr(0, lastStart), FileOf(head));
  for (size_t cut = lastStart; cut < whole.size(); ++cut) {
    std::vector<CRejectedRow> rows;
    CString error;
    size_t consumed = 0;
    ASSERT_TRUE(ParseRejected(whole.substr(0, cut), rows, error, &consumed)) << cut << ": " << error.str();
    EXPECT_EQ(head.size(), rows.size()) << cut;
    EXPECT_EQ(lastStart, consumed) << cut;
  }
  // So is a header cut short, and an empty file.
  for (size_t cut = 0; cut < sizeof kRejectedHeader - 1; ++cut) {
    std::vector<CRejectedRow> rows;
    CString error;
    size_t consumed = 1;
    EXPECT_TRUE(ParseRejected(std::string(kRejectedHeader, cut), rows, error, &consumed)) << cut;
    EXPECT_EQ(0u, consumed) << cut;
  }
}

TEST(SpoolRejected, RefusesWhatIsNotSuchAFile) {
  const std::string h = kRejectedHeader;
  static const struct {
    const char* what;
    std::string text;
  } kCases[] = {
      {"another header", "seq,event\n1,\"e\"\n"},
      {"an unquoted text", h + "1,e,\"t\",2,0,5,\"r\"\n"},
      {"a quoted number", h + "1,\"e\",\"t\",2,0,\"5\",\"r\"\n"},
      {"an unquoted string value", h + "1,\"e\",\"t\",4,0,v,\"r\"\n"},
      {"tag type 5", h + "1,\"e\",\"t\",5,0,5,\"r\"\n"},
      {"too few fields", h + "1,\"e\",\"t\",2,0,5\n"},
      {"too many fields", h + "1,\"e\",\"t\",2,0,5,\"r\",x\n"},
      {"text after a closing quote", h + "1,\"e\"x,\"t\",2,0,5,\"r\"\n"},
      {"a bad sequence number", h + "-1,\"e\",\"t\",2,0,5,\"r\"\n"},
      {"an integer out of range", h + "1,\"e\",\"t\",2,0,2147483648,\"r\"\n"},
      {"a bad real", h + "1,\"e\",\"t\",3,0,1.5x,\"r\"\n"},
      {"a bad time", h + "1,\"e\",\"t\",3,noon,1.5,\"r\"\n"},
  };
  for (const auto& c : kCases) {
    std::vector<CRejectedRow> rows;
    CString error;
    EXPECT_FALSE(ParseRejected(c.text, rows, error)) << c.what;
    EXPECT_FALSE(error.IsEmpty()) << c.what;
  }
}

}  // namespace
