// The image filters on small images, against the arithmetic written out
// pixel by pixel in the tests.
#include <gtest/gtest.h>

#include <string>

#include <functional>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "common/bytes.h"
#include "common/engine_state.h"
#include "layers/filters.h"
#include "layers/workers.h"
#include "support/test_support.h"

using namespace orv;

namespace {

using Pixel = std::array<uint8_t, 4>;

struct Image {
  int32_t mWidth = 0;
  int32_t mHeight = 0;
  std::vector<uint8_t> mBytes;
  Image(int32_t w, int32_t h) : mWidth(w), mHeight(h), mBytes(static_cast<size_t>(w) * h * 4) {}
  uint8_t* At(int32_t x, int32_t y) { return &mBytes[(static_cast<size_t>(y) * mWidth + x) * 4]; }
  const uint8_t* At(int32_t x, int32_t y) const { return &mBytes[(static_cast<size_t>(y) * mWidth + x) * 4]; }
  Pixel Get(int32_t x, int32_t y) const {
    Pixel p;
    std::memcpy(p.data(), At(x, y), 4);
    return p;
  }
};

Image RandomImage(int32_t w, int32_t h, uint32_t seed) {
  Image img(w, h);
  std::mt19937 rng(seed);
  for (auto& b : img.mBytes) b = static_cast<uint8_t>(rng());
  return img;
}

Image Solid(int32_t w, int32_t h, Pixel p) {
  Image img(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) std::memcpy(img.At(x, y), p.data(), 4);
  return img;
}

// Runs a filter over a rectangle of src into an image of the rectangle's size.
template <typename Fn>
Image Filter(Image& src, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t level, Fn fn, uint8_t hasAlpha = 1,
          int32_t second = 0) {
  Image out(x1 - x0 + 1, y1 - y0 + 1);
  FilterParams p;
  p.mOutput = out.mBytes.data();
  p.mSource = src.mBytes.data();
  p.mX0 = x0, p.mY0 = y0, p.mX1 = x1, p.mY1 = y1;
  p.mSourceWidth = src.mWidth, p.mSourceHeight = src.mHeight;
  p.mLevel = level;
  p.mSecond = second;
  p.mHasAlpha = hasAlpha;
  fn(p);
  return out;
}
template <typename Fn>
Image RunWhole(Image& src, int32_t level, Fn fn, uint8_t hasAlpha = 1) {
  return Filter(src, 0, 0, src.mWidth - 1, src.mHeight - 1, level, fn, hasAlpha);
}

// A box blur written out: windows clamped to the rectangle, floor averages,
// channels 0..channels-1, rows then columns.
Image ReferenceBlur(const Image& src, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t r, bool rows,
                    bool cols, int channels) {
  const int32_t w = x1 - x0 + 1, h = y1 - y0 + 1;
  Image a(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) std::memcpy(a.At(x, y), src.At(x0 + x, y0 + y), 4);
  auto pass = [&](bool horizontal) {
    Image b = a;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const int32_t p = horizontal ? x : y, n = horizontal ? w : h;
        const int32_t lo = std::max(0, p - r), hi = std::min(n - 1, p + r);
        for (int c = 0; c < channels; ++c) {
          uint32_t sum = 0;
          for (int32_t i = lo; i <= hi; ++i) sum += horizontal ? a.At(i, y)[c] : a.At(x, i)[c];
          b.At(x, y)[c] = static_cast<uint8_t>(sum / static_cast<uint32_t>(hi - lo + 1));
        }
      }
    a = b;
  };
  if (rows) pass(true);
  if (cols) pass(false);
  return a;
}

