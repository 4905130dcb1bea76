#pragma once
// The Flash commands (23 open, 24 close, 25 information) over the platform's
// Flash backend: one movie at a time in a host area of the main window.
#include <cstdint>
#include <string>

namespace orv {

struct FlashState {
  uint8_t mHostOpen = 0;     // the host area exists
  uint8_t mOpen = 0;
  int32_t mTotalFrames = 0;  // as reported at open
  int32_t mUserValue = 0;    // given at open
  // The rectangle in game pixels; kept between commands.
  int32_t mX = 0;
  int32_t mY = 0;
  int32_t mW = 0;
  int32_t mH = 0;
  std::string mPath;         // lower-cased, '\' separators (CP932)
  int32_t mRefCount = 0;     // controls made and not yet released
};
extern FlashState g_FlashState;

// The control in the host area: the movie's total frames, or 0 when no
// control can be made (without a control host a box says so).
int32_t CreateFlashControl(const std::string& hostPath);
void ReleaseFlashControl();
// Released with its control at the close and at shutdown.
void DestroyFlashHost();
// Queries of the control; 0 without one.
int32_t IsFlashPlaying();
int32_t GetFlashCurrentFrame();
// The movie's root variable as a decimal integer; a box and 0 when the
// movie does not have it.
int64_t QueryFlashRootVariable(const char* name);
// The window procedure: moves the host area after the main window resized.
void FollowFlashHost();

int32_t CmdFlashOpen();
int32_t CmdFlashClose();
int32_t CmdFlashInfo();
void BindFlashCommands();

}  // namespace orv
