#pragma once
// The driver: the engine's GL device, the target texture of the next draw,
// and the GL objects the library draws with (made at the first draw, freed
// with the driver).
#include <cstdint>
#include <vector>

#include "orvane_emote.h"

namespace orvemote {

struct Player;
struct GlFunctions;

struct Driver {
  OrvaneEmoteDevice* mDevice = nullptr;
  uint32_t mTarget = 0;
  int32_t mTargetWidth = 0, mTargetHeight = 0;
  GlFunctions* mGl = nullptr;  // resolved at the first draw
  bool mGlFailed = false;      // an entry point or the program was missing: never draw
  uint32_t mProgram = 0, mResolveProgram = 0, mVertexArray = 0, mBuffer = 0, mFramebuffer = 0;
  // The picture the parts are composed in (premultiplied), the target's size.
  uint32_t mPicture = 0;
  int32_t mPictureWidth = 0, mPictureHeight = 0;
  int32_t mColorUniform = -1, mTextureUniform = -1;
  std::vector<Player*> mPlayers;  // live players, detached when the driver goes
};

Driver* CreateDriver(OrvaneEmoteDevice* device);
void ReleaseDriver(Driver* driver);
void AttachPlayer(Driver* driver, Player* player);
// Frees the player's textures and forgets it.
void DetachPlayer(Player* player);
// Renders the player's pose into the driver's target; GL state is left as found.
void DrawPlayer(Player* player);

}  // namespace orvemote
