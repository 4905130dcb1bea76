// Sound: 16 streaming Ogg channels (44.1 kHz stereo, each with its own
// volume, pan and frequency) through the engine's sound thread and mixer,
// beside SDL_mixer playing the same 16 files with the same volumes and pans;
// the mixing step's cost for 16 channels per 10 ms of audio; the Ogg refill
// path beside vorbisfile decoding the same file straight through; and what
// a script waits for when it loads and plays 8 WAV files in one frame.
// Ratios are printed at the end.
//
// SDL_mixer has no per-channel rate: its chunks are converted to the
// device's format and rate once, at load. Only the engine's run at the files'
// rate does the same work, so that is the like-for-like line; the run with
// each channel's own rate shows what the rate changes cost on top.
//
// Both decode with vorbisfile. SDL_mixer decodes each file once, whole, at
// load, and keeps it decoded; the engine streams, so by the end of the run it
// has decoded up to a second more of each file than was heard (its first two
// halves at the start): about 9 % more packets in SECONDS of playback.
//
// Both sides run in a process of their own, forked from this one before
// either side started, on SDL's disk driver writing to /dev/null at the pace
// of real playback (no thread spinning flat out), for SECONDS of playback.
// Each run reads one measure:
// - the whole process's CPU per second of audio, load included: decoding
//   (streamed by the engine, at load by SDL_mixer), mixing, the engine's
//   sound thread passes (fades, positions, refills) and SDL's device loop.
//   This is what a player pays; the goals are on it.
// - the whole process's peak resident memory (VmHWM, reset when the process
//   starts its side), in MB, carried as milliseconds of manual time.
// - SDL's audio thread alone: the mixing callback plus SDL's own device loop,
//   which is most of it (a callback that only zero-fills costs several times
//   what the engine's mixing does there). Shown without a goal.
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <SDL_mixer.h>
#include <malloc.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine_runs.h"
#include "ratio.h"
#include "common/engine_state.h"
#include "fixture/files.h"
#include "fixture/sounds.h"
#include "fixture/commands.h"
#include "fixture/expr.h"
#include "fixture/script.h"
#include "platform/audio.h"
#include "platform/fs.h"
#include "runtime/command_table.h"
#include "runtime/file_search.h"
#include "runtime/script.h"
#include "runtime/task.h"
#include "runtime/tree.h"
#include "runtime/variables.h"
#include "sound/sound_channel.h"
#include "sound/sound_commands.h"
#include "sound/sound_thread.h"

namespace fx = orv::fixture;
using namespace orv;

namespace {

constexpr int CHANNELS = 16;
constexpr uint32_t RATE = 44100;
constexpr uint32_t SECONDS = 6;  // each file's length, and the audio played

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// CPU seconds used so far by SDL's audio threads (named "SDLAudio..."),
// from the scheduler's nanosecond count for each thread of this process.
double MixingThreadSeconds() {
  double seconds = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    char comm[32] = {};
    unsigned long long ns = 0;
    FILE* name = std::fopen((task.path() / "comm").c_str(), "r");
    FILE* stat = std::fopen((task.path() / "schedstat").c_str(), "r");
    if (name && stat && std::fgets(comm, sizeof comm, name) && std::strncmp(comm, "SDLAudio", 8) == 0 &&
        std::fscanf(stat, "%llu", &ns) == 1) {
      seconds += ns * 1e-9;
    }
    if (name) std::fclose(name);
    if (stat) std::fclose(stat);
  }
  return seconds;
}

enum Measure { WHOLE_PROCESS = 0, MIXING_THREAD = 1, PEAK_MEMORY = 2 };

