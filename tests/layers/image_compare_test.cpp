// Decoded pixels against an independent decoder (Pillow), for a table of
// PNG, JPEG, BMP and GIF files made by the fixture builder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixture/files.h"
#include "fixture/images.h"
#include "layers/layer_test_support.h"
#include "support/test_support.h"

using namespace orv;
using orv::test::TestLayer;
namespace fx = orv::fixture;

namespace {

// A Python that can import Pillow, or "" when there is none.
std::string FindPillowPython() {
  // Tries each interpreter in turn. The probe only imports PIL and discards its output, so
  // std::system returns 0 only when that import succeeds. The first interpreter that passes is
  // returned as the command name.
  for (const char* candidate : {"python3", "/usr/bin/python3"}) {
    const std::string probe = std::string(candidate) + " -c 'import PIL' >/dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) return candidate;
  }
  // An empty result makes Compare skip the test instead of failing it.
  return "";
}

// Frame 0 of each file as RGBA next to it ("<file>.rgba": width, height as
// u32, then the rows). 16-bit grey keeps its high byte, as an 8-bit reader does.
const char* PILLOW_SCRIPT = R"(import sys
from PIL import Image
for path in sys.argv[1:]:
    im = Image.open(path)
    im.seek(0)
    if im.mode in ("I", "I;16", "I;16B", "I;16L"):
        grey = bytes((v >> 8) & 255 for v in im.getdata())
        im = Image.frombytes("L", im.size, grey)
    rgba = im.convert("RGBA")
    with open(path + ".rgba", "wb") as out:
        out.write(rgba.size[0].to_bytes(4, "little") + rgba.size[1].to_bytes(4, "little"))
        out.write(rgba.tobytes())
)";

// Chooses which format decoder Decode calls for a case.
enum class Decoder { BMP, PNG, JPEG, GIF };

// One generated file, given both to Pillow and to the decoder under test. mName is the file's name
// in the temporary folder, and with ".rgba" added it is the name of the reference output the
// script writes.
struct ImageCase {
  std::string mName;  // file name, extension included
  Decoder mDecoder;
  std::vector<uint8_t> mBytes;
  bool mCompareAlpha = true;  // Pillow reads 32-bit bitmaps without their alpha
};

// Sends the bytes to the decoder for the case's format and keeps only mResult. The -1 after the
// switch is reached only for a value outside the enum, and Compare's check for 0 then fails it.
int32_t Decode(const ImageCase& c, LayerRecord* layer) {
  switch (c.mDecoder) {
    case Decoder::BMP: return DecodeBmpBytes(layer, c.mBytes.data(), c.mBytes.size(), c.mName.c_str()).mResult;
    case Decoder::PNG: return DecodePngBytes(layer, c.mBytes.data(), c.mBytes.size(), c.mName.c_str()).mResult;
    case Decoder::JPEG: return DecodeJpegBytes(layer, c.mBytes.data(), c.mBytes.size(), c.mName.c_str()).mResult;
    case Decoder::GIF: return DecodeGifBytes(layer, c.mBytes.data(), c.mBytes.size(), c.mName.c_str()).mResult;
  }
  return -1;
}

