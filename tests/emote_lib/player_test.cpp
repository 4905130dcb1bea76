// Players: keyframe tracks, timelines blending motions, variables driving
// parts, the hierarchy, and the small switches of the table.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <numbers>

#include "emote_lib_support.h"

using namespace orv::fixture;
using orvemote::PROP_OPACITY;
using orvemote::PROP_ROTATION;
using orvemote::PROP_X;
using orvemote::PROP_Y;
using orvemote_test::PoseValue;
using orvemote_test::Session;
using orvemote_test::Table;

namespace {

// One part at rest at x 10, with motions over its x.
PsbDesc OnePart() {
  // Motions in these tests key only part 0's x or y, so each check reads one property of one part.
  PsbDesc desc;
  desc.mParts.push_back(MakePsbJoint("p", -1));
  desc.mParts[0].mX = 10;
  return desc;
}

}  // namespace

TEST(EmotePlayer, KeyframesInterpolateLinearlyLoopAndHold) {
  PsbDesc desc = OnePart();
  const std::vector<PsbKey> keys = {{0, 0}, {10, 100}, {20, 50}};
  // Keys are (frame, value) pairs, and "late" leaves frames 0 to 5 before its first key.
  desc.mMotions = {MakePsbMotion("loop", 20, PSB_LOOP, {{0, PSB_X, keys}}),
                   MakePsbMotion("once", 20, 0, {{0, PSB_X, keys}}),
                   MakePsbMotion("late", 30, 0, {{0, PSB_X, {{5, 40}, {15, 60}}}})};
  Session session;
  OrvaneEmotePlayer* p = session.Load(MakePsb(desc));
  ASSERT_NE(p, nullptr);
  const OrvaneEmoteTable& t = Table();
  EXPECT_FLOAT_EQ(PoseValue(p, 0, PROP_X), 10);  // at rest

  t.play(p, "loop", 1);
  EXPECT_TRUE(t.is_timeline_playing(p, "loop"));
  EXPECT_TRUE(t.is_animating(p));
  // At frame 5, halfway from key 0 (value 0) to key 10 (value 100), x is 50: the key value
  // replaces the rest x of 10 rather than adding to it.
  t.progress(p, 5);
  EXPECT_FLOAT_EQ(PoseValue(p, 0, PROP_X), 50);
  // Frame 15 lies halfway between 100 and 50, so x is 75.
  t.progress(p, 10);
  EXPECT_FLOAT_EQ(PoseValue(p, 0, PROP_X), 75);
  t.progress(p, 10);  // 25 wraps to 5
  EXPECT_FLOAT_EQ(PoseValue(p, 0, PROP_X), 50);
  t.stop_motion(p, "loop");
  EXPECT_FLOAT_EQ(PoseValue(p, 0, PROP_X), 10);
  // With nothing left playing, asking with the empty name reports false too.
  EXPECT_FALSE(t.is_timeline_playing(p, ""));

  t.play(p, "once", 1);
  t.progress(p, 25);  // past the end: the last pose stays, the motion is over
  EXPECT_FLOAT_EQ(PoseValue(p, 0, PROP_X), 50);
  EXPECT_FALSE(t.is_timeline_playing(p, "once"));
  EXPECT_FALSE(t.is_animating(p));
  t.play(p, "once", 1);  // playing it again starts it from the beginning
  // Replaying resets the frame to 0, where the first key gives 0.
  EXPECT_FLOAT_EQ(PoseValue(p, 0, PROP_X), 0);
  t.stop_motion(p, "once");

  t.play(p, "late", 1);  // before its first key the first value holds
  t.progress(p, 2);
  EXPECT_FLOAT_EQ(PoseValue(p, 0, PROP_X), 40);
  t.progress(p, 8);
  // Frame 10 is halfway between the keys at 5 and 15, so x is (40 + 60) / 2 = 50.
  EXPECT_FLOAT_EQ(PoseValue(p, 0, PROP_X), 50);

  t.play(p, "missing", 1);
  t.play(p, "loop", 2);  // neither a motion nor a timeline kind
  // "late" is still playing, but "loop" stays stopped: neither the missing name nor kind 2 started
  // anything.
  EXPECT_FALSE(t.is_timeline_playing(p, "loop"));
  EXPECT_FALSE(t.is_timeline_playing(p, "missing"));
}