// Runs one side in a child process, so that neither side's memory or
// threads are left in the other's measure; the child's value of the
// measure (CPU seconds per second of audio, or the peak in MB), or a
// negative number when it failed.
template <typename Side>
double MeasureInChild(int measure, Side side) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    close(pipeFds[0]);
    // The heap the benchmarks before this one freed goes back to the system,
    // so that both sides start from what this process holds, whatever ran
    // before; the peak from here on is the side's own on top of it.
    malloc_trim(0);
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", f);
      std::fclose(f);
    }
    double value = side(measure);
    if (value >= 0 && measure == PEAK_MEMORY) value = orv::bench::PeakResidentKb() / 1024.0 * 0.001;
    const ssize_t written = write(pipeFds[1], &value, sizeof value);
    _exit(written == sizeof value ? 0 : 1);
  }
  close(pipeFds[1]);
  double value = -1;
  if (read(pipeFds[0], &value, sizeof value) != sizeof value) value = -1;
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? value : -1;
}

struct Setting {
  int mVolume;     // 0..256
  int mPan;        // 0..512
  int mFrequency;  // 0..512
};
Setting SettingOf(int i) { return {96 + i * 10, 32 * i, 256 + (i % 5 - 2) * 12}; }

// The 16 files, made once: chords of two tones, a different pair for each.
const std::vector<std::vector<uint8_t>>& OggFiles() {
  static const std::vector<std::vector<uint8_t>> files = [] {
    std::vector<std::vector<uint8_t>> out;
    for (int i = 0; i < CHANNELS; ++i) {
      auto a = fx::MakeTone(220.0 + 30 * i, RATE, 2, SECONDS * 1000, 0.3, 0.7);
      const auto b = fx::MakeTone(330.0 + 45 * i, RATE, 2, SECONDS * 1000, 0.2, 1.2);
      for (size_t k = 0; k < a.size(); ++k) a[k] = static_cast<int16_t>(a[k] + b[k]);
      out.push_back(fx::MakeOgg(a, 2, RATE, 1 + i));
    }
    return out;
  }();
  return files;
}

// A game folder with the 16 files, and the engine's sound state on the null
// device.
struct EngineSound {
  std::filesystem::path mFolder;
  EngineSound() {
    mFolder = std::filesystem::temp_directory_path() / ("orvane-bench-sound-" + std::to_string(getpid()));
    std::filesystem::create_directories(mFolder);
    for (int i = 0; i < CHANNELS; ++i) fx::WriteFileBytes(mFolder / ("m" + std::to_string(i) + ".ogg"), OggFiles()[i]);
    PlatformSetGameFolder(mFolder.string());
    FillPathSpecialChars();
  }
  ~EngineSound() {
    std::error_code ec;
    std::filesystem::remove_all(mFolder, ec);
  }
  void Begin() {
    ResetEngineForTest();
    PlatformSetGameFolder(mFolder.string());
    FillPathSpecialChars();
    PlatformAudioOpenNull();
    g_DirectSound = 1;
    g_SoundEnabled = 1;
    CreateObjectTrees();
    InitSoundRequests();
  }
  void End() { DestroyObjectTrees(); }
};

EngineSound& Engine() {
  static EngineSound engine;
  return engine;
}

// SDL's disk driver at the pace of real playback, its output thrown away.
void UsePacedDiskDriver() {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  unsetenv("SDL_DISKAUDIODELAY");
}

// Sleeps through SECONDS of playback in steps of 20 ms, calling step after
// each; the CPU seconds used per second of playback, by the whole process
// since cpuStart or by the mixing thread during playback.
template <typename Step>
double PlayFor(int measure, double cpuStart, Step step) {
  const double mixingStart = MixingThreadSeconds();
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(SECONDS);
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    step();
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (measure == MIXING_THREAD) return (MixingThreadSeconds() - mixingStart) / wall;
  return (CpuSeconds() - cpuStart) / wall;
}

