#include <gtest/gtest.h>

#include "KRB.h"
#include "RecordSetRules.h"

namespace {

CTime Local(int y, int mo, int d, int h, int mi, int s) { return CTime(y, mo, d, h, mi, s); }

}  // namespace

TEST(AnalyseTableName, AcceptsAndRefuses) {
  static const struct {
    const char* prefix;
    const char* name;
    bool ok;
  } kCases[] = {
      {"AB", "AB20080318080000_20080318095959_000", true},
      {"AB", "AB20080318080000_20080318095959_00", false},    // one short
      {"AB", "AB20080318080000_20080318095959_0000", false},  // one long: sequence 1000
      {"AB", "AB2008031808000x_20080318095959_000", false},   // a letter among the digits
      {"AB", "AB20080318080000-20080318095959_000", false},   // position 14
      {"AB", "AB20080318080000_20080318095959-000", true},    // position 29 is not examined
      {"AB", "AB20080318250000_20080318095959_000", false},   // hour 25
      {"AB", "AB20080318086100_20080318095959_000", false},   // minute 61
      {"AB", "AB20081318080000_20080318095959_000", false},   // month 13
      {"AB", "AB20080300080000_20080318095959_000", false},   // day 0
      {"AB", "AB18990318080000_20080318095959_000", false},   // year 1899
      {"AB", "AB19690318080000_20080318095959_000", false},   // before 1970
      {"AB", "AB20080318080000_20080318096159_000", false},   // end minute 61
      {"AB", "CD20080318080000_20080318095959_000", false},   // another store's prefix
      {"", "20080318080000_20080318095959_000", true},
      {"", "X20080318080000_20080318095959_000", false},
      {"记录", "记录20080318080000_20080318095959_000", true},  // a prefix of four bytes
      {"记录", "记寻20080318080000_20080318095959_000", false},
  };
  fw::LocalTimeReader reader;
  for (const auto& c : kCases) {
    TableInfo info;
    EXPECT_EQ(c.ok, ParseRecordSetName(c.name, c.prefix, 2, reader, info) != FALSE) << c.name;
    // The store's own test is the same rule on its prefix.
    CKRB krb;
    krb.m_csPrefix = c.prefix;
    EXPECT_EQ(c.ok, krb.AnalyseTableName(c.name, info) != FALSE) << c.name;
  }
}

// The form alone, as the sample host tells the record-set files of a folder
// from others, and the sequence number at a name's end.
TEST(RecordSetFileName, AcceptsAndRefusesByForm) {
  static const struct {
    const char* prefix;
    const char* name;
    bool ok;
  } kCases[] = {
      {"REC", "REC20080318080000_20080318095959_000.KRB", true},
      {"REC", "REC20080318080000_20080318095959_000", false},      // no extension
      {"REC", "REC20080318080000_20080318095959_000.krb", false},  // another case
      {"REC", "REC20080318080000_20080318095959_000.KRB.bak", false},
      {"REC", "REC20080318080000_20080318095959_00.KRB", false},  // one short
      {"REC", "REC2008031808000x_20080318095959_000.KRB", false},
      {"REC", "REC20080318080000-20080318095959_000.KRB", false},  // position 14
      {"REC", "REC20080318080000_20080318095959-000.KRB", true},   // position 29, as the store reads it
      {"REC", "REC99999999999999_20080318095959_000.KRB", true},   // times are not read
      {"REC", "ABC20080318080000_20080318095959_000.KRB", false},  // another prefix
      {"", "20080318080000_20080318095959_000.KRB", true},
      {"REC", ".KRB", false},
      {"REC", "", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.ok, IsRecordSetFileName(c.name, c.prefix)) << c.name;

  EXPECT_EQ(0u, NameSequenceNumber("AB20080318080000_20080318095959_000"));
  EXPECT_EQ(7u, NameSequenceNumber("AB20080318080000_20080318095959_007"));
  EXPECT_EQ(123u, NameSequenceNumber("AB20080318080000_20080318095959_123"));
}

TEST(AnalyseTableName, ReadsTheWindowBack) {
  CKRB krb;
  krb.m_csPrefix = "AB";
  TableInfo info;
  ASSERT_TRUE(krb.AnalyseTableName("AB20080318080000_20080318095959_000", info));
  EXPECT_EQ(Local(2008, 3, 18, 8, 0, 0), info.tStart);
  EXPECT_EQ(Local(2008, 3, 18, 9, 59, 59), info.tEnd);
  EXPECT_TRUE(info.csTableName.IsEmpty());
  // Hour 24, minute 60 and 31 April carry over.
  ASSERT_TRUE(krb.AnalyseTableName("AB20080318240000_20080431006000_000", info));
  EXPECT_EQ(Local(2008, 3, 19, 0, 0, 0), info.tStart);
  EXPECT_EQ(Local(2008, 5, 1, 1, 0, 0), info.tEnd);
}

// The names that AddTable writes are read back as the windows they were
// written for, the repeated hour of a daylight-saving change included.
TEST(AnalyseTableName, RoundTripsWhatAddTableWrites) {
  const CTime base = Local(2008, 10, 25, 22, 0, 0);
  for (UINT period : {1u, 2u, 3u, 4u, 24u}) {
    for (int64_t off = 0; off < 8 * 3600; off += 900) {
      const CTime start = base + CTimeSpan(off);
      const CTime end = WindowEnd(start, period);
      const CString name = MakeRecordSetName("AB", start, end, 0);
      TableInfo info;
      fw::LocalTimeReader reader;
      ASSERT_TRUE(ParseRecordSetName(name, "AB", period, reader, info)) << name;
      // Where both readings make a window of the period the name cannot
      // tell them apart; the earlier one is read.
      const bool twoFit = period == 1 && info.tStart != start && info.tStart + CTimeSpan(3600) == start;
      if (twoFit) continue;
      EXPECT_EQ(start, info.tStart) << name << " period " << period;
      EXPECT_EQ(end, info.tEnd) << name << " period " << period;
    }
  }
}
