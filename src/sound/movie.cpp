// Movies: commands 62 to 64, the two back ends with their own volume, end
// and release behaviour, the movie rectangle and the movie's pictures over
// the main window.
//
// Every routine here runs on the thread that runs frames (the commands, the
// frame step's drawing) or on the main thread inside the window procedure
// (end messages, resizes, repaints), both under the frame lock; the player
// threads only post their end messages.
#include "sound/movie.h"

#include <algorithm>

#include "common/assign_op.h"
#include "common/engine_paths.h"
#include "common/engine_state.h"
#include "common/screen_state.h"
#include "common/window_records.h"
#include "platform/audio.h"
#include "platform/fs.h"
#include "platform/movie.h"
#include "platform/window_system.h"
#include "runtime/args.h"
#include "runtime/command_table.h"
#include "runtime/errors.h"
#include "runtime/file_search.h"
#include "runtime/slot_call.h"
#include "runtime/variables.h"
#include "sound/sound_channel.h"
#include "sound/sound_seams.h"

namespace orv {

MovieState g_MovieState;

namespace {

// Argument ids of command 62.
constexpr int PLAY_PATH = 0;
constexpr int PLAY_START = 1;
constexpr int PLAY_X = 2;
constexpr int PLAY_Y = 3;
constexpr int PLAY_W = 4;
constexpr int PLAY_H = 5;
constexpr int PLAY_VOLUME = 6;
// Command 64: the target, and the queries in the order they are tried.
constexpr int INFO_TARGET = 7;
constexpr int INFO_PROBE = 6;

constexpr int32_t MCI_VOLUME_FULL = 1000;

int64_t s_nextSerial = 0;

void ResetMovies() {
  MovieState& s = g_MovieState;
  PlatformMovieClose(s.mGraph);
  PlatformMovieClose(s.mMciPlayer);
  s = MovieState{};
  s_nextSerial = 0;
}
EngineResetRegistrar s_reset(&ResetMovies);

int32_t ToInt32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

PlatformWindow* MainWindow() {
  const WindowRecord* main = g_WindowRecords[0];
  return main ? main->mWindow : nullptr;
}

int64_t ScaleBy(int64_t v, int64_t num, int64_t den) { return den == 0 ? v : v * num / den; }

struct ScreenRect {
  int32_t mX = 0;
  int32_t mY = 0;
  int32_t mW = 0;
  int32_t mH = 0;
};

// The movie rectangle in the main window's client area: the game rectangle
// scaled as the picture is and placed at the picture's offset. The MCI-like
// back end in scale mode 2 fits the game's aspect into the window instead.
ScreenRect ScreenRectOf(const MovieState& s) {
  const ScreenGeometry& g = g_ScreenGeometry;
  const WindowRecord* main = g_WindowRecords[0];
  const int64_t gw = main ? main->mGameWidth : g.mGameWidth;
  const int64_t gh = main ? main->mGameHeight : g.mGameHeight;
  int64_t ox = g.mPictureOffsetX;
  int64_t oy = g.mPictureOffsetY;
  int64_t sw = g.mBufferWidth;
  int64_t sh = g.mBufferHeight;
  if (s.mBackend == MOVIE_BACKEND_MCI && g_DisplayMode.mScaleMode == 2) {
    const int64_t ww = g.mWindowWidth;
    const int64_t wh = g.mWindowHeight;
    const int64_t fitW = gw == 0 ? 1 : gw;
    const int64_t fitH = gh == 0 ? 1 : gh;
    if (static_cast<double>(wh) > static_cast<double>(ww) * static_cast<double>(gh) / static_cast<double>(fitW)) {
      sw = ww;
      sh = ww * gh / fitW;
    } else {
      sw = wh * fitW / fitH;
      sh = wh;
    }
    ox = (ww - sw) / 2;
    oy = (wh - sh) / 2;
  }
  // The position scales with the picture as the size does, so that a movie
  // keeps its place on the game picture in a resized window.
  ScreenRect r;
  r.mX = ToInt32(ox + ScaleBy(s.mX, sw, gw));
  r.mY = ToInt32(oy + ScaleBy(s.mY, sh, gh));
  r.mW = ToInt32(ScaleBy(s.mW, sw, gw));
  r.mH = ToInt32(ScaleBy(s.mH, sh, gh));
  return r;
}

// Pictures are converted at the size they are shown at, never larger than
// the window they are shown in: a larger rectangle is stretched from that.
int32_t OutputSide(int32_t side, int32_t windowSide) {
  const int32_t limit = windowSide > 0 ? windowSide : MOVIE_MAX_OUTPUT_SIDE;
  return std::clamp(side, 1, std::min(limit, MOVIE_MAX_OUTPUT_SIDE));
}

void PlaceMovie(PlatformMovie* player, int32_t x, int32_t y, int32_t w, int32_t h) {
  MovieState& s = g_MovieState;
  s.mScreenX = x;
  s.mScreenY = y;
  s.mScreenW = w;
  s.mScreenH = h;
  s.mRedraw = 1;
  PlatformMovieSetOutputSize(player, OutputSide(w, g_ScreenGeometry.mWindowWidth),
                             OutputSide(h, g_ScreenGeometry.mWindowHeight));
}

PlatformMovie* OpenPlayer(const std::string& path, int32_t w, int32_t h, int32_t volumeDb, uint32_t endCode,
                          int64_t endWParam) {
  std::string host;
  if (path.empty() || !PlatformResolvePath(path, host)) return nullptr;
  PlatformMovieOpenArgs args;
  args.mHostPath = host;
  args.mOutWidth = OutputSide(w, g_ScreenGeometry.mWindowWidth);
  args.mOutHeight = OutputSide(h, g_ScreenGeometry.mWindowHeight);
  args.mVolume = volumeDb;
  args.mEnd.mWindow = MainWindow();
  args.mEnd.mCode = endCode;
  args.mEnd.mWParam = endWParam;
  args.mEnd.mLParam = s_nextSerial + 1;
  PlatformMovie* player = PlatformMovieOpen(args);
  if (player) g_MovieState.mSerial = ++s_nextSerial;
  return player;
}

// Closes a back end's player; with it its surface is gone, and the main
// window shows its own picture there again.
void ClosePlayer(PlatformMovie*& player) {
  if (!player) return;
  PlatformMovieClose(player);
  player = nullptr;
  if (!g_Ending) CallSlot(g_SoundSeams.mMarkWindowDirty, g_WindowRecords[0]);
}

int32_t LinearToHundredthsDb(int32_t mciVolume) {
  if (mciVolume <= 0) return AUDIO_VOLUME_MIN;
  return SoundVolumeToHundredthsDb(static_cast<int32_t>(std::min(mciVolume, MCI_VOLUME_FULL) * 256LL / MCI_VOLUME_FULL));
}

// The MCI-like start: a device that does not open leaves the movie not
// playing, without a message.
void StartMciMovie() {
  MovieState& s = g_MovieState;
  const ScreenRect r = ScreenRectOf(s);
  s.mMciOpen = OpenMciMovie(MainWindow(), s.mPath, r.mX, r.mY, r.mW, r.mH);
  SetMciVolume(s.mVolume);
  if (s.mMciOpen) s.mPlaying = 1;
}

}  // namespace

// ---- volumes and paths ----

int32_t MciVolumeOf(int32_t v) { return static_cast<int32_t>(static_cast<int64_t>(v) * MCI_VOLUME_FULL / 256); }

int32_t DirectShowAttenuationOf(int32_t v) { return SoundVolumeToHundredthsDb(v); }

int32_t ProbeMpegFile(const std::string& enginePath) {
  PlatformFile f = PlatformOpenRead(enginePath);
  if (!f.IsOpen()) return 0;
  uint8_t head[5] = {};
  if (!PlatformReadAt(f, 0, head, sizeof head)) return 255;
  if (head[0] != 0x00 || head[1] != 0x00 || head[2] != 0x01 || head[3] != 0xBA) return 255;
  if ((head[4] & 0xF0) == 0x20) return 1;
  if (head[4] >= 0x40 && head[4] <= 0x7F) return 2;
  return 255;
}

// ---- the MCI-like back end ----

int32_t OpenMciMovie(PlatformWindow* owner, const std::string& path, int32_t x, int32_t y, int32_t w, int32_t h) {
  CloseMciMovie();
  MovieState& s = g_MovieState;
  (void)owner;
  PlatformMovie* player = OpenPlayer(path, w, h, LinearToHundredthsDb(MciVolumeOf(s.mVolume)), WMSG_MOVIE_NOTIFY,
                                     MCI_NOTIFY_SUCCESSFUL);
  if (!player) return 0;
  s.mMciPlayer = player;
  PlaceMovie(player, x, y, w, h);
  return 1;
}

void SetMciVolume(int32_t v) {
  MovieState& s = g_MovieState;
  s.mAppliedVolume = MciVolumeOf(v);
  PlatformMovieSetVolume(s.mMciPlayer, LinearToHundredthsDb(s.mAppliedVolume));
}

void StopMciMovie() { PlatformMovieStop(g_MovieState.mMciPlayer); }

void CloseMciMovie() { ClosePlayer(g_MovieState.mMciPlayer); }

void OnMciNotify(int64_t flag) {
  MovieState& s = g_MovieState;
  // The player and its last picture stay until the stop command.
  if (s.mMciOpen && flag == MCI_NOTIFY_SUCCESSFUL) s.mPlaying = 0;
}

// ---- the DirectShow-like back end ----

int32_t OpenDirectShowMovie(PlatformWindow* owner, const std::string& path, int32_t x, int32_t y, int32_t w,
                            int32_t h, int32_t volume) {
  if (path.empty()) return -1;
  ReleaseDirectShowMovie();
  (void)owner;
  PlatformMovie* player = OpenPlayer(path, w, h, DirectShowAttenuationOf(volume), WMSG_MOVIE_EVENT, 0);
  if (!player) return -2;
  g_MovieState.mGraph = player;
  if (SetMovieWindowRect(x, y, w, h) != 0) return -2;
  SetDirectShowVolume(volume);
  return 0;
}

int32_t SetMovieWindowRect(int32_t x, int32_t y, int32_t w, int32_t h) {
  MovieState& s = g_MovieState;
  if (!s.mGraph) return 0;
  PlaceMovie(s.mGraph, x, y, w, h);
  return 0;
}

void SetDirectShowVolume(int32_t v) {
  MovieState& s = g_MovieState;
  s.mAppliedVolume = DirectShowAttenuationOf(v);
  PlatformMovieSetVolume(s.mGraph, s.mAppliedVolume);
}

void StopDirectShowMovie() { PlatformMovieStop(g_MovieState.mGraph); }

void ReleaseDirectShowMovie() { ClosePlayer(g_MovieState.mGraph); }

int32_t PumpDirectShowEvents() {
  MovieState& s = g_MovieState;
  // A graph that broke off mid-stream reports its end like one that played
  // through; otherwise the playing flag, and with it the frame step's
  // drawing, would stay off for ever.
  if (!s.mGraph || !PlatformMovieEnded(s.mGraph)) return 0;
  ReleaseDirectShowMovie();
  return 1;
}

// ---- the window procedure's part ----

void HandleMovieNotify(int64_t flag, int64_t serial) {
  const MovieState& s = g_MovieState;
  // The end of a player closed since is no end of the current one.
  OnMciNotify(s.mMciPlayer && serial == s.mSerial ? flag : MCI_NOTIFY_ABORTED);
}

void HandleMovieEvent() {
  if (PumpDirectShowEvents() == 1) g_MovieState.mPlaying = 0;
}

void FollowMainWindowResize() {
  MovieState& s = g_MovieState;
  PlatformMovie* player = s.mGraph ? s.mGraph : s.mMciPlayer;
  if (!player) return;
  const ScreenRect r = ScreenRectOf(s);
  if (s.mGraph) {
    SetMovieWindowRect(r.mX, r.mY, r.mW, r.mH);
  } else {
    PlaceMovie(player, r.mX, r.mY, r.mW, r.mH);
  }
}

void ShowMoviePicture(bool always) {
  MovieState& s = g_MovieState;
  PlatformMovie* player = s.mGraph ? s.mGraph : s.mMciPlayer;
  PlatformWindow* window = MainWindow();
  if (!player || !window || g_Ending) return;
  PlatformMoviePicture picture;
  if (!PlatformMovieTakePicture(player, &picture)) return;
  if (!picture.mFresh && !always && !s.mRedraw) return;
  s.mRedraw = 0;
  if (s.mScreenW <= 0 || s.mScreenH <= 0) return;
  WindowBitmapHeader header;
  header.mWidth = picture.mWidth;
  header.mHeight = -picture.mHeight;
  BlitToWindow(window, s.mScreenX, s.mScreenY, s.mScreenW, s.mScreenH, picture.mPixels, header, 0, 0,
               picture.mWidth, picture.mHeight);
}

// ---- commands ----

int32_t CmdMoviePlay() {
  if (EvalCommandArgs(CMD_MOVIE_PLAY) < 0) return -1;
  MovieState& s = g_MovieState;
  int32_t* const fields[] = {&s.mX, &s.mY, &s.mW, &s.mH};
  for (int id = PLAY_X; id <= PLAY_H; ++id) {
    if (!ArgPresent(id)) continue;
    int32_t& field = *fields[id - PLAY_X];
    field = static_cast<int32_t>(ApplyAssignOp(g_ArgOperator[g_ArgSlotById[id]], field, ArgInt(id)));
  }
  if (ArgPresent(PLAY_PATH)) {
    std::string path = ArgString(PLAY_PATH);
    NormaliseScriptPath(path);
    const WindowRecord* main = g_WindowRecords[0];
    if (!ArgPresent(PLAY_X)) s.mX = 0;
    if (!ArgPresent(PLAY_Y)) s.mY = 0;
    if (!ArgPresent(PLAY_W)) s.mW = main ? main->mGameWidth : g_ScreenGeometry.mGameWidth;
    if (!ArgPresent(PLAY_H)) s.mH = main ? main->mGameHeight : g_ScreenGeometry.mGameHeight;
    if (!PlatformOpenRead(path).IsOpen()) {
      ReportErrorAtLineF(104060, 1, path.c_str());
      return -1;
    }
    s.mPath = path;
    s.mPlaying = 0;
  }
  if (ArgPresent(PLAY_VOLUME)) {
    s.mVolume = static_cast<int32_t>(ArgInt(PLAY_VOLUME));
    if (s.mBackend == MOVIE_BACKEND_DIRECTSHOW) {
      SetDirectShowVolume(s.mVolume);
    } else {
      SetMciVolume(s.mVolume);
    }
  }
  if (!ArgPresent(PLAY_START)) return 0;
  const int64_t start = ArgInt(PLAY_START);
  if (start == 0) {
    if (s.mBackend == MOVIE_BACKEND_DIRECTSHOW) {
      StopDirectShowMovie();
    } else {
      StopMciMovie();
    }
    s.mPlaying = 0;
  } else if (start == 1) {
    if (s.mBackend == MOVIE_BACKEND_MCI) {
      StartMciMovie();
      return 0;
    }
    const ScreenRect r = ScreenRectOf(s);
    const int32_t result = OpenDirectShowMovie(MainWindow(), s.mPath, r.mX, r.mY, r.mW, r.mH, s.mVolume);
    if (result == 0) {
      s.mPlaying = 1;
    } else {
      ReportErrorAtLine(result == -1 ? 101510 : 101520, 0);
      return -1;
    }
  }
  return 0;
}

int32_t CmdMovieStop() {
  if (EvalCommandArgs(CMD_MOVIE_STOP) < 0) return -1;
  MovieState& s = g_MovieState;
  if (s.mBackend == MOVIE_BACKEND_DIRECTSHOW) {
    ReleaseDirectShowMovie();
  } else {
    CloseMciMovie();
  }
  s.mPath.clear();
  s.mPlaying = 0;
  s.mVolume = 256;
  s.mMciOpen = 0;
  return 0;
}

int32_t CmdMovieInfo() {
  if (EvalCommandArgs(CMD_MOVIE_INFO) < 0) return -1;
  int32_t var = 0;
  int32_t element = 0;
  if (!ArgTarget(INFO_TARGET, &var, &element)) return 0;
  const MovieState& s = g_MovieState;
  const int64_t values[] = {s.mPlaying, s.mX, s.mY, s.mW, s.mH, s.mVolume};
  for (int id = 0; id < INFO_PROBE; ++id) {
    if (ArgPresent(id)) return SetIntElement(var, element, values[id]) < 0 ? -1 : 0;
  }
  if (!ArgPresent(INFO_PROBE)) return 0;
  std::string path = g_Paths.mGameFolder + ArgString(INFO_PROBE);
  NormaliseScriptPath(path);
  return SetIntElement(var, element, ProbeMpegFile(path)) < 0 ? -1 : 0;
}

void BindMovieCommands() {
  BindCommandHandler(CMD_MOVIE_PLAY, &CmdMoviePlay);
  BindCommandHandler(CMD_MOVIE_STOP, &CmdMovieStop);
  BindCommandHandler(CMD_MOVIE_INFO, &CmdMovieInfo);
}

}  // namespace orv
