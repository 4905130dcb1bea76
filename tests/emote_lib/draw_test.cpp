// Drawing on a real GL 3.3 core context (Mesa's software rasteriser through
// EGL, no window): a figure lands where the engine's device matrices put it,
// upright and unmirrored, tinted by the colour, and every piece of GL state
// the draw touched is as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

#include "emote_lib_support.h"
#include "gl_context.h"

using namespace orv::fixture;
using orvemote_test::Session;
using orvemote_test::Table;

namespace {

constexpr int W = 64, H = 48;
constexpr uint32_t CLEAR = 0x80808000;  // grey, alpha 0: what the engine clears a tile to

// The device matrices the engine sets for an E-mote layer: the world turns by
// -2 pi c / 360 about z; the view looks from (-a, -b, h / 2)
// toward -z with up (0, -1, 0), x mirrored; the projection maps depth h / 2
// one unit to one pixel.
void EngineTransforms(OrvaneEmoteDevice* device, float a, float b, float c, float w, float h) {
  std::memset(device->world, 0, sizeof device->world);
  const float angle = -2 * std::numbers::pi_v<float> * c / 360;
  device->world[0] = std::cos(angle);
  device->world[1] = std::sin(angle);
  device->world[4] = -std::sin(angle);
  device->world[5] = std::cos(angle);
  device->world[10] = 1;
  device->world[15] = 1;
  // Left-handed look-at: x = up x z = (1, 0, 0), y = z x x = (0, -1, 0), z = (0, 0, -1).
  const float eye[3] = {-a, -b, h / 2};
  const float xs[3] = {1, 0, 0}, ys[3] = {0, -1, 0}, zs[3] = {0, 0, -1};
  float* v = device->view;
  std::memset(v, 0, sizeof device->view);
  for (int r = 0; r < 3; ++r) {
    v[r * 4 + 0] = xs[r];
    v[r * 4 + 1] = ys[r];
    v[r * 4 + 2] = zs[r];
  }
  auto dot = [&](const float* axis) { return axis[0] * eye[0] + axis[1] * eye[1] + axis[2] * eye[2]; };
  v[12] = -dot(xs);
  v[13] = -dot(ys);
  v[14] = -dot(zs);
  v[15] = 1;
  v[0] = -v[0];
  float* p = device->projection;
  std::memset(p, 0, sizeof device->projection);
  p[0] = h / w;
  p[5] = 1;
  p[10] = 1;
  p[11] = 1;
}

// A layer at (x, y) with draw values A and B, as the engine places it.
void PlaceLayer(Session& session, OrvaneEmotePlayer* player, float x, float y, float a = 0, float b = 0) {
  EngineTransforms(&session.mDevice, x - a - W / 2.0f, y - b - H / 2.0f, 0, W, H);
  Table().set_offset(player, -a, b, 0, 0);
}

// A 16 x 16 picture: red, green / blue, white quarters.
PsbDesc Quarters() {
  PsbPart part;
  part.mName = "card";
  part.mWidth = 16;
  part.mHeight = 16;
  part.mPixels.resize(16 * 16 * 4);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const uint32_t rgba = y < 8 ? (x < 8 ? 0xFF0000FF : 0x00FF00FF) : (x < 8 ? 0x0000FFFF : 0xFFFFFFFF);
      for (int c = 0; c < 4; ++c) part.mPixels[(y * 16 + x) * 4 + c] = static_cast<uint8_t>(rgba >> (24 - 8 * c));
    }
  PsbDesc desc;
  desc.mParts = {part};
  return desc;
}

struct Picture {
  std::vector<uint8_t> mPixels;
  uint32_t At(int x, int y) const {
    const uint8_t* p = &mPixels[(static_cast<size_t>(y) * W + x) * 4];
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
  }
};

// Draws the player into a freshly cleared target and reads it back.
Picture DrawOnce(Session& session, OrvaneEmotePlayer* player) {
  const uint32_t target = orvemote_testgl::MakeTexture(W, H, CLEAR);
  Table().driver_target(session.mDriver, target, W, H);
  Table().draw(player);
  Picture picture{orvemote_testgl::ReadTexture(target, W, H)};
  orvemote_testgl::DeleteTexture(target);
  return picture;
}

class EmoteDraw : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(orvemote_testgl::StartGl()) << "no GL 3.3 core context through EGL"; }
};

}  // namespace

