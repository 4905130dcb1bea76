#pragma once
// Task state belongs to the thread that runs frames (the main thread, or the
// script thread in script-thread mode), which changes it without a lock.
#include <cstdint>

#include "runtime/tree.h"

namespace orv {

using CommandHandler = int32_t (*)();
constexpr int MAX_FRAMES = 64;  // per stack; at most 63 open frames
constexpr int TASK_ARG_SLOTS = 17;  // entries 1 to 16 used

struct IfFrame {
  uint8_t mLoopDepth = 0;
  int32_t mStart = 0;  // command index of the opening IF
  int32_t mEnd = 0;    // command index of the block's END IF
};

struct LoopFrame {
  uint8_t mIfDepth = 0;
  int32_t mStart = 0;  // command after the LOOP command
  int32_t mEnd = 0;    // the loop's LOOP END command
  // A frame starts zero-filled: a LOOP END that meets a frame no LOOP has
  // filled closes it. The LOOP command sets counter 1 and the limit.
  int64_t mCounter = 0;
  int64_t mLimit = 0;  // -1: endless
};

struct CallFrame {
  uint8_t mIfDepth = 0;
  uint8_t mLoopDepth = 0;
  int32_t mReturnCommand = 0;
  uint16_t mReturnScript = 0;
  int32_t mCallLine = 0;
  int64_t mIntArgs[TASK_ARG_SLOTS] = {};
  double mRealArgs[TASK_ARG_SLOTS] = {};
  char* mStringArgs[TASK_ARG_SLOTS] = {};  // std::malloc'd buffers grown as needed
  uint32_t mStringArgCapacity[TASK_ARG_SLOTS] = {};
  int64_t mIntReturns[TASK_ARG_SLOTS] = {};
  double mRealReturns[TASK_ARG_SLOTS] = {};
  char* mStringReturns[TASK_ARG_SLOTS] = {};
  uint32_t mStringReturnCapacity[TASK_ARG_SLOTS] = {};
  uint8_t mArgCount = 0;
  uint8_t mArgPresent[16] = {};
  uint8_t mReturnCount = 0;
  uint8_t mReturnPresent[16] = {};
};

struct ArgumentRecord;  // script.h

// The execution state of one script task; payload of a task-tree node.
struct TaskContext {
  int64_t mTickStamp = 0;
  uint8_t mSystemFlag = 0;
  uint8_t mTextWait = 0;
  uint32_t mTextRecordA = 0;
  uint32_t mTextRecordB = 0;
  uint8_t mEnableA = 1;
  uint8_t mEnableB = 1;
  int32_t mWaitFrames = 0;
  uint32_t mWaitUntil = 0;
  int32_t mProgramCounter = 0;
  // The current script's tables (always those of g_Scripts[mScriptIndex]).
  CommandHandler* mHandlerArrays[2] = {nullptr, nullptr};
  const uint8_t* mThirdBytes = nullptr;
  const uint8_t* mArgCounts = nullptr;
  uint8_t* const* mArgRecords = nullptr;  // per command: its first 12-byte argument record
  const uint8_t* mExprData = nullptr;
  const int32_t* mLineNumbers = nullptr;
  int32_t mCommandCount = 0;  // bounds mProgramCounter
  uint16_t mScriptIndex = 0;
  int8_t mIfDepth = 0;
  IfFrame* mIfFrames[MAX_FRAMES] = {};
  int8_t mCallDepth = 0;
  CallFrame* mCallFrames[MAX_FRAMES] = {};
  int8_t mLoopDepth = 0;
  LoopFrame* mLoopFrames[MAX_FRAMES] = {};
  int64_t mIntArgs[TASK_ARG_SLOTS] = {};
  double mRealArgs[TASK_ARG_SLOTS] = {};
  char* mStringArgs[TASK_ARG_SLOTS] = {};
};

extern TaskContext* g_CurrentTask;
extern NamedNode* g_CurrentTaskNode;
extern int32_t g_CurrentCommand;
extern int64_t g_TaskTick;
extern uint8_t g_LastHandlerResult;
extern uint8_t g_RunTasksAgain;

int32_t RunTaskTree(NamedNode* node);
TaskContext* CreateTaskContext(NamedNode* node);
// Frees a context, its frames and every heap text it holds (the text
// buffers of frames and task arguments are std::malloc/realloc blocks).
void FreeTaskContext(TaskContext* task);
// Unlinks a task's node and frees node and context once the task walk can
// no longer reach them: after the outermost RunTaskTree returns, or at once
// when no walk is running. Ended tasks use it instead of a bare UnlinkNode
// so that they do not leak; g_CurrentTask is cleared when it is freed.
void RetireTaskNode(NamedNode* node);
// Makes sure frame d of a stack exists (frames are kept for reuse); false
// for a depth outside 0..63 (nothing reported: callers test the 63-frame
// limit first) or after reporting 100010.
bool EnsureIfFrame(TaskContext* task, int depth);
bool EnsureLoopFrame(TaskContext* task, int depth);
bool EnsureCallFrame(TaskContext* task, int depth);
// Points the task at script n's tables (loading it first); always copies,
// also when n is already the task's index. False when the script cannot be
// had or has no commands (reported, end requested); the task then holds an
// empty view of script n, so nothing of it runs.
bool SwitchTaskScript(TaskContext* task, uint16_t scriptIndex);
int32_t CmdWait();

// The per-pass text progress of the message text, called for every visited
// task before its waits are tested. Set by the message-text module.
extern void (*g_TaskTextProgressHook)(TaskContext* task);

}  // namespace orv
