// Commands 1, 3 and 4 run from compiled scripts through the real argument
// evaluation, over a layer tree made by the start-up routine.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/assign_op.h"
#include "common/device_flags.h"
#include "common/engine_state.h"
#include "display/gpu_device.h"
#include "display/gpu_draw.h"
#include "fixture/commands.h"
#include "fixture/expr.h"
#include "fixture/files.h"
#include "fixture/images.h"
#include "fixture/script.h"
#include "layers/compositor.h"
#include "layers/layer_commands.h"
#include "layers/layer_command_game.h"
#include "layers/layer_kind_ops.h"
#include "layers/layer_test_support.h"
#include "layers/layer_tree_ops.h"
#include "platform/fs.h"
#include "platform/messagebox.h"
#include "platform/text.h"
#include "runtime/command_table.h"
#include "runtime/file_search.h"
#include "runtime/interp_harness.h"
#include "runtime/tree.h"
#include "runtime/variables.h"
#include "shell/window.h"
#include "support/test_support.h"

using namespace orv;
using orv::fixture::ArgDesc;
using orv::fixture::Expr;
using orv::fixture::ExprArg;
using orv::test::MessageBoxTexts;
using orv::test::ReportCodes;
namespace fx = orv::fixture;

namespace {

using Codes = std::vector<uint32_t>;
using Args = std::vector<ArgDesc>;

using test::INT_VAR;
using test::REAL_VAR;
using test::TEXT_VAR;

using fx::Num;
using fx::Text;
// Picks the variable sigil from the variable number: REAL_VAR takes the real sigil, TEXT_VAR the
// string sigil, and any other number, INT_VAR included, the integer sigil. Argument 30 then
// carries a reference to that variable, which command 4 writes its answer into.
ArgDesc Result(uint16_t var) {
  const char sigil = var == REAL_VAR ? fx::SIGIL_REAL : (var == TEXT_VAR ? fx::SIGIL_STRING : fx::SIGIL_INT);
  return ExprArg(30, Expr().Ref(sigil, var));
}

// Each test gets a fresh game in its own temporary folder. The object trees built at start-up are
// destroyed after every test.
class LayerCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // INT_VAR starts at 0. A fatal failure in SetUp keeps the test body from running, so the tests
    // can rely on mScreen being the W0 folder.
    mScreen = test::StartLayerCommandGame(mGame, mMain, 0);
    ASSERT_NE(mScreen, nullptr);
  }
  void TearDown() override {
    // Destroys the layer tree before the window slot is released.
    DestroyObjectTrees();
    // Clears slot 0 only while it still holds this fixture's window, so a record placed there by
    // someone else is left alone.
    if (g_WindowRecords[0] == &mMain) g_WindowRecords[0] = nullptr;
  }

  // Compiles a one-command script, loads it into a new task that replaces the previous one, and
  // returns what the run returns. A load failure returns -100, which is distinct from the 0 and -1
  // the commands give in these tests.
  int32_t Run(uint8_t command, Args args) {
    fx::ScriptBuilder script;
    script.Command(command, std::move(args));
    mTask = std::make_unique<test::ScriptTask>();
    if (!mTask->Load(script)) return -100;
    return mTask->Run(0);
  }
  // Set runs command 1 (CMD_LAYER_SET).
  int32_t Set(Args args) { return Run(CMD_LAYER_SET, std::move(args)); }
  // Command 4 into the integer variable: the value read.
  int64_t Info(const std::string& name, Args property) {
    // Argument 0 is the layer name, argument 30 is the result reference, and the property
    // arguments follow. For example, Info("v", {Num(3, 0)}) passes arguments 0, 30 and 3.
    Args args = {Text(0, name), Result(INT_VAR)};
    args.insert(args.end(), property.begin(), property.end());
    // This is an EXPECT, not an ASSERT, so the variable is still read. If the run fails, the value
    // returned is whatever INT_VAR held before.
    EXPECT_EQ(Run(CMD_LAYER_INFO, args), 0);
    return GetIntElement(INT_VAR, 0);
  }
  // A null node gives a null record, so checking a missing layer compares against nullptr instead
  // of dereferencing it.
  static LayerRecord* Record(NamedNode* node) { return node ? static_cast<LayerRecord*>(node->mPayload) : nullptr; }
  // Matches leaves only. Groups made with a trailing '/' are found through Folder.
  NamedNode* Leaf(const char* path) { return FindNodeByPath(g_LayerTreeRoot, path, FIND_LEAF); }
  NamedNode* Folder(const char* path) { return FindNodeByPath(g_LayerTreeRoot, path, FIND_FOLDER); }
  // Writes into the game folder, where image search points. Scripts then name the image without
  // its extension, so "pic" loads pic.png.
  void Put(const std::string& name, const std::vector<uint8_t>& bytes) { fx::WriteFileBytes(mGame.Path() / name, bytes); }
  // A 40 x 80 picture with transparent stripes.
  void PutPicture(const std::string& name) { Put(name, fx::MakePngFromImage(fx::MakeTestPattern(40, 80, 3, true), true)); }

  // mGame is the game folder, mMain is the window registered as slot 0, and mScreen is the W0
  // folder node. mTask keeps the last run's task alive until the next Run.
  test::TempDir mGame;
  WindowRecord mMain;
  NamedNode* mScreen = nullptr;
  std::unique_ptr<test::ScriptTask> mTask;
};

