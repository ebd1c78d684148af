#include "sqlite/Session.h"

#include <charconv>
#include <cstring>

#include "framework/Codepage.h"
#include "framework/FileFind.h"

#pragma GCC visibility push(hidden)
namespace ado::sqlite {
namespace {

// True when a file of that name is there, asked of SQLite's own file layer.
bool FileExists(const std::string& path) {
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  int exists = 0;
  return vfs && vfs->xAccess(vfs, path.c_str(), SQLITE_ACCESS_EXISTS, &exists) == SQLITE_OK && exists;
}

// The URI that opens a file for reading, every byte but the unreserved ones
// escaped, so that a name is never read as a query or an authority:
// "/data/plant 1.db" => "file:///data/plant%201.db?mode=ro",
// "plant#1.db", immutable => "file:plant%231.db?mode=ro&immutable=1".
std::string ReadingUri(const std::string& path, bool immutable) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = !path.empty() && path[0] == '/' ? "file://" : "file:";
  for (const char ch : path) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      uri += ch;
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    }
  }
  uri += immutable ? "?mode=ro&immutable=1" : "?mode=ro";
  return uri;
}

}  // namespace

_com_error SqliteError(sqlite3* db, int rc) {
  const char* msg = nullptr;
  if (db && sqlite3_errcode(db) != SQLITE_OK) msg = sqlite3_errmsg(db);
  if (!msg) msg = sqlite3_errstr(rc);
  HRESULT hr = kErrFail;
  switch (rc & 0xFF) {
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      hr = kErrConnection;
      break;
    case SQLITE_TOOBIG:
      hr = kErrDataOverflow;
      break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      hr = kErrTimeout;
      break;
    case SQLITE_ERROR:
      // SQLite gives one code for every statement error; its texts for
      // these two are stable and callers rely on the distinction.
      if (std::strncmp(msg, "no such table", 13) == 0)
        hr = kErrNoSuchTable;
      else if (std::strstr(msg, "already exists"))
        hr = kErrTableExists;
      break;
    default:
      break;
  }
  return _com_error(hr, CString(kSource), ToDescription(msg));
}

bool IsRowRefusal(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:
    case SQLITE_RANGE:
      return true;
    default:
      return false;
  }
}

void TypeFromDeclaration(const char* declared, ColumnDef& c) {
  std::string t(declared);
  for (char& ch : t)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  c.size = 0;
  if (t.find("INT") != std::string::npos) {
    c.type = adInteger;
  } else if (t.find("CHAR") != std::string::npos || t.find("CLOB") != std::string::npos ||
             t.find("TEXT") != std::string::npos) {
    c.type = adVarWChar;
    const size_t open = t.find('(');
    if (open != std::string::npos) {
      long n = 0;
      const char* p = t.c_str() + open + 1;
      while (*p == ' ') ++p;
      const auto r = std::from_chars(p, t.c_str() + t.size(), n);
      if (r.ec == std::errc() && n > 0) c.size = n;
    }
  } else if (t.find("REAL") != std::string::npos || t.find("FLOA") != std::string::npos ||
             t.find("DOUB") != std::string::npos || t.find("NUMERIC") != std::string::npos ||
             t.find("DECIMAL") != std::string::npos) {
    c.type = adDouble;
  } else {
    c.type = adVarWChar;
  }
}

void SqliteSession::Open(const ConnectionProperties& props) {
  const std::string* source = props.FindAny({"data source", "datasource", "database", "filename"});
  if (!source || source->empty()) ThrowError(kErrConnection, kSource, "The connection string names no Data Source");
  const char* synchronous = "NORMAL";
  if (const std::string* s = props.Find("synchronous")) {
    const CString v(*s);
    if (v.CompareNoCase("Normal") == 0)
      synchronous = "NORMAL";
    else if (v.CompareNoCase("Full") == 0)
      synchronous = "FULL";
    else if (v.CompareNoCase("Extra") == 0)
      synchronous = "EXTRA";
    else if (v.CompareNoCase("Off") == 0)
      synchronous = "OFF";
    else
      ThrowError(kErrConnection, kSource, "Synchronous is one of Off, Normal, Full and Extra");
  }
  int busyMs = kDefaultBusyTimeoutMs;
  if (const std::string* s = props.Find("busy timeout")) {
    const auto r = std::from_chars(s->data(), s->data() + s->size(), busyMs);
    if (s->empty() || r.ec != std::errc() || r.ptr != s->data() + s->size() || busyMs < 0)
      ThrowError(kErrConnection, kSource, "Busy Timeout is a number of milliseconds");
  }
  const std::string path = fw::Cp936ToUtf8(*source);
  m_busyMs = busyMs;
  if (OpensForReading(props)) {
    m_readPath = path;
    OpenForReading();
    return;
  }
  // A recorder makes the file's folder, as text mode makes its save
  // folder.
  const size_t slash = source->rfind('/');
  if (slash != std::string::npos && slash > 0) CreateFolderPath(CString(source->substr(0, slash)));
  // No SQLITE_OPEN_URI: the Data Source is a file name and nothing else.
  OpenHandle(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &path);
  try {
    Exec("PRAGMA journal_mode=WAL");
    Exec(std::string("PRAGMA synchronous=") + synchronous);
    PrepareTransactions();
  } catch (...) {
    Close();
    throw;
  }
}

