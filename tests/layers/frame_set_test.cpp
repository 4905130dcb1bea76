// Commands 98, 99 and 100 run from compiled scripts over a layer tree, with
// frame-set files written by the fixture builder.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "fixture/files.h"
#include "fixture/images.h"
#include "layers/frame_set.h"
#include "layers/layer_commands.h"
#include "layers/layer_record.h"
#include "runtime/command_test.h"
#include "runtime/tree.h"
#include "shell/window.h"

using namespace orv;
using namespace orv::test;
namespace fx = orv::fixture;

namespace {

using Codes = std::vector<uint32_t>;
using Args = std::vector<fx::ArgDesc>;

// A picture of one colour (0xAARRGGBB).
fx::RgbaImage Solid(int32_t w, int32_t h, uint32_t argb) {
  fx::RgbaImage image;
  image.mWidth = w;
  image.mHeight = h;
  image.mPixels.assign(static_cast<size_t>(w) * h, argb);
  return image;
}

// Frame i: (4 + i) x (2 + i) pixels of red 20 i, green 255 - 20 i.
std::vector<fx::RgbaImage> CountingFrames(int count) {
  std::vector<fx::RgbaImage> frames;
  for (int i = 0; i < count; ++i)
    frames.push_back(Solid(4 + i, 2 + i, 0xFF000000u | (20u * i) << 16 | (255u - 20u * i) << 8 | 0x40u));
  return frames;
}

// Compares two pixels byte by byte within a tolerance, since the frames pass through lossy JPEG.
bool Near(uint32_t a, uint32_t b, int tolerance = 4) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int d = static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255);
    if (d > tolerance || d < -tolerance) return false;
  }
  return true;
}

class FrameSetTest : public CommandTest {
 protected:
  // The window record must be in g_WindowRecords before the trees are built, and W0 must be marked
  // as a window root before layer "anim" is made under it.
  void SetUp() override {
    SetUpCommands({});
    BindLayerCommands();
    mMain.mGameWidth = 64;
    mMain.mGameHeight = 48;
    g_WindowRecords[0] = &mMain;
    CreateObjectTrees();
    NamedNode* screen = FindNodeByPath(g_LayerTreeRoot, "W0", FIND_FOLDER);
    ASSERT_NE(screen, nullptr);
    mMain.mRootLayer = screen;
    RecordOf(screen)->mIsWindowRoot = 1;
    ASSERT_EQ(Run(CMD_LAYER_SET, {Text(0, "anim"), Num(6, 1), Text(33, "")}), 0);
    mLayer = RecordOf(FindNodeByPath(g_LayerTreeRoot, "W0/anim", FIND_LEAF));
    ASSERT_NE(mLayer, nullptr);
  }
  void TearDown() override {
    DestroyObjectTrees();
    // The slot is cleared only if it still points at this fixture's window, after the trees that
    // use it are gone.
    if (g_WindowRecords[0] == &mMain) g_WindowRecords[0] = nullptr;
    CommandTest::TearDown();
  }

  void Put(const std::string& name, const std::vector<uint8_t>& bytes) { fx::WriteFileBytes(mGame.Path() / name, bytes); }
  int32_t Load(const std::string& file) { return Run(CMD_FRAMESET_LOAD, {Text(0, "anim"), Text(2, file)}); }
  // The same command with a number at argument 3 instead of a file name selects a frame of the
  // loaded set.
  int32_t Show(int64_t frame) { return Run(CMD_FRAMESET_LOAD, {Text(0, "anim"), Num(3, frame)}); }
  // Command 100 with one query into the integer variable (which holds 77
  // before, to see whether anything was stored).
  int64_t Info(Args query) {
    // The 77 shows whether the command stored anything at all.
    EXPECT_EQ(InitIntVariable(NUM, 77), 0);
    Args args = {Text(0, "anim"), Into(2, fx::SIGIL_INT, NUM)};
    args.insert(args.end(), query.begin(), query.end());
    EXPECT_EQ(Run(CMD_FRAMESET_INFO, args), 0);
    return GetIntElement(NUM, 0);
  }
  uint32_t Pixel(int32_t x, int32_t y) const {
    // Reads one layer pixel as a 32-bit word, in the 0xAARRGGBB form the expectations are written
    // in.
    return LoadU32(mLayer->mPixels + (static_cast<size_t>(y) * mLayer->mWidth + x) * 4);
  }