// Image, blank, copy and group creation, each with its refusals.
TEST_F(LayerCommandTest, EveryRouteOfCreation) {
  PutPicture("pic.png");
  // A missing leaf with only a position: silent with the switch off,
  // reported with it on; nothing is made either way.
  g_CommandSwitches[CMD_LAYER_SET] = 0;
  // The per-command switch decides whether a missing leaf given only a position returns 0 silently
  // (switch 0) or returns -1 with report 101230 (switch 1).
  EXPECT_EQ(Set({Text(0, "ghost"), Num(4, 5)}), 0);
  g_CommandSwitches[CMD_LAYER_SET] = 1;
  EXPECT_EQ(Set({Text(0, "ghost"), Num(4, 5)}), -1);
  EXPECT_EQ(ReportCodes(), Codes{101230});
  EXPECT_EQ(Leaf("W0/ghost"), nullptr);

  // The key: the index, argument 6 over it, or neither (refused).
  ClearErrorReportLog();
  // Name "a" with index 2 makes leaf "a.2". With no argument 6, the index also becomes the order
  // key, so the key is 2.
  ASSERT_EQ(Set({Text(0, "a"), Num(1, 2), Text(33, "pic")}), 0);
  ASSERT_NE(Leaf("W0/a.2"), nullptr);
  EXPECT_EQ(Leaf("W0/a.2")->mOrderKey, 2);
  // Argument 6 overrides the key: leaf "b.2" gets key 5.
  ASSERT_EQ(Set({Text(0, "b"), Num(1, 2), Num(6, 5), Text(33, "pic")}), 0);
  EXPECT_EQ(Leaf("W0/b.2")->mOrderKey, 5);
  // With neither an index nor a key, the command is refused with report 100240 and no node is
  // made.
  EXPECT_EQ(Set({Text(0, "c"), Text(33, "pic")}), -1);
  EXPECT_EQ(ReportCodes(), Codes{100240});
  EXPECT_EQ(Leaf("W0/c"), nullptr);
  // The width 40 comes from the loaded picture.
  EXPECT_EQ(Record(Leaf("W0/a.2"))->mWidth, 40);

  // An empty image name gives the blank image.
  ClearErrorReportLog();
  // An empty image name gives the blank image, whose width is 1.
  ASSERT_EQ(Set({Text(0, "blank"), Num(6, 1), Text(33, "")}), 0);
  EXPECT_EQ(Record(Leaf("W0/blank"))->mWidth, 1);

  // A copy shares the source's record; a missing or empty source makes nothing.
  ASSERT_EQ(Set({Text(0, "copy"), Num(6, 1), Text(34, "a.2")}), 0);
  // Both nodes point at one record, and the reference count of 2 counts them both.
  EXPECT_EQ(Record(Leaf("W0/copy")), Record(Leaf("W0/a.2")));
  EXPECT_EQ(Record(Leaf("W0/copy"))->mRefCount, 2);
  EXPECT_EQ(Set({Text(0, "copy2"), Num(6, 1), Text(34, "nothing")}), -1);
  EXPECT_EQ(ReportCodes(), Codes{101250});
  EXPECT_EQ(Set({Text(0, "copy3"), Num(6, 1), Text(34, "")}), -1);
  EXPECT_EQ(Leaf("W0/copy2"), nullptr);
  EXPECT_EQ(Leaf("W0/copy3"), nullptr);

  // Groups: made with a size and a key; an image or copy is refused.
  ClearErrorReportLog();
  // A group without a size returns 0 but makes nothing.
  EXPECT_EQ(Set({Text(0, "g/"), Num(6, 3)}), 0);
  EXPECT_EQ(Folder("W0/g"), nullptr);
  // With a width (argument 7) and a height (argument 8), the group gets a 20-wide record with its
  // own pixel buffer.
  ASSERT_EQ(Set({Text(0, "g/"), Num(6, 3), Num(7, 20), Num(8, 10)}), 0);
  ASSERT_NE(Folder("W0/g"), nullptr);
  EXPECT_EQ(Record(Folder("W0/g"))->mWidth, 20);
  EXPECT_NE(Record(Folder("W0/g"))->mPixels, nullptr);
  // The log holds only 101280 afterwards, because the copy onto the existing g/ adds no report.
  EXPECT_EQ(Set({Text(0, "h/"), Num(6, 3), Text(33, "pic")}), -1);
  EXPECT_EQ(Set({Text(0, "g/"), Text(34, "a.2")}), 0);  // a copy source is ignored for an existing layer
  EXPECT_EQ(ReportCodes(), Codes{101280});
  EXPECT_EQ(Folder("W0/h"), nullptr);

  // A leaf inside the new group, and one below a folder that does not exist.
  ClearErrorReportLog();
  // The new group can hold leaves. A path through a folder that does not exist reports 100230
  // first. Only the first code is checked, since more may follow.
  ASSERT_EQ(Set({Text(0, "g/in"), Num(6, 1), Text(33, "pic")}), 0);
  EXPECT_NE(Leaf("W0/g/in"), nullptr);
  EXPECT_EQ(Set({Text(0, "none/in"), Num(6, 1), Text(33, "pic")}), -1);
  ASSERT_FALSE(ReportCodes().empty());
  EXPECT_EQ(ReportCodes()[0], 100230u);

  // Every node of the tree carries a record.
  std::vector<NamedNode*> stack = {g_LayerTreeRoot};
  // An iterative depth-first walk over mFirstChild and mNext. The root has no name, hence the
  // "(root)" label.
  while (!stack.empty()) {
    NamedNode* n = stack.back();
    stack.pop_back();
    EXPECT_NE(n->mPayload, nullptr) << (n->mName ? n->mName : "(root)");
    for (NamedNode* c = n->mFirstChild; c; c = c->mNext) stack.push_back(c);
  }
}