// The engine: load and start 16 channels on its own device, with a sound
// thread pass every 20 ms as the thread would make. With rates:1 each
// channel plays at its own frequency (rate conversion for most); with
// rates:0 all play at the files' rate, the work SDL_mixer does.
double RunEngine16Ogg(bool rates, int measure) {
  EngineSound& e = Engine();
  e.Begin();
  UsePacedDiskDriver();
  if (!PlatformAudioOpenDevice()) return -1;
  const double start = CpuSeconds();
  for (int i = 0; i < CHANNELS; ++i) {
    NamedNode* node = CreateNamedNode(g_SoundTreeRoot, ("S0/c" + std::to_string(i)).c_str(), 1, 0);
    SoundChannel* ch = NewSoundChannel(node);
    ch->mCodec = SOUND_CODEC_OGG;
    const Setting s = SettingOf(i);
    PostSoundRequest(node, SOUND_REQ_LOAD, 0, ("m" + std::to_string(i) + ".ogg").c_str());
    PostSoundRequest(node, SOUND_REQ_SET_PAN, s.mPan);
    PostSoundRequest(node, SOUND_REQ_SET_FREQUENCY, rates ? s.mFrequency : 256);
    PostSoundRequest(node, SOUND_REQ_SET_VOLUME, s.mVolume);
    PostSoundRequest(node, SOUND_REQ_PLAY, 0);
  }
  RunSoundPass();
  const double perSecond = PlayFor(measure, start, [] { RunSoundPass(); });
  e.End();
  PlatformAudioClose();
  return perSecond;
}

void BM_Engine16Ogg(benchmark::State& state) {
  for (auto _ : state) {
    const double value = MeasureInChild(static_cast<int>(state.range(1)),
                                        [&](int measure) { return RunEngine16Ogg(state.range(0) != 0, measure); });
    if (value < 0) {
      state.SkipWithError("the engine's side failed (no disk driver?)");
      return;
    }
    state.SetIterationTime(value);
  }
}
BENCHMARK(BM_Engine16Ogg)
    ->ArgNames({"rates", "measure"})
    ->Args({1, WHOLE_PROCESS})
    ->Args({0, WHOLE_PROCESS})
    ->Args({0, PEAK_MEMORY})
    ->Args({1, MIXING_THREAD})
    ->Args({0, MIXING_THREAD})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// SDL_mixer: the same files loaded from memory and played on 16 channels
// with the same volumes and pans, mixed by its own callback on the same
// paced disk driver.
bool OpenSdlMixer() {
  UsePacedDiskDriver();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  if (Mix_OpenAudio(static_cast<int>(RATE), AUDIO_S16SYS, 2, 1024) != 0) return false;
  Mix_AllocateChannels(CHANNELS);
  Mix_Pause(-1);
  return true;
}

void CloseSdlMixer() {
  Mix_CloseAudio();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

double RunSdlMixer16Ogg(int measure) {
  if (!OpenSdlMixer()) return -1;
  const double start = CpuSeconds();
  std::vector<Mix_Chunk*> chunks;
  for (int i = 0; i < CHANNELS; ++i) {
    const auto& bytes = OggFiles()[i];
    Mix_Chunk* chunk = Mix_LoadWAV_RW(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())), 1);
    if (!chunk) {
      CloseSdlMixer();
      return -1;
    }
    chunks.push_back(chunk);
    const Setting s = SettingOf(i);
    Mix_Volume(i, s.mVolume * MIX_MAX_VOLUME / 256);
    const int right = std::min(255, s.mPan * 255 / 256);
    const int left = std::min(255, (512 - s.mPan) * 255 / 256);
    Mix_SetPanning(i, static_cast<Uint8>(left), static_cast<Uint8>(right));
    Mix_PlayChannel(i, chunk, -1);
  }
  Mix_Resume(-1);
  const double perSecond = PlayFor(measure, start, [] {});
  Mix_HaltChannel(-1);
  for (Mix_Chunk* c : chunks) Mix_FreeChunk(c);
  CloseSdlMixer();
  return perSecond;
}

