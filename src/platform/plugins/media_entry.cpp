// The plugin's side of the media table. The player and the decoders call the
// engine's platform functions by their usual names; here those names forward
// to the host table the engine handed over, so their sources stay as they are.
#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/plugins/media_table.h"
#include "platform/window_system.h"

namespace orv {

namespace {
const MediaHost* g_Host = nullptr;
// The engine's first call, once it has checked the table.
void Attach(const MediaHost* host) { g_Host = host; }
}

bool PlatformAudioIsOpen() { return g_Host->audio_is_open(); }
AudioBuffer* PlatformAudioCreateBuffer(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t bytes) {
  return g_Host->audio_create_buffer(channels, rate, bits, bytes);
}
void PlatformAudioReleaseBuffer(AudioBuffer* buffer) { g_Host->audio_release_buffer(buffer); }
bool PlatformAudioPlay(AudioBuffer* buffer) { return g_Host->audio_play(buffer); }
bool PlatformAudioStop(AudioBuffer* buffer) { return g_Host->audio_stop(buffer); }
bool PlatformAudioGetPlayCursor(AudioBuffer* buffer, uint32_t* cursor) {
  return g_Host->audio_get_play_cursor(buffer, cursor);
}
bool PlatformAudioLock(AudioBuffer* buffer, uint32_t offset, uint32_t bytes, uint8_t** first, uint32_t* firstBytes,
                       uint8_t** second, uint32_t* secondBytes) {
  return g_Host->audio_lock(buffer, offset, bytes, first, firstBytes, second, secondBytes);
}
bool PlatformAudioUnlock(AudioBuffer* buffer) { return g_Host->audio_unlock(buffer); }
bool PlatformAudioSetVolume(AudioBuffer* buffer, int32_t hundredthsDb) {
  return g_Host->audio_set_volume(buffer, hundredthsDb);
}
int32_t PlatformAudioGetVolume(const AudioBuffer* buffer) { return g_Host->audio_get_volume(buffer); }
uint32_t PlatformMillis() { return g_Host->millis(); }
void PlatformPostMessage(PlatformWindow* window, const WindowMessage& message) {
  g_Host->post_message(window, message);
}

}  // namespace orv

extern "C" __attribute__((visibility("default"))) const orv::MediaTable* orvane_media_table() {
  using namespace orv;
  static const MediaTable table = {
      MEDIA_ABI_VERSION,       sizeof(MediaTable),
      Attach,
      PlatformMovieOpen,       PlatformMovieClose,        PlatformMovieStop,         PlatformMovieSetVolume,
      PlatformMovieVolume,     PlatformMovieSetOutputSize, PlatformMovieHasAudio,    PlatformMovieHasVideo,
      PlatformMovieEnded,      PlatformMovieClockMs,      PlatformMovieTakePicture,  PlatformMovieDecodeAll,
      PlatformConvertWaveToPcm16,
  };
  return &table;
}