// Unfiltered PNG rows of w x h pixels with the given channels and bit depth.
std::vector<uint8_t> PngRows(int w, int h, int channels, int depth, const std::function<uint32_t(int, int, int)>& sample) {
  // Rows are appended back to back, with nothing between them beyond what the loop writes.
  std::vector<uint8_t> rows;
  for (int y = 0; y < h; ++y) {
    // The row length rounds bits up to whole bytes. For example, w=23, one channel and depth 1
    // give 23 bits, and (23+7)/8 = 3 bytes. The zero fill matters because sub-byte depths OR their
    // samples in.
    std::vector<uint8_t> row((static_cast<size_t>(w) * channels * depth + 7) / 8, 0);
    size_t bit = 0;
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < channels; ++c) {
        // Each sample is masked to its depth, so larger values wrap. Depth 2 keeps the low 2 bits
        // and depth 16 keeps the low 16.
        const uint32_t v = sample(x, y, c) & ((depth == 16) ? 0xFFFFu : ((1u << depth) - 1));
        // 16-bit samples are written high byte first.
        if (depth == 16) {
          row[bit / 8] = static_cast<uint8_t>(v >> 8);
          row[bit / 8 + 1] = static_cast<uint8_t>(v);
        } else if (depth == 8) {
          row[bit / 8] = static_cast<uint8_t>(v);
        } else {
          // Sub-byte samples are packed from the top bit down. At depth 2, samples 0, 1, 2, 3
          // become 0<<6 | 1<<4 | 2<<2 | 3 = 0x1B.
          row[bit / 8] |= static_cast<uint8_t>(v << (8 - depth - bit % 8));
        }
        // The bit position advances by one sample width, so depths 8 and 16 always start on a byte
        // boundary.
        bit += static_cast<size_t>(depth);
      }
    }
    rows.insert(rows.end(), row.begin(), row.end());
  }
  return rows;
}

// Gives three bytes (R, G, B) per entry, wrapping modulo 256 through the cast. Entry 1 is 60, 224,
// 108.
std::vector<uint8_t> Palette(int entries) {
  std::vector<uint8_t> pal;
  for (int i = 0; i < entries; ++i) {
    pal.push_back(static_cast<uint8_t>(i * 53 + 7));
    pal.push_back(static_cast<uint8_t>(255 - i * 31));
    pal.push_back(static_cast<uint8_t>(i * 97 + 11));
  }
  return pal;
}

// Sets only size, colour type, depth, interlace and rows. Palette and transparency fields keep the
// PngDesc defaults until the caller sets them.
fx::PngDesc Png(uint32_t w, uint32_t h, int colorType, int depth, bool interlace, std::vector<uint8_t> rows) {
  fx::PngDesc s;
  s.mWidth = w;
  s.mHeight = h;
  s.mColorType = colorType;
  s.mBitDepth = depth;
  s.mInterlace = interlace;
  s.mRows = std::move(rows);
  return s;
}

// Sets the logical screen and the global palette only. Callers append the frames.
fx::GifDesc Gif(uint16_t w, uint16_t h, std::vector<uint8_t> palette) {
  fx::GifDesc s;
  s.mScreenWidth = w;
  s.mScreenHeight = h;
  s.mGlobalPalette = std::move(palette);
  return s;
}

// A deterministic pattern whose x, y and channel terms, plus the (x*y)%13 ripple, make
// neighbouring pixels and channels differ. Wave(1,1,0) = 37 + 91 + 0 + 5 = 133. Callers mask or
// scale it to their depth.
uint32_t Wave(int x, int y, int c) { return static_cast<uint32_t>(x * 37 + y * 91 + c * 59 + ((x * y) % 13) * 5); }

