// Program entry, start-up in its fixed order, the one-time engine tables,
// the environment probes, the appended data block and the ordered shutdown.
#include "shell/startup.h"

#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "common/bytes.h"
#include "common/engine_state.h"
#include "common/sjis.h"
#include "display/glyph.h"
#include "display/message_text.h"
#include "layers/blend.h"
#include "layers/kernels.h"
#include "layers/layer_commands.h"
#include "layers/layer_record.h"
#include "layers/workers.h"
#include "platform/clock.h"
#include "platform/desktop_dialog.h"
#include "platform/events.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/ipc.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/text.h"
#include "platform/window.h"
#include "platform/window_sdl.h"
#include "runtime/args.h"
#include "runtime/command_table.h"
#include "runtime/compiled_data.h"
#include "runtime/control_flow.h"
#include "runtime/errors.h"
#include "runtime/expr.h"
#include "runtime/file_commands.h"
#include "runtime/file_search.h"
#include "runtime/math_commands.h"
#include "runtime/packs.h"
#include "runtime/save_data.h"
#include "runtime/string_commands.h"
#include "runtime/task_commands.h"
#include "runtime/tree.h"
#include "runtime/utility_commands.h"
#include "runtime/variables.h"
#include "shell/display_mode.h"
#include "shell/frame.h"
#include "shell/settings.h"
#include "shell/startup_pending.h"
#include "shell/window.h"
#include "sound/sound_channel.h"
#include "sound/sound_commands.h"
#include "sound/sound_thread.h"
#include "display/gpu_device.h"

extern char** environ;  // the restart passes ours on

