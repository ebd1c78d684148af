// ordella-view on what it may be given: an empty folder, an unknown prefix,
// a missing folder, a file that is no record set, lines of the wrong
// length, bytes that are no code page 936, a table of other columns, a range
// the wrong way round, a tag that never occurs, bad flags, a connection that
// fails with a password in it. Each gets a clear message and its exit
// status, and nothing it reads is changed.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ExtractInfo.h"
#include "OrdellaDll.h"
#include "ViewTools.h"
#include "framework/Codepage.h"

namespace {

using vt::fs::path;

std::string Pad(const std::string& s, size_t width) { return s + std::string(width - s.size(), ' '); }

// A record line of 2008-03-18 (code page 936), with its CR LF.
std::string Rec(const std::string& tag, const char* time, const char* value) {
  return Pad("ALM1", 50) + Pad(tag, 30) + Pad("整型", 10) + Pad(std::string("2008.03.18 ") + time, 25) + value + "\r\n";
}

class BadInput : public ::testing::Test {
 protected:
  BadInput() : m_rec(m_tools.dir() / "rec") { vt::fs::create_directories(m_rec); }

  vt::Run View(const std::string& args, const std::string& where = "") {
    return m_tools.Tool(ORDELLA_VIEW_TOOL, args + " --path-env ORDELLA_VIEW_TEST_PATH",
                        where.empty() ? m_rec.string() : where);
  }
  void Put(const std::string& name, const std::string& bytes) { vt::WriteFile(m_rec / name, bytes); }

  // Every file under the folder with its size and a hash of its bytes, to
  // show that nothing changed.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& e : vt::fs::recursive_directory_iterator(m_tools.dir()))
      if (e.is_regular_file() && e.path().filename() != "run.out" && e.path().filename() != "run.err") {
        const std::string bytes = vt::ReadFile(e.path());
        files[e.path().filename().string()] =
            std::to_string(bytes.size()) + " bytes, " + std::to_string(std::hash<std::string>()(bytes));
      }
    return files;
  }

  vt::ToolFolder m_tools;
  path m_rec;
};

TEST_F(BadInput, NothingThereIsANoteAndListStillSucceeds) {
  static const struct {
    const char* args;
    int status;
    const char* message;
  } kCases[] = {
      {"list", 0, "no record sets of the prefix REC in "},
      {"list", 0, " (nor of any other prefix)"},
      {"query", 1, "no record sets of the prefix REC in "},
      {"plot --out x.png", 1, "nothing to show"},
      {"list --prefix NOPE", 0, "no record sets of the prefix NOPE"},
  };
  for (const auto& c : kCases) {
    const vt::Run r = View(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
  }
  const vt::Run missing = View("list", (m_tools.dir() / "nowhere").string());
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("there is no folder " + (m_tools.dir() / "nowhere").string()), std::string::npos)
      << missing.err;
}

TEST_F(BadInput, BadLinesAreToldAndSkippedAndBadFilesFailTheRun) {
  const std::string good = "REC20080318080000_20080318095959_000.KRB";
  Put(good, Rec("FIC101", "08:00:01", "1") + "too short\r\n" + Rec("FIC101", "08:00:02", "2"));
  // Bytes that name no character in code page 936 (0xFF), in a tag name.
  Put("REC20080318100000_20080318115959_000.KRB", Rec("T\xff", "10:00:00", "3"));
  const auto before = Snapshot();

  vt::Run r = View("query --format csv");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "event,tag,type,time,value\n"
            "ALM1,FIC101,int,2008.03.18 08:00:01,1\n"
            "ALM1,FIC101,int,2008.03.18 08:00:02,2\n"
            "ALM1,T\xef\xbf\xbd,int,2008.03.18 10:00:00,3\n");
  EXPECT_NE(r.err.find(good + ": line 2: not a record line"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 bytes that are no code page 936 text are shown as U+FFFD"), std::string::npos) << r.err;

  r = View("query --format csv --encoding cp936 --tag T*");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "event,tag,type,time,value\nALM1,T\xff,int,2008.03.18 10:00:00,3\n");

  // A file named like a record set that holds something else: told, the
  // others still read, and the run fails.
  Put("REC20080318120000_20080318135959_000.KRB", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, 'x'));
  r = View("query --format csv");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("REC20080318120000_20080318135959_000.KRB: not a record set"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("2008.03.18 10:00:00,3"), std::string::npos) << r.out;
  r = View("list --format csv");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not a record set"), std::string::npos) << r.err;

  auto after = Snapshot();
  after.erase("REC20080318120000_20080318135959_000.KRB");
  EXPECT_EQ(after, before) << "nothing read was changed";
}

