// The interpreter beside Lua 5.4 on the same loop:
//
//   for n iterations:
//     i += 1
//     x = i * 3 + 7
//     if x % 2 == 0 then sum += x / 2 else sum -= 1 end
//
// The engine runs it as a compiled script through the real task runner
// (declarations, LOOP, two assignments, IF / ELSE / ELSE-IF marker / END IF,
// LOOP END); Lua runs the same source, once with locals and once with
// globals (the engine's variables are global storage). Both are reported per
// source statement (four per iteration: two assignments, the if, and the
// assignment of the branch taken), and the ratios are printed at the end
// (goal: within 5x of Lua with locals). The engine's run also counts heap
// allocations made while it runs.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "ratio.h"

#include "common/engine_state.h"
#include "fixture/commands.h"
#include "fixture/expr.h"
#include "fixture/script.h"
#include "runtime/command_table.h"
#include "runtime/control_flow.h"
#include "runtime/errors.h"
#include "runtime/expr.h"
#include "runtime/script.h"
#include "runtime/task.h"
#include "runtime/tree.h"
#include "runtime/variables.h"

#ifdef ORVANE_HAVE_LUA
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#endif

namespace {

using namespace orv;
using fixture::Expr;
using fixture::ExprArg;
using fixture::IntExpr;
using fixture::SIGIL_INT;
using fixture::TargetArg;

constexpr int64_t LOOP_COUNT = 1000;
constexpr int SOURCE_STATEMENTS = 4;  // per iteration
constexpr int COMMANDS_PER_ITERATION = 7;  // two assignments, IF, two of the branch, END IF, LOOP END
constexpr uint16_t VAR_I = 1000, VAR_SUM = 1001, VAR_X = 1002;
constexpr int LOOP_COMMAND = 3;

std::vector<uint8_t> Var(uint16_t v) { return Expr().Var(SIGIL_INT, v); }

fixture::ScriptBuilder LoopScript() {
  fixture::ScriptBuilder b;
  b.Command(CMD_DECLARE_INT, {ExprArg(0, Var(VAR_I)), ExprArg(1, IntExpr(0))});    // 0
  b.Command(CMD_DECLARE_INT, {ExprArg(0, Var(VAR_SUM)), ExprArg(1, IntExpr(0))});  // 1
  b.Command(CMD_DECLARE_INT, {ExprArg(0, Var(VAR_X)), ExprArg(1, IntExpr(0))});    // 2
  b.Command(CMD_LOOP, {ExprArg(0, IntExpr(LOOP_COUNT)), TargetArg(1, 12)});         // 3
  b.Command(CMD_ASSIGN, {ExprArg(0, Var(VAR_I), 1, 1), ExprArg(1, IntExpr(1))});   // 4: i += 1
  b.Command(CMD_ASSIGN, {ExprArg(0, Var(VAR_X)),                                     // 5: x = i * 3 + 7
                         ExprArg(1, Expr().IntVar(VAR_I).Int(3).Mul().Int(7).Add())});
  b.Command(CMD_IF, {ExprArg(0, Expr().IntVar(VAR_X).Int(2).Mod().Int(0).Eq()),     // 6
                     TargetArg(1, 9), TargetArg(2, 11)});
  b.Command(CMD_ASSIGN, {ExprArg(0, Var(VAR_SUM), 1, 1),                             // 7: sum += x / 2
                         ExprArg(1, Expr().IntVar(VAR_X).Int(2).Div())});
  b.Command(CMD_ELSE);                                                               // 8
  b.Command(CMD_ELSE_IF);                                                            // 9: else branch
  b.Command(CMD_ASSIGN, {ExprArg(0, Var(VAR_SUM), 1, 2), ExprArg(1, IntExpr(1))});  // 10: sum -= 1
  b.Command(CMD_END_IF);                                                             // 11
  b.Command(CMD_LOOP_END);                                                           // 12
  b.Command(CMD_WAIT, {ExprArg(0, IntExpr(1))});                                     // 13: ends the turn
  return b;
}

struct Engine {
  NamedNode* mRoot = nullptr;
  TaskContext* mTask = nullptr;
  bool mReady = false;

  void SetUp() {
    ResetEngineForTest();
    const auto key = fixture::ScriptKeyBytes();
    std::memcpy(g_ScriptKey, key.data(), 4);
    std::vector<uint8_t> defs = fixture::WriteCommandDefs(fixture::DefaultCommandDefs());
    if (LoadCommandTableFromImage(defs.data(), defs.size()) != 0) return;
    BindVariableCommands();
    BindControlFlowCommands();
    if (CreateVariableTable(VAR_X + 1) != 0) return;
    ScriptRecord* record = BuildScriptRecord(LoopScript().Build(), "bench.obn");
    if (!record) return;
    g_Scripts.assign(1, record);
    mRoot = new NamedNode();
    mRoot->mPayload = new TaskContext();
    NamedNode* node = CreateNamedNode(mRoot, "bench", 1, 0);
    mTask = CreateTaskContext(node);
    if (!mTask || !SwitchTaskScript(mTask, 0)) return;
    mTask->mProgramCounter = 0;
    RunPass();  // the declarations and a first loop
    // i = n, sum: even x for odd i adds x / 2, odd x for even i takes 1.
    int64_t expected = 0;
    for (int64_t i = 1; i <= LOOP_COUNT; ++i) {
      int64_t x = i * 3 + 7;
      expected += x % 2 == 0 ? x / 2 : -1;
    }
    mReady = GetErrorReportLog().empty() && GetIntElement(VAR_I, 0) == LOOP_COUNT &&
             GetIntElement(VAR_SUM, 0) == expected && mTask->mProgramCounter == 14;
  }

