// Movies and compressed WAV data go through the FFmpeg plugin, opened the
// first time either is needed: FFmpeg pulls in well over a hundred shared
// libraries, which a game that plays neither should not pay for at start-up.
#include <mutex>

#include "platform/audio.h"
#include "platform/audio_convert.h"
#include "platform/clock.h"
#include "platform/library.h"
#include "platform/movie.h"
#include "platform/plugins/media_table.h"
#include "platform/window_system.h"

namespace orv {

namespace {

const MediaHost HOST = {
    PlatformAudioIsOpen,        PlatformAudioCreateBuffer, PlatformAudioReleaseBuffer, PlatformAudioPlay,
    PlatformAudioStop,          PlatformAudioGetPlayCursor, PlatformAudioLock,         PlatformAudioUnlock,
    PlatformAudioSetVolume,     PlatformAudioGetVolume,    PlatformMillis,             PlatformPostMessage,
};

constexpr PluginDesc MEDIA = {MEDIA_PLUGIN_NAME, MEDIA_TABLE_SYMBOL, MEDIA_ABI_VERSION,
                               "movies and compressed WAV sounds do not play", true};

const MediaTable* OpenMedia() {
  const MediaTable* table = PlatformOpenPluginTable<MediaTable>(MEDIA);
  if (table != nullptr) table->attach(&HOST);
  return table;
}

// Null when the plugin is missing or refused: then no movie opens and no
// compressed WAV has a decoder. The library stays open for the rest of the
// run.
const MediaTable* Media() {
  static const MediaTable* const table = OpenMedia();
  return table;
}

// A movie exists only when the plugin made it, so calls about one go
// straight to the table; calls about none answer as the player would.
const MediaTable* For(const PlatformMovie* movie) { return movie != nullptr ? Media() : nullptr; }

}  // namespace

PlatformMovie* PlatformMovieOpen(const PlatformMovieOpenArgs& args) {
  const MediaTable* t = Media();
  return t != nullptr ? t->movie_open(args) : nullptr;
}
void PlatformMovieClose(PlatformMovie* movie) {
  if (const MediaTable* t = For(movie)) t->movie_close(movie);
}
void PlatformMovieStop(PlatformMovie* movie) {
  if (const MediaTable* t = For(movie)) t->movie_stop(movie);
}
void PlatformMovieSetVolume(PlatformMovie* movie, int32_t hundredthsDb) {
  if (const MediaTable* t = For(movie)) t->movie_set_volume(movie, hundredthsDb);
}
int32_t PlatformMovieVolume(const PlatformMovie* movie) {
  const MediaTable* t = For(movie);
  return t != nullptr ? t->movie_volume(movie) : 0;
}
void PlatformMovieSetOutputSize(PlatformMovie* movie, int32_t width, int32_t height) {
  if (const MediaTable* t = For(movie)) t->movie_set_output_size(movie, width, height);
}
bool PlatformMovieHasAudio(const PlatformMovie* movie) {
  const MediaTable* t = For(movie);
  return t != nullptr && t->movie_has_audio(movie);
}
bool PlatformMovieHasVideo(const PlatformMovie* movie) {
  const MediaTable* t = For(movie);
  return t != nullptr && t->movie_has_video(movie);
}
bool PlatformMovieEnded(const PlatformMovie* movie) {
  const MediaTable* t = For(movie);
  return t != nullptr && t->movie_ended(movie);
}
int64_t PlatformMovieClockMs(PlatformMovie* movie) {
  const MediaTable* t = For(movie);
  return t != nullptr ? t->movie_clock_ms(movie) : 0;
}
bool PlatformMovieTakePicture(PlatformMovie* movie, PlatformMoviePicture* out) {
  const MediaTable* t = For(movie);
  return t != nullptr && t->movie_take_picture(movie, out);
}
int64_t PlatformMovieDecodeAll(const std::string& hostPath, int32_t width, int32_t height, int32_t threads,
                               const std::function<bool(const PlatformMoviePicture&)>& each) {
  const MediaTable* t = Media();
  return t != nullptr ? t->movie_decode_all(hostPath, width, height, threads, each) : -1;
}

int32_t PlatformConvertWaveToPcm16(const PlatformWaveFormat& format, const uint8_t* data, uint32_t size,
                                   std::vector<uint8_t>& out, uint16_t* channels, uint32_t* rate) {
  const MediaTable* t = Media();
  // Without the plugin there is no decoder for any compressed format.
  return t != nullptr ? t->convert_wave_to_pcm16(format, data, size, out, channels, rate) : -10200;
}

}  // namespace orv
