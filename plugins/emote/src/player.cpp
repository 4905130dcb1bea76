/*
 * Holds one figure's animation state and turns it into part poses. CreatePlayer parses a PSB
 * buffer into the Model, sizes one Transition per variable and one texture slot per part, and
 * resets placement and colour. Callers then start motions and timelines by name, set variables,
 * and call Progress with elapsed frames; Progress steps every Transition, drops timelines whose
 * fade-out has ended, and advances the motion and timeline clocks. ComputePose reads those clocks,
 * weights and variable values and adds each sampled value as an offset from the part's rest value
 * before chaining parts onto their parents. Motion and timeline states store indices into the
 * model's vectors, which the reader has already range-checked.
 */
#include "player.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvemote {

namespace {

// A figure whose blending would sample more tracks than this per pose is
// refused: a hostile file could otherwise make every frame take seconds.
constexpr uint64_t MAX_POSE_SAMPLES = 1u << 18;

bool Finite(float v) { return std::isfinite(v); }

// A null `wanted` never matches, so lookups by a null name find nothing and StopMotion with a null
// name removes nothing.
bool SameName(const std::string& name, const char* wanted) {
  return wanted != nullptr && std::strcmp(name.c_str(), wanted) == 0;
}

// Linear search that returns the first match, so when a file has duplicate names only the first
// entry can be reached by name; -1 for a null or unknown name.
template <typename T>
int FindNamed(const std::vector<T>& list, const char* name) {
  if (name == nullptr) return -1;
  for (size_t i = 0; i < list.size(); ++i)
    if (SameName(list[i].mName, name)) return static_cast<int>(i);
  return -1;
}

// Worst-case samples for one ComputePose: every motion playing once, every timeline entry's motion
// once more, and every variable binding. PlayMotion and PlayTimeline keep each motion and timeline
// at most once in the player, so this is a true bound. For example, 2 motions of 10 tracks plus
// one timeline with 3 entries on motion 0 gives 20 + 30 = 50, before bindings.
uint64_t PoseSamples(const Model& model) {
  uint64_t samples = 0;
  for (const Motion& motion : model.mMotions) samples += motion.mTracks.size();
  for (const Timeline& timeline : model.mTimelines)
    for (const TimelineEntry& entry : timeline.mEntries) samples += model.mMotions[entry.mMotion].mTracks.size();
  for (const Variable& variable : model.mVariables) samples += variable.mBindings.size();
  return samples;
}

// Where a motion's clock stands when its owner's clock reads `time`.
float MotionTime(const Motion& motion, float time) {
  // A timeline clock can run past an entry's motion length. With length 60 and time 150, a looping
  // motion stands at 30 and any other motion holds at 60.
  if (time < motion.mLength) return time;
  if ((motion.mFlags & FLAG_LOOP) != 0) return std::fmod(time, motion.mLength);
  return motion.mLength;
}

// Advances a clock; false when a clock that does not loop has reached its end.
bool AdvanceClock(float* time, float frames, float length, bool loop) {
  *time += frames;
  // With length 60, time 55 and 10 frames, the clock reaches 65: a looping clock wraps to 5, and
  // any other clock stops at 60 and returns false. The reader rejects lengths that are not
  // positive, so fmod never divides by zero.
  if (*time < length) return true;
  if (loop) {
    *time = std::fmod(*time, length);
    return true;
  }
  *time = length;
  return false;
}

// Motions stack as weighted offsets from the rest pose instead of overwriting each other. A sample
// of 10 over a rest of 4 at weight 0.5 adds 3. Track targets are range-checked and key lists are
// non-empty, which SampleKeys requires.
void AddMotion(const Model& model, const Motion& motion, float time, float weight, std::vector<PartPose>* pose) {
  const float at = MotionTime(motion, time);
  for (const Track& track : motion.mTracks) {
    const float rest = model.mParts[track.mPart].mRest[track.mProperty];
    (*pose)[track.mPart].mValues[track.mProperty] += weight * (SampleKeys(track.mKeys, at) - rest);
  }
}

// Follows Affine::Apply's row-vector convention: a point goes through `first`, then through
// `then`. The 2x2 parts multiply as first*then, and first's translation is mapped through then's
// linear part before then's own translation is added.
Affine Compose(const Affine& first, const Affine& then) {
  Affine r;
  r.mA = first.mA * then.mA + first.mB * then.mC;
  r.mB = first.mA * then.mB + first.mB * then.mD;
  r.mC = first.mC * then.mA + first.mD * then.mC;
  r.mD = first.mC * then.mB + first.mD * then.mD;
  r.mTx = first.mTx * then.mA + first.mTy * then.mC + then.mTx;
  r.mTy = first.mTx * then.mB + first.mTy * then.mD + then.mTy;
  return r;
}

// Rotation by `radians` with no translation; under Apply, x' = x cos - y sin and y' = x sin + y
// cos.
Affine Rotation(float radians) {
  Affine r;
  r.mA = std::cos(radians);
  r.mB = std::sin(radians);
  r.mC = -r.mB;
  r.mD = r.mA;
  return r;
}

}  // namespace

