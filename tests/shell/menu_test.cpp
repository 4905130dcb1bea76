// Menus and the tray icon: items of the menu tree run through the real
// commands, the menu sets built from them, popups answered by a test
// responder, the menu bar on a headless window, and the tray icon's state.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/assign_op.h"
#include "fixture/expr.h"
#include "layers/layer_record.h"
#include "layers/layer_test_support.h"
#include "platform/events.h"
#include "platform/menu.h"
#include "platform/text.h"
#include "platform/tray.h"
#include "platform/window_system.h"
#include "runtime/command_test.h"
#include "runtime/tree.h"
#include "shell/display_mode.h"
#include "shell/frame.h"
#include "shell/menu.h"
#include "shell/window.h"

namespace orv {
namespace {

using fixture::ArgDesc;
using test::Flag;
using test::Into;
using test::Num;
using test::Text;

// Builds argument 2 as an expression holding the integer v together with an assignment operator.
// ASSIGN_SET gives the item the key v outright, and the other operators combine v with the item's
// current key.
ArgDesc Order(int64_t v, uint8_t op = ASSIGN_SET) { return fixture::ExprArg(2, fixture::IntExpr(v), 1, op); }

class MenuTest : public test::CommandTest {
 protected:
  void SetUp() override {
    // These are the same four codes that the tests later read back through test::ReportedCodes
    // when a command fails.
    SetUpCommands({100240, 100260, 101140, 101250});
    BindMenuCommands();
    // Gives the main record a 64x48 game size before any test creates its window.
    mMain.mGameWidth = 64;
    mMain.mGameHeight = 48;
    // Window slot 0 points at this fixture's record only while a test runs. TearDown sets it back
    // to null so no later test reaches a destroyed record.
    g_WindowRecords[0] = &mMain;
    CreateObjectTrees();
  }
  void TearDown() override {
    // Only the tests that call MakeMainWindow own a window. The window is destroyed here, before
    // the base class tears the commands down.
    if (mMain.mWindow != nullptr) PlatformDestroyWindow(mMain.mWindow);
    g_WindowRecords[0] = nullptr;
    test::CommandTest::TearDown();
  }
  // A real (offscreen) main window with the engine's window procedure.
  void MakeMainWindow() {
    // An ASSERT here only leaves this helper, so a test that calls it keeps running after a
    // failure here.
    ASSERT_TRUE(PlatformInitVideo());
    InitMainWindowRecord(&mMain, "menus");
    // CreateEngineWindow answers 1 when the window was made.
    ASSERT_EQ(CreateEngineWindow(&mMain, 1, "menu_test", "menus"), 1);
    CreateMenuBarWindow();
  }
  // Runs CMD_MENU_ITEM with the path in argument 0, the caption in 1, the key in 2 through Order
  // with ASSIGN_SET, and the id in 6. The path is relative: tests look the item up again under
  // "M0/".
  int32_t Item(const std::string& path, const std::string& caption, int64_t key, int64_t id = 0) {
    return Run(CMD_MENU_ITEM, {Text(0, path), Text(1, caption), Order(key), Num(6, id)});
  }
  NamedNode* Node(const char* path, int mode = FIND_ANY) { return FindNodeByPath(g_MenuTreeRoot, path, mode); }
  std::vector<int64_t> ChildKeys(const char* folder) {
    std::vector<int64_t> keys;
    // Walks the sibling list from the folder's first child, so the vector shows the stored order,
    // not the order of creation.
    for (NamedNode* c = Node(folder)->mFirstChild; c != nullptr; c = c->mNext) keys.push_back(c->mOrderKey);
    return keys;
  }
  // The popup set's menu as the popup would show it.
  const PlatformMenu* PopupMenu(int set) {
    // Handle 0 of a set is the top menu, whose single item ("MENUSET", checked below) carries the
    // popup's real menu as its sub-menu. A missing or empty top menu yields null.
    const PlatformMenu* top = g_MenuHandles[set][0];
    if (top == nullptr || top->mItems.empty()) return nullptr;
    return top->mItems[0].mSubMenu;
  }
  WindowRecord mMain;
};

// Keys 10, 20 and 15 are added in that order, and the children come out sorted as 10, 15, 20. The
// popup's menu lists the captions in the same order.
TEST_F(MenuTest, ItemsKeepTheirKeysInOrderAndTheBuiltMenuFollows) {
  ASSERT_EQ(Item("a", "Ten", 10, 10), 0);
  ASSERT_EQ(Item("b", "Twenty", 20, 20), 0);
  ASSERT_EQ(Item("c", "Fifteen", 15, 15), 0);
  EXPECT_EQ(ChildKeys("M0"), (std::vector<int64_t>{10, 15, 20}));
  // Argument 1 set to 1 builds the script popup set and leaves it pending, as the last check of
  // this block shows.
  ASSERT_EQ(Run(CMD_MENU_POPUP, {Text(0, ":M0/"), Num(1, 1)}), 0);
  const PlatformMenu* menu = PopupMenu(MENU_SET_SCRIPT_POPUP);
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->mItems.size(), 3u);
  EXPECT_EQ(menu->mItems[0].mCaption, "Ten");
  EXPECT_EQ(menu->mItems[1].mCaption, "Fifteen");
  EXPECT_EQ(menu->mItems[2].mCaption, "Twenty");
  EXPECT_EQ(g_MenuHandles[MENU_SET_SCRIPT_POPUP][0]->mItems[0].mCaption, "MENUSET");
  EXPECT_EQ(g_PendingPopup.mSet, MENU_SET_SCRIPT_POPUP);