TEST(Filters, BlursMatchTheirWindowsClampedAtTheRectangle) {
  struct Case {
    int32_t x0, y0, x1, y1, r;
  };
  // The cases include radius 0, which must act as radius 1, and radius 40 on a 4 x 4 rectangle,
  // where every window covers the whole row or column.
  const Case cases[] = {{0, 0, 16, 12, 0}, {0, 0, 16, 12, 1}, {3, 2, 11, 9, 2}, {1, 1, 15, 10, 5}, {4, 3, 7, 6, 40}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.x0 << "," << k.y0 << "," << k.x1 << "," << k.y1 << " r " << k.r);
    // The seed mixes the radius and x0, so each case blurs a different random image.
    Image src = RandomImage(17, 13, static_cast<uint32_t>(k.r * 7 + k.x0));
    // The reference is always given at least radius 1, so level 0 is expected to blur exactly like
    // level 1.
    const int32_t r = std::max(1, k.r);
    for (uint8_t alpha : {0, 1}) {
      Image box = Filter(src, k.x0, k.y0, k.x1, k.y1, k.r, FilterBoxBlur, alpha);
      Image running = Filter(src, k.x0, k.y0, k.x1, k.y1, k.r, FilterBlurRunning, alpha);
      // The box blur and the running blur must agree byte for byte, with and without alpha, before
      // either is checked against the reference.
      EXPECT_EQ(box.mBytes, running.mBytes);
      // With alpha off only three channels are blurred; channel 3 of the reference then holds the
      // cropped copy, which is overwritten just below.
      Image want = ReferenceBlur(src, k.x0, k.y0, k.x1, k.y1, r, true, true, alpha ? 4 : 3);
      if (!alpha) {
        // Without alpha each pixel keeps its own.
        for (int32_t y = 0; y < want.mHeight; ++y)
          for (int32_t x = 0; x < want.mWidth; ++x) want.At(x, y)[3] = src.At(k.x0 + x, k.y0 + y)[3];
      }
      EXPECT_EQ(box.mBytes, want.mBytes);
    }
    // The one-direction blurs are called with the default hasAlpha of 1, so all four channels
    // move.
    Image h = Filter(src, k.x0, k.y0, k.x1, k.y1, k.r, FilterBlurHorizontal);
    EXPECT_EQ(h.mBytes, ReferenceBlur(src, k.x0, k.y0, k.x1, k.y1, r, true, false, 4).mBytes);
    Image v = Filter(src, k.x0, k.y0, k.x1, k.y1, k.r, FilterBlurVertical);
    EXPECT_EQ(v.mBytes, ReferenceBlur(src, k.x0, k.y0, k.x1, k.y1, r, false, true, 4).mBytes);

    // The shadow is run with hasAlpha 0 and still takes its alpha from a four-channel blur, as the
    // reference just below shows.
    Image shadow = Filter(src, k.x0, k.y0, k.x1, k.y1, k.r, FilterShadow, 0);
    EXPECT_EQ(shadow.mBytes, Filter(src, k.x0, k.y0, k.x1, k.y1, k.r, FilterShadowRunning, 0).mBytes);
    Image alphaBlur = ReferenceBlur(src, k.x0, k.y0, k.x1, k.y1, r, true, true, 4);
    for (int32_t y = 0; y < shadow.mHeight; ++y)
      for (int32_t x = 0; x < shadow.mWidth; ++x) {
        // A shadow pixel is black, and its alpha is the blurred alpha of the source under the
        // rectangle.
        EXPECT_EQ(shadow.Get(x, y), (Pixel{0, 0, 0, alphaBlur.At(x, y)[3]}));
      }
  }
}

