// Movies: decoding a 1280x720 H.264 movie (MPEG-2 where this libavcodec has
// no H.264 encoder to make one) and converting every picture to BGRA through
// the engine's player, beside the ffmpeg program doing the same
// ("-pix_fmt bgra -f null") with the same decoder thread count; pictures per
// second at 720p and 1080p; and the share of one core a real-time playback
// of the 720p movie costs. Ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "alloc_count.h"
#include "ratio.h"
#include "fixture/files.h"
#include "fixture/movies.h"
#include "platform/movie.h"

extern char** environ;

using namespace orv;
namespace fx = orv::fixture;

namespace {

constexpr int FPS = 30;
constexpr int FRAMES = 300;  // ten seconds: the peer's start-up stays small beside it

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

fx::MovieKind Kind() {
  return fx::MovieKindAvailable(fx::MovieKind::MP4_H264) ? fx::MovieKind::MP4_H264 : fx::MovieKind::MPEG2_PROGRAM;
}

const std::filesystem::path& Folder() {
  static const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("orvane-bench-movie-" + std::to_string(getpid()));
  return folder;
}

// The movie of a height (720 or 1080), made once per run.
const std::string& MovieOf(int height) {
  static std::string paths[2];
  std::string& path = paths[height == 1080 ? 1 : 0];
  if (!path.empty()) return path;
  const std::filesystem::path& folder = Folder();
  std::filesystem::create_directories(folder);
  fx::MovieDesc desc;
  desc.mKind = Kind();
  desc.mWidth = height * 16 / 9;
  desc.mHeight = height;
  desc.mFps = FPS;
  desc.mFrames = FRAMES;
  desc.mToneHz = 440;
  desc.mBitRate = height == 1080 ? 8000000 : 4000000;
  // Grain keeps the decoder busy as camera pictures do; bars alone would
  // leave only the conversion to measure.
  desc.mGrain = 12;
  path = (folder / ("movie" + std::to_string(height) + ".mp4")).string();
  fx::WriteFileBytes(path, fx::MakeMovie(desc));
  return path;
}

// 720p and 1080p, each on 1 and 4 decoder threads, timed once per repetition.
void EachSizeAndThreads(benchmark::internal::Benchmark* b) {
  b->ArgNames({"res", "threads"});
  for (int height : {720, 1080})
    for (int threads : {1, 4}) b->Args({height, threads});
  b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
}

void BM_Ours(benchmark::State& state) {
  const std::string& path = MovieOf(static_cast<int>(state.range(0)));
  const int32_t threads = static_cast<int32_t>(state.range(1));
  int64_t pictures = 0;
  // Heap blocks taken between the tenth picture and the last, per picture:
  // the demuxer's packet buffers and the decoder's own, none of the player's.
  uint64_t atTenth = 0;
  uint64_t atLast = 0;
  for (auto _ : state) {
    const double start = WallSeconds();
    pictures = PlatformMovieDecodeAll(path, 0, 0, threads, [&](const PlatformMoviePicture& p) {
      benchmark::DoNotOptimize(p.mPixels[0]);
      if (p.mNumber == 10) atTenth = bench::HeapAllocationCount();
      atLast = bench::HeapAllocationCount();
      return true;
    });
    state.SetIterationTime(WallSeconds() - start);
  }
  if (pictures != FRAMES) state.SkipWithError("the movie did not decode whole");
  state.counters["fps"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsIterationInvariantRate);
  if (ORVANE_BENCH_COUNTS_ALLOCATIONS && pictures > 11)
    state.counters["allocs_per_picture"] = static_cast<double>(atLast - atTenth) / static_cast<double>(pictures - 11);
}
BENCHMARK(BM_Ours)->Apply(EachSizeAndThreads);

void BM_FfmpegNull(benchmark::State& state) {
  const std::string& path = MovieOf(static_cast<int>(state.range(0)));
  const std::string threads = std::to_string(state.range(1));
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error", "-threads", threads, "-i", path,
                                   "-an",    "-threads", threads,    "-pix_fmt", "bgra",  "-f", "null", "-"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    const double start = WallSeconds();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("no ffmpeg program");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    state.SetIterationTime(WallSeconds() - start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("ffmpeg failed");
  }
  state.counters["fps"] = benchmark::Counter(FRAMES, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FfmpegNull)->Apply(EachSizeAndThreads);

// Three seconds of the 720p movie played in real time (no sound device: the
// millisecond clock leads), its pictures taken at 60 frames per second as
// the frame step takes them; the time is the CPU time spent, so time per
// wall second is the share of one core.
void BM_RealTimePlayback720(benchmark::State& state) {
  const std::string& path = MovieOf(720);
  constexpr double SECONDS = 3.0;
  for (auto _ : state) {
    PlatformMovieOpenArgs args;
    args.mHostPath = path;
    args.mOutWidth = 1280;
    args.mOutHeight = 720;
    const double cpu = CpuSeconds();
    const double start = WallSeconds();
    PlatformMovie* movie = PlatformMovieOpen(args);
    if (!movie) {
      state.SkipWithError("the movie did not open");
      break;
    }
    int64_t shown = 0;
    PlatformMoviePicture p;
    while (WallSeconds() - start < SECONDS) {
      if (PlatformMovieTakePicture(movie, &p) && p.mFresh) ++shown;
      std::this_thread::sleep_for(std::chrono::microseconds(16667));
    }
    PlatformMovieClose(movie);
    const double used = CpuSeconds() - cpu;
    state.SetIterationTime(used / SECONDS);
    state.counters["core_share"] = used / SECONDS;
    state.counters["pictures_shown"] = static_cast<double>(shown);
  }
}
BENCHMARK(BM_RealTimePlayback720)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  using namespace orv::bench;
  // The player is the engine's media plugin, which lies in the build folder.
  setenv("ORVANE_TEST", "1", 0);
  setenv("ORVANE_TEST_PLUGIN_DIR", ORVANE_BUILD_FOLDER, 0);
  const char* codec = Kind() == fx::MovieKind::MP4_H264 ? "H.264" : "MPEG-2";
  const std::vector<Ratio> ratios = {
      Compare(std::string("720p ") + codec + " to BGRA, 1 thread, vs ffmpeg -f null", "BM_Ours/res:720/threads:1",
              "BM_FfmpegNull/res:720/threads:1", Goal::AT_MOST, 1.10),
      Compare(std::string("720p ") + codec + " to BGRA, 4 threads, vs ffmpeg -f null", "BM_Ours/res:720/threads:4",
              "BM_FfmpegNull/res:720/threads:4", Goal::AT_MOST, 1.10),
      Compare(std::string("1080p ") + codec + " to BGRA, 1 thread, vs ffmpeg -f null", "BM_Ours/res:1080/threads:1",
              "BM_FfmpegNull/res:1080/threads:1", Goal::NONE, 0),
      Compare(std::string("1080p ") + codec + " to BGRA, 4 threads, vs ffmpeg -f null", "BM_Ours/res:1080/threads:4",
              "BM_FfmpegNull/res:1080/threads:4", Goal::NONE, 0),
  };
  const std::vector<std::string> notes = {
      "fps counters: pictures decoded and converted per second; core_share: CPU seconds per second of real-time "
      "720p playback (1.0 = one core); the peer's time includes its process start"};
  const int result = RunWithRatios(argc, argv, ratios, 5, notes);
  std::error_code ec;
  std::filesystem::remove_all(Folder(), ec);
  return result;
}
