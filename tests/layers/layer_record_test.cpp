// Layer records and pixel buffers: defaults, sharing, the size rule and its
// limits, the blank image and the key colour.
#include <gtest/gtest.h>

#include <cstring>

#include "common/format.h"
#include "layers/layer_record.h"
#include "platform/clock.h"
#include "platform/messagebox.h"
#include "platform/text.h"
#include "runtime/errors.h"
#include "runtime/tree.h"
#include "shell/frame.h"

namespace orv {
namespace {

// The fixture owns two bare nodes; tests attach records to them and TearDown releases whatever is
// left, so no test frees its own record.
class LayerRecordTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (NamedNode* n : {&mNodeA, &mNodeB}) {
      auto* r = static_cast<LayerRecord*>(n->mPayload);
      // A record shared by both nodes has a count of 2: node A's pass drops it to 1 and node B's
      // to 0, so it is destroyed exactly once, and each payload is cleared either way.
      if (r && --r->mRefCount <= 0) DestroyLayerRecord(r);
      n->mPayload = nullptr;
    }
  }
  NamedNode mNodeA, mNodeB;
};

TEST_F(LayerRecordTest, NewRecordHasTheDefaults) {
  LayerRecord* r = AttachNewLayerRecord(&mNodeA);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(mNodeA.mPayload, r);
  EXPECT_EQ(r->mVisible, 1);
  EXPECT_EQ(r->mOpacity, 256);
  EXPECT_EQ(r->mThreshold, 256);
  EXPECT_EQ(r->mVagueness, 0);
  EXPECT_EQ(r->mWidth, 1);
  EXPECT_EQ(r->mHeight, 1);
  EXPECT_EQ(r->mScaleX, 10000);
  EXPECT_EQ(r->mScaleY, 10000);
  EXPECT_EQ(r->mColorStrength, 128);
  EXPECT_EQ(r->mTint, 0x808080);
  for (float v : r->mEmoteValues) EXPECT_EQ(v, 1.0f);
  EXPECT_EQ(r->mEmotePaused, 1);
  EXPECT_EQ(r->mRefCount, 1);
  EXPECT_EQ(r->mHasAlpha, 0);
  EXPECT_EQ(r->mPixels, nullptr);
  for (const char* text : {r->mMaskPath, r->mFadeLayerPath, r->mSourceName}) {
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
  }
  // A null node yields no record and nothing is attached.
  EXPECT_EQ(AttachNewLayerRecord(nullptr), nullptr);
}

TEST_F(LayerRecordTest, SharedRecordCountsBothNodes) {
  LayerRecord* r = AttachNewLayerRecord(&mNodeA);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(ShareLayerRecord(&mNodeB, r), r);
  EXPECT_EQ(r->mRefCount, 2);
  r->mOpacity = 40;
  EXPECT_EQ(static_cast<LayerRecord*>(mNodeB.mPayload)->mOpacity, 40);
  EXPECT_EQ(ShareLayerRecord(nullptr, r), nullptr);
  // A null record is refused with 0, and the shared record's count stays at 2.
  EXPECT_EQ(AttachLayerReference(&mNodeB, nullptr), 0);
  EXPECT_EQ(r->mRefCount, 2);
}

TEST(PixelBuffer, SizeRule) {
  // The size is w × 4 × (h + 1) + 4 bytes, one spare row and one spare pixel beyond the image: 1 ×
  // 1 needs 4 × 2 + 4 = 12 bytes, and a zero height still gets its spare row.
  EXPECT_EQ(PixelBufferBytes(1, 1), 12u);
  EXPECT_EQ(PixelBufferBytes(640, 480), 640u * 4 * 481 + 4);
  EXPECT_EQ(PixelBufferBytes(8192, 0), 8192u * 4 + 4);
}