  WindowRecord mMain;
  LayerRecord* mLayer = nullptr;
};

TEST_F(FrameSetTest, FramesAreClampedAndEachSizesTheLayer) {
  fx::FrameSetDesc desc = fx::FrameSetOfImages(CountingFrames(10), false, 100);
  Put("anim/walk.fst", fx::MakeFrameSet(desc));
  // Upper case and '/' as scripts write them.
  ASSERT_EQ(Run(CMD_FRAMESET_LOAD, {Text(0, "anim"), Text(2, "Anim/WALK.fst"), Num(3, 4)}), 0);
  EXPECT_EQ(ReportedCodes(), Codes{});
  // Frame 4 sizes the layer to 8 x 6, not to the frame shown before it.
  EXPECT_EQ(mLayer->mWidth, 8);
  EXPECT_EQ(mLayer->mHeight, 6);
  EXPECT_TRUE(Near(Pixel(7, 5), 0xFF50AF40u)) << std::hex << Pixel(7, 5);

  struct Case {
    int64_t asked;
    int shown;
  };
  // Requests past either end clamp to frames 0 and 9, including the 64-bit extremes.
  for (const Case c : {Case{25, 9}, Case{-3, 0}, Case{9, 9}, Case{INT64_MIN, 0}, Case{INT64_MAX, 9}}) {
    SCOPED_TRACE(c.asked);
    ASSERT_EQ(Show(c.asked), 0);
    EXPECT_EQ(mLayer->mWidth, 4 + c.shown);
    EXPECT_EQ(mLayer->mHeight, 2 + c.shown);
    // The expected colour repeats CountingFrames' formula for the frame shown.
    const uint32_t want = 0xFF000000u | (20u * c.shown) << 16 | (255u - 20u * c.shown) << 8 | 0x40u;
    EXPECT_TRUE(Near(Pixel(0, 0), want)) << std::hex << Pixel(0, 0);
    EXPECT_TRUE(Near(Pixel(mLayer->mWidth - 1, mLayer->mHeight - 1), want));
    // The set was built without alpha, so every frame leaves the layer marked without alpha.
    EXPECT_EQ(mLayer->mHasAlpha, 0);
  }
  EXPECT_EQ(ReportedCodes(), Codes{});
}

TEST_F(FrameSetTest, AlphaComesFromTheAlphaJpegOnlyWhenTheFlagIsSet) {
  fx::RgbaImage picture = Solid(6, 3, 0xFF2080E0u);
  // Only the top row is fully transparent; the rest stays opaque.
  for (int x = 0; x < 6; ++x) picture.mPixels[x] = 0x00000000u | (picture.mPixels[x] & 0xFFFFFFu);  // top row clear
  Put("with.fst", fx::MakeFrameSet(fx::FrameSetOfImages({picture}, true, 100)));
  fx::FrameSetDesc without = fx::FrameSetOfImages({picture}, true, 100);
  without.mAlphaFlag = 0;  // the alpha JPEGs are there but not used
  Put("without.fst", fx::MakeFrameSet(without));

  ASSERT_EQ(Load("with.fst"), 0);
  ASSERT_EQ(Show(0), 0);
  EXPECT_EQ(mLayer->mHasAlpha, 1);
  // The transparent top row and the opaque bottom row come back within JPEG error.
  EXPECT_LE(Pixel(2, 0) >> 24, 4u);
  EXPECT_GE(Pixel(2, 2) >> 24, 251u);
  EXPECT_TRUE(Near(Pixel(2, 2) & 0xFFFFFF, 0x2080E0u));

  ASSERT_EQ(Load("without.fst"), 0);
  ASSERT_EQ(Show(0), 0);
  EXPECT_EQ(mLayer->mHasAlpha, 0);
  // With the flag clear, every pixel is opaque although the alpha JPEGs are still in the file.
  for (int y = 0; y < 3; ++y) EXPECT_EQ(Pixel(3, y) >> 24, 255u);
  EXPECT_EQ(ReportedCodes(), Codes{});
}

