// Program entry, start-up in its fixed order, the one-time engine tables,
// the environment probes, the appended data block and the ordered shutdown.
#include "shell/startup.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
#include "platform/gpu.h"
#include "platform/ipc.h"
#include "platform/messagebox.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/text.h"
#include "platform/window_system.h"
#include "runtime/args.h"
#include "runtime/command_table.h"
#include "runtime/compiled_data.h"
#include "runtime/compiler_bridge.h"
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
#include "shell/input.h"
#include "shell/menu.h"
#include "shell/screensaver.h"
#include "shell/settings.h"
#include "shell/window.h"
#include "display/emote.h"
#include "sound/flash.h"
#include "sound/sound_channel.h"
#include "sound/sound_commands.h"
#include "sound/sound_thread.h"
#include "sound/movie.h"
#include "display/gpu_device.h"

namespace orv {

namespace {

// The build number this platform reports in place of the system's: the
// newest known row, so that everything a modern system has counts as there.
constexpr int32_t HOST_BUILD_NUMBER = 9200;

struct StartupState {
  EnginePaths mPaths;
  SystemInfo mSystemInfo;
  AppendedData mAppendedData;
  uint8_t mRestartRequested = 0;
  int32_t mHostBuildNumber = HOST_BUILD_NUMBER;
  // The command line RunEngine was given, for the start's first step.
  int mArgc = 0;
  const char* const* mArgv = nullptr;
  // A start-up step failed: the process ends with a failure status.
  uint8_t mStartFailed = 0;
  EngineStepRecorder mStepRecorder = nullptr;
};
StartupState s_startup;

}  // namespace

EnginePaths& g_Paths = s_startup.mPaths;
SystemInfo& g_SystemInfo = s_startup.mSystemInfo;
AppendedData& g_AppendedData = s_startup.mAppendedData;
uint8_t& g_RestartRequested = s_startup.mRestartRequested;
int32_t& g_HostBuildNumber = s_startup.mHostBuildNumber;

namespace {

// The DirectX major version every supported system has.
constexpr int32_t HOST_DIRECTX_MAJOR = 9;

// The main window is made hidden; the first frame shows it, if the compiled
// settings want it shown.
constexpr int32_t SHOW_HIDDEN = 0;

void RecordStep(const char* step) {
  if (s_startup.mStepRecorder != nullptr) s_startup.mStepRecorder(step);
}

// The settings tool, started by the switch "/ovcfg" from the game folder.
constexpr char SETTINGS_TOOL_NAME[] = "エンジン設定.exe";

// A game ships the DirectX helper library beside its executable when it
// wants E-mote drawing even on a system whose version says otherwise.
constexpr char EMOTE_SYSTEM_LIBRARY[] = "d3dx9_43.dll";

std::atomic<uint8_t> s_engineTablesDone{0};
std::mutex s_engineTablesLock;

void ResetStartupState() {
  s_startup = {};
  // The tables' flag stays beside the lock that guards it. A test reset
  // drops the command bindings, so the next start binds again.
  s_engineTablesDone = 0;
}
EngineResetRegistrar s_reset(&ResetStartupState);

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
  const PlatformLocalTime now = PlatformGetLocalTime();
  StartupTime& t = g_SystemInfo.mStartTime;
  t = StartupTime{now.mYear, now.mMonth, now.mDayOfWeek, now.mDay, now.mHour, now.mMinute, now.mSecond,
                  now.mMilliseconds};
}

// The sizes of the screen geometry and the screen buffer at start.
void SizeScreenAtStart() {
  ScreenGeometry& g = g_ScreenGeometry;
  WindowRecord* main = g_WindowRecords[0];
  if (main == nullptr) return;
  g.mWindowWidth = main->mGameWidth;
  g.mWindowHeight = main->mGameHeight;
  // A screen saver's game covers the desktop; its window keeps the size the
  // settings gave.
  if (g_AppendedData.mScreenSaver) {
    main->mGameWidth = g.mDesktopWidth;
    main->mGameHeight = g.mDesktopHeight;
  }
  const int32_t gameWidth = main->mGameWidth;
  const int32_t gameHeight = main->mGameHeight;
  g.mGameWidth = gameWidth;
  g.mGameHeight = gameHeight;
  g.mBufferWidth = gameWidth;
  g.mBufferHeight = gameHeight;
  // A game larger than the desktop's work area gets a window that fits it,
  // and the picture fills that window at the game's aspect.
  if (!g_AppendedData.mScreenSaver) {
    WindowedClientSize(gameWidth, gameHeight, nullptr, &g.mWindowWidth, &g.mWindowHeight);
    g.mBufferWidth = g.mWindowWidth;
    g.mBufferHeight = g.mWindowHeight;
  }
  if (g.mDesktopWidth > 0 && g.mDesktopHeight > 0 &&
      (g.mBufferWidth > g.mDesktopWidth || g.mBufferHeight > g.mDesktopHeight)) {
    g.mBufferWidth = g.mDesktopWidth / 2;
    g.mBufferHeight = g.mDesktopHeight / 2;
  }
  ReallocScreenBuffer();
}

// A start without packs and without the compiler tool says on stderr where
// it looked and what a game folder holds, before the start-up shows the
// licence notice and ends.
void NoteMissingGame() {
  std::string tool;
  if (g_PackedData || FindCompilerTool(tool)) return;
  const std::string folder = PlatformGameFolder();
  const char* named = std::getenv("ORVANE_GAME_DIR");
  const char* why = (named != nullptr && *named != '\0')
                        ? "the folder ORVANE_GAME_DIR names"
                        : "the executable's folder; ORVANE_GAME_DIR names another";
  // The game folder as the host sees it: missing, or a file in its place.
  std::error_code ignored;
  const std::filesystem::file_status status = std::filesystem::status(folder, ignored);
  const char* state = std::filesystem::is_directory(status) ? ""
                      : std::filesystem::exists(status)    ? ", which is not a folder"
                                                           : ", which does not exist";
  std::fprintf(stderr,
               "orvane: no game in %s (%s)%s: a game folder holds its compiled data (the \"ovbin\" files) in "
               "\".opf\" packs, in the folder itself or in its sub-folder \"pac\"; loose compiled data runs only "
               "in development mode, through the compiler tool \"system/DIZar/DIZar.exe\"\n",
               folder.c_str(), why, state);
  std::fflush(stderr);
}

}  // namespace

