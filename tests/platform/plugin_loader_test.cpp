// Plugins: found beside the executable or in the folder an install puts
// them, their files mapped only when whole, their tables taken only with the
// engine's version and size and no empty entry, and whatever is wrong named
// on stderr once per run.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/engine_state.h"
#include "fixture/files.h"
#include "platform/fs.h"
#include "platform/library.h"
#include "platform/plugins/gtk_table.h"
#include "platform/plugins/media_table.h"
#include "platform/plugins/test_plugin_table.h"
#include "support/test_support.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

constexpr PluginDesc TEST_PLUGIN = {"test_plugin.so", TEST_PLUGIN_SYMBOL, TEST_PLUGIN_VERSION, "tests go without it"};

class PluginLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Bin());
    NewRun();
  }
  // A fresh run of the engine at <root><bindir>/orvane, as staged by DESTDIR.
  void NewRun() {
    ResetEngineForTest();
    PlatformSetExecutablePath((Bin() / "orvane").string());
  }
  void TearDown() override {
    PlatformSetExecutablePath("");
    ResetEngineForTest();
  }
  fs::path Bin() const { return test::StagedBinFolder(mRoot.Path()); }
  fs::path Installed() const { return test::StagedPluginFolder(mRoot.Path()); }
  // A new file: one written over in place could still be mapped.
  void Put(const char* built, const fs::path& folder, const char* name = TEST_PLUGIN.mFile) {
    fs::create_directories(folder);
    fs::remove(folder / name);
    fs::copy_file(built, folder / name);
  }
  // Opens the plugin twice, as two users of it would; what stderr got.
  std::string OpenTwice(const TestPluginTable** table) {
    testing::internal::CaptureStderr();
    *table = PlatformOpenPluginTable<TestPluginTable>(TEST_PLUGIN);
    const TestPluginTable* again = PlatformOpenPluginTable<TestPluginTable>(TEST_PLUGIN);
    EXPECT_EQ(again, *table);
    return testing::internal::GetCapturedStderr();
  }
  test::TempDir mRoot;
};

TEST_F(PluginLoader, ATableOfAnotherBuildIsRefusedWithOneLineAndNothingCalled) {
  // The refused variants abort in every entry: a call would end the test.
  struct Case {
    const char* mBuilt;
    std::string mWhy;
  };
  const Case cases[] = {
      {TEST_PLUGIN_WRONG_VERSION, "refused: its interface version is 0x8, this engine's 0x7 (a plugin of another build)"},
      {TEST_PLUGIN_SHORT_TABLE, "refused: its table has 24 bytes, this engine's 32 (a plugin of another build)"},
      {TEST_PLUGIN_EMPTY_ENTRY, "refused: entry 2 of its table is empty"},
      {TEST_PLUGIN_OTHER_BUILD_MEDIA, "refused: it does not export orvane_test_table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mBuilt);
    NewRun();
    Put(c.mBuilt, Bin());
    const TestPluginTable* table = nullptr;
    const std::string err = OpenTwice(&table);
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(err, "orvane: test_plugin.so: " + c.mWhy + "; tests go without it\n");
  }
}

bool Mapped(const fs::path& file) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find(file.string()) != std::string::npos) return true;
  return false;
}

TEST_F(PluginLoader, ACutFileIsRefusedWithOneLineBeforeTheLoaderMapsIt) {
  // Mapped, the missing part of a segment kills the process at its first
  // touch.
  const std::vector<uint8_t> whole = fixture::ReadFileBytes(TEST_PLUGIN_GOOD);
  const uint64_t lastLoad = test::EndOfLastLoad(whole);
  ASSERT_GT(lastLoad, 0u);
  ASSERT_LE(lastLoad, whole.size());
  // Cuts in the headers, in each segment and at the last byte of the last;
  // what follows the segments is the same small part of any library.
  for (const uint64_t size : {lastLoad * 2 / 100, lastLoad * 10 / 100, lastLoad * 40 / 100, lastLoad * 75 / 100,
                              lastLoad - 1}) {
    SCOPED_TRACE(size);
    NewRun();
    const fs::path cut = Bin() / TEST_PLUGIN.mFile;
    fs::remove(cut);
    fixture::WriteFileBytes(cut, std::vector<uint8_t>(whole.begin(), whole.begin() + size));
    const TestPluginTable* table = nullptr;
    EXPECT_EQ(OpenTwice(&table),
              "orvane: test_plugin.so: refused: it is not a whole shared library (cut short?); tests go without it\n");
    EXPECT_EQ(table, nullptr);
    EXPECT_FALSE(Mapped(cut));
  }
}