  // A new key moves an existing item.
  ASSERT_EQ(Run(CMD_MENU_ITEM, {Text(0, "b"), Order(5)}), 0);
  // Giving "b" key 5 in place of 20 moves it from last to first, so the keys read 5, 10, 15.
  EXPECT_EQ(ChildKeys("M0"), (std::vector<int64_t>{5, 10, 15}));
}

// Each case applies an operator to an item's key. A key never drops below 1, division by 0 leaves
// the key as it was, and the key is 32 bits wide. Worked examples: 10-50 gives 1, 10*-2 gives 1,
// 10/3 gives 3, 2147483647+1 wraps to -2147483648, and 0x100000005 keeps its low 32 bits, which is
// 5.
TEST_F(MenuTest, KeyOperatorsWrapAndKeepAtLeastOne) {
  struct Case {
    uint8_t mOp;
    int64_t mBase;  // the item's key before; 0: the item is new
    int64_t mValue;
    int64_t mWant;
  } cases[] = {
      {ASSIGN_SET, 10, 7, 7},
      {ASSIGN_ADD, 10, 5, 15},
      {ASSIGN_ADD, 0, 5, 6},  // a new item counts from 1
      {ASSIGN_SUB, 10, 4, 6},
      {ASSIGN_SUB, 10, 10, 1},
      {ASSIGN_SUB, 10, 50, 1},
      {ASSIGN_MUL, 10, 3, 30},
      {ASSIGN_MUL, 10, -2, 1},
      {ASSIGN_DIV, 10, 3, 3},
      {ASSIGN_DIV, 10, 0, 10},
      {ASSIGN_ADD, 2147483647, 1, -2147483648LL},  // the key is 32-bit and wraps
      {ASSIGN_SET, 10, 0x100000005LL, 5},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const std::string name = "k" + std::to_string(n++);
    // A base of 0 skips this step, so the operator command itself creates the item, counting up
    // from 1: ASSIGN_ADD 5 gives 6.
    if (c.mBase != 0) {
      ASSERT_EQ(Item(name, "x", c.mBase), 0);
    }
    // The caption is passed again because a new item is refused without one.
    ASSERT_EQ(Run(CMD_MENU_ITEM, {Text(0, name), Text(1, "x"), Order(c.mValue, c.mOp)}), 0);
    NamedNode* node = Node(("M0/" + name).c_str());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->mOrderKey, c.mWant);
  }
}

// A new item needs both a caption and a key. Without a caption the command reports 100260. Without
// a key, or with a key of -1, it reports 100240. In each case the command returns -1 and no node
// is created.
TEST_F(MenuTest, ANewItemNeedsACaptionAndAKey) {
  EXPECT_EQ(Run(CMD_MENU_ITEM, {Text(0, "x"), Order(1)}), -1);
  EXPECT_EQ(test::ReportedCodes(), (std::vector<uint32_t>{100260}));
  EXPECT_EQ(Run(CMD_MENU_ITEM, {Text(0, "x"), Text(1, "X")}), -1);
  // "= -1" is no key either.
  EXPECT_EQ(Run(CMD_MENU_ITEM, {Text(0, "x"), Text(1, "X"), Order(-1)}), -1);
  EXPECT_EQ(test::ReportedCodes(), (std::vector<uint32_t>{100260, 100240, 100240}));
  EXPECT_EQ(Node("M0/x"), nullptr);
}

