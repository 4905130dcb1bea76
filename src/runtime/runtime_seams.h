#pragma once
// Calls the runtime makes into the folders above it: the frame loop's pause
// and timers, start-up's one-time tables, the message text's buffers and the
// layers in save files. Start-up fills the entries once
// (InstallEngineSeams); test resets leave them. A call through a missing
// entry is an internal error (runtime/slot_call.h) and fails: a timer then
// reads 0, a buffer the empty text.
#include <cstdint>
#include <string>

#include "common/bytes.h"

namespace orv {

struct NamedNode;
struct SavePayloadReader;

struct RuntimeSeams {
  // Enters or leaves the inactive pause by the main window's state.
  void (*mUpdatePauseState)() = nullptr;
  // The value scripts read for timer index (0..3).
  uint64_t (*mReadScriptTimer)(int index) = nullptr;
  // The one-time tables of every subsystem.
  void (*mInitEngineTables)() = nullptr;
  // The message text's buffers 112 and 113 as system variables.
  int32_t (*mGetMessageTextBuffer)(int32_t number, char* buffer, int32_t capacity) = nullptr;
  void (*mStoreMessageTextBuffer)(int32_t number, const char* text, uint32_t length) = nullptr;
  // The file command's layer save (0, or -1; a missing entry fails).
  int32_t (*mSaveLayerImage)(std::string target) = nullptr;
  // The save commands' layer entries (a missing entry refuses the layer):
  // the layer node arguments 3 and 4 name (null after a report), the payload
  // of its entry, and a payload read back into a new layer at path (0, or -1
  // after a report).
  NamedNode* (*mFindSaveLayer)(int cmd, char* path) = nullptr;
  void (*mPutSaveLayerPayload)(ByteWriter& out, const NamedNode* node) = nullptr;
  int32_t (*mLoadSaveLayerPayload)(SavePayloadReader& in, const char* path) = nullptr;
};
inline RuntimeSeams g_RuntimeSeams;

}  // namespace orv
