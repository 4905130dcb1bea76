// Commands 21, 22 and 67 from compiled scripts over a temporary game folder:
// layers saved as BMP, PNG and JPEG, folders, copies, deletes, programs,
// questions about files and registry reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/engine_state.h"
#include "fixture/commands.h"
#include "fixture/expr.h"
#include "fixture/files.h"
#include "fixture/images.h"
#include "fixture/script.h"
#include "layers/image_decode.h"
#include "layers/image_write.h"
#include "layers/layer_commands.h"
#include "layers/layer_record.h"
#include "layers/layer_test_support.h"
#include "platform/fs.h"
#include "platform/messagebox.h"
#include "platform/process.h"
#include "runtime/command_table.h"
#include "runtime/file_commands.h"
#include "runtime/file_search.h"
#include "runtime/command_test.h"
#include "runtime/tree.h"
#include "runtime/variables.h"
#include "support/test_support.h"

using namespace orv;
using orv::fixture::ArgDesc;
using orv::fixture::Expr;
using orv::fixture::ExprArg;
using orv::fixture::IntExpr;
using orv::fixture::TextExpr;
namespace fx = orv::fixture;
namespace fs = std::filesystem;

namespace {

using Args = std::vector<ArgDesc>;
using Bytes = std::vector<uint8_t>;
using test::Flag;
using test::Into;
using test::Num;
using test::Text;

// Reads a whole file as bytes; a file that cannot be opened gives an empty vector, which then
// fails the comparisons against expected contents.
Bytes ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Each test starts with the command table set up, the image extension order filled, layer and file
// commands bound and the object trees created; TearDown destroys the trees before the base class
// cleans up, the reverse of SetUp.
class FileCommandsTest : public test::CommandTest {
 protected:
  void SetUp() override {
    SetUpCommands({101250, 101140});
    // Puts extension codes 1 to 5 in order into g_ImageExtOrder, so an image name given without an
    // ending is tried with every code; exactly five bytes are copied.
    const uint8_t order[5] = {1, 2, 3, 4, 5};
    std::memcpy(g_ImageExtOrder, order, 5);
    BindLayerCommands();
    BindFileCommands();
    CreateObjectTrees();
  }
  void TearDown() override {
    DestroyObjectTrees();
    CommandTest::TearDown();
  }
  // A layer "bg" of w x h whose pixel (x, y) is B = x, G = y, R = 200, A = 100.
  LayerRecord* MakeLayer(int32_t w, int32_t h, bool alpha) {
    // Loads a generated PNG into layer "bg" through the layer command, so the record gets the
    // right size and a pixel buffer. It then deletes the source and drops the platform's folder
    // listings, so later listings and searches see only what each test writes.
    fx::WriteFileBytes(mGame.Path() / "pic.png", fx::MakePngFromImage(fx::MakeTestPattern(w, h, 5, true), true));
    if (Run(CMD_LAYER_SET, {Text(0, "bg"), Num(6, 7), Text(33, "pic")}) != 0) return nullptr;
    fs::remove(mGame.Path() / "pic.png");
    PlatformForgetFolderListings();
    // A failed load, a missing leaf or a size other than w x h returns nullptr, which every caller
    // turns into an ASSERT failure.
    LayerRecord* layer = RecordOf(FindNodeByPath(g_LayerTreeRoot, "W0/bg", FIND_LEAF));
    if (layer == nullptr || layer->mWidth != w || layer->mHeight != h) return nullptr;
    // Set after loading, so the flag is what the test asks for and not what the decoder chose.
    layer->mHasAlpha = alpha ? 1 : 0;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        // Four bytes per pixel, with rows of w pixels and no gap between rows; the size_t cast
        // keeps the offset out of int arithmetic. For x = 2, y = 1 in a 3-wide layer the offset is
        // (1 * 3 + 2) * 4 = 20.
        uint8_t* p = layer->mPixels + (static_cast<size_t>(y) * w + x) * 4;
        // x and y are cut to 8 bits, so channels match coordinates only up to 255; every size used
        // here stays within that.
        p[0] = static_cast<uint8_t>(x);
        p[1] = static_cast<uint8_t>(y);
        p[2] = 200;
        p[3] = 100;
      }
    }
    return layer;
  }
  // Argument 0 is the output name and argument 10 the layer. The extra arguments follow in the
  // order given, which matters where the last format argument wins.
  int32_t Save(const std::string& file, Args more) {
    Args args = {Text(0, file), Text(10, "bg")};
    for (ArgDesc& a : more) args.push_back(std::move(a));
    return Run(CMD_FILE_OPERATION, std::move(args));
  }
  // Lists every file and folder under the game folder, relative and sorted, so comparisons with
  // literal lists do not depend on directory order and also catch left-over temporaries.
  std::vector<fs::path> Files() {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(mGame.Path())) out.push_back(e.path().lexically_relative(mGame.Path()));
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Size 78 = 54 header bytes plus 2 rows of 12: three 3-byte pixels make 9 bytes, padded to a
// multiple of 4. The positive height 2 at offset 22 means bottom-up rows, and 24 bits at offset 28
// means alpha is dropped even though the layer has it.
TEST_F(FileCommandsTest, BmpIsBottomUpTwentyFourBitsWithPaddedRows) {
  ASSERT_NE(MakeLayer(3, 2, true), nullptr);
  // Argument 12 set to 1 picks BMP.
  ASSERT_EQ(Save("shot", {Num(12, 1)}), 0);
  const Bytes file = ReadFile(mGame.Path() / "shot.bmp");
  ASSERT_EQ(file.size(), 78u);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  EXPECT_EQ(LoadU32(file.data() + 2), 78u);
  EXPECT_EQ(LoadU32(file.data() + 10), 54u);
  EXPECT_EQ(LoadU32(file.data() + 14), 40u);
  EXPECT_EQ(LoadU32(file.data() + 18), 3u);
  EXPECT_EQ(LoadU32(file.data() + 22), 2u);
  EXPECT_EQ(LoadU16(file.data() + 26), 1u);
  EXPECT_EQ(LoadU16(file.data() + 28), 24u);
  // Bytes 30 to 53, the rest of the info header, must all be zero.
  for (int i = 30; i < 54; ++i) EXPECT_EQ(file[i], 0) << i;
  // The bottom row (y = 1) first: B = x, G = 1, R = 200, then 3 zero bytes.
  const Bytes firstRow(file.begin() + 54, file.begin() + 66);
  EXPECT_EQ(firstRow, (Bytes{0, 1, 200, 1, 1, 200, 2, 1, 200, 0, 0, 0}));
  // Offset 67 is the G byte of the top row's first pixel, where y = 0.
  EXPECT_EQ(file[66 + 1], 0);  // the top row's G
  // And back through the decoder.
  test::TestLayer back;
  ASSERT_EQ(DecodeBmpBytes(back.get(), file.data(), file.size(), "shot.bmp").mResult, 0);
  // Pixel packs B in the low byte: B = 2, G = 1, R = 200 = 0xC8 gives 0xC80102.
  EXPECT_EQ(back.Pixel(2, 1) & 0xFFFFFF, 0xC80102u);
}

