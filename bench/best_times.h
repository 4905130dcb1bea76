#pragma once
// What the side-by-side benchmarks share: the fastest time of each benchmark
// over its repetitions (on a busy machine the fastest run is the one least
// disturbed), and the default of five interleaved repetitions.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace orv::bench {

class BestTimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        const std::string name = run.run_name.function_name;
        const double t = run.GetAdjustedRealTime();
        auto it = mTimes.find(name);
        if (it == mTimes.end() || t < it->second) mTimes[name] = t;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The fastest time per iteration of a benchmark (in its own unit), or -1.
  double Best(const std::string& name) const {
    auto it = mTimes.find(name);
    return it == mTimes.end() ? -1 : it->second;
  }
  // ours / peer of the fastest times, or -1 when either is missing.
  double Ratio(const std::string& ours, const std::string& peer) const {
    const double o = Best(ours);
    const double p = Best(peer);
    return o < 0 || p <= 0 ? -1 : o / p;
  }

 private:
  std::map<std::string, double> mTimes;
};

// Initialises Google Benchmark; unless told otherwise each benchmark runs
// five times, interleaved with the others, so that a burst of load elsewhere
// does not fall on one side.
inline void InitializeWithRepetitions(int argc, char** argv) {
  static std::vector<char*> args;
  args.assign(argv, argv + argc);
  bool repetitionsGiven = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0) repetitionsGiven = true;
  }
  static char repetitions[] = "--benchmark_repetitions=5";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  if (!repetitionsGiven) {
    args.push_back(repetitions);
    args.push_back(interleave);
  }
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
}

}  // namespace orv::bench