void AttachMainWindowLayer(NamedNode* folder) {
  WindowRecord* main = g_WindowRecords[0];
  if (main == nullptr || folder == nullptr) return;
  main->mRootLayer = folder;
  if (LayerRecord* root = static_cast<LayerRecord*>(folder->mPayload)) root->mIsWindowRoot = 1;
}

void SetStartupCommandLine(int argc, const char* const* argv) {
  s_startup.mArgc = argc;
  s_startup.mArgv = argv;
}

// ---- paths and appended data ----

void InitPaths() {
  const std::string exeHost = PlatformExecutablePath();
  g_Paths.mExePath = LowerCased(EnginePathOf(exeHost));
  // The folder that plays the executable's part is the game folder: the
  // executable's own, or the one ORVANE_GAME_DIR names.
  std::string folder = EnginePathOf(PlatformGameFolder());
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  g_Paths.mExeFolder = LowerCased(folder);
  // One instance per game (the same engine may run several game folders),
  // named with the letters' own case: here two folders whose names differ
  // only in case are two games.
  const std::string exeName = exeHost.substr(exeHost.find_last_of('/') + 1);
  g_Paths.mInstanceKey = InstanceKeyOf(folder + EnginePathOf(exeName));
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
  InstallEngineSeams();
  InitPaths();
  ReadAppendedDataBlock();
}

void ReadAppendedDataBlock() {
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

uint8_t GetWindowsVersionCode() { return WindowsVersionCodeOfBuild(g_HostBuildNumber); }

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
  // A new file of a name nobody has ("ini" and a hexadecimal number), made
  // and removed again; a file that is there already is never opened, as it
  // may be the game's own.
  constexpr int ATTEMPTS = 256;
  const uint32_t first = static_cast<uint32_t>(getpid()) ^ PlatformMillis();
  bool writable = false;
  for (int i = 0; i < ATTEMPTS && !writable; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "ini%04X.tmp", (first + static_cast<uint32_t>(i)) & 0xFFFFu);
    PlatformFile file = PlatformCreateNewFile(name);
    if (!file.IsOpen()) {
      if (errno == EEXIST) continue;
      break;
    }
    file.Close();
    writable = PlatformRemoveFile(name);
    if (!writable) break;
  }
  if (!writable) g_SystemInfo.mGameFolderReadOnly = 1;
}

// There is no desktop composition to switch off here.
int32_t DisableDesktopComposition() { return -1; }

