// A script's popup menu and the menu bar on a real desktop: the engine runs
// on a virtual X server, a player picks an item with xdotool, and the script
// writes the menu command it received to the debug log.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/engine_process.h"
#include "fixture/expr.h"
#include "fixture/game.h"
#include "runtime/command_table.h"
#include "support/test_support.h"

namespace orv::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using fixture::Expr;
using fixture::ExprArg;
using fixture::IntExpr;
using fixture::TextExpr;

// The first desktop menu of a process loads the toolkit.
constexpr auto MENU_LIMIT = std::chrono::seconds(15);
constexpr uint16_t LINE_VAR = 1000;
// The system variable of the last menu command.
constexpr uint16_t MENU_COMMAND = 122;

// Two items and a sub-menu, opened as the script's popup at once, as the
// window's menu bar, as the tray icon's menu, or not at all (the script then
// logs "ready"). Once a menu command comes, the script logs "menu=<id>" and
// ends. With TRAY_AGAIN, "Beta" (42) instead takes the icon away and shows
// it again half a second later.
enum class Opener { POPUP, BAR, TRAY, NONE, TRAY_AGAIN };

fixture::GameBuilder MenuGame(Opener opener) {
  fixture::GameBuilder game;
  game.Settings().mWidth = 320;
  game.Settings().mHeight = 240;
  game.Settings().mTitle = "menu game";
  game.CommandDefs().SetArg(CMD_WINDOW_SET, 0, "window");
  game.CommandDefs().SetArg(CMD_WINDOW_SET, 22, "menu", fixture::KIND_STRING);
  game.Declare(fixture::StringDecl(LINE_VAR, TextExpr("")));
  game.Declare(fixture::IntDecl(MENU_COMMAND, 0));
  fixture::ScriptBuilder& s = game.Script(0);
  auto item = [&](const char* path, const char* caption, int64_t key, int64_t id) {
    s.Command(CMD_MENU_ITEM, {ExprArg(0, TextExpr(path)), ExprArg(1, TextExpr(caption)), ExprArg(2, IntExpr(key)),
                              ExprArg(6, IntExpr(id))});
  };
  s.Label("SYSTEM_START");
  item("game/", "&Game", 1, 0);
  item("game/alpha", "&Alpha", 1, 70000);
  item("game/beta", "&Beta", 2, 42);
  item("game/more/", "&More", 3, 0);
  item("game/more/gamma", "&Gamma", 1, 7);
  if (opener == Opener::POPUP) {
    s.Command(CMD_MENU_POPUP, {ExprArg(0, TextExpr("game/")), ExprArg(1, IntExpr(1))});
  } else if (opener == Opener::BAR) {
    s.Command(CMD_WINDOW_SET, {ExprArg(0, IntExpr(0)), ExprArg(22, TextExpr(":M0/"), 3)});
  } else if (opener == Opener::TRAY || opener == Opener::TRAY_AGAIN) {
    s.Command(CMD_TRAY_ICON, {ExprArg(0, IntExpr(1)), ExprArg(1, TextExpr("tray tip")), ExprArg(3, TextExpr("game/"))});
  } else {
    s.Command(CMD_WAIT, {ExprArg(0, IntExpr(1))});
    s.Command(CMD_ASSIGN, {ExprArg(0, fixture::VarExpr(fixture::SIGIL_STRING, LINE_VAR)), ExprArg(1, TextExpr("ready"))});
    s.Command(CMD_SYSTEM_CALL, {ExprArg(0, IntExpr(51)),
                                ExprArg(22, Expr().Ref(fixture::SIGIL_STRING, LINE_VAR).Data())});
  }
  s.Label("frame");
  s.Command(CMD_WAIT, {ExprArg(0, IntExpr(1))});
  if (opener == Opener::TRAY_AGAIN) {
    const int beta = s.Command(CMD_IF, {ExprArg(0, Expr().IntVar(MENU_COMMAND).Int(42).Eq().Data()),
                                        fixture::TargetArg(1, 0), fixture::TargetArg(2, 0)});
    s.Command(CMD_TRAY_ICON, {ExprArg(0, IntExpr(0))});
    s.Command(CMD_ASSIGN, {ExprArg(0, fixture::VarExpr(fixture::SIGIL_INT, MENU_COMMAND)), ExprArg(1, IntExpr(0))});
    s.Command(CMD_WAIT, {ExprArg(0, IntExpr(30))});
    s.Command(CMD_TRAY_ICON, {ExprArg(0, IntExpr(1)), ExprArg(3, TextExpr("game/"))});
    const int shown = s.Command(CMD_END_IF);
    s.SetTarget(beta, 2, static_cast<uint32_t>(shown));
  }
  const int open = s.Command(CMD_IF, {ExprArg(0, Expr().IntVar(MENU_COMMAND).Int(0).Ne().Data()),
                                      fixture::TargetArg(1, 0), fixture::TargetArg(2, 0)});
  s.Command(CMD_ASSIGN, {ExprArg(0, fixture::VarExpr(fixture::SIGIL_STRING, LINE_VAR)),
                         ExprArg(1, Expr().Text("menu=").IntVar(MENU_COMMAND).ToText().Add().Data())});
  s.Command(CMD_SYSTEM_CALL, {ExprArg(0, IntExpr(51)),
                              ExprArg(22, Expr().Ref(fixture::SIGIL_STRING, LINE_VAR).Data())});
  s.Command(CMD_EXIT);
  const int end = s.Command(CMD_END_IF);
  s.SetTarget(open, 2, static_cast<uint32_t>(end));
  s.Command(CMD_JUMP, {ExprArg(0, TextExpr("frame"), 3)});
  return game;
}

