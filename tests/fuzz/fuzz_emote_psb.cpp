// The E-mote library's PSB reader over any bytes: a file it accepts makes a
// player that can play, blend and pose every motion, timeline and variable;
// the pixel filter only ever sees whole 4-byte pixels inside the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "player.h"
#include "psb.h"

using namespace orvemote;

namespace {
const uint8_t* g_Begin = nullptr;
const uint8_t* g_End = nullptr;

void CheckPixels(uint8_t* pixels, uint32_t count) {
  if (count % 4 != 0 || pixels < g_Begin || pixels + count > g_End) std::abort();
  for (uint32_t i = 0; i < count; ++i) pixels[i] ^= 0x5A;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  g_Begin = bytes.data();
  g_End = bytes.data() + bytes.size();
  const bool wellFormed = FilterPsbTextures(bytes.data(), bytes.size(), &CheckPixels);
  Model model;
  // Filtering never changes whether a file reads.
  if (ReadPsb(bytes.data(), bytes.size(), &model, true) != wellFormed) std::abort();

  Player* player = CreatePlayer(data, size);
  if (player == nullptr) return 0;
  StartAutoAnimations(player);
  for (const Motion& motion : player->mModel.mMotions) PlayMotion(player, motion.mName.c_str());
  for (const Timeline& timeline : player->mModel.mTimelines) FadeTimeline(player, timeline.mName.c_str(), 0.5f, 3);
  for (size_t i = 0; i < player->mModel.mVariables.size(); ++i) SetVariable(player, static_cast<int>(i), 1e9f, 2, 1);
  Trigger(player);
  std::vector<PartPose> pose;
  for (float frames : {0.5f, 7.0f, 1000.0f}) {
    Progress(player, frames);
    ComputePose(*player, &pose);
    if (pose.size() != player->mModel.mParts.size()) std::abort();
  }
  for (const Timeline& timeline : player->mModel.mTimelines) StopTimeline(player, timeline.mName.c_str(), 0);
  IsAnimating(*player);
  delete player;
  return 0;
}