TEST_F(FileCommandsTest, PngAndJpegComeBackThroughTheDecoders) {
  LayerRecord* layer = MakeLayer(40, 30, true);
  ASSERT_NE(layer, nullptr);
  ASSERT_EQ(Save("shot", {}), 0);  // PNG by default
  const Bytes png = ReadFile(mGame.Path() / "shot.png");
  ASSERT_GT(png.size(), 8u);
  // The -1 leaves out the literal's terminating NUL, so only the four chunk-type letters are
  // searched for.
  EXPECT_NE(std::search(png.begin(), png.end(), std::begin("gAMA"), std::end("gAMA") - 1), png.end());
  test::TestLayer back;
  ASSERT_EQ(DecodePngBytes(back.get(), png.data(), png.size(), "shot.png").mResult, 0);
  ASSERT_EQ(back->mWidth, 40);
  // PNG keeps all four channels, alpha 100 included, so the decoded pixels must equal the layer
  // byte for byte.
  EXPECT_EQ(std::memcmp(back->mPixels, layer->mPixels, 40 * 30 * 4), 0);

  // Argument 14 set to 1 picks JPEG, and the name gets ".jpg".
  ASSERT_EQ(Save("photo", {Num(14, 1)}), 0);
  const Bytes jpeg = ReadFile(mGame.Path() / "photo.jpg");
  test::TestLayer photo;
  ASSERT_EQ(DecodeJpegBytes(photo.get(), jpeg.data(), jpeg.size(), "photo.jpg").mResult, 0);
  ASSERT_EQ(photo->mHeight, 30);
  // JPEG is lossy, so only B, G and R are checked, each within 8 of the pattern; alpha is not
  // compared.
  int worst = 0;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      const uint32_t p = photo.Pixel(x, y);
      worst = std::max({worst, std::abs(static_cast<int>(p & 0xFF) - x),
                        std::abs(static_cast<int>((p >> 8) & 0xFF) - y),
                        std::abs(static_cast<int>((p >> 16) & 0xFF) - 200)});
    }
  }
  EXPECT_LE(worst, 8);
  EXPECT_TRUE(fs::exists(mGame.Path() / "shot.png"));
  // Nothing else: no temporary files stay behind.
  EXPECT_EQ(Files(), (std::vector<fs::path>{"photo.jpg", "shot.png"}));
}