namespace orv {

EnginePaths g_Paths;
SystemInfo g_SystemInfo;
AppendedData g_AppendedData;
uint8_t g_RestartRequested = 0;

namespace {

// The build number this platform reports in place of the system's: the
// newest known row, so that everything a modern system has counts as there.
constexpr int32_t HOST_BUILD_NUMBER = 9200;
// The DirectX major version every supported system has.
constexpr int32_t HOST_DIRECTX_MAJOR = 9;

// The main window is made hidden; the first frame shows it, if the compiled
// settings want it shown.
constexpr int32_t SHOW_HIDDEN = 0;

// The command line RunEngine was given, for the start's first step.
int s_argc = 0;
const char* const* s_argv = nullptr;

// A start-up step failed with a box of its own (no error report): the
// process ends with a failure status.
uint8_t s_startFailed = 0;

std::atomic<uint8_t> s_engineTablesDone{0};
std::mutex s_engineTablesLock;

void ResetStartupState() {
  g_Paths = EnginePaths{};
  g_SystemInfo = SystemInfo{};
  g_AppendedData = AppendedData{};
  g_RestartRequested = 0;
  s_argc = 0;
  s_argv = nullptr;
  s_startFailed = 0;
  // A test reset drops the command bindings, so the next start binds again.
  s_engineTablesDone = 0;
}
EngineResetRegistrar s_reset(&ResetStartupState);

// Host path (UTF-8, '/') to the engine's form (CP932, '\').
std::string EnginePathOf(const std::string& host) {
  std::string path = Utf8ToCp932(host);
  for (size_t i = 0; i < path.size(); i += SjisCharLength(path.data() + i, path.size() - i))
    if (path[i] == '/') path[i] = '\\';
  return path;
}

std::string LowerCased(std::string text) {
  SjisAsciiLowerInPlace(text.data(), text.size());
  return text;
}

// Every '\' (outside two-byte characters) turned into ':'.
std::string InstanceKeyOf(const std::string& path) {
  std::string key = path;
  for (size_t i = 0; i < key.size(); i += SjisCharLength(key.data() + i, key.size() - i))
    if (key[i] == '\\') key[i] = ':';
  return key;
}

bool EqualsIgnoreCase(const std::string& a, const char* b) {
  return SjisEqualsIgnoreAsciiCase(a.data(), a.size(), b, std::strlen(b));
}

void RecordStartTime() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm local {};
  time_t seconds = ts.tv_sec;
  localtime_r(&seconds, &local);
  StartupTime& t = g_SystemInfo.mStartTime;
  t.mYear = static_cast<uint16_t>(local.tm_year + 1900);
  t.mMonth = static_cast<uint16_t>(local.tm_mon + 1);
  t.mDayOfWeek = static_cast<uint16_t>(local.tm_wday);
  t.mDay = static_cast<uint16_t>(local.tm_mday);
  t.mHour = static_cast<uint16_t>(local.tm_hour);
  t.mMinute = static_cast<uint16_t>(local.tm_min);
  t.mSecond = static_cast<uint16_t>(local.tm_sec);
  t.mMilliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
}

// Steps 16 and 17 of the start: the sizes of the screen geometry and the
// screen buffer.
void SizeScreenAtStart() {
  ScreenGeometry& g = g_ScreenGeometry;
  const WindowRecord* main = g_WindowRecords[0];
  const int32_t gameWidth = main != nullptr ? main->mGameWidth : 0;
  const int32_t gameHeight = main != nullptr ? main->mGameHeight : 0;
  g.mWindowWidth = gameWidth;
  g.mWindowHeight = gameHeight;
  g.mGameWidth = gameWidth;
  g.mGameHeight = gameHeight;
  g.mBufferWidth = gameWidth;
  g.mBufferHeight = gameHeight;
  if (g.mDesktopWidth > 0 && g.mDesktopHeight > 0 && (gameWidth > g.mDesktopWidth || gameHeight > g.mDesktopHeight)) {
    g.mBufferWidth = g.mDesktopWidth / 2;
    g.mBufferHeight = g.mDesktopHeight / 2;
  }
  ReallocScreenBuffer();
}

// Window 0 shows the screen folder "W0" that the object trees make for it.
void AttachMainWindowLayer(NamedNode* folder) {
  WindowRecord* main = g_WindowRecords[0];
  if (main == nullptr || folder == nullptr) return;
  main->mRootLayer = folder;
  if (LayerRecord* root = static_cast<LayerRecord*>(folder->mPayload)) root->mIsWindowRoot = 1;
}

// Starts the executable again, with the path it really has (the stored one
// is lower-cased, which a case-sensitive file system does not find).
void StartAgain() {
  const std::string exe = PlatformExecutablePath();
  if (exe.empty()) return;
  char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
  pid_t pid = 0;
  posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ);
}

// A start with no game in the game folder says on stderr where it looked and
// what a game folder holds, before the start-up reports the missing file.
void NoteMissingGame() {
  if (g_PackedData || PlatformIsRegularFile(SETTINGS_FILE)) return;
  const std::string folder = PlatformGameFolder();
  const char* named = std::getenv("ORVANE_GAME_DIR");
  const char* why = (named != nullptr && *named != '\0')
                        ? "the folder ORVANE_GAME_DIR names"
                        : "the executable's folder; ORVANE_GAME_DIR names another";
  PlatformStatInfo info;
  const bool exists = PlatformStat(".", info) && info.mIsFolder;
  std::fprintf(stderr,
               "orvane: no game in %s (%s)%s: a game folder holds its compiled data, the folder \"ovbin\" "
               "(ovbin/ovcfg.obn and the other .obn files), or \".opf\" packs of it, in the folder itself or in "
               "its sub-folder \"pac\"\n",
               folder.c_str(), why, exists ? "" : ", which does not exist");
  std::fflush(stderr);
}

}  // namespace

void SetStartupCommandLine(int argc, const char* const* argv) {
  s_argc = argc;
  s_argv = argv;
}

// ---- paths and appended data ----