// Zero duration makes Moving() false at once, and later Step calls leave the value alone.
void Transition::Jump(float value) {
  mFrom = mTo = mValue = value;
  mElapsed = mDuration = 0;
}

// A non-finite target is ignored. Zero, negative or non-finite frames jump straight to the target.
// Otherwise the move starts from the current mValue, so retargeting partway through continues
// without a jump. Easing is clamped to [-10, 10], and a non-finite easing becomes linear.
void Transition::Set(float target, float frames, float easing) {
  if (!Finite(target)) return;
  if (!(frames > 0) || !Finite(frames)) {
    Jump(target);
    return;
  }
  mFrom = mValue;
  mTo = target;
  mElapsed = 0;
  mDuration = frames;
  mEasing = Finite(easing) ? std::clamp(easing, -10.0f, 10.0f) : 0;
}

// Clamping elapsed to the duration lands exactly on mTo. Halfway through (p = 0.5), easing 1 gives
// 1 - 0.5^2 = 0.75 and easing -1 gives 0.5^2 = 0.25.
void Transition::Step(float frames) {
  if (!Moving()) return;
  mElapsed += frames;
  if (mElapsed >= mDuration) {
    mElapsed = mDuration;
    mValue = mTo;
    return;
  }
  const float p = mElapsed / mDuration;
  float eased = p;
  if (mEasing > 0) eased = 1 - std::pow(1 - p, 1 + mEasing);
  if (mEasing < 0) eased = std::pow(p, 1 - mEasing);
  mValue = mFrom + (mTo - mFrom) * eased;
}

// Pixels are copied into each part, so the caller's buffer is not needed afterwards. A file whose
// worst-case pose would exceed MAX_POSE_SAMPLES is refused like a malformed one.
Player* CreatePlayer(const uint8_t* bytes, size_t size) {
  auto* player = new Player();
  if (!ReadPsb(bytes, size, &player->mModel, true) || PoseSamples(player->mModel) > MAX_POSE_SAMPLES) {
    delete player;
    return nullptr;
  }
  player->mVariables.resize(player->mModel.mVariables.size());
  player->mTextures.assign(player->mModel.mParts.size(), 0);
  ResetPlayer(player);
  return player;
}

// Returns variables to their defaults, placement to zero offset, scale 1 and no rotation, and
// colour to 128 grey at alpha 255. Motions, timelines, mValues, mParams and the pause flag are
// left as they are.
void ResetPlayer(Player* player) {
  for (size_t i = 0; i < player->mVariables.size(); ++i) player->mVariables[i].Jump(player->mModel.mVariables[i].mDefault);
  player->mOffsetX.Jump(0);
  player->mOffsetY.Jump(0);
  player->mScale.Jump(1);
  player->mRotation.Jump(0);
  for (Transition& channel : player->mColor) channel.Jump(128);
  player->mColor[3].Jump(255);
}

int FindVariable(const Player& player, const char* name) { return FindNamed(player.mModel.mVariables, name); }

