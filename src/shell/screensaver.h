#pragma once
// Screen-saver builds: an executable whose appended block names a preview
// bitmap. Before the engine starts, the desktop's screen-saver switches are
// answered: the information box, the preview inside the display settings'
// window, the password request, or the game itself as the screen saver.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/window_system.h"

namespace orv {

// The preview: the settings' window (its window-system id), ours inside it,
// and the stored bitmap as a top-down picture of 32-bit pixels (B, G, R, 0).
struct ScreenSaverPreview {
  uint64_t mParent = 0;
  PlatformWindow* mWindow = nullptr;
  int32_t mWidth = 0;
  int32_t mHeight = 0;
  std::vector<uint8_t> mPixels;
};
extern ScreenSaverPreview g_ScreenSaverPreview;

// The command line (argv[0] the program) of a screen-saver build: 0 starts
// the engine, non-zero ends the process before it starts.
int32_t HandleScreenSaverArgs(int argc, const char* const* argv);
// An argument of at least two characters: '/' or '-', then the letter in
// either case (what follows does not matter).
bool IsScreenSaverSwitch(const char* arg, char letter);
// The preview window inside the window parent; 0 made, 1 failed.
int32_t CreateScreenSaverPreview(uint64_t parent);
int32_t ScreenSaverPreviewProc(PlatformWindow* window, const WindowMessage& message);
// The stored bitmap file from the executable; empty when it cannot be read
// or its size runs past the file.
std::vector<uint8_t> LoadScreenSaverBitmap();
// A stored bitmap file (14-byte file header, 40-byte information header,
// 24-bit rows padded to 4 bytes from byte 54 on) as a top-down picture;
// false, with the picture empty, when the header or the sizes do not hold.
bool DecodeScreenSaverBitmap(std::span<const uint8_t> file, ScreenSaverPreview* preview);

}  // namespace orv
