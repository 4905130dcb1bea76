// Starting a program (command 21's run, an editor, xdg-open): the time the
// starting thread spends until /bin/true has taken over its process, from
// this small engine and from the same engine holding 450 MB more, every page
// of it touched as a game's pictures and sounds would be. A start that copied
// the engine would cost in proportion to what it holds. Then running a
// program and waiting for its end (command 21's run and wait) beside the
// bare posix_spawn and waitpid of the same program: a wait that woke only
// now and then would add its period to every run.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <cstring>

#include "platform/process.h"
#include "ratio.h"

namespace {

void BM_Start(benchmark::State& state) {
  const size_t extra = static_cast<size_t>(state.range(0)) << 20;
  void* held = nullptr;
  if (extra > 0) {
    held = mmap(nullptr, extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (held == MAP_FAILED) {
      state.SkipWithError("cannot hold the memory");
      return;
    }
    std::memset(held, 1, extra);
  }
  for (auto _ : state) {
    if (!orv::PlatformShellExecute("/bin/true", "")) {
      state.SkipWithError("the program did not start");
      break;
    }
  }
  if (held != nullptr) munmap(held, extra);
}
BENCHMARK(BM_Start)->ArgName("held_mb")->Arg(0)->Arg(450)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RunAndWait(benchmark::State& state) {
  for (auto _ : state) {
    if (!orv::PlatformOpenFile("/bin/true", "", true)) {
      state.SkipWithError("the program did not start");
      break;
    }
  }
}
BENCHMARK(BM_RunAndWait)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PosixSpawnAndWait(benchmark::State& state) {
  char program[] = "/bin/true";
  char* const argv[] = {program, nullptr};
  for (auto _ : state) {
    pid_t pid = -1;
    int status = 0;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid) {
      state.SkipWithError("the program did not start");
      break;
    }
  }
}
BENCHMARK(BM_PosixSpawnAndWait)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  using namespace orv::bench;
  return RunWithRatios(argc, argv,
                       {Compare("start from an engine holding 450 MB more / from a small one", "BM_Start/held_mb:450",
                                "BM_Start/held_mb:0", Goal::AT_MOST, 1.5),
                        Compare("run and wait / posix_spawn and waitpid", "BM_RunAndWait", "BM_PosixSpawnAndWait",
                                Goal::AT_MOST, 1.5)});
}