void InitPaths() {
  const std::string exeHost = PlatformExecutablePath();
  g_Paths.mExePath = LowerCased(EnginePathOf(exeHost));
  // The folder that plays the executable's part is the game folder: the
  // executable's own, or the one ORVANE_GAME_DIR names.
  std::string folder = LowerCased(EnginePathOf(PlatformGameFolder()));
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  g_Paths.mExeFolder = folder;
  // One instance per game: the same engine may run several game folders.
  std::string exeName = g_Paths.mExePath;
  const size_t slash = exeName.find_last_of('\\');
  if (slash != std::string::npos) exeName.erase(0, slash + 1);
  g_Paths.mInstanceKey = InstanceKeyOf(folder + exeName);
  g_Paths.mAppDataFolder = PlatformSpecialFolder(CSIDL_APPDATA);
  g_Paths.mDocumentsFolder = PlatformSpecialFolder(CSIDL_PERSONAL);
}

uint64_t ReadExpectedExeSize() { return PlatformBuiltSize(); }

uint64_t ProbeAppendedData(uint64_t expectedSize) {
  g_AppendedData.mPackOffset = 0;
  PlatformFile exe = PlatformOpenReadHost(PlatformExecutablePath());
  uint64_t length = 0;
  if (!exe.IsOpen() || !PlatformFileLength(exe, length)) return 0;
  // The whole header must lie inside the file before any of it is read.
  uint8_t block[APPENDED_HEADER_SIZE];
  if (expectedSize > 0 && expectedSize <= length && length - expectedSize >= APPENDED_HEADER_SIZE &&
      PlatformReadAt(exe, expectedSize, block, sizeof block) && std::memcmp(block, APPENDED_MAGIC, 4) == 0) {
    g_AppendedData.mPackOffset = LoadU32(block + 4);
    if (LoadU32(block + 8) != 0) g_AppendedData.mScreenSaver = 1;
  }
  return length;
}

bool CheckAppendedDataMagic(uint64_t expectedSize) {
  PlatformFile exe = PlatformOpenReadHost(PlatformExecutablePath());
  uint64_t length = 0;
  uint8_t magic[4];
  if (!exe.IsOpen() || !PlatformFileLength(exe, length) || expectedSize > length ||
      length - expectedSize < APPENDED_HEADER_SIZE)
    return false;
  return PlatformReadAt(exe, expectedSize, magic, sizeof magic) && std::memcmp(magic, APPENDED_MAGIC, 4) == 0;
}

void PrepareStartup() {
  InitPaths();
  AppendedData& a = g_AppendedData;
  a.mExpectedSize = ReadExpectedExeSize();
  a.mRealSize = ProbeAppendedData(a.mExpectedSize);
  if (a.mExpectedSize == 0) ShowMessageBox("", "FS");
  if (a.mExpectedSize != 4 && a.mRealSize > 0 && a.mExpectedSize > 0 && a.mRealSize != a.mExpectedSize &&
      CheckAppendedDataMagic(a.mExpectedSize)) {
    g_PackedData = 1;
    g_SingleFileMode = 1;
    g_AppendedPackBase = a.mExpectedSize + a.mPackOffset;
  }
}

// ---- probes ----

uint8_t WindowsVersionCodeOfBuild(int32_t build) {
  if (build < 0) return 255;
  switch (build & 0xFFFF) {
    case 950: return 1;
    case 1111: return 2;
    case 1212: return 3;
    case 1214: return 4;
    case 1057: return 12;
    case 1381: return 13;
    case 1998: return 20;
    case 2222: return 21;
    case 3000: return 30;
    case 2195: return 40;
    case 2211: case 2223: case 2239: case 2247: case 2250: case 2257: return 45;
    case 2600: return 50;
    case 3790: return 60;
    case 5219: case 5260: case 5270: case 5381: case 5384: case 5536: case 5568: case 5600: case 5743: return 65;
    case 6000: case 6001: case 6002: return 70;
    case 6801: case 7000: case 7100: case 7600: return 80;
    case 8158: case 8250: case 8375: case 9200: return 90;
    case 9374: case 9600: return 91;
    default: return 255;
  }
}

uint8_t GetWindowsVersionCode() { return WindowsVersionCodeOfBuild(HOST_BUILD_NUMBER); }

