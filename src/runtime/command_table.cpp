/*
 * Loads the command definitions file into a store that owns a copy of the file image and
 * per-command argument arrays, then points the global tables at that store. LoadCommandTable finds
 * the file, ParseDefinitions builds a complete store or fails, and PublishStore swaps it in and
 * repoints every global. ApplyBindings then fills each handler slot with its bound handler or
 * CmdUnbound. A reset publishes an empty store, rebinds this file's own handlers and sets every
 * command switch to 1. StepCommand runs the current task's handler for the current command,
 * waiting first while the engine is paused.
 */
#include "runtime/command_table.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "common/bytes.h"
#include "common/engine_state.h"
#include "common/frame_state.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "runtime/args.h"
#include "runtime/compiled_data.h"
#include "runtime/errors.h"
#include "runtime/file_search.h"
#include "runtime/runtime_seams.h"
#include "runtime/slot_call.h"

namespace orv {

// These tables point into the published store and stay valid until the next publish replaces it.
const char* g_CommandNames[COMMAND_SLOTS] = {};
uint8_t g_CommandArgCount[COMMAND_SLOTS] = {};
const char** g_ArgNames[COMMAND_SLOTS] = {};
uint8_t* g_ArgKinds[COMMAND_SLOTS] = {};
uint8_t* g_ArgChecks[COMMAND_SLOTS] = {};
const char* g_ErrnoTexts[ERRNO_TEXT_COUNT] = {};
uint8_t g_ScriptKeyCodes[SCRIPT_KEY_TABLE_SIZE] = {};
CommandHandler g_CommandHandlers[COMMAND_SLOTS] = {};
uint8_t g_CommandSwitches[128] = {};

namespace {

// Highest argument id + 1 that a command may set a switch for: argument ids
// end below ARG_SLOT_COUNT, so command c's switch (id c + 1) exists for
// c <= ARG_SLOT_COUNT - 2.
constexpr int LAST_SWITCHED_COMMAND = ARG_SLOT_COUNT - 2;
// The errno entry for host values without a counterpart in the table.
constexpr int ERRNO_UNKNOWN_ENTRY = 15;
constexpr size_t DEFS_HEADER_SIZE = 16;
constexpr uint32_t PAUSE_POLL_MS = 10;

// Everything the tables point into: the file image and the per-command
// argument arrays. Replaced as a whole by a successful load.
struct CommandTableStore {
  // Names and texts point into this copy of the file, so they live exactly as long as the store.
  std::vector<uint8_t> mImage;
  const char* mNames[COMMAND_SLOTS] = {};
  uint8_t mArgCount[COMMAND_SLOTS] = {};
  // Each command's vectors hold at least ARG_TABLE_MIN_ENTRIES entries, so g_ArgKinds[c] and
  // g_ArgChecks[c] are never null.
  std::vector<const char*> mArgNames[COMMAND_SLOTS];
  std::vector<uint8_t> mArgKinds[COMMAND_SLOTS];
  std::vector<uint8_t> mArgChecks[COMMAND_SLOTS];
  const char* mErrnoTexts[ERRNO_TEXT_COUNT] = {};
  uint8_t mKeyCodes[SCRIPT_KEY_TABLE_SIZE] = {};
};

std::unique_ptr<CommandTableStore> s_store;
// Handlers bound by this file or through BindCommandHandler; ApplyBindings rebuilds the live table
// from here after each load.
CommandHandler s_bound[COMMAND_SLOTS] = {};

// Padding entries get the name "", ARG_KIND_UNDEFINED (which EvalArgs skips) and check 0 (which
// always passes).
void SizeArgTables(CommandTableStore& store, int cmd, size_t defined) {
  const size_t entries = defined > ARG_TABLE_MIN_ENTRIES ? defined : ARG_TABLE_MIN_ENTRIES;
  store.mArgNames[cmd].assign(entries, "");
  store.mArgKinds[cmd].assign(entries, ARG_KIND_UNDEFINED);
  store.mArgChecks[cmd].assign(entries, 0);
}

std::unique_ptr<CommandTableStore> EmptyStore() {
  auto store = std::make_unique<CommandTableStore>();
  for (int c = 0; c < COMMAND_SLOTS; ++c) {
    store->mNames[c] = "";
    SizeArgTables(*store, c, 0);
  }
  for (const char*& t : store->mErrnoTexts) t = "";
  return store;
}

// The globals take data() of vectors that are not resized afterwards, so the pointers hold until
// the next publish.
void PublishStore(std::unique_ptr<CommandTableStore> store) {
  s_store = std::move(store);
  CommandTableStore& s = *s_store;
  for (int c = 0; c < COMMAND_SLOTS; ++c) {
    g_CommandNames[c] = s.mNames[c];
    g_CommandArgCount[c] = s.mArgCount[c];
    g_ArgNames[c] = s.mArgNames[c].data();
    g_ArgKinds[c] = s.mArgKinds[c].data();
    g_ArgChecks[c] = s.mArgChecks[c].data();
  }
  std::memcpy(g_ErrnoTexts, s.mErrnoTexts, sizeof g_ErrnoTexts);
  std::memcpy(g_ScriptKeyCodes, s.mKeyCodes, sizeof g_ScriptKeyCodes);
}

// A zero-ended text inside the image; null when the image ends first.
const char* ReadText(ByteReader& in) {
  // The returned pointer aims into the image, not into a separate copy.
  const uint8_t* at = in.Here();
  in.ZText();
  return in.Ok() ? reinterpret_cast<const char*>(at) : nullptr;
}

std::unique_ptr<CommandTableStore> ParseDefinitions(const uint8_t* data, size_t size) {
  auto store = EmptyStore();
  store->mImage.assign(data, data + size);
  ByteReader in(store->mImage.data(), store->mImage.size());
  // The definition count is the U32 at byte 8; definitions start at byte 16, and the other header
  // bytes are not read.
  if (!in.Seek(8)) return nullptr;
  const uint32_t count = in.U32();
  if (!in.Seek(DEFS_HEADER_SIZE)) return nullptr;
  // Each definition takes at least its name's zero byte and its count byte.
  if (count > in.Remaining() / 2) return nullptr;
  for (uint32_t c = 0; c < count; ++c) {
    const char* name = ReadText(in);
    const uint8_t args = in.U8();
    if (!name || in.Failed()) return nullptr;
    // Definitions beyond COMMAND_SLOTS are still read, so the reader advances past them, but they
    // are not stored.
    const bool kept = c < static_cast<uint32_t>(COMMAND_SLOTS);
    if (kept) {
      store->mNames[c] = name;
      store->mArgCount[c] = args;
      SizeArgTables(*store, static_cast<int>(c), args);
    }
    // The arrays were sized to at least args entries just above, so index a is in bounds.
    for (uint32_t a = 0; a < args; ++a) {
      const char* argName = ReadText(in);
      const uint8_t kind = in.U8();
      const uint8_t check = in.U8();
      if (!argName || in.Failed()) return nullptr;
      if (kept) {
        store->mArgNames[c][a] = argName;
        store->mArgKinds[c][a] = kind;
        store->mArgChecks[c][a] = check;
      }
    }
  }
  // ERRNO_TEXT_COUNT texts follow, then the key codes; a short read anywhere rejects the whole
  // load.
  for (const char*& text : store->mErrnoTexts) {
    text = ReadText(in);
    if (!text) return nullptr;
  }
  if (!in.Bytes(store->mKeyCodes, sizeof store->mKeyCodes)) return nullptr;
  return store;
}

void ApplyBindings() {
  for (int c = 0; c < COMMAND_SLOTS; ++c) g_CommandHandlers[c] = s_bound[c] ? s_bound[c] : CmdUnbound;
}

void BindOwnHandlers() {
  for (CommandHandler& h : s_bound) h = nullptr;
  s_bound[CMD_ARGS_ONLY_0] = CmdArgsOnly0;
  s_bound[CMD_ARGS_ONLY_7] = CmdArgsOnly7;
  s_bound[CMD_NOOP_9] = CmdNothing;
  s_bound[CMD_SET_MISSING_CHECKS] = CmdSetMissingChecks;
  s_bound[CMD_ARGS_ONLY_16] = CmdArgsOnly16;
  s_bound[CMD_NOOP_43] = CmdNothing;
  s_bound[CMD_ARGS_ONLY_58] = CmdArgsOnly58;
  s_bound[CMD_ARGS_ONLY_59] = CmdArgsOnly59;
  s_bound[CMD_ARGS_ONLY_60] = CmdArgsOnly60;
  s_bound[CMD_ARGS_ONLY_65] = CmdArgsOnly65;
  s_bound[CMD_NOOP_66] = CmdNothing;
  s_bound[CMD_NOOP_69] = CmdNothing;
  s_bound[CMD_NOOP_71] = CmdNothing;
  s_bound[CMD_NOOP_72] = CmdNothing;
  s_bound[CMD_NOOP_73] = CmdNothing;
  s_bound[CMD_ARGS_ONLY_77] = CmdArgsOnly77;
  s_bound[CMD_ARGS_ONLY_90] = CmdArgsOnly90;
  s_bound[CMD_WAIT] = CmdWait;
}

// Switches start at 1 for all 128 commands; CmdSetMissingChecks can change them later.
void ResetCommandTable() {
  PublishStore(EmptyStore());
  BindOwnHandlers();
  ApplyBindings();
  std::memset(g_CommandSwitches, 1, sizeof g_CommandSwitches);
}
EngineResetRegistrar s_reset(&ResetCommandTable);

// The tables are usable (empty) before any reset or load.
struct InitAtStart {
  // This runs during static initialization, so handlers and tables exist before any script runs.
  InitAtStart() { ResetCommandTable(); }
} s_initAtStart;

// These handlers only evaluate and range-check their arguments; nothing else happens.
template <int INDEX>
int32_t ArgsOnly() {
  return EvalCommandArgs(INDEX) < 0 ? -1 : 0;
}

}  // namespace

int32_t LoadCommandTable() {
  FoundFile found{};
  if (!SearchAndLoadFile(found, COMMAND_DEFS_FILE)) return -1;
  // The store keeps its own copy of the image, so the found file can be freed right after parsing.
  const int32_t result = LoadCommandTableFromImage(found.mData, found.mSize);
  FreeFoundFile(found);
  return result;
}

int32_t LoadCommandTableFromImage(const uint8_t* data, size_t size) {
  // Null data and a failed parse both report 104010, and the previously published tables stay in
  // place.
  std::unique_ptr<CommandTableStore> store = data ? ParseDefinitions(data, size) : nullptr;
  if (!store) {
    ReportErrorF(104010, 1, COMMAND_DEFS_FILE);
    return -1;
  }
  PublishStore(std::move(store));
  ApplyBindings();
  return 0;
}

// Out-of-range indices are ignored; a null handler puts CmdUnbound back into the slot.
void BindCommandHandler(int index, CommandHandler handler) {
  if (index < 0 || index >= COMMAND_SLOTS) return;
  s_bound[index] = handler;
  g_CommandHandlers[index] = handler ? handler : CmdUnbound;
}

// Negative values and anything unmapped, for example EAGAIN, go to entry 15.
int ErrnoTableIndex(int hostErrno) {
  // The classic values 1..34 are numbered alike; the rest differ.
  if (hostErrno >= 0 && hostErrno <= ERANGE) return hostErrno;
  if (hostErrno == EDEADLK) return 36;
  return ERRNO_UNKNOWN_ENTRY;
}

const char* ErrnoText(int hostErrno) {
  const char* text = g_ErrnoTexts[ErrnoTableIndex(hostErrno)];
  return text ? text : "";
}

// Returns 1 when the run stops or ends during the pause, -1 when there is no usable task or the
// command index is out of range, otherwise the handler's result.
int32_t StepCommand() {
  // The main window is inactive and the engine paused: hold the command,
  // keeping the window responsive, until it is active again.
  while (g_InactivePaused != 0) {
    CallSlot(g_RuntimeSeams.mUpdatePauseState);
    // A failed event pump stops the run; the check on the next line then returns 1.
    if (!PlatformPumpEvents()) g_Running = 0;
    if (g_Running == 0 || g_Ending != 0) return 1;
    PlatformSleep(PAUSE_POLL_MS);
  }
  TaskContext* task = g_CurrentTask;
  const int array = (g_RunWhenInactive || g_InactivePaused == 0) ? 1 : 0;
  if (!task || array != 1 || !task->mHandlerArrays[1] || g_CurrentCommand < 0 ||
      g_CurrentCommand >= task->mCommandCount) {
    return -1;
  }
  CommandHandler handler = task->mHandlerArrays[1][g_CurrentCommand];
  // A null entry in the task's array reports through CmdUnbound, just like an unbound slot.
  return handler ? handler() : CmdUnbound();
}

int32_t CmdUnbound() {
  ReportError(900050, 1);
  return -1;
}

int32_t CmdNothing() { return 0; }

// Argument id c + 1 sets the switch for command c, so id 6 sets command 5. Commands 1 to 98 can be
// set this way. The value is truncated to a byte, so 256 is stored as 0.
int32_t CmdSetMissingChecks() {
  if (EvalCommandArgs(CMD_SET_MISSING_CHECKS) < 0) return -1;
  for (int c = 1; c <= LAST_SWITCHED_COMMAND; ++c) {
    if (ArgPresent(c + 1)) g_CommandSwitches[c] = static_cast<uint8_t>(ArgInt(c + 1));
  }
  return 0;
}

int32_t CmdArgsOnly0() { return ArgsOnly<CMD_ARGS_ONLY_0>(); }
int32_t CmdArgsOnly7() { return ArgsOnly<CMD_ARGS_ONLY_7>(); }
int32_t CmdArgsOnly16() { return ArgsOnly<CMD_ARGS_ONLY_16>(); }
int32_t CmdArgsOnly58() { return ArgsOnly<CMD_ARGS_ONLY_58>(); }
int32_t CmdArgsOnly59() { return ArgsOnly<CMD_ARGS_ONLY_59>(); }
int32_t CmdArgsOnly60() { return ArgsOnly<CMD_ARGS_ONLY_60>(); }
int32_t CmdArgsOnly65() { return ArgsOnly<CMD_ARGS_ONLY_65>(); }
int32_t CmdArgsOnly77() { return ArgsOnly<CMD_ARGS_ONLY_77>(); }
int32_t CmdArgsOnly90() { return ArgsOnly<CMD_ARGS_ONLY_90>(); }

}  // namespace orv
