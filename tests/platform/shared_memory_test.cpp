#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <unistd.h>

#include "platform/ipc.h"

using namespace orv;

namespace {

std::string UniqueName() { return "orvane-test-shm-" + std::to_string(::getpid()); }

// A block is made zeroed at the size asked for, even over one of that name
// left behind with other bytes and another size; an exclusive block is
// given to a second taker only once the first has let go, and then afresh.
TEST(PlatformSharedMemory, ExclusiveBlocksTakeTurnsAndStartZeroed) {
  const std::string name = UniqueName();
  PlatformSharedMemory first;
  ASSERT_TRUE(first.Create(name, 4096, true));
  std::memset(first.Data(), 0xAB, first.Size());
  EXPECT_EQ(first.ReadableSize(), 4096u);

  std::atomic<bool> taken{false};
  std::atomic<bool> zeroed{false};
  std::thread second([&] {
    PlatformSharedMemory block;
    if (!block.Create(name, 512, true)) return;
    taken = true;
    bool allZero = true;
    for (size_t i = 0; i < block.Size(); ++i) allZero = allZero && block.Data()[i] == 0;
    zeroed = allZero && block.Size() == 512 && block.ReadableSize() == 512;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(taken);
  first.Release();
  second.join();
  EXPECT_TRUE(taken);
  EXPECT_TRUE(zeroed);

  PlatformSharedMemory plain;
  ASSERT_TRUE(plain.Create(name, 16, false));
  EXPECT_EQ(plain.Data()[0], 0);
  EXPECT_FALSE(PlatformSharedMemory().Create(name, 0, false));
}

}  // namespace
