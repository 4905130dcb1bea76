// The PSB reader: a well-formed file reads back as described, and any lie in
// a count, offset, size, index, flag or float refuses the whole file (no
// player, the pixel filter leaves it alone).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "common/bytes.h"
#include "emote_lib_support.h"
#include "psb.h"

using namespace orv::fixture;
using orvemote_test::Session;
using orvemote_test::Table;

namespace {

// A figure that uses every record kind.
PsbDesc FullFigure() {
  // The joint added under part 1 makes three parts, and the third has no texture: its width reads
  // back as 0 below, so the reader meets a textureless part after two textured ones.
  PsbDesc desc = orvemote_test::TwoPartFigure();
  desc.mParts.push_back(orvemote_test::Joint("joint", 1));
  PsbMotion wave;
  wave.mName = "wave";
  wave.mLength = 30;
  wave.mFlags = PSB_LOOP;
  // Part 1's rotation keys rise in time 0, 15, 30, and part 0 gets a single X key; the key cases
  // below rewrite the first track's key count and key times.
  wave.mTracks = {{1, PSB_ROTATION, {{0, 0}, {15, 1}, {30, 0}}}, {0, PSB_X, {{0, 10}}}};
  desc.mMotions = {wave};
  PsbTimeline idle;
  idle.mName = "idle";
  idle.mFlags = PSB_LOOP | PSB_AUTO;
  // The one entry points at motion 0 with weight 0.5; motion 0 is the only valid index, so the
  // case that writes 1 there is out of range.
  idle.mEntries = {{0, 0.5f}};
  desc.mTimelines = {idle};
  PsbVariable look;
  look.mName = "look";
  look.mMin = -1;
  look.mMax = 1;
  look.mSource = 2;
  // The binding's points span the variable's range from -1 to 1, mapping it to -3 and 7 on part
  // 1's X; the value 7 is checked after reading.
  look.mBindings = {{1, PSB_X, {{-1, -3}, {1, 7}}}};
  desc.mVariables = {look};
  return desc;
}

// Reads the 32-bit pattern at the offset and copies it into a float with memcpy, which gives the
// raw bits with no numeric conversion.
float FloatAt(const std::vector<uint8_t>& bytes, size_t at) {
  const uint32_t bits = orv::LoadU32(bytes.data() + at);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The inverse of FloatAt: the float's bits are stored through StoreU32 at the given offset.
void PutFloat(std::vector<uint8_t>& bytes, size_t at, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  orv::StoreU32(bytes.data() + at, bits);
}

}  // namespace

// The layout filled in by MakePsb is checked only for the pixel area's 4-byte alignment here; the
// other test uses its offsets to aim each corruption.
TEST(PsbReader, AWellFormedFileReadsBackAsDescribed) {
  PsbLayout layout;
  const std::vector<uint8_t> bytes = MakePsb(FullFigure(), &layout);
  orvemote::Model model;
  ASSERT_TRUE(orvemote::ReadPsb(bytes.data(), bytes.size(), &model, true));
  ASSERT_EQ(model.mParts.size(), 3u);
  EXPECT_EQ(model.mParts[1].mName, "head");
  EXPECT_EQ(model.mParts[1].mParent, 0);
  EXPECT_FLOAT_EQ(model.mParts[1].mPivotX, 1.5f);
  EXPECT_FLOAT_EQ(model.mParts[0].mRest[orvemote::PROP_Y], 20);
  // Part 0's texture is the 4 by 6 picture of one colour that MakePsbPixels rebuilds for
  // comparison.
  EXPECT_EQ(model.mParts[0].mPixels, MakePsbPixels(4, 6, 0x112233FF));
  EXPECT_EQ(model.mParts[2].mWidth, 0u);
  ASSERT_EQ(model.mMotions.size(), 1u);
  EXPECT_EQ(model.mMotions[0].mTracks[0].mKeys.size(), 3u);
  EXPECT_EQ(model.mTimelines[0].mFlags, PSB_LOOP | PSB_AUTO);
  EXPECT_FLOAT_EQ(model.mTimelines[0].mEntries[0].mWeight, 0.5f);
  EXPECT_EQ(model.mVariables[0].mSource, 2);
  EXPECT_FLOAT_EQ(model.mVariables[0].mBindings[0].mPoints[1].mValue, 7);
  EXPECT_EQ(layout.mPixelArea % 4, 0u);
}

// Each case corrupts one field of a copy of the good file, and the file must then fail three ways:
// ReadPsb refuses it, the session makes no player, and the filter writes nothing.
TEST(PsbReader, MalformedFilesAreRefusedAndLeftAlone) {
  const PsbDesc figure = FullFigure();
  PsbLayout at;
  const std::vector<uint8_t> good = MakePsb(figure, &at);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Counting from the first part's texture width: 8 for its width and height, 4 for its offset,
  // then the second part's 2-byte name length and 4-byte "head", 4 for its parent, 28 more bytes,
  // and 8 for its width and height, which lands on the second part's texture offset.
  const size_t secondTextureOffset = at.mFirstTextureWidth + 8 + 4 + 6 + 4 + 28 + 8;  // past the head's name "head"

  // mWhat labels the failure through SCOPED_TRACE; mBreak mutates the copy in place.
  struct Case {
    const char* mWhat;
    std::function<void(std::vector<uint8_t>&)> mBreak;
  };
  const Case cases[] = {
      {"magic", [](auto& b) { b[0] = 'X'; }},
      {"version 2", [](auto& b) { orv::StoreU32(&b[4], 2); }},
      {"file size too large", [](auto& b) { orv::StoreU32(&b[8], static_cast<uint32_t>(b.size() + 1)); }},
      {"file size too small", [](auto& b) { orv::StoreU32(&b[8], static_cast<uint32_t>(b.size() - 1)); }},
      {"pixel area inside the header", [](auto& b) { orv::StoreU32(&b[12], 15); }},
      {"pixel area past the end", [](auto& b) { orv::StoreU32(&b[12], static_cast<uint32_t>(b.size() + 4)); }},
      {"pixel area cutting the records", [&](auto& b) { orv::StoreU32(&b[12], static_cast<uint32_t>(at.mVariableCount)); }},
      {"part count huge", [&](auto& b) { orv::StoreU32(&b[at.mPartCount], 0xFFFFFFFFu); }},
      {"part count past its limit", [&](auto& b) { orv::StoreU32(&b[at.mPartCount], 1025); }},
      {"part count one too many", [&](auto& b) { orv::StoreU32(&b[at.mPartCount], 4); }},
      {"parent is itself", [&](auto& b) { orv::StoreU32(&b[at.mFirstParent], 0); }},
      {"parent below -1", [&](auto& b) { orv::StoreU32(&b[at.mFirstParent], static_cast<uint32_t>(-2)); }},
      {"texture wider than 4096", [&](auto& b) { orv::StoreU32(&b[at.mFirstTextureWidth], 4097); }},
      {"texture width without height", [&](auto& b) { orv::StoreU32(&b[at.mFirstTextureWidth + 4], 0); }},
      {"texture larger than the file", [&](auto& b) { orv::StoreU32(&b[at.mFirstTextureWidth + 4], 4096); }},
      {"texture before the pixel area",
       [&](auto& b) { orv::StoreU32(&b[at.mFirstTextureWidth + 8], static_cast<uint32_t>(at.mPixelArea - 4)); }},
      {"texture offset past the end", [&](auto& b) { orv::StoreU32(&b[at.mFirstTextureWidth + 8], 0xFFFFFFF0u); }},
      {"textures overlapping",
       [&](auto& b) { orv::StoreU32(&b[secondTextureOffset], orv::LoadU32(&b[at.mFirstTextureWidth + 8]) + 4); }},
      {"rest value not finite", [&](auto& b) { PutFloat(b, at.mFirstParent + 4, nan); }},
      {"rest value infinite",
       [&](auto& b) { PutFloat(b, at.mFirstParent + 12, std::numeric_limits<float>::infinity()); }},
      {"motion count huge", [&](auto& b) { orv::StoreU32(&b[at.mMotionCount], 0x40000000u); }},
      {"motion length 0", [&](auto& b) { PutFloat(b, at.mMotionCount + 4 + 2 + 4, 0); }},
      {"motion flag unknown", [&](auto& b) { b[at.mMotionCount + 4 + 2 + 4 + 4] = 0x82; }},
      {"track part out of range", [&](auto& b) { orv::StoreU32(&b[at.mFirstTrackPart], 3); }},
      {"track property unknown", [&](auto& b) { b[at.mFirstTrackPart + 4] = 5; }},
      {"track without keys", [&](auto& b) { orv::StoreU32(&b[at.mFirstKeyCount], 0); }},
      {"key count past the bytes", [&](auto& b) { orv::StoreU32(&b[at.mFirstKeyCount], 60000); }},
      {"key count past its limit", [&](auto& b) { orv::StoreU32(&b[at.mFirstKeyCount], 65537); }},
      {"key time not a number", [&](auto& b) { PutFloat(b, at.mFirstKeyTime, nan); }},
      {"key times going back", [&](auto& b) { PutFloat(b, at.mFirstKeyTime + 8, -1); }},
      {"timeline count huge", [&](auto& b) { orv::StoreU32(&b[at.mTimelineCount], 1000); }},
      {"timeline motion out of range", [&](auto& b) { orv::StoreU32(&b[at.mFirstEntryMotion], 1); }},
      {"timeline weight not finite", [&](auto& b) { PutFloat(b, at.mFirstEntryMotion + 4, nan); }},
      {"timeline flag unknown", [&](auto& b) { b[at.mTimelineCount + 4 + 2 + 4 + 4] = 8; }},
      {"variable count huge", [&](auto& b) { orv::StoreU32(&b[at.mVariableCount], 0x7FFFFFFFu); }},
      {"variable minimum above maximum", [&](auto& b) { PutFloat(b, at.mFirstVariableMin, 2); }},
      {"variable default outside", [&](auto& b) { PutFloat(b, at.mFirstVariableMin + 8, 5); }},
      {"variable source 4", [&](auto& b) { b[at.mFirstVariableMin + 12] = 4; }},
      {"binding part out of range", [&](auto& b) { orv::StoreU32(&b[at.mFirstBindingPart], 99); }},
      {"binding points going back", [&](auto& b) {
         PutFloat(b, at.mFirstBindingPart + 4 + 1 + 4 + 8, -2);
       }},
      {"name longer than its bytes", [&](auto& b) { orv::StoreU16(&b[at.mPartCount + 4], 0xFFFF); }},
      {"name with a zero byte", [&](auto& b) { b[at.mPartCount + 4 + 2 + 1] = 0; }},
  };

  Session session;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mWhat);
    std::vector<uint8_t> bytes = good;
    c.mBreak(bytes);
    // Every mutation must change at least one byte, so a case that writes a value already present
    // cannot pass without testing anything.
    ASSERT_NE(bytes, good);
    orvemote::Model model;
    EXPECT_FALSE(orvemote::ReadPsb(bytes.data(), bytes.size(), &model, true));
    EXPECT_EQ(session.Load(bytes), nullptr);
    // A filter that memsets each texture to 0xEE would change the bytes if it ran on any texture,
    // so equality shows that no pixels were handed out for a refused file.
    const std::vector<uint8_t> before = bytes;
    Table().filter_psb(bytes.data(), static_cast<uint32_t>(bytes.size()),
                       [](uint8_t* p, uint32_t n) { std::memset(p, 0xEE, n); });
    EXPECT_EQ(bytes, before);
  }
  // The table's fields are where the layout says: the good file reads.
  EXPECT_FLOAT_EQ(FloatAt(good, at.mFirstVariableMin), -1);
  EXPECT_NE(session.Load(good), nullptr);
}

