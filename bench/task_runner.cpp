// The task runner's command loop and the tree lookups that every named
// command makes, each beside its lower bound: a bare loop of indirect calls
// through the same handler array, and a scan that compares names only. No
// goal is set for these; the ratio lines show the distance to the bound.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/engine_state.h"
#include "runtime/command_table.h"
#include "runtime/task.h"
#include "runtime/tree.h"
#include "ratio.h"

namespace {

using namespace orv;

// Each turn runs this many commands per task, so a run of N tasks makes N × 1024 handler calls, as
// BM_BareIndirectCalls does for the same argument.
constexpr int COMMANDS_PER_TURN = 1024;
// Bumped by every handler call; BM_BareIndirectCalls passes it to DoNotOptimize so the calls are
// not dropped as dead code.
int64_t s_counter = 0;
int32_t Count() {
  ++s_counter;
  return 0;
}
// Its -1 reads as 255 once cast to uint8_t, the nonzero result that ends the bare loop; it sits in
// the last slot, so every turn still makes all 1024 calls.
int32_t CountAndStop() {
  ++s_counter;
  return -1;
}

// A root with one child node per task, each holding a task context that shares the same two
// handler arrays; the vectors must outlive the tasks, which point into their data.
struct Tasks {
  NamedNode root;
  std::vector<CommandHandler> handlers;
  std::vector<CommandHandler> steps;
  explicit Tasks(int taskCount) {
    handlers.assign(COMMANDS_PER_TURN, &Count);
    handlers.back() = &CountAndStop;
    steps.assign(COMMANDS_PER_TURN, &StepCommand);
    for (int i = 0; i < taskCount; ++i) {
      NamedNode* node = CreateNamedNode(&root, ("task" + std::to_string(i)).c_str(), i, 0);
      TaskContext* task = CreateTaskContext(node);
      task->mHandlerArrays[0] = steps.data();
      task->mHandlerArrays[1] = handlers.data();
      task->mCommandCount = COMMANDS_PER_TURN;
    }
  }
  ~Tasks() {
    // Each child is unlinked before its payload, taken as its TaskContext, and the node itself are
    // freed.
    while (NamedNode* n = root.mFirstChild) {
      UnlinkNode(n);
      FreeTaskContext(static_cast<TaskContext*>(n->mPayload));
      FreeNamedNode(n);
    }
  }
  // Sets every task back to its first command, so each iteration runs the same 1024 commands
  // again.
  void Rewind() {
    for (NamedNode* n = root.mFirstChild; n; n = n->mNext) static_cast<TaskContext*>(n->mPayload)->mProgramCounter = 0;
  }
};

void BM_RunTaskTree(benchmark::State& state) {
  // The engine is reset before the tasks are built, so earlier state does not leak into this run.
  ResetEngineForTest();
  Tasks tasks(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    tasks.Rewind();
    ++g_TaskTick;
    RunTaskTree(&tasks.root);
  }
  // For example, 64 tasks give 64 × 1024 = 65536 commands per iteration.
  state.SetItemsProcessed(state.iterations() * state.range(0) * COMMANDS_PER_TURN);
}
BENCHMARK(BM_RunTaskTree)->Arg(1)->Arg(64);

void BM_BareIndirectCalls(benchmark::State& state) {
  std::vector<CommandHandler> handlers(COMMANDS_PER_TURN, &Count);
  handlers.back() = &CountAndStop;
  for (auto _ : state) {
    for (int64_t t = 0; t < state.range(0); ++t) {
      for (int p = 0; p < COMMANDS_PER_TURN; ++p) {
        if (static_cast<uint8_t>(handlers[static_cast<size_t>(p)]()) != 0) break;
      }
    }
    benchmark::DoNotOptimize(s_counter);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * COMMANDS_PER_TURN);
}
BENCHMARK(BM_BareIndirectCalls)->Arg(1)->Arg(64);

struct Layers {
  NamedNode root;
  explicit Layers(int count) {
    // Makes the "W0" folder first; the layers below are then made inside it by path.
    CreateNamedNode(&root, "W0", 1, 1);
    for (int i = 0; i < count; ++i) CreateNamedNode(&root, ("W0/layer" + std::to_string(i)).c_str(), i, 0);
  }
  ~Layers() { Free(&root); }
  // Frees children depth-first, each subtree before its own node, until the node has no children
  // left.
  static void Free(NamedNode* node) {
    while (NamedNode* n = node->mFirstChild) {
      Free(n);
      UnlinkNode(n);
      FreeNamedNode(n);
    }
  }
};

void BM_ResolveAndFind(benchmark::State& state) {
  ResetEngineForTest();
  const int count = static_cast<int>(state.range(0));
  Layers layers(count);
  // The last of count siblings, for example "layer15" among 16, so a front-to-back search meets
  // every sibling.
  const std::string name = "layer" + std::to_string(count - 1);  // the last sibling
  char path[NODE_PATH_BUFFER];
  for (auto _ : state) {
    const int32_t folder = ResolveNodePath(path, name.c_str(), "W0", 0);
    benchmark::DoNotOptimize(FindNodeByPath(&layers.root, path, folder));
  }
}
BENCHMARK(BM_ResolveAndFind)->Arg(16)->Arg(256);

void BM_NameCompareScan(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back("layer" + std::to_string(i));
  const std::string name = names.back();
  for (auto _ : state) {
    const std::string* hit = nullptr;
    for (const std::string& n : names) {
      // Compares sizes first and bytes only on a match, which is the least a name lookup can do.
      if (n.size() == name.size() && std::memcmp(n.data(), name.data(), n.size()) == 0) {
        hit = &n;
        break;
      }
    }
    benchmark::DoNotOptimize(hit);
  }
}
BENCHMARK(BM_NameCompareScan)->Arg(16)->Arg(256);

}  // namespace

int main(int argc, char** argv) {
  using namespace orv::bench;
  const std::vector<Ratio> ratios = {
      Compare("task runner, 1 task / bare indirect calls", "BM_RunTaskTree/1", "BM_BareIndirectCalls/1", Goal::NONE, 0),
      Compare("task runner, 64 tasks / bare indirect calls", "BM_RunTaskTree/64", "BM_BareIndirectCalls/64", Goal::NONE,
              0),
      Compare("resolve and find among 16 / name compare scan", "BM_ResolveAndFind/16", "BM_NameCompareScan/16",
              Goal::NONE, 0),
      Compare("resolve and find among 256 / name compare scan", "BM_ResolveAndFind/256", "BM_NameCompareScan/256",
              Goal::NONE, 0),
  };
  return RunWithRatios(argc, argv, ratios);
}