// Deliberately empty: the old behaviour deleted ".\info.txt", which may be a
// game's own file, and wrote nothing in its place.
void DumpSystemInfo() {}

// ---- engine tables ----

void InitEngineTables() {
  InstallEngineSeams();
  std::lock_guard<std::mutex> guard(s_engineTablesLock);
  if (s_engineTablesDone) return;
  SeedRandom(PlatformMillis());
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  FillPathSpecialChars();
  InitBlendKernels();
  InitExpressionEvaluator();
  InstallKeyStateHandlers();
  InstallExprOpcodes(1);
  std::memset(g_CommandSwitches, 1, sizeof g_CommandSwitches);
  // Every command's handler, bound once; the table loaded later keeps them.
  BindControlFlowCommands();
  BindVariableCommands();
  BindFrameCommands();
  BindLayerCommands();
  BindSoundCommands();
  BindMovieCommands();
  BindFlashCommands();
  BindWindowCommands();
  BindSaveCommands();
  BindTaskCommands();
  BindStringCommands();
  BindMathCommands();
  BindExitCommand();
  BindEmoteCommands();
  BindTextStyleCommands();
  BindMessageTextCommands();
  BindFileCommands();
  BindUtilityCommands();
  BindMenuCommands();
  CreateMessageTextState();
  InitFontListOnFirstUse();
  int32_t major = 0;
  if (ProbeDirectXVersion(&major, nullptr, nullptr) != 0) major = 0;
  g_SystemInfo.mDirectXMajor = major;
  s_engineTablesDone = 1;
}

// ---- start-up ----

namespace {

// A failed start: shut down without the loop, and end with a failure status.
int32_t FailStart() {
  s_startup.mStartFailed = 1;
  return -1;
}

// "/ovcfg": the settings tool of the game folder, when the game ships one.
void StartSettingsTool() {
  const std::string& name = SjisText(SETTINGS_TOOL_NAME);
  if (!PlatformIsRegularFile(name)) {
    std::fprintf(stderr, "orvane: /ovcfg: no settings tool \"%s\" in %s; nothing started\n", SETTINGS_TOOL_NAME,
                 PlatformGameFolder().c_str());
    std::fflush(stderr);
    return;
  }
  if (!PlatformOpenFile(name, "/ovcfg", false)) {
    std::fprintf(stderr, "orvane: /ovcfg: cannot start \"%s\"\n", SETTINGS_TOOL_NAME);
    std::fflush(stderr);
  }
}

// The E-mote library is loaded on systems with desktop composition, or when
// the game ships the DirectX helper library beside the executable. The
// helper is looked for on disk, among the compiler's hand-over files and in
// the packs; an error of a lookup ends the search.
bool WantsEmoteLibrary() {
  if (g_SystemInfo.mWindowsVersion >= 65) return true;
  const std::string name = g_Paths.mExeFolder + EMOTE_SYSTEM_LIBRARY;
  if (FileExistsOnDisk(name.c_str())) return true;
  FoundFile found;
  const int32_t handover = FindInHandoverTable(found, name.c_str());
  if (handover != 0) return handover > 0;
  return FindInPackIndex(found, name.c_str()) > 0;
}

// Whether start-up leaves the device of GPU layer drawing for later. Only
// without a display: on one, the device made after the first frame would
// hold the main thread just as the new window first takes the focus, and SDL
// takes a click handled in the same late batch as that focus for the click
// that focused the window, and drops it. There the device is made before
// the window shows.
bool GpuDeviceLeftForLater() { return PlatformHeadlessChosen(); }

// Makes the GPU device and takes its answer: 0 the start goes on (on the
// GPU, or on the CPU after the fall-back box), -1 the start fails and the
// engine ends.
int32_t StartDevice();
// The same at the device's first need, when start-up left it for later: a
// failure that ends the start ends the game there.
void StartDeferredDevice();

}  // namespace

