// Commands 83 to 86 and the task state text.
#include "runtime/task_commands.h"

#include <cstring>
#include <string>

#include "common/assign_op.h"
#include "common/device_flags.h"
#include "common/sjis.h"
#include "common/wrap.h"
#include "runtime/args.h"
#include "runtime/command_table.h"
#include "runtime/compiled_data.h"
#include "runtime/errors.h"
#include "runtime/expr.h"
#include "runtime/script.h"
#include "runtime/tree.h"
#include "runtime/variables.h"

namespace orv {

namespace {

// ResolveTaskName reports this when a name resolves to a folder where a task is required.
constexpr uint32_t ERR_NAME_IS_FOLDER = 101293;
// Reported when a named task does not exist (for TaskStart, only when no label argument allows
// creating it).
constexpr uint32_t ERR_NO_TASK = 101400;
// Reported when TaskEnd targets the current task with its system flag set, or names the path
// SYSTEM.
constexpr uint32_t ERR_SYSTEM_TASK = 101420;
constexpr uint32_t ERR_NO_LABEL = 108180;
constexpr uint32_t ERR_UNKNOWN_SCRIPT = 102130;
// BadState reports this for any malformed state text.
constexpr uint32_t ERR_BAD_STATE = 900000;

// Raw bytes that lead every state text; ParseTaskState refuses a text that does not begin with
// exactly these eight.
constexpr uint8_t STATE_HEADER[8] = {1, 2, 3, 4, 5, 6, 7, 8};
// Bytes of the script name a state text may name; longer names are cut.
constexpr size_t STATE_NAME_LIMIT = 262;
// The value 63: a parsed depth above it is refused, which keeps every frame index inside the
// 64-entry stacks.
constexpr int MAX_OPEN_FRAMES = MAX_FRAMES - 1;

// Gives the empty text for an index past the name list.
const char* ScriptFileName(uint32_t index) {
  return index < g_ScriptFileNames.size() ? g_ScriptFileNames[index].c_str() : "";
}

// ---- the letters ----

void PutLetters(std::string& out, uint32_t value, int nibbles) {
  // Each 4-bit group becomes one letter from 'a' to 'p', most significant first: value 0x2A
  // written in 2 letters gives "ck".
  for (int i = nibbles - 1; i >= 0; --i) out += static_cast<char>('a' + ((value >> (4 * i)) & 0xF));
}

// Reads state letters; letters are not validated (each is its code minus 'a').
struct StateReader {
  const char* mText;
  size_t mLength;
  size_t mPos = 0;
  bool mShort = false;

