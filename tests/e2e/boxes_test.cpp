// The real orvane executable, started as a player starts it: what a failed
// start or a script error shows (the box on a display, one line on stderr),
// how long it takes to end, its exit status, and that an end signal ends it
// even while a box is open, without leaving any process behind.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e/engine_process.h"
#include "fixture/expr.h"
#include "fixture/game.h"
#include "fixture/images.h"
#include "fixture/pack.h"
#include "runtime/command_table.h"
#include "runtime/file_search.h"
#include "support/test_support.h"

namespace orv::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A player waits 2 s at most.
constexpr auto END_LIMIT = PlayerWaits(std::chrono::seconds(2));
// Generous: the first desktop dialog of a process loads the toolkit.
constexpr auto DIALOG_LIMIT = std::chrono::seconds(15);

// A game whose start script fails on source line 7 of "main.txt": a jump to
// a label that does not exist.
fixture::GameBuilder FailingGame(bool scriptThread, bool debug) {
  fixture::GameBuilder game;
  game.Settings().mScriptThreadMode = scriptThread ? 1 : 0;
  game.Settings().mDebugMode = debug ? 1 : 0;
  game.SetScriptSourceName(0, "main.txt");
  fixture::ScriptBuilder& main = game.Script(0);
  main.Label("SYSTEM_START");
  main.Command(CMD_WAIT, {fixture::ExprArg(0, fixture::IntExpr(2))}, 0, 5);
  main.Command(CMD_JUMP, {fixture::ExprArg(0, fixture::TextExpr("nowhere"), 3)}, 0, 7);
  return game;
}

struct EngineRun {
  test::TempDir mDir;
  fs::path mGame = mDir.Path() / "game";
  fs::path mOut = mDir.Path() / "stdout.txt";
  fs::path mErr = mDir.Path() / "stderr.txt";
  fs::path mReport = mDir.Path() / "dialog.txt";
  Process mProcess;