// Each save is compared byte for byte with a writer called directly, which shows the value the
// command passes on. Argument 9 is clamped: JPEG quality 0 becomes 1 and 250 becomes 100, with 90
// when absent; PNG level 12 becomes 9 and -3 becomes 0, with 5 when absent.
TEST_F(FileCommandsTest, FormatSuffixAndQualityChoices) {
  LayerRecord* layer = MakeLayer(16, 16, true);
  ASSERT_NE(layer, nullptr);
  // The references: the writers called directly.
  ASSERT_EQ(WriteJpegFile(layer, "q1.jpg", 1), 0);
  ASSERT_EQ(WriteJpegFile(layer, "q100.jpg", 100), 0);
  ASSERT_EQ(WriteJpegFile(layer, "q90.jpg", 90), 0);
  ASSERT_EQ(WritePngFile(layer, "l9.png", 9), 0);
  ASSERT_EQ(WritePngFile(layer, "l0.png", 0), 0);
  ASSERT_EQ(WritePngFile(layer, "l5.png", 5), 0);
  struct Case {
    const char* name;
    Args args;
    const char* written;
    const char* same;
  };
  std::vector<Case> cases;
  cases.push_back({"j0", {Num(14, 1), Num(9, 0)}, "j0.jpg", "q1.jpg"});
  cases.push_back({"j250", {Num(14, 1), Num(9, 250)}, "j250.jpg", "q100.jpg"});
  cases.push_back({"j", {Num(14, 1)}, "j.jpg", "q90.jpg"});
  cases.push_back({"p12", {Num(9, 12)}, "p12.png", "l9.png"});
  cases.push_back({"pm3", {Num(9, -3)}, "pm3.png", "l0.png"});
  // A name that already ends in ".PNG" is lower-cased and gets no second ending, as the check
  // after the loop confirms.
  cases.push_back({"SHOT.PNG", {}, "shot.png", "l5.png"});
  // The last of 12, 13, 14 whose value is 1 wins.
  cases.push_back({"order1", {Num(12, 1), Num(13, 1)}, "order1.png", "l5.png"});
  cases.push_back({"order2", {Num(12, 1), Num(14, 1)}, "order2.jpg", "q90.jpg"});
  // 13 is 2, not 1, so 12 is the last argument set to 1 and the output is BMP; there is no
  // reference file for it.
  cases.push_back({"order3", {Num(12, 1), Num(13, 2)}, "order3.bmp", nullptr});
  // An ending of ".JPG" that is already given also stays single and is lower-cased.
  cases.push_back({"keep.JPG", {Num(14, 1)}, "keep.jpg", "q90.jpg"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Save(c.name, std::move(c.args)), 0);
    ASSERT_TRUE(fs::exists(mGame.Path() / c.written));
    if (c.same != nullptr) {
      EXPECT_EQ(ReadFile(mGame.Path() / c.written), ReadFile(mGame.Path() / c.same));
    }
  }
  EXPECT_FALSE(fs::exists(mGame.Path() / "shot.png.png"));
}