// A single popup that covers each kind of entry. The id keeps its low 32 bits (0x100000000+70000
// gives 70000). Argument 3 set to 0 hides an item, argument 4 sets whether it is enabled, and
// argument 5 checks it only when the value is exactly 1. The hidden folder is left out entirely,
// which leaves five entries.
TEST_F(MenuTest, ItemsBecomeSeparatorsSubMenusChecksAndGreyedEntries) {
  ASSERT_EQ(Item("open", "&Open", 1, 0x100000000LL + 70000), 0);
  // Argument 4 is 0x10000, whose low 16 bits are 0, so "open" shows as disabled. Argument 5 is 1,
  // so it also shows as checked.
  ASSERT_EQ(Run(CMD_MENU_ITEM, {Text(0, "open"), Num(4, 0x10000), Num(5, 1)}), 0);  // enabled: low 16 bits 0
  ASSERT_EQ(Item("sep/", "", 2), 0);
  ASSERT_EQ(Item("sep/inner", "Inner", 1), 0);
  ASSERT_EQ(Item("sub/", "Sub", 3), 0);
  ASSERT_EQ(Item("sub/one", "One", 1, 1), 0);
  ASSERT_EQ(Item("empty/", "Empty folder", 4, 4), 0);
  ASSERT_EQ(Item("hidden/", "Hidden", 5), 0);
  ASSERT_EQ(Item("hidden/deep", "Deep", 1), 0);
  ASSERT_EQ(Run(CMD_MENU_ITEM, {Text(0, "hidden/"), Num(3, 0)}), 0);
  ASSERT_EQ(Item("checked", "Checked", 6), 0);
  ASSERT_EQ(Run(CMD_MENU_ITEM, {Text(0, "checked"), Num(5, 2)}), 0);  // only 1 checks

  ASSERT_EQ(Run(CMD_MENU_POPUP, {Text(0, ":M0/"), Num(1, 1)}), 0);
  const PlatformMenu* menu = PopupMenu(MENU_SET_SCRIPT_POPUP);
  ASSERT_NE(menu, nullptr);
  // The five entries are open, sep, sub, empty and checked. The hidden folder and its child do not
  // appear.
  ASSERT_EQ(menu->mItems.size(), 5u);
  const PlatformMenuItem& open = menu->mItems[0];
  EXPECT_EQ(open.mId, 70000u);  // the low 32 bits
  EXPECT_TRUE(open.mDisabled);
  EXPECT_TRUE(open.mChecked);
  const PlatformMenuItem& sep = menu->mItems[1];
  EXPECT_TRUE(sep.mSeparator);
  EXPECT_TRUE(sep.mDisabled);
  EXPECT_EQ(sep.mSubMenu, nullptr);  // even as a folder with children
  const PlatformMenuItem& sub = menu->mItems[2];
  ASSERT_NE(sub.mSubMenu, nullptr);
  ASSERT_EQ(sub.mSubMenu->mItems.size(), 1u);
  EXPECT_EQ(sub.mSubMenu->mItems[0].mCaption, "One");
  EXPECT_EQ(menu->mItems[3].mSubMenu, nullptr);  // a folder without children is an item
  EXPECT_EQ(menu->mItems[3].mId, 4u);
  EXPECT_EQ(menu->mItems[4].mCaption, "Checked");
  EXPECT_FALSE(menu->mItems[4].mChecked);
  // Handle 1 is the top sub-menu, handle 2 the one of "sub/".
  EXPECT_EQ(g_MenuHandles[MENU_SET_SCRIPT_POPUP][2], sub.mSubMenu);
}

// The popup is shown only when argument 1 is exactly 1. A missing argument, a value of 2, or a
// path that names nothing each return 0, leave nothing pending and build no handle for the set.
TEST_F(MenuTest, ThePopupCommandShowsOnlyWithOne) {
  ASSERT_EQ(Item("a", "A", 1), 0);
  for (const std::vector<ArgDesc>& args : {std::vector<ArgDesc>{Text(0, ":M0/")},
                                           std::vector<ArgDesc>{Text(0, ":M0/"), Num(1, 2)},
                                           std::vector<ArgDesc>{Text(0, ":M0/nothing/"), Num(1, 1)}}) {
    ASSERT_EQ(Run(CMD_MENU_POPUP, args), 0);
    EXPECT_EQ(g_PendingPopup.mSet, 0);
    EXPECT_EQ(g_MenuHandles[MENU_SET_SCRIPT_POPUP][0], nullptr);
  }
}

