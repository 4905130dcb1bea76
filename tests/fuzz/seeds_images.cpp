// Seeds of the image decoder fuzz targets, made by the fixture builder: small
// files of each format in their main variants, and a few broken ones.
#include <string>
#include <vector>

#include "fixture/images.h"
#include "seeds.h"

namespace orv::seeds {

namespace fx = orv::fixture;

namespace {

// Builds an RGB palette of the given number of entries, 3 bytes each; entry 2 is 80, 215, 14. Each
// value is cast to 8 bits, so larger indices wrap, e.g. entry 7's first byte is 280 wrapped to 24.
std::vector<uint8_t> Palette(int entries) {
  std::vector<uint8_t> pal;
  for (int i = 0; i < entries; ++i) {
    pal.push_back(static_cast<uint8_t>(i * 40));
    pal.push_back(static_cast<uint8_t>(255 - i * 20));
    pal.push_back(static_cast<uint8_t>(i * 7));
  }
  return pal;
}

// Returns the bytes cut to keep bytes; a keep at or past the size returns them whole. The vector
// comes by value, so the caller's copy is untouched.
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t keep) {
  if (keep < bytes.size()) bytes.resize(keep);
  return bytes;
}

}  // namespace

// 24-bit bitmaps with padded and unpadded rows, bottom-up and top-down.
void SeedsPreviewBitmap(const std::filesystem::path& outDir) {
  for (int32_t width : {3, 4}) {
    for (bool topDown : {false, true}) {
      fx::BmpDesc s;
      s.mWidth = width;
      s.mHeight = 2;
      s.mTopDown = topDown;
      // Fills width times 2 opaque pixels, each step adding 0x102030 to the colour; width 3 gives
      // 9-byte rows that pad to 12, width 4 gives 12-byte rows with no padding.
      for (int32_t i = 0; i < width * 2; ++i) s.mPixels.push_back(0xFF000000u + static_cast<uint32_t>(i) * 0x102030u);
      // The names come out as preview3b.bmp, preview3t.bmp, preview4b.bmp and preview4t.bmp.
      WriteSeed(outDir, "preview" + std::to_string(width) + (topDown ? "t" : "b") + ".bmp", fx::MakeBmp(s));
    }
  }
}

void SeedsImageBmp(const std::filesystem::path& outDir) {
  for (int bits : {1, 4, 8, 16, 24, 32}) {
    fx::BmpDesc s;
    s.mWidth = 7;
    s.mHeight = 5;
    s.mBitCount = static_cast<uint16_t>(bits);
    // Palette formats get all 1 << bits entries, e.g. 16 for 4 bits; 16 bits and above get no
    // palette.
    if (bits <= 8) {
      for (int i = 0; i < (1 << bits); ++i) s.mPalette.push_back(static_cast<uint32_t>(i * 0x030507));
    }
    // 35 pixels fill 7 by 5; palette formats store index i modulo the palette size, the others a
    // colour with the top bit set.
    for (int i = 0; i < 35; ++i) s.mPixels.push_back(bits <= 8 ? static_cast<uint32_t>(i % (1 << bits)) : 0x80000000u + i * 0x10203);
    WriteSeed(outDir, "bmp" + std::to_string(bits) + ".bmp", fx::MakeBmp(s));
  }
}

