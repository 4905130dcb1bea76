// The screen-saver switches of a screen-saver build and the preview window
// that shows the bitmap stored in the executable's appended block.
#include "shell/screensaver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/bytes.h"
#include "common/engine_state.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "platform/window_system.h"
#include "runtime/errors.h"
#include "shell/startup.h"

namespace orv {

ScreenSaverPreview g_ScreenSaverPreview;

namespace {

// The stored bitmap: a 14-byte file header and a 40-byte information header
// before the rows.
constexpr size_t BMP_FILE_HEADER_SIZE = 14;
constexpr size_t BMP_HEADERS_SIZE = 54;
constexpr uint16_t PREVIEW_BIT_COUNT = 24;
constexpr uint32_t BMP_UNCOMPRESSED = 0;
// Where the preview size and the bitmap lie in the appended block.
constexpr uint64_t PREVIEW_SIZE_OFFSET = 8;
// How often the preview loop looks for the settings' window to close.
constexpr uint32_t PREVIEW_POLL_MS = 10;

void ResetScreenSaverState() { g_ScreenSaverPreview = ScreenSaverPreview{}; }
EngineResetRegistrar s_reset(&ResetScreenSaverState);

void ShowScreenSaverInfo() {
  ShowMessageBox(SjisText("情報"), SjisText("スクリーンセーバー\n\nVersion 1.00"));
}

}  // namespace

bool IsScreenSaverSwitch(const char* arg, char letter) {
  if (arg == nullptr || (arg[0] != '/' && arg[0] != '-') || arg[1] == '\0') return false;
  const char c = arg[1];
  return c == letter || c == static_cast<char>(letter - 'a' + 'A');
}

int32_t HandleScreenSaverArgs(int argc, const char* const* argv) {
  const int count = argc > 0 ? argc - 1 : 0;
  if (count == 0) {
    ShowScreenSaverInfo();
    return 1;
  }
  if (count == 1) {
    if (!IsScreenSaverSwitch(argv[1], 'c')) return 0;
    ShowScreenSaverInfo();
    return 1;
  }
  if (count > 2) return 0;
  if (IsScreenSaverSwitch(argv[1], 'a')) return 1;
  if (!IsScreenSaverSwitch(argv[1], 'p')) return 0;

  // The window-system id of the settings' window, in decimal.
  const long parent = std::strtol(argv[2], nullptr, 10);
  PlatformSetWindowProc(&ScreenSaverPreviewProc);
  // Without a preview window nothing would ever end the loop below.
  if (parent <= 0 || CreateScreenSaverPreview(static_cast<uint64_t>(parent)) != 0) return 1;
  while (PlatformPumpMessages()) PlatformSleep(PREVIEW_POLL_MS);
  PlatformDestroyAllWindows();
  PlatformShutdownSdl();
  return 1;
}

std::vector<uint8_t> LoadScreenSaverBitmap() {
  PlatformFile exe = PlatformOpenReadHost(PlatformExecutablePath());
  uint64_t length = 0;
  if (!exe.IsOpen() || !PlatformFileLength(exe, length)) return {};
  const uint64_t block = g_AppendedData.mExpectedSize;
  uint8_t size[4];
  if (block > length || length - block < APPENDED_HEADER_SIZE ||
      !PlatformReadAt(exe, block + PREVIEW_SIZE_OFFSET, size, sizeof size))
    return {};
  // The size is the file's word: it must lie inside the file before any
  // memory is given to it.
  const uint64_t bytes = LoadU32(size);
  if (bytes > length - block - APPENDED_HEADER_SIZE) return {};
  std::vector<uint8_t> bitmap(static_cast<size_t>(bytes));
  if (!PlatformReadAt(exe, block + APPENDED_HEADER_SIZE, bitmap.data(), bitmap.size())) return {};
  return bitmap;
}

bool DecodeScreenSaverBitmap(std::span<const uint8_t> file, ScreenSaverPreview* preview) {
  preview->mWidth = 0;
  preview->mHeight = 0;
  preview->mPixels.clear();
  if (file.size() < BMP_HEADERS_SIZE) return false;
  const uint8_t* info = file.data() + BMP_FILE_HEADER_SIZE;
  const int64_t width = LoadI32(info + 4);
  const int64_t storedHeight = LoadI32(info + 8);
  if (LoadU16(info + 14) != PREVIEW_BIT_COUNT || LoadU32(info + 16) != BMP_UNCOMPRESSED) return false;
  // A negative height stores the rows top-down.
  const bool topDown = storedHeight < 0;
  const int64_t height = topDown ? -storedHeight : storedHeight;
  if (width <= 0 || height <= 0) return false;
  // Rows are padded to whole 32-bit words, and every row must be stored.
  const uint64_t stride = (static_cast<uint64_t>(width) * 3 + 3) & ~uint64_t{3};
  const uint64_t rowBytes = file.size() - BMP_HEADERS_SIZE;
  if (static_cast<uint64_t>(height) > rowBytes / stride) return false;

  const size_t w = static_cast<size_t>(width);
  const size_t h = static_cast<size_t>(height);
  std::vector<uint8_t> pixels(w * h * 4, 0);
  for (size_t y = 0; y < h; ++y) {
    const size_t stored = topDown ? y : h - 1 - y;
    const uint8_t* src = file.data() + BMP_HEADERS_SIZE + stored * stride;
    uint8_t* dst = pixels.data() + y * w * 4;
    for (size_t x = 0; x < w; ++x) {
      dst[x * 4 + 0] = src[x * 3 + 0];
      dst[x * 4 + 1] = src[x * 3 + 1];
      dst[x * 4 + 2] = src[x * 3 + 2];
    }
  }
  preview->mWidth = static_cast<int32_t>(width);
  preview->mHeight = static_cast<int32_t>(height);
  preview->mPixels = std::move(pixels);
  return true;
}

int32_t CreateScreenSaverPreview(uint64_t parent) {
  ScreenSaverPreview& p = g_ScreenSaverPreview;
  p.mParent = parent;
  p.mWindow = PlatformCreateWindowInside(parent, &p);
  if (p.mWindow == nullptr) {
    std::fprintf(stderr, "orvane: no preview inside window %llu\n", static_cast<unsigned long long>(parent));
    std::fflush(stderr);
    return 1;
  }
  // A bitmap that cannot be read or does not hold leaves the preview black.
  const std::vector<uint8_t> bitmap = LoadScreenSaverBitmap();
  if (!DecodeScreenSaverBitmap(bitmap, &p)) {
    std::fprintf(stderr, "orvane: the screen saver's preview bitmap is missing or damaged\n");
    std::fflush(stderr);
  }
  WindowMessage paint;
  paint.mCode = WMSG_PAINT;
  PlatformSendMessage(p.mWindow, paint);
  return 0;
}

int32_t ScreenSaverPreviewProc(PlatformWindow* window, const WindowMessage& message) {
  ScreenSaverPreview& p = g_ScreenSaverPreview;
  switch (message.mCode) {
    case WMSG_PAINT: {
      // The bitmap at its own size in the top left corner; the rest of the
      // window stays black.
      if (p.mPixels.empty()) return WPR_HANDLED;
      WindowBitmapHeader header;
      header.mWidth = p.mWidth;
      header.mHeight = -p.mHeight;
      BlitToWindow(window, 0, 0, p.mWidth, p.mHeight, p.mPixels.data(), header, 0, 0, p.mWidth, p.mHeight);
      return WPR_HANDLED;
    }
    case WMSG_DESTROY:
      if (window == p.mWindow) p.mWindow = nullptr;
      PlatformPostQuit();
      return WPR_HANDLED;
    default:
      return WPR_DEFAULT;
  }
}

}  // namespace orv