// A reader makes no file and changes none: not even the journal mode.
//
// A WAL database is read through its -shm, which SQLite makes beside the
// database if it is not there: a reader without write access to the
// folder cannot, and one with it leaves the -shm and an empty -wal behind,
// for only the last connection to close removes them and a read-only one
// may not. Neither is needed when no -wal is there: a connection holds the
// -wal from its first read to its close, and the last to close copies it
// into the database and removes it, so without one no connection has the
// database open and the file alone holds every committed row. Such a file
// is read as immutable: no -wal, no -shm, no lock. Whether the folder is
// writable does not matter: it tells whether the -shm could be made, not
// whether the file can change. With a -wal there, a writer may be live or
// rows may wait in it, and the database is read the ordinary way, through
// the -wal and the -shm that are there (read-only if they must be); so is
// a database in rollback mode (see HeaderSaysWal).
//
// A writer may still begin after the open: NoticeWriter, before each
// statement, reopens the ordinary way once a -wal has appeared, a listing
// that saw it appear is made again, and a query that saw it appear while
// it ran fails rather than give rows that may be torn. A writer that
// opened, wrote and closed between two looks would go unseen; the
// recorder holds its connection for the whole of its session.
void SqliteSession::OpenForReading() {
  OpenHandle(ReadingUri(m_readPath, true), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, &m_readPath);
  // SQLite's own name for the -wal: beside the file that a link leads to.
  m_walPath = sqlite3_filename_wal(sqlite3_db_filename(m_db, "main"));
  m_immutable = true;
  if (!HeaderSaysWal() || FileExists(m_walPath)) {
    Close();
    OpenHandle(ReadingUri(m_readPath, false), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
  }
  try {
    Exec("PRAGMA query_only=1");
    PrepareTransactions();
  } catch (...) {
    Close();
    throw;
  }
}

bool SqliteSession::WalExists() const { return !m_walPath.empty() && FileExists(m_walPath); }

void SqliteSession::NoticeWriter() {
  if (!m_immutable || !WalExists()) return;
  Close();
  OpenForReading();
}

void SqliteSession::Interrupt() {
  std::lock_guard<std::mutex> hold(m_closing);
  if (m_db) sqlite3_interrupt(m_db);
}

void SqliteSession::Close() {
  std::lock_guard<std::mutex> hold(m_closing);
  if (!m_db) return;
  m_begin.Finalize();
  m_commit.Finalize();
  m_rollback.Finalize();
  // A writer may still hold its insert statement: close_v2 waits for it to
  // be finalized before it lets the handle go.
  sqlite3_close_v2(m_db);
  m_db = nullptr;
  m_immutable = false;
}

void SqliteSession::Run(const Statement& st) {
  const int rc = sqlite3_step(st.get());
  if (rc == SQLITE_DONE) {
    sqlite3_reset(st.get());
    return;
  }
  _com_error e = SqliteError(m_db, rc);
  sqlite3_reset(st.get());
  throw e;
}

void SqliteSession::RollBack() {
  if (sqlite3_get_autocommit(m_db)) return;
  sqlite3_step(m_rollback.get());
  sqlite3_reset(m_rollback.get());
}

void SqliteSession::Exec(const std::string& sql) {
  sqlite3* db = Db();
  Statement st;
  st.Prepare(db, sql);
  int rc;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) throw SqliteError(db, rc);
}

// True when the file's header says WAL: its bytes 18 and 19, the format
// versions to read and to write it, are 2. A file in rollback mode is read
// the ordinary way: that makes no file beside it, and its writers' locks
// and journal, which an immutable reader would not see, are honoured.
bool SqliteSession::HeaderSaysWal() {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(m_db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods)
    return false;
  unsigned char header[20];
  if (file->pMethods->xRead(file, header, sizeof header, 0) != SQLITE_OK) return false;
  return header[18] == 2 && header[19] == 2;
}

// Opens m_db; raises SQLite's error, with no handle left.
// file: the file's name (UTF-8), for the message of a file that cannot
// be opened, which SQLite does not name.
void SqliteSession::OpenHandle(const std::string& name, int flags, const std::string* file) {
  const int rc = sqlite3_open_v2(name.c_str(), &m_db, flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE, nullptr);
  if (rc != SQLITE_OK) {
    _com_error e = SqliteError(m_db, rc);
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    if ((rc & 0xff) == SQLITE_CANTOPEN && file)
      throw _com_error(e.Error(), e.Source(), e.Description() + ": " + ToDescription(*file));
    throw e;
  }
  ++m_handles;
  sqlite3_busy_timeout(m_db, m_busyMs);
}

void SqliteSession::PrepareTransactions() {
  m_begin.Prepare(m_db, "BEGIN IMMEDIATE");
  m_commit.Prepare(m_db, "COMMIT");
  m_rollback.Prepare(m_db, "ROLLBACK");
}

}  // namespace ado::sqlite
#pragma GCC visibility pop