void SeedsImagePng(const std::filesystem::path& outDir) {
  const fx::RgbaImage img = fx::MakeTestPattern(9, 7, 1, true);
  WriteSeed(outDir, "rgba.png", fx::MakePngFromImage(img, true));
  WriteSeed(outDir, "rgb_interlaced.png", fx::MakePngFromImage(img, false, true));
  fx::PngDesc pal;
  pal.mWidth = 5;
  pal.mHeight = 3;
  pal.mColorType = fx::PNG_PALETTE;
  pal.mBitDepth = 4;
  // At 4 bits per pixel a 5-pixel row needs 3 bytes, the last with a spare low nibble, so these 9
  // bytes are 3 rows of 3.
  pal.mRows = {0x01, 0x23, 0x40, 0x56, 0x78, 0x90, 0xAB, 0xCD, 0xE0};
  pal.mPalette = Palette(16);
  // Only the first two palette entries get alpha values, as PNG allows a transparency list shorter
  // than the palette.
  pal.mPaletteAlpha = {0, 128};
  pal.mGamma = 0.45455;
  WriteSeed(outDir, "palette.png", fx::MakePng(pal));
  fx::PngDesc grey;
  grey.mWidth = 3;
  grey.mHeight = 2;
  grey.mColorType = fx::PNG_GRAY;
  grey.mBitDepth = 16;
  // 16-bit grey takes 2 bytes per pixel, so 3 by 2 pixels need these 12 bytes.
  grey.mRows.assign(12, 0x5A);
  WriteSeed(outDir, "grey16.png", fx::MakePng(grey));
  // Keeps only the first 70 bytes of the RGBA file, so the file ends partway.
  WriteSeed(outDir, "cut.png", Cut(fx::MakePngFromImage(img, true), 70));
  // Chunks that declare gigabytes and hold nothing.
  for (const char* kind : {"tEXt", "zTXt", "iCCP", "sPLT", "juNk", "IDAT"}) {
    WriteSeed(outDir, std::string("huge_") + kind + ".png", fx::MakePngWithHugeChunk(kind));
  }
}

void SeedsImageJpeg(const std::filesystem::path& outDir) {
  const fx::RgbaImage img = fx::MakeTestPattern(24, 16, 2, false);
  WriteSeed(outDir, "baseline.jpg", fx::MakeJpegFromImage(img, 75, false));
  WriteSeed(outDir, "progressive.jpg", fx::MakeJpegFromImage(img, 60, true));
  fx::JpegDesc grey;
  grey.mWidth = 8;
  grey.mHeight = 8;
  grey.mComponents = 1;
  // One 8 by 8 grey block of 64 samples, all 99.
  grey.mSamples.assign(64, 99);
  WriteSeed(outDir, "grey.jpg", fx::MakeJpeg(grey));
  const std::vector<uint8_t> whole = fx::MakeJpegFromImage(img, 75, true);
  // Keeps half of a progressive file, so it ends partway through.
  WriteSeed(outDir, "cut.jpg", Cut(whole, whole.size() / 2));
  // Small files declaring big pictures: past the side limit, and within it
  // but with more channels than a colour picture.
  std::vector<uint8_t> huge = fx::MakeJpegFromImage(img, 60, true);
  // Rewrites only the declared frame size, leaving the small image's data as it was.
  fx::SetJpegFrameSize(huge, 65500, 65500);
  WriteSeed(outDir, "huge_header.jpg", huge);
  fx::JpegDesc many;
  many.mWidth = 8;
  many.mHeight = 8;
  many.mComponents = 10;
  many.mProgressive = true;
  // Ten components of 8 by 8 samples each, 640 bytes, before the frame size is raised to 8192
  // square.
  many.mSamples.assign(8 * 8 * 10, 77);
  std::vector<uint8_t> channels = fx::MakeJpeg(many);
  fx::SetJpegFrameSize(channels, 8192, 8192);
  WriteSeed(outDir, "many_channels.jpg", channels);
  std::vector<uint8_t> marked = fx::MakeJpegFromImage(img, 75, false);
  fx::InsertJpegMarkers(marked, 0xE1, 1);
  WriteSeed(outDir, "big_marker.jpg", marked);
}

void SeedsFrameSet(const std::filesystem::path& outDir) {
  // Two frames of different sizes, 12 by 8 and 6 by 10, so one set holds frames that do not share
  // a size.
  std::vector<fx::RgbaImage> frames = {fx::MakeTestPattern(12, 8, 1, true), fx::MakeTestPattern(6, 10, 2, true)};
  WriteSeed(outDir, "alpha.fst", fx::MakeFrameSet(fx::FrameSetOfImages(frames, true, 70)));
  WriteSeed(outDir, "colour.fst", fx::MakeFrameSet(fx::FrameSetOfImages(frames, false, 70)));
  fx::FrameSetDesc lying = fx::FrameSetOfImages(frames, true, 70);
  // Built from the same two frames, with the count field overridden to 3, one more than the frames
  // written.
  lying.mCountOverride = 3;
  WriteSeed(outDir, "count.fst", fx::MakeFrameSet(lying));
  // Only the first 300 bytes of the alpha set are kept.
  WriteSeed(outDir, "cut.fst", Cut(fx::MakeFrameSet(fx::FrameSetOfImages(frames, true, 70)), 300));
}