void BM_SdlMixer16Ogg(benchmark::State& state) {
  for (auto _ : state) {
    const double value = MeasureInChild(static_cast<int>(state.range(0)), &RunSdlMixer16Ogg);
    if (value < 0) {
      state.SkipWithError("SDL_mixer's side failed (no disk driver?)");
      return;
    }
    state.SetIterationTime(value);
  }
}
BENCHMARK(BM_SdlMixer16Ogg)
    ->ArgName("measure")
    ->Arg(WHOLE_PROCESS)
    ->Arg(PEAK_MEMORY)
    ->Arg(MIXING_THREAD)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A script that loads and plays 8 WAV files in one frame, as 8 sound
// commands, with the sound thread running: the time the script waits, the
// files already read once (so in the system's cache, as a game's effects
// are after their first use). Between iterations the 8 sounds are deleted.
constexpr int FRAME_SOUNDS = 8;

struct LoadedScript {
  TaskContext mTask;
  ScriptRecord* mRecord = nullptr;
  // Runs every command of the script, in order; false when one failed.
  bool Run() {
    for (int i = 0; i < mRecord->mCommandCount; ++i) {
      g_CurrentCommand = i;
      mTask.mProgramCounter = i + 1;
      if (mTask.mHandlerArrays[1][i]() != 0) return false;
    }
    return true;
  }
};

bool LoadScript(LoadedScript& out, const fixture::ScriptBuilder& builder) {
  const auto key = fixture::ScriptKeyBytes();
  std::memcpy(g_ScriptKey, key.data(), 4);
  out.mRecord = BuildScriptRecord(builder.Build(), "bench.obn");
  if (!out.mRecord) return false;
  g_Scripts.push_back(out.mRecord);
  TaskContext& t = out.mTask;
  t.mHandlerArrays[0] = out.mRecord->mHandlerArrays[0];
  t.mHandlerArrays[1] = out.mRecord->mHandlerArrays[1];
  t.mThirdBytes = out.mRecord->mThirdBytes;
  t.mArgCounts = out.mRecord->mArgCounts;
  t.mArgRecords = out.mRecord->mArgRecords;
  t.mExprData = out.mRecord->mExprData;
  t.mLineNumbers = out.mRecord->mLineNumbers;
  t.mCommandCount = out.mRecord->mCommandCount;
  t.mScriptIndex = static_cast<int32_t>(g_Scripts.size() - 1);
  return true;
}