int8_t ComputeWorkerCount(uint8_t cap, uint8_t floor, int8_t processors) {
  int32_t n = processors > floor ? processors : floor;
  if (n > cap) n = cap;
  return static_cast<int8_t>(n);
}

void ProbeSystem() {
  g_SystemInfo.mWindowsVersion = GetWindowsVersionCode();
  long processors = sysconf(_SC_NPROCESSORS_ONLN);
  if (processors < 1) processors = 1;
  if (processors > 127) processors = 127;
  g_SystemInfo.mProcessorCount = static_cast<int8_t>(processors);
  g_WorkerCount = ComputeWorkerCount(g_SystemInfo.mWorkerCap, g_SystemInfo.mWorkerFloor, g_SystemInfo.mProcessorCount);

  PlatformInitVideo();
  int32_t width = 0;
  int32_t height = 0;
  if (PlatformGetDesktopSize(&width, &height)) {
    g_ScreenGeometry.mDesktopWidth = width;
    g_ScreenGeometry.mDesktopHeight = height;
  }
  PlatformDisplayMode mode;
  if (PlatformMonitorDesktopMode(0, &mode)) {
    g_ScreenGeometry.mDesktopDepth = mode.mDepth;
    g_ScreenGeometry.mDesktopRefresh = mode.mRefresh < 60 ? -1 : mode.mRefresh;
  }
  EnumerateMonitors();
}

int32_t ProbeDirectXVersion(int32_t* major, int32_t* minor, char* letter) {
  if (major) *major = HOST_DIRECTX_MAJOR;
  if (minor) *minor = 0;
  if (letter) *letter = ' ';
  return 0;
}

void TestGameFolderWritable() {
  // A name of our own that no game ships, made and removed again.
  const std::string name = "ini" + std::to_string(static_cast<long>(getpid())) + ".tmp";
  bool writable = false;
  {
    PlatformFile file = PlatformOpenWrite(name);
    writable = file.IsOpen();
  }
  if (writable) writable = PlatformRemoveFile(name);
  if (!writable) g_SystemInfo.mGameFolderReadOnly = 1;
}

// There is no desktop composition to switch off here.
int32_t DisableDesktopComposition() { return -1; }

// Deliberately empty: the old behaviour deleted ".\info.txt", which may be a
// game's own file, and wrote nothing in its place.
void DumpSystemInfo() {}

// ---- engine tables ----

void InitEngineTables() {
  std::lock_guard<std::mutex> guard(s_engineTablesLock);
  if (s_engineTablesDone) return;
  SeedRandom(PlatformMillis());
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  FillPathSpecialChars();
  if (g_ObjectTreeSeams.mAttachWindowLayer == nullptr) g_ObjectTreeSeams.mAttachWindowLayer = &AttachMainWindowLayer;
  InitBlendTables();
  InitExpressionEvaluator();
  InstallKeyStateHandlers();
  InstallAssignOperators();
  InstallExprOpcodes(1);
  std::memset(g_CommandSwitches, 1, sizeof g_CommandSwitches);
  // Every command's handler, bound once; the table loaded later keeps them.
  BindControlFlowCommands();
  BindVariableCommands();
  BindFrameCommands();
  BindLayerCommands();
  BindSoundCommands();
  BindWindowCommands();
  BindSaveCommands();
  BindTaskCommands();
  BindStringCommands();
  BindMathCommands();
  BindExitCommand();
  BindTextStyleCommands();
  BindMessageTextCommands();
  BindFileCommands();
  BindUtilityCommands();
  CreateMessageTextState();
  InitFontList();
  int32_t major = 0;
  if (ProbeDirectXVersion(&major, nullptr, nullptr) != 0) major = 0;
  g_SystemInfo.mDirectXMajor = major;
  s_engineTablesDone = 1;
}

// ---- start-up ----