TEST_F(EmoteDraw, APartLandsUprightWhereTheLayerIs) {
  Session session(&orvemote_testgl::GetProc);
  OrvaneEmotePlayer* player = session.Load(MakePsb(Quarters()));
  ASSERT_NE(player, nullptr);
  PlaceLayer(session, player, 20, 10);
  const Picture picture = DrawOnce(session, player);
  // The card covers x 20..35 and y 10..25 (first row of the target = top).
  EXPECT_EQ(picture.At(23, 12), 0xFF0000FFu);
  EXPECT_EQ(picture.At(32, 12), 0x00FF00FFu);
  EXPECT_EQ(picture.At(23, 22), 0x0000FFFFu);
  EXPECT_EQ(picture.At(32, 22), 0xFFFFFFFFu);
  // Its corner pixels are exactly the layer's position and 15 pixels on.
  EXPECT_EQ(picture.At(20, 10), 0xFF0000FFu);
  EXPECT_EQ(picture.At(35, 25), 0xFFFFFFFFu);
  // The pixels beside it take the colour next to them, transparent (the
  // engine's smooth sampling then takes in nothing else); farther ones stay
  // as cleared.
  EXPECT_EQ(picture.At(19, 10), 0xFF000000u);
  EXPECT_EQ(picture.At(20, 9), 0xFF000000u);
  EXPECT_EQ(picture.At(36, 25), 0xFFFFFF00u);
  EXPECT_EQ(picture.At(35, 26), 0xFFFFFF00u);
  for (auto [x, y] : {std::pair{18, 12}, {38, 12}, {23, 8}, {23, 27}, {0, 0}, {63, 47}})
    EXPECT_EQ(picture.At(x, y), CLEAR) << x << "," << y;
  EXPECT_EQ(orvemote_testgl::GlError(), 0u);

  // Draw values move the anchor, not the figure; the player's scale and the
  // layer's place do move it.
  PlaceLayer(session, player, 20, 10, 6, 4);
  EXPECT_EQ(DrawOnce(session, player).At(23, 12), 0xFF0000FFu);
  PlaceLayer(session, player, 30, 20);
  const Picture moved = DrawOnce(session, player);
  EXPECT_EQ(moved.At(33, 22), 0xFF0000FFu);
  EXPECT_EQ(moved.At(23, 12), CLEAR);
  // The engine hands a layer turned a quarter clockwise as -pi/2: the card
  // turns clockwise about its origin, its top edge now running down.
  PlaceLayer(session, player, 40, 10);
  Table().set_rotation(player, -std::numbers::pi_v<float> / 2, 0, 0);
  const Picture turned = DrawOnce(session, player);
  EXPECT_EQ(turned.At(36, 13), 0xFF0000FFu);
  EXPECT_EQ(turned.At(36, 21), 0x00FF00FFu);
  EXPECT_EQ(turned.At(28, 13), 0x0000FFFFu);
  EXPECT_EQ(turned.At(28, 21), 0xFFFFFFFFu);
  Table().set_rotation(player, 0, 0, 0);
  PlaceLayer(session, player, 30, 20);
  Table().set_scale(player, 2, 0, 0);
  const Picture doubled = DrawOnce(session, player);
  EXPECT_EQ(doubled.At(45, 22), 0xFF0000FFu);
  EXPECT_EQ(doubled.At(50, 22), 0x00FF00FFu);
  EXPECT_EQ(doubled.At(33, 45), 0x0000FFFFu);
}

// With smooth sampling a turned part's outline is soft: along its edges the
// target gets alpha between none and full, and the colour there stays the
// part's own (neither darkened by the transparent texels beyond the edge nor
// mixed with the colour the target was cleared to).
TEST_F(EmoteDraw, ASmoothTurnedPartHasSoftEdges) {
  PsbDesc desc = Quarters();
  for (size_t i = 0; i < desc.mParts[0].mPixels.size(); i += 4) {
    desc.mParts[0].mPixels[i] = 0xFF;  // all red
    desc.mParts[0].mPixels[i + 1] = desc.mParts[0].mPixels[i + 2] = 0;
  }
  Session session(&orvemote_testgl::GetProc);
  OrvaneEmotePlayer* player = session.Load(MakePsb(desc));
  ASSERT_NE(player, nullptr);
  PlaceLayer(session, player, 30, 14);
  Table().set_rotation(player, std::numbers::pi_v<float> / 6, 0, 0);  // 30 degrees
  auto edgePixels = [&](bool smooth) {
    Table().set_option(player, smooth ? 1 : 0);
    const Picture picture = DrawOnce(session, player);
    int partial = 0, darkened = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const uint32_t p = picture.At(x, y);
        const uint32_t alpha = p & 0xFF, red = p >> 24;
        if (alpha == 0 || alpha == 0xFF) continue;
        ++partial;
        if (red + 3 < 0xFF || (p >> 8 & 0xFFFF) > 3 * 0x101) ++darkened;
      }
    return std::pair{partial, darkened};
  };
  const auto [hard, hardDarkened] = edgePixels(false);
  EXPECT_EQ(hard, 0) << "nearest sampling: every pixel is in or out";
  const auto [soft, softDarkened] = edgePixels(true);
  EXPECT_GT(soft, 30) << "the outline of a 16 x 16 part has some 60 edge pixels";
  EXPECT_EQ(softDarkened, 0);
  EXPECT_EQ(orvemote_testgl::GlError(), 0u);
}

