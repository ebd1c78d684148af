// ordella-view rejected: the spool's file of rows a database refused, read
// back as CSV and JSON Lines with each row's number, values and reason.
#include "Rejected.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "SpoolRejected.h"
#include "framework/Codepage.h"

namespace {

// Fills all four value fields whatever the type, so the rows show that the type alone chooses
// which is written: ON, -7, 0.500000 or the string, whose comma and quotes force CSV quoting.
CExtractInfo Row(int type, const char* tag) {
  CExtractInfo r;
  r.csEventName = "\xb1\xc3\xd5\xbe";  // 泵站
  r.csTagName = tag;
  r.nTagType = type;
  r.tRecord = CTime(static_cast<int64_t>(1704067200));
  r.bValue = TRUE;
  r.nValue = -7;
  r.dValue = 0.5;
  r.csValue = "a,\"b\"";
  return r;
}

class Rejected : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the folder's name over the X's, so this must be an array and not a pointer to
    // a literal.
    char tmpl[] = "/tmp/ordella-rejected-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    m_dir = tmpl;
    // The rows' 1704067200 is 2024.01.01 00:00:00 in UTC, and the expected texts rest on this
    // zone.
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }
  // Runs the verb on the file's text; its output, or "" with *status 1.
  std::string Show(const std::string& text, OutputFormat format, int* status) {
    const std::string in = m_dir + "/rejected.csv", out = m_dir + "/out";
    // The unnamed stream closes at the end of this statement, so the file is complete before
    // ShowRejected reads it.
    std::ofstream(in, std::ios::binary) << text;
    // O_TRUNC lets one test call Show twice, as the CSV and JSON runs do, with no tail left from
    // the longer output.
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    CNotes notes(false, std::fopen("/dev/null", "w"));
    *status = ShowRejected(in, format, OutputEncoding::kUtf8, fd, notes);
    close(fd);
    std::ifstream got(out, std::ios::binary);
    std::stringstream ss;
    ss << got.rdbuf();
    return ss.str();
  }
  std::string m_dir;
};

// The numbers jump from 3 to 7 to show that seq comes from the row and not from counting lines,
// which the newline inside a reason would also upset.
TEST_F(Rejected, EveryRowWithItsNumberValueAndReason) {
  std::string file = kRejectedHeader;
  file += FormatRejectedRow(Row(kTagBool, "B1"), 3, "check failed");
  file += FormatRejectedRow(Row(kTagInt, "I1"), 7, "two\nlines");
  file += FormatRejectedRow(Row(kTagReal, "R1"), 8, "");
  file += FormatRejectedRow(Row(kTagString, "S1"), 9, "too long");
  int status = -1;
  // The texts here are code page 936, as the sources are built; the output
  // is UTF-8.
  EXPECT_EQ(fw::Cp936ToUtf8("seq,time,event,tag,type,value,reason\n"
                            "3,2024.01.01 00:00:00,泵站,B1,布尔型,ON,check failed\n"
                            "7,2024.01.01 00:00:00,泵站,I1,整型,-7,\"two\nlines\"\n"
                            "8,2024.01.01 00:00:00,泵站,R1,实型,0.500000,\n"
                            "9,2024.01.01 00:00:00,泵站,S1,字符型,\"a,\"\"b\"\"\",too long\n"),
            Show(file, OutputFormat::kCsv, &status));
  EXPECT_EQ(0, status);
  const std::string json = Show(file, OutputFormat::kJsonl, &status);
  EXPECT_NE(std::string::npos,
            json.find(fw::Cp936ToUtf8("{\"seq\":7,\"unix\":1704067200,\"time\":\"2024.01.01 00:00:00\",\"event\":"
                                      "\"泵站\",\"tag\":\"I1\",\"type\":\"整型\",\"value\":\"-7\",\"reason\":"
                                      "\"two\\nlines\"}\n")))
      << json;
}

TEST_F(Rejected, AFileThatIsNoRejectedFileIsRefused) {
  // Starts at 0, so the 1 expected below has to come from ShowRejected. The empty output means
  // that not even the CSV header is written for a refused file.
  int status = 0;
  EXPECT_EQ("", Show("seq,event\n1,x\n", OutputFormat::kCsv, &status));
  EXPECT_EQ(1, status);
}

}  // namespace
