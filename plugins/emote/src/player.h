#pragma once
// A player: one figure read from a PSB file and its animation state (motions,
// timelines, variables, placement, colour), stepped in frames of 1/60 s. No
// GL here; render.h draws the pose it computes.
#include <cstdint>
#include <string>
#include <vector>

#include "psb.h"

namespace orvemote {

struct Driver;

// A value that moves to a target over a number of frames. easing 0 is
// linear; above 0 it slows toward the end, below 0 it starts slowly.
struct Transition {
  float mFrom = 0, mTo = 0, mValue = 0;
  float mElapsed = 0, mDuration = 0, mEasing = 0;
  void Jump(float value);
  void Set(float target, float frames, float easing);
  void Step(float frames);
  bool Moving() const { return mElapsed < mDuration; }
};

struct MotionState {
  uint32_t mMotion = 0;
  float mTime = 0;
  bool mPlaying = true;  // false once a motion that does not loop has ended (its pose stays)
};

struct TimelineState {
  uint32_t mTimeline = 0;
  float mTime = 0;
  bool mPlaying = true;
  bool mStopping = false;  // fading out; ends when the weight reaches 0
  Transition mWeight;
};

// A part's placement on the figure: p' = (px, py) * | a b | + (tx, ty)
//                                                   | c d |
struct Affine {
  float mA = 1, mB = 0, mC = 0, mD = 1, mTx = 0, mTy = 0;
  void Apply(float x, float y, float* outX, float* outY) const {
    *outX = x * mA + y * mC + mTx;
    *outY = x * mB + y * mD + mTy;
  }
};

struct PartPose {
  float mValues[PROP_COUNT] = {};
  Affine mPlace;        // texture pixels to the figure's space
  float mOpacity = 1;   // with the parents'
};

struct Player {
  Driver* mDriver = nullptr;
  Model mModel;
  std::vector<Transition> mVariables;  // one per model variable
  float mValues[3] = {0, 0, 0};
  bool mPaused = false;
  bool mSmooth = false;
  float mParams[5] = {0, 1, 1, 1, 1};
  Transition mOffsetX, mOffsetY, mScale, mRotation;
  Transition mColor[4];  // R, G, B, A, 0..255
  std::vector<MotionState> mMotions;
  std::vector<TimelineState> mTimelines;
  // GL textures, one per part (0 for none), made at the first draw.
  std::vector<uint32_t> mTextures;
  bool mTexturesMade = false;
};

// A player of a well-formed file, or null.
Player* CreatePlayer(const uint8_t* bytes, size_t size);
void ResetPlayer(Player* player);

int FindVariable(const Player& player, const char* name);
void SetVariable(Player* player, int index, float value, float frames, float easing);
void SetPlayerValue(Player* player, int which, float value);

void PlayMotion(Player* player, const char* name);
void StopMotion(Player* player, const char* name);
void PlayTimeline(Player* player, const char* name);
void FadeTimeline(Player* player, const char* name, float weight, float frames);
void StopTimeline(Player* player, const char* name, float frames);
bool IsTimelinePlaying(const Player& player, const char* name);
void Trigger(Player* player);
bool QueryFlag(const Player& player);
void StartAutoAnimations(Player* player);

void Progress(Player* player, float frames);
bool IsAnimating(const Player& player);

// The pose of every part, with the hierarchy applied.
void ComputePose(const Player& player, std::vector<PartPose>* pose);

// The player's own placement of the figure: figure space to the device's.
Affine FigurePlacement(const Player& player);

}  // namespace orvemote
