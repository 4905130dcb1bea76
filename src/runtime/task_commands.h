#pragma once
// Scripts managing their tasks: the script list, starting, ending and
// inspecting tasks, and a task's execution state as a text that scripts keep
// in variables and save files to resume the task later.
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/task.h"

namespace orv {

int32_t CmdScriptListInfo();
int32_t CmdTaskStart();
int32_t CmdTaskEnd();
int32_t CmdTaskInfo();
// Binds commands 83 to 86 (engine set-up).
void BindTaskCommands();

// The state text of a task: its if-, call- and loop-stacks, text record A,
// program counter and script file name, every number written as letters 'a'
// to 'p', one per 4-bit nibble. Returns its length, or -1 for a null task.
int32_t BuildTaskState(std::string& out, const TaskContext* task);
// The longest text BuildTaskState makes, without the script name.
constexpr size_t TASK_STATE_MAX_FIXED = 38 + 63 * (18 + 20 + 34);

// Reads a state text of length bytes into task. The task changes only when
// the whole text is valid (long enough, depths of at most 63, known script
// indexes, a program counter inside its script, a known script name). Returns
// the number of bytes read; 0 after a reported error (the task unchanged); -1
// for a null text or task.
int32_t ParseTaskState(const char* text, size_t length, TaskContext* task);

}  // namespace orv
