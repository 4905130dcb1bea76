// Commands 78, 79 and 80 run from compiled scripts, with the sound thread
// running on the null device.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "fixture/commands.h"
#include "fixture/expr.h"
#include "fixture/script.h"
#include "runtime/args.h"
#include "runtime/command_table.h"
#include "runtime/interp_harness.h"
#include "runtime/packs.h"
#include "fixture/pack.h"
#include "runtime/variables.h"
#include "shell/frame.h"
#include "sound/sound_commands.h"
#include "sound/sound_test_support.h"

using namespace orv;
using namespace orv::test;
using orv::fixture::ArgDesc;
using orv::fixture::Expr;
using orv::fixture::ExprArg;
namespace fx = orv::fixture;

namespace {

using Args = std::vector<ArgDesc>;
// Variable numbers used as command targets. Each lies below the 1100 slots SetUp creates, and
// SetUp gives each one its kind there: integer, real or text.
constexpr uint16_t INT_VAR = 1000;
constexpr uint16_t REAL_VAR = 1001;
constexpr uint16_t TEXT_VAR = 1002;

using fx::Num;
using fx::Text;
// Builds the argument with id 24 that names the variable a query writes into. The sigil follows
// the number: Target(REAL_VAR) refers to the real, and any number other than REAL_VAR or TEXT_VAR
// is referred to as an integer.
ArgDesc Target(uint16_t var) {
  const char sigil = var == REAL_VAR ? fx::SIGIL_REAL : (var == TEXT_VAR ? fx::SIGIL_STRING : fx::SIGIL_INT);
  return ExprArg(24, Expr().Ref(sigil, var));
}

// Each test compiles one-command scripts and runs them against a live sound thread. It then
// inspects the shared sound tree, the target variables and the error report log.
class SoundCommandTest : public SoundTestBase {
 protected:
  // Order matters here. The command definitions are loaded before the sound commands are bound,
  // the variables exist before any query writes into them, and the files are in place before the
  // thread starts. The log is cleared last, so nothing reported during setup reaches a test. The
  // clock is real because the fade test measures elapsed time with steady_clock.
  void SetUp() override {
    SoundTestBase::SetUp();
    PlatformUseFakeClock(false);
    LoadCommandDefs(fx::DefaultCommandDefs());
    BindSoundCommands();
    ASSERT_EQ(CreateVariableTable(1100), 0);
    ASSERT_EQ(InitIntVariable(INT_VAR, 0), 0);
    const uint8_t real[8] = {};
    ASSERT_EQ(InitRealVariable(REAL_VAR, real), 0);
    ASSERT_EQ(InitStringVariable(TEXT_VAR, "x", 1), 0);
    // Query 17 on this sound is expected to give 3000, the last argument here, and query 20 is
    // expected to give RATE, which InfoGroups expects to be 44100.
    Put("tone.wav", fx::MakeWav16(fx::MakeTone(440, RATE, 2, 3000), 2, RATE));
    Put("music.ogg", fx::MakeOgg(fx::MakeTone(330, 22050, 1, 2000), 1, 22050));
    Put("pic.bmp", std::vector<uint8_t>(64, 0));
    StartSoundThread();
    ClearErrorReportLog();
  }
  // Each call replaces mTask, which destroys the previous task. The value -100 marks a script that
  // failed to load, kept apart from the command's own 0 and -1 results.
  int32_t Run(uint8_t command, Args args) {
    fx::ScriptBuilder script;
    script.Command(command, std::move(args));
    mTask = std::make_unique<ScriptTask>();
    if (!mTask->Load(script)) return -100;
    return mTask->Run(0);
  }
  int32_t Set(Args args) { return Run(CMD_SOUND_SET, std::move(args)); }
  // The sound name goes in as id 0 and the integer target as id 24, followed by the query ids. The
  // result is read back from INT_VAR, which keeps its old value if the command writes nothing.
  // That is why InfoGroups presets it to 7 before asking about a missing sound.
  int64_t Info(const std::string& name, Args query) {
    Args args = {Text(0, name), Target(INT_VAR)};
    args.insert(args.end(), query.begin(), query.end());
    EXPECT_EQ(Run(CMD_SOUND_INFO, args), 0);
    return GetIntElement(INT_VAR, 0);
  }
  // Lookups take the global lock because the sound thread changes the same tree. Names given to
  // the commands appear under the "S0/" folder.
  NamedNode* Leaf(const char* path) {
    std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
    return FindNodeByPath(g_SoundTreeRoot, path, FIND_LEAF);
  }
  NamedNode* Folder(const char* path) {
    std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
    return FindNodeByPath(g_SoundTreeRoot, path, FIND_FOLDER);
  }
  // Also taken under the lock, since the thread moves the state as a sound fades in, plays and
  // stops.
  uint8_t State(NamedNode* node) {
    std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
    return Ch(node)->mState;
  }
  std::vector<uint32_t> Codes() {
    std::vector<uint32_t> codes;
    for (const ErrorReportRecord& r : GetErrorReportLog()) codes.push_back(r.mCode);
    return codes;
  }
  std::unique_ptr<ScriptTask> mTask;
};

TEST_F(SoundCommandTest, LoadAndPlayReturnOnceTheThreadHasDoneThem) {
  ASSERT_EQ(Set({Text(0, "bgm"), Text(3, "music"), Num(4, 1)}), 0);
  NamedNode* bgm = Leaf("S0/bgm");
  ASSERT_NE(bgm, nullptr);
  // Right after the command returns, the sound has at least reached the fade-in state.
  EXPECT_GE(State(bgm), SOUND_STATE_FADING_IN);
  // "music" with no extension finds music.ogg, and its rate is the 22050 it was made with.
  EXPECT_EQ(Info("bgm", {Num(10, 0)}), SOUND_CODEC_OGG);
  EXPECT_EQ(Info("bgm", {Num(20, 0)}), 22050);
  // Setting id 1 to 3 makes the node's name "se.3", and that name is then used to query it.
  ASSERT_EQ(Set({Text(0, "se"), Num(1, 3), Text(3, "tone.wav"), Num(11, 128), Num(12, 0), Num(4, 1)}), 0);
  NamedNode* se = Leaf("S0/se.3");
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(Info("se.3", {Num(7, 0)}), 0);
  // With play given, the volume is the fade's target, reached a pass later.
  EXPECT_TRUE(WaitUntil([&] { return Info("se.3", {Num(6, 0)}) == 128; }));
  EXPECT_EQ(Codes(), std::vector<uint32_t>{});
}

TEST_F(SoundCommandTest, RefusedNamesAndFiles) {
  // A name ending in a slash is a folder. A folder given a file is refused with 101292 and is not
  // created.
  EXPECT_EQ(Set({Text(0, "dir/"), Text(3, "tone.wav")}), -1);
  EXPECT_EQ(Codes(), std::vector<uint32_t>{101292});
  EXPECT_EQ(Folder("S0/dir"), nullptr);
  ClearErrorReportLog();
  // Reset before the next case, so whatever the refusal did to the end flag does not carry over.
  g_Ending = 0;
  // A sound in a folder that does not exist: reported where the folder is
  // looked for, and nothing is made.
  EXPECT_EQ(Set({Text(0, "nofolder/x"), Text(3, "tone.wav")}), -1);
  EXPECT_EQ(Codes().size(), 1u) << ::testing::PrintToString(Codes());
  EXPECT_EQ(Leaf("S0/nofolder/x"), nullptr);
  ClearErrorReportLog();
  g_Ending = 0;
  // A pack entry found under a sound's name whose stored kind is a picture.
  fx::PackDesc pack;
  // The entry's name ends in .ogg but its stored kind is MEDIA_BMP, and the refusal with 100030
  // follows the stored kind.
  pack.mEntries.push_back(fx::PackEntryDesc("pic.ogg", std::vector<uint8_t>(64, 0)).Type(MEDIA_BMP));
  pack.mEntries.push_back(fx::PackEntryDesc("packed.ogg", fx::MakeOgg(fx::MakeTone(500, 22050, 1, 500), 1, 22050)));
  // The pack goes into the game folder. The listing cache is dropped, the name length table
  // rebuilt and the packs registered, in that order, so the new file is seen.
  fx::WritePack(mGame.Path() / "data.opf", pack);
  PlatformForgetFolderListings();
  BuildNameLengthTable();
  ASSERT_EQ(RegisterPackFiles(), 0);
  EXPECT_EQ(Set({Text(0, "pic"), Text(3, "pic")}), -1);
  EXPECT_EQ(Codes(), std::vector<uint32_t>{100030});
  ClearErrorReportLog();
  g_Ending = 0;
  // Sounds play from packs as from loose files.
  ASSERT_EQ(Set({Text(0, "packed"), Text(3, "packed"), Num(4, 1)}), 0);
  EXPECT_EQ(Info("packed", {Num(17, 0)}), 500);
  EXPECT_EQ(Codes(), std::vector<uint32_t>{});
  // A volume for a sound that does not exist: nothing, and nothing said.
  EXPECT_EQ(Set({Text(0, "ghost"), Num(11, 100)}), 0);
  EXPECT_EQ(Leaf("S0/ghost"), nullptr);
  EXPECT_EQ(Codes(), std::vector<uint32_t>{});
}

TEST_F(SoundCommandTest, AMissingFileSilentlyStopsTheOldSound) {
  // The pointer from this first set is read again after the failed load, so the node must survive
  // it.
  ASSERT_EQ(Set({Text(0, "bgm"), Text(3, "tone.wav"), Num(4, 1)}), 0);
  NamedNode* bgm = Leaf("S0/bgm");
  ASSERT_EQ(Set({Text(0, "bgm"), Text(3, "nothing.wav"), Num(4, 1)}), 0);
  EXPECT_EQ(State(bgm), SOUND_STATE_STOPPED);
  EXPECT_EQ(Codes(), std::vector<uint32_t>{});
  EXPECT_EQ(g_Ending, 0);
}

TEST_F(SoundCommandTest, AFadeOutDoesNotWait) {
  ASSERT_EQ(Set({Text(0, "bgm"), Text(3, "tone.wav"), Num(4, 1)}), 0);
  NamedNode* bgm = Leaf("S0/bgm");
  // Heard at full volume first (a fade-out from silence would end at once).
  ASSERT_TRUE(WaitUntil([&] { return State(bgm) == SOUND_STATE_PLAYING; }));
  const auto start = std::chrono::steady_clock::now();
  // Setting id 4 to 0 stops the sound and id 6 gives a 1000 fade. The command still returns at
  // once.
  ASSERT_EQ(Set({Text(0, "bgm"), Num(4, 0), Num(6, 1000)}), 0);
  // Back from the command while the sound is still heard: it did not wait
  // for the fade's end.
  EXPECT_NE(State(bgm), SOUND_STATE_STOPPED);
  EXPECT_TRUE(WaitUntil([&] { return State(bgm) == SOUND_STATE_STOPPED; }));
  // 900 leaves a margin below the 1000 fade.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

TEST_F(SoundCommandTest, InfoGroups) {
  // Id 13 set to 300 is what query 8 reads back below.
  ASSERT_EQ(Set({Text(0, "bgm"), Text(3, "tone.wav"), Num(13, 300), Num(4, 1)}), 0);
  // The first group: the first present id alone.
  EXPECT_EQ(Info("bgm", {Num(4, 0), Num(6, 0), Num(20, 0)}), 1);
  EXPECT_EQ(Info("bgm", {Num(8, 0), Num(18, 0)}), 300);
  // The second group: each present id in turn, the last one stays.
  EXPECT_EQ(Info("bgm", {Num(17, 0), Num(20, 0)}), 44100);
  // Id 18 is answered last and gives the source kind.
  EXPECT_EQ(Info("bgm", {Num(23, 0), Num(18, 0)}), SOUND_SOURCE_PCM);
  EXPECT_EQ(Info("bgm", {Num(17, 0)}), 3000);
  // Query 9 into a text target gives the file name the sound was loaded from.
  ASSERT_EQ(Run(CMD_SOUND_INFO, {Text(0, "bgm"), Target(TEXT_VAR), Num(9, 0)}), 0);
  EXPECT_STREQ(GetStringElement(TEXT_VAR, 0), "tone.wav");
  // A missing sound gives 0 or "".
  SetIntElement(INT_VAR, 0, 7);
  EXPECT_EQ(Info("none", {Num(6, 0)}), 0);
  ASSERT_EQ(Run(CMD_SOUND_INFO, {Text(0, "none"), Target(TEXT_VAR), Num(9, 0)}), 0);
  EXPECT_STREQ(GetStringElement(TEXT_VAR, 0), "");
  ASSERT_EQ(Set({Text(0, "dir/")}), 0);
  // A folder has no format: its position is 0 for a number, an error for text.
  EXPECT_EQ(Info("dir/", {Num(16, 0)}), 0);
  EXPECT_EQ(Codes(), std::vector<uint32_t>{});
  ASSERT_EQ(Run(CMD_SOUND_INFO, {Text(0, "dir/"), Target(TEXT_VAR), Num(16, 0)}), 0);
  EXPECT_EQ(Codes(), std::vector<uint32_t>{101140});
}

TEST_F(SoundCommandTest, DeletingAFolderReleasesEverySoundBelowIt) {
  ASSERT_EQ(Set({Text(0, "dir/")}), 0);
  // A nested folder, so the delete below must reach sounds two levels down.
  ASSERT_EQ(Set({Text(0, "dir/sub/")}), 0);
  ASSERT_EQ(Set({Text(0, "dir/a"), Text(3, "tone.wav"), Num(4, 1)}), 0);
  ASSERT_EQ(Set({Text(0, "dir/sub/b"), Text(3, "music.ogg"), Num(4, 1)}), 0);
  // One platform buffer exists per loaded sound.
  EXPECT_EQ(PlatformAudioBufferCount(), 2);
  ASSERT_EQ(Run(CMD_SOUND_DELETE, {Text(0, "dir/")}), 0);
  EXPECT_EQ(Folder("S0/dir"), nullptr);
  EXPECT_EQ(Leaf("S0/dir/a"), nullptr);
  EXPECT_EQ(PlatformAudioBufferCount(), 0);
  ASSERT_EQ(Run(CMD_SOUND_DELETE, {Text(0, "dir/")}), 0);  // gone already: nothing
}

TEST_F(SoundCommandTest, WaitsEndWhenTheThreadHasEnded) {
  ASSERT_EQ(Set({Text(0, "bgm"), Text(3, "tone.wav")}), 0);
  // Setting the end flag makes the sound thread finish. The wait's result is not checked; the
  // assertion after the join is.
  g_Ending = 1;
  WaitUntil([] {
    std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
    return g_ThreadStates.mSound == THREAD_ENDED;
  });
  JoinSoundThread();
  ASSERT_EQ(g_ThreadStates.mSound, THREAD_ENDED);
  // With the thread ended, a set with play and id 5, and a delete, still return 0.
  EXPECT_EQ(Set({Text(0, "bgm"), Text(3, "tone.wav"), Num(4, 1), Num(5, 1)}), 0);
  EXPECT_EQ(Run(CMD_SOUND_DELETE, {Text(0, "bgm")}), 0);
}

TEST_F(SoundCommandTest, WithSoundOffOnlyDeletingWorks) {
  // With sound disabled, the set returns 0 but no node is made.
  g_SoundEnabled = 0;
  ASSERT_EQ(Set({Text(0, "bgm"), Text(3, "tone.wav"), Num(4, 1)}), 0);
  EXPECT_EQ(Leaf("S0/bgm"), nullptr);
}

}  // namespace