// An out-of-range index or a non-finite value is ignored. The value is clamped to the variable's
// range before its transition starts.
void SetVariable(Player* player, int index, float value, float frames, float easing) {
  if (index < 0 || static_cast<size_t>(index) >= player->mVariables.size() || !Finite(value)) return;
  const Variable& variable = player->mModel.mVariables[index];
  player->mVariables[index].Set(std::clamp(value, variable.mMin, variable.mMax), frames, easing);
}

// `which` 1..3 selects mValues[0..2]. Every variable whose source equals it jumps, with no
// transition, to the same fraction of its range: range -30..30 at 0.25 gives -15. Variables with
// source 0 never match.
void SetPlayerValue(Player* player, int which, float value) {
  if (which < 1 || which > 3 || !Finite(value)) return;
  value = std::clamp(value, 0.0f, 1.0f);
  player->mValues[which - 1] = value;
  for (size_t i = 0; i < player->mVariables.size(); ++i) {
    const Variable& variable = player->mModel.mVariables[i];
    if (variable.mSource == which) player->mVariables[i].Jump(variable.mMin + (variable.mMax - variable.mMin) * value);
  }
}

// A motion that is already listed restarts from time 0 as playing instead of being added twice.
void PlayMotion(Player* player, const char* name) {
  const int index = FindNamed(player->mModel.mMotions, name);
  if (index < 0) return;
  for (MotionState& state : player->mMotions) {
    if (state.mMotion == static_cast<uint32_t>(index)) {
      state = MotionState{state.mMotion};
      return;
    }
  }
  player->mMotions.push_back(MotionState{static_cast<uint32_t>(index)});
}

// Removal is immediate with no fade, so the motion's offsets are gone from the next pose.
void StopMotion(Player* player, const char* name) {
  std::erase_if(player->mMotions,
                [&](const MotionState& s) { return SameName(player->mModel.mMotions[s.mMotion].mName, name); });
}

namespace {
// The weight Transition starts at value 0 and is not moving; callers set the weight they need.
TimelineState NewTimelineState(int index) {
  TimelineState state;
  state.mTimeline = static_cast<uint32_t>(index);
  return state;
}

// The pointer goes into mTimelines and is valid only until that vector next grows or erases.
TimelineState* FindTimelineState(Player* player, const char* name) {
  for (TimelineState& state : player->mTimelines)
    if (SameName(player->mModel.mTimelines[state.mTimeline].mName, name)) return &state;
  return nullptr;
}
}  // namespace

// Restarts at full weight immediately, which also cancels a fade-out in progress.
void PlayTimeline(Player* player, const char* name) {
  const int index = FindNamed(player->mModel.mTimelines, name);
  if (index < 0) return;
  TimelineState* state = FindTimelineState(player, name);
  if (state == nullptr) {
    player->mTimelines.push_back(NewTimelineState(index));
    state = &player->mTimelines.back();
  }
  state->mTime = 0;
  state->mPlaying = true;
  state->mStopping = false;
  state->mWeight.Jump(1);
}

// An existing timeline keeps its clock. Clearing mStopping means a fade to 0 leaves the entry in
// place at weight 0 instead of removing it.
void FadeTimeline(Player* player, const char* name, float weight, float frames) {
  if (!Finite(weight)) return;
  TimelineState* state = FindTimelineState(player, name);
  if (state == nullptr) {
    // A timeline not yet playing starts from weight 0 and fades in.
    const int index = FindNamed(player->mModel.mTimelines, name);
    if (index < 0) return;
    player->mTimelines.push_back(NewTimelineState(index));
    state = &player->mTimelines.back();
    state->mWeight.Jump(0);
  }
  state->mStopping = false;
  state->mWeight.Set(weight, frames, 0);
}

// With zero frames the weight jumps to 0, and the sweep drops the entry at once, along with any
// other stopped entry whose fade has ended. Otherwise Progress removes it when the fade finishes.
void StopTimeline(Player* player, const char* name, float frames) {
  TimelineState* state = FindTimelineState(player, name);
  if (state == nullptr) return;
  state->mStopping = true;
  state->mWeight.Set(0, frames, 0);
  if (!state->mWeight.Moving())
    std::erase_if(player->mTimelines, [](const TimelineState& s) { return s.mStopping && !s.mWeight.Moving(); });
}