TEST(EmotePlayer, TimelinesBlendTheirMotionsByWeight) {
  PsbDesc desc = OnePart();
  // Each motion has a single key, so it holds one value on one property for its whole length.
  desc.mMotions = {MakePsbMotion("right", 10, PSB_LOOP, {{0, PSB_X, {{0, 110}}}}),
                   MakePsbMotion("down", 10, PSB_LOOP, {{0, PSB_Y, {{0, 40}}}}),
                   MakePsbMotion("fade", 10, PSB_LOOP, {{0, PSB_OPACITY, {{0, 0}}}})};
  // Timeline tracks are (motion index, weight) pairs: "both" plays "right" at half weight and
  // "down" at full weight.
  desc.mTimelines = {MakePsbTimeline("both", 60, PSB_LOOP, {{0, 0.5f}, {1, 1}}),
                     MakePsbTimeline("dim", 20, 0, {{2, 1}})};
  Session session;
  OrvaneEmotePlayer* p = session.Load(MakePsb(desc));
  ASSERT_NE(p, nullptr);
  const OrvaneEmoteTable& t = Table();

  t.play(p, "both", 3);
  EXPECT_TRUE(t.is_timeline_playing(p, "both"));
  EXPECT_FLOAT_EQ(PoseValue(p, 0, PROP_X), 60);  // rest 10 + 0.5 x (110 - 10)
  EXPECT_FLOAT_EQ(PoseValue(p, 0, PROP_Y), 40);
  // A motion played on its own adds to the timeline's share.
  t.play(p, "right", 1);
  // The lone motion adds its full offset from rest, 110 - 10 = 100, on top of the timeline's 60.
  EXPECT_FLOAT_EQ(PoseValue(p, 0, PROP_X), 160);
  t.stop_motion(p, "right");

  // The sequence that brings a timeline back: play, weight 0, weight v.
  t.play_timeline(p, "both", 0, 0, 0, 0);
  t.play_timeline(p, "both", 0.5f, 0, 0, 0);
  // The timeline weight scales each track's weight: x = 10 + 0.5 x 0.5 x 100 = 35, and y = 0.5 x
  // 40 = 20.
  EXPECT_FLOAT_EQ(PoseValue(p, 0, PROP_X), 35);
  EXPECT_FLOAT_EQ(PoseValue(p, 0, PROP_Y), 20);
  t.play_timeline(p, "both", 1, 10, 0, 0);  // fades to 1 over ten frames
  t.progress(p, 5);
  // Halfway through the fade the weight is 0.75, so y = 0.75 x 40 = 30.
  EXPECT_FLOAT_EQ(PoseValue(p, 0, PROP_Y), 30);
  t.progress(p, 5);
  EXPECT_FLOAT_EQ(PoseValue(p, 0, PROP_Y), 40);

  t.stop_timeline(p, "both", 20, 0);  // fades out, then ends
  t.progress(p, 10);
  // Ten of the twenty fade-out frames take the weight from 1 to 0.5, so y is 20 and the timeline
  // still counts as playing.
  EXPECT_FLOAT_EQ(PoseValue(p, 0, PROP_Y), 20);
  EXPECT_TRUE(t.is_timeline_playing(p, "both"));
  t.progress(p, 10);
  EXPECT_FLOAT_EQ(PoseValue(p, 0, PROP_Y), 0);
  EXPECT_FALSE(t.is_timeline_playing(p, "both"));

  // A timeline not yet playing fades in from 0; one that does not loop ends
  // and keeps its last pose.
  t.play_timeline(p, "dim", 1, 4, 0, 0);
  // At the start of its fade-in the weight is 0, so opacity is still the rest value 1.
  EXPECT_FLOAT_EQ(PoseValue(p, 0, PROP_OPACITY), 1);
  t.progress(p, 2);
  // After 2 of 4 frames the weight is 0.5: opacity = 1 + 0.5 x (0 - 1) = 0.5.
  EXPECT_FLOAT_EQ(PoseValue(p, 0, PROP_OPACITY), 0.5f);
  t.progress(p, 30);
  EXPECT_FALSE(t.is_timeline_playing(p, ""));
  EXPECT_FLOAT_EQ(PoseValue(p, 0, PROP_OPACITY), 0);
  t.stop_timeline(p, "dim", 0, 0);
  // Stopping with no fade frames puts opacity straight back to its rest value.
  EXPECT_FLOAT_EQ(PoseValue(p, 0, PROP_OPACITY), 1);
}