void BM_ScriptLoadAndPlay8Wav(benchmark::State& state) {
  EngineSound& e = Engine();
  e.Begin();
  for (int i = 0; i < FRAME_SOUNDS; ++i) {
    const auto tone = fx::MakeTone(300.0 + 50 * i, RATE, 2, 2000, 0.1);
    fx::WriteFileBytes(e.mFolder / ("se" + std::to_string(i) + ".wav"), fx::MakeWav16(tone, 2, RATE));
  }
  PlatformForgetFolderListings();
  const std::vector<uint8_t> defs = fx::WriteCommandDefs(fx::DefaultCommandDefs());
  if (LoadCommandTableFromImage(defs.data(), defs.size()) != 0) {
    state.SkipWithError("no command table");
    return;
  }
  BindSoundCommands();
  fx::ScriptBuilder play;
  fx::ScriptBuilder remove;
  for (int i = 0; i < FRAME_SOUNDS; ++i) {
    const std::string name = "se" + std::to_string(i);
    play.Command(CMD_SOUND_SET, {fx::Text(0, name), fx::Text(3, name + ".wav"), fx::Num(12, 64 * i), fx::Num(4, 1)});
    remove.Command(CMD_SOUND_DELETE, {fx::Text(0, name)});
  }
  LoadedScript playScript;
  LoadedScript removeScript;
  if (!LoadScript(playScript, play) || !LoadScript(removeScript, remove)) {
    state.SkipWithError("the scripts could not be built");
    return;
  }
  StartSoundThread();
  // Once, so that the files are in the system's cache.
  g_CurrentTask = &playScript.mTask;
  playScript.Run();
  for (auto _ : state) {
    state.PauseTiming();
    g_CurrentTask = &removeScript.mTask;
    removeScript.Run();
    g_CurrentTask = &playScript.mTask;
    state.ResumeTiming();
    BeginSoundStartGroup();
    if (!playScript.Run()) state.SkipWithError("a sound command failed");
    EndSoundStartGroup();
  }
  StopSoundThreadForTest();
  e.End();
  for (ScriptRecord* r : g_Scripts) delete r;
  g_Scripts.clear();
}
BENCHMARK(BM_ScriptLoadAndPlay8Wav)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The mixing step alone: 16 playing one-second buffers, 10 ms of output per
// iteration; with rates:1 most are resampled, with rates:0 none is.
void BM_MixStep16(benchmark::State& state) {
  PlatformAudioOpenNull();
  std::vector<AudioBuffer*> buffers;
  for (int i = 0; i < CHANNELS; ++i) {
    AudioBuffer* b = PlatformAudioCreateBuffer(2, RATE, 16, RATE * 4);
    uint8_t* p = nullptr;
    uint32_t n = 0;
    PlatformAudioLock(b, 0, RATE * 4, &p, &n, nullptr, nullptr);
    for (uint32_t k = 0; k < n; ++k) p[k] = static_cast<uint8_t>(k * 37 + i);
    const Setting s = SettingOf(i);
    PlatformAudioSetVolume(b, SoundVolumeToHundredthsDb(s.mVolume));
    PlatformAudioSetPan(b, SoundPanToHundredthsDb(s.mPan));
    PlatformAudioSetFrequency(b, SoundFrequencyToHz(RATE, state.range(0) ? s.mFrequency : 256));
    PlatformAudioPlay(b);
    buffers.push_back(b);
  }
  std::vector<float> out(2 * 441);
  for (auto _ : state) {
    PlatformAudioMix(out.data(), 441);
    benchmark::DoNotOptimize(out.data());
  }
  for (AudioBuffer* b : buffers) PlatformAudioReleaseBuffer(b);
}
BENCHMARK(BM_MixStep16)->ArgName("rates")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// One Ogg file through the channel's refills (the decoder opened and seeked
// for every half second) against vorbisfile reading it straight through.
void BM_OggRefill(benchmark::State& state) {
  const auto& bytes = OggFiles()[0];
  PlatformAudioOpenNull();
  g_DirectSound = 1;
  g_SoundEnabled = 1;
  for (auto _ : state) {
    SoundChannel ch;
    ch.mCodec = SOUND_CODEC_OGG;
    ch.mFileData = static_cast<uint8_t*>(std::malloc(bytes.size()));
    std::memcpy(ch.mFileData, bytes.data(), bytes.size());
    ch.mFileSize = static_cast<uint32_t>(bytes.size());
    OpenSoundSource(&ch);
    ch.mDecoderLoops = 1;
    SeekSoundSource(&ch, 0);
    const int halves = static_cast<int>(SECONDS * 2);
    for (int h = 0; h < halves; ++h) {
      RefillChannelHalf(&ch);
      ch.mWriteOffset = ch.mWriteOffset ? 0 : ch.mBufferBytes / 2;
    }
    ReleaseSoundChannel(&ch);
  }
}
BENCHMARK(BM_OggRefill)->Unit(benchmark::kMillisecond);