// A null or empty name asks whether anything is playing. Motions with the same name also count. A
// timeline only fading its weight does not count once its clock has stopped.
bool IsTimelinePlaying(const Player& player, const char* name) {
  const bool any = name == nullptr || name[0] == '\0';
  for (const TimelineState& state : player.mTimelines)
    if (state.mPlaying && (any || SameName(player.mModel.mTimelines[state.mTimeline].mName, name))) return true;
  for (const MotionState& state : player.mMotions)
    if (state.mPlaying && (any || SameName(player.mModel.mMotions[state.mMotion].mName, name))) return true;
  return false;
}

// Restarts every timeline flagged as a trigger; QueryFlag stays true while any of their clocks is
// still running.
void Trigger(Player* player) {
  for (const Timeline& timeline : player->mModel.mTimelines)
    if ((timeline.mFlags & FLAG_TRIGGER) != 0) PlayTimeline(player, timeline.mName.c_str());
}

bool QueryFlag(const Player& player) {
  for (const TimelineState& state : player.mTimelines)
    if (state.mPlaying && (player.mModel.mTimelines[state.mTimeline].mFlags & FLAG_TRIGGER) != 0) return true;
  return false;
}

// Calling this again restarts every flagged motion and timeline from time 0.
void StartAutoAnimations(Player* player) {
  for (const Motion& motion : player->mModel.mMotions)
    if ((motion.mFlags & FLAG_AUTO) != 0) PlayMotion(player, motion.mName.c_str());
  for (const Timeline& timeline : player->mModel.mTimelines)
    if ((timeline.mFlags & FLAG_AUTO) != 0) PlayTimeline(player, timeline.mName.c_str());
}

// Transitions step even while paused, so fades and variable moves finish while clocks are frozen.
// Finished fade-outs are removed before clocks advance. mParams[4] scales clock speed, and a
// negative value stops the clocks: 2 frames at 0.5 advance clocks by 1.
void Progress(Player* player, float frames) {
  if (!(frames > 0) || !Finite(frames)) return;
  for (Transition& variable : player->mVariables) variable.Step(frames);
  for (Transition* t : {&player->mOffsetX, &player->mOffsetY, &player->mScale, &player->mRotation}) t->Step(frames);
  for (Transition& channel : player->mColor) channel.Step(frames);
  for (TimelineState& state : player->mTimelines) state.mWeight.Step(frames);
  std::erase_if(player->mTimelines, [](const TimelineState& s) { return s.mStopping && !s.mWeight.Moving(); });
  if (player->mPaused) return;
  const float clock = frames * std::max(player->mParams[4], 0.0f);
  if (!(clock > 0) || !Finite(clock)) return;
  for (MotionState& state : player->mMotions) {
    if (!state.mPlaying) continue;
    const Motion& motion = player->mModel.mMotions[state.mMotion];
    state.mPlaying = AdvanceClock(&state.mTime, clock, motion.mLength, (motion.mFlags & FLAG_LOOP) != 0);
  }
  for (TimelineState& state : player->mTimelines) {
    if (!state.mPlaying) continue;
    const Timeline& timeline = player->mModel.mTimelines[state.mTimeline];
    state.mPlaying = AdvanceClock(&state.mTime, clock, timeline.mLength, (timeline.mFlags & FLAG_LOOP) != 0);
  }
}

// Checks moving transitions first. Then, only when not paused, it checks running motion and
// timeline clocks. Clock speed in mParams[4] is not considered.
bool IsAnimating(const Player& player) {
  for (const Transition& variable : player.mVariables)
    if (variable.Moving()) return true;
  for (const Transition* t : {&player.mOffsetX, &player.mOffsetY, &player.mScale, &player.mRotation})
    if (t->Moving()) return true;
  for (const Transition& channel : player.mColor)
    if (channel.Moving()) return true;
  for (const TimelineState& state : player.mTimelines)
    if (state.mWeight.Moving() || (state.mPlaying && !player.mPaused)) return true;
  if (player.mPaused) return false;
  for (const MotionState& state : player.mMotions)
    if (state.mPlaying) return true;
  return false;
}

