#include "framework/Socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

struct Pair {
  int fd[2] = {-1, -1};
  Pair() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd); }
  ~Pair() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
};

}  // namespace

// Only a socket made alone since the list is held: none or two new ones
// hold nothing, for one of them may be another thread's.
TEST(SocketHold, TakesTheOneNewSocketOnly) {
  const std::vector<fw::SocketId> before = fw::ListSockets();
  fw::SocketHold hold;
  EXPECT_FALSE(hold.TakeNew(before));
  {
    int alone = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(alone, 0);
    EXPECT_TRUE(hold.TakeNew(before));
    close(alone);
  }
  Pair two;  // a pair is two sockets
  EXPECT_FALSE(hold.TakeNew(before));
  EXPECT_FALSE(hold.Holds());
  EXPECT_EQ(EBADF, hold.Shutdown());
}

// The held socket outlives its owner's descriptor (the number may go to
// another socket), and its shutdown ends a read blocked on it elsewhere.
TEST(SocketHold, ShutdownEndsABlockedReadOfTheOwnersDescriptor) {
  std::vector<fw::SocketId> before = fw::ListSockets();
  int peer[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, peer));
  // One of the pair was there before: the other is the new one.
  before.push_back({peer[1], 0});
  for (const fw::SocketId& s : fw::ListSockets())
    if (s.fd == peer[1]) before.back().inode = s.inode;
  fw::SocketHold hold;
  ASSERT_TRUE(hold.TakeNew(before));
  auto read = std::async(std::launch::async, [&] {
    char c;
    return recv(peer[0], &c, 1, 0);
  });
  EXPECT_EQ(std::future_status::timeout, read.wait_for(std::chrono::milliseconds(100)));
  EXPECT_EQ(0, hold.Shutdown());
  ASSERT_EQ(std::future_status::ready, read.wait_for(std::chrono::seconds(5)));
  EXPECT_EQ(0, read.get());  // the end of the stream
  close(peer[0]);
  close(peer[1]);
}
