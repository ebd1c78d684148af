// An SQLite database read with Mode=Read beside the recorder that owns it: a
// reader that may not write the folder (another user, a child process that
// drops to "nobody" when the tests run as root) reads it all, a reader that
// may leaves no file behind, and rows a live writer holds in its -wal, or
// writes after the reader opened, are read as well.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "TestDb.h"
#include "dataaccess/Ado.h"

namespace {

namespace fs = std::filesystem;
using dt::TestDb;

// The recorder's side: a table "T" of one integer column, rows added in
// their own transactions, the connection kept open for as long as it lives.
class Writer {
 public:
  explicit Writer(const fs::path& file) {
    m_conn.CreateInstance();
    m_conn->Open(CString(("Provider=SQLite;Data Source=" + file.string()).c_str()), "", "", ado::adOptionUnspecified);
    ado::CatalogPtr catalog;
    catalog.CreateInstance();
    catalog->PutActiveConnection(m_conn);
    ado::TablesPtr tables = catalog->GetTables();
    if (tables->GetCount() > 0) return;
    ado::TablePtr t;
    t.CreateInstance();
    t->PutName("T");
    t->GetColumns()->Append("k", ado::adInteger, 0);
    tables->Append(t);
  }
  void Add(int from, int to) {
    ado::RecordsetPtr rs;
    rs.CreateInstance();
    rs->Open("T", m_conn, ado::adOpenStatic, ado::adLockOptimistic, ado::adCmdTable);
    for (int k = from; k < to; ++k) {
      rs->AddNew();
      rs->GetFields()->GetItem("k")->PutValue(k);
      rs->Update();
    }
    rs->Close();
  }
  void Close() { m_conn->Close(); }

 private:
  ado::ConnectionPtr m_conn;
};

// The reader's side: the tables it lists and the rows of "T", as "T:0,1,2".
std::string ReadAll(const ado::ConnectionPtr& reader) {
  ado::CatalogPtr catalog;
  catalog.CreateInstance();
  catalog->PutActiveConnection(reader);
  ado::TablesPtr tables = catalog->GetTables();
  std::string out;
  for (long i = 0; i < tables->GetCount(); ++i) out += tables->GetItem(i)->GetName().GetString();
  ado::RowQuery q;
  q.table = "T";
  q.orderBy = "k";
  ado::RecordsetPtr rs;
  rs.CreateInstance();
  rs->OpenQuery(q, reader);
  out += ":";
  for (bool first = true; !rs->GetEndOfFile(); rs->MoveNext(), first = false) {
    if (!first) out += ",";
    out += std::to_string(rs->GetFields()->GetItem(0L)->GetValue().intValue());
  }
  return out;
}

ado::ConnectionPtr OpenReader(const fs::path& file) {
  ado::ConnectionPtr reader;
  reader.CreateInstance();
  reader->Open(CString(("Provider=SQLite;Data Source=" + file.string() + ";Mode=Read").c_str()), "", "",
               ado::adOptionUnspecified);
  return reader;
}

// Opens, reads and closes, as "nobody" in a child process when run as root
// (as the caller otherwise); the text read, or "error: ..." when it failed.
std::string ReadAsAnotherUser(const fs::path& file) {
  auto readAll = [&] {
    try {
      ado::ConnectionPtr reader = OpenReader(file);
      std::string out = ReadAll(reader);
      reader->Close();
      return out;
    } catch (const ado::_com_error& e) {
      return std::string("error: ") + e.Description().GetString();
    }
  };
  if (geteuid() != 0) return readAll();
  const passwd* nobody = getpwnam("nobody");
  if (!nobody) return "error: no user nobody";
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "error: no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    std::string out;
    if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
      out = "error: could not become nobody";
    else
      out = readAll();
    const ssize_t n = ::write(pipeFds[1], out.data(), out.size());
    _exit(n == static_cast<ssize_t>(out.size()) ? 0 : 1);
  }
  close(pipeFds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += " (the child failed)";
  return out;
}

// "a'b" => "'a'\''b'"
std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::set<std::string> FilesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// A folder "plant" of the recorder's, which others may enter and read; its
// mode is put back whatever a test does to it, so that it can be removed.
class SqliteReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string skip;
    m_db = TestDb::Make(TestDb::kSqlite, &skip);
    ASSERT_TRUE(m_db) << skip;
    m_dir = m_db->dir() / "plant";
    fs::create_directory(m_dir);
    fs::permissions(m_db->dir(), fs::perms(0755));
    fs::permissions(m_dir, fs::perms(0755));
    m_file = m_dir / "plant.db";
  }
  void TearDown() override { fs::permissions(m_dir, fs::perms(0755)); }
  void ForbidWriting() { fs::permissions(m_dir, fs::perms(0555)); }

  std::unique_ptr<TestDb> m_db;
  fs::path m_dir;
  fs::path m_file;
};