TEST_F(FileCommandsTest, PngOfALayerWithoutAlphaMakesItsAlphaOpaque) {
  LayerRecord* layer = MakeLayer(4, 3, false);
  ASSERT_NE(layer, nullptr);
  ASSERT_EQ(Save("opaque", {}), 0);
  // The save writes 255 into the alpha byte of each of the layer's own 12 pixels. The decoded
  // pixel (3, 2) is A = 255, R = 200, G = 2, B = 3, that is 0xFFC80203.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(layer->mPixels[4 * i + 3], 255) << i;
  const Bytes png = ReadFile(mGame.Path() / "opaque.png");
  test::TestLayer back;
  ASSERT_EQ(DecodePngBytes(back.get(), png.data(), png.size(), "opaque.png").mResult, 0);
  EXPECT_EQ(back.Pixel(3, 2), 0xFFC80203u);
}

TEST_F(FileCommandsTest, FailedSavesReportAndLeaveNoFileBehind) {
  ASSERT_NE(MakeLayer(64, 64, true), nullptr);
  // A folder that does not exist.
  EXPECT_EQ(Save("missing\\shot", {}), -1);
  EXPECT_EQ(test::MessageBoxTexts(), (std::vector<std::string>{"File Create Error."}));
  // A missing layer.
  EXPECT_EQ(Run(CMD_FILE_OPERATION, {Text(0, "x"), Text(10, "nothing"), Num(11, 3)}), -1);
  EXPECT_EQ(test::LastReportBody().substr(0, 7), "101250|");
  EXPECT_NE(test::LastReportBody().find("W0/nothing.3"), std::string::npos) << test::LastReportBody();
  // Cleared so later checks of the log start empty.
  ClearErrorReportLog();
  // A write that fails half-way, for each format, over an older file.
  fx::WriteFileBytes(mGame.Path() / "old.png", {1, 2, 3});
  fx::WriteFileBytes(mGame.Path() / "old.jpg", {1, 2, 3});
  fx::WriteFileBytes(mGame.Path() / "old.bmp", {1, 2, 3});
  // The failure is armed again before each save, so BMP, PNG and JPEG each fail once. The old
  // files keep their three bytes, no temporary remains, and the box count stays at the one from
  // the first case, so these failures show no box.
  for (int format : {12, 13, 14}) {
    SetImageWriteFailure(1);
    EXPECT_EQ(Save("old", {Num(static_cast<uint8_t>(format), 1)}), -1) << format;
  }
  EXPECT_EQ(Files(), (std::vector<fs::path>{"old.bmp", "old.jpg", "old.png"}));
  EXPECT_EQ(ReadFile(mGame.Path() / "old.png"), (Bytes{1, 2, 3}));
  EXPECT_EQ(test::MessageBoxTexts().size(), 1u);
}