// The running blurs split the image into strips for the pixel workers, each
// strip starting its window sums afresh; with the pool running, odd sizes,
// a rectangle inside a larger image and radii up to beyond the image, every
// kind must still give the reference's image.
TEST(Filters, RunningBlursOnWorkersMatchTheReference) {
  struct Case {
    int32_t w, h, x0, y0, x1, y1;
  };
  // The widths 301 and 263 do not split evenly into strips, and the second rectangle sits inset
  // from every edge of its image.
  const Case cases[] = {{301, 67, 0, 0, 300, 66}, {263, 71, 5, 3, 250, 68}};
  // The pool is stopped, g_Ending cleared and the count set before it starts again, so each pass
  // runs on exactly the number of workers named.
  for (int8_t workers : {1, 4}) {
    StopPixelWorkers();
    g_Ending = 0;
    g_WorkerCount = workers;
    StartPixelWorkers();
    for (const Case& k : cases) {
      // The seed includes the worker count, so the two pool sizes are also tested on different
      // images.
      Image src = RandomImage(k.w, k.h, static_cast<uint32_t>(k.w + workers));
      // Levels 150 and 20 reach past the image heights and well into the widths, so the clamped
      // windows at the strip edges are exercised.
      for (int32_t level : {0, 1, 2, 5, 20, 150}) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(workers) << " workers, " << k.w << "x" << k.h
                                        << " level " << level);
        const int32_t r = std::max(1, level);
        // One two-pass reference serves the blur with both alpha settings and the shadow at this
        // level.
        const Image both = ReferenceBlur(src, k.x0, k.y0, k.x1, k.y1, r, true, true, 4);
        for (uint8_t alpha : {0, 1}) {
          Image want = both;
          for (int32_t y = 0; y < want.mHeight; ++y)
            for (int32_t x = 0; x < want.mWidth; ++x) {
              if (!alpha) want.At(x, y)[3] = src.At(k.x0 + x, k.y0 + y)[3];
            }
          EXPECT_EQ(Filter(src, k.x0, k.y0, k.x1, k.y1, level, FilterBlurRunning, alpha).mBytes, want.mBytes);
        }
        // The expected shadow is that reference with its colour bytes zeroed and its blurred alpha
        // kept.
        Image shadow = both;
        for (int32_t y = 0; y < shadow.mHeight; ++y)
          for (int32_t x = 0; x < shadow.mWidth; ++x) std::memset(shadow.At(x, y), 0, 3);
        EXPECT_EQ(Filter(src, k.x0, k.y0, k.x1, k.y1, level, FilterShadowRunning, 0).mBytes, shadow.mBytes);
        EXPECT_EQ(Filter(src, k.x0, k.y0, k.x1, k.y1, level, FilterBlurHorizontal).mBytes,
                  ReferenceBlur(src, k.x0, k.y0, k.x1, k.y1, r, true, false, 4).mBytes);
        EXPECT_EQ(Filter(src, k.x0, k.y0, k.x1, k.y1, level, FilterBlurVertical).mBytes,
                  ReferenceBlur(src, k.x0, k.y0, k.x1, k.y1, r, false, true, 4).mBytes);
      }
    }
  }
  // The pool is stopped and the engine reset, so the worker count and g_Ending set here do not
  // carry into later tests.
  StopPixelWorkers();
  ResetEngineForTest();
}

// Filters whose rows depend on the source alone give the same picture
// whatever the number of workers that share the rows.
TEST(Filters, RowFiltersAreTheSameOnAnyNumberOfWorkers) {
  using Run = std::function<void(const FilterParams&)>;
  // FilterWave takes its wave type as an extra argument, so each type is wrapped in a lambda to
  // fit the common std::function signature.
  const std::vector<std::pair<const char*, Run>> filters = {
      {"mirror", FilterMirror},
      {"flip", FilterFlip},
      {"mosaic", FilterMosaic},
      {"wave 1", [](const FilterParams& p) { FilterWave(p, 1); }},
      {"wave 2", [](const FilterParams& p) { FilterWave(p, 2); }},
      {"wave 3", [](const FilterParams& p) { FilterWave(p, 3); }},
      {"swirl", FilterSwirl},
  };
  // The one-worker results are stored under their key, and the four-worker pass must reproduce
  // them; this relies on 1 coming before 4 in the loop.
  std::map<std::string, std::vector<uint8_t>> single;
  for (int8_t workers : {1, 4}) {
    StopPixelWorkers();
    g_Ending = 0;
    g_WorkerCount = workers;
    StartPixelWorkers();
    for (const auto& [name, fn] : filters) {
      for (int32_t level : {3, 7, 40}) {
        SCOPED_TRACE(testing::Message() << name << " level " << level << ", " << static_cast<int>(workers));
        // Seed 11 on every run gives both worker counts the same 257 x 203 source.
        Image src = RandomImage(257, 203, 11);
        // An inset rectangle and a nonzero second parameter of 17 make the row split differ from
        // the image's own rows.
        const std::vector<uint8_t> got = Filter(src, 4, 6, 250, 190, level, fn, 1, 17).mBytes;
        // The key joins the name and the level, e.g. "mosaic" with level 7 gives "mosaic7".
        const std::string key = std::string(name) + std::to_string(level);
        if (workers == 1) {
          single[key] = got;
        } else {
          EXPECT_EQ(got, single[key]);
        }
      }
    }
  }
  StopPixelWorkers();
  ResetEngineForTest();
}

