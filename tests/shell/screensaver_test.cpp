// Screen-saver builds: the switches, the stored preview bitmap with its
// checks, and the preview window's picture.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/engine_state.h"
#include "fixture/files.h"
#include "fixture/images.h"
#include "fixture/pack.h"
#include "platform/fs.h"
#include "platform/messagebox.h"
#include "platform/text.h"
#include "platform/window_system.h"
#include "shell/screensaver.h"
#include "shell/startup.h"
#include "support/test_support.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

class ScreenSaverTest : public ::testing::Test {
 protected:
  // Resetting both before and after each test keeps recorded message boxes, appended data and the
  // preview out of other tests.
  void SetUp() override { ResetEngineForTest(); }
  void TearDown() override { ResetEngineForTest(); }
};

// A 24-bit bitmap of w x h pixels, each 0x00RRGGBB from its place.
std::vector<uint32_t> Pattern(int32_t w, int32_t h) {
  // Each pixel is opaque, with red x*40+10, green y*50+20 and blue x+y*7+1. For example, (1,1)
  // gives 0xFF324609. For the sizes used here every channel fits in a byte. Checks mask the alpha
  // off.
  std::vector<uint32_t> pixels;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      pixels.push_back(0xFF000000u | static_cast<uint32_t>((x * 40 + 10) << 16 | (y * 50 + 20) << 8 | (x + y * 7 + 1)));
  return pixels;
}
std::vector<uint8_t> Bitmap(int32_t w, int32_t h, bool topDown = false) {
  fixture::BmpDesc desc;
  desc.mWidth = w;
  desc.mHeight = h;
  desc.mTopDown = topDown;
  desc.mPixels = Pattern(w, h);
  return fixture::MakeBmp(desc);
}
uint32_t PixelOf(const ScreenSaverPreview& p, int32_t x, int32_t y) {
  uint32_t v = 0;
  // The decoded preview keeps 4 bytes per pixel in rows of mWidth, top row first.
  std::memcpy(&v, p.mPixels.data() + (static_cast<size_t>(y) * p.mWidth + x) * 4, 4);
  return v;
}

struct ArgsCase {
  std::vector<const char*> mArgs;  // after the program's name
  int32_t mResult;
  bool mInfoBox;
};

// A result of 1 ends the process and 0 starts the engine. No switch, or the configure switch in
// any form, shows the information box and ends. A bare "/" or "c", and "/s", start the engine.
// "/a" and "/p" with one following argument end the process. A third argument turns every case
// back into a start.
TEST_F(ScreenSaverTest, TheSwitchesEndTheProcessOrStartTheEngine) {
  const ArgsCase cases[] = {
      {{}, 1, true},
      {{"/c"}, 1, true},
      {{"-C"}, 1, true},
      {{"/config"}, 1, true},
      {{"/"}, 0, false},
      {{"c"}, 0, false},
      {{"/s"}, 0, false},
      {{"/a"}, 0, false},
      {{"/a", "1234"}, 1, false},
      {{"-A", "1234"}, 1, false},
      {{"/c", "1234"}, 0, false},
      {{"/s", "1234"}, 0, false},
      // No window 1234 to show the preview in: the process ends at once.
      {{"/p", "1234"}, 1, false},
      {{"/p", "none"}, 1, false},
      {{"/p", "1234", "x"}, 0, false},
      {{"/a", "1234", "x"}, 0, false},
  };
  for (const ArgsCase& c : cases) {
    ResetEngineForTest();
    std::vector<const char*> argv = {"saver"};
    argv.insert(argv.end(), c.mArgs.begin(), c.mArgs.end());
    std::string shown;
    for (const char* a : c.mArgs) shown += std::string(a) + " ";
    EXPECT_EQ(HandleScreenSaverArgs(static_cast<int>(argv.size()), argv.data()), c.mResult) << shown;
    const auto& boxes = PlatformRecordedMessageBoxes();
    ASSERT_EQ(boxes.size(), c.mInfoBox ? 1u : 0u) << shown;
    if (c.mInfoBox) {
      EXPECT_EQ(boxes[0].mCaption, SjisText("情報"));
      EXPECT_EQ(boxes[0].mText, SjisText("スクリーンセーバー\n\nVersion 1.00"));
    }
    // No case leaves a preview window open.
    EXPECT_EQ(g_ScreenSaverPreview.mWindow, nullptr) << shown;
  }
  // A switch is led by "-" or "/" in either letter case. A backslash, a bare sign and null are
  // refused.
  EXPECT_TRUE(IsScreenSaverSwitch("-p", 'p'));
  EXPECT_TRUE(IsScreenSaverSwitch("/P", 'p'));
  EXPECT_FALSE(IsScreenSaverSwitch("/", 'p'));
  EXPECT_FALSE(IsScreenSaverSwitch("\\p", 'p'));
  EXPECT_FALSE(IsScreenSaverSwitch(nullptr, 'p'));
}

