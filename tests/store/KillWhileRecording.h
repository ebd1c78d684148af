// A recorder in a child process, killed with SIGKILL while records keep
// arriving: which records it had taken more than a second before the kill.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "OrdellaDll.h"
#include "Records.h"

struct KillResult {
  int64_t handed = 0;    // records the child's AddFields took
  std::vector<int> due;  // of those, the ones taken more than a second before the kill
};

// `init` binds the child's store; `record` hands it record i; a record is
// handed every `paceUs` microseconds; the kill comes after `runMs`.
inline KillResult KillWhileRecording(const std::function<bool(COrdellaDll&)>& init,
                                     const std::function<bool(COrdellaDll&, int)>& record, useconds_t paceUs,
                                     int64_t runMs) {
  KillResult result;
  const size_t kMax = 1 << 20;
  void* shared = mmap(nullptr, kMax * sizeof(int64_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  EXPECT_NE(MAP_FAILED, shared);
  if (shared == MAP_FAILED) return result;
  auto* handed = static_cast<int64_t*>(shared);  // [0]: how many; [1 + i]: when record i was taken
  auto* count = reinterpret_cast<std::atomic<int64_t>*>(handed);
  const pid_t kid = fork();
  EXPECT_GE(kid, 0);
  if (kid == 0) {
    COrdellaDll s;
    if (!init(s)) _exit(2);
    for (size_t i = 0; i + 1 < kMax; ++i) {
      if (!record(s, static_cast<int>(i))) _exit(3);
      handed[1 + i] = MonotonicMs();
      count->store(static_cast<int64_t>(i + 1));
      usleep(paceUs);
    }
    _exit(0);
  }
  if (kid > 0) {
    usleep(static_cast<useconds_t>(runMs * 1000));
    const int64_t killedAt = MonotonicMs();
    EXPECT_EQ(0, kill(kid, SIGKILL));
    int status = 0;
    EXPECT_EQ(kid, waitpid(kid, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status)) << "the recorder ended before the kill: " << status;
    result.handed = count->load();
    for (int64_t i = 0; i < result.handed; ++i)
      if (handed[1 + i] < killedAt - 1000) result.due.push_back(static_cast<int>(i));
  }
  munmap(shared, kMax * sizeof(int64_t));
  return result;
}