std::vector<ImageCase> PngCases() {
  std::vector<ImageCase> cases;
  auto add = [&](const std::string& name, fx::PngDesc desc) {
    cases.push_back({name + ".png", Decoder::PNG, fx::MakePng(desc)});
  };
  // 23 x 17 is odd in both directions, so rows at depths 1 and 2 end partway through a byte (23
  // bits at depth 1 fill 3 bytes).
  const int w = 23, h = 17;
  {
    fx::PngDesc s = Png(w, h, fx::PNG_RGB, 8, false, PngRows(w, h, 3, 8, Wave));
    add("rgb8", s);
    // add takes the descriptor by value, so "rgb8" was already built without tRNS. The transparent
    // colour is pixel (0,0)'s own colour, so at least that pixel is keyed.
    s.mTransparentRgb[0] = Wave(0, 0, 0) & 255;
    s.mTransparentRgb[1] = Wave(0, 0, 1) & 255;
    s.mTransparentRgb[2] = Wave(0, 0, 2) & 255;
    add("rgb8_trns", s);
  }
  add("rgba8", Png(w, h, fx::PNG_RGBA, 8, false, PngRows(w, h, 4, 8, Wave)));
  add("rgba8_interlaced", Png(w, h, fx::PNG_RGBA, 8, true, PngRows(w, h, 4, 8, Wave)));
  // The multipliers spread Wave over the high byte. PngRows then masks the products to 16 bits.
  add("rgb16", Png(w, h, fx::PNG_RGB, 16, false, PngRows(w, h, 3, 16, [](int x, int y, int c) { return Wave(x, y, c) * 263; })));
  add("rgba16", Png(w, h, fx::PNG_RGBA, 16, false, PngRows(w, h, 4, 16, [](int x, int y, int c) { return Wave(x, y, c) * 257 + 3; })));
  add("gray8", Png(w, h, fx::PNG_GRAY, 8, false, PngRows(w, h, 1, 8, Wave)));
  // For 16-bit grey the script keeps only the high byte, so this case tests that the decoder drops
  // the low byte the same way.
  add("gray16", Png(w, h, fx::PNG_GRAY, 16, false, PngRows(w, h, 1, 16, [](int x, int y, int c) { return Wave(x, y, c) * 251; })));
  add("gray_alpha8", Png(w, h, fx::PNG_GRAY_ALPHA, 8, false, PngRows(w, h, 2, 8, Wave)));
  add("gray1", Png(w, h, fx::PNG_GRAY, 1, false, PngRows(w, h, 1, 1, Wave)));
  {
    add("gray2", Png(w, h, fx::PNG_GRAY, 2, false, PngRows(w, h, 1, 2, Wave)));
    fx::PngDesc s = Png(w, h, fx::PNG_GRAY, 8, false, PngRows(w, h, 1, 8, Wave));
    // The transparent grey is the sample at (1,0): Wave(1,0,0) = 37.
    s.mTransparentGray = static_cast<int32_t>(Wave(1, 0, 0) & 255);
    add("gray8_trns", s);
  }
  // Each palette depth uses 2^depth entries. Indices (x+3y)%entries always stay in range. Only
  // depth 4 is interlaced.
  for (int depth : {1, 2, 4, 8}) {
    const int entries = 1 << depth;
    fx::PngDesc s = Png(w, h, fx::PNG_PALETTE, depth, depth == 4,
                  PngRows(w, h, 1, depth, [&](int x, int y, int) { return static_cast<uint32_t>((x + 3 * y) % entries); }));
    s.mPalette = Palette(entries);
    // Depths 4 and 8 get alpha for the first half of their entries only, at i*37 wrapping modulo
    // 256. This makes the tRNS table shorter than the palette.
    if (depth >= 4) {
      for (int i = 0; i < entries / 2; ++i) s.mPaletteAlpha.push_back(static_cast<uint8_t>(i * 37));
    }
    add("palette" + std::to_string(depth), s);
  }
  return cases;
}

// Two test patterns are used: 64x48, whose sides are multiples of 8, and 37x23, whose sides are
// not. Each is coded baseline and progressive at different qualities, and a one-component grey
// file is added. Compare checks these pixels exactly, like the lossless ones.
std::vector<ImageCase> JpegCases() {
  std::vector<ImageCase> cases;
  const fx::RgbaImage a = fx::MakeTestPattern(64, 48, 1, false);
  const fx::RgbaImage b = fx::MakeTestPattern(37, 23, 2, false);
  cases.push_back({"baseline.jpg", Decoder::JPEG, fx::MakeJpegFromImage(a, 90, false)});
  cases.push_back({"baseline_odd.jpg", Decoder::JPEG, fx::MakeJpegFromImage(b, 50, false)});
  cases.push_back({"progressive.jpg", Decoder::JPEG, fx::MakeJpegFromImage(a, 85, true)});
  cases.push_back({"progressive_odd.jpg", Decoder::JPEG, fx::MakeJpegFromImage(b, 70, true)});
  fx::JpegDesc grey;
  grey.mWidth = 41;
  grey.mHeight = 19;
  grey.mComponents = 1;
  for (int y = 0; y < grey.mHeight; ++y)
    for (int x = 0; x < grey.mWidth; ++x) grey.mSamples.push_back(static_cast<uint8_t>(Wave(x, y, 0)));
  cases.push_back({"gray.jpg", Decoder::JPEG, fx::MakeJpeg(grey)});
  return cases;
}