TEST(PixelBuffer, WidthLimitAndZeroedBlock) {
  // 8192 is the widest accepted width; the whole block, spare row included, must come back zeroed
  // and with no report.
  PixelBuffer* p = ReallocPixelBuffer(nullptr, 8192, 2, nullptr);
  ASSERT_NE(p, nullptr);
  for (size_t i = 0; i < PixelBufferBytes(8192, 2); ++i) ASSERT_EQ(p[i], 0) << i;
  EXPECT_TRUE(GetErrorReportLog().empty());
  // Large blocks come from another allocator; zeroed all the same.
  PixelBuffer* large = ReallocPixelBuffer(nullptr, 1920, 1080, nullptr);
  ASSERT_NE(large, nullptr);
  for (size_t i = 0; i < PixelBufferBytes(1920, 1080); ++i) ASSERT_EQ(large[i], 0) << i;
  FreePixelBuffer(large);

  // Too wide: the size box, then 100010 with an end request; the old block
  // is left as it was.
  p[5] = 9;
  // Width 8193 is one past the limit; the call returns null instead of a new block, so p stays
  // owned here and is freed below.
  EXPECT_EQ(ReallocPixelBuffer(p, 8193, 5, "a.png"), nullptr);
  ASSERT_FALSE(PlatformRecordedMessageBoxes().empty());
  const MessageBoxRequest& box = PlatformRecordedMessageBoxes().back();
  EXPECT_EQ(box.mCaption, "");
  EXPECT_EQ(box.mText, FormatTextOf(SjisText("ＣＧサイズが大きすぎます。X=%d, Y=%d"), 8193, 5));
  ASSERT_EQ(GetErrorReportLog().size(), 1u);
  EXPECT_EQ(GetErrorReportLog()[0].mCode, 100010u);
  EXPECT_EQ(GetErrorReportLog()[0].mEnd, 1);
  EXPECT_EQ(p[5], 9);
  FreePixelBuffer(p);
}

TEST(PixelBuffer, SizesThatWouldOverflowAreRefused) {
  struct Case {
    int32_t mWidth, mHeight;
  };
  // 8192 x 131072 wraps to 32,772 bytes in 32-bit arithmetic.
  for (Case c : {Case{8192, 131072}, Case{8192, 2147483647}, Case{-1, 10}, Case{10, -2}}) {
    ClearErrorReportLog();
    // Each case must be refused with exactly one 100010 report, negative sizes included, as well
    // as products that only fit after wrapping.
    EXPECT_EQ(ReallocPixelBuffer(nullptr, c.mWidth, c.mHeight, nullptr), nullptr) << c.mWidth << "x" << c.mHeight;
    ASSERT_EQ(GetErrorReportLog().size(), 1u);
    EXPECT_EQ(GetErrorReportLog()[0].mCode, 100010u);
  }
}

TEST_F(LayerRecordTest, BlankImageIsOneClearGreyPixel) {
  PlatformUseFakeClock(true, 5000);
  LayerRecord* r = AttachNewLayerRecord(&mNodeA);
  ASSERT_NE(r, nullptr);
  r->mWidth = 30;
  r->mHeight = 20;
  r->mHasAlpha = 1;
  r->mPixels = ReallocPixelBuffer(nullptr, 30, 20, nullptr);
  // Set to 1 so the last check shows that SetLayerBlank wrote the fake clock's 5000 into the due
  // time.
  g_FramePacing.mDueTime = 1;
  ASSERT_EQ(SetLayerBlank(r, "x.png"), 0);
  EXPECT_EQ(r->mWidth, 1);
  EXPECT_EQ(r->mHeight, 1);
  EXPECT_EQ(r->mHasAlpha, 0);
  uint32_t pixel;
  std::memcpy(&pixel, r->mPixels, 4);
  EXPECT_EQ(pixel, g_KeyColor);
  EXPECT_EQ(g_FramePacing.mDueTime, 5000u);
}

TEST_F(LayerRecordTest, KeyColourReplacesOnlyFullyClearPixels) {
  LayerRecord* r = AttachNewLayerRecord(&mNodeA);
  ASSERT_NE(r, nullptr);
  r->mWidth = 3;
  r->mHeight = 1;
  r->mPixels = ReallocPixelBuffer(nullptr, 3, 1, nullptr);
  // Alpha alone decides: pixels 0 and 2 have alpha 0 and get 0x80 in their three colour bytes,
  // alpha kept at 0, even though pixel 2 had colour; pixel 1, with alpha 1, is left alone.
  const uint8_t pixels[12] = {0, 0, 0, 0, 10, 20, 30, 1, 5, 6, 7, 0};
  std::memcpy(r->mPixels, pixels, 12);
  ApplyKeyColor(r);
  const uint8_t want[12] = {0x80, 0x80, 0x80, 0, 10, 20, 30, 1, 0x80, 0x80, 0x80, 0};
  EXPECT_EQ(std::memcmp(r->mPixels, want, 12), 0);
  // The spare row is not part of the image.
  for (size_t i = 12; i < PixelBufferBytes(3, 1); ++i) EXPECT_EQ(r->mPixels[i], 0);
}

}  // namespace
}  // namespace orv