  void RunPass() {
    mTask->mWaitFrames = 0;
    ++g_TaskTick;
    RunTaskTree(mRoot);
  }

  // One benchmark iteration: the loop again from its LOOP command.
  void RunLoop() {
    mTask->mProgramCounter = LOOP_COMMAND;
    RunPass();
  }
};

Engine& TheEngine() {
  static Engine engine;
  if (!engine.mTask) engine.SetUp();
  return engine;
}

void SetStatementCounters(benchmark::State& state) {
  const double statements = static_cast<double>(state.iterations()) * LOOP_COUNT * SOURCE_STATEMENTS;
  state.counters["per_stmt"] = benchmark::Counter(statements, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EngineLoop(benchmark::State& state) {
  Engine& e = TheEngine();
  if (!e.mReady) {
    state.SkipWithError("the loop script did not run as expected");
    return;
  }
  const uint64_t allocationsBefore = bench::HeapAllocationCount();
  for (auto _ : state) e.RunLoop();
#if ORVANE_BENCH_COUNTS_ALLOCATIONS
  state.counters["allocs_per_iter"] = benchmark::Counter(
      static_cast<double>(bench::HeapAllocationCount() - allocationsBefore) / static_cast<double>(state.iterations()));
#else
  (void)allocationsBefore;
#endif
  SetStatementCounters(state);
  const double commands = static_cast<double>(state.iterations()) * LOOP_COUNT * COMMANDS_PER_ITERATION;
  state.counters["per_command"] = benchmark::Counter(commands, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
#define ORVANE_BENCH(fn) BENCHMARK(fn)

ORVANE_BENCH(BM_EngineLoop);

// Where the time goes: one evaluation alone, without a command around it.
void BM_EvalLiteral(benchmark::State& state) {
  Engine& e = TheEngine();
  const std::vector<uint8_t> expr = IntExpr(1);
  for (auto _ : state) benchmark::DoNotOptimize(EvalInt(expr.data(), static_cast<uint32_t>(expr.size())));
  (void)e;
}
ORVANE_BENCH(BM_EvalLiteral);

void BM_EvalArithmetic(benchmark::State& state) {
  Engine& e = TheEngine();
  const std::vector<uint8_t> expr = Expr().IntVar(VAR_I).Int(3).Mul().Int(7).Add();
  for (auto _ : state) benchmark::DoNotOptimize(EvalInt(expr.data(), static_cast<uint32_t>(expr.size())));
  (void)e;
}
ORVANE_BENCH(BM_EvalArithmetic);

void BM_EvalRealArithmetic(benchmark::State& state) {
  Engine& e = TheEngine();
  const std::vector<uint8_t> expr = Expr().IntVar(VAR_I).Int(3).Mul().Int(7).Add();
  for (auto _ : state) benchmark::DoNotOptimize(EvalReal(expr.data(), static_cast<uint32_t>(expr.size())));
  (void)e;
}
ORVANE_BENCH(BM_EvalRealArithmetic);

#ifdef ORVANE_HAVE_LUA
const char* LUA_LOCALS = R"(
return function(n)
  local i, sum, x = 0, 0, 0
  for _ = 1, n do
    i = i + 1
    x = i * 3 + 7
    if x % 2 == 0 then sum = sum + x // 2 else sum = sum - 1 end
  end
  return sum
end)";

const char* LUA_GLOBALS = R"(
i, sum, x = 0, 0, 0
return function(n)
  for _ = 1, n do
    i = i + 1
    x = i * 3 + 7
    if x % 2 == 0 then sum = sum + x // 2 else sum = sum - 1 end
  end
  return sum
end)";

void RunLua(benchmark::State& state, const char* source) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_dostring(L, source) != LUA_OK) {
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return;
  }
  const int fn = luaL_ref(L, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
    lua_pushinteger(L, LOOP_COUNT);
    lua_call(L, 1, 1);
    benchmark::DoNotOptimize(lua_tointeger(L, -1));
    lua_pop(L, 1);
  }
  lua_close(L);
  SetStatementCounters(state);
}

void BM_LuaLocals(benchmark::State& state) { RunLua(state, LUA_LOCALS); }
void BM_LuaGlobals(benchmark::State& state) { RunLua(state, LUA_GLOBALS); }
ORVANE_BENCH(BM_LuaLocals);
ORVANE_BENCH(BM_LuaGlobals);
#endif

}  // namespace

int main(int argc, char** argv) {
  using namespace orv::bench;
  // Per iteration both run the same 1000 rounds of the same four statements,
  // so the ratio of iteration times is the ratio per statement.
  const std::vector<Ratio> ratios = {
      Compare("interpreter / Lua 5.4 locals, per statement", "BM_EngineLoop", "BM_LuaLocals", Goal::AT_MOST, 5.0),
      Compare("interpreter / Lua 5.4 globals, per statement", "BM_EngineLoop", "BM_LuaGlobals", Goal::NONE, 0),
  };
  return RunWithRatios(argc, argv, ratios, 7);
}