int32_t InitApplication() {
  RecordStep("CopyCommandLine");
  CopyCommandLine(s_startup.mArgc, s_startup.mArgv);
  RecordStep("LoadLauncherConfig");
  LoadLauncherConfig();
  // Where the GPU will likely draw, its driver loads meanwhile. Tests that
  // start the engine in their own process leave it to the device. Loading
  // the driver holds the dynamic loader for its whole length: where the
  // E-mote library's device is left for later, the library's own load and
  // the start of the engine's threads would only wait for it, and the
  // driver starts once they are done.
  if (!IsTestRun() && (EmoteLibraryPresent() ? !GpuDeviceLeftForLater() : g_GpuPresent != 0))
    PlatformGpuPrewarmStart();
  RecordStep("LoadSaveFolderConfig");
  LoadSaveFolderConfig();
  // The start-up lock keeps a second start of this game out; other games
  // may share the folder, and their writes in progress are left alone.
  RemoveStaleSaveTemporaries();
  RecordStep("SelectPixelKernels");
  SelectPixelKernels();
  RecordStep("ProbeSystem");
  ProbeSystem();
  if (g_SystemInfo.mWindowsVersion >= 1 && g_SystemInfo.mWindowsVersion <= 19) {
    ShowMessageBox(SjisText("エラー"), SjisText("Windows95/NT3.5/NT4 では起動できません。"));
    return FailStart();
  }
  RecordStep("BuildNameLengthTable");
  if (BuildNameLengthTable() != 0) return FailStart();
  const std::string& first = g_CommandLine.mArgs[1];
  if (EqualsIgnoreCase(first, "/ovcfg")) {
    StartSettingsTool();
    return -1;
  }
  if (EqualsIgnoreCase(first, "/info")) {
    g_DialogCaption = "License Information";
    ReportError(LICENSE_NOTICE_CODE, 1);
    return -1;
  }
  RecordStep("RegisterPackFiles");
  if (RegisterPackFiles() != 0) return FailStart();
  if (g_PackedData) {
    g_Paths.mGameFolder = g_Paths.mExeFolder;
  } else {
    NoteMissingGame();
    RecordStep("RunScriptCompiler");
    if (RunScriptCompiler() != 0) return FailStart();
  }
  RecordStep("InitEngineTables");
  InitEngineTables();
  // Without memory for the message text the start fails.
  if (g_MessageText == nullptr) return FailStart();
  RecordStep("TestGameFolderWritable");
  TestGameFolderWritable();
  RecordStep("CreateWindowRecords");
  if (CreateWindowRecords() != 0) return FailStart();
  RecordStep("LoadCompiledSettings");
  if (LoadCompiledSettings() != 0) return FailStart();
  g_SoundEnabled = g_CompiledSettings.mSoundEnabled;
  g_Paths.mWindowTitle = g_CompiledSettings.mTitle;
  if (g_LauncherConfig.mDisableComposition && g_SystemInfo.mWindowsVersion >= 65) {
    RecordStep("DisableDesktopComposition");
    DisableDesktopComposition();
  }

  RecordStep("SizeScreenBuffer");
  SizeScreenAtStart();

  WindowRecord* main = g_WindowRecords[0];
  RecordStep("InitMainWindowRecord");
  InitMainWindowRecord(main, g_Paths.mWindowTitle.c_str());
  g_WindowSlotStates[0] = 1;
  RecordStep("CreateEngineWindow");
  if (!CreateEngineWindow(main, SHOW_HIDDEN, g_Paths.mInstanceKey.c_str(), g_Paths.mWindowTitle.c_str())) {
    // Without a display no box can be shown: its text goes to stderr, with
    // the display that was tried.
    const std::string& noDisplay = PlatformDisplayFailure();
    if (!noDisplay.empty())
      PlatformLogBox(SjisText("エラー"), noDisplay,
                     SjisText("ウィンドウが生成できませんでした。"));
    else
      ShowMessageBox(SjisText("エラー"), SjisText("ウィンドウが生成できませんでした。"));
    return FailStart();
  }
  // The cursor is shown from the start; the step keeps its place in the
  // recorded order.
  RecordStep("ShowCursor");
  if (g_AppendedData.mScreenSaver) {
    RecordStep("DisableInputMethod");
    PlatformDisableInputMethod(main->mWindow);
  }
  RecordStep("BeginTimerPeriod");
  BeginTimerPeriod();
  g_ScreenGeometry.mFullScreenDepth = g_ScreenGeometry.mDesktopDepth;
  RecordStep("CreateMenuBarWindow");
  CreateMenuBarWindow();
  RecordStep("CreateObjectTrees");
  CreateObjectTrees();
  if (g_SoundEnabled) {
    RecordStep("CreateDirectSound");
    g_SoundEnabled = CreateDirectSound() == 1 ? 1 : 0;
  }
  RecordStep("InitJoysticks");
  InitJoysticks();
  g_FramePacing.mFrameClock = 0;
  RecordStep("RecordStartTime");
  RecordStartTime();
  if (WantsEmoteLibrary()) {
    RecordStep("LoadEmoteLibrary");
    LoadEmoteLibrary();
  }
  // The test switch draws layers on the GPU as the library would have it.
  if (g_EmoteAvailable || GpuLayerDrawingForced()) {
    g_GpuLayerDrawing = 1;
    g_GpuPresent = 0;
    if (g_DisplayMode.mGdiScalingFilter > 1) g_DisplayMode.mGdiScalingFilter = 1;
    g_DisplayMode.mSameAspectSearch = 0;
  }
  if (GpuOn()) {
    RecordStep("DumpSystemInfo");
    DumpSystemInfo();
  }
  RecordStep("StartScripts");
  if (StartScripts() != 0) {
    RequestClose();
    return 1;
  }
  RecordStep("StartPixelWorkers");
  StartPixelWorkers();
  RecordStep("StartSoundSystem");
  if (StartSoundSystem() != 0) return FailStart();
  RecordStep("StartScriptLoopThread");
  StartScriptLoopThread();
  // The threads are made: making one waits for the dynamic loader too.
  if (!IsTestRun() && GpuOn()) PlatformGpuPrewarmStart();
  RecordStep("SetScreenMode");
  SetScreenMode(0);
  const uint32_t now = PlatformMillis();
  for (uint32_t& start : g_Timers.mStartTime) start = now;
  if (g_GpuLayerDrawing && GpuDeviceLeftForLater()) {
    // The first frame waits for no device unless it draws on the GPU: the
    // device, whose driver goes on loading meanwhile, is made at the first
    // GPU layer, E-mote player or question about it, else after the first
    // frame. The desktop size a script reads is already the one the device
    // start takes.
    ChooseAdapter();
    g_PendingGpuDeviceStart = &StartDeferredDevice;
    return 0;
  }
  return GpuOn() ? StartDevice() : 0;
}

