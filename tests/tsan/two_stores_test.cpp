// Two stores on two threads at the same time, each with a place of its own
// (a folder, an SQLite file, a prefix in the test PostgreSQL cluster). What
// the stores share is the process: the trace sink, the zone code and the
// framework's time caches, the dialog templates the module entry registered
// and the UI's application object. Built with -fsanitize=thread, which fails
// the run on any race it sees; reading back then shows that each store kept
// every one of its records, once, in a record set whose window holds it.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ExtractInfo.h"
#include "OrdellaDll.h"
#include "TestDatabases.h"
#include "framework/Framework.h"

#ifdef ORDELLA_TSAN_HAVE_UI
#include "framework/ui/App.h"
#include "framework/ui/DialogTemplate.h"
#endif

namespace {

namespace fs = std::filesystem;

// Records per store. Times step 7 s from kBase, so the run spans almost six
// one-hour windows; every 500th record comes 90 minutes late, which first
// makes a set before all others and later switches back to earlier sets.
constexpr int kRecords = 3000;
constexpr int kStep = 7;
constexpr int kLateEvery = 500;
constexpr int kLateBy = 5400;
constexpr UINT kPeriodHours = 1;
// January: no daylight-saving change near in either zone the tests run in,
// so every local time has one reading.
const CTime kBase(2021, 1, 12, 8, 0, 0);
const char kLineTime[] = "%Y.%m.%d %H:%M:%S";

int64_t RecordTime(int i) {
  const int64_t t = kBase.GetTime() + static_cast<int64_t>(i) * kStep;
  return i % kLateEvery == kLateEvery / 2 ? t - kLateBy : t;
}

int RecordType(int i) { return 1 + i % 4; }

// The time text of every record, as one thread alone formats it.
std::vector<std::string> LineTimes() {
  std::vector<std::string> times;
  for (int i = 0; i < kRecords; ++i) times.push_back(CTime(RecordTime(i)).Format(kLineTime).str());
  return times;
}

// Record i of a store: the event names the store, the tag the record.
CExtractInfo MakeRecord(const std::string& event, int i) {
  CExtractInfo r;
  r.csEventName = event.c_str();
  r.csTagName = ("TAG-" + std::to_string(i)).c_str();
  r.nTagType = RecordType(i);
  r.tRecord = CTime(RecordTime(i));
  r.bValue = (i / 4) % 2;
  r.nValue = i;
  r.dValue = i + 0.25;
  r.csValue = ("S" + std::to_string(i)).c_str();
  return r;
}

// "AB20210112080000_20210112085959_000" with prefix "AB" => its window.
bool WindowOfName(const std::string& name, const std::string& prefix, CTime* start, CTime* end) {
  if (name.size() != prefix.size() + 33 || name.compare(0, prefix.size(), prefix) != 0) return false;
  const auto at = [&](size_t pos) {
    const std::string d = name.substr(pos, 14);
    return CTime(std::stoi(d.substr(0, 4)), std::stoi(d.substr(4, 2)), std::stoi(d.substr(6, 2)),
                 std::stoi(d.substr(8, 2)), std::stoi(d.substr(10, 2)), std::stoi(d.substr(12, 2)));
  };
  *start = at(prefix.size());
  *end = at(prefix.size() + 15);
  return true;
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// One record as read back: the record set it is in and its fields as text.
struct Found {
  std::string set;
  std::string event, tag, time, value;
};

// Every record of the store is there exactly once, with its own time and
// value, in a record set whose window holds its time.
void ExpectEveryRecordOnce(const std::vector<Found>& found, const std::string& event, const std::string& prefix,
                           const std::vector<std::string>& times) {
  std::vector<int> seen(kRecords, 0);
  std::set<std::string> sets;
  int bad = 0;
  for (const Found& f : found) {
    sets.insert(f.set);
    const auto fail = [&](const std::string& why) {
      if (++bad <= 10)
        ADD_FAILURE() << why << ": " << f.set << " | " << f.event << " | " << f.tag << " | " << f.time << " | "
                      << f.value;
    };
    if (f.event != event) {
      fail("another store's record or a torn line");
      continue;
    }
    if (f.tag.rfind("TAG-", 0) != 0) {
      fail("no tag");
      continue;
    }
    const int i = std::atoi(f.tag.c_str() + 4);
    if (i < 0 || i >= kRecords || f.tag != "TAG-" + std::to_string(i)) {
      fail("unknown tag");
      continue;
    }
    ++seen[i];
    if (f.time != times[i]) fail("wrong time, want " + times[i]);
    CTime start, end;
    if (!WindowOfName(f.set, prefix, &start, &end)) {
      fail("not a record set of the store");
    } else if (!(start.GetTime() <= RecordTime(i) && RecordTime(i) <= end.GetTime())) {
      fail("outside its record set's window");
    }
    switch (RecordType(i)) {
      case 1:
        if (f.value != ((i / 4) % 2 ? "ON" : "OFF")) fail("wrong boolean");
        break;
      case 2:
        if (f.value != std::to_string(i)) fail("wrong integer");
        break;
      case 3:
        if (std::strtod(f.value.c_str(), nullptr) != i + 0.25) fail("wrong real");
        break;
      default:
        if (f.value != "S" + std::to_string(i)) fail("wrong string");
        break;
    }
  }
  int missing = 0, twice = 0;
  for (int i = 0; i < kRecords; ++i) {
    if (seen[i] == 0 && ++missing <= 5) ADD_FAILURE() << event << " record " << i << " is missing";
    if (seen[i] > 1 && ++twice <= 5) ADD_FAILURE() << event << " record " << i << " is there " << seen[i] << " times";
  }
  // The run crossed windows and came back late: six hours forward and one
  // set made before all the others.
  EXPECT_LE(7u, sets.size()) << event << ": records in " << sets.size() << " record sets only";
  EXPECT_EQ(0, bad + missing + twice) << event << ": " << missing << " missing, " << twice << " twice, " << bad
                                      << " wrong of " << found.size() << " read back";
}

// ---- What the two threads share ----

// Traces marked by the workers, counted wherever they land. The framework
// calls a sink on the tracing thread, so this one guards itself.
constexpr char kMark[] = "tsan-mark ";

int CountMarks(const std::string& text) {
  int n = 0;
  for (size_t p = text.find(kMark); p != std::string::npos; p = text.find(kMark, p + 1)) ++n;
  return n;
}

class TraceCollector {
 public:
  static void Sink(void* self, const char* text) {
    auto* c = static_cast<TraceCollector*>(self);
    std::lock_guard<std::mutex> lock(c->m_mutex);
    c->m_text += text;
  }
  std::string Text() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text;
  }

 private:
  std::mutex m_mutex;
  std::string m_text;
};

std::atomic<int> g_marksInProbes{0};

// Attaches a sink that lives only for this call, traces a mark into it, puts
// the shared sink back and then reads and destroys the short-lived one
// without its lock: once SetTraceSink has replaced a sink, the framework must
// not be inside it, or this races with the call still running. Marks the
// other thread traced meanwhile land here and are counted.
void TraceThroughShortLivedSink(TraceCollector& shared, int which, int i) {
  struct Probe {
    std::mutex mutex;
    std::string text;
  } probe;
  fw::SetTraceSink(
      [](void* self, const char* text) {
        auto* p = static_cast<Probe*>(self);
        std::lock_guard<std::mutex> lock(p->mutex);
        p->text += text;
      },
      &probe);
  TRACE("%s%d %d (short-lived sink)\n", kMark, which, i);
  fw::SetTraceSink(&TraceCollector::Sink, &shared);
  g_marksInProbes += CountMarks(probe.text);
  probe.text.assign(64, 'x');
}

// The zone code and the framework's time caches, used from both threads at
// once, give each thread the readings the main thread computed alone.
struct TimeChecker {
  fw::RecordTimeFormatter formatter;  // one per owner, as the store keeps one
  fw::LocalTimeReader reader;

