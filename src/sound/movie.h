#pragma once
#include <cstdint>

namespace orv {

enum MovieBackend : uint8_t { MOVIE_BACKEND_MCI = 0, MOVIE_BACKEND_DIRECTSHOW = 1 };

// The one movie the engine can play. While it plays, frames are neither
// composed nor presented.
struct MovieState {
  uint8_t mBackend = MOVIE_BACKEND_DIRECTSHOW;  // from the launcher settings
  int32_t mMciOpen = 0;                        // 1 after the MCI device was opened
  uint8_t mPlaying = 0;
};
extern MovieState g_MovieState;

}  // namespace orv
