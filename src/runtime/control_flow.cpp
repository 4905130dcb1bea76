// Jumps, calls and returns, if-blocks and loops.
//
// Stack use: IfFrame d belongs to the block opened at if depth d, LoopFrame d
// to the loop opened at loop depth d. A call made at call depth d keeps its
// return information in CallFrame d and passes its arguments in CallFrame
// d + 1, where the callee runs; the callee's return values go back into
// CallFrame d. Frames 0 to the current depth of each stack always exist.
#include "runtime/control_flow.h"

#include <cstdlib>
#include <cstring>

#include "common/bytes.h"
#include "common/wrap.h"
#include "runtime/args.h"
#include "runtime/command_table.h"
#include "runtime/errors.h"
#include "runtime/expr.h"
#include "runtime/script.h"
#include "runtime/task.h"

namespace orv {

namespace {

constexpr int MAX_OPEN_FRAMES = MAX_FRAMES - 1;  // 63
constexpr int MAX_CALL_POSITIONS = 16;

constexpr uint32_t ERR_MEMORY = 100010;
constexpr uint32_t ERR_NO_BLOCK = 101300;
constexpr uint32_t ERR_STACK_FULL = 101600;
constexpr uint32_t ERR_NO_LOOP = 108120;
constexpr uint32_t ERR_NO_LABEL = 108180;
constexpr uint32_t ERR_BAD_RECORD = 900000;

int32_t StackFull(int command) {
  ReportErrorAtLineF(ERR_STACK_FULL, 1, CommandName(command), CommandName(command), MAX_FRAMES);
  return -1;
}

int32_t NoBlock(int command, int opener) {
  ReportErrorAtLineF(ERR_NO_BLOCK, 1, CommandName(command), CommandName(command), CommandName(opener));
  return -1;
}

int32_t NoLabel(const char* text) {
  ReportErrorAtLineF(ERR_NO_LABEL, 1, text ? text : "");
  return -1;
}

// The current command's argument records, at least `needed` of them.
inline bool Records(int command, uint32_t needed, CommandView* view) {
  if (!CurrentCommandView(view) || view->mCount < needed) {
    ReportBadArgRecord(command, view->mCount);
    return false;
  }
  return true;
}

const uint8_t* RecordAt(const uint8_t* records, uint32_t k) { return records + static_cast<size_t>(k) * ARG_REC_SIZE; }

// A target stored in a record's length field. A value past int32 leaves the
// program counter negative, which the task runner refuses.
int32_t TargetOf(const uint8_t* record) { return static_cast<int32_t>(LoadU32(record + ARG_REC_LENGTH)); }

// Evaluates record k's expression with the integer entry of its value type;
// false after a report.
inline bool EvalRecordInt(int command, const CommandView& view, uint32_t k, int64_t* value) {
  if (k >= view.mCount) {
    ReportBadArgRecord(command, k);
    return false;
  }
  ExprIntEntry entry = ExprToIntFor(RecordAt(view.mRecords, k)[ARG_REC_VALUE_TYPE]);
  const uint8_t* data;
  uint32_t length;
  if (!entry || !ViewExpression(view, k, &data, &length)) {
    ReportBadArgRecord(command, k);
    return false;
  }
  *value = entry(data, length);
  return g_ExprStopKind != EXPR_STOP_REPORTED;
}

// The count n of leave, redo, break and continue: argument id 0, default 1;
// leave and redo take its low 32 bits.
int64_t CountArgument(bool low32) {
  if (!ArgPresent(0)) return 1;
  const int64_t v = ArgInt(0);
  return low32 ? static_cast<int32_t>(static_cast<uint32_t>(v)) : v;
}

// Makes the frames up to the given depths exist. Frames above the depths a
// task has ever opened are new and empty; a jump into a block expects the
// block's frame to hold its data from an earlier pass through its opener.
bool EnsureFramesUpTo(TaskContext* task, int ifDepth, int loopDepth) {
  for (int d = 0; d <= ifDepth; ++d)
    if (!task->mIfFrames[d] && !EnsureIfFrame(task, d)) return false;
  for (int d = 0; d <= loopDepth; ++d)
    if (!task->mLoopFrames[d] && !EnsureLoopFrame(task, d)) return false;
  return true;
}

// Frame d of a stack; made (empty) if a task's depths were ever set past the
// frames it had. Null after a report (100010, or 900000 for a depth that no
// stack has).
template <typename Frame>
Frame* FrameAt(Frame** frames, TaskContext* task, int d, bool (*ensure)(TaskContext*, int)) {
  if (d < 0 || d >= MAX_FRAMES) {
    ReportErrorAtLine(ERR_BAD_RECORD, 1);
    return nullptr;
  }
  return (frames[d] || ensure(task, d)) ? frames[d] : nullptr;
}
IfFrame* IfFrameAt(TaskContext* task, int d) { return FrameAt(task->mIfFrames, task, d, &EnsureIfFrame); }
LoopFrame* LoopFrameAt(TaskContext* task, int d) { return FrameAt(task->mLoopFrames, task, d, &EnsureLoopFrame); }
CallFrame* CallFrameAt(TaskContext* task, int d) { return FrameAt(task->mCallFrames, task, d, &EnsureCallFrame); }

// Program counter and, when it changes, the task's script.
int32_t GoTo(TaskContext* task, int32_t command, uint16_t script) {
  task->mProgramCounter = command;
  if (script != task->mScriptIndex && !SwitchTaskScript(task, script)) return -1;
  return 0;
}

// The label named by a record's expression (text with integer arithmetic);
// -1 after a report.
int32_t LookUpLabel(int command, const CommandView& view, uint32_t k) {
  static char text[LABEL_TEXT_BUFFER];
  const uint8_t* data;
  uint32_t length;
  if (!ViewExpression(view, k, &data, &length)) return ReportBadArgRecord(command, k);
  text[0] = 0;
  int32_t n = EvalStringInt(text, data, length);
  if (g_ExprStopKind == EXPR_STOP_REPORTED) return -1;
  if (n < 0 || n >= LABEL_TEXT_BUFFER) n = static_cast<int32_t>(std::strlen(text));
  const int32_t label = FindLabel(text, n);
  if (label < 0) return NoLabel(text);
  return label;
}

bool ValidLabel(int32_t label) { return label >= 0 && label < g_LabelCount && g_Labels != nullptr; }

// Fills the present, absent and text slots of one call or return position.
struct ValueSlots {
  int64_t* mInts;
  double* mReals;
  char** mTexts;
  uint32_t* mCapacities;
  uint8_t* mPresent;  // 16 bytes for positions 1 to 16
};

// Copies positions 1..min(count, 16) from the evaluated arguments: integer
// id firstInt + i - 1, real id firstReal + i - 1, text id firstText + i - 1.
int32_t StoreValues(ValueSlots s, uint8_t count, int firstInt, int firstReal, int firstText) {
  const int positions = count < MAX_CALL_POSITIONS ? count : MAX_CALL_POSITIONS;
  for (int i = 1; i <= positions; ++i) {
    const int intId = firstInt + i - 1;
    const int realId = firstReal + i - 1;
    const int textId = firstText + i - 1;
    if (ArgPresent(intId)) {
      s.mInts[i] = ArgInt(intId);
    } else if (ArgPresent(realId)) {
      const uint8_t slot = g_ArgSlotById[realId];
      s.mReals[i] = EvalReal(g_ArgRawData[slot], g_ArgExprLength[slot]);
      if (g_ExprStopKind == EXPR_STOP_REPORTED) return -1;
    } else if (ArgPresent(textId)) {
      if (CopyToGrowableString(&s.mTexts[i], &s.mCapacities[i], ArgText(textId)) != 0) return -1;
    } else {
      s.mInts[i] = 0;
      s.mReals[i] = 0.0;
      if (s.mTexts[i]) s.mTexts[i][0] = 0;
      s.mPresent[i - 1] = 0;
      continue;
    }
    s.mPresent[i - 1] = 1;
  }
  return 0;
}

// Leave, redo, break and continue: the frame depth k their count n leads to
// (n > 0), or 0 after reporting that there are not n open blocks.
int LeaveDepth(int depth, int64_t n, int command, int opener) {
  if (n > depth) {
    NoBlock(command, opener);
    return 0;
  }
  return static_cast<int>(depth - n + 1);
}

int32_t BreakOrContinue(int command, bool isBreak) {
  if (EvalCommandArgs(command) < 0) return -1;
  TaskContext* task = g_CurrentTask;
  const int64_t n = CountArgument(false);
  if (n <= 0) return 0;
  const int k = LeaveDepth(task->mLoopDepth, n, command, CMD_LOOP);
  if (k == 0) return -1;
  LoopFrame* f = LoopFrameAt(task, k - 1);
  if (!f) return -1;
  task->mLoopDepth = static_cast<int8_t>(k);
  task->mProgramCounter = f->mEnd;
  task->mIfDepth = static_cast<int8_t>(f->mIfDepth);
  if (isBreak) {
    // Its LOOP END then closes the loop instead of counting.
    f->mCounter = 0;
    f->mLimit = 0;
  }
  return 0;
}

int32_t LeaveOrRedo(int command, bool isRedo) {
  if (EvalCommandArgs(command) < 0) return -1;
  TaskContext* task = g_CurrentTask;
  const int64_t n = CountArgument(true);
  if (n <= 0) return 0;
  // Redo's errors carry the names the engine has always given them.
  const int k = LeaveDepth(task->mIfDepth, n, isRedo ? CMD_ARGS_ONLY_0 : command, CMD_IF);
  if (k == 0) return -1;
  IfFrame* f = IfFrameAt(task, k - 1);
  if (!f) return -1;
  task->mLoopDepth = static_cast<int8_t>(f->mLoopDepth);
  if (isRedo) {
    // The IF runs again and reopens its block.
    task->mProgramCounter = f->mStart;
    task->mIfDepth = static_cast<int8_t>(k - 1);
  } else {
    // The END IF at the target closes the block being left.
    task->mProgramCounter = f->mEnd;
    task->mIfDepth = static_cast<int8_t>(k);
  }
  return 0;
}

}  // namespace

int32_t CopyToGrowableString(char** slot, uint32_t* capacity, const char* text) {
  if (!text) {
    if (*slot) (*slot)[0] = 0;
    return 0;
  }
  const size_t length = std::strlen(text);
  if (!*slot || *capacity < length + 1) {
    char* grown = static_cast<char*>(std::realloc(*slot, length + 1));
    if (!grown) {
      ReportErrorAtLine(ERR_MEMORY, 1);
      return -1;
    }
    *slot = grown;
    *capacity = static_cast<uint32_t>(length + 1);
  }
  std::memcpy(*slot, text, length + 1);
  return 0;
}

int32_t CmdJump() {
  TaskContext* task = g_CurrentTask;
  CommandView view;
  if (!task || !Records(CMD_JUMP, 1, &view)) return -1;
  const uint32_t field = LoadU32(view.mRecords + ARG_REC_LENGTH);
  int32_t label;
  if (field & RESOLVED_LABEL_MASK) {
    label = static_cast<int32_t>(field & ~RESOLVED_LABEL_MASK);
    if (!ValidLabel(label)) return NoLabel("");
  } else {
    label = LookUpLabel(CMD_JUMP, view, 0);
    if (label < 0) return -1;
  }
  const LabelRecord& target = g_Labels[label];
  // The label's depths count from the start of its routine; the running
  // routine started at the depths saved with its call.
  int ifDepth = target.mIfDepth;
  int loopDepth = target.mLoopDepth;
  if (task->mCallDepth > 0) {
    const CallFrame* caller = CallFrameAt(task, task->mCallDepth - 1);
    if (!caller) return -1;
    ifDepth += caller->mIfDepth;
    loopDepth += caller->mLoopDepth;
  }
  if (ifDepth > MAX_OPEN_FRAMES) return StackFull(CMD_IF);
  if (loopDepth > MAX_OPEN_FRAMES) return StackFull(CMD_LOOP);
  if (!EnsureFramesUpTo(task, ifDepth, loopDepth)) return -1;
  task->mIfDepth = static_cast<int8_t>(ifDepth);
  task->mLoopDepth = static_cast<int8_t>(loopDepth);
  return GoTo(task, target.mCommandIndex, target.mScriptIndex);
}

int32_t CmdCall() {
  if (EvalCallArgs(CMD_CALL) < 0) return -1;
  TaskContext* task = g_CurrentTask;
  const int32_t cmd = g_CurrentCommand;
  CommandView view;
  if (!Records(CMD_CALL, 0, &view)) return -1;
  const uint8_t* records = view.mRecords;
  const uint32_t count = view.mCount;
  const int d = task->mCallDepth;
  if (d >= MAX_OPEN_FRAMES) return StackFull(CMD_CALL);
  CallFrame* callee = CallFrameAt(task, d + 1);
  if (!callee) return -1;
  const uint8_t positions = task->mThirdBytes ? task->mThirdBytes[cmd] : 0;
  callee->mArgCount = positions;
  ValueSlots slots{callee->mIntArgs, callee->mRealArgs, callee->mStringArgs, callee->mStringArgCapacity,
                   callee->mArgPresent};
  if (StoreValues(slots, positions, 1, 1 + MAX_CALL_POSITIONS, 1 + 2 * MAX_CALL_POSITIONS) != 0) return -1;

  // The label record (id 0) holds the label index resolved at load in its
  // bytes 2 and 3; 0 means it is looked up by its text now.
  const uint8_t* labelRecord = nullptr;
  for (uint32_t k = 0; k < count && !labelRecord; ++k)
    if (RecordAt(records, k)[ARG_REC_ID] == 0) labelRecord = RecordAt(records, k);
  if (!labelRecord) return NoLabel("");
  int32_t label = LoadU16(labelRecord + ARG_REC_VALUE_TYPE);
  if (label == 0) {
    const char* text = ArgText(0);
    label = text ? FindLabel(text, static_cast<int32_t>(std::strlen(text))) : -1;
    if (label < 0) return NoLabel(text);
  }
  if (!ValidLabel(label)) return NoLabel("");

  CallFrame* caller = CallFrameAt(task, d);
  if (!caller) return -1;
  caller->mReturnCommand = cmd + 1;
  caller->mReturnScript = task->mScriptIndex;
  caller->mCallLine = task->mLineNumbers ? task->mLineNumbers[cmd] : 0;
  caller->mIfDepth = static_cast<uint8_t>(task->mIfDepth);
  caller->mLoopDepth = static_cast<uint8_t>(task->mLoopDepth);
  task->mCallDepth = static_cast<int8_t>(d + 1);
  const LabelRecord& target = g_Labels[label];
  return GoTo(task, target.mCommandIndex, target.mScriptIndex);
}

int32_t CmdReturn() {
  if (EvalCommandArgs(CMD_RETURN) < 0) return -1;
  TaskContext* task = g_CurrentTask;
  const int d = task->mCallDepth;
  if (d <= 0) {
    if (task->mSystemFlag) {
      ReportErrorAtLineF(ERR_NO_BLOCK, 1, CommandName(CMD_RETURN), CommandName(CMD_RETURN), CommandName(CMD_CALL));
      return -1;
    }
    // A task's outermost return ends the task.
    if (g_CurrentTaskNode && g_CurrentTaskNode->mPayload == task) RetireTaskNode(g_CurrentTaskNode);
    return -1;
  }
  CallFrame* caller = CallFrameAt(task, d - 1);
  if (!caller) return -1;
  const uint8_t positions = task->mThirdBytes ? task->mThirdBytes[g_CurrentCommand] : 0;
  caller->mReturnCount = positions;
  ValueSlots slots{caller->mIntReturns, caller->mRealReturns, caller->mStringReturns, caller->mStringReturnCapacity,
                   caller->mReturnPresent};
  if (StoreValues(slots, positions, 0, MAX_CALL_POSITIONS, 2 * MAX_CALL_POSITIONS) != 0) return -1;
  task->mCallDepth = static_cast<int8_t>(d - 1);
  // The caller goes on in the blocks it had open at the call, whatever the
  // routine left open.
  task->mIfDepth = static_cast<int8_t>(caller->mIfDepth);
  task->mLoopDepth = static_cast<int8_t>(caller->mLoopDepth);
  return GoTo(task, caller->mReturnCommand, caller->mReturnScript);
}

int32_t CmdIf() {
  TaskContext* task = g_CurrentTask;
  CommandView view;
  if (!task || !Records(CMD_IF, 3, &view)) return -1;
  const int d = task->mIfDepth;
  IfFrame* f = IfFrameAt(task, d);
  if (!f) return -1;
  f->mStart = g_CurrentCommand;
  f->mLoopDepth = static_cast<uint8_t>(task->mLoopDepth);
  f->mEnd = TargetOf(RecordAt(view.mRecords, 2));
  if (d >= MAX_OPEN_FRAMES) return StackFull(CMD_IF);
  task->mIfDepth = static_cast<int8_t>(d + 1);
  if (!task->mIfFrames[d + 1] && !EnsureIfFrame(task, d + 1)) return -1;
  int64_t condition;
  if (!EvalRecordInt(CMD_IF, view, 0, &condition)) return -1;
  if (condition == 0) {
    const int32_t elseTarget = TargetOf(RecordAt(view.mRecords, 1));
    task->mProgramCounter = elseTarget != 0 ? elseTarget : f->mEnd;
  }
  return 0;
}

int32_t CmdElseIf() {
  TaskContext* task = g_CurrentTask;
  if (!task) return -1;
  if (task->mIfDepth <= 0) return NoBlock(CMD_ELSE_IF, CMD_IF);
  CommandView view;
  if (!Records(CMD_ELSE_IF, 0, &view)) return -1;
  if (view.mCount == 0) return 0;  // the start of the final else branch
  if (view.mCount < 2) return ReportBadArgRecord(CMD_ELSE_IF, view.mCount);
  int64_t condition;
  if (!EvalRecordInt(CMD_ELSE_IF, view, 0, &condition)) return -1;
  if (condition == 0) {
    int32_t next = TargetOf(RecordAt(view.mRecords, 1));
    if (next == 0) {
      const IfFrame* f = IfFrameAt(task, task->mIfDepth - 1);
      if (!f) return -1;
      next = f->mEnd;
    }
    task->mProgramCounter = next;
  }
  return 0;
}

int32_t CmdElse() {
  TaskContext* task = g_CurrentTask;
  if (!task) return -1;
  // Reported under the names the engine has always used for it.
  if (task->mIfDepth <= 0) return NoBlock(CMD_ELSE_IF, CMD_IF);
  const IfFrame* f = IfFrameAt(task, task->mIfDepth - 1);
  if (!f) return -1;
  task->mProgramCounter = f->mEnd;
  return 0;
}

int32_t CmdEndIf() {
  TaskContext* task = g_CurrentTask;
  if (!task) return -1;
  if (task->mIfDepth <= 0) return NoBlock(CMD_END_IF, CMD_IF);
  IfFrame* f = IfFrameAt(task, task->mIfDepth - 1);
  if (!f) return -1;
  task->mIfDepth = static_cast<int8_t>(task->mIfDepth - 1);
  f->mEnd = 0;
  return 0;
}

int32_t CmdIfLeave() { return LeaveOrRedo(CMD_IF_LEAVE, false); }
int32_t CmdIfRedo() { return LeaveOrRedo(CMD_IF_REDO, true); }

int32_t CmdLoop() {
  if (EvalCommandArgs(CMD_LOOP) < 0) return -1;
  TaskContext* task = g_CurrentTask;
  CommandView view;
  if (!Records(CMD_LOOP, 2, &view)) return -1;
  const int d = task->mLoopDepth;
  LoopFrame* f = LoopFrameAt(task, d);
  if (!f) return -1;
  f->mStart = g_CurrentCommand + 1;
  f->mIfDepth = static_cast<uint8_t>(task->mIfDepth);
  f->mEnd = TargetOf(RecordAt(view.mRecords, 1));
  f->mCounter = 1;
  int64_t limit;
  if (!EvalRecordInt(CMD_LOOP, view, 0, &limit)) return -1;
  f->mLimit = limit;
  if (d >= MAX_OPEN_FRAMES) return StackFull(CMD_LOOP);
  task->mLoopDepth = static_cast<int8_t>(d + 1);
  if (!task->mLoopFrames[d + 1] && !EnsureLoopFrame(task, d + 1)) return -1;
  if (limit == 0) {
    // Straight to the LOOP END, which closes the loop unrun.
    f->mCounter = 0;
    f->mLimit = 0;
    task->mProgramCounter = f->mEnd;
  }
  return 0;
}

int32_t CmdLoopEnd() {
  TaskContext* task = g_CurrentTask;
  if (!task) return -1;
  if (task->mLoopDepth <= 0) {
    ReportErrorAtLine(ERR_NO_LOOP, 1);
    return -1;
  }
  LoopFrame* f = LoopFrameAt(task, task->mLoopDepth - 1);
  if (!f) return -1;
  if (f->mLimit != -1 && f->mCounter >= f->mLimit) {
    task->mLoopDepth = static_cast<int8_t>(task->mLoopDepth - 1);
    f->mCounter = 0;
    f->mLimit = 0;
    f->mStart = 0;
    return 0;
  }
  f->mCounter = WrapAdd(f->mCounter, 1);
  task->mProgramCounter = f->mStart;
  task->mIfDepth = static_cast<int8_t>(f->mIfDepth);
  return 0;
}

int32_t CmdLoopBreak() { return BreakOrContinue(CMD_LOOP_BREAK, true); }
int32_t CmdLoopContinue() { return BreakOrContinue(CMD_LOOP_CONTINUE, false); }

void BindControlFlowCommands() {
  BindCommandHandler(CMD_JUMP, &CmdJump);
  BindCommandHandler(CMD_CALL, &CmdCall);
  BindCommandHandler(CMD_IF, &CmdIf);
  BindCommandHandler(CMD_ELSE, &CmdElse);
  BindCommandHandler(CMD_IF_LEAVE, &CmdIfLeave);
  BindCommandHandler(CMD_IF_REDO, &CmdIfRedo);
  BindCommandHandler(CMD_END_IF, &CmdEndIf);
  BindCommandHandler(CMD_ELSE_IF, &CmdElseIf);
  BindCommandHandler(CMD_LOOP, &CmdLoop);
  BindCommandHandler(CMD_LOOP_BREAK, &CmdLoopBreak);
  BindCommandHandler(CMD_LOOP_CONTINUE, &CmdLoopContinue);
  BindCommandHandler(CMD_LOOP_END, &CmdLoopEnd);
  BindCommandHandler(CMD_RETURN, &CmdReturn);
}

}  // namespace orv