// A game with a tray icon that plays on until the file "go.txt" appears in
// its folder, then logs "end" and ends.
constexpr uint16_t GO_VAR = 1001;
fixture::GameBuilder TrayUntilGoGame() {
  fixture::GameBuilder game;
  game.Settings().mWidth = 320;
  game.Settings().mHeight = 240;
  game.Declare(fixture::IntDecl(GO_VAR, 0));
  game.Declare(fixture::StringDecl(LINE_VAR, TextExpr("end")));
  fixture::ScriptBuilder& s = game.Script(0);
  s.Label("SYSTEM_START");
  s.Command(CMD_TRAY_ICON, {ExprArg(0, IntExpr(1)), ExprArg(1, TextExpr("tray tip"))});
  s.Label("frame");
  s.Command(CMD_WAIT, {ExprArg(0, IntExpr(1))});
  s.Command(CMD_FILE_INFO,
            {fixture::Text(1, "go.txt"), fixture::Num(4, 1), ExprArg(7, Expr().Ref(fixture::SIGIL_INT, GO_VAR))});
  const int go = s.Command(CMD_IF, {ExprArg(0, Expr().IntVar(GO_VAR).Int(0).Ne().Data()), fixture::TargetArg(1, 0),
                                    fixture::TargetArg(2, 0)});
  s.Command(CMD_SYSTEM_CALL, {ExprArg(0, IntExpr(51)), ExprArg(22, Expr().Ref(fixture::SIGIL_STRING, LINE_VAR).Data())});
  s.Command(CMD_EXIT);
  const int end = s.Command(CMD_END_IF);
  s.SetTarget(go, 2, static_cast<uint32_t>(end));
  s.Command(CMD_JUMP, {ExprArg(0, TextExpr("frame"), 3)});
  return game;
}

struct MenuRun {
  test::TempDir mDir;
  fs::path mGame = mDir.Path() / "game";
  fs::path mReport = mDir.Path() / "menu.txt";
  Process mProcess;
  std::string mDisplay;

  std::string mBus;  // a session bus of the run's own, when it has one

  explicit MenuRun(std::string display) : mDisplay(std::move(display)) {}