// Only an appended block that names a preview makes a screen-saver build.
TEST_F(ScreenSaverTest, OnlyABlockWithAPreviewMakesAScreenSaverBuild) {
  test::TempDir dir;
  const fs::path plain = dir.Path() / "plain";
  const fs::path saver = dir.Path() / "saver";
  // Both files are copies of a real executable with a block appended. Only "saver" carries a
  // preview bitmap, so only that file sets mScreenSaver, and its bitmap loads back byte for byte.
  fixture::WriteExecutableWithPack(fs::canonical("/usr/bin/true"), plain, {});
  fixture::WriteExecutableWithPack(fs::canonical("/usr/bin/true"), saver, {}, Bitmap(3, 2));
  PlatformSetExecutablePath(plain.string());
  ReadAppendedDataBlock();
  EXPECT_EQ(g_AppendedData.mScreenSaver, 0);
  ResetEngineForTest();
  PlatformSetExecutablePath(saver.string());
  ReadAppendedDataBlock();
  EXPECT_EQ(g_AppendedData.mScreenSaver, 1);
  EXPECT_EQ(LoadScreenSaverBitmap(), Bitmap(3, 2));
}

// The preview size is the file's word: one past the file is refused before
// anything is allocated for it.
TEST_F(ScreenSaverTest, APreviewSizeBeyondTheFileIsRefused) {
  test::TempDir dir;
  const fs::path saver = dir.Path() / "saver";
  const std::vector<uint8_t> bmp = Bitmap(3, 2);
  fixture::WriteExecutableWithPack(fs::canonical("/usr/bin/true"), saver, {}, bmp);
  std::vector<uint8_t> bytes = fixture::ReadFileBytes(saver);
  // The appended block begins 16 bytes plus the bitmap's size before the end of the file, and its
  // word at offset 8 holds the preview size. For the 3x2 bitmap of 78 bytes, the test writes 79
  // and then 0xFFFFFFFF there. The build is still recognised, but the bitmap loads as empty.
  const size_t block = bytes.size() - 16 - bmp.size();
  for (uint32_t size : {static_cast<uint32_t>(bmp.size() + 1), 0xFFFFFFFFu}) {
    ResetEngineForTest();
    std::memcpy(bytes.data() + block + 8, &size, 4);
    fixture::WriteFileBytes(saver, bytes);
    PlatformSetExecutablePath(saver.string());
    ReadAppendedDataBlock();
    ASSERT_EQ(g_AppendedData.mScreenSaver, 1);
    EXPECT_TRUE(LoadScreenSaverBitmap().empty()) << size;
  }
}

// Rows are padded to four bytes: a 3-pixel row takes 12 bytes, of which 9
// hold pixels. Bottom-up and top-down files give the same picture.
TEST_F(ScreenSaverTest, AThreePixelWideBitmapKeepsItsRows) {
  // A 3x4 picture, both bottom-up and top-down, decodes to the same pixels in top-down order.
  for (bool topDown : {false, true}) {
    ScreenSaverPreview p;
    ASSERT_TRUE(DecodeScreenSaverBitmap(Bitmap(3, 4, topDown), &p));
    ASSERT_EQ(p.mWidth, 3);
    ASSERT_EQ(p.mHeight, 4);
    const std::vector<uint32_t> want = Pattern(3, 4);
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 3; ++x)
        EXPECT_EQ(PixelOf(p, x, y), want[static_cast<size_t>(y) * 3 + x] & 0x00FFFFFFu)
            << x << "," << y << (topDown ? " top-down" : "");
  }
}

struct CorruptCase {
  const char* mWhat;
  size_t mOffset;     // where to write
  int64_t mValue;     // the 32-bit (or 16-bit at 28) value
  int64_t mCut;       // bytes cut from the end
};