TEST(Filters, ColourFiltersByTheirFormulas) {
  Image src = RandomImage(9, 7, 3);
  // Level 128 for brightness and 0x808080 for colour balance leave every byte as it was.
  EXPECT_EQ(RunWhole(src, 128, FilterBrightness).mBytes, src.mBytes);
  EXPECT_EQ(RunWhole(src, 0x808080, FilterColorBalance).mBytes, src.mBytes);
  Image black = RunWhole(src, 0, FilterColorBalance);
  // Brightness 0 subtracts 128 with a floor at 0 and 256 adds 128 with a cap at 255; a channel of
  // 100 becomes 0 and 228.
  Image lifted = RunWhole(src, 0, FilterBrightness);
  Image raised = RunWhole(src, 256, FilterBrightness);
  // The negative inverts each colour channel and copies alpha.
  Image negative = RunWhole(src, 0, FilterNegative);
  for (int32_t y = 0; y < src.mHeight; ++y)
    for (int32_t x = 0; x < src.mWidth; ++x) {
      const uint8_t* s = src.At(x, y);
      EXPECT_EQ(black.Get(x, y), (Pixel{0, 0, 0, s[3]}));
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(lifted.At(x, y)[c], std::max(0, s[c] - 128));
        EXPECT_EQ(raised.At(x, y)[c], std::min(255, s[c] + 128));
        EXPECT_EQ(negative.At(x, y)[c], 255 - s[c]);
      }
      EXPECT_EQ(negative.At(x, y)[3], s[3]);
    }

  // A black pixel and a white pixel pin sepia's output at both ends of the input range; their
  // alphas, 7 and 9, must pass through unchanged.
  Image ends(2, 1);
  std::memcpy(ends.At(0, 0), Pixel{0, 0, 0, 7}.data(), 4);
  std::memcpy(ends.At(1, 0), Pixel{255, 255, 255, 9}.data(), 4);
  Image sepia = RunWhole(ends, 0, FilterSepia);
  EXPECT_EQ(sepia.Get(0, 0), (Pixel{0, 0, 17, 7}));
  EXPECT_EQ(sepia.Get(1, 0), (Pixel{210, 254, 255, 9}));
}

TEST(Filters, SaturationKeepsGreyAndNeverClips) {
  Image src = RandomImage(32, 32, 11);
  for (int32_t level : {0, 64, 128, 200, 256}) {
    Image out = RunWhole(src, level, FilterSaturation);
    for (int32_t y = 0; y < 32; ++y)
      for (int32_t x = 0; x < 32; ++x) {
        const uint8_t* s = src.At(x, y);
        // Grey is the floored mean of the three colours, e.g. 10, 20, 31 gives 61 / 3 = 20.
        const int32_t grey = (s[0] + s[1] + s[2]) / 3;
        if (level == 0) {
          // At level 0, (grey - s) * 128 >> 7 is exactly grey - s, so each channel lands on grey;
          // with s = 31 and grey 20 it comes to 31 - 11 = 20.
          for (int c = 0; c < 3; ++c) EXPECT_EQ(out.At(x, y)[c], s[c] + (((grey - s[c]) * 128) >> 7));
        }
        if (level == 128) {
          EXPECT_EQ(out.Get(x, y), src.Get(x, y));
        }
        if (level > 128) {
          // Every channel moves away from grey by one common factor, and
          // none leaves 0..255 on the way.
          int64_t factor = level - 128;
          for (int c = 0; c < 3; ++c) {
            const int64_t d = s[c] - grey;
            const int64_t t = s[c] + ((int64_t{level - 128} * d) >> 7);
            // Here d > 0, and the cap is the largest factor that keeps the channel at or below
            // 255; with s = 250, grey 200 and level 256, t = 300, so the factor becomes 640 / 50 =
            // 12.
            if (t > 255) factor = std::min<int64_t>(factor, ((255 - s[c]) << 7) / d);
            // Here t < 0 means d < 0, so -128 * s / d is positive and caps the factor before the
            // channel falls below 0.
            if (t < 0) factor = std::min<int64_t>(factor, (-128 * int64_t{s[c]}) / d);
          }
          for (int c = 0; c < 3; ++c) {
            // The one factor is applied to all three channels; in the example above 250 + (12 * 50
            // >> 7) = 254.
            const int64_t v = s[c] + ((factor * (s[c] - grey)) >> 7);
            ASSERT_GE(v, 0);
            ASSERT_LE(v, 255);
            EXPECT_EQ(out.At(x, y)[c], v);
          }
        }
      }
  }
  // On a grey pixel every d is 0, so even the strongest level changes nothing.
  Image grey = Solid(3, 3, {90, 90, 90, 40});
  EXPECT_EQ(RunWhole(grey, 256, FilterSaturation).mBytes, grey.mBytes);
}