// A four-byte file that cannot be loaded makes the command return -1, logs 100210 and sets
// g_Ending.
TEST_F(LayerCommandTest, AFailedImageLoadEndsTheRun) {
  Put("bad.jpg", {0xFF, 0xD8, 0xFF, 0x00});
  EXPECT_EQ(Set({Text(0, "x"), Num(6, 1), Text(33, "bad")}), -1);
  EXPECT_NE(g_Ending.load(), 0);
  EXPECT_EQ(ReportCodes(), Codes{100210});
}

// A paste with nothing to make the tiles with is the paste's own error,
// never a success without textures.
TEST_F(LayerCommandTest, APasteWithItsSlotEmptyIsTheTextureError) {
  // Removing mPasteSprite with GPU layer drawing on leaves no way to make tiles for argument 12.
  PutPicture("pic.png");
  ASSERT_EQ(Set({Text(0, "a"), Num(6, 1), Text(33, "pic")}), 0);
  const LayerKindOps installed = g_LayerKindOps;
  g_LayerKindOps.mPasteSprite = nullptr;
  g_GpuLayerDrawing = 1;
  const int32_t result = Set({Text(0, "a"), Num(12, 1)});
  // The kind table is restored before any check, so a failing check cannot leave later tests
  // running with the altered global.
  g_LayerKindOps = installed;
  EXPECT_EQ(result, -1);
  ASSERT_EQ(PlatformRecordedMessageBoxes().size(), 1u);
  EXPECT_EQ(PlatformRecordedMessageBoxes()[0].mCaption, "Error");
  EXPECT_EQ(PlatformRecordedMessageBoxes()[0].mText, SjisText("CG_TEX エラー."));
  // The failure shows one message box captioned "Error" and does not trigger a full GPU redraw.
  EXPECT_EQ(g_GpuFullRedraw, 0);
}

// A 100 x 50 canvas holds the 40 x 80 picture at its top-left. Rows 0 to 49 of the picture are
// kept, and columns 40 to 99 are filled with 0xFF000000.
TEST_F(LayerCommandTest, CanvasSizeAroundTheLoadedImage) {
  PutPicture("pic.png");
  ASSERT_EQ(Set({Text(0, "c"), Num(6, 1), Text(33, "pic"), Num(7, 100), Num(8, 50)}), 0);
  LayerRecord* r = Record(Leaf("W0/c"));
  ASSERT_EQ(r->mWidth, 100);
  ASSERT_EQ(r->mHeight, 50);
  test::TestLayer ref;
  // The same image is loaded straight into a separate layer to serve as the reference.
  ASSERT_EQ(LoadLayerImage(ref.get(), "pic"), 0);
  // Pixels are 4 bytes wide and rows are 100 pixels long. For example, (39, 17) sits at byte (17 *
  // 100 + 39) * 4 = 6956.
  auto pixel = [&](int x, int y) { return LoadU32(r->mPixels + (y * 100 + x) * 4); };
  for (int y : {0, 17, 49}) {
    for (int x : {0, 39}) EXPECT_EQ(pixel(x, y), ref.Pixel(x, y)) << x << "," << y;
    for (int x : {40, 99}) EXPECT_EQ(pixel(x, y), 0xFF000000u) << x << "," << y;
  }
  // A size on an existing layer is refused: with no image it reports 100244, and with an image it
  // reports 100243.
  EXPECT_EQ(Set({Text(0, "c"), Num(7, 10)}), -1);
  EXPECT_EQ(ReportCodes(), Codes{100244});
  ClearErrorReportLog();
  EXPECT_EQ(Set({Text(0, "c"), Text(33, "pic"), Num(7, 10)}), -1);
  EXPECT_EQ(ReportCodes(), Codes{100243});
}

