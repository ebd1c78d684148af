// Records made with ordella-record come back from ordella-view query as
// CSV equal to what the store keeps (six decimals for reals, names cut to
// their fields in text mode), in record-time order: late records that went
// back into an earlier set, and a set whose window overlaps another's, come
// out where their times put them. The CSV is read back by ordella-record's
// own reader, and recorded again with ordella-record it queries the same.
// Text, SQLite and the PostgreSQL test cluster (skipped without it).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "CsvInput.h"
#include "TestDb.h"
#include "ViewTools.h"
#include "framework/Codepage.h"

namespace {

using vt::fs::path;

// Literals are compiled to code page 936, as the store keeps its texts.
struct Case {
  const char* event;
  const char* tag;
  const char* type;
  const char* time;
  const char* value;
};

// In the order they are recorded; period 2 hours.
const Case kInput[] = {
    {"ALM1", "FIC101", "int", "2008-03-18 08:00:05", "25"},  // set A 08:00:05-10:00:04
    {"报警", "流量计101", "real", "2008-03-18 08:10:00", "3.14159265"},
    {"ALARM.R1_OUTLET_TEMPERATURE_HIGH_HIGH_LIMIT_HIT", "1号反应釜出口温度测量值偏差", "string", "2008-03-18 08:12:00",
     "高高报警"},
    {"泵启停", "P101.RUN", "bool", "2008-03-18 08:20:00", "on"},
    {"泵启停", "P101.RUN", "bool", "2008-03-18 08:20:00", "0"},  // the same second: file order
    {"ALM4", "TI201", "real", "2008-03-18 08:30:00", "-3.5"},
    {"STR", "UNIT1.STATE", "string", "2008-03-18 08:40:00", "a,b \"q\"\nsecond line"},
    {"ALM1", "FIC101", "int", "2008-03-18 10:30:00", "26"},            // set B 10:30:00-12:29:59
    {"阀门动作", "XV102.OPEN", "bool", "2008-03-18 09:00:00", "off"},  // late: back into A
    {"ALM1", "FIC101", "int", "2008-03-18 07:30:00", "-7"},            // set C 07:30:00-09:29:59, over A's window
    {"ALM1", "FIC101", "int", "2008-03-18 08:15:00", "8"},             // C, the current set, though A holds it too
    {"ALM1", "FIC101", "int", "2008-03-18 07:45:00", "9"},             // C
    {"STR", "UNIT1.STATE", "string", "2008-03-18 11:00:00", " x "},
    {"ALM1", "FIC101", "int", "2008-03-18 11:30:00", "99"},  // B's last line: cut in text mode
};

struct Kept {
  const char* event;
  const char* tag;
  const char* type;
  const char* time;
  const char* value;
};

// As the store keeps them, in time order; text mode cuts the long names.
const Kept kKept[] = {
    {"ALM1", "FIC101", "int", "2008.03.18 07:30:00", "-7"},
    {"ALM1", "FIC101", "int", "2008.03.18 07:45:00", "9"},
    {"ALM1", "FIC101", "int", "2008.03.18 08:00:05", "25"},
    {"报警", "流量计101", "real", "2008.03.18 08:10:00", "3.141593"},
    {"ALARM.R1_OUTLET_TEMPERATURE_HIGH_HIGH_LIMI...", "1号反应釜出口温度测量...", "string", "2008.03.18 08:12:00",
     "高高报警"},
    {"ALM1", "FIC101", "int", "2008.03.18 08:15:00", "8"},
    {"泵启停", "P101.RUN", "bool", "2008.03.18 08:20:00", "ON"},
    {"泵启停", "P101.RUN", "bool", "2008.03.18 08:20:00", "OFF"},
    {"ALM4", "TI201", "real", "2008.03.18 08:30:00", "-3.500000"},
    {"STR", "UNIT1.STATE", "string", "2008.03.18 08:40:00", "a,b \"q\"\nsecond line"},
    {"阀门动作", "XV102.OPEN", "bool", "2008.03.18 09:00:00", "OFF"},
    {"ALM1", "FIC101", "int", "2008.03.18 10:30:00", "26"},
    {"STR", "UNIT1.STATE", "string", "2008.03.18 11:00:00", " x "},
    {"ALM1", "FIC101", "int", "2008.03.18 11:30:00", "99"},
};
constexpr size_t kCutRow = 13;  // the last, cut in text mode
constexpr size_t kCutName = 4;  // the row whose names text mode cuts

std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\n") == std::string::npos && (s.empty() || (s.front() != ' ' && s.back() != ' '))) return s;
  std::string q = "\"";
  for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

// The input as UTF-8 CSV, as a user writes it.
std::string InputCsv() {
  std::string csv = "event,tag,type,time,value\n";
  for (const Case& c : kInput) {
    const char* fields[] = {c.event, c.tag, c.type, c.time, c.value};
    for (int i = 0; i < 5; ++i) csv += (i ? "," : "") + CsvField(fw::Cp936ToUtf8(fields[i]));
    csv += "\n";
  }
  return csv;
}

using Rows = std::vector<std::vector<std::string>>;

// Read with the sample host's reader: what it would record.
Rows ReadCsv(const std::string& text) {
  std::istringstream in(text);
  CCsvReader reader(in);
  Rows rows;
  std::vector<std::string> fields;
  std::string error;
  while (reader.Next(fields, error)) rows.push_back(fields);
  EXPECT_EQ(error, "") << "line " << reader.LineNo();
  return rows;
}

Rows Expected(bool bText, bool bUtf8) {
  Rows rows{{"event", "tag", "type", "time", "value"}};
  for (size_t i = 0; i < std::size(kKept); ++i) {
    if (bText && i == kCutRow) continue;
    const Kept& k = kKept[i];
    const Case& whole = kInput[2];
    std::vector<std::string> r = {(!bText && i == kCutName) ? whole.event : k.event,
                                  (!bText && i == kCutName) ? whole.tag : k.tag, k.type, k.time, k.value};
    if (bUtf8)
      for (std::string& f : r) f = fw::Cp936ToUtf8(f);
    rows.push_back(r);
  }
  return rows;
}

enum class Mode { kText, kSqlite, kPostgres };

class RoundTrip : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    if (GetParam() == Mode::kText) return;
    std::string skip;
    m_db = dt::TestDb::Make(GetParam() == Mode::kSqlite ? dt::TestDb::kSqlite : dt::TestDb::kPostgres, &skip);
    if (!m_db) GTEST_SKIP() << skip;
  }

  bool Text() const { return GetParam() == Mode::kText; }
  // A second place for the second round: another folder, file or prefix.
  std::string Where(int round) const {
    if (Text()) return (m_tools.dir() / (round == 1 ? "rec" : "again")).string();
    if (GetParam() == Mode::kSqlite)
      return round == 1 ? m_db->ConnectionString().str()
                        : "Provider=SQLite;Data Source=" + (m_db->dir() / "again.db").string();
    return m_db->ConnectionString().str();
  }
  std::string Flags(int round) const {
    return std::string("--mode ") + (Text() ? "text" : "db") + " --path-env ORDELLA_VIEW_TEST_PATH --prefix " +
           (round == 1 ? "RT" : "RU");
  }

  vt::ToolFolder m_tools;
  std::unique_ptr<dt::TestDb> m_db;
};

