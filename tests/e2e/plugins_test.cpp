// The real executable and its plugins as a player has them: a plugin that
// is missing or of another build is named on stderr once and what needed it
// fails in its own way, and an installed engine finds its plugins where
// `cmake --install` put them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "display/emote.h"
#include "e2e/engine_process.h"
#include "fixture/expr.h"
#include "fixture/files.h"
#include "fixture/game.h"
#include "fixture/settings_files.h"
#include "runtime/command_table.h"
#include "sound/movie.h"
#include "support/test_support.h"

namespace orv::e2e {
namespace {

namespace fs = std::filesystem;
using fixture::ExprArg;

constexpr auto END_LIMIT = std::chrono::seconds(20);

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The first line of text that holds part, with its line end; "" when none.
std::string LineWith(const std::string& text, const std::string& part) {
  const size_t at = text.find(part);
  if (at == std::string::npos) return "";
  const size_t begin = text.rfind('\n', at);
  const size_t from = begin == std::string::npos ? 0 : begin + 1;
  const size_t end = text.find('\n', at);
  return text.substr(from, end == std::string::npos ? std::string::npos : end + 1 - from);
}

// An engine in its install folder under <root>, copied there alone as a
// player might copy it, and a game folder of its own.
struct CopiedEngine {
  test::TempDir mRoot;
  fs::path mBin = test::StagedBinFolder(mRoot.Path());
  fs::path mGame = mRoot.Path() / "game";
  fs::path mErr = mRoot.Path() / "stderr.txt";
  Process mProcess;