namespace {

int32_t StartDevice() {
  PlatformGpuPrewarmFinish();
  RecordStep("StartDirect3D");
  const int32_t result = StartDirect3D();
  if (result == 0) return 0;
  g_PresentFilter = 0;
  g_DisplayMode.mGdiScalingFilter = 1;
  g_GpuLayerDrawing = 0;
  g_GpuPresent = 0;
  if (result == 1) {
    ShowMessageBox("", SjisText("GPU描画が出来ませんでした。CPU描画に移行します。"));
    return 0;
  }
  g_Ending = 1;
  return FailStart();
}

void StartDeferredDevice() { StartDevice(); }

}  // namespace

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

void FreeText(char*& text) {
  std::free(text);
  text = nullptr;
}

}  // namespace

void ShutdownEngine() {
  RecordStep("SetEnding");
  g_Ending = 1;
  RecordStep("WaitForSoundThread");
  WaitForThreadEnd(&ThreadStates::mSound);
  JoinSoundThread();
  RecordStep("WaitForScriptLoopThread");
  WaitForThreadEnd(&ThreadStates::mScriptLoop);
  JoinScriptLoopThread();
  RecordStep("StopPixelWorkers");
  StopPixelWorkers();
  // A device left for a first need that never came is not made now.
  g_PendingGpuDeviceStart = nullptr;
  if (g_EmoteAvailable) {
    for (LayerRecord*& layer : g_EmotePlayers) {
      if (layer == nullptr) continue;
      FreeText(layer->mEmoteVariables);
      FreeText(layer->mEmoteMotion);
      FreeText(layer->mEmoteTimeline);
      RecordStep("ReleaseEmotePlayer");
      ReleaseEmotePlayer(layer);
      layer = nullptr;
    }
    RecordStep("ReleaseEmoteDriver");
    ReleaseEmoteDriver();
  }
  if (GpuOn()) {
    RecordStep("ReleaseDirect3D");
    ReleaseRenderTextures();
    ReleaseDirect3D();
  }
  RecordStep("ReleaseDirectShowMovie");
  ReleaseDirectShowMovie();
  RecordStep("CloseMciMovie");
  CloseMciMovie();
  RecordStep("ReleaseDirectSound");
  ReleaseDirectSound();
  RecordStep("DestroyMenuSets");
  DestroyMenuSets();
  if (g_DisplayMode.mFullScreen) {
    RecordStep("SwitchToWindowed");
    SwitchToWindowed(g_WindowRecords[0]);
    g_DisplayMode.mFullScreen = 0;
    g_DisplayMode.mMaximised = 0;
  }
  RecordStep("ShowCursor");
  RecordStep("EndTimerPeriod");
  EndTimerPeriod();
  RecordStep("FreeFontSlotObjects");
  FreeFontSlotObjects();
  RecordStep("FreeStagedSlots");
  FreeStagedSlots(-1);
  RecordStep("ReleaseFlashControl");
  ReleaseFlashControl();
  DestroyFlashHost();
  if (g_EmoteAvailable) {
    RecordStep("FreeEmoteLibrary");
    FreeEmoteLibrary();
  }
}