  void Start(const fixture::GameBuilder& game) {
    game.WritePacked(mGame);
    std::map<std::string, std::string> env = {
        {"ORVANE_GAME_DIR", mGame.string()}, {"SDL_AUDIODRIVER", "dummy"},
        {"XDG_RUNTIME_DIR", PrivateRuntimeFolder(mDir.Path())}, {"DISPLAY", mDisplay},
        {"SDL_VIDEODRIVER", mDisplay.empty() ? "offscreen" : "x11"}, {"LANG", "C"}, {"LC_ALL", "C"},
        {"ORVANE_DIALOG_REPORT", mReport.string()}, {"ASAN_OPTIONS", "detect_leaks=0"}};
    if (!mBus.empty()) env["DBUS_SESSION_BUS_ADDRESS"] = mBus;
    ASSERT_TRUE(StartProcess(mProcess, {ORVANE_EXECUTABLE}, env, mDir.Path() / "out.txt", mDir.Path() / "err.txt"));
  }
  // Runs xdotool on the display to its end; its output.
  std::string Tool(const std::vector<std::string>& args) {
    std::vector<std::string> all = {FindProgram("xdotool")};
    all.insert(all.end(), args.begin(), args.end());
    Process p;
    StartProcess(p, all, {{"DISPLAY", mDisplay}}, mDir.Path() / "tool.out", mDir.Path() / "tool.err");
    EXPECT_TRUE(p.WaitEnd(std::chrono::seconds(10))) << args.front();
    return ReadFile(mDir.Path() / "tool.out");
  }
  // Waits for the menu's own report of what it shows.
  std::string MenuReport() const {
    const auto until = Clock::now() + MENU_LIMIT;
    while (Clock::now() < until) {
      if (fs::exists(mReport)) return ReadFile(mReport);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }
  std::string LogLine() const {
    const auto until = Clock::now() + MENU_LIMIT;
    while (Clock::now() < until) {
      std::string text = ReadFile(mGame / "debuglog.txt");
      if (!text.empty() && text.back() == '\n') {
        text.pop_back();
        return text.substr(text.rfind('\n') + 1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }
  std::string Stderr() const { return ReadFile(mDir.Path() / "err.txt"); }

  // A message bus daemon of the run's own; false when none can be started.
  Process mBusDaemon;
  bool StartBus() {
    const std::string daemon = FindProgram("dbus-daemon");
    if (daemon.empty() || FindProgram("dbus-send").empty()) return false;
    const fs::path out = mDir.Path() / "bus.txt";
    if (!StartProcess(mBusDaemon, {daemon, "--session", "--nofork", "--nopidfile", "--print-address=1"}, {}, out,
                      mDir.Path() / "bus.err"))
      return false;
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < until) {
      std::string address = ReadFile(out);
      if (!address.empty() && address.back() == '\n') {
        address.pop_back();
        mBus = address;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // dbus-send on the run's bus; its output.
  std::string Send(const std::vector<std::string>& args) {
    std::vector<std::string> all = {FindProgram("dbus-send"), "--bus=" + mBus, "--print-reply"};
    all.insert(all.end(), args.begin(), args.end());
    Process p;
    StartProcess(p, all, {}, mDir.Path() / "send.out", mDir.Path() / "send.err");
    EXPECT_TRUE(p.WaitEnd(std::chrono::seconds(10)));
    return ReadFile(mDir.Path() / "send.out");
  }
  // Records the bus's announcements of names changing owner, as
  // dbus-monitor prints them, in the file at path.
  Process mMonitor;
  bool WatchNames(const fs::path& path) {
    const std::string monitor = FindProgram("dbus-monitor");
    return !monitor.empty() &&
           StartProcess(mMonitor,
                        {monitor, "--address", mBus, "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged'"},
                        {}, path, mDir.Path() / "monitor.err");
  }
  // The bus name the engine's tray icon took ("" when none came).
  std::string TrayName() {
    const auto until = Clock::now() + MENU_LIMIT;
    while (Clock::now() < until) {
      const std::string names = Send({"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                      "org.freedesktop.DBus.ListNames"});
      const size_t at = names.find("org.kde.StatusNotifierItem-");
      if (at != std::string::npos) return names.substr(at, names.find('"', at) - at);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
  }
};

// One item of a menu layout as a tray host reads it.
struct LayoutItem {
  int32_t mId = 0;
  size_t mDepth = 0;  // 0 the root
  std::string mLabel;
  std::string mType;
};

// The items of a GetLayout reply as dbus-send prints it, root first: each
// item is a struct whose first field is its id, followed by its properties
// and a list of its children as structs.
std::vector<LayoutItem> ParseLayout(const std::string& reply) {
  std::vector<LayoutItem> items;
  std::vector<size_t> open;
  bool wantId = false;
  std::string* wantValue = nullptr;
  std::istringstream in(reply);
  std::string line;
  while (std::getline(in, line)) {
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    const std::string t = line.substr(start);
    if (t.size() >= 8 && t.compare(t.size() - 8, 8, "struct {") == 0) {
      open.push_back(items.size());
      items.push_back({0, open.size() - 1, "", ""});
      wantId = true;
    } else if (t == "}") {
      if (!open.empty()) open.pop_back();
    } else if (open.empty()) {
      continue;
    } else if (wantId && t.rfind("int32 ", 0) == 0) {
      items[open.back()].mId = std::stoi(t.substr(6));
      wantId = false;
    } else if (t == "string \"label\"" || t == "string \"type\"") {
      wantValue = t == "string \"label\"" ? &items[open.back()].mLabel : &items[open.back()].mType;
    } else if (wantValue != nullptr) {
      const size_t q = t.find("string \"");
      if (q != std::string::npos) *wantValue = t.substr(q + 8, t.rfind('"') - (q + 8));
      wantValue = nullptr;
    }
  }
  return items;
}

// The layout below the root as an outline: two spaces deeper per sub-menu,
// "-" for a separator.
std::string Outline(const std::vector<LayoutItem>& items) {
  std::string out;
  for (const LayoutItem& item : items) {
    if (item.mDepth == 0) continue;
    out += std::string(2 * (item.mDepth - 1), ' ') + (item.mType == "separator" ? "-" : item.mLabel) + "\n";
  }
  return out;
}

// A property of the tray icon as dbus-send prints its value ("" when the
// icon has no such property).
std::string TrayProperty(MenuRun& run, const std::string& name, const char* which) {
  const std::string reply = run.Send({"--dest=" + name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                                      "string:org.kde.StatusNotifierItem", std::string("string:") + which});
  const size_t at = reply.find("variant");
  if (at == std::string::npos) return "";
  const size_t start = reply.find_first_not_of(' ', at + 7);
  return reply.substr(start, reply.find('\n', start) - start);
}

// The layout of the icon's exported menu as a host reads it: at the object
// its "Menu" property names, which may come on the bus a moment after the
// icon's name.
std::vector<LayoutItem> ReadLayout(MenuRun& run, const std::string& name) {
  const std::string menu = TrayProperty(run, name, "Menu");
  const size_t quote = menu.find('"');
  if (quote == std::string::npos) return {};
  const std::string path = menu.substr(quote + 1, menu.rfind('"') - quote - 1);
  std::vector<LayoutItem> layout;
  for (const auto until = Clock::now() + MENU_LIMIT; Outline(layout).empty() && Clock::now() < until;) {
    layout = ParseLayout(run.Send({"--dest=" + name, path, "com.canonical.dbusmenu.GetLayout", "int32:0", "int32:-1",
                                   "array:string:label,type"}));
    if (Outline(layout).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return layout;
}

// A host's click on the item labelled label; false when the layout has none.
bool Click(MenuRun& run, const std::string& name, const std::vector<LayoutItem>& layout, const char* label) {
  const auto item = std::find_if(layout.begin(), layout.end(), [&](const LayoutItem& i) { return i.mLabel == label; });
  if (item == layout.end()) return false;
  run.Send({"--dest=" + name, "/MenuBar", "com.canonical.dbusmenu.Event", "int32:" + std::to_string(item->mId),
            "string:clicked", "variant:int32:0", "uint32:0"});
  return true;
}

// The owner changes of a name in what dbus-monitor printed of the bus's
// NameOwnerChanged signals, in order: each the old owner and the new ("" for
// none).
std::vector<std::pair<std::string, std::string>> OwnerChanges(const std::string& printed, const std::string& name) {
  std::vector<std::vector<std::string>> signals;  // the string arguments of each NameOwnerChanged
  std::istringstream in(printed);
  std::string line;
  bool inSignal = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != ' ') {
      inSignal = line.find("member=NameOwnerChanged") != std::string::npos;
      if (inSignal) signals.emplace_back();
      continue;
    }
    const size_t at = line.find("string \"");
    if (inSignal && at != std::string::npos) signals.back().push_back(line.substr(at + 8, line.rfind('"') - (at + 8)));
  }
  std::vector<std::pair<std::string, std::string>> changes;
  for (const std::vector<std::string>& v : signals)
    if (v.size() == 3 && v[0] == name) changes.emplace_back(v[1], v[2]);
  return changes;
}

// The shared libraries a running process has mapped whose file names hold
// part.
bool Maps(pid_t pid, const char* part) {
  return ReadFile("/proc/" + std::to_string(pid) + "/maps").find(part) != std::string::npos;
}

const char* const MENU_REPORT =
    "menu:\n"
    "item 70000: Alpha\n"
    "item 42: Beta\n"
    "menu: More\n"
    "  item 7: Gamma\n";

TEST(PlayerMenus, APickedPopupItemReachesTheScriptAsItsLow16Bits) {
  VirtualDisplay display;
  if (display.Name().empty()) GTEST_SKIP() << "no Xvfb";
  if (FindProgram("xdotool").empty()) GTEST_SKIP() << "no xdotool";
  MenuRun run(display.Name());
  run.Start(MenuGame(Opener::POPUP));
  EXPECT_EQ(run.MenuReport(), MENU_REPORT) << run.Stderr();
  // The menu holds the keyboard: the first Down selects "Alpha".
  run.Tool({"key", "--delay", "50", "Down", "Return"});
  EXPECT_EQ(run.LogLine(), "menu=4464") << run.Stderr();
  ASSERT_TRUE(run.mProcess.WaitEnd(std::chrono::seconds(10)));
  EXPECT_EQ(run.mProcess.ExitCode(), 0) << run.Stderr();
  EXPECT_EQ(run.Stderr(), "");  // the toolkit had nothing to complain of
}

TEST(PlayerMenus, TheMenuBarOpensItsMenuAndAMnemonicPicksASubMenuItem) {
  VirtualDisplay display;
  if (display.Name().empty()) GTEST_SKIP() << "no Xvfb";
  if (FindProgram("xdotool").empty()) GTEST_SKIP() << "no xdotool";
  MenuRun run(display.Name());
  run.Start(MenuGame(Opener::BAR));
  // The bar's "Game" is its first item, at the window's top-left corner.
  const auto until = Clock::now() + MENU_LIMIT;
  std::string window;
  while (window.empty() && Clock::now() < until) {
    const std::string ids = run.Tool({"search", "--onlyvisible", "--name", "^menu game$"});
    window = ids.substr(0, ids.find('\n'));
    if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(window.empty()) << run.Stderr();
  // The window shows before the script builds its bar, which makes it 20
  // pixels taller: a click before then finds no bar and is lost.
  while (run.Tool({"getwindowgeometry", window}).find("x260") == std::string::npos && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  run.Tool({"mousemove", "--window", window, "10", "8", "click", "1"});
  const std::string report = run.MenuReport();
  EXPECT_EQ(report, MENU_REPORT) << run.Stderr();
  run.Tool({"key", "--delay", "50", "m", "g"});
  EXPECT_EQ(run.LogLine(), "menu=7") << run.Stderr();
  ASSERT_TRUE(run.mProcess.WaitEnd(std::chrono::seconds(10)));
  EXPECT_EQ(run.mProcess.ExitCode(), 0) << run.Stderr();
}

// The tray icon on a session bus without a tray host: it still takes its
// name, tells its tip, and the host's right click (the ContextMenu call)
// opens its menu, whose pick reaches the script.
TEST(PlayerMenus, TheTrayIconsContextMenuReachesTheScript) {
  VirtualDisplay display;
  if (display.Name().empty()) GTEST_SKIP() << "no Xvfb";
  if (FindProgram("xdotool").empty()) GTEST_SKIP() << "no xdotool";
  MenuRun run(display.Name());
  if (!run.StartBus()) GTEST_SKIP() << "no message bus daemon";
  run.Start(MenuGame(Opener::TRAY));
  const std::string name = run.TrayName();
  ASSERT_FALSE(name.empty()) << run.Stderr();
  const std::string title = run.Send({"--dest=" + name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                                      "string:org.kde.StatusNotifierItem", "string:Title"});
  EXPECT_NE(title.find("\"tray tip\""), std::string::npos) << title;
  run.Send({"--dest=" + name, "/StatusNotifierItem", "org.kde.StatusNotifierItem.ContextMenu", "int32:10",
            "int32:10"});
  EXPECT_EQ(run.MenuReport(), MENU_REPORT) << run.Stderr();
  run.Tool({"key", "--delay", "50", "Down", "Down", "Return"});
  EXPECT_EQ(run.LogLine(), "menu=42") << run.Stderr();
  ASSERT_TRUE(run.mProcess.WaitEnd(std::chrono::seconds(10)));
  EXPECT_EQ(run.mProcess.ExitCode(), 0) << run.Stderr();
}

// Hosts that show only menus the icon exports: the icon names its menu, a
// host reads the menu's layout (its sub-menu included) and a click there
// reaches the script as the low 16 bits of the item's id.
TEST(PlayerMenus, TheTrayIconExportsItsMenuAndAHostsClickReachesTheScript) {
  VirtualDisplay display;
  if (display.Name().empty()) GTEST_SKIP() << "no Xvfb";
  MenuRun run(display.Name());
  if (!run.StartBus()) GTEST_SKIP() << "no message bus daemon";
  run.Start(MenuGame(Opener::TRAY));
  const std::string name = run.TrayName();
  ASSERT_FALSE(name.empty()) << run.Stderr();
  EXPECT_EQ(TrayProperty(run, name, "Menu"), "object path \"/MenuBar\"");
  EXPECT_EQ(TrayProperty(run, name, "ItemIsMenu"), "boolean false");
  const std::vector<LayoutItem> layout = ReadLayout(run, name);
  EXPECT_EQ(Outline(layout), "_Alpha\n_Beta\n_More\n  _Gamma\n");
  ASSERT_TRUE(Click(run, name, layout, "_Alpha"));
  EXPECT_EQ(run.LogLine(), "menu=4464") << run.Stderr();
  ASSERT_TRUE(run.mProcess.WaitEnd(std::chrono::seconds(10)));
  EXPECT_EQ(run.mProcess.ExitCode(), 0) << run.Stderr();
  EXPECT_EQ(run.Stderr(), "");  // the bus libraries had nothing to complain of
}

// Taking the icon away takes it and its menu off the bus; shown again, both
// come back and a click in the menu still reaches the script.
TEST(PlayerMenus, ATrayIconShownAgainExportsItsMenuAgain) {
  MenuRun run("");
  if (!run.StartBus()) GTEST_SKIP() << "no message bus daemon";
  run.Start(MenuGame(Opener::TRAY_AGAIN));
  std::string name = run.TrayName();
  ASSERT_FALSE(name.empty()) << run.Stderr();
  const fs::path names = run.mDir.Path() / "names.txt";
  if (!run.WatchNames(names)) GTEST_SKIP() << "no dbus-monitor";
  // The monitor is listening once it has printed its own name's arrival.
  for (const auto until = Clock::now() + MENU_LIMIT; ReadFile(names).empty() && Clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(Click(run, name, ReadLayout(run, name), "_Beta")) << run.Stderr();
  // Gone (a new owner of none), then back (an old owner of none).
  auto goneAndBack = [&] {
    const auto changes = OwnerChanges(ReadFile(names), name);
    const auto gone = std::find_if(changes.begin(), changes.end(), [](const auto& c) { return c.second.empty(); });
    return gone != changes.end() &&
           std::find_if(gone, changes.end(), [](const auto& c) { return c.first.empty(); }) != changes.end();
  };
  for (const auto until = Clock::now() + MENU_LIMIT; !goneAndBack() && Clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(goneAndBack()) << ReadFile(names) << run.Stderr();
  const std::vector<LayoutItem> layout = ReadLayout(run, name);
  EXPECT_EQ(Outline(layout), "_Alpha\n_Beta\n_More\n  _Gamma\n");
  ASSERT_TRUE(Click(run, name, layout, "_Alpha"));
  EXPECT_EQ(run.LogLine(), "menu=4464") << run.Stderr();
  ASSERT_TRUE(run.mProcess.WaitEnd(std::chrono::seconds(10)));
  EXPECT_EQ(run.mProcess.ExitCode(), 0) << run.Stderr();
}

// The session bus goes away under a game with a tray icon (a desktop
// restarting its bus, a daemon that crashed): one line says the icon is
// gone, and the game plays on to its own end.
TEST(PlayerMenus, ALostSessionBusTakesTheIconButNotTheGame) {
  MenuRun run("");
  if (!run.StartBus()) GTEST_SKIP() << "no message bus daemon";
  run.Start(TrayUntilGoGame());
  ASSERT_FALSE(run.TrayName().empty()) << run.Stderr();
  kill(run.mBusDaemon.mPid, SIGKILL);
  ASSERT_TRUE(run.mBusDaemon.WaitEnd(std::chrono::seconds(10)));
  // The engine has met the loss once it says so.
  for (const auto until = Clock::now() + MENU_LIMIT; run.Stderr().empty() && Clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(run.mProcess.WaitEnd(std::chrono::milliseconds(0)))
      << "the game ended with the bus: status " << run.mProcess.mStatus << ", " << run.Stderr();
  EXPECT_EQ(run.Stderr(), "orvane: lost the session bus; the tray icon is gone\n");
  { std::ofstream(run.mGame / "go.txt") << "go"; }
  EXPECT_EQ(run.LogLine(), "end") << run.Stderr();
  ASSERT_TRUE(run.mProcess.WaitEnd(MENU_LIMIT));
  EXPECT_EQ(run.mProcess.ExitCode(), 0) << run.Stderr();
  EXPECT_EQ(run.Stderr(), "orvane: lost the session bus; the tray icon is gone\n");
}

// The bus libraries come with the first tray icon only: a game that shows
// none never maps the tray library nor what it links; one that shows an
// icon maps them.
TEST(PlayerMenus, OnlyAGameWithATrayIconMapsTheTrayLibraries) {
  {
    MenuRun run("");
    if (!run.StartBus()) GTEST_SKIP() << "no message bus daemon";
    run.Start(MenuGame(Opener::NONE));
    ASSERT_EQ(run.LogLine(), "ready") << run.Stderr();
    EXPECT_TRUE(Maps(run.mProcess.mPid, "libSDL2"));
    EXPECT_FALSE(Maps(run.mProcess.mPid, "orvane_tray.so"));
    EXPECT_FALSE(Maps(run.mProcess.mPid, "libdbusmenu-glib"));
    // libsystemd may still come with the message-bus library (libdbus-1)
    // that the system's SDL (through its sound-server client) and the
    // desktop toolkit's accessibility bridge link; never with the engine.
    if (!Maps(run.mProcess.mPid, "libdbus-1")) {
      EXPECT_FALSE(Maps(run.mProcess.mPid, "libsystemd"));
    }
  }
  MenuRun run("");
  if (!run.StartBus()) GTEST_SKIP() << "no message bus daemon";
  run.Start(MenuGame(Opener::TRAY));
  ASSERT_FALSE(run.TrayName().empty()) << run.Stderr();
  EXPECT_TRUE(Maps(run.mProcess.mPid, "orvane_tray.so"));
  EXPECT_TRUE(Maps(run.mProcess.mPid, "libdbusmenu-glib"));
}

}  // namespace
}  // namespace orv::e2e