TEST(Filters, MosaicCellsAlignFromTheCentre) {
  // Width 11 and cell 4: boundaries at 1, 5 and 9 (11 / 2 = 5, less 4).
  Image src = RandomImage(11, 6, 5);
  Image out = RunWhole(src, 4, FilterMosaic);
  // The rows follow the same rule as the columns, 6 / 2 = 3, giving boundaries 0, 3 and 6; the
  // edge column cells are partial, one and two pixels wide.
  const std::vector<int32_t> cols = {0, 1, 5, 9, 11}, rows = {0, 3, 6};
  for (size_t j = 0; j + 1 < rows.size(); ++j)
    for (size_t i = 0; i + 1 < cols.size(); ++i) {
      uint32_t sum[3] = {};
      for (int32_t y = rows[j]; y < rows[j + 1]; ++y)
        for (int32_t x = cols[i]; x < cols[i + 1]; ++x)
          for (int c = 0; c < 3; ++c) sum[c] += src.At(x, y)[c];
      // Each cell's colour is the floored per-channel mean over its pixel count n, while every
      // pixel keeps its own alpha.
      const uint32_t n = static_cast<uint32_t>((cols[i + 1] - cols[i]) * (rows[j + 1] - rows[j]));
      for (int32_t y = rows[j]; y < rows[j + 1]; ++y)
        for (int32_t x = cols[i]; x < cols[i + 1]; ++x) {
          EXPECT_EQ(out.Get(x, y), (Pixel{static_cast<uint8_t>(sum[0] / n), static_cast<uint8_t>(sum[1] / n),
                                          static_cast<uint8_t>(sum[2] / n), src.At(x, y)[3]}))
              << x << "," << y;
        }
    }
}

TEST(Filters, NoiseShufflesColoursAndKeepsAlpha) {
  Image src = RandomImage(13, 10, 9);
  // A fixed seed makes the noise output the same on every run.
  SeedNoiseRandom(1234);
  EXPECT_EQ(RunWhole(src, 1, FilterNoise).mBytes, src.mBytes);
  Image out = RunWhole(src, 40, FilterNoise);
  EXPECT_NE(out.mBytes, src.mBytes);
  // The two maps count each colour triple, so equal maps mean noise only moves colours between
  // pixels, never creates or changes them.
  std::map<std::array<uint8_t, 3>, int> before, after;
  for (int32_t y = 0; y < src.mHeight; ++y)
    for (int32_t x = 0; x < src.mWidth; ++x) {
      EXPECT_EQ(out.At(x, y)[3], src.At(x, y)[3]);
      ++before[{src.At(x, y)[0], src.At(x, y)[1], src.At(x, y)[2]}];
      ++after[{out.At(x, y)[0], out.At(x, y)[1], out.At(x, y)[2]}];
    }
  EXPECT_EQ(before, after);
  // One pass over a 2 x 2 image shuffles its one block twice (the forward
  // and the backward half), each time by the permutation a draw picks.
  Image block = RandomImage(2, 2, 4);
  SeedNoiseRandom(77);
  // Two draws from seed 77 predict what the filter will draw; 24 is the number of orderings of the
  // four pixels in a block.
  const int32_t first = NextNoiseRandom() % 24, second = NextNoiseRandom() % 24;
  // Reseeding makes the filter's draws the same as the two taken just above.
  SeedNoiseRandom(77);
  Image shuffled = RunWhole(block, 2, FilterNoise);
  // Block index i maps to pixel (xs[i], ys[i]), in row-major order.
  const int32_t xs[4] = {0, 1, 0, 1}, ys[4] = {0, 0, 1, 1};
  for (int i = 0; i < 4; ++i) {
    // Pixel i receives the colour of pixel first[second[i]], the two permutations composed.
    const int k = g_NoisePermutations[first][g_NoisePermutations[second][i]];
    EXPECT_EQ(0, std::memcmp(shuffled.At(xs[i], ys[i]), block.At(xs[k], ys[k]), 3));
    EXPECT_EQ(shuffled.At(xs[i], ys[i])[3], block.At(xs[i], ys[i])[3]);
  }
}

