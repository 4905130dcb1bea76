// Commands 29 (frame rate) and 82 (system settings).
#include <cstdint>
#include <mutex>

#include "layers/layer_record.h"
#include "platform/clock.h"
#include "runtime/args.h"
#include "runtime/command_table.h"
#include "shell/display_mode.h"
#include "shell/frame.h"
#include "shell/window.h"

namespace orv {

namespace {

void SetGameSize(int32_t width, int32_t height) {
  std::lock_guard<std::recursive_mutex> guard(g_FrameLock);
  WindowRecord* main = g_WindowRecords[0];
  g_ScreenGeometry.mGameWidth = width;
  g_ScreenGeometry.mGameHeight = height;
  if (main != nullptr) {
    main->mGameWidth = width;
    main->mGameHeight = height;
  }
  if (!g_DisplayMode.mFullScreen && !g_DisplayMode.mMaximised) {
    g_ScreenGeometry.mWindowWidth = width;
    g_ScreenGeometry.mWindowHeight = height;
    g_ScreenGeometry.mBufferWidth = width;
    g_ScreenGeometry.mBufferHeight = height;
    // The window procedure sizes the block for the largest window, but a
    // game larger than that must not be composed past its end: grow it now.
    if (g_ScreenGeometry.mBuffer == nullptr || PixelBufferBytes(width, height) > g_ScreenGeometry.mBufferBytes)
      ReallocScreenBuffer();
  } else {
    SizeScreenBuffer(width, height, g_ScreenGeometry.mWindowWidth, g_ScreenGeometry.mWindowHeight);
    if (main != nullptr) FillScreenBlack(main);
  }
}

void SetTimerRunning(int k, int8_t value) {
  if (g_Timers.mRunning[k] == 1 && value == 0) {
    g_Timers.mRunning[k] = 0;
    g_Timers.mStopTime[k] = PlatformMillis();
  }
  if (g_Timers.mRunning[k] == 0 && value == 1) {
    g_Timers.mRunning[k] = 1;
    g_Timers.mStartTime[k] += PlatformMillis() - static_cast<uint32_t>(g_Timers.mStopTime[k]);
    g_Timers.mStopTime[k] = 0;
  }
}

}  // namespace

int32_t CmdFrameRate() {
  if (EvalCommandArgs(CMD_FRAME_RATE) != 0) return -1;
  if (ArgPresent(0)) SetFrameRate(static_cast<int32_t>(ArgInt(0)));
  if (ArgPresent(1)) g_FramePacing.mSkipFlag = static_cast<int32_t>(ArgInt(1));
  return 0;
}

int32_t CmdSystemSettings() {
  if (EvalCommandArgs(CMD_SYSTEM_SETTINGS) != 0) return -1;
  if (ArgPresent(0)) g_BlockScreenSaver = static_cast<uint8_t>(ArgInt(0));
  if (ArgPresent(1)) {
    // Taken only while the main window is active.
    const WindowRecord* main = g_WindowRecords[0];
    if (main != nullptr && main->mActive == 1) g_RunWhenInactive = static_cast<uint8_t>(ArgInt(1));
  }
  int64_t width = ArgInt(2, 0);
  int64_t height = ArgInt(3, 0);
  // Sizes beyond 32 bits would be cut to something unasked for: ignore them.
  if (width > 0 && height > 0 && width <= INT32_MAX && height <= INT32_MAX)
    SetGameSize(static_cast<int32_t>(width), static_cast<int32_t>(height));
  for (int k = 0; k < SCRIPT_TIMER_COUNT; ++k)
    if (ArgPresent(4 + k)) SetTimerRunning(k, static_cast<int8_t>(static_cast<uint8_t>(ArgInt(4 + k))));
  return 0;
}

void BindFrameCommands() {
  BindCommandHandler(CMD_FRAME_RATE, &CmdFrameRate);
  BindCommandHandler(CMD_SYSTEM_SETTINGS, &CmdSystemSettings);
}

}  // namespace orv