TEST_F(EmoteDraw, ColourAndOpacityMultiplyThePixels) {
  PsbDesc desc = Quarters();
  desc.mParts[0].mOpacity = 0.5f;
  Session session(&orvemote_testgl::GetProc);
  OrvaneEmotePlayer* player = session.Load(MakePsb(desc));
  ASSERT_NE(player, nullptr);
  PlaceLayer(session, player, 20, 10);
  // Half opacity over the cleared grey: the part's own colour, alpha half.
  uint32_t red = DrawOnce(session, player).At(23, 12);
  EXPECT_NEAR(static_cast<int>(red >> 24), 0xFF, 2);
  EXPECT_NEAR(static_cast<int>((red >> 16) & 0xFF), 0, 2);
  EXPECT_NEAR(static_cast<int>((red >> 8) & 0xFF), 0, 2);
  EXPECT_NEAR(static_cast<int>(red & 0xFF), 0x80, 2);

  Table().set_color(player, 0x404080FF, 0, 0);  // red and green halved, blue as it is
  Table().set_params(player, 0, 1, 1, 2, 1);   // d doubles the opacity back to 1
  const Picture tinted = DrawOnce(session, player);
  EXPECT_NEAR(static_cast<int>(tinted.At(23, 12) >> 24), 0x80, 2);
  EXPECT_NEAR(static_cast<int>(tinted.At(32, 12) >> 16 & 0xFF), 0x80, 2);
  EXPECT_EQ(tinted.At(23, 22), 0x0000FFFFu);
  EXPECT_EQ(tinted.At(32, 22) & 0xFF, 0xFFu);

  Table().set_color(player, 0x808080FF, 0, 0);  // neutral again
  Table().reset_params(player);
  EXPECT_EQ(DrawOnce(session, player).At(23, 12), red);
}

// The engine draws the target as a tile with straight alpha over whatever
// lies beneath. Over a bright background, every pixel of a figure whose parts
// have soft picture edges lies, channel by channel, between the background
// and the parts' colours: no outline darker (or brighter) than both sides,
// upright or turned, sampled nearest or smoothly.
TEST_F(EmoteDraw, OutlinesLieBetweenTheBackgroundAndTheParts) {
  constexpr uint32_t BODY = 0xFFE0C8FF, HEAD = 0xF0F0FFFF;  // skin and a pale blue
  constexpr uint8_t SKY[3] = {0xC8, 0xC8, 0xC8};
  // Each part's outermost ring of pixels is half transparent.
  auto softPart = [](const char* name, int32_t parent, uint32_t w, uint32_t h, uint32_t rgba) {
    PsbPart part = MakePsbPicture(name, parent, w, h, rgba);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        if (x == 0 || y == 0 || x == w - 1 || y == h - 1) part.mPixels[(y * w + x) * 4 + 3] = 0x80;
    return part;
  };
  PsbDesc desc;
  desc.mParts = {softPart("body", -1, 12, 14, BODY), softPart("head", 0, 8, 8, HEAD)};
  desc.mParts[1].mX = 2;
  desc.mParts[1].mY = -7;
  Session session(&orvemote_testgl::GetProc);
  OrvaneEmotePlayer* player = session.Load(MakePsb(desc));
  ASSERT_NE(player, nullptr);
  struct Case {
    bool mSmooth;
    float mTurn;
  };
  for (const Case c : {Case{false, 0}, Case{true, 0}, Case{false, 0.5f}, Case{true, 0.5f}}) {
    SCOPED_TRACE(std::string(c.mSmooth ? "smooth" : "nearest") + (c.mTurn != 0 ? ", turned" : ", upright"));
    PlaceLayer(session, player, 24, 20);
    Table().set_rotation(player, c.mTurn, 0, 0);
    Table().set_option(player, c.mSmooth ? 1 : 0);
    const Picture picture = DrawOnce(session, player);
    int covered = 0, outside = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const uint32_t p = picture.At(x, y);
        const uint32_t a = p & 0xFF;
        if (a == 0) continue;
        ++covered;
        for (int k = 0; k < 3; ++k) {
          const int part = static_cast<int>(p >> (24 - 8 * k) & 0xFF);
          const int shown = (part * static_cast<int>(a) + SKY[k] * (255 - static_cast<int>(a)) + 127) / 255;
          const int body = static_cast<int>(BODY >> (24 - 8 * k) & 0xFF);
          const int head = static_cast<int>(HEAD >> (24 - 8 * k) & 0xFF);
          const int lo = std::min({body, head, static_cast<int>(SKY[k])});
          const int hi = std::max({body, head, static_cast<int>(SKY[k])});
          if (shown < lo - 3 || shown > hi + 3) {
            if (++outside <= 5) ADD_FAILURE() << "pixel " << x << "," << y << " channel " << k << ": " << shown;
          }
        }
      }
    EXPECT_GT(covered, 12 * 14);
    EXPECT_EQ(outside, 0);
  }
  EXPECT_EQ(orvemote_testgl::GlError(), 0u);
}