// A folder of n sub-menus, each with one item.
void MakeSubMenus(int n) {
  // Folders here are created with a last argument of 1 and leaves with 0. Sub-menu i gets key i+1,
  // so the sub-menus sort in the order they are made.
  NamedNode* bar = CreateNamedNode(g_MenuTreeRoot, "M0/bar", 1, 1);
  ASSERT_NE(bar, nullptr);
  // Each node gets a menu-item record holding its caption. Nodes created directly like this bypass
  // CMD_MENU_ITEM.
  CreateMenuItemRecord(bar, "bar");
  for (int i = 0; i < n; ++i) {
    const std::string folder = "M0/bar/s" + std::to_string(i);
    NamedNode* sub = CreateNamedNode(g_MenuTreeRoot, folder.c_str(), i + 1, 1);
    ASSERT_NE(sub, nullptr);
    CreateMenuItemRecord(sub, "S");
    NamedNode* leaf = CreateNamedNode(g_MenuTreeRoot, (folder + "/x").c_str(), 1, 0);
    ASSERT_NE(leaf, nullptr);
    CreateMenuItemRecord(leaf, "X");
  }
}

// The bar's own menu plus 126 sub-menus makes 127 menus, and that bar is built with 126 captions.
// A 127th sub-menu, "last" with key 999 so it sorts at the end, goes over the limit. BuildMenuBar
// still returns 0, but the bar is removed, no code is reported, and every bar handle is null.
TEST_F(MenuTest, ABarHoldsAtMost127MenusAndTooManyFailSilently) {
  MakeMainWindow();
  MakeSubMenus(126);
  ASSERT_EQ(BuildMenuBar("M0/bar", &mMain), 0);
  EXPECT_TRUE(MenuSetHasMenuBar());
  EXPECT_EQ(PlatformMenuBarCaptions(mMain.mWindow).size(), 126u);

  ASSERT_NE(CreateNamedNode(g_MenuTreeRoot, "M0/bar/last", 999, 1), nullptr);
  CreateMenuItemRecord(Node("M0/bar/last", FIND_FOLDER), "L");
  ASSERT_NE(CreateNamedNode(g_MenuTreeRoot, "M0/bar/last/x", 1, 0), nullptr);
  CreateMenuItemRecord(Node("M0/bar/last/x"), "X");
  ASSERT_EQ(BuildMenuBar("M0/bar", &mMain), 0);
  EXPECT_FALSE(MenuSetHasMenuBar());
  EXPECT_TRUE(PlatformMenuBarCaptions(mMain.mWindow).empty());
  EXPECT_TRUE(test::ReportedCodes().empty());
  for (PlatformMenu* menu : g_MenuHandles[MENU_SET_BAR]) EXPECT_EQ(menu, nullptr);

  // A path that names nothing is an error.
  EXPECT_EQ(BuildMenuBar("M0/none", &mMain), -1);
  EXPECT_EQ(test::ReportedCodes(), (std::vector<uint32_t>{101250}));
}

