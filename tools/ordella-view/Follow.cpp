#include "Follow.h"

#include <poll.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "Export.h"
#include "Output.h"
#include "StopSignal.h"
#include "framework/Time.h"

namespace {

// How often the current set is looked at: a record shows within this.
constexpr int kPollMs = 250;

const CRecordSetEntry* CurrentOf(const std::vector<CRecordSetEntry>& sets) {
  for (const CRecordSetEntry& e : sets)
    if (e.bCurrent) return &e;
  return nullptr;
}

// Waits for the next poll; false once a stop signal came.
bool WaitForNextPoll() {
  if (StopSignal()) return false;
  pollfd fd{StopSignalFd(), POLLIN, 0};
  ::poll(&fd, 1, kPollMs);
  return !StopSignal();
}

}  // namespace

bool FollowQuery(const ViewOptions& opt, CRecordSets& place, const std::vector<CRecordSetEntry>& all,
                 const CRecordFilter& filter, CNotes& notes, const std::function<void(const CViewRecord&)>& seen,
                 CQueryCounts& counts, int fd) {
  CatchStopSignals();
  COutput out(fd);
  CTextEncoder enc(StdoutEncoding(opt));
  if (opt.bBom) out.Append(kUtf8Bom);
  std::unique_ptr<CRecordWriter> writer = MakeRecordWriter(opt.format, out, enc, opt.timeStyle);
  writer->Begin();
  auto take = [&](const CViewRecord& r) {
    seen(r);
    writer->Add(r);
    ++counts.nRecords;
  };

  // The sets before the current one as a query reads them, in time order;
  // the current one is read whole by its follower, in the order stored, so
  // that nothing is read twice or missed between the two.
  const CRecordSetEntry* current = CurrentOf(all);
  std::vector<CRecordSetEntry> before;
  for (const CRecordSetEntry& e : SetsOverlapping(all, filter))
    if (!current || e.csName.view() != current->csName.view()) before.push_back(e);
  CQueryCounts past;
  RunQuery(place, before, filter, notes, take, past);
  counts.nSets = past.nSets;

  CString csFollowed;
  std::unique_ptr<CSetFollower> follower;
  if (current) {
    csFollowed = current->csName;
    follower = place.Follow(*current, filter, notes);
    ++counts.nSets;
  }
  bool bOk = true;
  do {
    if (follower && !follower->Poll(take)) follower.reset();
    if (!out.Flush()) {
      notes.Error(std::string("writing the output failed: ") + std::strerror(out.Errno()));
      return false;
    }
    std::vector<CRecordSetEntry> now;
    std::string strError;
    if (!place.List(CTime::GetCurrentTime().GetTime(), now, strError)) {
      notes.Error(strError);
      bOk = false;
      break;
    }
    const CRecordSetEntry* next = CurrentOf(now);
    if (next && next->csName.view() != csFollowed.view()) {
      // The store moved on: what the old set took last goes out first.
      if (follower) follower->Poll(take);
      csFollowed = next->csName;
      follower = place.Follow(*next, filter, notes);
      ++counts.nSets;
    }
  } while (WaitForNextPoll());
  if (follower) follower->Poll(take);
  if (!out.Flush()) {
    notes.Error(std::string("writing the output failed: ") + std::strerror(out.Errno()));
    return false;
  }
  return bOk;
}