// Setting visibility 0 and opacity 100 only stores pending values. Info still reads 1 and 256
// until the pending walk, started from the root's first child, applies them.
TEST_F(LayerCommandTest, VisibilityAndOpacityWaitForThePendingWalk) {
  PutPicture("pic.png");
  ASSERT_EQ(Set({Text(0, "v"), Num(6, 1), Text(33, "pic")}), 0);
  ASSERT_EQ(Set({Text(0, "v"), Num(2, 0), Num(3, 100)}), 0);
  EXPECT_EQ(Info("v", {Num(3, 0)}), 1);
  EXPECT_EQ(Info("v", {Num(4, 0)}), 256);
  ApplyPendingLayerState(g_LayerTreeRoot->mFirstChild);
  EXPECT_EQ(Info("v", {Num(3, 0)}), 0);
  EXPECT_EQ(Info("v", {Num(4, 0)}), 100);
  // The walk also clears the pending-opacity flag.
  EXPECT_EQ(Record(Leaf("W0/v"))->mPendingOpacitySet, 0);

  // "+=" is held to 256; "=" passes its value.
  ASSERT_EQ(Set({Text(0, "v"), Num(3, 300, ASSIGN_ADD)}), 0);
  // Opacity 100 plus 300 gives 400, which is held at 256. A plain "=" of 300 is stored as it is.
  EXPECT_EQ(Record(Leaf("W0/v"))->mPendingOpacity, 256);
  ASSERT_EQ(Set({Text(0, "v"), Num(3, 300)}), 0);
  EXPECT_EQ(Record(Leaf("W0/v"))->mPendingOpacity, 300);
  // An order key taken below 1 stops at 1.
  ASSERT_EQ(Set({Text(0, "v"), Num(6, 10, ASSIGN_SUB)}), 0);
  // Key 1 minus 10 gives -9, which is floored to 1.
  EXPECT_EQ(Leaf("W0/v")->mOrderKey, 1);
}

// Set takes x and y in pixels through arguments 4 and 5, and in hundredths through 15 and 16. Info
// reads them back through 5, 6, 15 and 16.
TEST_F(LayerCommandTest, PositionsInPixelsAndHundredths) {
  PutPicture("pic.png");
  ASSERT_EQ(Set({Text(0, "p"), Num(6, 1), Text(33, "pic")}), 0);
  ASSERT_EQ(Set({Text(0, "p"), Num(15, 250)}), 0);
  // 250 hundredths reads back as 250 / 100 = 2 pixels.
  EXPECT_EQ(Info("p", {Num(5, 0)}), 2);
  EXPECT_EQ(Info("p", {Num(15, 0)}), 250);
  ASSERT_EQ(Set({Text(0, "p"), Num(4, 3)}), 0);
  EXPECT_EQ(Info("p", {Num(15, 0)}), 300);
  // y = -7 pixels is -700 hundredths, and adding 5 gives -695.
  ASSERT_EQ(Set({Text(0, "p"), Num(5, -7), Num(16, 5, ASSIGN_ADD)}), 0);
  EXPECT_EQ(Info("p", {Num(6, 0)}), -6);  // -695 / 100, truncated
  EXPECT_EQ(Info("p", {Num(16, 0)}), -695);
  // A move marks the old and the new area in the screen layer.
  LayerRecord* screen = Record(mScreen);
  // The dirty count is reset so the rectangle reflects only this move. With x going from 3 to 20
  // and width 40, the marked span runs from 3 to 59.
  screen->mDirtyUnions = 0;
  ASSERT_EQ(Set({Text(0, "p"), Num(4, 20)}), 0);
  EXPECT_EQ(screen->mDirtyRect[0], 3);
  EXPECT_EQ(screen->mDirtyRect[2], 20 + 40 - 1);
}

