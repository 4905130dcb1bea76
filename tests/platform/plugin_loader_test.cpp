// Plugins: found beside the executable or in the folder an install puts
// them, their tables taken only with the engine's version and size and no
// empty entry, and whatever is wrong named on stderr once per run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/engine_state.h"
#include "platform/fs.h"
#include "platform/library.h"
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
  void Put(const char* built, const fs::path& folder) {
    fs::create_directories(folder);
    fs::copy_file(built, folder / TEST_PLUGIN.mFile, fs::copy_options::overwrite_existing);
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