TEST_F(SqliteReadTest, AFolderTheReaderMayNotWriteIsReadAll) {
  Writer w(m_file);
  w.Add(0, 3);
  w.Close();
  ASSERT_EQ(FilesIn(m_dir), std::set<std::string>{"plant.db"});
  ForbidWriting();
  EXPECT_EQ(ReadAsAnotherUser(m_file), "T:0,1,2");
  EXPECT_EQ(FilesIn(m_dir), std::set<std::string>{"plant.db"});
}

TEST_F(SqliteReadTest, AFolderTheReaderMayWriteIsLeftAsItWas) {
  Writer w(m_file);
  w.Add(0, 3);
  w.Close();
  const fs::file_time_type written = fs::last_write_time(m_file);
  ado::ConnectionPtr reader = OpenReader(m_file);
  EXPECT_EQ(ReadAll(reader), "T:0,1,2");
  reader->Close();
  EXPECT_EQ(FilesIn(m_dir), std::set<std::string>{"plant.db"});
  EXPECT_EQ(fs::last_write_time(m_file), written);
}

// The rows of a live writer are in its -wal, not yet in the file: a reader
// that took the file alone for the database would find no table at all.
TEST_F(SqliteReadTest, RowsALiveWriterHoldsAreRead) {
  Writer w(m_file);
  w.Add(0, 3);
  ado::ConnectionPtr reader = OpenReader(m_file);
  EXPECT_EQ(ReadAll(reader), "T:0,1,2");
  w.Add(3, 5);
  EXPECT_EQ(ReadAll(reader), "T:0,1,2,3,4");
  reader->Close();
  EXPECT_EQ(ReadAsAnotherUser(m_file), "T:0,1,2,3,4");
  ForbidWriting();
  // Another user reads through the writer's own -shm, without writing it.
  w.Add(5, 6);
  EXPECT_EQ(ReadAsAnotherUser(m_file), "T:0,1,2,3,4,5");
  w.Add(6, 7);
  EXPECT_EQ(ReadAsAnotherUser(m_file), "T:0,1,2,3,4,5,6");
  EXPECT_EQ(FilesIn(m_dir), (std::set<std::string>{"plant.db", "plant.db-shm", "plant.db-wal"}));
}

// The -wal is beside the file a link leads to, not beside the link.
TEST_F(SqliteReadTest, ALinkToALiveWritersFileIsReadThroughItsWal) {
  Writer w(m_file);
  w.Add(0, 2);
  const fs::path link = m_db->dir() / "link.db";
  fs::create_symlink(m_file, link);
  ado::ConnectionPtr reader = OpenReader(link);
  EXPECT_EQ(ReadAll(reader), "T:0,1");
  reader->Close();
  EXPECT_FALSE(fs::exists(m_db->dir() / "link.db-wal"));
  EXPECT_FALSE(fs::exists(m_db->dir() / "link.db-shm"));
}

TEST_F(SqliteReadTest, AWriterThatBeginsAfterTheReaderOpenedIsRead) {
  {
    Writer w(m_file);
    w.Add(0, 3);
    w.Close();
  }
  ado::ConnectionPtr reader = OpenReader(m_file);
  EXPECT_EQ(ReadAll(reader), "T:0,1,2");
  Writer w(m_file);
  w.Add(3, 5);
  EXPECT_EQ(ReadAll(reader), "T:0,1,2,3,4");
  w.Add(5, 6);
  EXPECT_EQ(ReadAll(reader), "T:0,1,2,3,4,5");
  reader->Close();
  w.Close();
  EXPECT_EQ(FilesIn(m_dir), std::set<std::string>{"plant.db"});
}

