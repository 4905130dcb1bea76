// The verdict lines every side-by-side benchmark program ends with, in one
// form for all of bench/:
//
//   ratio <what>: <ours / peer>x (goal <= <n>)      (or >=, or "no goal")
//
// Each benchmark's time is the fastest of its repetitions (wall-clock time
// per iteration): on a shared machine the fastest run is the one least
// disturbed by other work. A peer is another benchmark of the same program,
// or a fixed time budget where the goal is a time.
//
// Use: list the ratios, then end main with
//   return orv::bench::RunWithRatios(argc, argv, ratios);
// Benchmarks are named by function and arguments, as Google Benchmark shows
// them ("BM_Kernel/set:3/isa:1", "BM_Present/bilinear/4"), without the
// "real_time" or "repeats" suffixes.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "shell/startup.h"

namespace orv::bench {

enum class Goal { AT_MOST, AT_LEAST, NONE };

struct Ratio {
  std::string mWhat;
  std::string mOurs;
  std::string mPeer;           // empty: the peer is mBudgetSeconds
  Goal mGoal = Goal::NONE;
  double mLimit = 0;
  double mBudgetSeconds = 0;
};

// ours / peer, both benchmarks of this program.
inline Ratio Compare(std::string what, std::string ours, std::string peer, Goal goal, double limit) {
  return Ratio{std::move(what), std::move(ours), std::move(peer), goal, limit, 0};
}

// ours / a time budget, for goals stated as a time ("under 4 ms"): at most 1.
inline Ratio WithinBudget(std::string what, std::string ours, double budgetSeconds) {
  return Ratio{std::move(what), std::move(ours), std::string(), Goal::AT_MOST, 1.0, budgetSeconds};
}

// Shows each benchmark once per repetition set (its fastest run as "_best",
// then the median and the spread) and keeps the fastest time per name.
class BestOfReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, so that a saved report reads plainly.
  BestOfReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    if (runs.empty()) return;
    std::vector<Run> shown;
    if (runs.front().run_type == Run::RT_Aggregate) {
      // The aggregates of a repetition set, after its runs.
      auto it = mBest.find(NameOf(runs.front()));
      if (it != mBest.end()) {
        Run best = it->second.mRun;
        best.run_type = Run::RT_Aggregate;
        best.aggregate_name = "best";
        best.aggregate_unit = benchmark::kTime;
        shown.push_back(best);
      }
      for (const Run& run : runs) {
        if (run.aggregate_name == "median" || run.aggregate_name == "cv") shown.push_back(run);
      }
      ConsoleReporter::ReportRuns(shown);
      return;
    }
    const Run* failed = nullptr;
    for (const Run& run : runs) {
      if (run.error_occurred) {
        if (!failed) failed = &run;
        continue;
      }
      if (run.iterations <= 0) continue;
      const std::string name = NameOf(run);
      const double perIteration = run.real_accumulated_time / static_cast<double>(run.iterations);
      auto it = mBest.find(name);
      if (it == mBest.end() || perIteration < it->second.mSeconds) mBest[name] = Best{perIteration, run};
    }
    // One run has no aggregates to follow; a failure is shown once.
    if (runs.size() == 1) {
      ConsoleReporter::ReportRuns(runs);
    } else if (failed) {
      ConsoleReporter::ReportRuns({*failed});
    }
  }

  // Seconds per iteration of the fastest run, or a negative number.
  double BestSeconds(const std::string& name) const {
    auto it = mBest.find(name);
    return it == mBest.end() ? -1.0 : it->second.mSeconds;
  }

  void PrintRatio(const Ratio& r) const {
    const double ours = BestSeconds(r.mOurs);
    const double peer = r.mPeer.empty() ? r.mBudgetSeconds : BestSeconds(r.mPeer);
    char goal[48];
    if (r.mGoal == Goal::NONE) {
      std::snprintf(goal, sizeof goal, "no goal");
    } else {
      std::snprintf(goal, sizeof goal, "goal %s %g", r.mGoal == Goal::AT_MOST ? "<=" : ">=", r.mLimit);
    }
    if (ours <= 0 || peer <= 0) {
      std::printf("ratio %s: not measured (%s)\n", r.mWhat.c_str(), goal);
    } else {
      std::printf("ratio %s: %.3fx (%s)\n", r.mWhat.c_str(), ours / peer, goal);
    }
  }

 private:
  struct Best {
    double mSeconds;
    Run mRun;
  };
  static std::string NameOf(const Run& run) {
    std::string name = run.run_name.function_name;
    if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
    return name;
  }
  std::map<std::string, Best> mBest;
};

// Runs the benchmarks the command line selects, each `repetitions` times
// interleaved with the others unless the command line says otherwise, then
// prints the ratio lines. Notes (one line each) follow the ratios.
inline int RunWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios, int repetitions = 5,
                         const std::vector<std::string>& notes = {}) {
  // The benchmarks reach the layers and the runtime without the start,
  // which binds their upward calls.
  InstallEngineSeams();
  std::vector<char*> args(argv, argv + argc);
  bool repetitionsGiven = false;
  bool interleavingGiven = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0) repetitionsGiven = true;
    if (std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 39) == 0) interleavingGiven = true;
  }
  std::string repetitionFlag = "--benchmark_repetitions=" + std::to_string(repetitions);
  std::string interleaveFlag = "--benchmark_enable_random_interleaving=true";
  if (!repetitionsGiven) args.push_back(repetitionFlag.data());
  // Interleaving spreads a burst of load elsewhere over all benchmarks
  // instead of letting it fall on one side of a ratio.
  if (!interleavingGiven) args.push_back(interleaveFlag.data());
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  BestOfReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::fflush(stdout);
  for (const std::string& note : notes) std::printf("note: %s\n", note.c_str());
  for (const Ratio& r : ratios) reporter.PrintRatio(r);
  std::fflush(stdout);
  benchmark::Shutdown();
  return 0;
}

}  // namespace orv::bench
