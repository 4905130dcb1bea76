/*
 * Sets and reads clipboard text, converting between the engine's CP932 and UTF-8. Outside test
 * runs and once video is ready, the text goes to SDL's desktop clipboard on the main thread.
 * Otherwise, or when that main-thread call returns false, a mutex-guarded in-memory record is used
 * instead, and an engine reset empties it.
 */
#include "platform/clipboard.h"

#include <SDL.h>

#include <mutex>

#include "common/engine_state.h"
#include "platform/events.h"
#include "platform/text.h"
#include "platform/window_system.h"

namespace orv {

namespace {

std::mutex s_lock;  // guards the record below
struct MemoryClipboard {
  std::string mText;  // UTF-8
  bool mHasText = false;
};
MemoryClipboard s_memory;

void ResetClipboard() {
  std::lock_guard<std::mutex> guard(s_lock);
  s_memory = {};
}
EngineResetRegistrar s_reset(&ResetClipboard);

bool UseDesktop() { return !IsTestRun() && PlatformVideoReady(); }

}  // namespace

void PlatformSetClipboardText(std::string_view cp932) {
  const std::string utf8 = Cp932ToUtf8(cp932);
  // A false result from PlatformRunOnMainThread falls through, so the text is kept in memory
  // instead.
  if (UseDesktop() && PlatformRunOnMainThread([&] { SDL_SetClipboardText(utf8.c_str()); })) return;
  std::lock_guard<std::mutex> guard(s_lock);
  s_memory.mText = utf8;
  s_memory.mHasText = true;
}

bool PlatformGetClipboardText(std::string& cp932) {
  std::string utf8;
  bool has = false;
  // An empty desktop clipboard leaves has false, so the call returns false and cp932 is left
  // unchanged.
  if (UseDesktop() && PlatformRunOnMainThread([&] {
        if (SDL_HasClipboardText() != SDL_TRUE) return;
        if (char* text = SDL_GetClipboardText()) {
          utf8 = text;
          has = true;
          SDL_free(text);
        }
      })) {
  } else {
    std::lock_guard<std::mutex> guard(s_lock);
    utf8 = s_memory.mText;
    has = s_memory.mHasText;
  }
  if (!has) return false;
  cp932 = Utf8ToCp932(utf8);
  return true;
}

}  // namespace orv