TEST_P(RoundTrip, RecordsComeBackAsStoredInTimeOrder) {
  const path input = m_tools.dir() / "in.csv";
  vt::WriteFile(input, InputCsv());
  vt::Run rec = m_tools.Tool(ORDELLA_RECORD_TOOL, "--period 2 " + Flags(1) + " " + input.string(), Where(1));
  ASSERT_EQ(rec.status, 0) << rec.err;

  std::string cutFile;
  if (Text()) {
    // The last record's line loses its end, as after a crash.
    const std::string key = "current record set: ";
    const size_t at = rec.out.find(key);
    ASSERT_NE(at, std::string::npos) << rec.out;
    cutFile = rec.out.substr(at + key.size(), rec.out.find('\n', at) - at - key.size());
    vt::fs::resize_file(cutFile, vt::fs::file_size(cutFile) - 3);
  }

  const vt::Run q = m_tools.Tool(ORDELLA_VIEW_TOOL, "query --format csv " + Flags(1), Where(1));
  ASSERT_EQ(q.status, 0) << q.err;
  EXPECT_EQ(ReadCsv(q.out), Expected(Text(), true)) << q.out;
  if (Text()) {
    EXPECT_NE(q.err.find(vt::fs::path(cutFile).filename().string() + ": line 4: cut short"), std::string::npos)
        << q.err;
  } else {
    EXPECT_EQ(q.err, "");
  }

  // The same bytes in code page 936.
  const vt::Run gbk = m_tools.Tool(ORDELLA_VIEW_TOOL, "query --format csv --encoding cp936 " + Flags(1), Where(1));
  ASSERT_EQ(gbk.status, 0) << gbk.err;
  EXPECT_EQ(ReadCsv(gbk.out), Expected(Text(), false));

  // What query wrote, recorded again, queries the same.
  const path again = m_tools.dir() / "again.csv";
  vt::WriteFile(again, q.out);
  rec = m_tools.Tool(ORDELLA_RECORD_TOOL, "--period 2 " + Flags(2) + " " + again.string(), Where(2));
  ASSERT_EQ(rec.status, 0) << rec.err;
  const vt::Run q2 = m_tools.Tool(ORDELLA_VIEW_TOOL, "query --format csv " + Flags(2), Where(2));
  ASSERT_EQ(q2.status, 0) << q2.err;
  EXPECT_EQ(q2.out, q.out);
}

INSTANTIATE_TEST_SUITE_P(Modes, RoundTrip, ::testing::Values(Mode::kText, Mode::kSqlite, Mode::kPostgres),
                         [](const ::testing::TestParamInfo<Mode>& i) {
                           return i.param == Mode::kText ? "Text" : i.param == Mode::kSqlite ? "Sqlite" : "Postgres";
                         });

}  // namespace
