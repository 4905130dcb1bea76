#pragma once
// Shared pieces of the E-mote library's tests: a driver on a device without
// GL (for everything but drawing), and players made through the table.
#include <cstdint>
#include <vector>

#include "fixture/psb.h"
#include "orvane_emote.h"
#include "player.h"
#include "table.h"

namespace orvemote_test {

inline const OrvaneEmoteTable& Table() { return *orvemote::GetTable(); }

inline void* NoGl(const char*) { return nullptr; }

// A driver and the players made on it, released at the end.
struct Session {
  OrvaneEmoteDevice mDevice{};
  OrvaneEmoteDriver* mDriver = nullptr;
  std::vector<OrvaneEmotePlayer*> mPlayers;

  explicit Session(void* (*getProc)(const char*) = &NoGl) {
    mDevice.get_proc_address = getProc;
    OrvaneEmoteDriverDesc desc{&mDevice, 0, 0};
    mDriver = Table().create_driver(&desc);
  }
  ~Session() {
    for (OrvaneEmotePlayer* player : mPlayers) Table().release_player(player);
    if (mDriver != nullptr) Table().release_driver(mDriver);
  }
  OrvaneEmotePlayer* Load(const std::vector<uint8_t>& bytes) {
    OrvaneEmotePlayer* player = nullptr;
    Table().create_player(mDriver, bytes.data(), static_cast<uint32_t>(bytes.size()), &player);
    if (player != nullptr) mPlayers.push_back(player);
    return player;
  }
};

inline orvemote::Player& Inside(OrvaneEmotePlayer* player) { return *reinterpret_cast<orvemote::Player*>(player); }

// One property of one part in the player's current pose.
inline float PoseValue(OrvaneEmotePlayer* player, uint32_t part, uint8_t property) {
  std::vector<orvemote::PartPose> pose;
  orvemote::ComputePose(Inside(player), &pose);
  return pose.at(part).mValues[property];
}

// A part without a picture.
inline orv::fixture::PsbPart Joint(const char* name, int32_t parent) {
  orv::fixture::PsbPart part;
  part.mName = name;
  part.mParent = parent;
  return part;
}

// A figure of two parts (a body and its head, the head a child of the body)
// with textures, for the tests that need a plausible file.
inline orv::fixture::PsbDesc TwoPartFigure() {
  using namespace orv::fixture;
  PsbDesc desc;
  PsbPart body;
  body.mName = "body";
  body.mWidth = 4;
  body.mHeight = 6;
  body.mPixels = MakePsbPixels(4, 6, 0x112233FF);
  body.mX = 10;
  body.mY = 20;
  PsbPart head;
  head.mName = "head";
  head.mParent = 0;
  head.mWidth = 3;
  head.mHeight = 2;
  head.mPixels = MakePsbPixels(3, 2, 0x445566FF);
  head.mPivotX = 1.5f;
  head.mPivotY = 2;
  head.mX = 2;
  desc.mParts = {body, head};
  return desc;
}

}  // namespace orvemote_test