  std::string Check(int i, const std::string& want) {
    const int64_t t = RecordTime(i);
    char line[19];
    formatter.Format(t, line);
    if (std::string(line, 19) != want) return "RecordTimeFormatter gave " + std::string(line, 19);
    if (CTime(t).Format(kLineTime).str() != want) return "CTime::Format gave " + CTime(t).Format(kLineTime).str();
    struct tm tm {};
    if (!CTime(t).GetLocalTm(&tm)) return "no local time";
    const int y = tm.tm_year + 1900, mo = tm.tm_mon + 1;
    if (CTime(y, mo, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec).GetTime() != t) return "mktime differs";
    int64_t out[2] = {0, 0};
    if (fw::LocalTimeInstants(y, mo, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, out) != 1 || out[0] != t)
      return "LocalTimeInstants differs";
    if (reader.Instants(y, mo, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, out) != 1 || out[0] != t)
      return "LocalTimeReader differs";
    return std::string();
  }
};

// The settings entry without a display, and the module entry's dialog
// templates: each thread asks while the other records.
std::string CheckSettingsEntry(COrdellaDll& store) {
  CString path("/keep"), prefix("KRB");
  UINT mode = 1, period = 8, keep = 5;
  if (store.SetKRB(path, prefix, mode, period, keep) != FALSE) return "SetKRB did not refuse";
  if (path != "/keep" || prefix != "KRB" || mode != 1 || period != 8 || keep != 5) return "SetKRB changed a value";
  if (!store.GetSQLPassword().IsEmpty()) return "SetKRB left a password";
#ifdef ORDELLA_TSAN_HAVE_UI
  if (fw::ui::OwnsUi()) return "the UI was started";
  for (UINT id : {193u, 194u}) {
    const DialogTemplate* t = fw::ui::FindDialogTemplate(id);
    if (!t || t->nID != id) return "dialog template " + std::to_string(id) + " is not registered";
  }
#endif
  return std::string();
}

// ---- Two stores at once ----

struct Place {
  std::string path;  // folder, or connection string
  std::string prefix;
  std::string event;
  UINT mode = 1;
};

struct Outcome {
  std::vector<std::string> errors;
  int marks = 0;  // traced into whichever sink was attached
};

void RecordAll(const Place& place, int which, const std::vector<std::string>& times, TraceCollector& traces,
               std::latch& start, Outcome& out) {
  COrdellaDll store;
  TimeChecker clock;
  CString error;
  start.arrive_and_wait();
  if (!store.InitializeData(place.path.c_str(), place.prefix.c_str(), place.mode, kPeriodHours, 0, error)) {
    out.errors.push_back("InitializeData: " + error.str());
    return;
  }
  for (int i = 0; i < kRecords; ++i) {
    CExtractInfo r = MakeRecord(place.event, i);
    if (!store.AddFields(r, error)) out.errors.push_back("AddFields " + std::to_string(i) + ": " + error.str());
    if (i % 50 == 0) {
      const std::string why = clock.Check(i, times[i]);
      if (!why.empty()) out.errors.push_back("record " + std::to_string(i) + ": " + why);
    }
    if (i % 100 == 0) {
      TRACE("%s%d %d\n", kMark, which, i);
      ++out.marks;
    }
    if (i % 250 == 125) {
      TraceThroughShortLivedSink(traces, which, i);
      ++out.marks;
    }
    if (i % 500 == 0) {
      const std::string why = CheckSettingsEntry(store);
      if (!why.empty()) out.errors.push_back(why);
    }
  }
  store.Close();
}

// Runs both stores at once, with the shared sink attached, and hands back
// what each thread saw go wrong.
void RecordTwoAtOnce(const Place (&places)[2], TraceCollector& traces) {
  const std::vector<std::string> times = LineTimes();
  g_marksInProbes = 0;
  fw::SetTraceSink(&TraceCollector::Sink, &traces);
  Outcome outcomes[2];
  {
    std::latch start(2);
    std::thread a(RecordAll, std::cref(places[0]), 0, std::cref(times), std::ref(traces), std::ref(start),
                  std::ref(outcomes[0]));
    std::thread b(RecordAll, std::cref(places[1]), 1, std::cref(times), std::ref(traces), std::ref(start),
                  std::ref(outcomes[1]));
    a.join();
    b.join();
  }
  fw::SetTraceSink(nullptr, nullptr);
  for (const Outcome& o : outcomes) {
    for (size_t k = 0; k < o.errors.size() && k < 10; ++k) ADD_FAILURE() << o.errors[k];
    EXPECT_TRUE(o.errors.empty()) << o.errors.size() << " failures on one thread";
  }
  // No trace was lost or delivered twice while the sinks changed under it.
  const std::string text = traces.Text();
  EXPECT_EQ(outcomes[0].marks + outcomes[1].marks, CountMarks(text) + g_marksInProbes.load());
  for (int which = 0; which < 2; ++which)
    EXPECT_NE(std::string::npos, text.find(kMark + std::to_string(which) + " ")) << "no trace of thread " << which;
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/ordella-tsan-XXXXXX";
    if (mkdtemp(tmpl)) m_path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!m_path.empty()) fs::remove_all(m_path, ec);
  }
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