// Adding the bar grows the frame by exactly g_MenuBarHeight while the client area keeps its width
// and height. The bar's captions lose their "&" marker: "&File" shows as "File".
TEST_F(MenuTest, TheBarSitsAboveTheClientAreaWhichKeepsItsSize) {
  MakeMainWindow();
  int32_t w0 = 0, h0 = 0, fw0 = 0, fh0 = 0;
  ASSERT_TRUE(PlatformGetClientSize(mMain.mWindow, &w0, &h0));
  PlatformGetFrameSize(mMain.mWindow, &fw0, &fh0);
  ASSERT_EQ(Item("file/", "&File", 1), 0);
  ASSERT_EQ(Item("file/quit", "&Quit", 1, 70000), 0);
  ASSERT_EQ(Item("help", "Help", 2, 5), 0);
  ASSERT_EQ(BuildMenuBar("M0", &mMain), 0);
  EXPECT_EQ(PlatformMenuBarCaptions(mMain.mWindow), (std::vector<std::string>{"File", "Help"}));
  int32_t w1 = 0, h1 = 0, fw1 = 0, fh1 = 0;
  ASSERT_TRUE(PlatformGetClientSize(mMain.mWindow, &w1, &h1));
  PlatformGetFrameSize(mMain.mWindow, &fw1, &fh1);
  EXPECT_EQ(w1, w0);
  EXPECT_EQ(h1, h0);
  EXPECT_EQ(fh1, fh0 + g_MenuBarHeight);

  // A click on "File" opens its menu below the bar; the chosen item comes
  // back as the window's menu command, its low 16 bits.
  std::vector<std::string> shown;
  // The responder records the captions it is given and picks the first item. For "&Quit", id 70000
  // arrives as menu command 4464, because 70000 - 65536 = 4464. The responder sees the caption
  // raw, with its "&" still in place.
  PlatformSetMenuResponder([&](const PlatformMenu& menu, int32_t, int32_t) -> uint32_t {
    for (const PlatformMenuItem& item : menu.mItems) shown.push_back(item.mCaption);
    return menu.mItems.empty() ? 0 : menu.mItems[0].mId;
  });
  PlatformClickMenuBar(mMain.mWindow, 3);
  EXPECT_EQ(shown, (std::vector<std::string>{"&Quit"}));
  // The command reaches g_WindowReports only once events are pumped.
  PlatformPumpEvents();
  EXPECT_EQ(g_WindowReports.mMenuCommand, 4464);

  // From the keyboard: Alt with the item's "&F" key, and F10, open the same
  // menu; a key no item marks, or one with Ctrl, opens nothing.
  uint32_t id = 0;
  // Probes SDL window ids 1 to 63 and takes the first one that exists as the main window's id,
  // because the key events below must name a window.
  for (uint32_t i = 1; i < 64 && id == 0; ++i)
    if (SDL_GetWindowFromID(i) != nullptr) id = i;
  // Pushes one key-down event and pumps right away, so each key is handled before the next one is
  // pressed.
  auto press = [&](SDL_Keycode sym, SDL_Scancode code, uint16_t mod) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = id;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = code;
    e.key.keysym.mod = mod;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    PlatformPumpEvents();
  };
  shown.clear();
  // Only Alt+F and a plain F10 open the "File" menu. "Help" marks no key, Alt+Ctrl+F has an extra
  // modifier, and F without Alt is an ordinary key, so "&Quit" is shown twice in total.
  press(SDLK_f, SDL_SCANCODE_F, KMOD_LALT);
  press(SDLK_F10, SDL_SCANCODE_F10, KMOD_NONE);
  press(SDLK_h, SDL_SCANCODE_H, KMOD_LALT);
  press(SDLK_f, SDL_SCANCODE_F, KMOD_LALT | KMOD_LCTRL);
  press(SDLK_f, SDL_SCANCODE_F, KMOD_NONE);
  EXPECT_EQ(shown, (std::vector<std::string>{"&Quit", "&Quit"}));

  // An empty path takes the bar away and the window shrinks back.
  ASSERT_EQ(BuildMenuBar("", &mMain), 0);
  EXPECT_FALSE(MenuSetHasMenuBar());
  PlatformGetFrameSize(mMain.mWindow, &fw1, &fh1);
  EXPECT_EQ(fh1, fh0);
}

// The command is preset to 99 so the test can see it being overwritten. When the responder picks
// id 70000, the window reports 4464. When the popup is dismissed with 0, the window reports 0.
TEST_F(MenuTest, APopupReportsTheLow16BitsOfTheChosenIdOrZero) {
  MakeMainWindow();
  ASSERT_EQ(Item("a", "A", 1, 70000), 0);
  for (uint32_t answer : {70000u, 0u}) {
    SCOPED_TRACE(answer);
    PlatformSetMenuResponder([&](const PlatformMenu& menu, int32_t, int32_t) -> uint32_t {
      return answer == 0 ? 0 : menu.mItems[0].mId;
    });
    g_WindowReports.mMenuCommand = 99;
    ASSERT_EQ(Run(CMD_MENU_POPUP, {Text(0, ":M0/"), Num(1, 1)}), 0);
    // ShowPendingPopup runs the responder and clears the pending set back to 0.
    ShowPendingPopup();
    EXPECT_EQ(g_PendingPopup.mSet, 0);
    PlatformPumpEvents();
    EXPECT_EQ(g_WindowReports.mMenuCommand, answer == 0 ? 0 : 4464);
  }
}