TEST_F(ScreenSaverTest, ACorruptBitmapIsRefused) {
  // The good file is 54 + 4*12 = 102 bytes. Its width sits at offset 18, height at 22, bits per
  // pixel (16-bit) at 28, and compression at 30. Cutting 1, 48 or 49 bytes leaves 101, 54 or 53
  // bytes. A width of 16 needs 48 bytes for one row, which is all the pixel data there is for four
  // rows.
  const std::vector<uint8_t> good = Bitmap(3, 4);  // 54 + 4 rows of 12 bytes
  const CorruptCase cases[] = {
      {"one row byte short", 0, 0, 1},
      {"headers only", 0, 0, 48},
      {"shorter than the headers", 0, 0, 49},
      {"width 0", 18, 0, 0},
      {"negative width", 18, -3, 0},
      {"height 0", 22, 0, 0},
      {"height beyond the rows", 22, 5, 0},
      {"top-down height beyond the rows", 22, -5, 0},
      {"the least height", 22, INT32_MIN, 0},
      {"a row wider than the rows", 18, 0x7FFFFFFF, 0},
      {"width whose row fills the rest", 18, 16, 0},
      {"32 bits per pixel", 28, 32, 0},
      {"compressed", 30, 1, 0},
  };
  ScreenSaverPreview p;
  // Decoding the good file first shows that a failed decode also clears the width and pixels left
  // over from an earlier one.
  ASSERT_TRUE(DecodeScreenSaverBitmap(good, &p));
  for (const CorruptCase& c : cases) {
    std::vector<uint8_t> bad = good;
    if (c.mOffset == 28) {
      const uint16_t v = static_cast<uint16_t>(c.mValue);
      std::memcpy(bad.data() + 28, &v, 2);
    } else if (c.mOffset != 0) {
      const int32_t v = static_cast<int32_t>(c.mValue);
      std::memcpy(bad.data() + c.mOffset, &v, 4);
    }
    bad.resize(bad.size() - static_cast<size_t>(c.mCut));
    EXPECT_FALSE(DecodeScreenSaverBitmap(bad, &p)) << c.mWhat;
    EXPECT_TRUE(p.mPixels.empty()) << c.mWhat;
    EXPECT_EQ(p.mWidth, 0) << c.mWhat;
  }
  EXPECT_FALSE(DecodeScreenSaverBitmap({}, &p));
}

// The preview window shows the bitmap at its own size in the top left
// corner, the rest black; its end posts the quit message.
TEST_F(ScreenSaverTest, ThePreviewPaintsTheBitmapAndItsEndQuits) {
  // The window procedure must be set before the window is created. The 8x5 window shows the 3x2
  // bitmap in its top left corner, and every other pixel is black.
  ASSERT_TRUE(DecodeScreenSaverBitmap(Bitmap(3, 2), &g_ScreenSaverPreview));
  PlatformSetWindowProc(&ScreenSaverPreviewProc);
  PlatformWindow* window = PlatformCreateWindow("preview", 0, 0, 8, 5, PlatformWindowStyle{}, nullptr);
  ASSERT_NE(window, nullptr);
  g_ScreenSaverPreview.mWindow = window;
  WindowMessage paint;
  paint.mCode = WMSG_PAINT;
  EXPECT_EQ(PlatformSendMessage(window, paint), WPR_HANDLED);
  std::vector<uint32_t> picture;
  int32_t w = 0;
  int32_t h = 0;
  ASSERT_TRUE(PlatformReadWindowPicture(window, &picture, &w, &h));
  ASSERT_EQ(w, 8);
  ASSERT_EQ(h, 5);
  const std::vector<uint32_t> want = Pattern(3, 2);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t expected = x < 3 && y < 2 ? want[static_cast<size_t>(y) * 3 + x] & 0x00FFFFFFu : 0u;
      EXPECT_EQ(picture[static_cast<size_t>(y) * w + x] & 0x00FFFFFFu, expected) << x << "," << y;
    }
  // Destroying the window clears mWindow and posts the quit message, so the next pump returns
  // false.
  PlatformDestroyWindow(window);
  EXPECT_EQ(g_ScreenSaverPreview.mWindow, nullptr);
  EXPECT_FALSE(PlatformPumpEvents());
}

}  // namespace
}  // namespace orv
