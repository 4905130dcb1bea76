// Glyph drawing over the box font, whose masks are known exactly: gradients
// and their turn with the glyph, background modes, edge passes, cells at the
// layer's edge, advances, the glyph cache and commands 27 and 28.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/assign_op.h"
#include "common/engine_state.h"
#include "display/glyph.h"
#include "display/message_text.h"
#include "display/text_test_support.h"
#include "fixture/commands.h"
#include "fixture/expr.h"
#include "fixture/script.h"
#include "runtime/command_table.h"
#include "runtime/errors.h"
#include "runtime/interp_harness.h"
#include "runtime/variables.h"

namespace orv {
namespace {

namespace fx = orv::fixture;
using test::Sjis;
using test::TextLayer;
using Codes = std::vector<uint32_t>;

constexpr int32_t RED = 0xFF0000;
constexpr int32_t BLUE = 0x0000FF;
constexpr int32_t GREEN = 0x00FF00;

class GlyphTest : public ::testing::Test {
 protected:
  void SetUp() override { test::UseBoxFont(0); }
  // Draws with slot 0's font at (x, y) with edge 0.
  int32_t Draw(const std::string& ch, TextLayer& layer, int32_t x, int32_t y, int32_t w, int32_t h,
               uint8_t smooth, uint8_t background, int32_t color = GREEN, int32_t second = -1, int32_t kind = 0,
               int32_t orientation = 0, int32_t edge = 0) {
    return DrawGlyph(ch.c_str(), color, second, kind, orientation, w, h, 0, smooth, edge, x, y, background,
                     layer.node());
  }
};

TEST_F(GlyphTest, GradientCornersStayOnTheirScreenCornersWhenTheGlyphTurns) {
  const int32_t mid = 0x80007F;  // per channel red + (blue - red) / 2
  const int32_t expected[9][4] = {{RED, RED, RED, RED},   {RED, RED, BLUE, BLUE},   {BLUE, BLUE, RED, RED},
                                  {RED, BLUE, RED, BLUE}, {BLUE, RED, BLUE, RED},   {RED, mid, mid, BLUE},
                                  {mid, RED, BLUE, mid},  {BLUE, mid, mid, RED},    {mid, BLUE, RED, mid}};
  const std::string full = Sjis("あ");
  for (int kind = 0; kind <= 8; ++kind) {
    int32_t corners[4];
    ComputeGradientCorners(kind, 0, RED, BLUE, corners);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(corners[c], expected[kind][c]) << "kind " << kind;
    for (int orientation = 0; orientation <= 8; ++orientation) {
      TextLayer layer(8, 8);
      Draw(full, layer, 0, 0, 8, 8, 0, 0, RED, BLUE, kind, orientation);
      const uint32_t screen[4] = {layer.At(0, 0), layer.At(7, 0), layer.At(0, 7), layer.At(7, 7)};
      for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(screen[c], 0xFF000000u | static_cast<uint32_t>(expected[kind][c]))
            << "kind " << kind << " orientation " << orientation << " corner " << c;
      }
    }
  }
  // Without a second colour the gradient is flat.
  int32_t corners[4];
  ComputeGradientCorners(5, 1, RED, -1, corners);
  for (int32_t c : corners) EXPECT_EQ(c, RED);
  // Rows interpolate in integers: top red, bottom blue, 8 rows.
  TextLayer layer(8, 8);
  Draw(full, layer, 0, 0, 8, 8, 0, 0, RED, BLUE, 1, 0);
  EXPECT_EQ(layer.At(3, 3), 0xFF000000u | ((255 - 255 * 3 / 7) << 16) | (255 * 3 / 7));
}

TEST_F(GlyphTest, OrientationPlacesTheMaskAndTheTurnedCellMustFit) {
  // 'A' inks the left half of its mask; a quarter turn puts it on top.
  TextLayer layer(8, 8);
  Draw("A", layer, 0, 0, 8, 8, 0, 1, GREEN, -1, 0, 1);
  EXPECT_EQ(layer.At(3, 3), 0xFF00FF00u);
  EXPECT_EQ(layer.At(3, 4), 0u);
  layer.Fill(0);
  Draw("A", layer, 0, 0, 8, 8, 0, 1, GREEN, -1, 0, 3);
  EXPECT_EQ(layer.At(3, 3), 0u);
  EXPECT_EQ(layer.At(3, 4), 0xFF00FF00u);
  layer.Fill(0);
  Draw("A", layer, 0, 0, 8, 8, 0, 1, GREEN, -1, 0, 2);
  EXPECT_EQ(layer.At(3, 3), 0u);
  EXPECT_EQ(layer.At(4, 3), 0xFF00FF00u);

  // A 10 x 20 cell fits upright at (15, 0) of a 30 x 30 layer, but turned it
  // would cover 20 columns: it is not drawn at all.
  TextLayer narrow(30, 30);
  const std::string full = Sjis("あ");
  Draw(full, narrow, 15, 0, 10, 20, 0, 0, GREEN, -1, 0, 0);
  EXPECT_GT(narrow.CountNot(0), 0);
  narrow.Fill(0);
  EXPECT_EQ(Draw(full, narrow, 15, 0, 10, 20, 0, 0, GREEN, -1, 0, 1), 10);
  EXPECT_EQ(narrow.CountNot(0), 0);
}

TEST_F(GlyphTest, BackgroundModesOfBothBlits) {
  TextLayer layer(8, 8, 0x12345678);
  // Integer blit: background 0 paints the whole cell, black behind the ink.
  Draw("A", layer, 0, 0, 8, 8, 0, 0);
  EXPECT_EQ(layer.At(3, 5), 0xFF00FF00u);
  EXPECT_EQ(layer.At(4, 5), 0xFF000000u);
  EXPECT_EQ(layer.mRecord.mHasAlpha, 1);
  // Background 1: only the ink.
  layer.Fill(0x12345678);
  Draw("A", layer, 0, 0, 8, 8, 0, 1);
  EXPECT_EQ(layer.At(3, 5), 0xFF00FF00u);
  EXPECT_EQ(layer.At(4, 5), 0x12345678u);
  // Smooth, background 0: uncovered pixels become transparent in the colour.
  layer.Fill(0x12345678);
  Draw("A", layer, 0, 0, 8, 8, 1, 0);
  EXPECT_EQ(layer.At(3, 5), 0xFF00FF00u);
  EXPECT_EQ(layer.At(4, 5), 0x0000FF00u);
  // Smooth, background 1: blended over the pixel. '|' covers half of the
  // first column's samples (8 of 16, alpha 144); the next column has none
  // and still nudges the colour by (s - c) / (A + 1).
  layer.Fill(0x80402010);
  Draw("|", layer, 0, 0, 8, 8, 1, 1);
  EXPECT_EQ(layer.At(0, 0), 0xC812C005u);
  EXPECT_EQ(layer.At(1, 0), 0x80402110u);
}

TEST_F(GlyphTest, OutlineAndShadowPasses) {
  // Shadow (edge 12): three passes 2 pixels right, down and diagonally,
  // none at the pen.
  TextLayer layer(24, 24);
  const std::string full = Sjis("あ");
  Draw(full, layer, 10, 10, 4, 4, 0, 1, GREEN, -1, 0, 0, 12);
  EXPECT_EQ(layer.CountNot(0), 32);
  EXPECT_EQ(layer.At(10, 10), 0u);
  EXPECT_EQ(layer.At(12, 10), 0xFF00FF00u);
  EXPECT_EQ(layer.At(10, 12), 0xFF00FF00u);
  EXPECT_EQ(layer.At(15, 15), 0xFF00FF00u);
  // Outline (edge 3) with opaque cells: each pass paints its cell's black
  // over what earlier passes inked, so the order shows. Right column first,
  // then the middle, then the left; top to bottom in each.
  layer.Fill(0);
  Draw("A", layer, 10, 10, 4, 4, 0, 0, GREEN, -1, 0, 0, 3);
  const uint32_t ink = 0xFF00FF00u;
  const uint32_t black = 0xFF000000u;
  EXPECT_EQ(layer.At(14, 7), ink);    // first pass (13, 7), untouched since
  EXPECT_EQ(layer.At(13, 7), black);  // (10, 7) came later
  EXPECT_EQ(layer.At(14, 13), ink);   // (13, 13)
  EXPECT_EQ(layer.At(13, 13), black); // (10, 13) after (13, 13)
  EXPECT_EQ(layer.At(10, 13), black); // (7, 13) last
  EXPECT_EQ(layer.At(7, 13), ink);
  EXPECT_EQ(layer.At(12, 10), black); // (10, 10) after (13, 10)
}

TEST_F(GlyphTest, CellsCrossingTheEdgeAreNotDrawnButAdvance) {
  TextLayer layer(40, 30);
  const std::string full = Sjis("あ");
  EXPECT_EQ(Draw(full, layer, 40 - 19, 0, 20, 20, 1, 0), 20);
  EXPECT_EQ(Draw(full, layer, 0, 30 - 19, 20, 20, 1, 0), 20);
  EXPECT_EQ(Draw("A", layer, -1, 0, 20, 20, 1, 0), 10);
  EXPECT_EQ(layer.CountNot(0), 0);
  Draw(full, layer, 20, 10, 20, 20, 1, 0);
  EXPECT_EQ(layer.CountNot(0), 400);
  // No pixels, no layer, cells below 2 x 2: nothing drawn, the pen still moves.
  TextLayer empty(4, 4);
  FreePixelBuffer(empty.mRecord.mPixels);
  empty.mRecord.mPixels = nullptr;
  EXPECT_EQ(Draw(full, empty, 0, 0, 4, 4, 1, 0), 4);
  EXPECT_EQ(DrawGlyph(full.c_str(), GREEN, -1, 0, 0, 4, 4, 0, 1, 0, 0, 0, 0, nullptr), 4);
  layer.Fill(0);
  EXPECT_EQ(Draw(full, layer, 0, 0, 1, 20, 1, 0), 1);
  EXPECT_EQ(Draw(full, layer, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(layer.CountNot(0), 0);
  // A flat, wide cell (the mask row divisor would be 0) draws without fault.
  TextLayer wide(300, 4);
  Draw(full, wide, 0, 0, 256, 2, 1, 0);
  Draw(full, wide, 0, 0, 256, 2, 0, 0);
  EXPECT_EQ(wide.At(255, 1), 0xFF00FF00u);
  // Edge passes of text placed at the ends of the coordinate range stay
  // there (the sanitizer build sees any overflow): nothing drawn.
  layer.Fill(0);
  for (const int32_t edge : {10, 12})
    for (const int32_t at : {INT32_MAX, INT32_MIN}) {
      EXPECT_EQ(Draw(full, layer, at, at, 20, 20, 1, 0, GREEN, -1, 0, 0, edge), 20);
      EXPECT_EQ(Draw(full, layer, at, at, 20, 20, 0, 0, GREEN, -1, 0, 0, edge), 20);
    }
  EXPECT_EQ(layer.CountNot(0), 0);
}

TEST_F(GlyphTest, AdvancesByPitch) {
  struct Case {
    int32_t mFace;
    const char* mChar;
    uint8_t mSmooth;
    int32_t mWidth, mHeight;
    int32_t mAdvance, mSecond;
  };
  const Case cases[] = {
      {0, "A", 1, 20, 20, 10, 20},  {0, "あ", 1, 20, 20, 20, 20}, {0, " ", 0, 20, 20, 10, 20},
      {0, "あ", 0, 21, 9, 21, 9},   {1, "A", 1, 20, 20, 13, 20},  {1, "A", 0, 16, 16, 11, 16},
      {1, "あ", 1, 20, 20, 20, 20}, {1, "あ", 1, 20, 10, 20, 10}, {1, "|", 1, 20, 20, 4, 20},
      {1, " ", 1, 20, 20, 4, 4},     {1, " ", 0, 2, 2, 2, 2},     {2, "あ", 1, 20, 20, 4, 4},
      {2, "A", 1, 3, 2, 3, 2},
  };
  for (const Case& c : cases) {
    g_FontSlots[0].mFontIndex = c.mFace;
    const GlyphMetrics m = RasterizeGlyph(Sjis(c.mChar).c_str(), c.mWidth, c.mHeight, 0, c.mSmooth);
    EXPECT_EQ(m.mAdvance, c.mAdvance) << c.mFace << " " << c.mChar << " w" << c.mWidth;
    EXPECT_EQ(m.mSecond, c.mSecond) << c.mFace << " " << c.mChar << " w" << c.mWidth;
  }
}

TEST_F(GlyphTest, GlyphCacheAndSlotFonts) {
  ResetGlyphCacheStats();
  const std::string a = Sjis("あ");
  RasterizeGlyph(a.c_str(), 24, 24, 0, 1);
  RasterizeGlyph(a.c_str(), 24, 24, 0, 1);
  RasterizeGlyph("A", 24, 24, 0, 1);
  EXPECT_EQ(GetGlyphCacheStats().mHits, 1u);
  EXPECT_EQ(GetGlyphCacheStats().mMisses, 2u);
  // Smooth glyphs are rendered at four times the width.
  ASSERT_EQ(test::BoxOpenHeights().size(), 1u);
  EXPECT_EQ(test::BoxOpenHeights()[0], 96);
  // Another size makes the font again and starts an empty cache.
  RasterizeGlyph(a.c_str(), 24, 24, 0, 0);
  EXPECT_EQ(test::BoxOpenHeights().back(), 24);
  EXPECT_EQ(GetGlyphCacheStats().mMisses, 3u);
  EXPECT_EQ(CreateSlotFont(24, 24, 0, 24, GlyphMaskSide(24)), 0);
  EXPECT_EQ(GlyphMaskSide(20), 128);
  // More glyphs than the cache holds: it starts again, and what it gives
  // back is still right.
  g_FontSlots[0].mFontIndex = 1;
  for (int k = 0; k < 1500; ++k) {
    const char ch[3] = {static_cast<char>(0x88 + k / 180), static_cast<char>(0x40 + k % 180), 0};
    ASSERT_EQ(RasterizeGlyph(ch, 24, 24, 0, 1).mAdvance, 24);
    ASSERT_EQ(RasterizeGlyph("|", 24, 24, 0, 1).mAdvance, 4);
  }
  // A bold glyph comes from a bold font and reads its own metrics.
  g_FontSlots[0].mFontIndex = 1;
  EXPECT_EQ(RasterizeGlyph("A", 20, 20, 1, 1).mAdvance, 14);
  EXPECT_EQ(RasterizeGlyph("A", 20, 20, 0, 1).mAdvance, 13);
}

TEST_F(GlyphTest, AFontThatCannotBeOpenedDrawsNothing) {
  test::BoxOpenFails() = true;
  TextLayer layer(40, 40);
  EXPECT_EQ(DrawGlyph("A", GREEN, -1, 0, 0, 20, 20, 0, 1, 0, 0, 0, 0, layer.node()), 0);
  EXPECT_EQ(layer.CountNot(0), 0);
  EXPECT_EQ(test::ReportedCodes(), Codes{102040});
  EXPECT_NE(g_Ending.load(), 0);
}

TEST_F(GlyphTest, TheFontListAndItsDefaults) {
  EXPECT_EQ(GetInstalledFontCount(), 3);
  EXPECT_STREQ(GetInstalledFontName(1), "BoxProp");
  EXPECT_EQ(GetInstalledFontScriptFlag(0), 0);
  EXPECT_EQ(GetInstalledFontScriptFlag(2), 1);
  EXPECT_STREQ(GetInstalledFontName(3), "");
  // Pitch classes: fixed 0, proportional 1, the rest 255.
  SelectFontSlot(0);
  const uint8_t pitch[3] = {0, 1, 255};
  for (int32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(SetSlotFontIndex(i), 1);
    EXPECT_EQ(GetSlotFontPitch(), pitch[i]);
  }
  EXPECT_EQ(SetSlotFontIndex(3), 0);
  EXPECT_EQ(SetSlotFontByName("BoxProp"), 1);
  EXPECT_EQ(GetSlotFontIndex(), 1);
  EXPECT_EQ(SetSlotFontByName("boxprop"), 0);
  EXPECT_FALSE(SelectFontSlot(8));
  EXPECT_FALSE(SelectFontSlot(-1));
  EXPECT_EQ(g_CurrentFontSlot, 0);
  // Without any of the default faces every slot starts on the first entry.
  InitFontList();
  EXPECT_EQ(g_FontSlots[5].mFontIndex, 0);
  EXPECT_EQ(g_FontSlots[5].mSecondColor, 0xFFFFFF);
  EXPECT_EQ(g_FontSlots[5].mGradientKind, 1);
}

// ---- commands 27 and 28 ----

constexpr uint16_t INT_VAR = 1000;
constexpr uint16_t TEXT_VAR = 1001;

using fx::Num;
using fx::Str;

class TextStyleCommandTest : public GlyphTest {
 protected:
  void SetUp() override {
    GlyphTest::SetUp();
    test::LoadCommandDefs(fx::DefaultCommandDefs());
    BindTextStyleCommands();
    std::memset(g_CommandSwitches, 1, sizeof g_CommandSwitches);
    ASSERT_EQ(CreateVariableTable(1100), 0);
    ASSERT_EQ(InitIntVariable(INT_VAR, 0), 0);
    ASSERT_EQ(InitStringVariable(TEXT_VAR, "", 0), 0);
    ASSERT_EQ(CreateMessageTextState(), 0);
  }
  int32_t Run(uint8_t command, std::vector<fx::ArgDesc> args) {
    fx::ScriptBuilder script;
    script.Command(command, std::move(args));
    mTask = std::make_unique<test::ScriptTask>();
    if (!mTask->Load(script)) return -100;
    return mTask->Run(0);
  }
  int32_t Set(std::vector<fx::ArgDesc> args) { return Run(CMD_TEXT_STYLE_SET, std::move(args)); }
  int64_t Info(std::vector<fx::ArgDesc> args) {
    args.push_back(fx::ExprArg(18, fx::Expr().Ref(fx::SIGIL_INT, INT_VAR)));
    EXPECT_EQ(Run(CMD_TEXT_STYLE_INFO, std::move(args)), 0);
    return GetIntElement(INT_VAR, 0);
  }
  std::string InfoText(std::vector<fx::ArgDesc> args) {
    args.push_back(fx::ExprArg(18, fx::Expr().Ref(fx::SIGIL_STRING, TEXT_VAR)));
    EXPECT_EQ(Run(CMD_TEXT_STYLE_INFO, std::move(args)), 0);
    const char* text = GetStringElement(TEXT_VAR, 0);
    return text ? text : "";
  }
  std::unique_ptr<test::ScriptTask> mTask;
};

TEST_F(TextStyleCommandTest, FontNumbersAndSlots) {
  EXPECT_EQ(Set({Num(1, 2)}), 0);
  EXPECT_EQ(g_FontSlots[0].mFontIndex, 1);
  EXPECT_EQ(Set({Num(1, 0)}), -1);
  EXPECT_EQ(Set({Num(1, 4)}), -1);
  EXPECT_EQ(Set({Num(0, 8), Num(9, 30)}), -1);
  EXPECT_EQ(Set({Num(0, -1)}), -1);
  EXPECT_EQ(test::ReportedCodes(), (Codes{101010, 101240, 101240, 101010}));
  EXPECT_EQ(g_FontSlots[0].mFontIndex, 1);
  // Another slot: set, and the current slot goes back to 0.
  ClearErrorReportLog();
  EXPECT_EQ(Set({Num(0, 3), Num(9, 30), Str(2, "BoxOther")}), 0);
  EXPECT_EQ(g_FontSlots[3].mGlyphWidth, 30);
  EXPECT_EQ(g_FontSlots[3].mFontIndex, 2);
  EXPECT_EQ(g_CurrentFontSlot, 0);
  EXPECT_EQ(g_MessageText->mGlyphWidth, 20);
}

TEST_F(TextStyleCommandTest, OperatorsClampAndSlotZeroIsTheMessageStyle) {
  g_FontSlots[0].mColor = 0xFFFFF0;
  EXPECT_EQ(Set({Num(4, 0x100, ASSIGN_ADD)}), 0);
  EXPECT_EQ(g_FontSlots[0].mColor, 0xFFFFFF);
  EXPECT_EQ(Set({Num(4, 0x1000000, ASSIGN_SUB)}), 0);
  EXPECT_EQ(g_FontSlots[0].mColor, 0);
  EXPECT_EQ(Set({Num(9, 100)}), 0);
  EXPECT_EQ(Set({Num(9, 3, ASSIGN_MUL)}), 0);
  EXPECT_EQ(g_FontSlots[0].mGlyphWidth, 256);
  EXPECT_EQ(Set({Num(9, 0, ASSIGN_DIV)}), 0);
  EXPECT_EQ(g_FontSlots[0].mGlyphWidth, 256);
  EXPECT_EQ(Set({Num(9, 24), Num(10, 26), Num(5, -1), Num(6, 3), Num(7, 2), Num(8, 1), Num(11, 1), Num(3, 0)}),
            0);
  const MessageTextState& m = *g_MessageText;
  EXPECT_EQ(m.mGlyphWidth, 24);
  EXPECT_EQ(m.mGlyphHeight, 26);
  EXPECT_EQ(m.mSecondColor, -1);
  EXPECT_EQ(m.mGradientKind, 3);
  EXPECT_EQ(m.mOrientation, 2);
  EXPECT_EQ(m.mBackground, 1);
  EXPECT_EQ(m.mBold, 1);
  EXPECT_EQ(m.mSmooth, 0);
  EXPECT_EQ(Set({Num(6, 9, ASSIGN_ADD)}), 0);
  EXPECT_EQ(g_FontSlots[0].mGradientKind, 8);

  // Command 28 reads the message style back.
  EXPECT_EQ(Info({Num(8, 1)}), 24);
  EXPECT_EQ(Info({Num(9, 1)}), 26);
  EXPECT_EQ(Info({Num(5, 1)}), 8);
  EXPECT_EQ(Info({Num(4, 1)}), -1);
  EXPECT_EQ(Info({Num(2, 1), Num(8, 1)}), 0);  // the first in the order wins
}

TEST_F(TextStyleCommandTest, StyleInfoOfFontsAndGlyphs) {
  EXPECT_EQ(Info({Num(11, 1)}), 3);
  EXPECT_EQ(InfoText({Num(1, 1), Num(0, 2)}), "BoxProp");
  EXPECT_EQ(InfoText({Num(1, 1)}), "BoxFixed");
  EXPECT_EQ(Info({Num(13, 1), Num(0, 3)}), 1);
  EXPECT_EQ(Info({Num(13, 1), Num(0, 1)}), 0);
  EXPECT_EQ(Info({Num(14, 1), Str(17, "A")}), 10);
  EXPECT_EQ(Info({Num(15, 1), Str(17, "A")}), 20);
  EXPECT_EQ(Info({Num(14, 1)}), 0);
  EXPECT_EQ(Info({Num(12, 1)}), 0);
  EXPECT_TRUE(test::ReportedCodes().empty());
  {
    std::vector<fx::ArgDesc> args = {Num(1, 1), Num(0, 4), fx::ExprArg(18, fx::Expr().Ref(fx::SIGIL_STRING, TEXT_VAR))};
    EXPECT_EQ(Run(CMD_TEXT_STYLE_INFO, args), -1);
    EXPECT_EQ(test::ReportedCodes(), Codes{101240});
  }
}

}  // namespace
}  // namespace orv