// Every bit count is built at widths 13 and 8, so row padding to 4 bytes is exercised. At 24 bits,
// 13 pixels take 39 bytes, padded to 40. At 1 bit, 8 pixels take 1 byte, padded to 4.
std::vector<ImageCase> BmpCases() {
  std::vector<ImageCase> cases;
  for (int bits : {1, 4, 8, 24, 32}) {
    for (int w : {13, 8}) {
      fx::BmpDesc s;
      s.mWidth = w;
      s.mHeight = 7;
      s.mBitCount = static_cast<uint16_t>(bits);
      if (bits <= 8) {
        const int entries = 1 << bits;
        // Palette entries are packed as 0xRRGGBB from three Wave values.
        for (int i = 0; i < entries; ++i) s.mPalette.push_back((Wave(i, 0, 0) & 255) << 16 | (Wave(i, 1, 1) & 255) << 8 | (Wave(i, 2, 2) & 255));
        for (int y = 0; y < s.mHeight; ++y)
          for (int x = 0; x < w; ++x) s.mPixels.push_back(static_cast<uint32_t>((x * 5 + y * 3) % entries));
      } else {
        const fx::RgbaImage img = fx::MakeTestPattern(w, s.mHeight, static_cast<uint32_t>(bits), true);
        s.mPixels = img.mPixels;
      }
      // The trailing bool is mCompareAlpha, false only for the 32-bit files, as the field's note
      // explains.
      cases.push_back({"bmp" + std::to_string(bits) + "_" + std::to_string(w) + ".bmp", Decoder::BMP, fx::MakeBmp(s),
                       bits != 32});
    }
  }
  return cases;
}

// Indices mix x/3, 7y and (x*y)%5 and are reduced modulo colours, so each index fits a palette of
// that many entries.
fx::GifFrameDesc FullFrame(int w, int h, int colours, bool interlace) {
  fx::GifFrameDesc f;
  f.mWidth = static_cast<uint16_t>(w);
  f.mHeight = static_cast<uint16_t>(h);
  f.mInterlace = interlace;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f.mIndices.push_back(static_cast<uint8_t>((x / 3 + y * 7 + (x * y) % 5) % colours));
  return f;
}

std::vector<ImageCase> GifCases() {
  std::vector<ImageCase> cases;
  auto add = [&](const std::string& name, const fx::GifDesc& desc) {
    cases.push_back({name + ".gif", Decoder::GIF, fx::MakeGif(desc)});
  };
  {
    fx::GifDesc s = Gif(31, 19, Palette(16));
    s.mFrames.push_back(FullFrame(31, 19, 16, false));
    add("simple", s);
  }
  {
    fx::GifDesc s = Gif(29, 21, Palette(4));
    s.mFrames.push_back(FullFrame(29, 21, 4, true));
    add("interlaced", s);
  }
  {
    // The global table has only 2 entries, while indices reach 7 through the frame's own 8-entry
    // local palette. Index 3 is transparent, and a loop count and a comment block are also written
    // into the file.
    fx::GifDesc s = Gif(24, 16, Palette(2));
    fx::GifFrameDesc f = FullFrame(24, 16, 8, false);
    f.mLocalPalette = Palette(8);
    f.mControl.mPresent = true;
    f.mControl.mTransparent = true;
    f.mControl.mTransparentIndex = 3;
    s.mFrames.push_back(f);
    s.mLoopCount = 0;
    s.mComment = true;
    add("transparent_local", s);
  }
  {
    // Noise large enough to fill the code table many times over.
    fx::GifDesc s = Gif(160, 120, Palette(256));
    fx::GifFrameDesc f = FullFrame(160, 120, 256, false);
    uint32_t r = 7;
    // A linear congruential generator with a fixed seed. The top byte of each state becomes the
    // index, so the noise is the same on every run.
    for (uint8_t& i : f.mIndices) i = static_cast<uint8_t>((r = r * 1103515245u + 12345u) >> 24);
    s.mFrames.push_back(f);
    // The second frame is interlaced. Only frame 0 is compared, because the script seeks to frame
    // 0.
    s.mFrames.push_back(FullFrame(160, 120, 256, true));
    add("noise_two_frames", s);
    // The same noise coded on with a full table instead of a clear code.
    s.mFrames.resize(1);
    s.mFrames[0].mNoClearWhenFull = true;
    add("noise_deferred_clear", s);
  }
  return cases;
}