TEST(Filters, GeometricFiltersAndIdentities) {
  Image src = RandomImage(8, 6, 21);
  Image mirror = RunWhole(src, 0, FilterMirror);
  Image flip = RunWhole(src, 0, FilterFlip);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      // Mirror maps column x to 7 - x and flip maps row y to 5 - y across the whole 8 x 6 image.
      EXPECT_EQ(mirror.Get(x, y), src.Get(7 - x, y));
      EXPECT_EQ(flip.Get(x, y), src.Get(x, 5 - y));
    }
  // A part shows the part of the turned image under the rectangle.
  Image partFlip = Filter(src, 2, 1, 5, 3, 0, FilterFlip);
  Image partMirror = Filter(src, 2, 1, 5, 3, 0, FilterMirror);
  for (int32_t y = 1; y <= 3; ++y)
    for (int32_t x = 2; x <= 5; ++x) {
      // The part's pixels come from the whole image turned over, so the source row is 5 - y and
      // not a row mirrored within the rectangle.
      EXPECT_EQ(partFlip.Get(x - 2, y - 1), src.Get(x, 5 - y));
      EXPECT_EQ(partMirror.Get(x - 2, y - 1), src.Get(7 - x, y));
    }
  // CopyRect over columns 1..6 and rows 2..4 gives a 6 x 3 image offset by (1, 2).
  Image part = Filter(src, 1, 2, 6, 4, 0, CopyRect);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(part.Get(x, y), src.Get(x + 1, y + 2));
  // Swirl at level 0 is the identity, and at 900 it changes the image the same way on every call.
  EXPECT_EQ(RunWhole(src, 0, FilterSwirl).mBytes, src.mBytes);
  EXPECT_NE(RunWhole(src, 900, FilterSwirl).mBytes, src.mBytes);
  EXPECT_EQ(RunWhole(src, 900, FilterSwirl).mBytes, RunWhole(src, 900, FilterSwirl).mBytes);
  for (int type : {1, 2, 3}) {
    auto wave = [type](const FilterParams& p) { FilterWave(p, type); };
    EXPECT_EQ(RunWhole(src, 0, wave).mBytes, src.mBytes);
    // Shifts far outside the rectangle stay clamped inside it.
    Image far = Filter(src, 1, 1, 6, 4, 2000000000, wave, 1, 2000000000);
    // Only the output width is checked; the test is that shifts of 2,000,000,000 can be handled
    // and still yield the 6-wide image.
    EXPECT_EQ(far.mWidth, 6);
  }
  // A horizontal wave of amplitude 10 at phase 90: row y shifts by
  // trunc(10 sin((y + 90) degrees)).
  Image wave = Filter(src, 0, 0, 7, 5, 10, [](const FilterParams& p) { FilterWave(p, 1); }, 1, 90);
  for (int32_t y = 0; y < 6; ++y) {
    // 0.017453292f converts degrees to radians and the cast truncates toward zero; at y = 0, sin
    // 90 degrees = 1 gives a shift of 10.
    const int32_t h = static_cast<int32_t>(10 * std::sin((y + 90) * static_cast<double>(0.017453292f)));
    // Clamping keeps the source column inside 0..7, so the right end of a shifted row repeats
    // column 7.
    for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(wave.Get(x, y), src.Get(std::clamp(x + h, 0, 7), y));
  }
}