TEST(EmotePlayer, VariablesDriveTheirParts) {
  PsbDesc desc = orvemote_test::TwoPartFigure();
  // "look" spans -1 to 1 and drives the head's x and rotation, with keys indexed by the variable's
  // value rather than by frame.
  const PsbVariable look = MakePsbVariable(
      "look", -1, 1, 0, 0, {{1, PSB_X, {{-1, -3}, {1, 7}}}, {1, PSB_ROTATION, {{-1, -0.5f}, {0, 0}, {1, 0.25f}}}});
  // "follow" spans 100 to 300 and has no tracks; its last argument, 2, ties it to value 2 below.
  const PsbVariable follow = MakePsbVariable("follow", 100, 300, 100, 2, {});
  desc.mVariables = {look, follow};
  Session session;
  OrvaneEmotePlayer* p = session.Load(MakePsb(desc));
  ASSERT_NE(p, nullptr);
  const OrvaneEmoteTable& t = Table();

  ASSERT_EQ(t.variable_count(p), 2u);
  EXPECT_STREQ(t.variable_name(p, 0), "look");
  EXPECT_STREQ(t.variable_name(p, 1), "follow");
  // An index past the last variable gives an empty name rather than failing.
  EXPECT_STREQ(t.variable_name(p, 2), "");
  EXPECT_TRUE(t.has_variable(p, "look"));
  EXPECT_FALSE(t.has_variable(p, "Look"));
  EXPECT_FLOAT_EQ(t.get_variable(p, "nothing"), 0);

  // At look 0 the x track lies halfway between -3 and 7, which is 2, the same as the head's rest
  // x.
  EXPECT_FLOAT_EQ(PoseValue(p, 1, PROP_X), 2);
  t.set_variable(p, "look", 1, 0, 0);
  EXPECT_FLOAT_EQ(PoseValue(p, 1, PROP_X), 7);
  EXPECT_FLOAT_EQ(PoseValue(p, 1, PROP_ROTATION), 0.25f);
  t.set_variable(p, "look", 5, 0, 0);  // held to its range
  EXPECT_FLOAT_EQ(t.get_variable(p, "look"), 1);
  t.set_variable(p, "look", -1, 10, 0);  // over ten frames
  EXPECT_TRUE(t.is_animating(p));
  t.progress(p, 5);
  // Halfway through the ten frames the value has moved from 1 to 0, and x is back at 2.
  EXPECT_FLOAT_EQ(t.get_variable(p, "look"), 0);
  EXPECT_FLOAT_EQ(PoseValue(p, 1, PROP_X), 2);
  t.progress(p, 5);
  EXPECT_FLOAT_EQ(PoseValue(p, 1, PROP_ROTATION), -0.5f);
  EXPECT_FALSE(t.is_animating(p));
  t.set_variable(p, "look", std::nanf(""), 0, 0);  // ignored
  EXPECT_FLOAT_EQ(t.get_variable(p, "look"), -1);

  // A variable that follows value 2 takes it at once, across its range.
  t.set_value_2(p, 0.75f);
  // Value 2 maps across the range: 100 + 0.75 x (300 - 100) = 250.
  EXPECT_FLOAT_EQ(t.get_variable(p, "follow"), 250);
  t.set_value_1(p, 1);
  t.set_value_2(p, 7);  // held to 0..1
  EXPECT_FLOAT_EQ(t.get_variable(p, "follow"), 300);
  // "look" does not follow value 2, so it keeps the -1 it was left at.
  EXPECT_FLOAT_EQ(t.get_variable(p, "look"), -1);
}

