// Presentation: each window's composed picture reaches the window through
// one blit, from the layer itself or from the screen buffer after a scaler.
#include "display/present.h"

#include <algorithm>
#include <cstring>

#include "common/engine_state.h"
#include "common/launcher_config.h"
#include "common/screen_state.h"
#include "common/window_records.h"
#include "display/display_seams.h"
#include "layers/kernels.h"
#include "layers/layer_record.h"
#include "layers/scale.h"
#include "platform/window_system.h"
#include "runtime/slot_call.h"
#include "runtime/tree.h"

namespace orv {

namespace {

// What the screen buffer holds: a copy, pixel for pixel, of the main
// window's root picture as the last presentation showed it (the pixels, the
// size and the buffer block it was made for), so that a change of part of
// the picture needs only that part copied. Frame thread, under the frame
// lock.
struct PresentState {
  const uint8_t* mCopyOf = nullptr;
  int32_t mWidth = 0;
  int32_t mHeight = 0;
  uint32_t mBufferBlocks = 0;
};
PresentState s_present;

void ResetPresent() { s_present = {}; }
EngineResetRegistrar s_reset(&ResetPresent);

void ForgetBufferCopy() { s_present.mCopyOf = nullptr; }

// A layer position as a blit coordinate: far-off positions stay far off
// instead of wrapping onto the window.
int32_t BlitCoordinate(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The pixel workers take the bilinear scaling when the processor and the
// launcher settings allow SIMD paths.
bool ThreadedScaling() { return g_CpuFeatures.mSse != 0 && g_LauncherConfig.mSseAllowed != 0; }

void ScaleIntoBuffer(const LayerRecord* root, bool bilinear) {
  ScreenGeometry& g = g_ScreenGeometry;
  const int64_t w = root->mWidth;
  const int64_t h = root->mHeight;
  if (bilinear) {
    const int64_t x1 = (w - 1) * 100;
    const int64_t y1 = (h - 1) * 100;
    const int64_t outW = static_cast<int64_t>(g.mBufferWidth) * 100;
    const int64_t outH = static_cast<int64_t>(g.mBufferHeight) * 100;
    if (ThreadedScaling()) {
      ScaleBilinearThreaded(g.mBuffer, root->mPixels, 0, 0, x1, y1, root->mWidth, root->mHeight, outW, outH);
    } else {
      ScaleBilinear(g.mBuffer, root->mPixels, 0, 0, x1, y1, root->mWidth, root->mHeight, outW, outH);
    }
  } else {
    ScaleNearest(g.mBuffer, root->mPixels, 0, 0, w - 1, h - 1, root->mWidth, root->mHeight, g.mBufferWidth,
                 g.mBufferHeight);
  }
}

// At the buffer's own size both scalers give the picture back pixel for
// pixel (the first and last output pixels fall on the corners, so every
// sample falls on a whole pixel): the scaling is a copy, and only the part
// that changed since the copy the buffer holds needs copying.
void CopyIntoBuffer(const LayerRecord* root) {
  ScreenGeometry& g = g_ScreenGeometry;
  PresentState& p = s_present;
  const size_t pitch = static_cast<size_t>(root->mWidth) * 4;
  int64_t x0 = 0, y0 = 0, x1 = root->mWidth - 1, y1 = root->mHeight - 1;
  if (p.mCopyOf == root->mPixels && p.mWidth == root->mWidth && p.mHeight == root->mHeight &&
      p.mBufferBlocks == g.mBufferBlocks) {
    x0 = std::max<int64_t>(root->mPresentRect[RECT_X0], 0);
    y0 = std::max<int64_t>(root->mPresentRect[RECT_Y0], 0);
    x1 = std::min<int64_t>(root->mPresentRect[RECT_X1], root->mWidth - 1);
    y1 = std::min<int64_t>(root->mPresentRect[RECT_Y1], root->mHeight - 1);
  }
  for (int64_t y = y0; y <= y1 && x0 <= x1; ++y) {
    const size_t at = static_cast<size_t>(y) * pitch + static_cast<size_t>(x0) * 4;
    std::memcpy(g.mBuffer + at, root->mPixels + at, static_cast<size_t>(x1 - x0 + 1) * 4);
  }
  p = PresentState{root->mPixels, root->mWidth, root->mHeight, g.mBufferBlocks};
}

// The present rectangle in client pixels of a picture placed at (x, y).
PlatformRect ChangedArea(const LayerRecord* root, int64_t x, int64_t y) {
  const LayerRect& r = root->mPresentRect;
  return PlatformRect{BlitCoordinate(x + r[RECT_X0]), BlitCoordinate(y + r[RECT_Y0]),
                      BlitCoordinate(x + r[RECT_X1] + 1), BlitCoordinate(y + r[RECT_Y1] + 1)};
}

void BlitBuffer(WindowRecord* record, int32_t x, int32_t y, const PlatformRect* changed = nullptr) {
  ScreenGeometry& g = g_ScreenGeometry;
  record->mBitmapHeader.mWidth = g.mBufferWidth;
  record->mBitmapHeader.mHeight = -g.mBufferHeight;
  BlitToWindow(record->mWindow, x, y, g.mBufferWidth, g.mBufferHeight, g.mBuffer, record->mBitmapHeader, 0, 0,
               g.mBufferWidth, g.mBufferHeight, changed);
}

void PresentPicture(WindowRecord* record, LayerRecord* root);

}  // namespace

int32_t PresentWindow(WindowRecord* record) {
  if (record == nullptr) return g_Ending;
  LayerRecord* root = RecordOf(record->mRootLayer);
  const bool blank = record->mVisible == 0 || root == nullptr || root->mVisible == 0;
  if (blank) {
    if (record->mPictureShown == 1) {
      record->mPictureShown = 0;
      // One black pixel stretched over the window, a little wider than the
      // picture so that no column stays uncovered.
      const uint8_t black[4] = {0, 0, 0, 0};
      record->mBitmapHeader.mWidth = 1;
      record->mBitmapHeader.mHeight = 1;
      const int32_t w = record->mGameWidth;
      BlitToWindow(record->mWindow, 0, 0, w - (w % 4) + 4, record->mGameHeight, black, record->mBitmapHeader, 0, 0, 1,
                   1);
    }
    return g_Ending;
  }
  if (root->mChanged) {
    record->mPictureShown = 1;
    PresentScreenGdi(record, root);
  }
  return g_Ending;
}

void PresentScreenGdi(WindowRecord* record, LayerRecord* root) {
  PresentPicture(record, root);
  // A movie stands over the main window's picture.
  if (record != nullptr && record->mIndex == 0) CallSlot(g_DisplaySeams.mShowMoviePicture, true);
}

namespace {

void PresentPicture(WindowRecord* record, LayerRecord* root) {
  if (g_Ending || record == nullptr || root == nullptr) return;
  ScreenGeometry& g = g_ScreenGeometry;
  const int64_t presentW = root->mPresentRect[RECT_X1] - root->mPresentRect[RECT_X0] + 1;
  const int64_t presentH = root->mPresentRect[RECT_Y1] - root->mPresentRect[RECT_Y0] + 1;
  if (presentW <= 0 || presentH <= 0 || g.mBufferWidth <= 0 || g.mBufferHeight <= 0) return;
  // A layer whose pixels could not be had has nothing to show.
  if (root->mPixels == nullptr || root->mWidth <= 0 || root->mHeight <= 0) return;
  record->mBitmapHeader.mWidth = root->mWidth;
  record->mBitmapHeader.mHeight = -root->mHeight;

  if (record->mIndex != 0) {
    const PlatformRect changed = ChangedArea(root, root->mX, root->mY);
    BlitToWindow(record->mWindow, BlitCoordinate(root->mX), BlitCoordinate(root->mY), root->mWidth,
                 root->mHeight, root->mPixels, record->mBitmapHeader, 0, 0, root->mWidth, root->mHeight, &changed);
    return;
  }

  // The scalers write a whole buffer: without one of the buffer's size there
  // is nowhere to scale into.
  const bool bufferReady =
      g.mBuffer != nullptr && g.mBufferBytes >= PixelBufferBytes(g.mBufferWidth, g.mBufferHeight);

  if (!g_DisplayMode.mFullScreen && !g_DisplayMode.mMaximised) {
    g.mPictureOffsetX = 0;
    g.mPictureOffsetY = 0;
    if (presentW == g.mBufferWidth && presentH == g.mBufferHeight) {
      ForgetBufferCopy();
      BlitToWindow(record->mWindow, BlitCoordinate(root->mX), BlitCoordinate(root->mY), g.mBufferWidth,
                   g.mBufferHeight, root->mPixels, record->mBitmapHeader, 0, 0, static_cast<int32_t>(presentW),
                   static_cast<int32_t>(presentH));
      return;
    }
    if (!bufferReady) return;
    if (root->mWidth == g.mBufferWidth && root->mHeight == g.mBufferHeight) {
      CopyIntoBuffer(root);
      const PlatformRect changed = ChangedArea(root, 0, 0);
      BlitBuffer(record, 0, 0, &changed);
      return;
    }
    ForgetBufferCopy();
    ScaleIntoBuffer(root, g_DisplayMode.mGdiScalingFilter == 1);
    BlitBuffer(record, 0, 0);
    return;
  }

  ForgetBufferCopy();

  g.mPictureOffsetX = (g.mWindowWidth - g.mBufferWidth) / 2;
  g.mPictureOffsetY = (g.mWindowHeight - g.mBufferHeight) / 2;
  const bool maximisedWindowed = g_DisplayMode.mMaximised && !g_DisplayMode.mFullScreen;
  if (maximisedWindowed || (g_DisplayMode.mScaleMode != 0 && g_DisplayMode.mGdiScalingFilter == 1)) {
    if (!bufferReady) return;
    ScaleIntoBuffer(root, true);
    BlitBuffer(record, g.mPictureOffsetX, g.mPictureOffsetY);
    return;
  }
  if (g_DisplayMode.mScaleMode != 0 && g_DisplayMode.mGdiScalingFilter == 0) {
    if (!bufferReady) return;
    ScaleIntoBuffer(root, false);
    BlitBuffer(record, g.mPictureOffsetX, g.mPictureOffsetY);
    return;
  }
  BlitToWindow(record->mWindow, g.mPictureOffsetX, g.mPictureOffsetY, g.mBufferWidth, g.mBufferHeight, root->mPixels,
               record->mBitmapHeader, 0, 0, root->mWidth, root->mHeight);
}

}  // namespace

}  // namespace orv