// Output lines of a database client, fields joined by "|", or a failure.
std::vector<std::string> RunClient(const testdb::Client& client, const std::string& sql) {
  testdb::Rows rows;
  std::string error;
  EXPECT_TRUE(client.Run(sql, &rows, &error)) << sql << "\n" << error;
  return testdb::JoinedLines(rows, '|');
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == sep)
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

// The records of a text save folder: the first line of each file is its
// header, every other line a record.
std::vector<Found> ReadFolder(const fs::path& folder, const std::string& event) {
  std::vector<Found> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string file = entry.path().filename().string();
    if (entry.path().extension() != ".KRB") {
      ADD_FAILURE() << "stray file " << file;
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string bytes = ss.str();
    size_t pos = bytes.find("\r\n");
    EXPECT_NE(std::string::npos, pos) << file << " has no header";
    if (pos == std::string::npos) continue;
    EXPECT_NE(0, bytes.compare(0, event.size(), event)) << file << " starts with a record";
    for (pos += 2; pos < bytes.size();) {
      const size_t end = bytes.find("\r\n", pos);
      if (end == std::string::npos) {
        ADD_FAILURE() << file << " ends inside a line";
        break;
      }
      const std::string line = bytes.substr(pos, end - pos);
      pos = end + 2;
      Found f;
      f.set = file.substr(0, file.size() - 4);
      if (line.size() < 115) {
        f.event = line;  // torn: reported as not the store's
      } else {
        f.event = Trim(line.substr(0, 50));
        f.tag = Trim(line.substr(50, 30));
        f.time = line.substr(90, 19);
        f.value = line.substr(115);
      }
      found.push_back(f);
    }
  }
  return found;
}