// A query that was running on the file alone when a writer began fails
// rather than give rows of which some may be older than others.
TEST_F(SqliteReadTest, AQueryAWriterBeganDuringFailsAndTheNextReadsAll) {
  {
    Writer w(m_file);
    w.Add(0, 3);
    w.Close();
  }
  ado::ConnectionPtr reader = OpenReader(m_file);
  ado::RowQuery q;
  q.table = "T";
  ado::RecordsetPtr rs;
  rs.CreateInstance();
  rs->OpenQuery(q, reader);
  Writer w(m_file);
  w.Add(3, 4);
  const ado::_com_error e = dt::Raised([&] {
    while (!rs->GetEndOfFile()) rs->MoveNext();
  });
  EXPECT_EQ(e.Error(), ado::kErrTimeout) << e.Description().GetString();
  EXPECT_EQ(ReadAll(reader), "T:0,1,2,3");
}

// A database in rollback mode, as SQLite's own shell makes one: read the
// ordinary way, which makes no file beside it and honours a writer's lock
// (a reader that took the file as immutable would read under the lock).
TEST_F(SqliteReadTest, ADatabaseInRollbackModeIsReadUnderItsWritersLocks) {
  const std::string shell = "sqlite3 " + ShellQuote(m_file.string());
  ASSERT_EQ(std::system((shell + " 'CREATE TABLE T (k integer); INSERT INTO T VALUES (0), (1), (2);'").c_str()), 0);
  ForbidWriting();
  EXPECT_EQ(ReadAsAnotherUser(m_file), "T:0,1,2");
  EXPECT_EQ(FilesIn(m_dir), std::set<std::string>{"plant.db"});

  // The shell holds an exclusive lock until told to commit; it says when it
  // has it through a pipe of its own.
  const fs::path said = m_db->dir() / "said";
  ASSERT_EQ(mkfifo(said.c_str(), 0600), 0);
  FILE* writer = popen((shell + " > " + ShellQuote(said.string())).c_str(), "w");
  ASSERT_TRUE(writer);
  std::fputs("BEGIN EXCLUSIVE;\n.system echo locked\n", writer);
  std::fflush(writer);
  FILE* in = std::fopen(said.c_str(), "r");
  ASSERT_TRUE(in);
  char line[64] = {};
  ASSERT_TRUE(std::fgets(line, sizeof line, in));
  EXPECT_STREQ(line, "locked\n");
  ado::ConnectionPtr reader;
  reader.CreateInstance();
  reader->Open(CString(("Provider=SQLite;Data Source=" + m_file.string() + ";Mode=Read;Busy Timeout=0").c_str()), "",
               "", ado::adOptionUnspecified);
  const ado::_com_error e = dt::Raised([&] { ReadAll(reader); });
  EXPECT_EQ(e.Error(), ado::kErrTimeout) << e.Description().GetString();
  std::fputs("COMMIT;\n", writer);
  EXPECT_EQ(pclose(writer), 0);
  std::fclose(in);
  EXPECT_EQ(ReadAll(reader), "T:0,1,2");
}

// A query still open when the reader went over to the writer's -wal for a
// later one fails too: its rows came from the file alone.
TEST_F(SqliteReadTest, AQueryOpenWhenTheReaderWentOverToTheWalFails) {
  {
    Writer w(m_file);
    w.Add(0, 3);
    w.Close();
  }
  ado::ConnectionPtr reader = OpenReader(m_file);
  ado::RowQuery q;
  q.table = "T";
  ado::RecordsetPtr rs;
  rs.CreateInstance();
  rs->OpenQuery(q, reader);
  Writer w(m_file);
  w.Add(3, 4);
  EXPECT_EQ(ReadAll(reader), "T:0,1,2,3");
  const ado::_com_error e = dt::Raised([&] { rs->MoveNext(); });
  EXPECT_EQ(e.Error(), ado::kErrTimeout) << e.Description().GetString();
  EXPECT_EQ(ReadAll(reader), "T:0,1,2,3");
}

}  // namespace