// Image saves and copies to names up to the file system's limit of 255
// bytes: a temporary with the file's name and its own ending would not fit
// there, and takes a short form that does.
TEST_F(FileCommandsTest, ImageSavesAndCopiesTakeNamesUpToTheLimit) {
  ASSERT_NE(MakeLayer(4, 3, true), nullptr);
  fx::WriteFileBytes(mGame.Path() / "a.txt", {'h', 'i'});
  ASSERT_EQ(Save("plain", {}), 0);
  const Bytes png = ReadFile(mGame.Path() / "plain.png");
  ASSERT_FALSE(png.empty());
  // Each length is the full name in bytes, ending included, up to 255; the picture and the copy
  // both reach it.
  for (size_t length : {200u, 243u, 244u, 248u, 251u, 252u, 254u, 255u}) {
    SCOPED_TRACE(length);
    const std::string picture = std::string(length - 4, 'p') + ".png";
    const std::string copy = std::string(length - 4, 'c') + ".txt";
    // The save gets the name without ".png" and the command adds it back: for length 255, that is
    // 251 'p's plus ".png".
    EXPECT_EQ(Save(picture.substr(0, length - 4), {}), 0);
    EXPECT_EQ(ReadFile(mGame.Path() / picture), png);
    // Argument 0 is the source, argument 1 the target, and flag 4 copies.
    EXPECT_EQ(Run(CMD_FILE_OPERATION, {Text(0, "a.txt"), Text(1, copy), Flag(4)}), 0);
    EXPECT_EQ(ReadFile(mGame.Path() / copy), (Bytes{'h', 'i'}));
    // No temporary stays behind.
    std::vector<fs::path> expected = {"a.txt", "plain.png", picture, copy};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Files(), expected);
    // Removing both keeps each round's expected list at exactly four names.
    fs::remove(mGame.Path() / picture);
    fs::remove(mGame.Path() / copy);
  }
  // No save or copy showed a message box at any length.
  EXPECT_TRUE(test::MessageBoxTexts().empty()) << testing::PrintToString(test::MessageBoxTexts());
}

TEST_F(FileCommandsTest, FolderCopyAndDeleteRunInTheirOrder) {
  fx::WriteFileBytes(mGame.Path() / "a.txt", {'h', 'i'});
  // Create sub\deep, copy a.txt into it, then delete a.txt: each needs the step before.
  ASSERT_EQ(Run(CMD_FILE_OPERATION, {Text(0, "A.TXT"), Text(1, "Sub/Deep/b.txt"), Text(2, "sub/deep"), Flag(3),
                                      Flag(4), Flag(5)}),
            0);
  // Names match without case: "A.TXT" found a.txt, and "Sub/Deep/b.txt" was written under
  // sub/deep. Flag 3 creates argument 2 as a folder, flag 4 copies and flag 5 deletes; the copy
  // works only because the folder already exists, and the source is gone afterwards.
  EXPECT_FALSE(fs::exists(mGame.Path() / "a.txt"));
  EXPECT_EQ(ReadFile(mGame.Path() / "sub" / "deep" / "b.txt"), (Bytes{'h', 'i'}));
  // The folder is removed only when empty; a missing source changes nothing.
  ASSERT_EQ(Run(CMD_FILE_OPERATION, {Text(2, "sub\\deep\\"), Flag(5)}), 0);
  // The trailing backslash is accepted. The folder still holds b.txt, so it is not removed, and
  // the call still returns 0.
  EXPECT_TRUE(fs::exists(mGame.Path() / "sub" / "deep" / "b.txt"));
  ASSERT_EQ(Run(CMD_FILE_OPERATION, {Text(0, "sub\\deep\\b.txt"), Text(2, "sub\\deep"), Flag(5)}), 0);
  // Flag 5 with both arguments deletes the file first and then the now empty folder; its parent
  // sub stays.
  EXPECT_FALSE(fs::exists(mGame.Path() / "sub" / "deep"));
  EXPECT_TRUE(fs::exists(mGame.Path() / "sub"));
  // With no argument 0, nothing is copied or deleted, and flag 3 without argument 2 creates
  // nothing, so only sub is left.
  ASSERT_EQ(Run(CMD_FILE_OPERATION, {Text(1, "c.txt"), Flag(4), Flag(5), Flag(3)}), 0);
  EXPECT_EQ(Files(), (std::vector<fs::path>{"sub"}));
}