int32_t InitApplication() {
  CopyCommandLine(s_argc, s_argv);
  LoadLauncherConfig();
  LoadSaveFolderConfig();
  SelectPixelKernels();
  ProbeSystem();
  if (g_SystemInfo.mWindowsVersion >= 1 && g_SystemInfo.mWindowsVersion <= 19) {
    ShowMessageBox(SjisText("エラー"), SjisText("Windows95/NT3.5/NT4 では起動できません。"));
    s_startFailed = 1;
    return -1;
  }
  if (BuildNameLengthTable() != 0) return -1;
  const std::string& first = g_CommandLine.mArgs[1];
  if (EqualsIgnoreCase(first, "/ovcfg")) {
    PlatformShellExecute(SjisText("エンジン設定.exe"), "/ovcfg");
    return -1;
  }
  if (EqualsIgnoreCase(first, "/info")) {
    g_DialogCaption = "License Information";
    ReportError(LICENSE_NOTICE_CODE, 1);
    return -1;
  }
  if (RegisterPackFiles() != 0) return -1;
  if (g_PackedData) {
    g_Paths.mGameFolder = g_Paths.mExeFolder;
  } else if (RunScriptCompiler() != 0) {
    return -1;
  }
  NoteMissingGame();
  InitEngineTables();
  // Without memory for the message text the start fails.
  if (g_MessageText == nullptr) return -1;
  TestGameFolderWritable();
  if (CreateWindowRecords() != 0) return -1;
  if (LoadCompiledSettings() != 0) return -1;
  g_SoundEnabled = g_CompiledSettings.mSoundEnabled;
  g_Paths.mWindowTitle = g_CompiledSettings.mTitle;
  if (g_LauncherConfig.mDisableComposition && g_SystemInfo.mWindowsVersion >= 65) DisableDesktopComposition();

  SizeScreenAtStart();

  WindowRecord* main = g_WindowRecords[0];
  InitMainWindowRecord(main, g_Paths.mWindowTitle.c_str());
  g_WindowSlotStates[0] = 1;
  if (!CreateEngineWindow(main, SHOW_HIDDEN, g_Paths.mInstanceKey.c_str(), g_Paths.mWindowTitle.c_str())) {
    ShowMessageBox(SjisText("エラー"), SjisText("ウィンドウが生成できませんでした。"));
    s_startFailed = 1;
    return -1;
  }
  BeginTimerPeriod();
  g_ScreenGeometry.mFullScreenDepth = g_ScreenGeometry.mDesktopDepth;
  CreateMenuBarWindow();
  CreateObjectTrees();
  if (g_SoundEnabled) g_SoundEnabled = CreateDirectSound() == 1 ? 1 : 0;
  InitJoysticks();
  g_FramePacing.mFrameClock = 0;
  RecordStartTime();
  // No E-mote library exists for this platform: g_EmoteAvailable stays 0.
  if (GpuOn()) DumpSystemInfo();
  if (StartScripts() != 0) {
    RequestClose();
    return 1;
  }
  StartPixelWorkers();
  if (StartSoundSystem() != 0) return -1;
  StartScriptLoopThread();
  SetScreenMode(0);
  const uint32_t now = PlatformMillis();
  for (uint32_t& start : g_Timers.mStartTime) start = now;
  if (GpuOn()) {
    const int32_t result = StartDirect3D();
    if (result != 0) {
      g_PresentFilter = 0;
      g_DisplayMode.mGdiScalingFilter = 1;
      g_GpuLayerDrawing = 0;
      g_GpuPresent = 0;
      if (result == 1) {
        ShowMessageBox("", SjisText("GPU描画が出来ませんでした。CPU描画に移行します。"));
        return 0;
      }
      g_Ending = 1;
      s_startFailed = 1;
      return -1;
    }
  }
  return 0;
}

// ---- shutdown ----

namespace {

// Waits in 1 ms steps until a thread that was started says it has ended.
// The thread may be waiting for a box it asked the main thread to show, and
// may hold the global lock meanwhile: the wait shows such boxes and only
// tries the lock.
void WaitForThreadEnd(uint8_t ThreadStates::*field) {
  for (;;) {
    PlatformRunWaitingBoxes();
    uint8_t state = THREAD_RUNNING;
    {
      std::unique_lock<std::recursive_mutex> guard(g_GlobalLock, std::try_to_lock);
      if (guard.owns_lock()) state = g_ThreadStates.*field;
    }
    if (state == THREAD_NOT_STARTED || state == THREAD_ENDED) return;
    PlatformSleep(1);
  }
}

}  // namespace