  CopiedEngine() {
    fs::create_directories(mBin);
    fs::create_directories(mGame);
    fs::copy_file(ORVANE_EXECUTABLE, mBin / "orvane");
  }
  std::string Stderr() const { return ReadFile(mErr); }
  std::string MissingLine(const std::string& file, const std::string& without) const {
    return "orvane: " + file + ": not found (looked in " + mBin.string() + ", " +
           test::StagedPluginFolder(mRoot.Path()).string() + "); " + without + "\n";
  }
  void Start(const std::map<std::string, std::string>& extra, const std::string& display = "") {
    std::map<std::string, std::string> env = PlayerEnvironment(PrivateRuntimeFolder(mRoot.Path()),
                                                               mRoot.Path() / "data", display);
    env["ORVANE_GAME_DIR"] = mGame.string();
    for (const auto& [name, value] : extra) {
      if (value.empty()) {
        env.erase(name);
      } else {
        env[name] = value;
      }
    }
    ASSERT_TRUE(StartProcess(mProcess, {(mBin / "orvane").string()}, env, mRoot.Path() / "stdout.txt", mErr));
  }
};

// Plays a movie twice with the back end given, then ends.
fixture::GameBuilder MovieTwiceGame() {
  fixture::GameBuilder game;
  fixture::ScriptBuilder& main = game.Script(0);
  main.Label("SYSTEM_START");
  for (int i = 0; i < 2; ++i)
    main.Command(CMD_MOVIE_PLAY, {ExprArg(0, fixture::TextExpr("movie/a.mpg")), ExprArg(1, fixture::IntExpr(1))});
  main.Command(CMD_EXIT);
  return game;
}

void WriteMovieGame(const fs::path& folder, uint8_t backend) {
  MovieTwiceGame().WritePacked(folder);
  fs::create_directories(folder / "movie");
  // Never decoded: without the player nothing reads past its name.
  std::ofstream(folder / "movie" / "a.mpg") << "not read";
  fixture::WriteFileBytes(folder / "ovcfg.dat", fixture::BuildSettingsSlots({{0, backend}}));
}

constexpr const char* MEDIA_WITHOUT = "movies and compressed WAV sounds do not play";

// A copy of a library cut halfway through the part the loader maps, as a
// half-finished copy leaves it (what follows that part in a build with debug
// information is no use to the loader).
void CopyCutInHalf(const fs::path& from, const fs::path& to) {
  std::vector<uint8_t> bytes = fixture::ReadFileBytes(from);
  bytes.resize(test::EndOfLastLoad(bytes) / 2);
  ASSERT_GT(bytes.size(), 0u);
  fixture::WriteFileBytes(to, bytes);
}

TEST(PlayerPlugins, AMissingOrForeignMediaPluginIsNamedOnceAndTheMovieFailsItsOwnWay) {
  struct Case {
    const char* mName;
    const char* mPlugin;  // put beside the engine as orvane_media.so, or none
    bool mCut;            // cut in half on the way
    uint8_t mBackend;
    bool mError;          // the movie start reports 101520
    // How the plugin's line starts and ends after "orvane: orvane_media.so: "
    // and before what goes without it.
    const char* mWhyStart;
    const char* mWhyEnd;
  };
  constexpr const char* OTHER_BUILD = " (a plugin of another build)";
  const Case cases[] = {
      {"missing, the MCI player (fails without a message of its own)", nullptr, false, MOVIE_BACKEND_MCI, false,
       nullptr, nullptr},
      {"missing, the graph player", nullptr, false, MOVIE_BACKEND_DIRECTSHOW, true, nullptr, nullptr},
      {"of another build, the graph player", TEST_PLUGIN_OTHER_BUILD_MEDIA, false, MOVIE_BACKEND_DIRECTSHOW, true,
       "refused: its interface version is 0x1, this engine's 0x", OTHER_BUILD},
      // The same sources built with the standard library's old string ABI.
      {"built with other flags, the graph player", ORVANE_MEDIA_OLD_ABI, false, MOVIE_BACKEND_DIRECTSHOW, true,
       "refused: its interface version is 0x", OTHER_BUILD},
      {"cut short, the graph player", ORVANE_MEDIA_PLUGIN, true, MOVIE_BACKEND_DIRECTSHOW, true,
       "refused: it is not a whole shared library (cut short?)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    CopiedEngine engine;
    WriteMovieGame(engine.mGame, c.mBackend);
    if (c.mCut) {
      CopyCutInHalf(c.mPlugin, engine.mBin / "orvane_media.so");
    } else if (c.mPlugin != nullptr) {
      fs::copy_file(c.mPlugin, engine.mBin / "orvane_media.so");
    }
    engine.Start({});
    ASSERT_TRUE(engine.mProcess.WaitEnd(END_LIMIT));
    const std::string err = engine.Stderr();
    // The foreign plugin's entries abort: none was called.
    ASSERT_NE(engine.mProcess.ExitCode(), -1) << err;
    EXPECT_EQ(Count(err, "orvane_media.so"), 1u) << err;
    const std::string line = LineWith(err, "orvane_media.so");
    if (c.mPlugin == nullptr) {
      EXPECT_EQ(line, engine.MissingLine("orvane_media.so", MEDIA_WITHOUT));
    } else {
      EXPECT_EQ(line.rfind("orvane: orvane_media.so: " + std::string(c.mWhyStart), 0), 0u) << line;
      const std::string end = c.mWhyEnd + std::string("; ") + MEDIA_WITHOUT + "\n";
      EXPECT_EQ(line.size() >= end.size() ? line.substr(line.size() - end.size()) : line, end) << line;
    }
    // The line comes first; the error the movie start reports follows it.
    const size_t error = err.find("error 101520");
    EXPECT_EQ(error != std::string::npos, c.mError) << err;
    if (c.mError) {
      EXPECT_GT(error, err.find(line));
    } else {
      EXPECT_EQ(engine.mProcess.ExitCode(), 0);
    }
  }
}

// The E-mote library is loaded at the start: cut short, it is named and the
// game plays without it to its end.
TEST(PlayerPlugins, ACutEmoteLibraryIsNamedOnceAndTheGameGoesOn) {
  CopiedEngine engine;
  fs::copy_file(EMOTE_REAL_DRIVER, engine.mBin / EMOTE_DRIVER_LIBRARY);
  CopyCutInHalf(EMOTE_REAL_ADAPTER, engine.mBin / EMOTE_ADAPTER_LIBRARY);
  fixture::GameBuilder game;
  fixture::ScriptBuilder& main = game.Script(0);
  main.Label("SYSTEM_START");
  main.Command(CMD_EXIT);
  game.WritePacked(engine.mGame);
  engine.Start({});
  ASSERT_TRUE(engine.mProcess.WaitEnd(END_LIMIT));
  const std::string err = engine.Stderr();
  EXPECT_EQ(engine.mProcess.ExitCode(), 0) << err;
  EXPECT_EQ(Count(err, EMOTE_ADAPTER_LIBRARY), 1u) << err;
  EXPECT_EQ(LineWith(err, EMOTE_ADAPTER_LIBRARY), std::string("orvane: ") + EMOTE_ADAPTER_LIBRARY +
                                                      ": refused: it is not a whole shared library (cut short?); "
                                                      "E-mote characters stay empty\n");
}

// A FIFO where a plugin should be (the E-mote library, loaded at the start,
// or the media plugin, loaded by the first movie) would hold the loader's
// opening for ever: it is named, and the game plays to its end without it.
TEST(PlayerPlugins, AFifoWhereAPluginShouldBeIsNamedOnceAndTheGameGoesOn) {
  const struct {
    const char* mFile;
    const char* mWithout;
  } cases[] = {{EMOTE_ADAPTER_LIBRARY, "E-mote characters stay empty"}, {"orvane_media.so", MEDIA_WITHOUT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mFile);
    CopiedEngine engine;
    fs::copy_file(EMOTE_REAL_DRIVER, engine.mBin / EMOTE_DRIVER_LIBRARY);
    if (std::string(c.mFile) != EMOTE_ADAPTER_LIBRARY)
      fs::copy_file(EMOTE_REAL_ADAPTER, engine.mBin / EMOTE_ADAPTER_LIBRARY);
    ASSERT_EQ(mkfifo((engine.mBin / c.mFile).c_str(), 0644), 0);
    // The MCI player fails without a message of its own: the game goes on.
    WriteMovieGame(engine.mGame, MOVIE_BACKEND_MCI);
    engine.Start({});
    ASSERT_TRUE(engine.mProcess.WaitEnd(END_LIMIT)) << engine.Stderr();
    const std::string err = engine.Stderr();
    EXPECT_EQ(engine.mProcess.ExitCode(), 0) << err;
    EXPECT_EQ(Count(err, c.mFile), 1u) << err;
    EXPECT_EQ(LineWith(err, c.mFile),
              "orvane: " + std::string(c.mFile) + ": refused: it is not a regular file but a FIFO; " + c.mWithout + "\n");
  }
}

// The input dialog on a display without the toolkit's plugin: the line, and
// the script goes on with the answer of a cancelled dialog.
TEST(PlayerPlugins, TheInputDialogWithoutTheToolkitPluginSaysSoAndAnswersCancel) {
  VirtualDisplay display;
  if (display.Name().empty()) GTEST_SKIP() << "no Xvfb";
  CopiedEngine engine;
  fixture::GameBuilder game;
  fixture::ScriptBuilder& main = game.Script(0);
  main.Label("SYSTEM_START");
  main.Command(CMD_MESSAGE_BOX, {ExprArg(0, fixture::TextExpr("Player name")), ExprArg(16, fixture::IntExpr(1))});
  main.Command(CMD_EXIT);
  game.WritePacked(engine.mGame);
  engine.Start({{"ORVANE_UNATTENDED", ""}, {"LANG", "C"}}, display.Name());
  ASSERT_TRUE(engine.mProcess.WaitEnd(END_LIMIT)) << engine.Stderr();
  EXPECT_EQ(engine.mProcess.ExitCode(), 0);
  const std::string err = engine.Stderr();
  EXPECT_EQ(Count(err, "orvane_gtk.so"), 1u) << err;
  EXPECT_EQ(LineWith(err, "orvane_gtk.so"),
            engine.MissingLine("orvane_gtk.so",
                               "no desktop dialogs, popup menus or menu bars: boxes show as plain boxes, text input "
                               "dialogs answer Cancel"));
}

// How `cmake --install` is run: into a prefix of the test's own, or staged
// under DESTDIR (as a packager does) with the prefix the build was configured
// with or with another.
struct InstallWay {
  const char* mName;
  bool mPrefix;                // --prefix <root>/prefix, no DESTDIR
  const char* mDestdirPrefix;  // else DESTDIR=<root> and this --prefix; "" for the configured one
};

void PrintTo(const InstallWay& way, std::ostream* os) { *os << way.mName; }

class PlayerPluginsInstalled : public ::testing::TestWithParam<InstallWay> {};

// Where the install puts a folder it was configured with: an absolute one as
// it is, a relative one under the prefix, and all of it under DESTDIR.
fs::path Placed(const fs::path& destdir, const fs::path& prefix, const fs::path& folder) {
  const fs::path path = folder.is_absolute() ? folder : prefix / folder;
  return destdir.empty() ? path : fs::path(destdir.string() + path.string());
}

// The installed engine runs a game and maps its plugins from the plugin
// folder of the install, none from the build.
TEST_P(PlayerPluginsInstalled, TheEngineLoadsItsPluginsFromThePluginFolder) {
  const InstallWay& way = GetParam();
  test::TempDir dir;
  const fs::path root = dir.Path() / "root";
  fs::path destdir;
  fs::path prefix;
  std::string command;
  if (way.mPrefix) {
    // An absolute folder of the build would install outside the test's own.
    if (fs::path(ORVANE_INSTALL_BINDIR).is_absolute() || fs::path(ORVANE_INSTALL_PLUGIN_DIR).is_absolute())
      GTEST_SKIP() << "the build installs to absolute folders";
    prefix = root / "prefix";
    command = std::string("'") + ORVANE_CMAKE_COMMAND + "' --install '" + ORVANE_BUILD_FOLDER + "' --prefix '" +
              prefix.string() + "'";
  } else {
    destdir = root;
    prefix = *way.mDestdirPrefix != 0 ? way.mDestdirPrefix : ORVANE_INSTALL_PREFIX;
    command = "DESTDIR='" + root.string() + "' '" + ORVANE_CMAKE_COMMAND + "' --install '" + ORVANE_BUILD_FOLDER + "'";
    if (*way.mDestdirPrefix != 0) command += std::string(" --prefix '") + way.mDestdirPrefix + "'";
  }
  command += " > '" + (dir.Path() / "install.txt").string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(dir.Path() / "install.txt");
  const fs::path bin = Placed(destdir, prefix, ORVANE_INSTALL_BINDIR);
  const fs::path plugins = Placed(destdir, prefix, ORVANE_INSTALL_PLUGIN_DIR);
  std::set<std::string> installed;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) installed.insert(e.path().string());
  std::set<std::string> expected{(bin / "orvane").string()};
  for (const char* plugin : {"orvane_media.so", "orvane_gtk.so", "orvane_tray.so", "VORared.so", "emotedriver.so"})
    expected.insert((plugins / plugin).string());
  EXPECT_EQ(installed, expected);

  const fs::path game = dir.Path() / "game";
  fixture::GameBuilder g;
  fixture::ScriptBuilder& main = g.Script(0);
  main.Label("SYSTEM_START");
  main.Command(CMD_MOVIE_PLAY, {ExprArg(0, fixture::TextExpr("movie/a.mpg")), ExprArg(1, fixture::IntExpr(1))});
  main.Label("IDLE");
  main.Command(CMD_WAIT, {ExprArg(0, fixture::IntExpr(1))});
  main.Command(CMD_JUMP, {ExprArg(0, fixture::TextExpr("IDLE"), 3)});
  g.WritePacked(game);
  fs::create_directories(game / "movie");
  std::ofstream(game / "movie" / "a.mpg") << "not a movie";
  fixture::WriteFileBytes(game / "ovcfg.dat", fixture::BuildSettingsSlots({{0, MOVIE_BACKEND_MCI}}));

  std::map<std::string, std::string> env = PlayerEnvironment(PrivateRuntimeFolder(dir.Path()), dir.Path() / "data", "");
  env["ORVANE_GAME_DIR"] = game.string();
  Process engine;
  ASSERT_TRUE(StartUntilFirstFrame(engine, {(bin / "orvane").string()}, env, dir.Path() / "out.txt",
                                   dir.Path() / "err.txt", std::chrono::seconds(30)))
      << ReadFile(dir.Path() / "err.txt");
  const std::string maps = ReadFile(fs::path("/proc") / std::to_string(engine.mPid) / "maps");
  kill(engine.mPid, SIGTERM);
  ASSERT_TRUE(engine.WaitEnd(END_LIMIT));
  // The movie was tried before the first frame, and the E-mote library is
  // loaded at the start.
  EXPECT_NE(maps.find((plugins / "orvane_media.so").string()), std::string::npos) << maps;
  EXPECT_NE(maps.find((plugins / "VORared.so").string()), std::string::npos) << maps;
  EXPECT_EQ(maps.find(std::string(ORVANE_BUILD_FOLDER) + "/"), std::string::npos) << maps;
  EXPECT_EQ(ReadFile(dir.Path() / "err.txt").find("orvane: orvane_"), std::string::npos)
      << ReadFile(dir.Path() / "err.txt");
}

INSTANTIATE_TEST_SUITE_P(Installs, PlayerPluginsInstalled,
                         ::testing::Values(InstallWay{"IntoAPrefix", true, ""},
                                           InstallWay{"UnderDestdirWithTheConfiguredPrefix", false, ""},
                                           InstallWay{"UnderDestdirWithAnotherPrefix", false, "/opt/orvane"}),
                         [](const ::testing::TestParamInfo<InstallWay>& info) { return info.param.mName; });

}  // namespace
}  // namespace orv::e2e