// A plain figure (opaque parts, upright, at whole pixels, nearest sampling)
// keeps hard edges in its parts' own colours.
TEST_F(EmoteDraw, AnUprightOpaqueFigureHasHardEdgesInItsOwnColours) {
  PsbDesc desc;
  desc.mParts = {MakePsbPicture("body", -1, 12, 14, 0xFF0000FF), MakePsbPicture("head", 0, 8, 8, 0x0000FFFF)};
  desc.mParts[1].mX = 2;
  desc.mParts[1].mY = -8;
  Session session(&orvemote_testgl::GetProc);
  OrvaneEmotePlayer* player = session.Load(MakePsb(desc));
  ASSERT_NE(player, nullptr);
  PlaceLayer(session, player, 24, 20);
  const Picture picture = DrawOnce(session, player);
  // The head covers x 26..33, y 12..19; the body x 24..35, y 20..33.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(picture.At(26 + i, 12), 0x0000FFFFu) << "top row " << i;
    EXPECT_EQ(picture.At(26 + i, 19), 0x0000FFFFu) << "bottom row " << i;
    EXPECT_EQ(picture.At(26, 12 + i), 0x0000FFFFu) << "left column " << i;
    EXPECT_EQ(picture.At(33, 12 + i), 0x0000FFFFu) << "right column " << i;
    // Beside the head, its colour, transparent.
    EXPECT_EQ(picture.At(25 + i, 11), 0x0000FF00u) << "above " << i;
    if (i == 7) continue;  // beside the body too
    EXPECT_EQ(picture.At(25, 12 + i), 0x0000FF00u) << "left of " << i;
    EXPECT_EQ(picture.At(34, 12 + i), 0x0000FF00u) << "right of " << i;
  }
  EXPECT_EQ(picture.At(26, 10), CLEAR);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(picture.At(24 + i, 20), 0xFF0000FFu) << "body top " << i;
    EXPECT_EQ(picture.At(24 + i, 33), 0xFF0000FFu) << "body bottom " << i;
    EXPECT_EQ(picture.At(24 + i, 34), 0xFF000000u) << "below " << i;
  }
  EXPECT_EQ(orvemote_testgl::GlError(), 0u);
}

TEST_F(EmoteDraw, GlStateIsLeftAsItWas) {
  Session session(&orvemote_testgl::GetProc);
  OrvaneEmotePlayer* player = session.Load(MakePsb(Quarters()));
  ASSERT_NE(player, nullptr);
  PlaceLayer(session, player, 20, 10);
  orvemote_testgl::SetUnusualState();
  const std::vector<int64_t> before = orvemote_testgl::SnapshotState();
  // The first draw makes the GL objects and textures, later ones reuse them.
  for (int i = 0; i < 2; ++i) {
    Table().set_option(player, static_cast<uint8_t>(i));
    const Picture picture = DrawOnce(session, player);
    EXPECT_EQ(orvemote_testgl::SnapshotState(), before) << "draw " << i;
    EXPECT_EQ(picture.At(23, 12), 0xFF0000FFu) << "draw " << i;
    EXPECT_EQ(picture.At(32, 22), 0xFFFFFFFFu) << "draw " << i;
  }
  EXPECT_EQ(orvemote_testgl::GlError(), 0u);
}

TEST_F(EmoteDraw, PlayersOutlivingTheirDriverDrawNothing) {
  auto* session = new Session(&orvemote_testgl::GetProc);
  OrvaneEmotePlayer* player = session->Load(MakePsb(Quarters()));
  ASSERT_NE(player, nullptr);
  PlaceLayer(*session, player, 20, 10);
  EXPECT_EQ(DrawOnce(*session, player).At(23, 12), 0xFF0000FFu);
  Table().release_driver(session->mDriver);
  session->mDriver = nullptr;
  Table().draw(player);  // detached: no GL call, no crash
  EXPECT_EQ(orvemote_testgl::GlError(), 0u);
  delete session;  // releases the player after its driver
}
