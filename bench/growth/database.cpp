// Database mode, the same for SQLite and PostgreSQL: start-up, rollover
// and switch among N tables, and appends, each against a raw session.

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Growth.h"
#include "OrdellaDll.h"
#include "Ratios.h"
#include "RecordSchema.h"
#include "RecordSetRules.h"
#include "framework/Codepage.h"

namespace growth {

namespace {

// The store's table, as its providers make it. (This file is not built
// through the code page launcher: the schema's names are converted here.)
std::string TableDdl(const std::string& name, bool pg) {
  // Once: the raw rollover's timed loop makes tables with it.
  static const std::vector<std::string> kNames = [] {
    std::vector<std::string> names;
    for (const ColumnDef& c : kRecordColumns) names.push_back(fw::Cp936ToUtf8(c.pszName));
    return names;
  }();
  std::string sql = "CREATE TABLE \"" + name + "\" (";
  for (int i = 0; i < kColumnCount; ++i) {
    const ColumnDef& c = kRecordColumns[i];
    if (i) sql += ", ";
    sql += "\"" + kNames[static_cast<size_t>(i)] + "\" ";
    if (c.type == ColumnType::kInteger)
      sql += pg ? "integer" : "INTEGER";
    else if (c.type == ColumnType::kReal)
      sql += pg ? "double precision" : "REAL";
    else
      sql += (pg ? "varchar(" : "NVARCHAR(") + std::to_string(c.size) + ")";
  }
  return sql + ")";
}

const char kRowValues[] = "('ALM1', 'FIC101', '整型      ', '2008.03.18 08:00:05', '', 25, 0, ' ')";

// Makes tables of 2-hour windows named with `prefix`, from `from` on back
// in time, up to `to` of them; a transaction per 500 (PostgreSQL holds a
// lock per table made until the commit).
void MakeTables(RawDb& db, bool pg, const std::string& prefix, int from, int to) {
  const int64_t last = WindowNow();
  for (int k = from; k < to;) {
    db.Exec("BEGIN");
    for (int j = 0; j < 500 && k < to; ++j, ++k)
      db.Exec(TableDdl(WindowName(prefix, last - static_cast<int64_t>(k) * 7200, 7200), pg));
    db.Exec("COMMIT");
  }
}

void DropAll(RawDb& db, const std::vector<std::string>& prefixes) {
  for (const std::string& p : prefixes) {
    std::vector<std::string> names = db.List(p);
    for (size_t i = 0; i < names.size();) {
      db.Exec("BEGIN");
      for (int j = 0; j < 500 && i < names.size(); ++j, ++i) db.Exec("DROP TABLE \"" + names[i] + "\"");
      db.Exec("COMMIT");
    }
  }
}

}  // namespace

void DatabaseGrowth(const char* label, const std::string& connection,
                    const std::function<std::unique_ptr<RawDb>()>& open, bool pg, const std::vector<int>& sizes) {
  std::unique_ptr<RawDb> db = open();
  DropAll(*db, {"gr", "ot", "rw"});
  MakeTables(*db, pg, "ot", 0, 3000);  // another store's, in the same database
  const std::vector<CExtractInfo> cycle = RecordCycle();
  Header((std::string(label) + ": start-up, rollover and switch among N tables, 3000 of another prefix beside "
                               "(median us per operation; ratio: median of the rounds' ratios)")
             .c_str());
  int made = 0;
  int rawSerial = 0;
  for (int n : sizes) {
    // The store's own tables: N of them, the newest covering now.
    std::vector<std::string> own = db->List("gr");
    MakeTables(*db, pg, "gr", made, made + std::max(0, n - static_cast<int>(own.size())));
    made += std::max(0, n - static_cast<int>(own.size()));
    const std::string tag = "N=" + std::to_string(n);
    COrdellaDll dll;
    CString err;
    const int reps = n <= 10 ? 60 : n <= 1000 ? 30 : 15;
    const bench::Pair up = bench::Interleaved(
        g_quick ? 5 : reps,
        [&] {
          std::unique_ptr<RawDb> fresh = open();
          if (fresh->List("gr").empty()) Die("no tables listed");
        },
        [&] {
          if (!dll.InitializeData(connection.c_str(), "gr", 2, 2, 1000, err)) Die("InitializeData: " + Fail(err));
        },
        [&] { dll.Close(); });
    dll.Close();
    Row("start-up / filtered catalog query, " + tag, up, 2.0);

    const int rollovers = g_quick ? 5 : 40;
    for (int kind = 0; kind < 2; ++kind) {
      const UINT keep = kind == 0 ? 1000 : 10;
      // Raw tables to drop, one per rollover.
      std::vector<std::string> oldRaw;
      db->Exec("BEGIN");
      for (int i = 0; i < rollovers; ++i) {
        oldRaw.push_back("rw_old" + std::to_string(rawSerial++));
        db->Exec(TableDdl(oldRaw.back(), pg));
      }
      db->Exec("COMMIT");
      if (!dll.InitializeData(connection.c_str(), "gr", 2, 2, keep, err)) Die("InitializeData: " + Fail(err));
      CExtractInfo info = cycle[1];
      int64_t t = WindowNow() + 86400 * 400 * (kind + 1) + 86400 * 40 * n / 1000;
      size_t dropped = 0;
      const bench::Pair roll = bench::Interleaved(
          rollovers,
          [&] {
            const std::string name = "rw_new" + std::to_string(rawSerial++);
            db->Exec("BEGIN");
            db->Exec(TableDdl(name, pg));
            db->Exec("INSERT INTO \"" + name + "\" VALUES " + kRowValues);
            if (keep < 1000) db->Exec("DROP TABLE \"" + oldRaw[dropped++] + "\"");
            db->Exec("COMMIT");
          },
          [&] {
            t += 7200;
            info.tRecord = CTime(t);
            if (!dll.AddFields(info, err)) Die("AddFields: " + Fail(err));
          });
      dll.Close();
      Row(std::string("rollover, keep ") + std::to_string(keep) + ", " + tag, roll, 2.0);
    }

    // Switch between the table of now and one six hours back.
    if (!dll.InitializeData(connection.c_str(), "gr", 2, 2, 1000, err)) Die("InitializeData: " + Fail(err));
    const std::string rawTable = "rw_switch" + std::to_string(rawSerial++);
    db->Exec(TableDdl(rawTable, pg));
    db->PrepareInsert(rawTable);
    CExtractInfo info = cycle[1];
    const int64_t tNow = CTime::GetCurrentTime().GetTime();
    bool back = false;
    const bench::Pair sw = bench::Interleaved(
        g_quick ? 20
        : pg    ? 200
                : 400,
        [&] { db->InsertOne(); },
        [&] {
          back = !back;
          info.tRecord = CTime(back ? tNow - 6 * 3600 : tNow);
          if (!dll.AddFields(info, err)) Die("AddFields: " + Fail(err));
        });
    dll.Close();
    Row("switch / insert of one row + commit, " + tag, sw, 3.0);
  }

  DropAll(*db, {"gr", "ot", "rw"});
}

// Appends: the store one record a call, a round ending when its worker has
// committed every row, against the raw client per 100 rows, in a database
// of their own (an SQLite session reads the whole schema again after
// another session changed it, and the store makes a table per 10000 rows).
void DatabaseAppends(const char* label, const std::string& connection,
                     const std::function<std::unique_ptr<RawDb>()>& open, bool pg) {
  std::unique_ptr<RawDb> db = open();
  DropAll(*db, {"gr", "ot", "rw"});
  const std::vector<CExtractInfo> cycle = RecordCycle();
  const std::string rawTable = "rw_append";
  db->Exec(TableDdl(rawTable, pg));
  db->PrepareInsert(rawTable);
  COrdellaDll dll;
  CString err;
  if (!dll.InitializeData(connection.c_str(), "gr", 2, 24, 1000, err)) Die("InitializeData: " + Fail(err));
  std::vector<CExtractInfo> records = cycle;
  const int64_t tBase = CTime::GetCurrentTime().GetTime();
  int64_t n = 0, rawRow = 0;
  const bench::Rates r = bench::MeasureRates(g_quick ? 3 : 15, g_quick ? 5000 : 20000,
                                             {[&](int64_t count) {
                                                for (int64_t k = 0; k < count; ++k) {
                                                  CExtractInfo& rec = records[static_cast<size_t>(n % 8)];
                                                  rec.tRecord = CTime(tBase + (n++ / 1000) % 3600);
                                                  if (!dll.AddFields(rec, err)) Die("AddFields: " + Fail(err));
                                                }
                                                // Appending only spools: the round ends when its rows
                                                // are in the database.
                                                if (!dll.Flush(60000, err)) Die("Flush: " + Fail(err));
                                              },
                                              [&](int64_t count) {
                                                for (int64_t k = 0; k < count; k += 100)
                                                  db->Append100(rawTable, rawRow);
                                              }});
  dll.Close();
  Header((std::string(label) +
          ": appends (rows per second, median of interleaved rounds; ratio: median of the rounds' ratios)")
             .c_str(),
         "rows/s");
  Row(pg ? "store / raw COPY per 100 rows" : "store / raw prepared inserts per 100 rows", r.rate[0], r.rate[1], 0.9,
      false, "rows/s", r.ratio[1]);
  DropAll(*db, {"gr", "rw"});
}

}  // namespace growth