  std::map<std::string, std::string> Environment(const std::string& display) const {
    std::map<std::string, std::string> env = {{"ORVANE_GAME_DIR", mGame.string()},
                                              {"SDL_AUDIODRIVER", "dummy"},
                                              {"XDG_RUNTIME_DIR", PrivateRuntimeFolder(mDir.Path())}};
    if (display.empty()) {
      env["SDL_VIDEODRIVER"] = "offscreen";
    } else {
      env["DISPLAY"] = display;
      env["SDL_VIDEODRIVER"] = "x11";
      // Japanese must show whatever the locale.
      env["LANG"] = "C";
      env["LC_ALL"] = "C";
      env["ORVANE_DIALOG_REPORT"] = mReport.string();
      // The desktop toolkit keeps caches for the life of the process.
      env["ASAN_OPTIONS"] = "detect_leaks=0";
    }
    return env;
  }
  void StartEngine(const std::map<std::string, std::string>& env, const char* argument = nullptr) {
    std::vector<std::string> args = {ORVANE_EXECUTABLE};
    if (argument != nullptr) args.push_back(argument);
    // A copy of the engine that starts at the same instant (another test)
    // makes this one leave at once, saying nothing, with status 0: start
    // again then.
    for (int attempt = 0; attempt < 5; ++attempt) {
      ASSERT_TRUE(StartProcess(mProcess, args, env, mOut, mErr)) << "cannot start " << args[0];
      if (!mProcess.WaitEnd(std::chrono::milliseconds(50))) return;
      if (mProcess.ExitCode() != 0 || !Stderr().empty()) return;
      mProcess = Process();
    }
  }
  std::string Stderr() const { return ReadFile(mErr); }
  // Waits for the dialog's own report of what it shows.
  std::string DialogReport() const {
    const auto until = Clock::now() + DIALOG_LIMIT;
    while (Clock::now() < until) {
      if (fs::exists(mReport)) return ReadFile(mReport);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }
};

// A folder without packs and without the compiler tool: the library notice,
// its own lines after a blank line so that the reason before it stands out.
const std::string LICENCE_LINE = "orvane: License Information:\n\n■ライセンスについて\n\n本ソフトウェア";
const std::string FAILING_LINE_LINE =
    "orvane: ORVANE Debug Info.: error 108180 in main.txt line 7: ラベル[nowhere]が見つかりません。\n";

// Without a display nothing waits for an answer: the start fails at once
// with the reason on stderr and a failure status.
TEST(PlayerBoxes, HeadlessStartWithoutAGameEndsAtOnce) {
  enum Game { EMPTY_FOLDER, MISSING, A_FILE };
  for (Game game : {EMPTY_FOLDER, MISSING, A_FILE}) {
    SCOPED_TRACE(game == EMPTY_FOLDER ? "empty folder" : game == MISSING ? "missing folder" : "a file");
    EngineRun run;
    if (game == EMPTY_FOLDER) fs::create_directories(run.mGame);
    if (game == A_FILE) {
      fs::create_directories(run.mGame.parent_path());
      std::ofstream(run.mGame) << "not a game";
    }
    run.StartEngine(run.Environment(""));
    ASSERT_TRUE(run.mProcess.WaitEnd(END_LIMIT)) << "still running after 2 s";
    EXPECT_EQ(run.mProcess.ExitCode(), 1);
    const std::string err = run.Stderr();
    EXPECT_NE(err.find("orvane: no game in " + run.mGame.string() + " (the folder ORVANE_GAME_DIR names)"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("\"ovbin\""), std::string::npos) << err;
    EXPECT_NE(err.find("\".opf\""), std::string::npos) << err;
    EXPECT_EQ(err.find("which does not exist") != std::string::npos, game == MISSING) << err;
    EXPECT_EQ(err.find("which is not a folder") != std::string::npos, game == A_FILE) << err;
    // Without packs and without the compiler tool the start ends with the
    // library notice.
    EXPECT_NE(err.find("system/DIZar/DIZar.exe"), std::string::npos) << err;
    EXPECT_NE(err.find(LICENCE_LINE), std::string::npos) << err;
  }
}

// The licence notice ends the run too, but as a success.
TEST(PlayerBoxes, HeadlessLicenceNoticeEndsWithSuccess) {
  EngineRun run;
  fs::create_directories(run.mGame);
  run.StartEngine(run.Environment(""), "/info");
  ASSERT_TRUE(run.mProcess.WaitEnd(END_LIMIT)) << "still running after 2 s";
  EXPECT_EQ(run.mProcess.ExitCode(), 0);
  EXPECT_NE(run.Stderr().find(LICENCE_LINE), std::string::npos) << run.Stderr();
}

// A script error names its code, file and line and gives the game's own
// text (not the internal-error text); the run ends with a failure status.
TEST(PlayerBoxes, HeadlessScriptErrorNamesFileAndLine) {
  for (bool scriptThread : {false, true}) {
    SCOPED_TRACE(scriptThread ? "script thread" : "main thread");
    EngineRun run;
    FailingGame(scriptThread, false).WritePacked(run.mGame);
    run.StartEngine(run.Environment(""));
    ASSERT_TRUE(run.mProcess.WaitEnd(std::chrono::seconds(10)));
    EXPECT_EQ(run.mProcess.ExitCode(), 1);
    const std::string err = run.Stderr();
    EXPECT_NE(err.find(FAILING_LINE_LINE), std::string::npos) << err;
    EXPECT_EQ(err.find("no game in"), std::string::npos) << err;
  }
}

// Without a sound card the sound library's own complaints stay unsaid: the
// engine's one line is what the player reads.
TEST(PlayerBoxes, NoSoundCardIsOneLineOfOurs) {
  EngineRun run;
  fixture::GameBuilder game = FailingGame(false, false);
  game.Settings().mSoundOn = 1;
  game.WritePacked(run.mGame);
  auto env = run.Environment("");
  env["SDL_AUDIODRIVER"] = "alsa";
  run.StartEngine(env);
  ASSERT_TRUE(run.mProcess.WaitEnd(std::chrono::seconds(10)));
  const std::string err = run.Stderr();
  if (err.find("orvane: no sound device") == std::string::npos) GTEST_SKIP() << "this machine has a sound card";
  EXPECT_EQ(err.find("ALSA lib"), std::string::npos) << err;
}

// The lines the engine itself wrote to stderr.
std::vector<std::string> EngineLines(const std::string& err) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < err.size()) {
    size_t end = err.find('\n', at);
    if (end == std::string::npos) end = err.size();
    if (err.compare(at, 8, "orvane: ") == 0) lines.push_back(err.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// A game that does what body says at its start and then idles.
fixture::GameBuilder GameStartingWith(const std::function<void(fixture::ScriptBuilder&)>& body) {
  fixture::GameBuilder game;
  fixture::ScriptBuilder& s = game.Script(0);
  s.Label("SYSTEM_START");
  body(s);
  s.Label("idle");
  s.Command(CMD_WAIT, {fixture::ExprArg(0, fixture::IntExpr(1))});
  s.Command(CMD_JUMP, {fixture::ExprArg(0, fixture::TextExpr("idle"), 3)});
  return game;
}

// A picture that cannot be decoded ends the game as an error: one line that
// names the file, and a failure status.
TEST(PlayerBoxes, HeadlessUndecodablePictureSaysWhichAndFails) {
  fixture::GameBuilder game = GameStartingWith([](fixture::ScriptBuilder& s) {
    s.Command(CMD_LAYER_SET, {fixture::ExprArg(0, fixture::TextExpr("bg")), fixture::ExprArg(6, fixture::IntExpr(1)),
                              fixture::ExprArg(33, fixture::TextExpr("image\\bad"))});
  });
  fixture::OcgDesc ocg;
  ocg.mWidth = 16;
  ocg.mHeight = 16;
  ocg.mBgra = fixture::ToBgraBytes(fixture::MakeTestPattern(16, 16, 8, true));
  ocg.mCompression = fixture::OCG_ZLIB;
  ocg.mCorruptStream1 = true;
  // Packed pictures are decoded by the kind their entry names.
  game.SetFile("image\\bad.png", fixture::MakeOcg(ocg));
  fixture::PackDesc pack = game.Pack();
  for (fixture::PackEntryDesc& e : pack.mEntries)
    if (e.mName == "image\\bad.png") e.Type(MEDIA_OCG);
  EngineRun run;
  fs::create_directories(run.mGame);
  fixture::WritePack(run.mGame / "data.opf", pack);
  run.StartEngine(run.Environment(""));
  ASSERT_TRUE(run.mProcess.WaitEnd(std::chrono::seconds(10))) << run.Stderr();
  EXPECT_EQ(run.mProcess.ExitCode(), 1);
  const std::vector<std::string> lines = EngineLines(run.Stderr());
  ASSERT_EQ(lines.size(), 1u) << run.Stderr();
  EXPECT_NE(lines[0].find("in image\\bad.png: "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("Uncompress Status Error 1."), std::string::npos) << lines[0];
}

// A sound that cannot be played: its one box, even when the file and the
// play come in one command, then the end with a failure status.
TEST(PlayerBoxes, HeadlessSoundErrorShowsOneLineAndFails) {
  fixture::GameBuilder game = GameStartingWith([](fixture::ScriptBuilder& s) {
    s.Command(CMD_SOUND_SET, {fixture::ExprArg(0, fixture::TextExpr("a")), fixture::ExprArg(3, fixture::TextExpr("bad")),
                              fixture::ExprArg(4, fixture::IntExpr(1))});
  });
  game.Settings().mSoundOn = 1;
  game.SetFile("bad.wav", std::vector<uint8_t>(64, 'x'));
  EngineRun run;
  game.WritePacked(run.mGame);
  run.StartEngine(run.Environment(""));
  ASSERT_TRUE(run.mProcess.WaitEnd(std::chrono::seconds(10))) << run.Stderr();
  EXPECT_EQ(run.mProcess.ExitCode(), 1);
  const std::vector<std::string> lines = EngineLines(run.Stderr());
  ASSERT_EQ(lines.size(), 1u) << run.Stderr();
  EXPECT_EQ(lines[0].rfind("orvane: DEBUG Message: エラー番号：10040", 0), 0u) << lines[0];
}

// On a display the error shows as a desktop dialog that the player can read
// in any locale; an end signal closes it and ends the engine through its
// shutdown, leaving no process behind.
TEST(PlayerBoxes, DialogOnADisplayEndsOnASignal) {
  VirtualDisplay display;
  if (display.Name().empty()) GTEST_SKIP() << "no Xvfb";

  {
    SCOPED_TRACE("start without a game");
    EngineRun run;
    fs::create_directories(run.mGame);
    run.StartEngine(run.Environment(display.Name()));
    const std::string report = run.DialogReport();
    EXPECT_EQ(report.rfind("caption: License Information\nbutton 1034: 終了(_X) [default]\ntext:\n■ライセンス", 0), 0u)
        << report;
    EXPECT_FALSE(run.mProcess.WaitEnd(std::chrono::milliseconds(0))) << "the dialog did not wait";
    EXPECT_NE(run.Stderr().find(LICENCE_LINE), std::string::npos) << run.Stderr();
    const std::vector<pid_t> children = ChildrenOf(run.mProcess.mPid);
    EXPECT_TRUE(children.empty()) << "a box started another process";
    kill(run.mProcess.mPid, SIGTERM);
    ASSERT_TRUE(run.mProcess.WaitEnd(END_LIMIT)) << "SIGTERM did not end the engine within 2 s";
    EXPECT_EQ(run.mProcess.ExitCode(), 1);
    for (pid_t child : children) EXPECT_FALSE(Alive(child));
  }
  {
    // Reported on the script thread, shown by the main thread; in debug mode
    // with a script location, Edit is there and is the default.
    SCOPED_TRACE("script error on the script thread");
    EngineRun run;
    FailingGame(true, true).WritePacked(run.mGame);
    run.StartEngine(run.Environment(display.Name()));
    const std::string report = run.DialogReport();
    EXPECT_NE(report.find("button 1033: 編集(_E) [default]\n"), std::string::npos) << report;
    EXPECT_NE(report.find("button 1034: 終了(_X)\n"), std::string::npos) << report;
    EXPECT_NE(report.find("[対象ファイル]\nmain.txt\n\n[場所]\n7 行目\n\n[内容]\n\nラベル[nowhere]が見つかりません。"),
              std::string::npos)
        << report;
    EXPECT_NE(run.Stderr().find(FAILING_LINE_LINE), std::string::npos) << run.Stderr();
    EXPECT_TRUE(ChildrenOf(run.mProcess.mPid).empty());
    kill(run.mProcess.mPid, SIGINT);
    ASSERT_TRUE(run.mProcess.WaitEnd(END_LIMIT)) << "SIGINT did not end the engine within 2 s";
    EXPECT_EQ(run.mProcess.ExitCode(), 1);
  }
  {
    // Nobody watches this display: the unattended switch answers the box.
    SCOPED_TRACE("unattended");
    EngineRun run;
    fs::create_directories(run.mGame);
    std::map<std::string, std::string> env = run.Environment(display.Name());
    env["ORVANE_UNATTENDED"] = "1";
    run.StartEngine(env);
    ASSERT_TRUE(run.mProcess.WaitEnd(END_LIMIT)) << "still running after 2 s";
    EXPECT_EQ(run.mProcess.ExitCode(), 1);
    EXPECT_FALSE(fs::exists(run.mReport));
    EXPECT_NE(run.Stderr().find(LICENCE_LINE), std::string::npos) << run.Stderr();
  }
}

// The two text dialogs of the scripts, on a display, answered by a player
// through xdotool: the input dialog gives the script the typed text and
// answer 1; Escape in the comment editor is its Cancel (answer 0). The script
// writes what it got to the debug log.
constexpr uint16_t TYPED_VAR = 1000;
constexpr uint16_t ANSWER_VAR = 1001;
constexpr uint16_t LINE_VAR = 1002;

fixture::GameBuilder DialogGame(bool comment) {
  fixture::GameBuilder game;
  game.Declare(fixture::StringDecl(TYPED_VAR, fixture::TextExpr("")));
  game.Declare(fixture::IntDecl(ANSWER_VAR, -1));
  game.Declare(fixture::StringDecl(LINE_VAR, fixture::TextExpr("")));
  fixture::ScriptBuilder& main = game.Script(0);
  main.Label("SYSTEM_START");
  auto into = [](uint8_t id, char sigil, uint16_t var) { return fixture::ExprArg(id, fixture::Expr().Ref(sigil, var)); };
  if (comment) {
    main.Command(CMD_SYSTEM_CALL, {fixture::ExprArg(0, fixture::IntExpr(10201)), into(1, fixture::SIGIL_INT, ANSWER_VAR)});
    main.Command(CMD_SYSTEM_CALL, {fixture::ExprArg(0, fixture::IntExpr(10205)), into(1, fixture::SIGIL_STRING, TYPED_VAR)});
  } else {
    main.Command(CMD_MESSAGE_BOX, {fixture::ExprArg(0, fixture::TextExpr("Player name")),
                                   fixture::ExprArg(1, fixture::TextExpr("Your name?")),
                                   fixture::ExprArg(9, fixture::TextExpr("Guest")), fixture::ExprArg(16, fixture::IntExpr(1)),
                                   into(10, fixture::SIGIL_STRING, TYPED_VAR), into(11, fixture::SIGIL_INT, ANSWER_VAR)});
  }
  main.Command(CMD_ASSIGN, {fixture::ExprArg(0, fixture::VarExpr(fixture::SIGIL_STRING, LINE_VAR)),
                            fixture::ExprArg(1,
                                             fixture::Expr()
                                                 .Text("typed=")
                                                 .Var(fixture::SIGIL_STRING, TYPED_VAR)
                                                 .Add()
                                                 .Text(" answer=")
                                                 .Add()
                                                 .Var(fixture::SIGIL_INT, ANSWER_VAR)
                                                 .ToText()
                                                 .Add()
                                                 .Data())});
  main.Command(CMD_SYSTEM_CALL, {fixture::ExprArg(0, fixture::IntExpr(51)), into(22, fixture::SIGIL_STRING, LINE_VAR)});
  main.Command(CMD_EXIT);
  return game;
}

// Runs xdotool with the arguments on the display; true when it succeeded.
bool RunXdotool(const std::string& display, const std::vector<std::string>& args) {
  const std::string program = FindProgram("xdotool");
  if (program.empty()) return false;
  test::TempDir dir;
  Process p;
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  if (!StartProcess(p, all, {{"DISPLAY", display}, {"LC_ALL", "C.UTF-8"}}, dir.Path() / "out.txt",
                    dir.Path() / "err.txt"))
    return false;
  return p.WaitEnd(std::chrono::seconds(10)) && p.ExitCode() == 0;
}

std::string LastLogLine(const fs::path& log) {
  const auto until = Clock::now() + DIALOG_LIMIT;
  while (Clock::now() < until) {
    std::string text = ReadFile(log);
    if (!text.empty() && text.back() == '\n') {
      text.pop_back();
      return text.substr(text.rfind('\n') + 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

TEST(PlayerDialogs, TheInputDialogGivesTheScriptTheTypedText) {
  VirtualDisplay display;
  if (display.Name().empty()) GTEST_SKIP() << "no Xvfb";
  if (FindProgram("xdotool").empty()) GTEST_SKIP() << "no xdotool";
  EngineRun run;
  DialogGame(false).WritePacked(run.mGame);
  run.StartEngine(run.Environment(display.Name()));
  const std::string report = run.DialogReport();
  EXPECT_EQ(report, "caption: Player name\nbutton 1: OK [default]\ntext:\nYour name?\nentry:\nGuest\n");
  ASSERT_TRUE(RunXdotool(display.Name(), {"search", "--sync", "--onlyvisible", "--name", "^Player name$", "windowfocus", "--sync",
                                          "key", "ctrl+a", "type", "--delay", "20", "Ada Lovelace 1815"}))
      << run.Stderr();
  ASSERT_TRUE(RunXdotool(display.Name(), {"key", "Return"})) << run.Stderr();
  EXPECT_EQ(LastLogLine(run.mGame / "debuglog.txt"), "typed=Ada Lovelace 1815 answer=1");
  ASSERT_TRUE(run.mProcess.WaitEnd(std::chrono::seconds(10)));
  EXPECT_EQ(run.mProcess.ExitCode(), 0) << run.Stderr();
}

TEST(PlayerDialogs, EscapeCancelsTheCommentEditor) {
  VirtualDisplay display;
  if (display.Name().empty()) GTEST_SKIP() << "no Xvfb";
  if (FindProgram("xdotool").empty()) GTEST_SKIP() << "no xdotool";
  EngineRun run;
  DialogGame(true).WritePacked(run.mGame);
  run.StartEngine(run.Environment(display.Name()));
  const std::string report = run.DialogReport();
  EXPECT_NE(report.find("caption: コメント編集\nbutton 1: OK [default]\nbutton 2: ｷｬﾝｾﾙ\n"), std::string::npos) << report;
  // Without a name the toolkit can write in the C locale's terms, the
  // editor is found as the one window on screen: the game window shows
  // only after the first frame, which the dialog holds back.
  ASSERT_TRUE(RunXdotool(display.Name(), {"search", "--sync", "--onlyvisible", "--classname", ".", "windowfocus", "--sync", "type",
                                          "--delay", "20", "not kept"}));
  ASSERT_TRUE(RunXdotool(display.Name(), {"key", "Escape"}));
  EXPECT_EQ(LastLogLine(run.mGame / "debuglog.txt"), "typed= answer=0");
  ASSERT_TRUE(run.mProcess.WaitEnd(std::chrono::seconds(10)));
  EXPECT_EQ(run.mProcess.ExitCode(), 0) << run.Stderr();
}

// Unattended, neither dialog waits: the input dialog answers 2 and leaves
// the text, the comment editor answers 0.
TEST(PlayerDialogs, UnattendedDialogsAnswerAtOnce) {
  for (bool comment : {false, true}) {
    SCOPED_TRACE(comment ? "comment" : "input");
    EngineRun run;
    DialogGame(comment).WritePacked(run.mGame);
    run.StartEngine(run.Environment(""));
    ASSERT_TRUE(run.mProcess.WaitEnd(std::chrono::seconds(10)));
    EXPECT_EQ(run.mProcess.ExitCode(), 0) << run.Stderr();
    EXPECT_EQ(LastLogLine(run.mGame / "debuglog.txt"), comment ? "typed= answer=0" : "typed= answer=2");
  }
}

}  // namespace
}  // namespace orv::e2e