// The records of the tables whose names start with prefix, through a
// database client: `query` runs SQL and returns lines of fields split by "|".
std::vector<Found> ReadTables(const std::function<std::vector<std::string>(const std::string&)>& query,
                              const std::string& listTables, const std::string& prefix) {
  std::vector<Found> found;
  for (const std::string& table : query(listTables)) {
    if (table.rfind(prefix, 0) != 0) continue;
    for (const std::string& row : query("SELECT * FROM \"" + table + "\";")) {
      const std::vector<std::string> f = Split(row, '|');
      Found r;
      r.set = table;
      if (f.size() != 8) {
        r.event = row;
        found.push_back(r);
        continue;
      }
      r.event = f[0];
      r.tag = f[1];
      r.time = f[3];
      switch (RecordType(std::atoi(f[1].c_str() + (f[1].size() > 4 ? 4 : 0)))) {
        case 1:
          r.value = f[4];
          break;
        case 2:
          r.value = f[5];
          break;
        case 3:
          r.value = f[6];
          break;
        default:
          r.value = f[7];
          break;
      }
      found.push_back(r);
    }
  }
  return found;
}

class TwoStoresAtOnce : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_dir.path().empty());
    // Without a display the settings entry must refuse, from either thread.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }
  TempDir m_dir;
  TraceCollector m_traces;
};

TEST_F(TwoStoresAtOnce, TextIntoTwoFolders) {
  const Place places[2] = {{(m_dir.path() / "a").string(), "KA", "EVTA", 1},
                           {(m_dir.path() / "b").string(), "KB", "EVTB", 1}};
  RecordTwoAtOnce(places, m_traces);
  const std::vector<std::string> times = LineTimes();
  for (const Place& p : places) ExpectEveryRecordOnce(ReadFolder(p.path, p.event), p.event, p.prefix, times);
}

