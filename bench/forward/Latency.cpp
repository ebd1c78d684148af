// AddFields in database mode as the host sees it: each call timed while
// rows are handed over at a steady rate, and an outage of the server done
// meanwhile by a thread of its own, so that the host's thread does nothing
// but what a scan loop does.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "Forward.h"
#include "OrdellaDll.h"
#include "Ratios.h"
#include "dataaccess/Ado.h"

namespace fwd {

namespace {

void SleepUntil(double sec) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(sec);
  ts.tv_nsec = static_cast<long>((sec - static_cast<double>(ts.tv_sec)) * 1e9);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

}  // namespace

Latency PacedRun(const std::string& connection, const char* prefix, double rate, double seconds, Outage outage,
                 Cluster* cluster, double outageAt, double outageFor) {
  COrdellaDll store;
  CString e;
  // Windows of an hour, none deleted: the run stays in one window.
  if (!store.InitializeData(connection.c_str(), prefix, 2, 1, 1000, e)) Die("InitializeData: " + Utf8(e));
  // Past the second InitializeData made its table at, so inside its window.
  const int64_t base = CTime::GetCurrentTime().GetTime() + 1;
  const auto perSecond = static_cast<int64_t>(rate);
  const auto rows = static_cast<int64_t>(rate * seconds);
  RecordCycle cycle;
  Latency out;
  out.us.resize(static_cast<size_t>(rows));
  double worst = -1;

  const double t0 = NowSec();
  std::thread control;
  if (outage != Outage::kNone)
    control = std::thread([&] {
      SleepUntil(t0 + outageAt);
      out.outageFrom = NowSec() - t0;
      if (outage == Outage::kFailover) {
        // The script waits until the other node takes writes.
        if (std::system(ORDELLA_PG_HA_SCRIPT " failover >/dev/null 2>&1") != 0) Die("the pair did not fail over");
        out.outageTo = NowSec() - t0;
        return;
      }
      if (outage == Outage::kFreeze)
        cluster->Freeze();
      else
        cluster->Stop();
      SleepUntil(t0 + outageAt + outageFor);
      if (outage == Outage::kFreeze)
        cluster->Thaw();
      else if (!cluster->Start())
        Die("pg_ctl start failed");
      out.outageTo = NowSec() - t0;
    });
  try {
    for (int64_t i = 0; i < rows; ++i) {
      // On a fixed schedule: after a slow call the next ones follow at once,
      // as a scan loop catches up.
      const double due = t0 + static_cast<double>(i) / rate;
      if (NowSec() < due) SleepUntil(due);
      CExtractInfo& r = cycle.Row(i, base + i / perSecond);
      CString err;
      const double start = bench::NowNs();
      const BOOL ok = store.AddFields(r, err);
      const double us = (bench::NowNs() - start) / 1000;
      out.us[static_cast<size_t>(i)] = us;
      if (us > worst) {
        worst = us;
        out.worstAt = start / 1e9 - t0;
      }
      if (!ok)
        ++out.refused;
      else if (!err.IsEmpty())
        ++out.notices;
      if (!ok && out.refused <= 3)
        std::fprintf(stderr, "  row %lld refused: %s\n", static_cast<long long>(i), Utf8(err).c_str());
    }
  } catch (const ado::_com_error& x) {
    Die("AddFields raised: " + Utf8(x.Description()));
  } catch (...) {
    Die("AddFields raised");
  }
  if (control.joinable()) control.join();

  const double flushFrom = NowSec();
  if (!store.Flush(120000, e)) Die("Flush: " + Utf8(e));
  out.drainSec = NowSec() - flushFrom;
  store.Close();
  return out;
}

}  // namespace fwd