TEST(EmotePlayer, ChildPartsFollowTheirParents) {
  PsbDesc desc = orvemote_test::TwoPartFigure();
  desc.mParts[0].mOpacity = 0.5f;
  desc.mParts[1].mOpacity = 0.5f;
  Session session;
  OrvaneEmotePlayer* p = session.Load(MakePsb(desc));
  ASSERT_NE(p, nullptr);
  std::vector<orvemote::PartPose> pose;
  orvemote::ComputePose(orvemote_test::Inside(p), &pose);
  float x, y;
  // The head's pivot sits at its position in the body's space.
  pose[1].mPlace.Apply(1.5f, 2, &x, &y);
  // The pivot (1.5, 2) lands at the body's position (10, 20) plus the head's offset (2, 0).
  EXPECT_NEAR(x, 12, 1e-5);
  EXPECT_NEAR(y, 20, 1e-5);
  // Opacities multiply down the hierarchy: 0.5 x 0.5 = 0.25.
  EXPECT_FLOAT_EQ(pose[1].mOpacity, 0.25f);

  // Turning the body a quarter clockwise carries the head with it.
  orvemote_test::Inside(p).mModel.mParts[0].mRest[PROP_ROTATION] = std::numbers::pi_v<float> / 2;
  orvemote::ComputePose(orvemote_test::Inside(p), &pose);
  pose[1].mPlace.Apply(1.5f, 2, &x, &y);
  // The body turns about (10, 20), so the head's offset (2, 0) becomes (0, 2) and its pivot lands
  // at (10, 22).
  EXPECT_NEAR(x, 10, 1e-5);
  EXPECT_NEAR(y, 22, 1e-5);
  pose[0].mPlace.Apply(4, 0, &x, &y);  // the body's top right corner
  // The corner (4, 0) turns to (0, 4) from the body's origin, so +x maps to +y under a positive
  // angle.
  EXPECT_NEAR(x, 10, 1e-5);
  EXPECT_NEAR(y, 24, 1e-5);
}

TEST(EmotePlayer, PauseParamsTriggerAndStartUp) {
  PsbDesc desc = OnePart();
  // "idle" is marked both to loop and to start on load; "nod" runs 10 frames.
  desc.mMotions = {MakePsbMotion("idle", 100, PSB_LOOP | PSB_AUTO, {{0, PSB_X, {{0, 10}, {100, 110}}}}),
                   MakePsbMotion("nod", 10, 0, {{0, PSB_Y, {{0, 0}, {10, 10}}}})};
  // A trigger timeline plays "nod" at full weight when the trigger is pulled.
  desc.mTimelines = {MakePsbTimeline("blink", 10, PSB_TRIGGER, {{1, 1}})};
  Session session;
  OrvaneEmotePlayer* p = session.Load(MakePsb(desc));
  ASSERT_NE(p, nullptr);
  const OrvaneEmoteTable& t = Table();

  EXPECT_FALSE(t.is_timeline_playing(p, ""));
  t.after_load(p);  // starts what the file marks to start
  EXPECT_TRUE(t.is_timeline_playing(p, "idle"));
  t.progress(p, 10);
  // Ten of idle's hundred frames move x from 10 by a tenth of 100, to 20.
  EXPECT_FLOAT_EQ(PoseValue(p, 0, PROP_X), 20);

  t.set_paused(p, 1);
  // The offset moves to (4, 6) over 10 frames, and the checks below see that this fade advances
  // while paused.
  t.set_offset(p, 4, 6, 10, 0);
  t.progress(p, 10);
  EXPECT_FLOAT_EQ(PoseValue(p, 0, PROP_X), 20);  // motions stand still
  EXPECT_FLOAT_EQ(orvemote_test::Inside(p).mOffsetX.mValue, 4);  // fades go on
  // A paused player reports no animation, yet its timeline still counts as playing.
  EXPECT_FALSE(t.is_animating(p));
  EXPECT_TRUE(t.is_timeline_playing(p, "idle"));
  t.set_paused(p, 0);

  t.set_params(p, 0, 1, 1, 1, 2);  // e doubles the speed
  t.progress(p, 10);
  // Ten frames at double speed advance the motion 20 frames, so x is 10 + 30 = 40.
  EXPECT_FLOAT_EQ(PoseValue(p, 0, PROP_X), 40);
  t.set_params(p, 0, 1, 1, 1, std::nanf(""));  // refused whole
  // One NaN makes the whole call do nothing: the earlier speed of 2 is still stored.
  EXPECT_FLOAT_EQ(orvemote_test::Inside(p).mParams[4], 2);
  t.reset_params(p);
  t.progress(p, 10);
  // Back at normal speed, 10 more frames bring idle to frame 40 and x to 50.
  EXPECT_FLOAT_EQ(PoseValue(p, 0, PROP_X), 50);

  EXPECT_FALSE(t.query_flag(p));
  t.trigger(p);
  EXPECT_TRUE(t.query_flag(p));
  EXPECT_TRUE(t.is_timeline_playing(p, "blink"));
  t.progress(p, 5);
  // Five frames into "nod" y is 5, halfway from 0 to 10.
  EXPECT_FLOAT_EQ(PoseValue(p, 0, PROP_Y), 5);
  t.progress(p, 6);
  // Eleven frames run past nod's length of 10, so the trigger timeline ends and the flag clears.
  EXPECT_FALSE(t.query_flag(p));

  // Bad frame counts move nothing.
  EXPECT_FLOAT_EQ(PoseValue(p, 0, PROP_X), 61);
  for (float frames : {-5.0f, std::nanf(""), INFINITY}) t.progress(p, frames);
  // Idle has run 40 + 5 + 6 = 51 frames, giving x = 61, and the bad counts add none.
  EXPECT_FLOAT_EQ(PoseValue(p, 0, PROP_X), 61);
}