// The item holds hidden (arg 3 = 0), enabled 7 (arg 4), checked (arg 5 = 1), key 12 and id 70000.
// The answer follows a fixed precedence, not the order of the arguments: selector 3 (existence),
// then 5 (visible), 6 (enabled), 4 (key), 7 (check) and 8 (id). Each case removes the selector
// that won the one before it.
TEST_F(MenuTest, TheInfoCommandAnswersItsFirstSelector) {
  ASSERT_EQ(Item("a", "Alpha", 12, 70000), 0);
  ASSERT_EQ(Run(CMD_MENU_ITEM, {Text(0, "a"), Num(3, 0), Num(4, 7), Num(5, 1)}), 0);
  struct Case {
    std::vector<int> mSelectors;
    int64_t mWant;
  } cases[] = {
      {{2, 3, 4, 5, 6, 7, 8}, 1},  // existence first
      {{2, 4, 5, 6, 7, 8}, 0},     // then visible
      {{2, 4, 6, 7, 8}, 7},        // enabled
      {{2, 4, 7, 8}, 12},          // the key
      {{2, 7, 8}, 1},              // check mark
      {{2, 8}, 70000},             // id
  };
  for (const Case& c : cases) {
    std::vector<ArgDesc> args = {Into(0, fixture::SIGIL_INT, NUM), Text(1, "a")};
    for (int id : c.mSelectors) args.push_back(Flag(static_cast<uint8_t>(id)));
    ASSERT_EQ(Run(CMD_MENU_INFO, args), 0);
    EXPECT_EQ(GetIntElement(NUM, 0), c.mWant);
  }
  // Selector 2 into a text variable yields the caption, and selector 3 into a real variable yields
  // existence as 1.0.
  ASSERT_EQ(Run(CMD_MENU_INFO, {Into(0, fixture::SIGIL_STRING, TEXT), Text(1, "a"), Flag(2)}), 0);
  EXPECT_STREQ(GetStringElement(TEXT, 0), "Alpha");
  ASSERT_EQ(Run(CMD_MENU_INFO, {Into(0, fixture::SIGIL_REAL, REAL), Text(1, "a"), Flag(3)}), 0);
  EXPECT_EQ(GetRealElement(REAL, 0), 1.0);
  // A missing item: the empty value of the variable's type.
  ASSERT_EQ(Run(CMD_MENU_INFO, {Into(0, fixture::SIGIL_STRING, TEXT), Text(1, "none"), Flag(2)}), 0);
  EXPECT_STREQ(GetStringElement(TEXT, 0), "");
  ASSERT_EQ(Run(CMD_MENU_INFO, {Into(0, fixture::SIGIL_INT, NUM), Text(1, "none"), Flag(3)}), 0);
  EXPECT_EQ(GetIntElement(NUM, 0), 0);
  // Existence into a text variable is an error.
  EXPECT_EQ(Run(CMD_MENU_INFO, {Into(0, fixture::SIGIL_STRING, TEXT), Text(1, "a"), Flag(3)}), -1);
  EXPECT_EQ(test::ReportedCodes(), (std::vector<uint32_t>{101140}));
}

// Deleting "f/" removes g, h and i along with it. After "j" is also deleted, M0 has no children
// left. Deleting a path that is already gone still returns 0.
TEST_F(MenuTest, DeletingAFolderTakesItsWholeSubtree) {
  ASSERT_EQ(Item("f/", "F", 1), 0);
  ASSERT_EQ(Item("f/g/", "G", 1), 0);
  ASSERT_EQ(Item("f/g/h", "H", 1), 0);
  ASSERT_EQ(Item("f/i", "I", 2), 0);
  ASSERT_EQ(Item("j", "J", 2), 0);
  ASSERT_EQ(Run(CMD_MENU_DELETE, {Text(0, "f/")}), 0);
  EXPECT_EQ(Node("M0/f/"), nullptr);
  ASSERT_EQ(Run(CMD_MENU_DELETE, {Text(0, "j")}), 0);
  EXPECT_EQ(Node("M0")->mChildCount, 0);
  // Nothing there: nothing done.
  EXPECT_EQ(Run(CMD_MENU_DELETE, {Text(0, "j")}), 0);
}