class ImageCompareTest : public ::testing::Test {
 protected:
  // Finds Python, writes the script and every case's bytes into the temporary folder, runs one
  // Python process over all the files, then decodes each case here and compares it with its
  // ".rgba" file.
  void Compare(const std::vector<ImageCase>& cases) {
    const std::string python = FindPillowPython();
    // GTEST_SKIP returns from Compare, so nothing is written or run.
    if (python.empty()) GTEST_SKIP() << "Pillow is not installed (python3-pil)";
    std::string command = python + " " + (mDir.Path() / "decode.py").string();
    fx::WriteFileBytes(mDir.Path() / "decode.py", std::vector<uint8_t>(PILLOW_SCRIPT, PILLOW_SCRIPT + std::strlen(PILLOW_SCRIPT)));
    for (const ImageCase& c : cases) {
      fx::WriteFileBytes(mDir.Path() / c.mName, c.mBytes);
      command += " " + (mDir.Path() / c.mName).string();
    }
    // One process handles all the files. If it fails, for example because Pillow cannot open one
    // of them, no case is compared, and the command is printed.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    for (const ImageCase& c : cases) {
      SCOPED_TRACE(c.mName);
      const std::vector<uint8_t> ref = fx::ReadFileBytes(mDir.Path() / (c.mName + ".rgba"));
      // The 8-byte size header has to exist before width and height are read from it.
      ASSERT_GE(ref.size(), 8u);
      const int32_t w = static_cast<int32_t>(LoadU32(ref.data()));
      const int32_t h = static_cast<int32_t>(LoadU32(ref.data() + 4));
      TestLayer layer;
      ASSERT_EQ(Decode(c, layer.get()), 0);
      ASSERT_EQ(layer->mWidth, w);
      ASSERT_EQ(layer->mHeight, h);
      // Checked after the size match, so the pixel loop below reads only inside ref.
      ASSERT_EQ(ref.size(), 8u + static_cast<size_t>(w) * h * 4);
      int mismatches = 0;
      // At most 5 mismatches are reported per case, which keeps the output bounded.
      for (int32_t y = 0; y < h && mismatches < 5; ++y) {
        for (int32_t x = 0; x < w && mismatches < 5; ++x) {
          const uint8_t* p = ref.data() + 8 + (static_cast<size_t>(y) * w + x) * 4;
          // The RGBA bytes are repacked into the layer's ARGB form. Bytes 10, 20, 30, 255 become
          // 0xFF0A141E.
          const uint32_t want = static_cast<uint32_t>(p[3]) << 24 | p[0] << 16 | p[1] << 8 | p[2];
          const uint32_t got = layer.Pixel(x, y);
          // A fully transparent pixel's colour is not part of the picture.
          const uint32_t mask = !c.mCompareAlpha ? 0x00FFFFFFu : (p[3] == 0 ? 0xFF000000u : 0xFFFFFFFFu);
          if ((got & mask) != (want & mask)) {
            ++mismatches;
            ADD_FAILURE() << "pixel " << x << "," << y << std::hex << " got " << got << " want " << want;
          }
        }
      }
    }
  }
  // Holds the script, the case files and Pillow's output for one test.
  test::TempDir mDir;
};

// Each test runs the whole table for one format in a single Pillow process.
TEST_F(ImageCompareTest, PngMatchesPillow) { Compare(PngCases()); }
TEST_F(ImageCompareTest, JpegMatchesPillow) { Compare(JpegCases()); }
TEST_F(ImageCompareTest, BmpMatchesPillow) { Compare(BmpCases()); }
TEST_F(ImageCompareTest, GifMatchesPillow) { Compare(GifCases()); }

}  // namespace
