#include "runtime/task.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "common/engine_state.h"
#include "common/frame_state.h"
#include "common/wrap.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/messagebox.h"
#include "platform/text.h"
#include "runtime/args.h"
#include "runtime/command_table.h"
#include "runtime/errors.h"
#include "runtime/script.h"

namespace orv {

// Read on every command: plain globals rather than references to fields of
// the record below, which would cost the interpreter a load per access.
TaskContext* g_CurrentTask{};
NamedNode* g_CurrentTaskNode{};
int32_t g_CurrentCommand{};
int64_t g_TaskTick{};
uint8_t g_LastHandlerResult{};
uint8_t g_RunTasksAgain{};
void (*g_TaskTextProgressHook)(TaskContext* task){};

namespace {

// The four-corner check runs once per this many handler calls.
constexpr uint64_t CORNER_CHECK_PERIOD = 1024;
// Distance from a screen edge that counts as a corner.
constexpr int32_t CORNER_NEAR = 8;

struct TaskRunState {
  uint64_t mHandlerCalls = 0;
  uint8_t mCornerBits = 0;
  // Tasks ended during a walk are freed once no walk can reach them.
  int mWalkDepth = 0;
  std::vector<NamedNode*> mRetired;
};
TaskRunState s_run;
uint64_t& s_handlerCalls = s_run.mHandlerCalls;
uint8_t& s_cornerBits = s_run.mCornerBits;
int& s_walkDepth = s_run.mWalkDepth;
std::vector<NamedNode*>& s_retired = s_run.mRetired;

void FreeRetiredTasks() {
  for (NamedNode* node : s_retired) {
    auto* task = static_cast<TaskContext*>(node->mPayload);
    if (g_CurrentTaskNode == node || (task && g_CurrentTask == task)) {
      g_CurrentTaskNode = nullptr;
      g_CurrentTask = nullptr;
    }
    FreeTaskContext(task);
    FreeNamedNode(node);
  }
  s_retired.clear();
}

void ResetTasks() {
  FreeRetiredTasks();
  // The current task and the counters start empty: value-initialised here as
  // at their definitions.
  g_CurrentTask = {};
  g_CurrentTaskNode = {};
  g_CurrentCommand = {};
  g_TaskTick = {};
  g_LastHandlerResult = {};
  g_RunTasksAgain = {};
  g_TaskTextProgressHook = {};
  s_run = {};
}
EngineResetRegistrar s_reset(&ResetTasks);

// Debug mode: visiting the four screen corners with the cursor offers to end
// the engine (a way out of a game that holds the screen).
void CheckFourCorners() {
  int32_t x = 0;
  int32_t y = 0;
  int32_t w = 0;
  int32_t h = 0;
  if (!PlatformGetCursorScreenPos(&x, &y) || !PlatformGetDesktopSize(&w, &h)) return;
  const int32_t farX = w - 1 - CORNER_NEAR;
  const int32_t farY = h - 1 - CORNER_NEAR;
  if (x <= CORNER_NEAR && y <= CORNER_NEAR) {
    s_cornerBits |= 1;
  } else if (x <= CORNER_NEAR && y >= farY) {
    s_cornerBits |= 2;
  } else if (x >= farX && y <= CORNER_NEAR) {
    s_cornerBits |= 4;
  } else if (x >= farX && y >= farY) {
    s_cornerBits |= 8;
  }
  if (s_cornerBits != 15) return;
  s_cornerBits = 0;
  MessageBoxRequest request;
  request.mCaption = SjisText("[デバッグ機能]");
  request.mText = SjisText("マウスによる画面四隅への移動を検出しました。") + "\n\n" +
                  SjisText("強制的に終了します。よろしいですか？");
  request.mIcon = MB_ICON_INFORMATION;
  request.mOwnedByMainWindow = true;
  request.mButtons = {{ID_YES, {}, false, false}, {ID_NO, {}, false, false}};
  if (PlatformShowMessageBox(request) == ID_YES) g_Ending = 1;
}

// Runs the task's commands until one ends its turn.
void RunTaskCommands(TaskContext* task) {
  g_LastHandlerResult = 0;
  while (g_Ending == 0 && g_LastHandlerResult == 0) {
    const int32_t p = task->mProgramCounter;
    const int array = (g_RunWhenInactive || g_InactivePaused == 0) ? 1 : 0;
    CommandHandler* handlers = task->mHandlerArrays[array];
    // A task pointed past its script's end, or at a script that could not be
    // loaded, has nothing to run: report it and end the turn.
    if (p < 0 || p >= task->mCommandCount || !handlers) {
      ReportError(900000, 1);
      g_LastHandlerResult = 1;
      break;
    }
    task->mProgramCounter = p + 1;
    g_CurrentCommand = p;
    CommandHandler handler = handlers[p];
    g_LastHandlerResult = static_cast<uint8_t>(handler ? handler() : CmdUnbound());
    if (g_DebugMode) {
      ++s_handlerCalls;
      if (s_handlerCalls % CORNER_CHECK_PERIOD == 0) CheckFourCorners();
    }
  }
}

void FreeTexts(char** texts) {
  for (int i = 0; i < TASK_ARG_SLOTS; ++i) {
    std::free(texts[i]);
    texts[i] = nullptr;
  }
}

template <typename Frame>
bool EnsureFrame(Frame** frames, int depth) {
  if (depth < 0 || depth >= MAX_FRAMES) return false;
  if (frames[depth]) return true;
  frames[depth] = new (std::nothrow) Frame();
  if (!frames[depth]) {
    ReportError(100010, 1);
    return false;
  }
  return true;
}

}  // namespace

int32_t RunTaskTree(NamedNode* node) {
  if (!node) return 0;
  ++s_walkDepth;
  // From the last child to the first: the highest order key runs first. Each
  // child is fetched by position afresh, since handlers may end tasks.
  for (int32_t n = node->mChildCount; n >= 1; --n) {
    NamedNode* child = GetNthChild(node, n);
    if (!child) continue;
    auto* task = static_cast<TaskContext*>(child->mPayload);
    if (!task) continue;
    if ((task->mEnableA & task->mEnableB) == 0) continue;
    if (child->mIsFolder) {
      RunTaskTree(child);
      continue;
    }
    g_CurrentTask = task;
    g_CurrentTaskNode = child;
    if (task->mTickStamp == g_TaskTick) continue;
    task->mTickStamp = g_TaskTick;
    if (g_TaskTextProgressHook) g_TaskTextProgressHook(task);
    if (task->mTextWait != 0) continue;
    // Any non-zero count counts down, a negative one through the 32-bit
    // wrap: a wait of -1 frames parks the task for 2^32 - 1 passes, in effect
    // until another task ends it.
    if (task->mWaitFrames != 0) task->mWaitFrames = Low32(WrapSub(task->mWaitFrames, 1));
    // Compared as a signed difference so that a wait survives the clock's
    // wrap past 2^32 ms.
    if (task->mWaitUntil != 0 && static_cast<int32_t>(PlatformMillis() - task->mWaitUntil) >= 0) {
      task->mWaitUntil = 0;
    }
    if (task->mWaitFrames != 0 || task->mWaitUntil != 0) continue;
    RunTaskCommands(task);
  }
  if (--s_walkDepth == 0 && !s_retired.empty()) FreeRetiredTasks();
  return 0;
}

TaskContext* CreateTaskContext(NamedNode* node) {
  if (!node) return nullptr;
  TaskContext* task = new (std::nothrow) TaskContext();
  if (!task) {
    ReportError(100010, 1);
    return nullptr;
  }
  if (!EnsureFrame(task->mIfFrames, 0) || !EnsureFrame(task->mCallFrames, 0) || !EnsureFrame(task->mLoopFrames, 0)) {
    FreeTaskContext(task);
    return nullptr;
  }
  task->mEnableA = 1;
  task->mEnableB = 1;
  node->mPayload = task;
  return task;
}

void FreeTaskContext(TaskContext* task) {
  if (!task) return;
  for (int d = 0; d < MAX_FRAMES; ++d) {
    delete task->mIfFrames[d];
    delete task->mLoopFrames[d];
    if (CallFrame* frame = task->mCallFrames[d]) {
      FreeTexts(frame->mStringArgs);
      FreeTexts(frame->mStringReturns);
      delete frame;
    }
  }
  FreeTexts(task->mStringArgs);
  delete task;
}

void RetireTaskNode(NamedNode* node) {
  if (!node) return;
  UnlinkNode(node);
  for (NamedNode* n : s_retired) {
    if (n == node) return;
  }
  s_retired.push_back(node);
  if (s_walkDepth == 0) FreeRetiredTasks();
}

bool EnsureIfFrame(TaskContext* task, int depth) { return task && EnsureFrame(task->mIfFrames, depth); }
bool EnsureLoopFrame(TaskContext* task, int depth) { return task && EnsureFrame(task->mLoopFrames, depth); }
bool EnsureCallFrame(TaskContext* task, int depth) { return task && EnsureFrame(task->mCallFrames, depth); }

bool SwitchTaskScript(TaskContext* task, uint16_t scriptIndex) {
  if (!task) return false;
  // Until the script is had, the task sees no commands: nothing of the
  // previous script can run at the new program counter.
  task->mScriptIndex = scriptIndex;
  task->mHandlerArrays[0] = nullptr;
  task->mHandlerArrays[1] = nullptr;
  task->mThirdBytes = nullptr;
  task->mArgCounts = nullptr;
  task->mArgRecords = nullptr;
  task->mExprData = nullptr;
  task->mLineNumbers = nullptr;
  task->mCommandCount = 0;
  if (LoadScript(scriptIndex) == 0) return false;  // reported by the loader
  const ScriptRecord* script = scriptIndex < g_Scripts.size() ? g_Scripts[scriptIndex] : nullptr;
  if (!script || script->mCommandCount <= 0 || !script->mHandlerArrays[0] || !script->mHandlerArrays[1]) {
    char name[32];
    std::snprintf(name, sizeof name, "ovbin\\ovt%05u.obn", static_cast<unsigned>(scriptIndex));
    ReportErrorF(104010, 1, static_cast<const char*>(name));
    return false;
  }
  task->mHandlerArrays[0] = script->mHandlerArrays[0];
  task->mHandlerArrays[1] = script->mHandlerArrays[1];
  task->mThirdBytes = script->mThirdBytes;
  task->mArgCounts = script->mArgCounts;
  task->mArgRecords = script->mArgRecords;
  task->mExprData = script->mExprData;
  task->mLineNumbers = script->mLineNumbers;
  task->mCommandCount = script->mCommandCount;
  return true;
}

int32_t CmdWait() {
  if (EvalCommandArgs(CMD_WAIT) < 0) return -1;
  TaskContext* task = g_CurrentTask;
  if (!task) return -1;
  if (ArgPresent(0) && ArgInt(0) != 0) {
    // Only the low 32 bits count; a negative count parks the task (see the
    // runner).
    task->mWaitFrames = Low32(ArgInt(0));
    return -1;
  }
  if (ArgPresent(1) && ArgInt(1) != 0) {
    uint32_t until = PlatformMillis() + static_cast<uint32_t>(ArgInt(1));
    if (until == 0) until = 1;  // 0 means "no time wait"
    task->mWaitUntil = until;
    return -1;
  }
  return 0;
}

}  // namespace orv