TEST_F(FileCommandsTest, OpenAndRunStartTheProgramOnce) {
  // Flags 6 and 7 together give one launch that is not waited for. The name is lower-cased with
  // '/' turned into '\', and argument 8 becomes the parameters.
  ASSERT_EQ(Run(CMD_FILE_OPERATION, {Text(0, "Manual/Index.HTML"), Text(8, "-x a b"), Flag(6), Flag(7)}), 0);
  // Flag 7 alone waits for the program.
  ASSERT_EQ(Run(CMD_FILE_OPERATION, {Text(0, "tool.sh"), Flag(7)}), 0);
  // An empty name starts nothing, so only two launches are recorded.
  ASSERT_EQ(Run(CMD_FILE_OPERATION, {Text(0, ""), Flag(6)}), 0);
  const std::vector<LaunchRecord>& launches = PlatformRecordedLaunches();
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches[0].mProgram, "manual\\index.html");
  EXPECT_EQ(launches[0].mParameters, "-x a b");
  EXPECT_FALSE(launches[0].mWaited);
  EXPECT_EQ(launches[1].mProgram, "tool.sh");
  EXPECT_TRUE(launches[1].mWaited);
}

TEST_F(FileCommandsTest, ThePreloadBankDropsItsOldestEntryWhenFull) {
  // One file more than PRELOAD_SLOT_COUNT, each holding its own index as a single byte.
  for (int i = 0; i <= PRELOAD_SLOT_COUNT; ++i) {
    fx::WriteFileBytes(mGame.Path() / ("p" + std::to_string(i) + ".png"), {static_cast<uint8_t>(i)});
  }
  for (int i = 0; i <= PRELOAD_SLOT_COUNT; ++i) {
    // Argument 15 picks the bank, and value 2 fills g_PreloadCache[1]. The upper-case "P" names
    // are stored lower-cased with ".png" added, and the last add drops p0, so p1 becomes the
    // oldest.
    ASSERT_EQ(Run(CMD_FILE_OPERATION, {Text(0, "P" + std::to_string(i)), Num(15, 2)}), 0);
  }
  const PreloadBank& bank = g_PreloadCache[1];
  ASSERT_EQ(bank.mCount, PRELOAD_SLOT_COUNT);
  EXPECT_EQ(bank.mSlots[0].mName, "p1.png");
  // The last slot holds p512.png, the add that overflowed the bank.
  EXPECT_EQ(bank.mSlots[PRELOAD_SLOT_COUNT - 1].mName, "p512.png");
  // Banks outside 1..4 and sounds into bank 1.
  fx::WriteFileBytes(mGame.Path() / "s.ogg", {1});
  g_SoundExtOrder[0] = 1;
  g_SoundExtOrder[1] = 2;
  // Bank 5 lies outside 1..4 and lands in g_PreloadCache[0]. Argument 16 set to 1 makes the name a
  // sound, found as s.ogg through g_SoundExtOrder.
  ASSERT_EQ(Run(CMD_FILE_OPERATION, {Text(0, "s"), Num(15, 5), Num(16, 1)}), 0);
  EXPECT_EQ(g_PreloadCache[0].mCount, 1);
  EXPECT_EQ(g_PreloadCache[0].mSlots[0].mName, "s.ogg");
}