// Each prefix shorter than the whole file is tried, from the empty one up to one byte short.
TEST(PsbReader, EveryTruncationIsRefused) {
  const std::vector<uint8_t> good = MakePsb(FullFigure());
  for (size_t size = 0; size < good.size(); ++size) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    // Also with the size field telling the truth about the cut file.
    for (bool fixSize : {false, true}) {
      // The size field at bytes 8..11 exists only once 12 bytes remain; rewriting it to the cut
      // length gets past the size check, so the later bounds checks must catch the missing bytes.
      if (fixSize && size >= 12) orv::StoreU32(&cut[8], static_cast<uint32_t>(size));
      orvemote::Model model;
      ASSERT_FALSE(orvemote::ReadPsb(cut.data(), cut.size(), &model, false)) << size << (fixSize ? " fixed" : "");
    }
  }
}

TEST(PsbReader, FilterRunsOverEachTextureOnceInPlace) {
  PsbDesc desc = orvemote_test::TwoPartFigure();
  // The inserted joint sits between the two textured parts, and the old part 1 moves to index 2
  // and is reparented to it; the filter must skip the textureless part and still find both
  // textures.
  desc.mParts.insert(desc.mParts.begin() + 1, orvemote_test::Joint("joint", 0));
  desc.mParts[2].mParent = 1;
  PsbLayout layout;
  std::vector<uint8_t> bytes = MakePsb(desc, &layout);
  const std::vector<uint8_t> before = bytes;

  // The callback is a lambda with no captures, so its call record lives in a static it can reach;
  // clearing it keeps a repeated run from adding to old entries.
  static std::vector<std::pair<const uint8_t*, uint32_t>> calls;
  calls.clear();
  Table().filter_psb(bytes.data(), static_cast<uint32_t>(bytes.size()), [](uint8_t* pixels, uint32_t count) {
    calls.emplace_back(pixels, count);
    // Flips the first byte of each 4-byte pixel and leaves the alpha byte alone.
    for (uint32_t i = 0; i < count; i += 4) pixels[i] ^= 0xFF;  // colour bytes only; alpha stays
  });
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].first, bytes.data() + layout.mPixelArea);
  // 4 by 6 pixels at 4 bytes each is 96 bytes, which is why the second texture starts 96 bytes
  // into the pixel area.
  EXPECT_EQ(calls[0].second, 4u * 6u * 4u);
  EXPECT_EQ(calls[1].first, bytes.data() + layout.mPixelArea + 96);
  EXPECT_EQ(calls[1].second, 3u * 2u * 4u);
  // Exactly every fourth byte from the pixel area to the end is flipped and nothing else, so the
  // two textures fill the pixel area back to back and no header byte is touched.
  for (size_t i = 0; i < bytes.size(); ++i) {
    const bool red = i >= layout.mPixelArea && (i - layout.mPixelArea) % 4 == 0;
    ASSERT_EQ(bytes[i], red ? before[i] ^ 0xFF : before[i]) << i;
  }
  // The filtered file still reads, with the filtered pixels.
  orvemote::Model model;
  ASSERT_TRUE(orvemote::ReadPsb(bytes.data(), bytes.size(), &model, true));
  // The colour 0x112233FF begins with 0x11, which reads back as 0xEE after the flip, while the
  // alpha byte at index 3 stays 0xFF.
  EXPECT_EQ(model.mParts[0].mPixels[0], 0x11 ^ 0xFF);
  EXPECT_EQ(model.mParts[0].mPixels[3], 0xFF);
}