TEST(Filters, ThresholdAndFillWorkOnTheWholeImage) {
  Image src = RandomImage(6, 5, 8);
  Image inPlace = src;
  // No output is set, so the threshold rewrites the source in place, and only inside the
  // rectangle.
  FilterParams p;
  p.mSource = inPlace.mBytes.data();
  p.mX0 = 1, p.mY0 = 1, p.mX1 = 3, p.mY1 = 2;
  p.mSourceWidth = 6, p.mSourceHeight = 5;
  p.mLevel = 128;
  FilterThreshold(p);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      const uint8_t* s = src.At(x, y);
      // With level 128 the cut-off is a channel sum of 384, e.g. 128, 128, 128 turns white and
      // 128, 128, 127 turns black, while alpha stays.
      if (x >= 1 && x <= 3 && y >= 1 && y <= 2) {
        const uint8_t v = s[0] + s[1] + s[2] >= 384 ? 255 : 0;
        EXPECT_EQ(inPlace.Get(x, y), (Pixel{v, v, v, s[3]}));
      } else {
        EXPECT_EQ(inPlace.Get(x, y), src.Get(x, y));
      }
    }
  // With an output the source stays.
  Image out(6, 5);
  Image keep = src;
  p.mSource = keep.mBytes.data();
  p.mOutput = out.mBytes.data();
  FilterThreshold(p);
  EXPECT_EQ(keep.mBytes, src.mBytes);
  // The output matches the in-place result over the whole image, so pixels outside the rectangle
  // are copied from the source into it.
  EXPECT_EQ(out.mBytes, inPlace.mBytes);

  // Each case gives a sub mode, a level, whether the rectangle covers the whole image, and the
  // value FillRect must return.
  struct FillCase {
    uint8_t mSubMode;
    uint32_t mLevel;
    bool mWhole;
    int32_t mVerdict;
  };
  // Mode 1 returns -1; mode 2 at 255 returns 0 over the whole image but 1 over part of it or at
  // 0x180; mode 3 returns 0 only for 0xFF00FF00 over the whole image.
  const FillCase fills[] = {{1, 0x12345678u, true, -1}, {2, 255, true, 0}, {2, 255, false, 1},
                            {2, 0x180, true, 1},        {3, 0xFF00FF00u, true, 0}, {3, 0xFE00FF00u, true, 1},
                            {3, 0xFF00FF00u, false, 1}};
  for (const FillCase& f : fills) {
    Image img = src;
    FilterParams q;
    q.mSource = img.mBytes.data();
    q.mSourceWidth = 6, q.mSourceHeight = 5;
    // The start fields are left at their defaults; a partial rectangle ends at (2, 2), so the
    // corner (5, 4) lies outside it.
    q.mX1 = f.mWhole ? 5 : 2, q.mY1 = f.mWhole ? 4 : 2;
    q.mLevel = static_cast<int32_t>(f.mLevel);
    q.mSubMode = f.mSubMode;
    EXPECT_EQ(FillRect(q), f.mVerdict) << int{f.mSubMode} << " " << f.mLevel;
    const uint8_t* first = img.At(0, 0);
    const uint8_t* s = src.At(0, 0);
    if (f.mSubMode == 1) {
      // Mode 1 keeps the level's low 24 bits and forces the top byte to 0xFF, so 0x12345678
      // becomes 0xFF345678.
      EXPECT_EQ(LoadU32(first), (f.mLevel & 0xFFFFFF) | 0xFF000000u);
    } else if (f.mSubMode == 2) {
      // Mode 2 keeps the colour and sets only byte 3 to the level's low byte; 0x180 becomes 0x80.
      EXPECT_EQ((Pixel{first[0], first[1], first[2], first[3]}),
                (Pixel{s[0], s[1], s[2], static_cast<uint8_t>(f.mLevel)}));
    } else {
      // Mode 3 stores the whole 32-bit level as the pixel.
      EXPECT_EQ(LoadU32(first), f.mLevel);
    }
    EXPECT_EQ(img.Get(5, 4) == src.Get(5, 4), !f.mWhole);
  }
}

}  // namespace
