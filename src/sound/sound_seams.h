#pragma once
// Calls the movie and Flash players make into the window code above them.
// Start-up fills the entries once (InstallEngineSeams); test resets leave
// them. A call through a missing entry is an internal error
// (runtime/slot_call.h): the frame lock is then refused.
namespace orv {

struct WindowRecord;

struct SoundSeams {
  // Presents the window's picture again and asks the next frame to do so.
  void (*mMarkWindowDirty)(WindowRecord* record) = nullptr;
  // The main thread's only way into g_FrameLock (unlock it when true).
  bool (*mTryFrameLockOnMainThread)() = nullptr;
};
inline SoundSeams g_SoundSeams;

}  // namespace orv
