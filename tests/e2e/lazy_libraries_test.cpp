// Heavy platform libraries are opened on first use: a game that shows no
// movie, dialog or menu has none of them mapped at its first frame.
#include <gtest/gtest.h>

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
  std::map<std::string, std::string> env =
      PlayerEnvironment(PrivateRuntimeFolder(dir.Path()), dir.Path() / "data", "");
  env["ORVANE_GAME_DIR"] = game.string();
  Process engine;
  ASSERT_TRUE(StartUntilFirstFrame(engine, {ORVANE_EXECUTABLE}, env, dir.Path() / "out.txt", dir.Path() / "err.txt",
                                   std::chrono::seconds(30)))
      << ReadFile(dir.Path() / "err.txt");

  const std::string maps = ReadFile(fs::path("/proc") / std::to_string(engine.mPid) / "maps");
  ASSERT_NE(maps.find("libSDL2"), std::string::npos) << "the maps were not read";
  for (const char* library : {"libavcodec", "libavformat", "libavutil", "libswscale", "libswresample",
                              "libgtk-3", "libgdk-3", "libpango", "libcairo", "orvane_media", "orvane_gtk"}) {
    EXPECT_EQ(maps.find(library), std::string::npos) << library;
  }
}

}  // namespace
}  // namespace orv::e2e