TEST(EmotePlayer, TheTableRefusesMissingHandlesAndNamesQuietly) {
  const OrvaneEmoteTable& t = Table();
  EXPECT_EQ(t.create_driver(nullptr), nullptr);
  OrvaneEmoteDriverDesc noDevice{nullptr, 0, 0};
  // A description without a device gives no driver, the same as passing no description at all.
  EXPECT_EQ(t.create_driver(&noDevice), nullptr);
  // A non-null starting value shows that a failed creation writes null into the output, rather
  // than leaving it as it was.
  OrvaneEmotePlayer* player = reinterpret_cast<OrvaneEmotePlayer*>(1);
  const std::vector<uint8_t> bytes = MakePsb(OnePart());
  t.create_player(nullptr, bytes.data(), static_cast<uint32_t>(bytes.size()), &player);
  EXPECT_EQ(player, nullptr);
  // With no place to write the player, the call must still return without crashing.
  t.create_player(nullptr, bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr);
  EXPECT_EQ(t.variable_count(nullptr), 0u);
  EXPECT_STREQ(t.variable_name(nullptr, 0), "");
  EXPECT_EQ(t.is_animating(nullptr), 0);
  t.draw(nullptr);
  t.release_player(nullptr);
  t.release_driver(nullptr);

  Session session;
  OrvaneEmotePlayer* p = session.Load(bytes);
  ASSERT_NE(p, nullptr);
  t.play(p, nullptr, 1);
  t.stop_timeline(p, nullptr, 0, 0);
  t.set_variable(p, nullptr, 1, 0, 0);
  EXPECT_EQ(t.has_variable(p, nullptr), 0);
  EXPECT_EQ(t.is_timeline_playing(p, nullptr), 0);
  // The session's device has no GL, since its get_proc_address gives null for every name, and the
  // player has no target.
  t.draw(p);  // no target, no GL: nothing happens
}

TEST(EmotePlayer, TheBuiltLibrariesExportOnlyTheirEntryPoints) {
  // ORVANE_EMOTE_ADAPTER and ORVANE_EMOTE_DRIVER name the built libraries; RTLD_LOCAL keeps their
  // symbols out of the global namespace.
  void* adapter = dlopen(ORVANE_EMOTE_ADAPTER, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(adapter, nullptr) << dlerror();
  auto get = reinterpret_cast<OrvaneEmoteTableFunction>(dlsym(adapter, ORVANE_EMOTE_TABLE_SYMBOL));
  ASSERT_NE(get, nullptr);
  const OrvaneEmoteTable* table = get();
  EXPECT_EQ(table->version, ORVANE_EMOTE_ABI_VERSION);
  // Both the version and the table's size must match the header this test was built against.
  EXPECT_EQ(table->size, sizeof(OrvaneEmoteTable));
  EXPECT_NE(table->draw, nullptr);
  // This is the Itanium-mangled name of orvemote::GetTable(); the adapter reaches it only through
  // the exported table symbol.
  EXPECT_EQ(dlsym(adapter, "_ZN8orvemote8GetTableEv"), nullptr);  // hidden
  dlclose(adapter);

  void* driver = dlopen(ORVANE_EMOTE_DRIVER, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(driver, nullptr) << dlerror();
  auto version = reinterpret_cast<uint32_t (*)()>(dlsym(driver, "orvane_emote_driver_version"));
  ASSERT_NE(version, nullptr);
  // The driver library reports the same ABI version as the adapter's table.
  EXPECT_EQ(version(), ORVANE_EMOTE_ABI_VERSION);
  dlclose(driver);
}