TEST_F(LayerCommandTest, InformationOfMissingLayersAndPixels) {
  // A missing layer gives 0, 0.0 or "" by the variable's type.
  ASSERT_EQ(SetIntElement(INT_VAR, 0, 9), 0);
  // INT_VAR is seeded with 9, so reading 0 proves the command actually wrote it.
  EXPECT_EQ(Info("nothing", {Num(13, 0)}), 0);
  ASSERT_EQ(Run(CMD_LAYER_INFO, {Text(0, "nothing"), Result(REAL_VAR), Num(13, 0)}), 0);
  EXPECT_EQ(GetRealElement(REAL_VAR, 0), 0.0);
  ASSERT_EQ(Run(CMD_LAYER_INFO, {Text(0, "nothing"), Result(TEXT_VAR), Num(13, 0)}), 0);
  EXPECT_STREQ(GetStringElement(TEXT_VAR, 0), "");

  // A 6 x 5 image, fully transparent except an opaque white pixel at (1, 2) and a pixel at (4, 3)
  // with the value 0x40102030.
  fx::RgbaImage img = fx::MakeTestPattern(6, 5, 1, false);
  for (uint32_t& p : img.mPixels) p &= 0x00FFFFFF;  // fully transparent
  img.mPixels[2 * 6 + 1] = 0xFFFFFFFF;              // one opaque white pixel at (1, 2)
  img.mPixels[3 * 6 + 4] = 0x40102030;
  Put("dots.png", fx::MakePngFromImage(img, true));
  // The layer is placed at (10, 20).
  ASSERT_EQ(Set({Text(0, "d"), Num(6, 1), Text(33, "dots"), Num(4, 10), Num(5, 20)}), 0);
  EXPECT_EQ(Info("d", {Num(2, 0)}), 1);
  EXPECT_EQ(Info("d", {Num(13, 0)}), 6);
  // Property 26 reads the layer-local point (1, 2) and gives 0xFFFFFF. A point at x = 6, past the
  // width, reads -1, and a missing argument 32 fails the command with 101295.
  EXPECT_EQ(Info("d", {Num(26, 0), Num(31, 1), Num(32, 2)}), 0xFFFFFF);
  EXPECT_EQ(Info("d", {Num(26, 0), Num(31, 6), Num(32, 0)}), -1);
  EXPECT_EQ(Run(CMD_LAYER_INFO, {Text(0, "d"), Result(INT_VAR), Num(26, 0), Num(31, 1)}), -1);
  EXPECT_EQ(ReportCodes(), Codes{101295});
  // Window points: the layer lies at (10, 20) in window 0.
  EXPECT_EQ(Info("d", {Num(25, 0), Num(31, 11), Num(32, 22)}), -1);  // opaque white reads negative: -1
  // Window point (11, 22) minus the layer origin (10, 20) is layer point (1, 2). Point (14, 23)
  // maps to (4, 3).
  EXPECT_EQ(Info("d", {Num(24, 0), Num(31, 11), Num(32, 22)}), 255);
  EXPECT_EQ(Info("d", {Num(25, 0), Num(31, 14), Num(32, 23)}), 0x40102030);
  EXPECT_EQ(Info("d", {Num(23, 7), Num(31, 14), Num(32, 23)}), -1);  // window 3 does not exist
  EXPECT_EQ(Info("d", {Num(24, 0), Num(31, 9), Num(32, 22)}), -1);   // left of the layer
  // x = 64 equals the game width, so it lies outside the window.
  EXPECT_EQ(Info("d", {Num(24, 0), Num(31, 64), Num(32, 22)}), -1);  // outside the window
  // With no point arguments, property 23 reads at the window's mouse position. Here that is (14,
  // 23), which gives 0x102030.
  mMain.mMouseX = 14;
  mMain.mMouseY = 23;
  EXPECT_EQ(Info("d", {Num(23, 0)}), 0x102030);
  // Edges of the pixels with alpha above 0.
  EXPECT_EQ(Info("d", {Num(27, 0), Num(31, 1)}), 2);
  // The pixels with alpha above 0 sit at x 1 and 4 and y 2 and 3. Selectors 1 to 4 give 2, 3, 1
  // and 4, and selector 9 gives 0.
  EXPECT_EQ(Info("d", {Num(27, 0), Num(31, 2)}), 3);
  EXPECT_EQ(Info("d", {Num(27, 0), Num(31, 3)}), 1);
  EXPECT_EQ(Info("d", {Num(27, 0), Num(31, 4)}), 4);
  EXPECT_EQ(Info("d", {Num(27, 0), Num(31, 9)}), 0);
  ASSERT_EQ(Set({Text(0, "e"), Num(6, 1), Text(33, "")}), 0);
  EXPECT_EQ(Info("e", {Num(27, 0), Num(31, 1)}), -1);
  // The mask path is a text result.
  ASSERT_EQ(Set({Text(0, "d"), Text(38, "rule"), Num(39, 4)}), 0);
  // Argument 38 "rule" with argument 39 set to 4 reads back through property 10 as "rule.4".
  ASSERT_EQ(Run(CMD_LAYER_INFO, {Text(0, "d"), Result(TEXT_VAR), Num(10, 0)}), 0);
  EXPECT_STREQ(GetStringElement(TEXT_VAR, 0), "rule.4");
}

// Layer p takes its alpha from mask layer m. A 2 x 2 mask on the 4 x 4 layer fails the command,
// shows one message box and sets g_Ending.
TEST_F(LayerCommandTest, AlphaMaskFromAnotherLayersBlueBytes) {
  fx::RgbaImage pic = fx::MakeTestPattern(4, 4, 2, false);
  fx::RgbaImage mask = fx::MakeTestPattern(4, 4, 5, false);
  Put("pic.png", fx::MakePngFromImage(pic, false));
  Put("mask.png", fx::MakePngFromImage(mask, false));
  Put("small.png", fx::MakePngFromImage(fx::MakeTestPattern(2, 2, 1, false), false));
  ASSERT_EQ(Set({Text(0, "m"), Num(6, 1), Text(33, "mask")}), 0);
  ASSERT_EQ(Set({Text(0, "s"), Num(6, 1), Text(33, "small")}), 0);
  ASSERT_EQ(Set({Text(0, "p"), Num(6, 2), Text(33, "pic"), Text(35, "m")}), 0);
  LayerRecord* r = Record(Leaf("W0/p"));
  EXPECT_EQ(r->mHasAlpha, 1);
  // Byte i * 4 + 3 is the alpha of pixel i, and it equals the low byte of the mask pixel.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(r->mPixels[i * 4 + 3], mask.mPixels[static_cast<size_t>(i)] & 0xFF) << i;
  EXPECT_EQ(Set({Text(0, "p"), Text(35, "s")}), -1);
  EXPECT_EQ(MessageBoxTexts().size(), 1u);
  EXPECT_NE(g_Ending.load(), 0);
}

