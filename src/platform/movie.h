#pragma once
// Movie playback: one file demuxed and decoded on a thread of its own, its
// pictures converted to 32-bit BGRA at the size they are shown at, its sound
// written into a mixer buffer of platform/audio. Pictures follow the sound's
// play cursor, or the engine's millisecond clock when the movie has no sound
// or no audio device is open.
//
// The player thread never touches windows, the frame lock or any engine
// state: the engine takes pictures on its own threads (serialised by the
// engine), and the end reaches it as a window message the player posts.
#include <cstdint>
#include <functional>
#include <string>

namespace orv {

struct PlatformMovie;
struct PlatformWindow;

// The message posted once the movie has ended: its last picture is due and
// its sound has been heard, or its stream broke off and what came before has
// played.
struct PlatformMovieEndMessage {
  PlatformWindow* mWindow = nullptr;
  uint32_t mCode = 0;
  int64_t mWParam = 0;
  int64_t mLParam = 0;
};

struct PlatformMovieOpenArgs {
  std::string mHostPath;
  int32_t mOutWidth = 0;  // size the pictures are converted to
  int32_t mOutHeight = 0;
  int32_t mVolume = 0;    // hundredths of a decibel, -10000..0
  int32_t mThreads = 0;   // decoder threads; 0 lets the decoder choose
  PlatformMovieEndMessage mEnd;
};

// The largest picture side the player converts to; a larger rectangle is
// drawn stretched from a picture of this size.
constexpr int32_t MOVIE_MAX_OUTPUT_SIDE = 8192;

// Opens the file, its streams and decoders (the probe is bounded in time and
// size) and starts playing at once. Null when the file is no movie the
// decoders can play.
PlatformMovie* PlatformMovieOpen(const PlatformMovieOpenArgs& args);
// Stops the thread (joined before this returns), the sound, and frees all.
void PlatformMovieClose(PlatformMovie* movie);
// Holds the movie where it is: time stops, the last picture stays.
void PlatformMovieStop(PlatformMovie* movie);
void PlatformMovieSetVolume(PlatformMovie* movie, int32_t hundredthsDb);
// The mixer volume the movie's sound has (hundredths of a decibel; the last
// one set when the movie has no sound).
int32_t PlatformMovieVolume(const PlatformMovie* movie);
// Later pictures are converted to this size (clamped to 1..MOVIE_MAX_OUTPUT_SIDE).
void PlatformMovieSetOutputSize(PlatformMovie* movie, int32_t width, int32_t height);
bool PlatformMovieHasAudio(const PlatformMovie* movie);
bool PlatformMovieHasVideo(const PlatformMovie* movie);
bool PlatformMovieEnded(const PlatformMovie* movie);
// Milliseconds of the movie played so far.
int64_t PlatformMovieClockMs(PlatformMovie* movie);

// The picture due now. mFresh is set when it differs from the one the last
// call gave. The pixels stay valid until the next call or the close; calls
// must not overlap.
struct PlatformMoviePicture {
  const uint8_t* mPixels = nullptr;  // top-down rows of mWidth pixels
  int32_t mWidth = 0;
  int32_t mHeight = 0;
  int64_t mTimeMs = 0;   // where in the movie it stands
  int64_t mNumber = -1;  // decoded picture number, from 0
  bool mFresh = false;
};
bool PlatformMovieTakePicture(PlatformMovie* movie, PlatformMoviePicture* out);

// Decodes every picture of a file as fast as it can, converted to BGRA at
// width x height (0 x 0: the movie's own size), one call of each per picture
// (false stops). The number of pictures, or -1 when the file cannot be
// opened. The same conversion as playback; for tests and the benchmark.
int64_t PlatformMovieDecodeAll(const std::string& hostPath, int32_t width, int32_t height, int32_t threads,
                               const std::function<bool(const PlatformMoviePicture&)>& each);

}  // namespace orv