// A layer node under "W0" points at a record on the stack. The pointer is cleared and the node is
// unlinked and freed before the record goes out of scope. With a 32x32 layer the tray falls back
// to the program icon and one message box is shown. With a 16x16 layer the layer is used. In both
// cases the icon is shown and counted as added.
TEST_F(MenuTest, TheTrayIconTakesA16SquareLayerAndRefusesOtherSizes) {
  MakeMainWindow();
  ASSERT_EQ(Item("t/", "T", 1), 0);
  ASSERT_EQ(Item("t/show", "Show", 1, 70000), 0);
  for (int32_t size : {32, 16}) {
    SCOPED_TRACE(size);
    NamedNode* node = CreateNamedNode(g_LayerTreeRoot, ("W0/icon" + std::to_string(size)).c_str(), 1, 0);
    ASSERT_NE(node, nullptr);
    LayerRecord record;
    record.mWidth = record.mHeight = size;
    node->mPayload = &record;
    ASSERT_EQ(Run(CMD_TRAY_ICON, {Num(0, 1), Text(1, "tip"), Text(2, "icon" + std::to_string(size)), Text(3, ":M0/t/")}),
              0);
    node->mPayload = nullptr;
    UnlinkNode(node);
    FreeNamedNode(node);
    const PlatformTrayState state = PlatformGetTrayState();
    EXPECT_TRUE(state.mShown);
    EXPECT_EQ(state.mTip, "tip");
    EXPECT_EQ(state.mProgramIcon, size != 16);
    EXPECT_EQ(g_TrayIcon.mAdded, 1);
  }
  const std::vector<std::string> boxes = test::MessageBoxTexts();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], SjisText("ICON ERR.\r\nレイヤサイズが 16x16 ではありません。"));
  ASSERT_NE(PopupMenu(MENU_SET_TRAY_POPUP), nullptr);

  // A right click on the icon opens its menu.
  WindowMessage m;
  m.mCode = WMSG_TRAY;
  m.mWParam = TRAY_ICON_ID;
  m.mLParam = TRAY_NOTIFY_RIGHT_UP;
  // A right-button release on the tray icon leaves the tray popup set pending.
  HandleWindowMessage(&mMain, mMain.mWindow, m);
  EXPECT_EQ(g_PendingPopup.mSet, MENU_SET_TRAY_POPUP);

  // A layer that is not there: nothing at all.
  ASSERT_EQ(Run(CMD_TRAY_ICON, {Num(0, 0), Text(2, "missing")}), 0);
  EXPECT_TRUE(PlatformGetTrayState().mShown);
  ASSERT_EQ(Run(CMD_TRAY_ICON, {Num(0, 0)}), 0);
  EXPECT_FALSE(PlatformGetTrayState().mShown);
  EXPECT_EQ(g_TrayIcon.mAdded, 0);
}

// The tray's menu goes to the desktop's tray host as the popup would show
// it: sub-menus in place, separators, hidden items left out, captions in
// UTF-8 with the access key marked the toolkit's way; a menu path that names
// nothing keeps the menu it had, and a menu too large for its set goes.
TEST_F(MenuTest, TheTrayMenuReachesTheTrayHostAsThePopupShowsIt) {
  // In the tray host's captions, "&" becomes "_", a literal "_" is doubled, and "&&" becomes "&".
  // The empty caption becomes a separator, items of a sub-menu are indented by two spaces, and the
  // hidden item is dropped.
  ASSERT_EQ(Item("t/", "T", 1), 0);
  ASSERT_EQ(Item("t/open", "&Open_it", 1, 1), 0);
  ASSERT_EQ(Item("t/line", "", 2), 0);
  ASSERT_EQ(Item("t/sub/", SjisText("設定(&S)"), 3), 0);
  ASSERT_EQ(Item("t/sub/a", "A && B", 1, 2), 0);
  ASSERT_EQ(Item("t/hidden", "Hidden", 4, 3), 0);
  ASSERT_EQ(Run(CMD_MENU_ITEM, {Text(0, "t/hidden"), Num(3, 0)}), 0);
  ASSERT_EQ(Run(CMD_TRAY_ICON, {Num(0, 1), Text(3, ":M0/t/")}), 0);
  const std::vector<std::string> shown = {"_Open__it", "", "設定(_S)", "  A & B"};
  EXPECT_EQ(PlatformGetTrayState().mMenu, shown);
  // A path that names nothing leaves the earlier tray menu unchanged.
  ASSERT_EQ(Run(CMD_TRAY_ICON, {Text(3, ":M0/none/")}), 0);
  EXPECT_EQ(PlatformGetTrayState().mMenu, shown);
  // 127 sub-menus do not fit in a set beside its top menus: no set.
  ASSERT_EQ(Item("big/", "Big", 1), 0);
  for (int i = 0; i < 127; ++i) {
    const std::string sub = "big/s" + std::to_string(i) + "/";
    ASSERT_EQ(Item(sub, "S", i + 1), 0);
    ASSERT_EQ(Item(sub + "leaf", "Leaf", 1, 9), 0);
  }
  // The big folder, with 127 sub-menus, leaves no tray popup set and gives the tray host an empty
  // menu.
  ASSERT_EQ(Run(CMD_TRAY_ICON, {Text(3, ":M0/big/")}), 0);
  EXPECT_EQ(PopupMenu(MENU_SET_TRAY_POPUP), nullptr);
  EXPECT_TRUE(PlatformGetTrayState().mMenu.empty());
}