// Deleting "a" drops the shared count from 2 to 1. The record and its pixels survive for "b".
TEST_F(LayerCommandTest, DeletingSharedRecordsAndEveryReference) {
  PutPicture("pic.png");
  ASSERT_EQ(Set({Text(0, "a"), Num(6, 1), Text(33, "pic")}), 0);
  ASSERT_EQ(Set({Text(0, "b"), Num(6, 2), Text(34, "a")}), 0);
  LayerRecord* shared = Record(Leaf("W0/a"));
  ASSERT_EQ(Run(CMD_LAYER_DELETE, {Text(0, "a")}), 0);
  EXPECT_EQ(Leaf("W0/a"), nullptr);
  ASSERT_EQ(Record(Leaf("W0/b")), shared);
  EXPECT_EQ(shared->mRefCount, 1);
  EXPECT_EQ(shared->mWidth, 40);
  EXPECT_NE(shared->mPixels, nullptr);

  // The offscreen layer and the caption drag forget a deleted layer.
  ASSERT_EQ(Set({Text(0, "b"), Num(13, 1)}), 0);
  // Argument 13 makes "b" the offscreen layer. Deleting "b" then clears that global and all three
  // caption-drag fields.
  EXPECT_EQ(g_OffscreenLayer, Leaf("W0/b"));
  g_CaptionDrag.mEnabled = 1;
  g_CaptionDrag.mNode = Leaf("W0/b");
  g_CaptionDrag.mRecord = shared;
  ASSERT_EQ(Run(CMD_LAYER_DELETE, {Text(0, "b")}), 0);
  EXPECT_EQ(g_OffscreenLayer, nullptr);
  EXPECT_EQ(g_CaptionDrag.mNode, nullptr);
  EXPECT_EQ(g_CaptionDrag.mRecord, nullptr);

  // A group goes with everything inside it; a missing one is no error.
  ASSERT_EQ(Set({Text(0, "g/"), Num(6, 3), Num(7, 8), Num(8, 8)}), 0);
  // The group holds a leaf and a subgroup with its own leaf. One delete removes them all, and
  // deleting the now-missing group returns 0.
  ASSERT_EQ(Set({Text(0, "g/x"), Num(6, 1), Text(33, "pic")}), 0);
  ASSERT_EQ(Set({Text(0, "g/sub/"), Num(6, 1), Num(7, 8), Num(8, 8)}), 0);
  ASSERT_EQ(Set({Text(0, "g/sub/y"), Num(6, 1), Text(33, "pic")}), 0);
  ASSERT_EQ(Run(CMD_LAYER_DELETE, {Text(0, "g/")}), 0);
  EXPECT_EQ(Folder("W0/g"), nullptr);
  EXPECT_EQ(Run(CMD_LAYER_DELETE, {Text(0, "g/")}), 0);

  // Deleting the screen layer clears the window's reference.
  ASSERT_EQ(Run(CMD_LAYER_DELETE, {Text(0, ":W0/")}), 0);
  // Deleting ":W0/" clears the window's root layer, and the whole test logs no report.
  EXPECT_EQ(mMain.mRootLayer, nullptr);
  EXPECT_TRUE(GetErrorReportLog().empty());
}

// Stored values as the checks show: blend 300 & 0xFF = 44, threshold 500 unclamped, vagueness
// 0x100, tint 0x808080 / 5, rotation 4550.0, user byte 0x1FF kept as 0xFF, and a 400-character
// fade path kept as 260 characters.
TEST_F(LayerCommandTest, PropertiesStoredAndCountedAsChanges) {
  PutPicture("pic.png");
  ASSERT_EQ(Set({Text(0, "q"), Num(6, 1), Text(33, "pic")}), 0);
  // Both flags are cleared first, so only this command's marks are seen.
  g_GpuFullRedraw = 0;
  LayerRecord* screen = Record(mMain.mRootLayer);
  screen->mChanged = 0;
  ASSERT_EQ(Set({Text(0, "q"), Num(41, 300), Num(37, 500), Num(40, 0x10100), Num(28, 5, ASSIGN_DIV),
                 Num(19, 4550), Num(26, 7), Num(43, 2), Num(29, 0x1FF), Text(30, std::string(400, 'f'))}),
            0);
  LayerRecord* r = Record(Leaf("W0/q"));
  EXPECT_EQ(r->mBlendMode, 300 & 0xFF);
  EXPECT_EQ(r->mThreshold, 500);  // "=" is not clamped
  EXPECT_EQ(r->mVagueness, 0x100);
  EXPECT_EQ(r->mTint, 0x808080 / 5);
  EXPECT_EQ(r->mRotation[0], 4550.0f);
  EXPECT_EQ(r->mDrawValues[4], 7);
  EXPECT_EQ(r->mUserValue1, 2);
  EXPECT_EQ(r->mUserByte, 0xFF);
  EXPECT_EQ(std::strlen(r->mFadeLayerPath), 260u);
  // A CPU layer's change is composed again and leaves the GPU scene alone.
  EXPECT_EQ(screen->mChanged, 1);
  EXPECT_EQ(g_GpuFullRedraw, 0);
  EXPECT_EQ(g_GpuRedrawPending, 0);
  // Values are read back through property numbers that differ from the Set argument numbers:
  // argument 26 reads as 21, and 43 reads as 28.
  EXPECT_EQ(Info("q", {Num(21, 0)}), 7);
  EXPECT_EQ(Info("q", {Num(28, 0)}), 2);
  // The offscreen layer receives the whole GPU picture: becoming it draws the
  // GPU scene again whole.
  ASSERT_EQ(Set({Text(0, "q"), Num(13, 1)}), 0);
  EXPECT_EQ(g_GpuFullRedraw, 1);
}

