#pragma once
// The table between the engine and its FFmpeg plugin ("orvane_media.so"),
// which holds the movie player and the WAV decoders so that a game which
// never plays a movie or a compressed WAV never maps FFmpeg. Both sides are
// built together, so the entries keep the engine's own types; the version is
// the build's stamp of the headers those types come from and of their layout
// (plugin_layout.h), and a plugin of another build is refused
// (platform/library.h).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/audio.h"
#include "platform/audio_convert.h"
#include "platform/movie.h"
#include "platform/plugins/plugin_layout.h"
#include "platform/window_system.h"
#include "orvane_plugin_abi.h"

namespace orv {

// What the plugin calls back in the engine: the mixer, the clock and the
// window message queue.
struct MediaHost {
  bool (*audio_is_open)();
  AudioBuffer* (*audio_create_buffer)(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t bytes);
  void (*audio_release_buffer)(AudioBuffer* buffer);
  bool (*audio_play)(AudioBuffer* buffer);
  bool (*audio_stop)(AudioBuffer* buffer);
  bool (*audio_get_play_cursor)(AudioBuffer* buffer, uint32_t* cursor);
  bool (*audio_lock)(AudioBuffer* buffer, uint32_t offset, uint32_t bytes, uint8_t** first, uint32_t* firstBytes,
                     uint8_t** second, uint32_t* secondBytes);
  bool (*audio_unlock)(AudioBuffer* buffer);
  bool (*audio_set_volume)(AudioBuffer* buffer, int32_t hundredthsDb);
  int32_t (*audio_get_volume)(const AudioBuffer* buffer);
  uint32_t (*millis)();
  void (*post_message)(PlatformWindow* window, const WindowMessage& message);
};

struct MediaTable {
  uint32_t version;  // MEDIA_ABI_VERSION
  uint32_t size;     // sizeof(MediaTable)
  // Hands the plugin what it calls back; first, and once.
  void (*attach)(const MediaHost* host);
  PlatformMovie* (*movie_open)(const PlatformMovieOpenArgs& args);
  void (*movie_close)(PlatformMovie* movie);
  void (*movie_stop)(PlatformMovie* movie);
  void (*movie_set_volume)(PlatformMovie* movie, int32_t hundredthsDb);
  int32_t (*movie_volume)(const PlatformMovie* movie);
  void (*movie_set_output_size)(PlatformMovie* movie, int32_t width, int32_t height);
  bool (*movie_has_audio)(const PlatformMovie* movie);
  bool (*movie_has_video)(const PlatformMovie* movie);
  bool (*movie_ended)(const PlatformMovie* movie);
  int64_t (*movie_clock_ms)(PlatformMovie* movie);
  bool (*movie_take_picture)(PlatformMovie* movie, PlatformMoviePicture* out);
  int64_t (*movie_decode_all)(const std::string& hostPath, int32_t width, int32_t height, int32_t threads,
                              const std::function<bool(const PlatformMoviePicture&)>& each);
  int32_t (*convert_wave_to_pcm16)(const PlatformWaveFormat& format, const uint8_t* data, uint32_t size,
                                   std::vector<uint8_t>& out, uint16_t* channels, uint32_t* rate);
};

constexpr const char* MEDIA_PLUGIN_NAME = "orvane_media.so";
// extern "C" const MediaTable* orvane_media_table(void)
constexpr const char* MEDIA_TABLE_SYMBOL = "orvane_media_table";
// Every type that crosses, and those they hold.
constexpr uint32_t MEDIA_ABI_VERSION =
    PluginLayoutVersion<MediaTable, MediaHost, PlatformMovieOpenArgs, PlatformMovieEndMessage, PlatformMoviePicture,
                        PlatformWaveFormat, WindowMessage, PlatformRect, PlatformMinMax, PlatformDroppedItem,
                        std::string, std::vector<uint8_t>, std::vector<PlatformDroppedItem>,
                        std::function<bool(const PlatformMoviePicture&)>>(ORVANE_BUILT_PLUGIN_ABI);

}  // namespace orv