TEST_F(TwoStoresAtOnce, SqliteIntoTwoFiles) {
  Place places[2] = {{"", "KA", "EVTA", 2}, {"", "KB", "EVTB", 2}};
  std::string files[2];
  for (int k = 0; k < 2; ++k) {
    files[k] = (m_dir.path() / (k == 0 ? "a.db" : "b.db")).string();
    places[k].path = "Provider=SQLite;Data Source=" + files[k];
  }
  RecordTwoAtOnce(places, m_traces);
  const std::vector<std::string> times = LineTimes();
  for (int k = 0; k < 2; ++k) {
    const testdb::Client client = testdb::Client::Sqlite(files[k], m_dir.path().string()).NullAs("");
    const auto query = [&](const std::string& sql) { return RunClient(client, sql); };
    const auto found = ReadTables(query, "SELECT name FROM sqlite_master WHERE type = 'table';", places[k].prefix);
    ExpectEveryRecordOnce(found, places[k].event, places[k].prefix, times);
  }
}

// Two prefixes of their own in the one test database: each store lists,
// makes and fills only its own tables.
TEST_F(TwoStoresAtOnce, PostgresUnderTwoPrefixes) {
  std::string skip;
  const char* conn = testdb::PostgresServer(&skip);
  if (!conn) GTEST_SKIP() << skip;
  ado::ConnectionProperties keys;
  std::string error;
  ASSERT_TRUE(testdb::Properties(conn, &keys, &error)) << error;
  const testdb::Client client = testdb::Client::Postgres(keys, m_dir.path().string()).NullAs("");
  const auto query = [&](const std::string& sql) { return RunClient(client, sql); };
  // Prefixes of this run alone: the cluster is shared by every test.
  std::random_device rd;
  std::string run = "Ts";
  for (int i = 0; i < 6; ++i) run += static_cast<char>('a' + rd() % 26);
  const Place places[2] = {{conn, run + "A", "EVTA", 2}, {conn, run + "B", "EVTB", 2}};
  const std::string listTables =
      "SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema() AND table_name LIKE '" +
      run + "%';";
  struct DropAfter {
    std::function<void()> f;
    ~DropAfter() { f(); }
  } drop{[&] {
    for (const std::string& t : query(listTables)) query("DROP TABLE \"" + t + "\";");
  }};
  RecordTwoAtOnce(places, m_traces);
  const std::vector<std::string> times = LineTimes();
  for (const Place& p : places)
    ExpectEveryRecordOnce(ReadTables(query, listTables, p.prefix), p.event, p.prefix, times);
}

// A display that cannot be opened: both threads try to start the UI's
// application object at once; each must fail cleanly, and neither may
// start it behind the other's back.
TEST(TwoSettingsEntriesAtOnce, WithADisplayThatCannotBeOpened) {
  setenv("DISPLAY", ":9876", 1);
  unsetenv("WAYLAND_DISPLAY");
  TraceCollector traces;
  fw::SetTraceSink(&TraceCollector::Sink, &traces);
  std::string errors[2];
  {
    std::latch start(2);
    const auto ask = [&](int which) {
      COrdellaDll store;
      start.arrive_and_wait();
      for (int k = 0; k < 3; ++k) {
        CString path("/keep"), prefix("KRB");
        UINT mode = 1, period = 8, keep = 5;
        if (store.SetKRB(path, prefix, mode, period, keep) != FALSE) errors[which] += "SetKRB did not refuse; ";
        if (path != "/keep" || prefix != "KRB" || mode != 1 || period != 8 || keep != 5)
          errors[which] += "SetKRB changed a value; ";
      }
    };
    std::thread a(ask, 0), b(ask, 1);
    a.join();
    b.join();
  }
  fw::SetTraceSink(nullptr, nullptr);
  unsetenv("DISPLAY");
  EXPECT_EQ("", errors[0]);
  EXPECT_EQ("", errors[1]);
#ifdef ORDELLA_TSAN_HAVE_UI
  EXPECT_FALSE(fw::ui::OwnsUi());
  EXPECT_NE(std::string::npos, traces.Text().find("settings dialog cannot be shown")) << traces.Text();
#endif
}

}  // namespace