// ---------------------------------------------------------------- tree operations

TEST_F(LayerCommandTest, NodesWithEqualKeysAndRekeying) {
  // Three nodes with equal key 7. Each new node goes before the older ones, giving newest, middle,
  // oldest.
  NamedNode* oldest = CreateLayerNode(g_LayerTreeRoot, "W0/k", 0, 7);
  NamedNode* middle = CreateLayerNode(g_LayerTreeRoot, "W0/k2", 0, 7);
  NamedNode* newest = CreateLayerNode(g_LayerTreeRoot, "W0/k3", 0, 7);
  ASSERT_TRUE(oldest && middle && newest);
  EXPECT_EQ(newest->mNext, middle);
  EXPECT_EQ(middle->mNext, oldest);
  // Re-keying to the same key returns 0 and moves nothing. Key 6 returns 1 and moves oldest to the
  // front of W0. A null node or the root returns 0.
  EXPECT_EQ(SetNodeOrderKey(oldest, 7), 0);
  EXPECT_EQ(middle->mNext, oldest);
  EXPECT_EQ(SetNodeOrderKey(oldest, 6), 1);
  EXPECT_EQ(mScreen->mFirstChild, oldest);
  EXPECT_EQ(SetNodeOrderKey(nullptr, 1), 0);
  EXPECT_EQ(SetNodeOrderKey(g_LayerTreeRoot, 5), 0);  // a root has no place to move to
  for (NamedNode* n : {oldest, middle, newest}) {
    UnlinkNode(n);
    FreeNamedNode(n);
  }
  // A missing folder creates nothing; a trail byte '/' stays in the name.
  EXPECT_EQ(CreateLayerNode(g_LayerTreeRoot, "W0/none/x", 0, 1), nullptr);
  EXPECT_EQ(ReportCodes(), Codes{100230});
  // 0x81 is a Shift JIS lead byte, so the '/' after it belongs to that character. The name keeps
  // it and the node's parent stays W0.
  NamedNode* sjis = CreateLayerNode(g_LayerTreeRoot, "W0/a\x81/", 0, 1);
  ASSERT_NE(sjis, nullptr);
  EXPECT_EQ(std::string(sjis->mName), "a\x81/");
  EXPECT_EQ(sjis->mParent, mScreen);
  UnlinkNode(sjis);
  FreeNamedNode(sjis);
}

TEST_F(LayerCommandTest, SwappedLayersWithNamesOfDifferentLengths) {
  PutPicture("pic.png");
  Put("dot.png", fx::MakePngFromImage(fx::MakeTestPattern(2, 2, 1, false), false));
  ASSERT_EQ(Set({Text(0, "s"), Num(6, 1), Text(33, "pic"), Num(4, 5), Num(2, 0)}), 0);
  ASSERT_EQ(Set({Text(0, "a_much_longer_name"), Num(6, 5), Text(33, "dot"), Num(4, 9), Num(41, 3)}), 0);
  // Applying the pending state first puts s's visibility 0 into mVisible before the swap.
  ApplyPendingLayerState(g_LayerTreeRoot->mFirstChild);
  NamedNode* a = Leaf("W0/s");
  NamedNode* b = Leaf("W0/a_much_longer_name");
  LayerRecord* ra = Record(a);
  LayerRecord* rb = Record(b);
  // Mode 0 exchanges records but leaves keys with the names: s keeps key 1, the long name keeps 5,
  // and ra keeps x 5.
  EXPECT_EQ(SwapLayers(a, b, 0), 0);
  // Each name now finds the other record, drawn at the other key.
  EXPECT_EQ(Record(Leaf("W0/s")), rb);
  EXPECT_EQ(Record(Leaf("W0/a_much_longer_name")), ra);
  EXPECT_EQ(Leaf("W0/s")->mOrderKey, 1);
  EXPECT_EQ(Leaf("W0/a_much_longer_name")->mOrderKey, 5);
  EXPECT_EQ(ra->mX, 5);
  // Mode 2 exchanges the look, never sizes or pixels.
  EXPECT_EQ(SwapLayers(a, b, 2), 0);
  // After mode 2, s again finds ra, which now holds x 9 and blend 3 while rb holds visible 0. The
  // widths 40 and 2 stay with their pixels.
  EXPECT_EQ(Record(Leaf("W0/s")), ra);
  EXPECT_EQ(ra->mX, 9);
  EXPECT_EQ(ra->mBlendMode, 3);
  EXPECT_EQ(rb->mVisible, 0);
  EXPECT_EQ(ra->mWidth, 40);
  EXPECT_EQ(rb->mWidth, 2);
  // Swapping a node with itself or with null returns 0.
  EXPECT_EQ(SwapOrderKeys(a, a), 0);
  EXPECT_EQ(SwapOrderKeys(a, nullptr), 0);
}