TEST_F(FrameSetTest, InfoReportsTheHeaderAndZeroWithoutAFrameSet) {
  // No frame set: 0 into numbers (also with no query), a type mismatch into
  // a text.
  EXPECT_EQ(Info({Num(3, 1)}), 0);
  EXPECT_EQ(Info({}), 0);
  ASSERT_EQ(Run(CMD_FRAMESET_INFO, {Text(0, "anim"), Into(2, fx::SIGIL_REAL, REAL), Num(3, 1)}), 0);
  EXPECT_EQ(GetRealElement(REAL, 0), 0.0);  // was 2.5
  EXPECT_EQ(ReportedCodes(), Codes{});
  ASSERT_EQ(Run(CMD_FRAMESET_INFO, {Text(0, "anim"), Into(2, fx::SIGIL_STRING, TEXT), Num(3, 1)}), 0);
  // A text variable is refused with report 101140 while the command still returns 0.
  EXPECT_EQ(ReportedCodes(), Codes{101140});
  // The log is cleared so later checks count only new reports.
  ClearErrorReportLog();

  fx::FrameSetDesc first = fx::FrameSetOfImages(CountingFrames(3), false);
  first.mValues[0] = 11;
  first.mValues[1] = 0xFFFFFFFEu;  // read as -2
  first.mValues[2] = 33;
  Put("first.fst", fx::MakeFrameSet(first));
  fx::FrameSetDesc second = fx::FrameSetOfImages(CountingFrames(2), false);
  second.mValues[0] = 5;
  Put("second.fst", fx::MakeFrameSet(second));

  ASSERT_EQ(Load("first.fst"), 0);
  // Argument 3 reports the frame count (3 here, 2 after second.fst), and arguments 4 to 6 report
  // header values 0 to 2.
  EXPECT_EQ(Info({Num(3, 1), Num(4, 1)}), 3);  // the first present query wins
  EXPECT_EQ(Info({Num(4, 1), Num(5, 1)}), 11);
  EXPECT_EQ(Info({Num(5, 1)}), -2);
  EXPECT_EQ(Info({Num(6, 1)}), 33);
  EXPECT_EQ(Info({}), 77);  // no query: nothing stored
  // A second load replaces the first.
  ASSERT_EQ(Load("second.fst"), 0);
  EXPECT_EQ(Info({Num(3, 1)}), 2);
  EXPECT_EQ(Info({Num(4, 1)}), 5);
  // Command 99 lets it go; the layer and its pixels stay.
  ASSERT_EQ(Run(CMD_FRAMESET_FREE, {Text(0, "anim")}), 0);
  // Freeing clears the layer's frame-set pointer.
  EXPECT_EQ(mLayer->mFrameSet, nullptr);
  EXPECT_EQ(Info({Num(3, 1)}), 0);
  ASSERT_EQ(Show(0), 0);  // nothing to show
  EXPECT_EQ(ReportedCodes(), Codes{});
}

TEST_F(FrameSetTest, BrokenFilesAreRefusedBeforeAnyByteIsTouched) {
  const std::vector<uint8_t> good = fx::MakeFrameSet(fx::FrameSetOfImages(CountingFrames(2), true));
  Put("good.fst", good);
  ASSERT_EQ(Load("good.fst"), 0);
  const FrameSet* kept = mLayer->mFrameSet;
  ASSERT_NE(kept, nullptr);

  auto with = [&](size_t at, uint32_t value) {
    std::vector<uint8_t> bytes = good;
    StoreU32(bytes.data() + at, value);
    return bytes;
  };
  // The word at byte 36 sizes the colour-size case so that it overruns the file by exactly one
  // byte.
  const uint32_t offset1 = LoadU32(good.data() + 36);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // The truncation cases show a 32-byte header followed by 12 bytes per frame; each corrupt file
  // must fail on its own.
  const std::vector<Case> cases = {
      {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 31)},
      {"tables cut short", std::vector<uint8_t>(good.begin(), good.begin() + 32 + 12 * 2 - 1)},
      {"count beyond the tables", with(8, 1000)},
      {"count near 2^32", with(8, 0xFFFFFFFFu)},
      {"offset past the end", with(36, static_cast<uint32_t>(good.size()))},
      {"offset inside the tables", with(32, 40)},
      {"colour size past the end", with(44, static_cast<uint32_t>(good.size() - offset1 + 1))},
      {"alpha size wrapping", with(52, 0xFFFFFFF0u)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearErrorReportLog();
    Put("bad.fst", c.bytes);
    // Loading a bad file reports 104010 and leaves the set already loaded in place, the same
    // pointer as before.
    EXPECT_EQ(Load("bad.fst"), 0);  // the command itself goes on
    EXPECT_EQ(ReportedCodes(), Codes{104010});
    EXPECT_EQ(mLayer->mFrameSet, kept);
  }
  // Not found anywhere: the search's report, then the read failure.
  ClearErrorReportLog();
  EXPECT_EQ(Load("none.fst"), 0);
  // A missing file gives two reports: the search's report first, then the read failure.
  EXPECT_EQ(ReportedCodes(), (Codes{104060, 104010}));
  EXPECT_EQ(mLayer->mFrameSet, kept);
  // A missing layer.
  ClearErrorReportLog();
  // An unknown layer makes the command return -1 with report 101250; the info call with a number
  // at argument 1 gets the same.
  EXPECT_EQ(Run(CMD_FRAMESET_LOAD, {Text(0, "ghost"), Text(2, "good.fst")}), -1);
  EXPECT_EQ(Run(CMD_FRAMESET_INFO, {Text(0, "anim"), Num(1, 3), Into(2, fx::SIGIL_INT, NUM)}), -1);
  EXPECT_EQ(ReportedCodes(), (Codes{101250, 101250}));
}

