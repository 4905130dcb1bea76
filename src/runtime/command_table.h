#pragma once
// The command table belongs to the thread that runs frames (start-up fills it
// before frames run); no lock.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/task.h"

namespace orv {

constexpr int COMMAND_SLOTS = 110;

enum CommandIndex : uint8_t {
  CMD_ARGS_ONLY_0 = 0, CMD_LAYER_SET = 1, CMD_LAYER_PROCESS = 2, CMD_LAYER_DELETE = 3, CMD_LAYER_INFO = 4,
  CMD_CLIPBOARD_SET = 5, CMD_CLIPBOARD_GET = 6, CMD_ARGS_ONLY_7 = 7, CMD_CSV_READ = 8, CMD_NOOP_9 = 9,
  CMD_MESSAGE_BOX = 10, CMD_ELSE_IF = 11, CMD_EMOTE_CONTROL = 12, CMD_EMOTE_INFO = 13, CMD_EXIT = 14,
  CMD_SET_MISSING_CHECKS = 15, CMD_ARGS_ONLY_16 = 16, CMD_UNBOUND_17 = 17, CMD_UNBOUND_18 = 18,
  CMD_UNBOUND_19 = 19, CMD_UNBOUND_20 = 20, CMD_FILE_OPERATION = 21, CMD_FILE_INFO = 22, CMD_FLASH_OPEN = 23,
  CMD_FLASH_CLOSE = 24, CMD_FLASH_INFO = 25, CMD_DECLARE_REAL = 26, CMD_TEXT_STYLE_SET = 27,
  CMD_TEXT_STYLE_INFO = 28, CMD_FRAME_RATE = 29, CMD_UNBOUND_30 = 30, CMD_UNBOUND_31 = 31, CMD_UNBOUND_32 = 32,
  CMD_UNBOUND_33 = 33, CMD_JUMP = 34, CMD_CALL = 35, CMD_IF = 36, CMD_ELSE = 37, CMD_IF_LEAVE = 38,
  CMD_IF_REDO = 39, CMD_END_IF = 40, CMD_INPUT_ENABLE = 41, CMD_DECLARE_INT = 42, CMD_NOOP_43 = 43,
  CMD_LABEL_EXISTS = 44, CMD_ASSIGN = 45, CMD_SAVE_LOAD = 46, CMD_LOOP = 47, CMD_LOOP_BREAK = 48,
  CMD_LOOP_CONTINUE = 49, CMD_LOOP_END = 50, CMD_UNBOUND_51 = 51, CMD_MATH = 52, CMD_TRANSFORM_CALC = 53,
  CMD_MENU_ITEM = 54, CMD_MENU_POPUP = 55, CMD_MENU_DELETE = 56, CMD_MENU_INFO = 57, CMD_ARGS_ONLY_58 = 58,
  CMD_ARGS_ONLY_59 = 59, CMD_ARGS_ONLY_60 = 60, CMD_CURSOR = 61, CMD_MOVIE_PLAY = 62, CMD_MOVIE_STOP = 63,
  CMD_MOVIE_INFO = 64, CMD_ARGS_ONLY_65 = 65, CMD_NOOP_66 = 66, CMD_REGISTRY_READ = 67, CMD_RETURN = 68,
  CMD_NOOP_69 = 69, CMD_TEXT_END = 70, CMD_NOOP_71 = 71, CMD_NOOP_72 = 72, CMD_NOOP_73 = 73,
  CMD_UNBOUND_74 = 74, CMD_SAVE_WRITE = 75, CMD_SAVE_DISCARD = 76, CMD_ARGS_ONLY_77 = 77, CMD_SOUND_SET = 78,
  CMD_SOUND_DELETE = 79, CMD_SOUND_INFO = 80, CMD_DECLARE_STRING = 81, CMD_SYSTEM_SETTINGS = 82,
  CMD_SCRIPT_LIST_INFO = 83, CMD_TASK_START = 84, CMD_TASK_END = 85, CMD_TASK_INFO = 86,
  CMD_TEXT_SETTINGS = 87, CMD_TEXT_INFO = 88, CMD_TRAY_ICON = 89, CMD_ARGS_ONLY_90 = 90,
  CMD_STRING_OPERATION = 91, CMD_VARIABLE_INFO = 92, CMD_WAIT = 93, CMD_WINDOW_SET = 94,
  CMD_WINDOW_HIDE = 95, CMD_WINDOW_INFO = 96, CMD_TEXT_APPEND = 97, CMD_FRAMESET_LOAD = 98,
  CMD_FRAMESET_FREE = 99, CMD_FRAMESET_INFO = 100, CMD_TEXT_APPEND_VALUE = 101, CMD_UNBOUND_102 = 102,
  CMD_UNBOUND_103 = 103, CMD_UNBOUND_104 = 104, CMD_SYSTEM_CALL = 105, CMD_UNBOUND_106 = 106,
  CMD_UNBOUND_107 = 107, CMD_UNBOUND_108 = 108, CMD_UNBOUND_109 = 109,
};

// Argument kinds of the command definitions.
constexpr uint8_t ARG_KIND_NUMBER = 0;
constexpr uint8_t ARG_KIND_STRING = 1;
constexpr uint8_t ARG_KIND_RAW = 2;

// Not a kind of the definitions file: the kind read for an argument id that
// the command does not define (nothing is evaluated for it).
constexpr uint8_t ARG_KIND_UNDEFINED = 0xFF;
// Every command's argument tables hold at least this many entries (the ids a
// script can use), so an id at or above the command's count reads an
// undefined entry (kind ARG_KIND_UNDEFINED, check 0, empty name) instead of
// memory outside the table. EvalCommandArgs reports such ids.
constexpr int ARG_TABLE_MIN_ENTRIES = 100;

constexpr const char* COMMAND_DEFS_FILE = "ovbin\\ovc.obn";
constexpr int ERRNO_TEXT_COUNT = 37;
constexpr int SCRIPT_KEY_TABLE_SIZE = 256;

// Tables of "ovbin\ovc.obn", padded to COMMAND_SLOTS commands (a command the
// file does not define has an empty name and no arguments); names point into
// the file image, which stays loaded. Until a file is loaded every name is
// empty and every argument undefined.
extern const char* g_CommandNames[COMMAND_SLOTS];
extern uint8_t g_CommandArgCount[COMMAND_SLOTS];
extern const char** g_ArgNames[COMMAND_SLOTS];
extern uint8_t* g_ArgKinds[COMMAND_SLOTS];
extern uint8_t* g_ArgChecks[COMMAND_SLOTS];
extern const char* g_ErrnoTexts[37];
extern uint8_t g_ScriptKeyCodes[256];
extern CommandHandler g_CommandHandlers[COMMAND_SLOTS];
extern uint8_t g_CommandSwitches[128];

// A command's name for messages; "" for one the definitions leave unnamed.
inline const char* CommandName(int cmd) {
  const char* name = g_CommandNames[cmd];
  return name != nullptr ? name : "";
}
// The name of a command's argument id for messages; "" for an id the command
// does not define.
inline const char* ArgName(int cmd, uint32_t id) {
  if (g_ArgNames[cmd] == nullptr || id >= g_CommandArgCount[cmd]) return "";
  const char* name = g_ArgNames[cmd][id];
  return name != nullptr ? name : "";
}

int32_t LoadCommandTable();
// Parses a definitions image already in memory (LoadCommandTable's body): 0,
// or -1 after reporting 104010 for an image that is truncated or whose counts
// run past its end (the tables are then left as they were).
int32_t LoadCommandTableFromImage(const uint8_t* data, size_t size);
// Binds a handler to a slot; each subsystem binds its own at set-up (before
// or after LoadCommandTable: the binding is kept and re-applied). A null
// handler unbinds. The engine reset drops every binding but the table's own
// (CmdArgsOnly*, CmdNothing, CmdSetMissingChecks, CmdWait).
void BindCommandHandler(int index, CommandHandler handler);

// The errno text of a host errno value: host values are mapped to the
// numbering 0..36 that the texts of "ovbin\ovc.obn" follow; a value without
// a counterpart there gets the "unknown error" entry (15). Empty before load.
int ErrnoTableIndex(int hostErrno);
const char* ErrnoText(int hostErrno);

int32_t StepCommand();
int32_t CmdUnbound();
int32_t CmdNothing();
int32_t CmdSetMissingChecks();
// Commands whose only effect is their argument errors.
int32_t CmdArgsOnly0();
int32_t CmdArgsOnly7();
int32_t CmdArgsOnly16();
int32_t CmdArgsOnly58();
int32_t CmdArgsOnly59();
int32_t CmdArgsOnly60();
int32_t CmdArgsOnly65();
int32_t CmdArgsOnly77();
int32_t CmdArgsOnly90();

}  // namespace orv