void ShutdownEngine() {
  g_Ending = 1;
  WaitForThreadEnd(&ThreadStates::mSound);
  JoinSoundThread();
  WaitForThreadEnd(&ThreadStates::mScriptLoop);
  JoinScriptLoopThread();
  StopPixelWorkers();
  // E-mote players need no release: the library never loads here.
  if (GpuOn()) ReleaseDirect3D();
  ReleaseDirectShowMovie();
  CloseMciMovie();
  ReleaseDirectSound();
  DestroyMenuSets();
  if (g_DisplayMode.mFullScreen) {
    SetScreenMode(0);
    g_DisplayMode.mFullScreen = 0;
    g_DisplayMode.mMaximised = 0;
  }
  EndTimerPeriod();
  FreeFontSlotObjects();
  FreeStagedSlots(-1);
  ReleaseFlashControl();
}

// ---- the exit command ----

int32_t CmdExit() {
  if (EvalCommandArgs(CMD_EXIT) != 0) return -1;
  if (ArgPresent(0)) g_RestartRequested = static_cast<uint8_t>(ArgInt(0));
  g_Ending = 1;
  return 0;
}

void BindExitCommand() { BindCommandHandler(CMD_EXIT, &CmdExit); }

// ---- the program ----

int RunEngine(int argc, char** argv) {
  // Before any thread or SDL starts: signals end the engine through its
  // shutdown, and the desktop toolkit starts no helper process.
  PlatformCatchEndSignals();
  PlatformPrepareDesktopDialogs();
  SetStartupCommandLine(argc, argv);

  // Another copy of the engine is starting right now: leave it the field.
  PlatformNamedLock startupLock;
  if (startupLock.Acquire("orvane1") != NamedLockResult::ACQUIRED) return 0;

  InitPaths();

  PlatformNamedLock instanceLock;
  const NamedLockResult instance = instanceLock.Acquire(g_Paths.mInstanceKey);
  if (instance != NamedLockResult::ACQUIRED) {
    // The running instance brings its own window to the front when asked.
    if (instance == NamedLockResult::HELD_ELSEWHERE) PlatformKnockRunningInstance(g_Paths.mInstanceKey);
    return 0;
  }
  startupLock.Release();

  // Relative paths the game hands to other programs mean the game folder.
  // The engine itself finds its files by that folder, so it goes on without.
  const std::string gameFolder = PlatformGameFolder();
  if (!gameFolder.empty() && chdir(gameFolder.c_str()) != 0)
    std::fprintf(stderr, "orvane: cannot make %s the current folder\n", gameFolder.c_str());

  PrepareStartup();
  if (g_AppendedData.mScreenSaver && HandleScreenSaverArgs() != 0) return 0;

  PlatformStartInstanceListener(g_Paths.mInstanceKey, [] {
    PlatformRunOnMainThread([] {
      WindowRecord* main = g_WindowRecords[0];
      if (main != nullptr && main->mWindow != nullptr && !PlatformIsMinimised(main->mWindow))
        PlatformBringToFront(main->mWindow);
    });
  });

  if (InitApplication() == 0) {
    SignalStartupFinished();
    RunMainLoop();
  } else {
    // The script thread, if any, must not wait for a start that never ends.
    SignalStartupFinished();
  }
  ShutdownEngine();
  PlatformStopInstanceListener();
  PlatformDestroyAllWindows();
  PlatformShutdownSdl();
  instanceLock.Release();

  if (g_RestartRequested) StartAgain();
  // An end asked for by an error, or a start that failed, is no success.
  return (g_EndRequestedByError || s_startFailed) ? 1 : 0;
}

}  // namespace orv
