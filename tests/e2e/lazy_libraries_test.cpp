// Heavy platform libraries are opened on first use: a game that shows no
// movie, dialog or menu has none of them mapped at its first frame.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "e2e/engine_process.h"
#include "e2e/harness.h"
#include "support/test_support.h"

namespace orv::e2e {
namespace {

namespace fs = std::filesystem;

TEST(LazyLibraries, AnIdleGameMapsNoFfmpegOrGtkAtItsFirstFrame) {
  test::TempDir dir;
  const fs::path game = dir.Path() / "game";
  IdleGame().WritePacked(game);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Only the engine keeps the write end: the read end sees the end of the
  // pipe should the engine die before its first frame.
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  std::map<std::string, std::string> env =
      PlayerEnvironment(PrivateRuntimeFolder(dir.Path()), dir.Path() / "data", "");
  env["ORVANE_GAME_DIR"] = game.string();
  env["ORVANE_TEST_FIRST_FRAME_FD"] = std::to_string(fds[1]);
  Process engine;
  ASSERT_TRUE(StartProcess(engine, {ORVANE_EXECUTABLE}, env, dir.Path() / "out.txt", dir.Path() / "err.txt"));
  close(fds[1]);
  pollfd wait{fds[0], POLLIN, 0};
  char byte = 0;
  const bool shown = poll(&wait, 1, 30000) == 1 && read(fds[0], &byte, 1) == 1;
  close(fds[0]);
  ASSERT_TRUE(shown) << ReadFile(dir.Path() / "err.txt");

  const std::string maps = ReadFile(fs::path("/proc") / std::to_string(engine.mPid) / "maps");
  ASSERT_NE(maps.find("libSDL2"), std::string::npos) << "the maps were not read";
  for (const char* library : {"libavcodec", "libavformat", "libavutil", "libswscale", "libswresample",
                              "libgtk-3", "libgdk-3", "libpango", "libcairo", "orvane_media", "orvane_gtk"}) {
    EXPECT_EQ(maps.find(library), std::string::npos) << library;
  }
}

}  // namespace
}  // namespace orv::e2e
