#pragma once
// The movie player. g_MovieState is used under g_FrameLock: by the movie
// commands and by presentation on the frame thread, and on the main thread
// by the window procedure's movie messages, resizes and repaints, which it
// handles only while it holds the lock. The launcher settings choose the
// back end at start-up, before any frame. A player's own decoding thread
// touches none of it: it hands pictures over through the platform's movie
// layer and posts its end as a window message.
#include <cstdint>
#include <string>

namespace orv {

struct PlatformMovie;
struct PlatformWindow;

enum MovieBackend : uint8_t { MOVIE_BACKEND_MCI = 0, MOVIE_BACKEND_DIRECTSHOW = 1 };

// Notification values of the two back ends' end messages.
constexpr int64_t MCI_NOTIFY_SUCCESSFUL = 1;
constexpr int64_t MCI_NOTIFY_ABORTED = 4;

// The one movie the engine can play. While it plays, frames are neither
// composed nor presented; its pictures are drawn at the movie rectangle of
// the main window instead.
struct MovieState {
  uint8_t mBackend = MOVIE_BACKEND_DIRECTSHOW;  // from the launcher settings
  int32_t mVolume = 256;                       // 0..256
  std::string mPath;                           // lower-cased, with backslashes
  // The movie rectangle in game pixels; kept between commands.
  int32_t mX = 0;
  int32_t mY = 0;
  int32_t mW = 0;
  int32_t mH = 0;
  int32_t mMciOpen = 0;  // 1 after the MCI-like player was opened
  uint8_t mPlaying = 0;
  // The player behind each back end (null when closed or released).
  PlatformMovie* mMciPlayer = nullptr;
  PlatformMovie* mGraph = nullptr;
  // The volume last handed to the back end: the MCI volume 0..1000, or the
  // attenuation in hundredths of a decibel.
  int32_t mAppliedVolume = 0;
  // Where the pictures stand in the main window's client area.
  int32_t mScreenX = 0;
  int32_t mScreenY = 0;
  int32_t mScreenW = 0;
  int32_t mScreenH = 0;
  // Number of the last player opened: end messages of older ones are stale.
  int64_t mSerial = 0;
  // The picture must be drawn again even when no newer one is due.
  uint8_t mRedraw = 0;
};
extern MovieState g_MovieState;

// Commands 62, 63 and 64.
int32_t CmdMoviePlay();
int32_t CmdMovieStop();
int32_t CmdMovieInfo();
void BindMovieCommands();

// The MCI volume of a script volume (linear, 0..1000 for 0..256), and the
// DirectShow attenuation in hundredths of a decibel.
int32_t MciVolumeOf(int32_t v);
int32_t DirectShowAttenuationOf(int32_t v);

// The probe of command 64: 0 no file, 1 MPEG-1 system stream, 2 MPEG-2
// program stream, 255 anything else.
int32_t ProbeMpegFile(const std::string& enginePath);

// The MCI-like back end.
int32_t OpenMciMovie(PlatformWindow* owner, const std::string& path, int32_t x, int32_t y, int32_t w, int32_t h);
void SetMciVolume(int32_t v);
void StopMciMovie();
void CloseMciMovie();
void OnMciNotify(int64_t flag);

// The DirectShow-like back end: 0, -1 (empty path), -2 (any other failure).
int32_t OpenDirectShowMovie(PlatformWindow* owner, const std::string& path, int32_t x, int32_t y, int32_t w,
                            int32_t h, int32_t volume);
int32_t SetMovieWindowRect(int32_t x, int32_t y, int32_t w, int32_t h);
void SetDirectShowVolume(int32_t v);
void StopDirectShowMovie();
void ReleaseDirectShowMovie();
// 1 when the graph reported its end (and was released).
int32_t PumpDirectShowEvents();

// The window procedure's part: the MCI-like end message (flag and the
// player's number), the DirectShow-like event message, and a resize of the
// main window, after which the movie follows the picture.
void HandleMovieNotify(int64_t flag, int64_t serial);
void HandleMovieEvent();
void FollowMainWindowResize();

// Presentation's part: draws the movie's picture over the main window when
// one is there. always: also when it is the picture drawn last (the window's
// picture was drawn over it).
void ShowMoviePicture(bool always);

}  // namespace orv
