// Small files that declare far more than they hold: each is refused with its
// code, and its load never holds much more memory than the picture's own
// pixels would take. The load runs in a child process, measured two ways:
// the heap bytes held at worst (every allocation route of the engine, libpng,
// libjpeg and zlib, counted in plain and sanitizer builds alike) and the
// growth of its address space (VmPeak over the size at the start), which
// also sees mappings made without the heap. Nothing is limited: a limit
// would turn an oversized allocation into an ordinary failure and hide it.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "fixture/files.h"
#include "fixture/images.h"
#include "layers/allocation_meter.h"
#include "layers/layer_test_support.h"
#include "layers/workers.h"

using namespace orv;
using orv::test::ReportCodes;
using orv::test::TestLayer;
namespace fx = orv::fixture;

namespace {

using Codes = std::vector<uint32_t>;

constexpr uint64_t MIB = 1024 * 1024;
// What a refused load may hold: far below what any of the declared sizes
// would cost.
constexpr uint64_t PEAK_LIMIT = 64 * MIB;

// A field of /proc/self/status in bytes ("VmSize", "VmPeak"), 0 when absent.
uint64_t StatusBytes(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  uint64_t kib = 0;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
      kib = std::strtoull(line + n + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return kib * 1024;
}

struct ChildLoad {
  bool mFinished = false;  // the child ran the load and answered
  int32_t mResult = 0;
  uint64_t mPeakGrowth = 0;  // bytes held at worst
  size_t mBoxes = 0;  // message boxes shown
  Codes mCodes;
};

// Runs decode over a fresh layer in a child process (single-threaded: the
// pixel workers stay in the parent, so the child decodes inline).
ChildLoad LoadInChild(const std::function<int32_t(LayerRecord*)>& decode) {
  ChildLoad out;
  int fds[2];
  if (pipe(fds) != 0) return out;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return out;
  }
  if (pid == 0) {
    close(fds[0]);
    g_WorkerCount = 1;
    ClearErrorReportLog();
    const uint64_t base = StatusBytes("VmSize");
    int32_t result = 0;
    uint64_t heapPeak = 0;
    {
      TestLayer layer;
      test::StartAllocationMeter();
      result = decode(layer.get());
      test::StopAllocationMeter();
      heapPeak = test::AllocationMeterPeak();
    }
    const uint64_t peak = StatusBytes("VmPeak");
    const uint64_t growth = std::max(heapPeak, peak > base ? peak - base : 0);
    std::vector<uint64_t> words = {static_cast<uint64_t>(static_cast<uint32_t>(result)), growth,
                                   test::MessageBoxTexts().size()};
    for (uint32_t code : ReportCodes()) words.push_back(code);
    const char* p = reinterpret_cast<const char*>(words.data());
    size_t left = words.size() * sizeof(uint64_t);
    while (left > 0) {
      const ssize_t n = write(fds[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
    _exit(0);  // no exit handlers: the parent's state is not the child's to tear down
  }
  close(fds[1]);
  std::vector<uint64_t> words;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    pollfd pfd{fds[0], POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
      kill(pid, SIGKILL);  // a load that hangs is a failure too
      break;
    }
    uint64_t word = 0;
    const ssize_t n = read(fds[0], &word, sizeof word);
    if (n != static_cast<ssize_t>(sizeof word)) break;
    words.push_back(word);
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (words.size() >= 3 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    out.mFinished = true;
    out.mResult = static_cast<int32_t>(static_cast<uint32_t>(words[0]));
    out.mPeakGrowth = words[1];
    out.mBoxes = static_cast<size_t>(words[2]);
    for (size_t i = 3; i < words.size(); ++i) out.mCodes.push_back(static_cast<uint32_t>(words[i]));
  }
  return out;
}

void ExpectRefusedCheaply(const ChildLoad& load, const Codes& codes) {
  ASSERT_TRUE(load.mFinished);
  EXPECT_NE(load.mResult, 0);
  EXPECT_EQ(load.mCodes, codes);
  EXPECT_LT(load.mPeakGrowth, PEAK_LIMIT) << load.mPeakGrowth / MIB << " MiB";
}

TEST(ImageMemory, TheMeasureSeesABigAllocation) {
  // The measure itself: a load that holds 256 MiB is seen as doing so.
  const ChildLoad load = LoadInChild([](LayerRecord*) {
    std::vector<uint8_t> big(256 * MIB);
    return static_cast<int32_t>(big[12345]);
  });
  ASSERT_TRUE(load.mFinished);
  EXPECT_GE(load.mPeakGrowth, 256 * MIB);
  // Pixel buffers come from the aligned allocator: counted too, and a
  // small block held for a moment is seen.
  const ChildLoad pixels = LoadInChild([](LayerRecord* layer) {
    return SizeLayerForImage(layer, 1024, 512, "p") ? 0 : -1;
  });
  ASSERT_TRUE(pixels.mFinished);
  EXPECT_GE(pixels.mPeakGrowth, 2 * MIB);
  EXPECT_LT(pixels.mPeakGrowth, 3 * MIB);
}

// Hostile files go through the whole load, as a script's image argument
// takes them, so that each refusal shows the codes a player would see.
class HostileImage : public ::testing::Test {
 protected:
  void SetUp() override {
    test::UseGameFolderForImages(mGame);
  }
  ChildLoad Load(const std::string& name, const std::vector<uint8_t>& bytes) {
    fx::WriteFileBytes(mGame.Path() / name, bytes);
    return LoadInChild([&](LayerRecord* layer) { return LoadLayerImage(layer, name.c_str()); });
  }
  test::TempDir mGame;
};

TEST_F(HostileImage, PngChunksDeclaringGigabytesAreRefused) {
  // Every kind of chunk a file may carry before its image data, the known
  // ancillary ones, the critical ones and unknown ones (safe and unsafe to
  // copy), each declaring the largest length a chunk can have.
  const char* kinds[] = {"bKGD", "cHRM", "cICP", "eXIf", "gAMA", "hIST", "iCCP", "iTXt", "oFFs", "pCAL",
                         "pHYs", "sBIT", "sCAL", "sPLT", "sRGB", "sTER", "tEXt", "tIME", "tRNS", "zTXt",
                         "juNk", "juNK", "PLTE", "IDAT", "fdAT", "acTL"};
  for (const char* kind : kinds) {
    SCOPED_TRACE(kind);
    const std::vector<uint8_t> file = fx::MakePngWithHugeChunk(kind);
    ASSERT_EQ(file.size(), 57u);
    ExpectRefusedCheaply(Load("huge.png", file), Codes{100200});
  }
}

TEST(ImageMemory, PngChunksTheDecodeDoesNotUseArePassedOverWhole) {
  // Real chunks that the decode has no use for, of megabytes (beyond the
  // chunk cap) and of just under the cap: the picture still loads, exactly,
  // without their bytes being held.
  const fx::RgbaImage img = fx::MakeTestPattern(13, 9, 6, false);
  std::vector<uint8_t> file = fx::MakePngFromImage(img, false);
  for (size_t bytes : {size_t{3 * MIB}, size_t{MIB - 4096}}) {
    std::vector<uint8_t> filler(bytes);
    for (size_t i = 0; i < filler.size(); ++i) filler[i] = static_cast<uint8_t>('a' + i % 26);
    filler[4] = 0;  // a keyword "abcd" for the text chunks
    for (const char* kind : {"tEXt", "zTXt", "iCCP", "eXIf", "sPLT", "prVt"}) fx::InsertPngChunk(file, kind, filler);
  }
  fx::InsertPngChunk(file, "sRGB", {0});  // implies a gamma the decode does not apply
  const ChildLoad load = LoadInChild([&](LayerRecord* layer) {
    const int32_t result = DecodePngBytes(layer, file.data(), file.size(), "big.png").mResult;
    for (int y = 0; y < img.mHeight && result == 0; ++y) {
      for (int x = 0; x < img.mWidth; ++x) {
        const uint32_t p = LoadU32(layer->mPixels + (static_cast<size_t>(y) * img.mWidth + x) * 4);
        if (p != (img.At(x, y) | 0xFF000000u)) return -100;
      }
    }
    return result;
  });
  ASSERT_TRUE(load.mFinished);
  EXPECT_EQ(load.mResult, 0);
  EXPECT_EQ(load.mCodes, Codes{});
  EXPECT_LT(load.mPeakGrowth, MIB) << load.mPeakGrowth / 1024 << " KiB";
}

TEST_F(HostileImage, PngHeadersBeyondTheSideLimitAreRefusedBeforeTheirRows) {
  // 8193 x 1 (the side limit) and 1 x 1000000 (libpng's own default
  // allows it): both refused as oversized pictures.
  for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{8193, 1}, {1, 1000000}, {1000000, 1000000}}) {
    SCOPED_TRACE(testing::Message() << w << " x " << h);
    std::vector<uint8_t> file = fx::MakePngWithHugeChunk("tEXt", 0);
    // The IHDR fields are big-endian at bytes 16 and 20; its checksum
    // follows them at 29.
    for (int i = 0; i < 4; ++i) {
      file[16 + i] = static_cast<uint8_t>(w >> (24 - 8 * i));
      file[20 + i] = static_cast<uint8_t>(h >> (24 - 8 * i));
    }
    const uLong crc = crc32(0L, file.data() + 12, 17);
    for (int i = 0; i < 4; ++i) file[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    ExpectRefusedCheaply(Load("wide.png", file), Codes{100091});
  }
}

}  // namespace

namespace {

// A small JPEG of the given channels whose frame header then declares
// width x height.
std::vector<uint8_t> JpegDeclaring(int components, bool progressive, uint16_t width, uint16_t height,
                                   bool fullChroma = false) {
  fx::JpegDesc s;
  s.mWidth = 16;
  s.mHeight = 16;
  s.mComponents = components;
  s.mProgressive = progressive;
  s.mFullChroma = fullChroma;
  s.mSamples.resize(static_cast<size_t>(16 * 16 * components));
  for (size_t i = 0; i < s.mSamples.size(); ++i) s.mSamples[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> file = fx::MakeJpeg(s);
  fx::SetJpegFrameSize(file, width, height);
  return file;
}

TEST_F(HostileImage, JpegHeadersBeyondTheSideLimitFailBeforeTheirCoefficients) {
  for (bool progressive : {false, true}) {
    for (const auto& [w, h] : {std::pair<uint16_t, uint16_t>{8193, 16}, {16, 65500}, {65500, 65500}}) {
      SCOPED_TRACE(testing::Message() << (progressive ? "progressive " : "baseline ") << w << " x " << h);
      ExpectRefusedCheaply(Load("huge.jpg", JpegDeclaring(3, progressive, w, h)), Codes{100091, 100210});
    }
  }
}

TEST_F(HostileImage, JpegScansNeedingMoreThanAColourPictureAreRefused) {
  // Ten channels at full resolution in a multi-scan file: every coefficient
  // would be held, 1.3 GB for 8192 x 8192 and 84 MB for 2048 x 2048.
  for (uint16_t side : {2048, 8192}) {
    SCOPED_TRACE(side);
    ExpectRefusedCheaply(Load("many.jpg", JpegDeclaring(10, true, side, side)), Codes{100210});
  }
}

TEST_F(HostileImage, ColourAndGreyMultiScanFilesStillLoad) {
  // What the limit leaves room for: colour with its chroma halved or at
  // full resolution, and grey, all multi-scan, at the largest sides.
  for (const auto& [components, fullChroma] : {std::pair{3, false}, {3, true}, {1, false}}) {
    SCOPED_TRACE(testing::Message() << components << (fullChroma ? " full chroma" : ""));
    const ChildLoad load = Load("big.jpg", JpegDeclaring(components, true, 8192, 8192, fullChroma));
    ASSERT_TRUE(load.mFinished);
    EXPECT_EQ(load.mResult, 0);
    EXPECT_EQ(load.mCodes, Codes{});
  }
}

TEST_F(HostileImage, JpegFilesOfMoreScansThanEncodersWriteAreRefused) {
  // Each scan is a pass over every coefficient of the declared picture: a
  // few kilobytes of repeated scans would keep it decoding for minutes.
  std::vector<uint8_t> file = JpegDeclaring(3, true, 2048, 2048);
  fx::RepeatJpegLastScan(file, 1000);
  ExpectRefusedCheaply(Load("scans.jpg", file), Codes{100210});
  // A file of a hundred scans, more than any encoder writes, still loads.
  std::vector<uint8_t> many = fx::MakeJpegFromImage(fx::MakeTestPattern(40, 24, 3, false), 80, true);
  fx::RepeatJpegLastScan(many, 90);
  fx::WriteFileBytes(mGame.Path() / "many.jpg", many);
  TestLayer layer;
  EXPECT_EQ(LoadLayerImage(layer.get(), "many.jpg"), 0);
  EXPECT_EQ(ReportCodes(), Codes{});
}

TEST_F(HostileImage, JpegMarkersAreNeverHeld) {
  // Sixteen application segments and a comment of 64 KiB each before the
  // picture: passed over, not kept.
  std::vector<uint8_t> file = fx::MakeJpegFromImage(fx::MakeTestPattern(32, 32, 7, false));
  for (uint8_t marker = 0xE0; marker <= 0xEF; ++marker) fx::InsertJpegMarkers(file, marker, 1);
  fx::InsertJpegMarkers(file, 0xFE, 1);
  const ChildLoad load = Load("marked.jpg", file);
  ASSERT_TRUE(load.mFinished);
  EXPECT_EQ(load.mResult, 0);
  EXPECT_LT(load.mPeakGrowth, file.size() + 4 * MIB) << load.mPeakGrowth / 1024 << " KiB";
  // The same segments with the last one's length running past the file.
  file.resize(2 + 17 * 0xFFFF - 100);
  ExpectRefusedCheaply(Load("cut.jpg", file), Codes{100210});
}

}  // namespace

namespace {

fx::GifDesc GifScreen(uint16_t w, uint16_t h) {
  fx::GifDesc s;
  s.mScreenWidth = w;
  s.mScreenHeight = h;
  for (int i = 0; i < 16; ++i) s.mGlobalPalette.insert(s.mGlobalPalette.end(), {uint8_t(i * 16), 0, uint8_t(255 - i)});
  return s;
}

// A frame that declares its size and carries no image data.
fx::GifFrameDesc EmptyGifFrame(uint16_t w, uint16_t h) {
  fx::GifFrameDesc f;
  f.mWidth = w;
  f.mHeight = h;
  f.mMinCodeSize = 4;
  return f;
}

TEST_F(HostileImage, GifScreensAndFramesBeyondWhatTheFileCanHoldAreRefused) {
  {
    SCOPED_TRACE("screen of 65535 x 65535");
    fx::GifDesc s = GifScreen(65535, 65535);
    s.mFrames.push_back(EmptyGifFrame(1, 1));
    ExpectRefusedCheaply(Load("screen.gif", fx::MakeGif(s)), Codes{100091, 100215});
  }
  {
    SCOPED_TRACE("frame of 65535 x 65535 on a small screen");
    fx::GifDesc s = GifScreen(100, 100);
    s.mFrames.push_back(EmptyGifFrame(65535, 65535));
    ExpectRefusedCheaply(Load("frame.gif", fx::MakeGif(s)), Codes{100215});
  }
  {
    SCOPED_TRACE("hundreds of empty full-screen frames");
    fx::GifDesc s = GifScreen(2048, 2048);
    for (int i = 0; i < 300; ++i) s.mFrames.push_back(EmptyGifFrame(2048, 2048));
    ExpectRefusedCheaply(Load("frames.gif", fx::MakeGif(s)), Codes{100215});
  }
}

TEST_F(HostileImage, GifAnimationsWhoseDataFillsTheirFramesStillLoad) {
  // Sixty full frames of real data, together far more indices than the
  // screen's pixel buffer has bytes.
  fx::GifDesc s = GifScreen(64, 64);
  uint32_t r = 12345;
  for (int i = 0; i < 60; ++i) {
    fx::GifFrameDesc f;
    f.mWidth = 64;
    f.mHeight = 64;
    for (int p = 0; p < 64 * 64; ++p) f.mIndices.push_back(static_cast<uint8_t>((r = r * 1664525u + 1013904223u) >> 28));
    s.mFrames.push_back(f);
  }
  fx::WriteFileBytes(mGame.Path() / "anim.gif", fx::MakeGif(s));
  TestLayer layer;
  ASSERT_EQ(LoadLayerImage(layer.get(), "anim.gif"), 0);
  const auto* table = static_cast<const GifFrameTable*>(layer->mGifFrames);
  ASSERT_NE(table->mFrames[59], nullptr);
  EXPECT_EQ(std::memcmp(table->mFrames[59]->mIndices, s.mFrames[59].mIndices.data(), 64 * 64), 0);
}

}  // namespace

namespace {

// OCG files are decoded from their bytes: the file search does not take
// ".ocg" for an image extension.
TEST(HostileOcg, HeadersDeclaringMoreThanTheFileHoldsAreRefused) {
  struct Case {
    const char* mName;
    int32_t mWidth;
    int32_t mHeight;
    uint32_t mCompression;
    int64_t mUnpacked1;
    Codes mCodes;
    size_t mBoxes;  // "File Check Error." boxes
  };
  const std::vector<Case> cases = {
      {"2^31-1 wide", 0x7FFFFFFF, 16, fx::OCG_RAW, -1, {100091}, 0},
      {"2^31-1 high", 16, 0x7FFFFFFF, fx::OCG_ZLIB, -1, {100091}, 0},
      {"negative sides", -65536, -65536, fx::OCG_RAW, -1, {100091}, 0},
      {"8192 x 8192 raw pixels in a tiny file", 8192, 8192, fx::OCG_RAW, -1, {}, 1},
      {"a stream of 4 GiB", 64, 64, fx::OCG_ZLIB, 0xFFFFFFFF, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    fx::OcgDesc s;
    s.mWidth = c.mWidth;
    s.mHeight = c.mHeight;
    s.mCompression = c.mCompression;
    s.mBgra.assign(256, 0x7F);
    s.mUnpacked1 = c.mUnpacked1;
    const std::vector<uint8_t> file = fx::MakeOcg(s);
    const ChildLoad load = LoadInChild(
        [&](LayerRecord* layer) { return DecodeOcgBytes(layer, file.data(), file.size(), "lie.ocg"); });
    ExpectRefusedCheaply(load, c.mCodes);
    EXPECT_EQ(load.mBoxes, c.mBoxes);
  }
}

}  // namespace
