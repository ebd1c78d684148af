// The parts of ordella_bench_growth and what they share: each part prints
// its rows of the table, a ratio against its goal, through bench::Record, so
// that main's exit status says whether any goal was missed. A failure of the
// store or of a raw operation ends the run (Die). One thread; the parts run
// one after another in one temporary folder, g_root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ExtractInfo.h"
#include "Ratios.h"

namespace growth {

namespace fs = std::filesystem;

extern fs::path g_root;
// --quick: smaller sizes, fewer repetitions.
extern bool g_quick;

// ---- The table (table.cpp) ----

// One line of the table: the case, the store's and the raw's time (or
// rate), their ratio and the goal. bAtMost: the ratio store/raw must stay at
// most goal; else rates, store/raw at least goal. `paired`, when given, is
// the ratio measured round by round, which is printed instead.
void Row(const std::string& what, double store, double raw, double goal, bool bAtMost, const char* unit = "us",
         double paired = 0);
void Row(const std::string& what, const bench::Pair& p, double goal);
void Header(const char* title, const char* unit = "us");
void SetZone(const char* zone);
std::string Fail(const CString& err);
[[noreturn]] void Die(const std::string& what);

// ---- Records and record sets (table.cpp) ----

CExtractInfo Record(const char* event, const char* tag, int type, double value, const char* text = nullptr);
// Eight records of the four tag types, as a plant sends them.
std::vector<CExtractInfo> RecordCycle();
// An empty folder of that name under g_root, with its trailing "/".
std::string Folder(const std::string& name);
std::string WindowName(const std::string& prefix, int64_t start, int64_t seconds);
// The hour that holds now, in the zone set: windows of 2 hours from there
// back, the newest covering now.
int64_t WindowNow();

// ---- Text mode (text.cpp) ----

void TextGrowth(const std::vector<int>& sizes);
void TextAppends();

// ---- Database mode (database.cpp; sqlite.cpp, postgres.cpp) ----

// One raw session of either database: SQL text in, failures end the run.
class RawDb {
 public:
  virtual ~RawDb() = default;
  virtual void Exec(const std::string& sql) = 0;
  virtual std::vector<std::string> List(const std::string& prefix) = 0;  // the store's catalog query
  virtual void PrepareInsert(const std::string& table) = 0;
  virtual void InsertOne() = 0;  // the prepared insert of one row and its commit
  virtual void Append100(const std::string& table, int64_t& row) = 0;
};
std::unique_ptr<RawDb> OpenRawSqlite(const std::string& file);
// `connection` is the store's PostgreSQL connection string.
std::unique_ptr<RawDb> OpenRawPostgres(const std::string& connection);

void DatabaseGrowth(const char* label, const std::string& connection,
                    const std::function<std::unique_ptr<RawDb>()>& open, bool pg, const std::vector<int>& sizes);
void DatabaseAppends(const char* label, const std::string& connection,
                     const std::function<std::unique_ptr<RawDb>()>& open, bool pg);

// ---- Memory (memory.cpp) ----

void Memory(int64_t small, int64_t large);

}  // namespace growth