  uint32_t Take(int nibbles) {
    // When fewer letters remain than asked for, the reader marks itself short, moves to the end
    // and gives 0. mShort stays set, so every later Take is short as well, and one check after a
    // section catches any earlier shortfall.
    if (mLength - mPos < static_cast<size_t>(nibbles)) {
      mShort = true;
      mPos = mLength;
      return 0;
    }
    uint32_t v = 0;
    // A letter outside 'a' to 'p' contributes only the low 4 bits of its distance from 'a'.
    for (int i = 0; i < nibbles; ++i) v = (v << 4) | (static_cast<uint8_t>(mText[mPos + i] - 'a') & 0xF);
    mPos += nibbles;
    return v;
  }
  uint8_t Byte() { return static_cast<uint8_t>(Take(2)); }
  uint32_t Word() { return Take(8); }
};

// A parsed state, committed to the task only once all of it is valid.
struct ParsedState {
  // Mirrors the task's frame stacks; call frames keep only the four fields that a state text
  // carries.
  int mIfDepth = 0;
  IfFrame mIf[MAX_FRAMES];
  int mCallDepth = 0;
  struct Call {
    uint8_t mIfDepth;
    uint8_t mLoopDepth;
    int32_t mReturnCommand;
    uint16_t mReturnScript;
  } mCall[MAX_FRAMES];
  int mLoopDepth = 0;
  LoopFrame mLoop[MAX_FRAMES];
  uint32_t mTextRecordA = 0;
  int32_t mProgramCounter = 0;
  uint16_t mScriptIndex = 0;
};

// Reports the error and returns 0, the value ParseTaskState uses for a refused text.
int32_t BadState() {
  ReportErrorAtLine(ERR_BAD_STATE, 1);
  return 0;
}

// The task a command names by its argument id 0, resolved in the task tree's
// folder. Sets *path (256 bytes); returns 1 when a node was looked up, 0 when
// the argument is absent or empty, -1 after a report.
int32_t ResolveTaskName(char* path, int cmd, bool refuseFolder) {
  const char* name = ArgText(0);
  // An absent or empty name gives 0, and the caller then falls back to the current task.
  if (!name || !*name) return 0;
  const int32_t kind = ResolveNodePath(path, name, g_TaskFolderPath, 0);
  // A negative kind means the resolver has already reported.
  if (kind < 0) return -1;
  if (kind == 1 && refuseFolder) {
    ReportErrorAtLineF(ERR_NAME_IS_FOLDER, 1, CommandName(cmd), static_cast<const char*>(path));
    return -1;
  }
  return 1;
}

TaskContext* TaskOf(NamedNode* node) { return node ? static_cast<TaskContext*>(node->mPayload) : nullptr; }

// The line of a command; 0 when there is none (a task that has not run a
// command yet has no command before its program counter).
int32_t LineAt(const TaskContext* task, int32_t command) {
  if (!task->mLineNumbers || command < 0 || command >= task->mCommandCount) return 0;
  return task->mLineNumbers[command];
}

bool IsTextTarget(int32_t var) {
  const VariableRecord* v = FindVariable(var);
  return v && v->mType == VAR_TYPE_STRING;
}

// The state text that command 84's argument 35 gives. A text argument holds
// at most 4095 bytes, but a state text can be longer (up to 4,574 bytes and
// the script name): one given as a text variable's element is read from the
// element whole.
std::string StateArgument() {
  // g_ArgSlotById maps argument id 35 to its slot in the evaluated-argument arrays.
  const uint8_t slot = g_ArgSlotById[35];
  const char* text = g_ArgStringValue[slot];
  const int32_t var = g_ArgVarIndex[slot];
  // The element is read whole only when the argument is a single element of a script text variable
  // and nothing more; otherwise the evaluated, length-limited text is used.
  if (var >= FIRST_SCRIPT_VARIABLE && IsTextTarget(var) &&
      ExprIsOneElement(g_ArgRawData[slot], g_ArgExprLength[slot])) {
    if (const char* whole = GetStringElement(var, g_ArgElementIndex[slot])) text = whole;
  }
  // A null text becomes the empty string.
  return text ? text : "";
}

}  // namespace

// ---- the state text ----

int32_t BuildTaskState(std::string& out, const TaskContext* task) {
  // A null task gives -1 and leaves out untouched.
  if (!task) return -1;
  out.clear();
  // Layout: the header; then, for each stack, its depth in 2 letters followed by its frames (IF 18
  // letters, call 20, loop 34); then the text record, program counter and name length in 8 letters
  // each; then the raw name. With 63 frames on every stack that is 8 + 6 + 63 * 72 + 24 = 4,574
  // bytes before the name.
  out.append(reinterpret_cast<const char*>(STATE_HEADER), sizeof STATE_HEADER);
  // A negative depth is written as 0.
  const int ifDepth = task->mIfDepth < 0 ? 0 : task->mIfDepth;
  PutLetters(out, static_cast<uint8_t>(ifDepth), 2);
  for (int d = 0; d < ifDepth; ++d) {
    const IfFrame* f = task->mIfFrames[d];
    // A frame that was never allocated is written as zeros, so the layout stays fixed.
    PutLetters(out, f ? f->mLoopDepth : 0, 2);
    PutLetters(out, f ? static_cast<uint32_t>(f->mStart) : 0, 8);
    PutLetters(out, f ? static_cast<uint32_t>(f->mEnd) : 0, 8);
  }
  const int callDepth = task->mCallDepth < 0 ? 0 : task->mCallDepth;
  PutLetters(out, static_cast<uint8_t>(callDepth), 2);
  for (int d = 0; d < callDepth; ++d) {
    const CallFrame* f = task->mCallFrames[d];
    PutLetters(out, f ? f->mIfDepth : 0, 2);
    PutLetters(out, f ? f->mLoopDepth : 0, 2);
    PutLetters(out, f ? static_cast<uint32_t>(f->mReturnCommand) : 0, 8);
    PutLetters(out, f ? f->mReturnScript : 0, 8);  // the high four letters are "aaaa"
  }
  const int loopDepth = task->mLoopDepth < 0 ? 0 : task->mLoopDepth;
  PutLetters(out, static_cast<uint8_t>(loopDepth), 2);
  for (int d = 0; d < loopDepth; ++d) {
    const LoopFrame* f = task->mLoopFrames[d];
    PutLetters(out, f ? f->mIfDepth : 0, 2);
    PutLetters(out, f ? static_cast<uint32_t>(f->mStart) : 0, 8);
    PutLetters(out, f ? static_cast<uint32_t>(f->mEnd) : 0, 8);
    // Counter and limit keep only their low 32 bits; ParseTaskState sign-extends them back.
    PutLetters(out, f ? static_cast<uint32_t>(Low32(f->mCounter)) : 0, 8);
    PutLetters(out, f ? static_cast<uint32_t>(Low32(f->mLimit)) : 0, 8);
  }
  PutLetters(out, task->mTextRecordA, 8);
  PutLetters(out, static_cast<uint32_t>(task->mProgramCounter), 8);
  const char* name = ScriptFileName(task->mScriptIndex);
  const size_t k = std::strlen(name);
  // The full name length is written, though ParseTaskState compares at most 262 bytes of it.
  PutLetters(out, static_cast<uint32_t>(k), 8);
  out.append(name, k);
  return static_cast<int32_t>(out.size());
}

int32_t ParseTaskState(const char* text, size_t length, TaskContext* task) {
  if (!text || !task) return -1;
  // Returns the bytes consumed (above 0) on success, 0 after a report, and -1 for null input. A
  // text shorter than the header, or with other leading bytes, is refused.
  if (length < sizeof STATE_HEADER || std::memcmp(text, STATE_HEADER, sizeof STATE_HEADER) != 0) return BadState();
  // Reading starts right after the header.
  StateReader in{text, length, sizeof STATE_HEADER};
  // Large: kept off the stack of the command loop.
  static ParsedState s;
  // Reset on every call, because the static holds the last parse.
  s = ParsedState{};

  s.mIfDepth = in.Byte();
  // The depth is checked before its frames are read; a text that runs short here is refused at
  // once.
  if (in.mShort || s.mIfDepth > MAX_OPEN_FRAMES) return BadState();
  // A shortfall inside the frames leaves mShort set, so it is refused at the next depth check or
  // at the name length.
  for (int d = 0; d < s.mIfDepth; ++d) {
    s.mIf[d].mLoopDepth = in.Byte();
    s.mIf[d].mStart = static_cast<int32_t>(in.Word());
    s.mIf[d].mEnd = static_cast<int32_t>(in.Word());
  }
  s.mCallDepth = in.Byte();
  if (in.mShort || s.mCallDepth > MAX_OPEN_FRAMES) return BadState();
  for (int d = 0; d < s.mCallDepth; ++d) {
    s.mCall[d].mIfDepth = in.Byte();
    s.mCall[d].mLoopDepth = in.Byte();
    s.mCall[d].mReturnCommand = static_cast<int32_t>(in.Word());
    s.mCall[d].mReturnScript = static_cast<uint16_t>(in.Word());
    // Each call frame's saved depths must fit the stacks, and its return script must exist.
    if (s.mCall[d].mIfDepth > MAX_OPEN_FRAMES || s.mCall[d].mLoopDepth > MAX_OPEN_FRAMES ||
        s.mCall[d].mReturnScript >= g_ScriptCount)
      return BadState();
  }
  s.mLoopDepth = in.Byte();
  if (in.mShort || s.mLoopDepth > MAX_OPEN_FRAMES) return BadState();
  for (int d = 0; d < s.mLoopDepth; ++d) {
    s.mLoop[d].mIfDepth = in.Byte();
    s.mLoop[d].mStart = static_cast<int32_t>(in.Word());
    s.mLoop[d].mEnd = static_cast<int32_t>(in.Word());
    // Counter and limit keep only their low halves: a limit of -1 stays -1.
    s.mLoop[d].mCounter = static_cast<int32_t>(in.Word());
    // Example: "pppppppp" reads as 0xFFFFFFFF, which the int32_t cast turns into -1.
    s.mLoop[d].mLimit = static_cast<int32_t>(in.Word());
  }
  s.mTextRecordA = in.Word();
  s.mProgramCounter = static_cast<int32_t>(in.Word());
  const uint32_t k = in.Word();
  // All k bytes of the name must follow the letters.
  if (in.mShort || length - in.mPos < k) return BadState();
  const char* name = text + in.mPos;
  // Only the first 262 bytes are compared; the rest are still skipped through the returned length.
  const size_t used = k < STATE_NAME_LIMIT ? k : STATE_NAME_LIMIT;
  int32_t found = -1;
  // The first match wins; the comparison ignores ASCII case, and script slots with empty names are
  // skipped.
  for (int32_t i = 0; i < g_ScriptCount && i < static_cast<int32_t>(g_ScriptFileNames.size()); ++i) {
    const std::string& candidate = g_ScriptFileNames[i];
    if (!candidate.empty() && SjisEqualsIgnoreAsciiCase(name, used, candidate.data(), candidate.size())) {
      found = i;
      break;
    }
  }
  if (found < 0) {
    // Reported under TaskStart's command name, with the name as it was compared.
    ReportErrorF(ERR_UNKNOWN_SCRIPT, 1, CommandName(CMD_TASK_START), std::string(name, used));
    return 0;
  }
  s.mScriptIndex = static_cast<uint16_t>(found);
  // The program counter must lie inside the script it names.
  if (LoadScript(found) == 0) return 0;
  const ScriptRecord* script = static_cast<size_t>(found) < g_Scripts.size() ? g_Scripts[found] : nullptr;
  // Bounds-checked against the named script's command count, so the resumed counter points at a
  // real command.
  if (!script || s.mProgramCounter < 0 || s.mProgramCounter >= script->mCommandCount) return BadState();

  // Every frame exists before anything of the task changes.
  for (int d = 0; d < s.mIfDepth; ++d)
    if (!EnsureIfFrame(task, d)) return 0;
  // An allocation failure returns 0 with the task's depths and counters untouched; frames
  // allocated before it are kept for reuse.
  for (int d = 0; d < s.mCallDepth; ++d)
    if (!EnsureCallFrame(task, d)) return 0;
  for (int d = 0; d < s.mLoopDepth; ++d)
    if (!EnsureLoopFrame(task, d)) return 0;

  // Commit. Only the fields a state carries change; the task's handler tables still describe its
  // previous script, and CmdTaskStart swaps them when the index differs.
  task->mIfDepth = static_cast<int8_t>(s.mIfDepth);
  for (int d = 0; d < s.mIfDepth; ++d) *task->mIfFrames[d] = s.mIf[d];
  task->mCallDepth = static_cast<int8_t>(s.mCallDepth);
  for (int d = 0; d < s.mCallDepth; ++d) {
    CallFrame* f = task->mCallFrames[d];
    f->mIfDepth = s.mCall[d].mIfDepth;
    f->mLoopDepth = s.mCall[d].mLoopDepth;
    f->mReturnCommand = s.mCall[d].mReturnCommand;
    f->mReturnScript = s.mCall[d].mReturnScript;
  }
  task->mLoopDepth = static_cast<int8_t>(s.mLoopDepth);
  for (int d = 0; d < s.mLoopDepth; ++d) *task->mLoopFrames[d] = s.mLoop[d];
  task->mTextRecordA = s.mTextRecordA;
  task->mProgramCounter = s.mProgramCounter;
  task->mScriptIndex = s.mScriptIndex;
  // Bytes consumed: the header, the letters and the full name, even when the name was longer than
  // the part compared.
  return static_cast<int32_t>(in.mPos + k);
}

// ---- the commands ----

int32_t CmdScriptListInfo() {
  if (EvalCommandArgs(CMD_SCRIPT_LIST_INFO) < 0) return -1;
  // Argument 5 is the target variable; without it there is nothing to store.
  if (!ArgPresent(5)) return 0;
  const uint8_t slot = g_ArgSlotById[5];
  const int32_t var = g_ArgVarIndex[slot];
  const int32_t element = g_ArgElementIndex[slot];
  const bool hasPosition = ArgPresent(4);
  const int64_t position = ArgInt(4);
  // Positions are 1-based, from 1 to g_ScriptCount; position 0, or no position argument, counts as
  // outside the list.
  const bool inList = hasPosition && position >= 1 && position <= g_ScriptCount;
  // The first present argument among 1, 2, 0 and 3 decides what is stored; if none is present, 0
  // is stored.
  if (ArgPresent(1)) {
    SetIntElement(var, element, g_ScriptCount);
  } else if (ArgPresent(2)) {
    const size_t i = static_cast<size_t>(position - 1);
    SetIntElement(var, element, inList && i < g_ScriptValues.size() ? g_ScriptValues[i] : 0);
  } else if (ArgPresent(0)) {
    if (!inList) {
      SetStringElement(var, element, "");
    } else if (static_cast<size_t>(position - 1) < g_ScriptFileNames.size() &&
               !g_ScriptFileNames[position - 1].empty()) {
      SetStringElement(var, element, g_ScriptFileNames[position - 1].c_str());
    } else {
      SetIntElement(var, element, 0);
    }
  } else if (ArgPresent(3)) {
    SetIntElement(var, element, g_EmoteAvailable ? 1 : 0);
  } else {
    SetIntElement(var, element, 0);
  }
  return 0;
}

int32_t CmdTaskStart() {
  if (EvalCommandArgs(CMD_TASK_START) < 0) return -1;
  char path[NODE_PATH_BUFFER] = {};
  // Without a name, the command acts on the current task.
  NamedNode* node = g_CurrentTaskNode;
  const int32_t named = ResolveTaskName(path, CMD_TASK_START, true);
  if (named < 0) return -1;
  if (named == 1) node = FindNodeByPath(g_TaskTreeRoot, path, FIND_LEAF);

  // The order key; with "run again" as well it is still applied once.
  int64_t key = -1;
  if (ArgPresent(3)) {
    // Argument 3's operator applies to the node's key in its low 32 bits (to 1 when the task does
    // not yet exist), and the result is cut back to 32 bits.
    const int64_t start = node ? static_cast<int64_t>(Low32(node->mOrderKey)) : 1;
    key = Low32(ApplyAssignOpFloor(g_ArgOperator[g_ArgSlotById[3]], start, ArgInt(3), 1));
    // Applied to an existing node now; a node created below receives the key at its creation.
    if (node) SetNodeOrderKey(node, key);
  }

  if (!node) {
    // A missing task is an error unless a label (argument 34) allows it to be created.
    if (!ArgPresent(34)) {
      ReportErrorAtLineF(ERR_NO_TASK, 1, CommandName(CMD_TASK_START), static_cast<const char*>(path));
      return -1;
    }
    // A new task without an order argument gets key 1.
    if (key == -1) key = 1;
  }

  TaskContext* task = TaskOf(node);
  if (ArgPresent(34)) {
    const char* label = ArgText(34);
    const int32_t index = FindLabel(label, static_cast<int32_t>(std::strlen(label)));
    if (index < 0) {
      ReportErrorAtLineF(ERR_NO_LABEL, 1, label);
      return -1;
    }
    if (!node) {
      // Created under the task-tree root with the resolved path; if a context cannot be made, the
      // new node is unlinked and freed with it.
      node = CreateNamedNode(g_TaskTreeRoot, path, key, 0);
      if (!node) return -1;
      task = CreateTaskContext(node);
      if (!task) {
        UnlinkNode(node);
        FreeNamedNode(node);
        return -1;
      }
    }
    if (!task) return -1;
    const LabelRecord& target = g_Labels[index];
    // The program counter is set before SwitchTaskScript, which leaves it as it is and swaps only
    // the tables.
    task->mProgramCounter = target.mCommandIndex;
    if (!SwitchTaskScript(task, target.mScriptIndex)) return -1;
    // Task arguments 1 to 16 are cleared; their text buffers are kept and only emptied.
    for (int i = 1; i < TASK_ARG_SLOTS; ++i) {
      task->mIntArgs[i] = 0;
      task->mRealArgs[i] = 0.0;
      if (task->mStringArgs[i]) task->mStringArgs[i][0] = 0;
    }
    // Arguments 4 to 13 fill integer task arguments 1 to 10, and arguments 14 to 23 fill real ones
    // 1 to 10.
    for (int i = 0; i < 10; ++i) {
      if (ArgPresent(4 + i)) task->mIntArgs[1 + i] = ArgInt(4 + i);
      // Real task arguments arrive through their integer slots.
      if (ArgPresent(14 + i)) task->mRealArgs[1 + i] = static_cast<double>(ArgInt(14 + i));
    }
  }
  if (!task) return -1;
  // Applied to a found task and a new one alike; the runner skips a task when the bitwise AND of
  // the two flags is 0, so 1 and 2 together disable it.
  if (ArgPresent(1)) task->mEnableA = static_cast<uint8_t>(ArgInt(1));
  if (ArgPresent(2)) task->mEnableB = static_cast<uint8_t>(ArgInt(2));
  if (ArgPresent(35)) {
    // The index before parsing decides whether the tables must be switched to the script that the
    // state names.
    const uint16_t before = task->mScriptIndex;
    const std::string state = StateArgument();
    // A refused state text leaves the task as it was and fails the command.
    if (ParseTaskState(state.data(), state.size(), task) <= 0) return -1;
    // The tables are reloaded only when the state names a different script.
    if (task->mScriptIndex != before && !SwitchTaskScript(task, task->mScriptIndex)) return -1;
  }
  // Argument 37 asks for another pass over the task tree.
  if (ArgPresent(37)) g_RunTasksAgain = 1;
  return 0;
}

int32_t CmdTaskEnd() {
  if (EvalCommandArgs(CMD_TASK_END) < 0) return -1;
  char path[NODE_PATH_BUFFER] = {};
  const int32_t named = ResolveTaskName(path, CMD_TASK_END, false);
  if (named < 0) return -1;
  // Without a name, the current task ends itself, unless it is a system task.
  if (named == 0) {
    TaskContext* task = g_CurrentTask;
    if (task && task->mSystemFlag == 0) {
      // Retired rather than freed: during a walk the node is freed after the outermost RunTaskTree
      // returns. Returning -1 ends this task's turn, so none of its later commands run.
      RetireTaskNode(g_CurrentTaskNode);
      return -1;
    }
    ReportErrorAtLineF(ERR_SYSTEM_TASK, 1, CommandName(CMD_TASK_END));
    return -1;
  }
  // A trailing '/' is ignored.
  size_t n = std::strlen(path);
  // The SYSTEM check below compares the path with the trailing slash already removed.
  if (n > 0 && path[n - 1] == '/') path[--n] = 0;
  // The task at path SYSTEM cannot be ended by name.
  if (std::strcmp(path, "SYSTEM") == 0) {
    ReportErrorAtLineF(ERR_SYSTEM_TASK, 1, CommandName(CMD_TASK_END));
    return -1;
  }
  NamedNode* node = FindNodeByPath(g_TaskTreeRoot, path, FIND_LEAF);
  if (!node) {
    ReportErrorAtLineF(ERR_NO_TASK, 1, CommandName(CMD_TASK_END), static_cast<const char*>(path));
    return -1;
  }
  // The node itself, not its name, tells whether the task ended itself.
  const bool self = node == g_CurrentTaskNode;
  RetireTaskNode(node);
  // Returns -1, ending the turn, when the current task ended itself; ending another task returns 0
  // and lets the current one go on.
  return self ? -1 : 0;
}

int32_t CmdTaskInfo() {
  if (EvalCommandArgs(CMD_TASK_INFO) < 0) return -1;
  // Argument 1 is the target variable; without it nothing is stored.
  if (!ArgPresent(1)) return 0;
  const uint8_t slot = g_ArgSlotById[1];
  const int32_t var = g_ArgVarIndex[slot];
  const int32_t element = g_ArgElementIndex[slot];

  char path[NODE_PATH_BUFFER] = {};
  const int32_t named = ResolveTaskName(path, CMD_TASK_INFO, false);
  if (named < 0) return -1;
  NamedNode* node = g_CurrentTaskNode;
  const TaskContext* task = g_CurrentTask;
  if (named == 1) {
    size_t n = std::strlen(path);
    if (n > 0 && path[n - 1] == '/') path[--n] = 0;
    node = FindNodeByPath(g_TaskTreeRoot, path, FIND_LEAF);
    task = TaskOf(node);
    // A name that finds no task empties the target element instead of reporting.
    if (!task) {
      SetElementEmpty(var, element);
      return 0;
    }
  }
  if (!task) return 0;

  const bool current = task == g_CurrentTask;
  // Another task's last command is the one before its program counter (the
  // first one when it has not run yet).
  const int32_t referenceLine = LineAt(task, current ? g_CurrentCommand : task->mProgramCounter - 1);
  // The outermost call frame (index 0) holds the line of the first call and the script returned
  // to; with no call open, the task's own line and script are used.
  const CallFrame* outer = task->mCallDepth > 0 ? task->mCallFrames[0] : nullptr;
  const int32_t firstCallLine = outer ? outer->mCallLine : referenceLine;
  const uint16_t outerScript = outer ? outer->mReturnScript : task->mScriptIndex;

  // The first present id in this order decides a single stored value and ends the command; ids 6
  // and 9 store only into text variables.
  constexpr int ORDER[] = {2, 3, 4, 5, 6, 9, 8, 11, 12, 13, 16, 17, 18, 7};
  for (int id : ORDER) {
    if (!ArgPresent(id)) continue;
    switch (id) {
      case 2: SetIntElement(var, element, 1); break;
      // Read as signed bytes, so a flag of 255 reads as -1.
      case 3: SetIntElement(var, element, static_cast<int8_t>(task->mEnableA)); break;
      case 4: SetIntElement(var, element, static_cast<int8_t>(task->mEnableB)); break;
      case 5: SetIntElement(var, element, node ? node->mOrderKey : 0); break;
      case 6:
        if (IsTextTarget(var)) SetStringElement(var, element, ScriptFileName(task->mScriptIndex));
        break;
      case 9:
        if (IsTextTarget(var)) SetStringElement(var, element, ScriptFileName(outerScript));
        break;
      case 8: SetIntElement(var, element, referenceLine); break;
      case 11: SetIntElement(var, element, firstCallLine); break;
      case 12: SetIntElement(var, element, task->mTextRecordA); break;
      case 13: SetIntElement(var, element, task->mTextRecordB); break;
      case 16: SetIntElement(var, element, task->mIfDepth); break;
      case 17: SetIntElement(var, element, task->mCallDepth); break;
      case 18: SetIntElement(var, element, task->mLoopDepth); break;
      case 7: SetIntElement(var, element, task->mScriptIndex); break;
      default: break;
    }
    return 0;
  }
  // Reached only when no id of the order list is present; 10 and 19 may both store, 19 last.
  if (ArgPresent(10)) SetIntElement(var, element, outerScript);
  if (ArgPresent(19) && IsTextTarget(var)) {
    std::string state;
    // Reserved for the fixed part plus a margin for the name.
    state.reserve(TASK_STATE_MAX_FIXED + 64);
    const int32_t length = BuildTaskState(state, task);
    if (length < 0) return -1;
    // Stored with its explicit length, since a state text can exceed the 4095-byte text limit.
    if (SetStringValue(var, element, state.data(), static_cast<uint32_t>(length)) < 0) return -1;
  }
  return 0;
}

// Binds the four task commands to their handlers.
void BindTaskCommands() {
  BindCommandHandler(CMD_SCRIPT_LIST_INFO, CmdScriptListInfo);
  BindCommandHandler(CMD_TASK_START, CmdTaskStart);
  BindCommandHandler(CMD_TASK_END, CmdTaskEnd);
  BindCommandHandler(CMD_TASK_INFO, CmdTaskInfo);
}

}  // namespace orv
