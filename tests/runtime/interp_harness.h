#pragma once
// A compiled script of one or more commands loaded into a task of its own,
// for tests that run command handlers and argument evaluation directly.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixture/commands.h"
#include "fixture/error_table.h"
#include "fixture/expr.h"
#include "fixture/script.h"
#include "runtime/command_table.h"
#include "runtime/errors.h"
#include "runtime/expr.h"
#include "runtime/script.h"
#include "runtime/task.h"
#include "runtime/variables.h"

namespace orv::test {

struct ScriptTask {
  TaskContext mTask;
  ScriptRecord* mRecord = nullptr;

  // Loads the builder's script as script 0 and makes this the current task.
  bool Load(const fixture::ScriptBuilder& builder) {
    const auto key = fixture::ScriptKeyBytes();
    std::memcpy(g_ScriptKey, key.data(), 4);
    mRecord = BuildScriptRecord(builder.Build(), "test.obn");
    if (!mRecord) return false;
    for (ScriptRecord* r : g_Scripts) delete r;
    g_Scripts.assign(1, mRecord);
    mTask.mHandlerArrays[0] = mRecord->mHandlerArrays[0];
    mTask.mHandlerArrays[1] = mRecord->mHandlerArrays[1];
    mTask.mThirdBytes = mRecord->mThirdBytes;
    mTask.mArgCounts = mRecord->mArgCounts;
    mTask.mArgRecords = mRecord->mArgRecords;
    mTask.mExprData = mRecord->mExprData;
    mTask.mLineNumbers = mRecord->mLineNumbers;
    mTask.mCommandCount = mRecord->mCommandCount;
    mTask.mScriptIndex = 0;
    g_CurrentTask = &mTask;
    return true;
  }
  // Runs command i's bound handler as the task runner would.
  int32_t Run(int i) {
    g_CurrentCommand = i;
    mTask.mProgramCounter = i + 1;
    return mTask.mHandlerArrays[1][i]();
  }
  // Makes command i current without running it (for direct calls).
  void Select(int i) { g_CurrentCommand = i; }
  // The argument record r of command i, writable.
  uint8_t* Record(int i, int r) { return mRecord->mArgRecords[i] + 12 * r; }
};

// Loads a script of the one command into a fresh task (kept in task) and
// runs it: the handler's result, or -100 when the script cannot be built.
inline int32_t RunOneCommand(std::unique_ptr<ScriptTask>& task, uint8_t command,
                             std::vector<fixture::ArgDesc> args) {
  fixture::ScriptBuilder script;
  script.Command(command, std::move(args));
  task = std::make_unique<ScriptTask>();
  return task->Load(script) ? task->Run(0) : -100;
}

// Gives variable var these dimensions, as a declaration does before the
// variable's Init call.
inline void SetDimensions(int32_t var, const std::vector<int32_t>& dims) {
  VariableRecord* r = g_Variables[var];
  r->mDimensionCount = static_cast<int8_t>(dims.size());
  for (int32_t& d : r->mDimensions) d = 0;
  for (size_t k = 0; k < dims.size(); ++k) r->mDimensions[k] = dims[k];
}

// An argument naming variable var (element 0, or the whole array).
inline fixture::ArgDesc VarArg(uint8_t id, char sigil, int32_t var) {
  return fixture::ExprArg(id, fixture::VarExpr(sigil, static_cast<uint16_t>(var)));
}

inline void LoadCommandDefs(const fixture::CommandDefsFile& defs) {
  std::vector<uint8_t> image = fixture::WriteCommandDefs(defs);
  ASSERT_EQ(LoadCommandTableFromImage(image.data(), image.size()), 0);
  BindVariableCommands();
}

// Error texts that show every argument, so tests can read what a report named.
inline void LoadShowingErrorTexts(const std::vector<uint32_t>& codes) {
  std::vector<fixture::ErrorTextDesc> descs;
  for (uint32_t c : codes) descs.push_back({c, std::to_string(c) + "|%s|%s|%d|%d|%d"});
  ASSERT_EQ(ParseErrorTexts(fixture::WriteErrorTable(descs)), 0);
}

inline std::vector<uint32_t> ReportedCodes() {
  std::vector<uint32_t> codes;
  for (const ErrorReportRecord& r : GetErrorReportLog()) codes.push_back(r.mCode);
  return codes;
}

// The composed text of the last report without its location block.
inline std::string LastReportBody() {
  const auto& log = GetErrorReportLog();
  if (log.empty()) return {};
  const std::string& t = log.back().mText;
  size_t at = t.rfind("\n\n");
  return at == std::string::npos ? t : t.substr(at + 2);
}

}  // namespace orv::test