// An end asked for by an error, a start that failed or a lost display is
// no success.
int EngineExitStatus() { return (g_EndRequestedByError || s_startup.mStartFailed || PlatformDisplayLost()) ? 1 : 0; }

void SetEngineStepRecorder(EngineStepRecorder recorder) { s_startup.mStepRecorder = recorder; }

// ---- the exit command ----

int32_t CmdExit() {
  if (EvalCommandArgs(CMD_EXIT) != 0) return -1;
  if (ArgPresent(0)) g_RestartRequested = static_cast<uint8_t>(ArgInt(0));
  g_Ending = 1;
  return 0;
}

void BindExitCommand() { BindCommandHandler(CMD_EXIT, &CmdExit); }

// ---- the program ----

namespace {

// A lock that cannot be made at all (no runtime folder, a full disk) keeps
// the game from starting: said on stderr, and no success.
// How long a start waits for another copy's start to get out of the way.
constexpr uint32_t STARTUP_LOCK_WAIT_MS = 3000;

int LockFailure(const PlatformNamedLock& lock) {
  std::fprintf(stderr, "orvane: cannot make the lock file %s\n", lock.Failure().c_str());
  std::fflush(stderr);
  return 1;
}

}  // namespace

int RunEngine(int argc, char** argv) {
  InstallEngineSeams();
  // Before any thread or SDL starts: signals end the engine through its
  // shutdown, and the desktop toolkit starts no helper process.
  PlatformCatchEndSignals();
  PlatformPrepareDesktopDialogs();
  SetStartupCommandLine(argc, argv);

  // Another copy of the engine (of this game or another) is starting right
  // now: wait for it to take its instance lock, so that two starts of one
  // game never both run. A start that hangs does not keep this one away for
  // long: the instance lock alone still tells a second start of the same
  // game.
  PlatformNamedLock startupLock;
  const NamedLockResult starting = startupLock.Acquire("orvane1", STARTUP_LOCK_WAIT_MS);
  if (starting == NamedLockResult::FAILED) return LockFailure(startupLock);

  InitPaths();

  // One instance per game: a second start brings the running one's window
  // to the front (it does so itself when knocked at) and leaves.
  PlatformNamedLock instanceLock;
  const NamedLockResult instance = instanceLock.Acquire(g_Paths.mInstanceKey);
  if (instance == NamedLockResult::HELD_ELSEWHERE) {
    PlatformKnockRunningInstance(g_Paths.mInstanceKey);
    return 0;
  }
  if (instance == NamedLockResult::FAILED) return LockFailure(instanceLock);
  startupLock.Release();

  // Relative paths the game hands to other programs mean the game folder.
  // The engine itself finds its files by that folder, so it goes on without.
  const std::string gameFolder = PlatformGameFolder();
  if (!gameFolder.empty() && chdir(gameFolder.c_str()) != 0)
    std::fprintf(stderr, "orvane: cannot make %s the current folder (%s)\n", gameFolder.c_str(), std::strerror(errno));

  ReadAppendedDataBlock();
  if (g_AppendedData.mScreenSaver && HandleScreenSaverArgs(argc, argv) != 0) return 0;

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
  // A start that failed early may leave the GL driver loading: it ends
  // before anything is torn down.
  PlatformGpuPrewarmFinish();
  ShutdownEngine();
  PlatformStopInstanceListener();
  PlatformDestroyAllWindows();
  PlatformShutdownSdl();
  instanceLock.Release();

  // The restart names the executable by its real path: the stored one is
  // lower-cased, which a case-sensitive file system does not find. Only the
  // game's own end brings it back: an engine told to end by a signal stays
  // ended, whatever the script did after the signal.
  if (g_RestartRequested && !PlatformEndSignalled() && !PlatformStartProgramAlone(PlatformExecutablePath()))
    std::fprintf(stderr, "orvane: cannot start %s again\n", PlatformExecutablePath().c_str());
  return EngineExitStatus();
}

}  // namespace orv
