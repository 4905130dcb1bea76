#pragma once
// Start-up and shutdown run on the main thread. The appended data block is
// read there before any other thread starts and only read afterwards; the
// restart request is set by the exit command in a frame and read after the
// shutdown has joined the script thread. These, the host build number and
// the paths are fields of one record in startup.cpp, whose member defaults
// are the start values and the reset's.
#include <cstdint>
#include <string>

#include "common/engine_paths.h"
#include "runtime/file_search.h"

namespace orv {

struct NamedNode;

// The data block appended to the executable: "OVER", the offset of one pack
// from the built size, the size of a screen-saver preview bitmap, a reserved
// word, then the bitmap.
constexpr char APPENDED_MAGIC[] = "OVER";
constexpr uint32_t APPENDED_HEADER_SIZE = 16;
struct AppendedData {
  uint64_t mExpectedSize = 0;  // the executable as built; 0 when unknown
  uint64_t mRealSize = 0;      // the file's length
  uint64_t mPackOffset = 0;    // from the expected size; 0 without a block
  uint8_t mScreenSaver = 0;    // the block names a preview bitmap
};
extern AppendedData& g_AppendedData;

// Set by the exit command: start the executable again after the shutdown.
extern uint8_t& g_RestartRequested;

// The whole program: single-instance check, start-up, main loop, shutdown
// and the optional restart. Returns the exit code.
int RunEngine(int argc, char** argv);
// The exit status of a run that got past the single-instance check: 1 when
// the start failed or an error asked for the end, else 0.
int EngineExitStatus();
// The command line that InitApplication copies for the scripts.
void SetStartupCommandLine(int argc, const char* const* argv);

// The steps before the application starts that concern the game's data:
// paths and the appended data block (single-file mode). Tests that start a
// game in-process call this and then InitApplication.
void PrepareStartup();
void InitPaths();
// The appended data block: built size, file length, single-file mode.
void ReadAppendedDataBlock();
uint64_t ReadExpectedExeSize();
uint64_t ProbeAppendedData(uint64_t expectedSize);
bool CheckAppendedDataMagic(uint64_t expectedSize);

// 0 to enter the main loop, non-zero to skip it and shut down.
int32_t InitApplication();
// One-time tables of every subsystem (once per process, whoever calls first).
void InitEngineTables();
// Binds the calls the lower folders make upward (their seams and the layers'
// layer-kind operations), once per process: the start calls it first, test
// programs and benchmarks before they run.
void InstallEngineSeams();
// Window 0 shows the screen folder "W0" that the object trees make for it
// (the trees' seam).
void AttachMainWindowLayer(NamedNode* folder);
void ShutdownEngine();

void ProbeSystem();
// The version code of the host, and the code table by build number. The
// host reports g_HostBuildNumber (tests set others; -1: the query failed).
extern int32_t& g_HostBuildNumber;
uint8_t GetWindowsVersionCode();
uint8_t WindowsVersionCodeOfBuild(int32_t build);
// min(cap, max(floor, processors)).
int8_t ComputeWorkerCount(uint8_t cap, uint8_t floor, int8_t processors);
// Out: major, minor, letter; 0, or a negative error.
int32_t ProbeDirectXVersion(int32_t* major, int32_t* minor, char* letter);
void TestGameFolderWritable();
int32_t DisableDesktopComposition();
void DumpSystemInfo();

// Tests follow the start and the shutdown: each step's name goes to the
// recorder (when one is set) as the step begins. Main thread, but for the
// GPU device's start when start-up left it for later: that one comes on the
// thread that runs frames.
using EngineStepRecorder = void (*)(const char* step);
void SetEngineStepRecorder(EngineStepRecorder recorder);

// Command 14: ends the program, optionally asking for a restart.
int32_t CmdExit();
void BindExitCommand();

}  // namespace orv