// One test monitor of 1920x1080 with a 32-bit desktop mode, and the screen geometry filled to
// match it, with a 64x48 game. The screen buffer is reallocated before the main window is made.
TEST_F(MenuTest, InFullScreenTheBarLiesOverThePictureAndComesBackAboveItAfter) {
  PlatformTestMonitor monitor;
  monitor.mBounds = {0, 0, 1920, 1080};
  monitor.mWorkArea = {0, 0, 1920, 1040};
  monitor.mDesktop = {1920, 1080, 32, 60};
  monitor.mModes = {{1920, 1080, 32, 60}};
  PlatformSetTestMonitors({monitor});
  ScreenGeometry& g = g_ScreenGeometry;
  g.mGameWidth = g.mWindowWidth = g.mBufferWidth = 64;
  g.mGameHeight = g.mWindowHeight = g.mBufferHeight = 48;
  g.mDesktopWidth = 1920;
  g.mDesktopHeight = 1080;
  g.mFullScreenDepth = 32;
  ReallocScreenBuffer();
  MakeMainWindow();
  int32_t fw = 0, fh = 0;
  PlatformGetFrameSize(mMain.mWindow, &fw, &fh);
  ASSERT_EQ(Item("go/", "Go", 1), 0);
  ASSERT_EQ(Item("go/far", "Far", 1, 70000), 0);
  // Filled before the bar is built, so that the record and the bar name the same path.
  std::strcpy(mMain.mMenuPath, "M0");
  ASSERT_EQ(BuildMenuBar(mMain.mMenuPath, &mMain), 0);
  ASSERT_TRUE(MenuSetHasMenuBar());

  // In full screen the bar remains while the client area takes the whole 1920x1080 monitor. A
  // choice made from the bar still arrives as 4464.
  ASSERT_EQ(SetScreenMode(1), 1);
  EXPECT_TRUE(MenuSetHasMenuBar());
  EXPECT_EQ(PlatformMenuBarCaptions(mMain.mWindow), std::vector<std::string>{"Go"});
  int32_t cw = 0, ch = 0;
  ASSERT_TRUE(PlatformGetClientSize(mMain.mWindow, &cw, &ch));
  EXPECT_EQ(cw, 1920);
  EXPECT_EQ(ch, 1080);  // the bar takes nothing from the picture
  // Its choice goes through the bar's own procedure.
  PlatformSetMenuResponder([](const PlatformMenu& menu, int32_t, int32_t) { return menu.mItems[0].mId; });
  PlatformClickMenuBar(mMain.mWindow, 2);
  PlatformPumpEvents();
  EXPECT_EQ(g_WindowReports.mMenuCommand, 4464);

  // Back in windowed mode the bar sits above the picture again: the frame is one bar taller than
  // before, and the client area is 48 high.
  ASSERT_EQ(SetScreenMode(0), 1);
  EXPECT_TRUE(MenuSetHasMenuBar());
  int32_t fw2 = 0, fh2 = 0;
  PlatformGetFrameSize(mMain.mWindow, &fw2, &fh2);
  EXPECT_EQ(fh2, fh + g_MenuBarHeight);
  ASSERT_TRUE(PlatformGetClientSize(mMain.mWindow, &cw, &ch));
  EXPECT_EQ(ch, 48);
}

// The pending popup is placed at the cursor's screen point (300, 200). The picture offset of (100,
// 50) is neither added nor subtracted.
TEST_F(MenuTest, APopupOpensAtTheCursorWhateverThePictureOffset) {
  ASSERT_EQ(Item("a", "A", 1), 0);
  g_ScreenGeometry.mPictureOffsetX = 100;
  g_ScreenGeometry.mPictureOffsetY = 50;
  PlatformSetCursorOverride(true, 300, 200);
  ASSERT_EQ(Run(CMD_MENU_POPUP, {Text(0, ":M0/"), Num(1, 1)}), 0);
  EXPECT_EQ(g_PendingPopup.mScreenX, 300);
  EXPECT_EQ(g_PendingPopup.mScreenY, 200);
}

// A command message is reported with its low 16 bits (70000 gives 4464) and then passed on to
// default handling. A system close command is marked handled, so the bar is not closed.
TEST_F(MenuTest, TheFullScreenBarsProcedureReportsAndRefusesClose) {
  WindowMessage m;
  m.mCode = WMSG_COMMAND;
  m.mWParam = 70000;
  EXPECT_EQ(MenuBarWindowProc(m), WPR_DEFAULT);
  EXPECT_EQ(g_WindowReports.mMenuCommand, 4464);
  m.mCode = WMSG_SYS_COMMAND;
  m.mWParam = SYSCMD_CLOSE;
  EXPECT_EQ(MenuBarWindowProc(m), WPR_HANDLED);
}

}  // namespace
}  // namespace orv