TEST_F(LayerCommandTest, SizedLayersAndTheirLimits) {
  NamedNode* node = nullptr;
  // For 30 x 20, the dirty rectangle runs to 29 and 19, one less than each size. A full redraw is
  // set and the screen is marked as changed.
  LayerRecord* r = CreateSizedLayer("W0/big", 30, 20, 4, &node);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->mDirtyRect[2], 29);
  EXPECT_EQ(r->mDirtyRect[3], 19);
  EXPECT_EQ(r->mFullRedraw, 1);
  EXPECT_EQ(Record(mScreen)->mChanged, 1);
  // Width 8193 returns null with report 100010 and one message box. The W0/wide folder stays, with
  // a record but no pixels.
  EXPECT_EQ(CreateSizedLayer("W0/wide", 8193, 10, 4), nullptr);
  EXPECT_EQ(ReportCodes(), Codes{100010});
  EXPECT_EQ(MessageBoxTexts().size(), 1u);
  NamedNode* wide = Folder("W0/wide");
  ASSERT_NE(wide, nullptr);  // the node stays, with its record and no pixels
  EXPECT_EQ(Record(wide)->mPixels, nullptr);
  ClearErrorReportLog();
  EXPECT_EQ(CreateSizedLayer("nothere/x", 5, 5, 1), nullptr);
  EXPECT_EQ(ReportCodes(), Codes{100230});
  EXPECT_EQ(CreateSizedLayer(nullptr, 5, 5, 1), nullptr);
}

// Results wrap as 64-bit two's complement: MAX + 1 gives MIN, and MAX * 2 gives -2. Division
// truncates toward zero (5 / -2 = -2), MIN / -1 gives MIN, and division by zero or an unknown
// operator keeps the old value.
TEST(AssignOp, OperatorsWrapAndKeepTheValueOnDivisionByZero) {
  const int64_t MIN = INT64_MIN;
  EXPECT_EQ(ApplyAssignOp(ASSIGN_SET, 5, 9), 9);
  EXPECT_EQ(ApplyAssignOp(ASSIGN_ADD, INT64_MAX, 1), MIN);
  EXPECT_EQ(ApplyAssignOp(ASSIGN_SUB, MIN, 1), INT64_MAX);
  EXPECT_EQ(ApplyAssignOp(ASSIGN_MUL, INT64_MAX, 2), -2);
  EXPECT_EQ(ApplyAssignOp(ASSIGN_DIV, 5, 0), 5);
  EXPECT_EQ(ApplyAssignOp(ASSIGN_DIV, 5, -2), -2);
  EXPECT_EQ(ApplyAssignOp(ASSIGN_DIV, MIN, -1), MIN);
  EXPECT_EQ(ApplyAssignOp(9, 5, 1), 5);

  // "=" is never clamped. "+=" is held only at the top (400 becomes 256, -200 stays). "-=" is held
  // only at the bottom. "*=" is held at both ends, and division by zero or an unknown operator
  // keeps 100.
  EXPECT_EQ(ApplyAssignOpClamped(ASSIGN_SET, 100, 300, 0, 256), 300);
  EXPECT_EQ(ApplyAssignOpClamped(ASSIGN_ADD, 100, 300, 0, 256), 256);
  EXPECT_EQ(ApplyAssignOpClamped(ASSIGN_ADD, 100, -300, 0, 256), -200);  // "+=" is held at the top only
  EXPECT_EQ(ApplyAssignOpClamped(ASSIGN_SUB, 100, 300, 0, 256), 0);
  EXPECT_EQ(ApplyAssignOpClamped(ASSIGN_SUB, 100, -300, 0, 256), 400);   // "-=" at the bottom only
  EXPECT_EQ(ApplyAssignOpClamped(ASSIGN_MUL, 100, 3, 0, 256), 256);
  EXPECT_EQ(ApplyAssignOpClamped(ASSIGN_MUL, 100, -3, 0, 256), 0);
  EXPECT_EQ(ApplyAssignOpClamped(ASSIGN_DIV, 100, 0, 0, 256), 100);
  EXPECT_EQ(ApplyAssignOpClamped(7, 100, 3, 0, 256), 100);

  // "=" and "+=" are not floored, so -3 and -5 pass. "-=" and "*=" are floored, so 4 - 9 and 4 *
  // -1 both give 1. Division by zero or an unknown operator keeps 4.
  EXPECT_EQ(ApplyAssignOpFloor(ASSIGN_SET, 4, -3, 1), -3);
  EXPECT_EQ(ApplyAssignOpFloor(ASSIGN_ADD, 4, -9, 1), -5);
  EXPECT_EQ(ApplyAssignOpFloor(ASSIGN_SUB, 4, 9, 1), 1);
  EXPECT_EQ(ApplyAssignOpFloor(ASSIGN_MUL, 4, -1, 1), 1);
  EXPECT_EQ(ApplyAssignOpFloor(ASSIGN_DIV, 4, 0, 1), 4);
  EXPECT_EQ(ApplyAssignOpFloor(5, 4, 0, 1), 4);
}

}  // namespace