struct Memory {
  const std::vector<uint8_t>* mBytes;
  size_t mAt = 0;
};
size_t MemRead(void* p, size_t size, size_t n, void* src) {
  auto* m = static_cast<Memory*>(src);
  const size_t count = std::min(size * n, m->mBytes->size() - m->mAt);
  std::memcpy(p, m->mBytes->data() + m->mAt, count);
  m->mAt += count;
  return count;
}
int MemSeek(void* src, ogg_int64_t off, int whence) {
  auto* m = static_cast<Memory*>(src);
  const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(m->mAt) : static_cast<int64_t>(m->mBytes->size());
  const int64_t to = base + off;
  if (to < 0 || to > static_cast<int64_t>(m->mBytes->size())) return -1;
  m->mAt = static_cast<size_t>(to);
  return 0;
}
long MemTell(void* src) { return static_cast<long>(static_cast<Memory*>(src)->mAt); }

void BM_OggStraight(benchmark::State& state) {
  const auto& bytes = OggFiles()[0];
  std::vector<char> pcm(4096);
  for (auto _ : state) {
    Memory m{&bytes, 0};
    OggVorbis_File vf;
    ov_open_callbacks(&m, &vf, nullptr, 0, ov_callbacks{&MemRead, &MemSeek, nullptr, &MemTell});
    int stream = 0;
    long total = 0;
    for (;;) {
      const long r = ov_read(&vf, pcm.data(), static_cast<int>(pcm.size()), 0, 2, 1, &stream);
      if (r <= 0) break;
      total += r;
    }
    benchmark::DoNotOptimize(total);
    ov_clear(&vf);
  }
}
BENCHMARK(BM_OggStraight)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  using namespace orv::bench;
  OggFiles();  // made before any timing
  Engine();    // its folder belongs to this process, not to a side's child
  const std::vector<Ratio> ratios = {
      // What a player pays, decoding included. SDL_mixer converts each file's
      // rate once at load and has no rate of its own per channel: the first
      // line shows the engine's rate changes on top of its work.
      Compare("16 streaming Ogg channels with per-channel rates, whole process's CPU per second of audio / SDL_mixer "
              "(no per-channel rate)",
              "BM_Engine16Ogg/rates:1/measure:0", "BM_SdlMixer16Ogg/measure:0", Goal::AT_MOST, 0.9),
      // Like for like.
      Compare("16 streaming Ogg channels at the files' rate, whole process's CPU per second of audio / SDL_mixer",
              "BM_Engine16Ogg/rates:0/measure:0", "BM_SdlMixer16Ogg/measure:0", Goal::AT_MOST, 0.9),
      Compare("16 streaming Ogg channels at the files' rate, whole process's peak memory / SDL_mixer",
              "BM_Engine16Ogg/rates:0/measure:2", "BM_SdlMixer16Ogg/measure:2", Goal::AT_MOST, 1),
      // SDL's audio thread: the mixing callback and SDL's own device loop,
      // which is most of what this thread costs on either side.
      Compare("16 Ogg channels with per-channel rates, SDL audio thread's CPU (mixing callback + SDL's device loop) "
              "per second of audio / SDL_mixer",
              "BM_Engine16Ogg/rates:1/measure:1", "BM_SdlMixer16Ogg/measure:1", Goal::NONE, 0),
      Compare("16 Ogg channels at the files' rate, SDL audio thread's CPU (mixing callback + SDL's device loop) per "
              "second of audio / SDL_mixer",
              "BM_Engine16Ogg/rates:0/measure:1", "BM_SdlMixer16Ogg/measure:1", Goal::NONE, 0),
      Compare("Ogg refill through the channel / straight vorbisfile decode", "BM_OggRefill", "BM_OggStraight",
              Goal::AT_MOST, 1.25),
      // The mixing step's own cost, against a budget of a tenth of the audio
      // it makes (1 ms per 10 ms); its row above shows the microseconds.
      WithinBudget("mixing 16 channels, 10 ms of audio / 1 ms", "BM_MixStep16/rates:1", 0.001),
      WithinBudget("script time of load + play of 8 WAVs in one frame / 1 ms", "BM_ScriptLoadAndPlay8Wav", 0.001),
  };
  return RunWithRatios(argc, argv, ratios);
}