// The file is well formed, so ReadPsb accepts it; only loading a player counts the cost: 4096
// tracks times 1024 entries is 4,194,304 track samples per frame.
TEST(PsbReader, AFigureTooCostlyToBlendIsRefused) {
  // One motion of 4096 tracks that 1024 timeline entries reach: every frame
  // would sample four million tracks.
  PsbDesc desc;
  desc.mParts.push_back(orvemote_test::Joint("p", -1));
  PsbMotion heavy;
  heavy.mName = "heavy";
  heavy.mTracks.assign(4096, PsbTrack{0, PSB_X, {{0, 0}}});
  desc.mMotions = {heavy};
  PsbTimeline all;
  all.mName = "all";
  all.mEntries.assign(1024, PsbTimelineEntry{0, 1});
  desc.mTimelines = {all};
  const std::vector<uint8_t> bytes = MakePsb(desc);
  orvemote::Model model;
  EXPECT_TRUE(orvemote::ReadPsb(bytes.data(), bytes.size(), &model, false));
  Session session;
  EXPECT_EQ(session.Load(bytes), nullptr);
  // With 8 entries the cost falls to 4096 times 8, or 32,768 samples, and the same figure loads.
  desc.mTimelines[0].mEntries.resize(8);
  EXPECT_NE(session.Load(MakePsb(desc)), nullptr);
}