void SeedsImageGif(const std::filesystem::path& outDir) {
  fx::GifDesc s;
  s.mScreenWidth = 10;
  s.mScreenHeight = 6;
  s.mGlobalPalette = Palette(8);
  s.mLoopCount = 0;
  s.mComment = true;
  fx::GifFrameDesc f;
  f.mWidth = 10;
  f.mHeight = 6;
  // 60 indices fill 10 by 6, stepping by 3 through the 8 palette entries: 0, 3, 6, 1, 4 and so on.
  for (int i = 0; i < 60; ++i) f.mIndices.push_back(static_cast<uint8_t>((i * 3) % 8));
  f.mControl.mPresent = true;
  f.mControl.mTransparent = true;
  f.mControl.mTransparentIndex = 2;
  s.mFrames.push_back(f);
  fx::GifFrameDesc g = f;
  g.mInterlace = true;
  // Moves the second frame 4 pixels right, so on the 10-wide screen it overhangs by 4 columns.
  g.mLeft = 4;
  g.mLocalPalette = Palette(4);
  // Masks each index to 2 bits so it stays within the 4-entry local palette.
  for (uint8_t& i : g.mIndices) i &= 3;
  s.mFrames.push_back(g);
  WriteSeed(outDir, "two_frames.gif", fx::MakeGif(s));
  s.mFrames.resize(1);
  // Keeps only the first frame and sets its mTruncateData to 5, reusing the palette and control
  // block above.
  s.mFrames[0].mTruncateData = 5;
  WriteSeed(outDir, "short_data.gif", fx::MakeGif(s));
  // Frames that declare far more than the file holds.
  fx::GifDesc big;
  big.mScreenWidth = 2048;
  big.mScreenHeight = 2048;
  big.mGlobalPalette = Palette(8);
  for (int i = 0; i < 8; ++i) {
    fx::GifFrameDesc empty;
    // The first frame declares 65535 square, the largest 16-bit side; the other seven declare 2048
    // square to match the screen, and none carries indices.
    empty.mWidth = static_cast<uint16_t>(i == 0 ? 65535 : 2048);
    empty.mHeight = static_cast<uint16_t>(i == 0 ? 65535 : 2048);
    empty.mMinCodeSize = 3;
    big.mFrames.push_back(empty);
  }
  WriteSeed(outDir, "huge_frames.gif", fx::MakeGif(big));
}

void SeedsImageOcg(const std::filesystem::path& outDir) {
  fx::OcgDesc s;
  s.mWidth = 6;
  s.mHeight = 5;
  // Converts a 6 by 5 pattern to BGRA bytes, 4 per pixel, 120 in all.
  s.mBgra = fx::ToBgraBytes(fx::MakeTestPattern(6, 5, 3, true));
  WriteSeed(outDir, "raw.ocg", fx::MakeOcg(s));
  // The same picture is written raw, then zlib-compressed, then compressed with mCorruptStream2
  // set.
  s.mCompression = fx::OCG_ZLIB;
  WriteSeed(outDir, "zlib.ocg", fx::MakeOcg(s));
  s.mCorruptStream2 = true;
  WriteSeed(outDir, "corrupt.ocg", fx::MakeOcg(s));
  // Sides and stream sizes that the file cannot back.
  fx::OcgDesc huge;
  huge.mWidth = 8192;
  huge.mHeight = 8192;
  // Only 64 bytes of BGRA are given for a side of 8192, where 4 bytes per pixel would take 256
  // MiB.
  huge.mBgra.assign(64, 1);
  WriteSeed(outDir, "huge_raw.ocg", fx::MakeOcg(huge));
  huge.mCompression = fx::OCG_ZLIB;
  // Declares 0xFFFFFFFF, the largest 32-bit value, as mUnpacked1 over the same 64 bytes.
  huge.mUnpacked1 = 0xFFFFFFFF;
  WriteSeed(outDir, "huge_stream.ocg", fx::MakeOcg(huge));
}

}  // namespace orv::seeds