TEST_F(FileCommandsTest, FileQuestions) {
  fs::create_directories(mGame.Path() / "cg");
  fx::WriteFileBytes(mGame.Path() / "cg" / "cg01.png", Bytes(10, 0));
  fx::WriteFileBytes(mGame.Path() / "cg" / "cg01.jpg", Bytes(3, 0));
  fx::WriteFileBytes(mGame.Path() / "bgm.wav", Bytes(5, 0));
  fx::WriteFileBytes(mGame.Path() / "data.bin", Bytes(1234, 0));
  struct Case {
    int kind;  // argument id of the name
    const char* name;
    int question;
    int64_t answer;
  };
  // Argument id 2 tries image endings and 3 sound endings, while 0 matches only folders and 1 only
  // plain files. Question 4 answers 1 or 0 for existence, and question 5 gives the size in bytes,
  // with 0 for folders, image names and missing files. "bgm.ogg" gives 0 because its ending is
  // complete and no such file exists.
  const Case cases[] = {
      {2, "CG/cg01", 4, 1}, {2, "cg\\cg02", 4, 0},  {3, "bgm", 4, 1},       {3, "bgm.ogg", 4, 0},
      {0, "cg", 4, 1},      {0, "cg/cg01.png", 4, 0}, {1, "cg\\cg01.png", 4, 1}, {1, "cg", 4, 0},
      {1, "data.bin", 5, 1234}, {0, "cg", 5, 0},   {2, "cg\\cg01.png", 5, 0}, {1, "none.bin", 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The -1 preset keeps an untouched element from passing for an answer of 0.
    SetIntElement(NUM, 0, -1);
    ASSERT_EQ(Run(CMD_FILE_INFO, {Text(static_cast<uint8_t>(c.kind), c.name), Flag(static_cast<uint8_t>(c.question)),
                                  Into(7, fx::SIGIL_INT, NUM)}),
              0);
    EXPECT_EQ(GetIntElement(NUM, 0), c.answer);
  }
  // The last name given counts; exists before size; a real receives 1.0.
  ASSERT_EQ(Run(CMD_FILE_INFO, {Text(1, "nothing"), Text(2, "cg/cg01"), Flag(5), Flag(4), Into(7, fx::SIGIL_REAL, REAL)}), 0);
  EXPECT_EQ(GetRealElement(REAL, 0), 1.0);
  // Into a string: a type error that ends the run.
  EXPECT_EQ(Run(CMD_FILE_INFO, {Text(1, "data.bin"), Flag(4), Into(7, fx::SIGIL_STRING, TEXT)}), -1);
  // The report carries 101140, the second code given to SetUpCommands.
  EXPECT_EQ(test::ReportedCodes(), (std::vector<uint32_t>{101140}));
  ClearErrorReportLog();
  // The program for a document: the association's answer, or nothing for a
  // folder; nothing either once the game is ending (that error ended it).
  PlatformSetFileAssociationResponder([](const std::string&) { return std::string("/usr/bin/viewer"); });
  // g_Ending is still set by the error above, so this query writes an empty string.
  ASSERT_EQ(Run(CMD_FILE_INFO, {Text(1, "data.bin"), Flag(6), Into(7, fx::SIGIL_STRING, TEXT)}), 0);
  EXPECT_STREQ(GetStringElement(TEXT, 0), "");
  g_Ending = 0;
  ASSERT_EQ(Run(CMD_FILE_INFO, {Text(1, "data.bin"), Flag(6), Into(7, fx::SIGIL_STRING, TEXT)}), 0);
  EXPECT_STREQ(GetStringElement(TEXT, 0), "/usr/bin/viewer");
  // A folder gets no program, even with the responder set.
  ASSERT_EQ(Run(CMD_FILE_INFO, {Text(0, "cg"), Flag(6), Into(7, fx::SIGIL_STRING, TEXT)}), 0);
  EXPECT_STREQ(GetStringElement(TEXT, 0), "");
  // The preset 5 shows that an integer target is set to 0 for this question rather than left
  // alone.
  SetIntElement(NUM, 0, 5);
  ASSERT_EQ(Run(CMD_FILE_INFO, {Text(1, "data.bin"), Flag(6), Into(7, fx::SIGIL_INT, NUM)}), 0);
  EXPECT_EQ(GetIntElement(NUM, 0), 0);
}

// Points XDG_CONFIG_HOME at a temporary folder, so the command reads orvane/registry.txt from
// there; at the end the old value is put back, or the variable is unset.
TEST_F(FileCommandsTest, RegistryReadsComeFromTheTextFile) {
  test::TempDir config;
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old != nullptr ? old : "";
  setenv("XDG_CONFIG_HOME", config.Str().c_str(), 1);
  fs::create_directories(config.Path() / "orvane");
  std::string longText(1500, 'x');
  // The file holds a comment line, a CRLF line whose "\r" must not reach the value, a lower-case
  // root line with an empty value name before "=", and a 1500-character value.
  std::ofstream(config.Path() / "orvane" / "registry.txt")
      << "# comment\n"
      << "HKEY_CURRENT_USER\\Software\\X\\Path=/games/x\r\n"
      << "hkey_local_machine\\software\\y\\=default value\n"
      << "HKEY_CURRENT_USER\\Software\\Long\\Text=" << longText << "\n";
  struct Case {
    const char* key;
    const char* value;
    const char* text;  // null: left unchanged
  };
  // Keys accept '/' as a separator, and the rest of the path and the value names match without
  // case. The root in the query must be upper-case and followed by a separator; the two keys that
  // break this leave the target unchanged. A missing value or an unknown root writes an empty
  // string.
  const Case cases[] = {
      {"HKEY_CURRENT_USER/Software/X", "Path", "/games/x"},
      {"HKEY_CURRENT_USER\\software\\x", "PATH", "/games/x"},
      {"HKEY_LOCAL_MACHINE\\Software\\Y", "", "default value"},
      {"hkey_current_user\\Software\\X", "Path", nullptr},  // roots are case-sensitive
      {"HKEY_CURRENT_USERSoftware\\X", "Path", nullptr},
      {"HKEY_CURRENT_USER\\Software\\X", "Missing", ""},
      {"HKEY_USERS\\Software\\X", "Path", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // "before" tells an untouched target apart from one set to an empty string.
    SetStringElement(TEXT, 0, "before");
    ASSERT_EQ(Run(CMD_REGISTRY_READ, {Text(0, c.key), Text(1, c.value), Into(2, fx::SIGIL_STRING, TEXT)}), 0);
    EXPECT_STREQ(GetStringElement(TEXT, 0), c.text != nullptr ? c.text : "before");
  }
  ASSERT_EQ(Run(CMD_REGISTRY_READ, {Text(0, "HKEY_CURRENT_USER\\Software\\Long"), Text(1, "Text"),
                                    Into(2, fx::SIGIL_STRING, TEXT)}),
            0);
  // The value is cut to its first 1023 characters.
  EXPECT_EQ(std::string(GetStringElement(TEXT, 0)), longText.substr(0, 1023));
  // Numbers: unchanged on success, zero on failure.
  SetIntElement(NUM, 0, 9);
  ASSERT_EQ(Run(CMD_REGISTRY_READ, {Text(0, "HKEY_CURRENT_USER\\Software\\X"), Text(1, "Path"), Into(2, fx::SIGIL_INT, NUM)}), 0);
  EXPECT_EQ(GetIntElement(NUM, 0), 9);
  SetRealElement(REAL, 0, 9.5);
  ASSERT_EQ(Run(CMD_REGISTRY_READ, {Text(0, "HKEY_CURRENT_USER\\Software\\X"), Text(1, "No"), Into(2, fx::SIGIL_REAL, REAL)}), 0);
  EXPECT_EQ(GetRealElement(REAL, 0), 0.0);
  // Restores the environment for the tests that follow.
  if (old != nullptr) {
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
