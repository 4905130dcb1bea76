// Command 2 over small layers with its arguments taken from the input:
// a header of layer sizes, then groups of an argument id and a 64-bit value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/engine_state.h"
#include "display/glyph.h"
#include "fixture/commands.h"
#include "fixture/expr.h"
#include "fixture/script.h"
#include "layers/layer_commands.h"
#include "layers/layer_record.h"
#include "platform/font.h"
#include "runtime/command_table.h"
#include "runtime/errors.h"
#include "runtime/script.h"
#include "runtime/task.h"
#include "runtime/tree.h"
#include "shell/startup.h"
#include "shell/window.h"

using namespace orv;
namespace fx = orv::fixture;

namespace {

// Argument ids are taken modulo this count, so ids run from 0 to 73.
constexpr int LAYER_PROCESS_ARGS = 74;

const char* const NAMES[] = {"a", "b", "c", "a/", "n.1", ""};

// Keeps the sizes that would only allocate large pictures within reach;
// every other value is taken as it came.
int64_t Shape(uint8_t id, int64_t v) {
  switch (id) {
    case 16:
    case 17: return v % 48 - 4;
    case 22:
    case 23: return v % 4800 - 400;
    case 24:
    case 25:
    case 26:
    case 27: return (v & 1) ? v : v % 80 - 40;
    default: return v;
  }
}

// A face of square glyphs: the text path runs without the system's fonts.
struct BoxFace {
  int32_t mCell;
};
const FontBackend BOX_FONT = {
    []() { return std::vector<FontFaceEntry>{{"Box", true, FONT_PITCH_FIXED}}; },
    [](const char*, int32_t cell, bool) -> void* { return new BoxFace{cell}; },
    [](void* face) { delete static_cast<BoxFace*>(face); },
    [](void* face, const char*, size_t, uint8_t* mask, int32_t side) {
      const int32_t cell = static_cast<BoxFace*>(face)->mCell;
      for (int32_t y = 0; y < cell && y < side; ++y)
        for (int32_t x = 0; x < cell / 2 && x < side; ++x)
          mask[static_cast<size_t>(y) * static_cast<size_t>(side / 8) + static_cast<size_t>(x / 8)] &=
              static_cast<uint8_t>(~(0x80 >> (x % 8)));
    }};

// If the node, the record or the pixels cannot be made, the layer is left as it is and the run
// goes on.
void MakeLayer(const char* path, int32_t w, int32_t h, uint8_t seed) {
  NamedNode* node = CreateNamedNode(g_LayerTreeRoot, path, 1, 0);
  LayerRecord* r = AttachNewLayerRecord(node);
  if (!r) return;
  r->mWidth = w;
  r->mHeight = h;
  if (!ReplaceLayerPixels(r, w, h, nullptr)) return;
  // Each byte is seed*31 + i*7 cut to 8 bits; for seed 1, bytes 0, 1 and 2 are 31, 38 and 45.
  for (size_t i = 0; i < static_cast<size_t>(w) * h * 4; ++i) r->mPixels[i] = static_cast<uint8_t>(seed * 31 + i * 7);
  r->mHasAlpha = seed & 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static WindowRecord window;
  static bool s_ready = false;
  if (!s_ready) {
    setenv("ORVANE_TEST", "1", 1);  // boxes are answered and recorded, never shown
    InstallEngineSeams();           // font slots and text drawing reach the display code
    s_ready = true;
  }
  ResetEngineForTest();
  g_ErrorDialogShown = 1;  // reports are logged, no dialog
  const std::vector<uint8_t> defs = fx::WriteCommandDefs(fx::DefaultCommandDefs());
  // The reset comes first, so the command table is rebuilt from the fixture's definitions on every
  // run; if it fails to load, the input is dropped.
  if (LoadCommandTableFromImage(defs.data(), defs.size()) != 0) return 0;
  BindLayerCommands();
  PlatformSetFontBackend(&BOX_FONT);  // after the reset, which goes back to the system's
  InitFontList();
  window.mGameWidth = 32;
  window.mGameHeight = 24;
  g_WindowRecords[0] = &window;
  CreateObjectTrees();
  // Layer a always exists and is 1 to 24 pixels on each side; layers b and c exist when bits 0 and
  // 1 of the fourth byte are set.
  MakeLayer("W0/a", 1 + data[0] % 24, 1 + data[1] % 24, data[2]);
  if (data[3] & 1) MakeLayer("W0/b", 1 + data[3] % 20, 1 + data[2] % 20, data[0]);
  if (data[3] & 2) MakeLayer("W0/c", 1 + data[1] % 20, 1 + data[3] % 20, data[1]);

  std::vector<fx::ArgDesc> args;
  bool seen[LAYER_PROCESS_ARGS] = {};
  // The header is 4 bytes, then each group takes 9: one id byte and an 8-byte value, with at most
  // 24 arguments.
  for (size_t at = 4; at + 9 <= size && args.size() < 24; at += 9) {
    const uint8_t id = data[at] % LAYER_PROCESS_ARGS;
    // Each id is taken once, and a repeated id skips its group; ids 8 and 34 are never passed.
    if (seen[id] || id == 8 || id == 34) continue;
    seen[id] = true;
    const int64_t v = static_cast<int64_t>(LoadU64(data + at + 1));
    if (id <= 3) {
      // Casting to unsigned before the remainder keeps the index in 0..5 for negative values.
      args.push_back(fx::ExprArg(id, fx::TextExpr(NAMES[static_cast<uint64_t>(v) % 6]), 3));
    } else if (id == 11) {
      // Id 11 gets one of two texts, chosen by the value's low bit.
      args.push_back(fx::ExprArg(id, fx::TextExpr((v & 1) ? "AB" : "\x82\xa0x"), 3));
    } else {
      args.push_back(fx::ExprArg(id, fx::IntExpr(Shape(id, v)), 1));
    }
  }
  fx::ScriptBuilder script;
  script.Command(CMD_LAYER_PROCESS, args);
  const auto key = fx::ScriptKeyBytes();
  // The key bytes go into g_ScriptKey before BuildScriptRecord runs.
  std::memcpy(g_ScriptKey, key.data(), 4);
  ScriptRecord* record = BuildScriptRecord(script.Build(), "fuzz.obn");
  if (record) {
    g_Scripts.assign(1, record);
    // The task borrows the record's tables rather than copying their contents, so the record must
    // outlive the command call.
    TaskContext task;
    task.mHandlerArrays[0] = record->mHandlerArrays[0];
    task.mHandlerArrays[1] = record->mHandlerArrays[1];
    task.mThirdBytes = record->mThirdBytes;
    task.mArgCounts = record->mArgCounts;
    task.mArgRecords = record->mArgRecords;
    task.mExprData = record->mExprData;
    task.mLineNumbers = record->mLineNumbers;
    task.mCommandCount = record->mCommandCount;
    task.mScriptIndex = 0;
    g_CurrentTask = &task;
    g_CurrentCommand = 0;
    task.mProgramCounter = 1;
    // With the current task and command set and the program counter at 1, the first handler of the
    // second array runs the one command in the script.
    task.mHandlerArrays[1][0]();
    // The global task pointer and the script list are cleared before the record is deleted, so
    // nothing global points at freed memory.
    g_CurrentTask = nullptr;
    g_Scripts.clear();
    delete record;
  }
  // The trees are destroyed and the window slot is emptied because the window record is static and
  // is reused on the next run.
  DestroyObjectTrees();
  g_WindowRecords[0] = nullptr;
  return 0;
}
