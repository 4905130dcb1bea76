/*
 * Tests PresentWindow with blits recorded instead of drawn, on a main window whose root layer is 4
 * x 2 pixels in alternating black and white columns. Each test sets the display-mode flags and the
 * screen geometry, presents, and checks the recorded blit: whether it reads the layer's pixels or
 * the screen buffer, its header and destination size, the picture offset and the window's
 * picture-shown flag. Because the pattern holds only 0 and 255, any in-between byte in the buffer
 * shows that a smoothing scaler ran. The cases cover the scaler choice, partial changes copied
 * into the buffer, offset rounding, sub-windows, presents that draw nothing, and the one-time
 * black fill of a blank window.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/engine_state.h"
#include "display/present.h"
#include "layers/layer_record.h"
#include "platform/window_system.h"
#include "runtime/tree.h"
#include "shell/display_mode.h"
#include "shell/window.h"

namespace orv {
namespace {

// A main window (no real window: the blits are recorded) showing a 4 x 2
// layer whose columns are black, white, black, white.
class PresentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mLayer.mWidth = 4;
    mLayer.mHeight = 2;
    mLayer.mPixels = ReallocPixelBuffer(nullptr, 4, 2, nullptr);
    ASSERT_NE(mLayer.mPixels, nullptr);
    // Every byte of an odd column is 255 and every byte of an even column is 0, so nearest scaling
    // can only copy 0 or 255.
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x)
        for (int c = 0; c < 4; ++c) mLayer.mPixels[(y * 4 + x) * 4 + c] = (x % 2) ? 255 : 0;
    mLayer.mChanged = 1;
    // The present rect is inclusive: {0, 0, 3, 1} spans all 4 x 2 pixels.
    mLayer.mPresentRect = {0, 0, 3, 1};
    mNode.mPayload = &mLayer;
    mNode.mIsFolder = 1;
    mMain.mIndex = 0;
    mMain.mVisible = 1;
    mMain.mGameWidth = 4;
    mMain.mGameHeight = 2;
    mMain.mRootLayer = &mNode;
    SetBuffer(4, 2, 4, 2);
    PlatformRecordBlits(true);
  }
  void TearDown() override { FreePixelBuffer(mLayer.mPixels); }

  // The screen buffer is reallocated only after all four sizes are stored, so it always matches
  // the geometry that the next present reads.
  static void SetBuffer(int32_t bw, int32_t bh, int32_t ww, int32_t wh) {
    ScreenGeometry& g = g_ScreenGeometry;
    g.mBufferWidth = bw;
    g.mBufferHeight = bh;
    g.mWindowWidth = ww;
    g.mWindowHeight = wh;
    ReallocScreenBuffer();
  }
  // Recording restarts before each present, so the returned list holds only this call's blits.
  std::vector<PlatformBlitRecord> Present() {
    PlatformRecordBlits(true);
    EXPECT_EQ(PresentWindow(&mMain), 0);
    return PlatformRecordedBlits();
  }
  // Red bytes of the first buffer row.
  static std::vector<int> BufferRow() {
    std::vector<int> row;
    for (int x = 0; x < g_ScreenGeometry.mBufferWidth; ++x) row.push_back(g_ScreenGeometry.mBuffer[x * 4 + 2]);
    return row;
  }
  // Returns true when some value is neither 0 nor 255, that is a blend of a black and a white
  // column.
  static bool HasBetween(const std::vector<int>& row) {
    for (int v : row)
      if (v != 0 && v != 255) return true;
    return false;
  }

  LayerRecord mLayer;
  NamedNode mNode;
  WindowRecord mMain;
};

struct PathCase {
  const char* name;
  uint8_t fullScreen, maximised, scaleMode, filter;
  bool partialPresent;
  int32_t bw, bh, ww, wh;
  // Expected: blit source (0 layer, 1 buffer), smooth scaling, destination.
  int source;
  bool smooth;
  int32_t dx, dy, dw, dh;
};

// The offsets centre the picture. For example, the maximised 13 x 7 window with the 8 x 2 buffer
// gives (13 - 8) / 2 = 2 and (7 - 2) / 2 = 2. Full screen at 8 x 4 gives dy = 1, and 10 x 2 gives
// dx = 1.
TEST_F(PresentTest, DecisionTableChoosesTheSourceTheScalerAndThePlace) {
  const PathCase cases[] = {
      {"windowed, whole change, buffer of the layer's size", 0, 0, 1, 1, false, 4, 2, 4, 2, 0, false, 0, 0, 4, 2},
      {"windowed, part changed: through the scaler", 0, 0, 1, 1, true, 4, 2, 4, 2, 1, false, 0, 0, 4, 2},
      {"windowed, enlarged, bilinear", 0, 0, 1, 1, false, 8, 2, 8, 2, 1, true, 0, 0, 8, 2},
      {"windowed, enlarged, nearest", 0, 0, 1, 0, false, 8, 2, 8, 2, 1, false, 0, 0, 8, 2},
      {"maximised is always bilinear", 0, 1, 1, 0, false, 8, 2, 13, 7, 1, true, 2, 2, 8, 2},
      {"full screen, mode 1, bilinear", 1, 0, 1, 1, false, 8, 2, 8, 4, 1, true, 0, 1, 8, 2},
      {"full screen, mode 1, nearest", 1, 0, 1, 0, false, 8, 2, 8, 4, 1, false, 0, 1, 8, 2},
      {"full screen, mode 0: the layer stretched", 1, 0, 0, 1, false, 8, 2, 8, 4, 0, false, 0, 1, 8, 2},
      {"full screen, another filter: the layer stretched", 1, 0, 1, 2, false, 8, 2, 10, 2, 0, false, 1, 0, 8, 2},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_DisplayMode.mFullScreen = c.fullScreen;
    g_DisplayMode.mMaximised = c.maximised;
    g_DisplayMode.mScaleMode = c.scaleMode;
    g_DisplayMode.mGdiScalingFilter = c.filter;
    SetBuffer(c.bw, c.bh, c.ww, c.wh);
    // Clearing the buffer keeps blends left by an earlier case from reaching HasBetween.
    std::memset(g_ScreenGeometry.mBuffer, 0, g_ScreenGeometry.mBufferBytes);
    mLayer.mChanged = 1;
    // {0, 0, 1, 1} covers only the left 2 x 2 pixels, so the change is partial.
    mLayer.mPresentRect = c.partialPresent ? LayerRect{0, 0, 1, 1} : LayerRect{0, 0, 3, 1};
    const auto blits = Present();
    ASSERT_EQ(blits.size(), 1u);
    const PlatformBlitRecord& b = blits[0];
    EXPECT_EQ(b.mPixels, c.source == 0 ? mLayer.mPixels : g_ScreenGeometry.mBuffer);
    EXPECT_EQ(b.mDstX, c.dx);
    EXPECT_EQ(b.mDstY, c.dy);
    EXPECT_EQ(b.mDstWidth, c.dw);
    EXPECT_EQ(b.mDstHeight, c.dh);
    EXPECT_EQ(g_ScreenGeometry.mPictureOffsetX, c.dx);
    EXPECT_EQ(g_ScreenGeometry.mPictureOffsetY, c.dy);
    if (c.source == 1) {
      EXPECT_EQ(b.mHeaderWidth, c.bw);
      EXPECT_EQ(b.mHeaderHeight, -c.bh);
      EXPECT_EQ(b.mSrcWidth, c.bw);
      // At the layer's own width the scaling is a copy and cannot blend, so the smoothing check
      // applies only to enlarged buffers.
      if (c.bw != 4) {
        EXPECT_EQ(HasBetween(BufferRow()), c.smooth);
      }
    } else {
      EXPECT_EQ(b.mHeaderWidth, 4);
      EXPECT_EQ(b.mHeaderHeight, -2);
      EXPECT_EQ(b.mSrcWidth, 4);
    }
    EXPECT_EQ(mMain.mPictureShown, 1);
  }
}

// A windowed picture of the buffer's size whose change is only partial goes
// through the buffer, where the scaling at the same size is a copy: the
// buffer holds the picture, and the window is told which part changed. Only
// that part is copied while the buffer holds the last picture; after a
// direct blit (or before any) the whole picture is.
TEST_F(PresentTest, APartChangedAtTheBuffersOwnSizeIsCopiedIntoTheBufferAndNamed) {
  g_DisplayMode.mFullScreen = 0;
  g_DisplayMode.mMaximised = 0;
  g_DisplayMode.mGdiScalingFilter = 1;
  const size_t bytes = PixelBufferBytes(4, 2) - 4 * 4 - 4;
  auto bufferIsLayer = [&] { return std::memcmp(g_ScreenGeometry.mBuffer, mLayer.mPixels, bytes) == 0; };
  auto setPixel = [&](int x, int y, uint8_t v) { std::memset(mLayer.mPixels + (y * 4 + x) * 4, v, 4); };
  // Filling the buffer with 0xAB means any part the first present leaves uncopied would remain
  // 0xAB and fail bufferIsLayer.
  std::memset(g_ScreenGeometry.mBuffer, 0xAB, g_ScreenGeometry.mBufferBytes);

  mLayer.mPresentRect = {1, 0, 2, 1};
  auto blits = Present();
  ASSERT_EQ(blits.size(), 1u);
  EXPECT_EQ(blits[0].mPixels, g_ScreenGeometry.mBuffer);
  EXPECT_TRUE(blits[0].mHasChanged);
  // The inclusive rect {1, 0, 2, 1} is reported with exclusive ends as {1, 0, 3, 2}.
  EXPECT_EQ(blits[0].mChanged, (PlatformRect{1, 0, 3, 2}));
  EXPECT_TRUE(bufferIsLayer());

  // Both pixels change, but only pixel (1, 0) is named. Buffer byte 4 takes its new value while
  // pixel (3, 1) keeps the old one.
  setPixel(1, 0, 0x11);
  setPixel(3, 1, 0x22);
  mLayer.mPresentRect = {1, 0, 1, 0};
  blits = Present();
  ASSERT_EQ(blits.size(), 1u);
  EXPECT_EQ(blits[0].mChanged, (PlatformRect{1, 0, 2, 1}));
  EXPECT_EQ(g_ScreenGeometry.mBuffer[4], 0x11);
  EXPECT_NE(g_ScreenGeometry.mBuffer[(1 * 4 + 3) * 4], 0x22);

  // A whole change is drawn straight from the layer, so the buffer stops holding the last picture.
  // The next partial present, which names only (0, 0), must copy the whole picture, including the
  // earlier (3, 1) change.
  mLayer.mPresentRect = {0, 0, 3, 1};
  blits = Present();
  ASSERT_EQ(blits.size(), 1u);
  EXPECT_EQ(blits[0].mPixels, mLayer.mPixels);
  setPixel(0, 1, 0x33);
  mLayer.mPresentRect = {0, 0, 0, 0};
  blits = Present();
  ASSERT_EQ(blits.size(), 1u);
  EXPECT_EQ(blits[0].mPixels, g_ScreenGeometry.mBuffer);
  EXPECT_TRUE(bufferIsLayer());
}

// (13 - 8) / 2 gives 2 and (5 - 2) / 2 gives 1: the half pixel is dropped.
TEST_F(PresentTest, OddDifferencesRoundTheOffsetTowardZero) {
  g_DisplayMode.mFullScreen = 1;
  SetBuffer(8, 2, 13, 5);
  Present();
  EXPECT_EQ(g_ScreenGeometry.mPictureOffsetX, 2);
  EXPECT_EQ(g_ScreenGeometry.mPictureOffsetY, 1);
}

// Window index 2 is not the main window: the layer is blitted at its own position and size, and
// the full-screen flag and the stored offset play no part.
TEST_F(PresentTest, SubWindowsBlitOneToOneAndLeaveTheOffset) {
  mMain.mIndex = 2;
  mLayer.mX = 5;
  mLayer.mY = 6;
  g_DisplayMode.mFullScreen = 1;
  g_ScreenGeometry.mPictureOffsetX = 7;
  g_ScreenGeometry.mPictureOffsetY = 9;
  SetBuffer(100, 100, 200, 200);
  const auto blits = Present();
  ASSERT_EQ(blits.size(), 1u);
  EXPECT_EQ(blits[0].mPixels, mLayer.mPixels);
  EXPECT_EQ(blits[0].mDstX, 5);
  EXPECT_EQ(blits[0].mDstY, 6);
  EXPECT_EQ(blits[0].mDstWidth, 4);
  EXPECT_EQ(blits[0].mDstHeight, 2);
  EXPECT_EQ(g_ScreenGeometry.mPictureOffsetX, 7);
  EXPECT_EQ(g_ScreenGeometry.mPictureOffsetY, 9);
}

// Each setting in turn makes the present draw nothing: an unchanged layer, an empty present rect,
// a zero-sized buffer, and a layer without pixels. With g_Ending set, PresentWindow returns 1 and
// blits nothing.
TEST_F(PresentTest, NothingChangedOrNothingToShowDrawsNothing) {
  mLayer.mChanged = 0;
  EXPECT_TRUE(Present().empty());
  mLayer.mChanged = 1;
  mLayer.mPresentRect = EMPTY_LAYER_RECT;
  EXPECT_TRUE(Present().empty());
  mLayer.mPresentRect = {0, 0, 3, 1};
  SetBuffer(0, 0, 4, 2);
  EXPECT_TRUE(Present().empty());
  SetBuffer(4, 2, 4, 2);
  // A layer without pixels is skipped rather than read.
  PixelBuffer* pixels = mLayer.mPixels;
  mLayer.mPixels = nullptr;
  EXPECT_TRUE(Present().empty());
  mLayer.mPixels = pixels;
  g_Ending = 1;
  PlatformRecordBlits(true);
  EXPECT_EQ(PresentWindow(&mMain), 1);
  EXPECT_TRUE(PlatformRecordedBlits().empty());
}

// Hiding the layer makes the window blank: one 1 x 1 source pixel is stretched over the window,
// and mPictureShown is cleared so the next blank present draws nothing. A hidden window draws
// nothing even with its layer visible, and a changed layer in a visible window shows the picture
// again.
TEST_F(PresentTest, ABlankWindowIsFilledBlackOnceUntilAPictureIsShownAgain) {
  mMain.mGameWidth = 10;
  mMain.mGameHeight = 7;
  ASSERT_EQ(Present().size(), 1u);
  ASSERT_EQ(mMain.mPictureShown, 1);
  mLayer.mVisible = 0;
  auto blits = Present();
  ASSERT_EQ(blits.size(), 1u);
  EXPECT_EQ(blits[0].mHeaderWidth, 1);
  EXPECT_EQ(blits[0].mHeaderHeight, 1);
  EXPECT_EQ(blits[0].mDstWidth, 12);  // 10 - 10 % 4 + 4
  EXPECT_EQ(blits[0].mDstHeight, 7);
  EXPECT_EQ(blits[0].mSrcWidth, 1);
  EXPECT_EQ(mMain.mPictureShown, 0);
  EXPECT_TRUE(Present().empty());
  mMain.mVisible = 0;
  mLayer.mVisible = 1;
  EXPECT_TRUE(Present().empty());
  mMain.mVisible = 1;
  mLayer.mChanged = 1;
  EXPECT_EQ(Present().size(), 1u);
  EXPECT_EQ(mMain.mPictureShown, 1);
}

}  // namespace
}  // namespace orv