// A FIFO, a socket, a device or a folder where the plugin should be: the
// loader would wait for ever on the FIFO's opening, and make no library of
// the others. Each is named before anything opens it.
TEST_F(PluginLoader, APathThatIsNoRegularFileIsRefusedBeforeAnythingOpensIt) {
  const fs::path path = Bin() / TEST_PLUGIN.mFile;
  struct Case {
    const char* mKind;
    std::function<bool()> mMake;
  };
  const Case cases[] = {
      {"a FIFO", [&] { return mkfifo(path.c_str(), 0644) == 0; }},
      {"a socket",
       [&] {
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         if (path.string().size() >= sizeof address.sun_path) return false;
         std::strcpy(address.sun_path, path.c_str());
         const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         if (fd >= 0) close(fd);
         return bound;
       }},
      {"a device", [&] { return symlink("/dev/zero", path.c_str()) == 0; }},
      {"a folder", [&] { return fs::create_directory(path); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mKind);
    NewRun();
    fs::remove_all(path);
    ASSERT_TRUE(c.mMake());
    const TestPluginTable* table = nullptr;
    EXPECT_EQ(OpenTwice(&table), "orvane: test_plugin.so: refused: it is not a regular file but " +
                                     std::string(c.mKind) + "; tests go without it\n");
    EXPECT_EQ(table, nullptr);
  }
  fs::remove_all(path);
}

// The real media and GTK plugins, and the same built with the standard
// library's old string ABI: the same build stamp, but strings of another
// layout cross their tables.
TEST_F(PluginLoader, APluginWhoseCrossingTypesDifferIsRefusedWithOneLine) {
  constexpr PluginDesc MEDIA = {MEDIA_PLUGIN_NAME, MEDIA_TABLE_SYMBOL, MEDIA_ABI_VERSION, "no movies"};
  constexpr PluginDesc GTK = {GTK_PLUGIN_NAME, GTK_TABLE_SYMBOL, GTK_ABI_VERSION, "no dialogs"};
  // Unloaded again, the toolkit's libraries leave blocks of their own that
  // the leak check calls lost. The engine never unloads them (its plugin
  // stays open for the run), and this test keeps them too.
  static PlatformLibrary* const toolkit = PlatformOpenLibrary(ORVANE_GTK_PLUGIN);
  ASSERT_NE(toolkit, nullptr);
  struct Case {
    const char* mBuilt;
    bool mTaken;
  };
  for (const Case& c : {Case{ORVANE_MEDIA_PLUGIN, true}, Case{ORVANE_MEDIA_OLD_ABI, false},
                        Case{ORVANE_GTK_PLUGIN, true}, Case{ORVANE_GTK_OLD_ABI, false}}) {
    SCOPED_TRACE(c.mBuilt);
    NewRun();
    const bool media = std::string(c.mBuilt).find("media") != std::string::npos;
    const PluginDesc& desc = media ? MEDIA : GTK;
    Put(c.mBuilt, Bin(), desc.mFile);
    testing::internal::CaptureStderr();
    PlatformLibrary* library = nullptr;
    const void* table = media ? static_cast<const void*>(PlatformOpenPluginTable<MediaTable>(desc, &library))
                              : static_cast<const void*>(PlatformOpenPluginTable<GtkTable>(desc, &library));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(table != nullptr, c.mTaken);
    if (c.mTaken) {
      EXPECT_EQ(err, "");
      PlatformCloseLibrary(library);
      continue;
    }
    // The plugin's own version is whatever its compiler made of its types.
    char engine[80];
    std::snprintf(engine, sizeof engine, ", this engine's %#x (a plugin of another build); ", desc.mVersion);
    const std::string start = "orvane: " + std::string(desc.mFile) + ": refused: its interface version is 0x";
    EXPECT_EQ(err.rfind(start, 0), 0u) << err;
    EXPECT_NE(err.find(engine + std::string(desc.mWithout) + "\n", start.size()), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  }
}

TEST_F(PluginLoader, AMissingOrUnloadableFileIsNamedOnce) {
  const TestPluginTable* table = nullptr;
  std::string err = OpenTwice(&table);
  EXPECT_EQ(table, nullptr);
  // The build folder of the tests is not looked in for this one.
  EXPECT_EQ(err, "orvane: test_plugin.so: not found (looked in " + Bin().string() + ", " + Installed().string() +
                     "); tests go without it\n");

  NewRun();
  fs::create_directories(Installed());
  std::ofstream(Installed() / TEST_PLUGIN.mFile) << "not a library";
  err = OpenTwice(&table);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(err.rfind("orvane: test_plugin.so: cannot be loaded: " + (Installed() / TEST_PLUGIN.mFile).string(), 0), 0u)
      << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
}

TEST_F(PluginLoader, AGoodTableIsTakenFromBesideTheExecutableOrTheInstallFolder) {
  for (const fs::path& folder : {Bin(), Installed()}) {
    SCOPED_TRACE(folder);
    NewRun();
    fs::remove(Bin() / TEST_PLUGIN.mFile);
    Put(TEST_PLUGIN_GOOD, folder);
    testing::internal::CaptureStderr();
    PlatformLibrary* library = nullptr;
    const TestPluginTable* table = PlatformOpenPluginTable<TestPluginTable>(TEST_PLUGIN, &library);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_NE(table, nullptr);
    static const int32_t host = 40;
    table->attach(&host);
    EXPECT_EQ(table->add_host(2), 42);
    // Closed, so that the next load of a file at this path loads it anew.
    PlatformCloseLibrary(library);
  }
  // The first folder that holds the file is the one used: a refused one
  // beside the executable is not passed over for a good one elsewhere.
  NewRun();
  Put(TEST_PLUGIN_WRONG_VERSION, Bin());
  const TestPluginTable* table = nullptr;
  EXPECT_NE(OpenTwice(&table), "");
  EXPECT_EQ(table, nullptr);
}

}  // namespace
}  // namespace orv