TEST_F(BadInput, TagsThatNeverOccurAreNamed) {
  Put("REC20080318080000_20080318095959_000.KRB", Rec("FIC101", "08:00:01", "1"));
  vt::Run r = View("query --tag NOPE");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no records of tag NOPE in the range"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("nothing to show"), std::string::npos) << r.err;
  r = View("query --tag NOPE --tag FIC*");
  EXPECT_EQ(r.status, 0) << "the other tag has records";
  EXPECT_NE(r.err.find("no records of tag NOPE"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("FIC"), std::string::npos) << r.err;
  r = View("query --from '2009-01-01 00:00:00'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("overlaps the range"), std::string::npos) << r.err;
}

TEST_F(BadInput, ATableOfOtherColumnsIsNoRecordSet) {
  const path db = m_tools.dir() / "rec.db";
  const std::string conn = "Provider=SQLite;Data Source=" + db.string();
  {
    // A record set of the store's own, to be listed beside it.
    COrdellaDll dll;
    CString error;
    ASSERT_TRUE(dll.InitializeData(CString(conn.c_str()), "REC", 2, 2, 1000, error)) << error.GetString();
    CExtractInfo info;
    info.csEventName = "A";
    info.csTagName = "T";
    info.nTagType = kTagInt;
    info.tRecord = CTime(2008, 3, 18, 8, 0, 0);
    ASSERT_TRUE(dll.AddFields(info, error));
    dll.Close();
  }
  ASSERT_EQ(std::system(("sqlite3 " + vt::ShellQuote(db.string()) +
                         " 'CREATE TABLE \"REC20080318100000_20080318115959_000\" (a integer, b text)'")
                            .c_str()),
            0);
  const auto before = Snapshot();
  const vt::Run r = View("query --mode db --format csv", conn);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("REC20080318100000_20080318115959_000: not a record-set table: it has no column " +
                       fw::Cp936ToUtf8("事件名")),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("A,T,int,2008.03.18 08:00:00,0"), std::string::npos) << r.out;
  // A reader of a database in WAL mode that no one else has open reads the
  // file as it is: no shared index or log is left beside it, and the
  // database itself is not written.
  const auto after = Snapshot();
  EXPECT_EQ(after.count("rec.db-wal"), 0u);
  EXPECT_EQ(after.count("rec.db-shm"), 0u);
  EXPECT_EQ(after, before) << "the database was not changed";
}

TEST_F(BadInput, BadCommandLinesExitTwo) {
  static const struct {
    const char* args;
    const char* message;
  } kCases[] = {
      {"", "no verb given"},
      {"show", "unknown verb \"show\""},
      {"query --bogus", "unknown flag --bogus"},
      {"query --tags T", "unknown flag --tags (did you mean --tag?)"},
      {"query --mode paper", "--mode: expected text, db, 1 or 2"},
      {"query --format xml", "--format: expected table, csv or jsonl"},
      {"query --encoding latin1", "--encoding: expected utf-8 or cp936"},
      {"query --from 2008-02-30T08:00:00", "--from: expected"},
      {"query --from '2008-03-18 09:00:00' --to '2008-03-18 08:00:00'", "--from is after --to"},
      {"query --tag", "--tag needs a value"},
      {"query --out x.png", "--out is for plot only"},
      {"query --path a --path-file b", "give only one of --path, --path-file and --path-env"},
      {"list extra", "unexpected argument extra"},
      {"list -- --tag", "unexpected argument --tag"},
      {"list --listen :9000", "--listen is for serve only"},
      {"serve --tag T", "serve takes no --from, --to, --tag, --event or --format"},
      {"serve --format csv", "serve takes no"},
      {"serve --listen 127.0.0.1", "--listen: expected ADDRESS:PORT"},
      {"serve --listen 127.0.0.1:65536", "--listen: expected ADDRESS:PORT"},
      {"serve --listen ::1:80", "--listen: expected ADDRESS:PORT"},
  };
  for (const auto& c : kCases) {
    const vt::Run r = m_tools.Tool(ORDELLA_VIEW_TOOL, c.args, "");
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
  }
  const vt::Run help = m_tools.Tool(ORDELLA_VIEW_TOOL, "--help", "");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--path-env NAME"), std::string::npos);
}

TEST_F(BadInput, APasswordNeverShows) {
  const std::string conn = "Provider=PostgreSQL;Host=127.0.0.1;Port=1;Database=x;User ID=u;Password=sekrit-99";
  for (const char* verb : {"list", "tags", "serve"}) {
    const vt::Run r = View(std::string(verb) + " --mode db", conn);
    EXPECT_EQ(r.status, 1) << verb;
    EXPECT_NE(r.err.find("the database cannot be opened"), std::string::npos) << verb << ": " << r.err;
    EXPECT_EQ(r.err.find("sekrit-99"), std::string::npos) << verb << ": " << r.err;
    EXPECT_EQ(r.out.find("sekrit-99"), std::string::npos) << verb << ": " << r.out;
  }
  vt::Run r;
  // From a file, as well.
  vt::WriteFile(m_tools.dir() / "conn.txt", conn + "\n");
  r = m_tools.Tool(ORDELLA_VIEW_TOOL, "list --mode db --path-file " + (m_tools.dir() / "conn.txt").string(), "");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the database cannot be opened"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("sekrit-99"), std::string::npos) << r.err;
}

// A hand-written file with a pair a line: its line ends stand for ';', so
// the password is read as one, and the host is the host.
TEST_F(BadInput, APairALineFileKeepsThePasswordHidden) {
  static const struct {
    const char* name;
    const char* file;
  } kCases[] = {
      {"LF", "Provider=PostgreSQL;Port=1;Database=d;User ID=u;Host=127.0.0.1\nPassword=Secret123\n"},
      {"CR LF", "Provider=PostgreSQL\r\nPort=1\r\nDatabase=d\r\nUser ID=u\r\nHost=127.0.0.1\r\nPassword=Secret123\r\n"},
      {"quoted", "Provider=PostgreSQL;Port=1;Database=d;User ID=u;Host=127.0.0.1\nPassword='Secret123;\n'\n"},
  };
  const std::string pf = (m_tools.dir() / "pf").string();
  for (const auto& c : kCases) {
    vt::WriteFile(pf, c.file);
    const vt::Run r = m_tools.Tool(ORDELLA_VIEW_TOOL, "list --mode db --path-file " + pf, "");
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.err.find("\"127.0.0.1\", port 1 failed"), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ((r.out + r.err).find("Secret123"), std::string::npos) << c.name << ": " << r.err;
  }
  // Whole in the environment, the same string is refused, naming the key.
  const vt::Run r = View("list --mode db", "Provider=PostgreSQL;Port=1;Host=127.0.0.1\nPassword=Secret123");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("a control character in the unquoted value (key \"host\")"), std::string::npos) << r.err;
  EXPECT_EQ((r.out + r.err).find("Secret123"), std::string::npos) << r.err;
}

}  // namespace