// Begins from the rest values. Motions add at weight 1, timeline entries at the timeline's current
// weight times the entry weight, and variables by sampling each binding's points at the variable's
// current value; all are offsets from rest.
void ComputePose(const Player& player, std::vector<PartPose>* pose) {
  const Model& model = player.mModel;
  pose->assign(model.mParts.size(), PartPose());
  for (size_t i = 0; i < model.mParts.size(); ++i)
    std::copy(std::begin(model.mParts[i].mRest), std::end(model.mParts[i].mRest), (*pose)[i].mValues);

  for (const MotionState& state : player.mMotions) AddMotion(model, model.mMotions[state.mMotion], state.mTime, 1, pose);
  for (const TimelineState& state : player.mTimelines) {
    const Timeline& timeline = model.mTimelines[state.mTimeline];
    for (const TimelineEntry& entry : timeline.mEntries)
      AddMotion(model, model.mMotions[entry.mMotion], state.mTime, state.mWeight.mValue * entry.mWeight, pose);
  }
  for (size_t v = 0; v < model.mVariables.size(); ++v) {
    for (const Binding& binding : model.mVariables[v].mBindings) {
      const float rest = model.mParts[binding.mPart].mRest[binding.mProperty];
      (*pose)[binding.mPart].mValues[binding.mProperty] += SampleKeys(binding.mPoints, player.mVariables[v].mValue) - rest;
    }
  }

  // Parents come before their children, so one pass places them all.
  for (size_t i = 0; i < model.mParts.size(); ++i) {
    // The local transform scales and rotates, and its translation is chosen so the pivot point
    // lands at (PROP_X, PROP_Y): t = position - pivot*linear. A negative scale is clamped to 0,
    // which collapses the part.
    const Part& part = model.mParts[i];
    PartPose& p = (*pose)[i];
    const float scale = std::max(p.mValues[PROP_SCALE], 0.0f);
    Affine local = Rotation(p.mValues[PROP_ROTATION]);
    local.mA *= scale;
    local.mB *= scale;
    local.mC *= scale;
    local.mD *= scale;
    local.mTx = p.mValues[PROP_X] - (part.mPivotX * local.mA + part.mPivotY * local.mC);
    local.mTy = p.mValues[PROP_Y] - (part.mPivotX * local.mB + part.mPivotY * local.mD);
    // Opacity is multiplied down the chain, so a child is never more opaque than its parent.
    p.mOpacity = std::clamp(p.mValues[PROP_OPACITY], 0.0f, 1.0f);
    if (part.mParent >= 0) {
      const PartPose& parent = (*pose)[part.mParent];
      // The local transform comes first, then the parent's placement. The parent index is lower
      // than i, as ReadParts requires, so the parent's mPlace is already final.
      p.mPlace = Compose(local, parent.mPlace);
      p.mOpacity *= parent.mOpacity;
    } else {
      p.mPlace = local;
    }
  }
}

// A point is mirrored in x and offset, then scaled by mScale times mParams[1] in x and mParams[2]
// in y, then rotated by mRotation plus mParams[0]. Because of this order, the offset is also
// scaled and rotated.
Affine FigurePlacement(const Player& player) {
  // The device's x runs against the picture's, so the figure is mirrored
  // into it; offset, scale and rotation are in the device's own units.
  Affine place;
  place.mA = -1;
  place.mTx = player.mOffsetX.mValue;
  place.mTy = player.mOffsetY.mValue;
  Affine scale;
  scale.mA = player.mScale.mValue * player.mParams[1];
  scale.mD = player.mScale.mValue * player.mParams[2];
  place = Compose(place, scale);
  return Compose(place, Rotation(player.mRotation.mValue + player.mParams[0]));
}

}  // namespace orvemote