TEST_F(FrameSetTest, BrokenJpegsLeaveTheDecoderUsable) {
  fx::FrameSetDesc desc = fx::FrameSetOfImages({Solid(5, 4, 0xFF102030u), Solid(5, 4, 0xFF405060u)}, true, 100);
  // Frame 1: garbage for a colour JPEG (the picture before it stays); frame 2: a good colour JPEG with an
  // alpha JPEG far larger than itself; frame 3: an empty alpha JPEG.
  desc.mFrames[1].mColor.assign(200, 0x5A);
  // This frame reuses frame 0's colour JPEG but carries a 40 x 40 grey alpha of value 9.
  fx::FrameSetFrame big = desc.mFrames[0];
  fx::JpegDesc grey;
  grey.mWidth = 40;
  grey.mHeight = 40;
  grey.mComponents = 1;
  grey.mSamples.assign(1600, 9);
  big.mAlpha = fx::MakeJpeg(grey);
  desc.mFrames.push_back(big);
  fx::FrameSetFrame empty = desc.mFrames[0];
  empty.mAlpha.clear();
  desc.mFrames.push_back(empty);
  Put("broken.fst", fx::MakeFrameSet(desc));
  // The set loads although its frames are broken; the damage only shows when a frame is decoded.
  ASSERT_EQ(Load("broken.fst"), 0);

  // Frames 1 and 0 are shown again after the broken ones, so the decoder must still work once they
  // have failed.
  for (int64_t frame : {0, 1, 2, 3, 1, 0}) {
    SCOPED_TRACE(frame);
    ASSERT_EQ(Show(frame), 0);
    ASSERT_NE(mLayer->mPixels, nullptr);
    // Every frame, broken ones included, leaves the layer 5 pixels wide with a pixel buffer.
    ASSERT_EQ(mLayer->mWidth, 5);
    if (frame == 0) {
      EXPECT_TRUE(Near(Pixel(4, 3), 0xFF102030u)) << std::hex << Pixel(4, 3);
    } else if (frame == 2) {
      EXPECT_LE(Pixel(4, 3) >> 24, 12u);  // the big alpha, cut at the layer's end
    }
  }
  EXPECT_EQ(ReportedCodes(), Codes{});
}

TEST_F(FrameSetTest, ALayerOfTheFrameSizeWithoutPixelsGetsThem) {
  Put("one.fst", fx::MakeFrameSet(fx::FrameSetOfImages({Solid(3, 2, 0xFFFFFFFFu)}, false)));
  ASSERT_EQ(Load("one.fst"), 0);
  // The buffer is freed and nulled while the size is kept, so showing a frame finds the sizes
  // equal but no pixels and must allocate them.
  FreePixelBuffer(mLayer->mPixels);
  mLayer->mPixels = nullptr;
  mLayer->mWidth = 3;
  mLayer->mHeight = 2;
  ASSERT_EQ(Show(0), 0);
  ASSERT_NE(mLayer->mPixels, nullptr);
  EXPECT_TRUE(Near(Pixel(2, 1), 0xFFFFFFFFu));
}

}  // namespace
