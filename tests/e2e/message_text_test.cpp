#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/message_text.h"
#include "e2e/harness.h"
#include "fixture/expr.h"
#include "fixture/game.h"
#include "layers/layer_record.h"
#include "platform/clock.h"
#include "platform/font.h"
#include "platform/text.h"
#include "runtime/command_table.h"
#include "runtime/tree.h"
#include "shell/input.h"

namespace orv::e2e {
namespace {

using fixture::ExprArg;
using fixture::IntExpr;
using fixture::TextExpr;

constexpr uint16_t MARKER = 1000;  // set once the message has been clicked away
constexpr int32_t CELL = 24;
constexpr int32_t DELAY = 50;

using fixture::Num;

// A game that types "あいうAB" into a 320 x 120 text layer at 50 ms a
// two-byte character in 24-pixel cells of the default face, waits for the
// click, then marks that it went on.
fixture::GameBuilder MessageGame(const std::string& text) {
  fixture::GameBuilder game;
  game.Settings().mTitle = "message";
  game.Settings().mWidth = 320;
  game.Settings().mHeight = 240;
  game.Declare(fixture::IntDecl(MARKER, 0));
  fixture::ScriptBuilder& s = game.Script(0);
  s.Label("SYSTEM_START");
  s.Command(CMD_LAYER_SET, {ExprArg(0, TextExpr("msg"), 3), Num(6, 10), ExprArg(33, TextExpr(""), 3), Num(7, 320),
                            Num(8, 120), Num(2, 1)});
  // The message starts on a fresh page: the page code clears the layer.
  s.Command(CMD_TEXT_SETTINGS, {ExprArg(0, TextExpr("msg"), 3), Num(10, DELAY), Num(12, 1)});
  s.Command(CMD_TEXT_STYLE_SET, {Num(9, CELL), Num(10, CELL), Num(6, 0), Num(4, 0xFFFFFF)});
  s.Command(CMD_TEXT_APPEND, {ExprArg(0, std::vector<uint8_t>(text.begin(), text.end()), 1)});
  s.Command(CMD_TEXT_END, {});
  s.Command(CMD_ASSIGN, {ExprArg(0, fixture::VarExpr(fixture::SIGIL_INT, MARKER), 1), ExprArg(1, IntExpr(1))});
  s.Label("idle");
  s.Command(CMD_WAIT, {Num(0, 1)});
  s.Command(CMD_JUMP, {ExprArg(0, TextExpr("idle"), 3)});
  return game;
}

const LayerRecord* TextLayer() {
  const NamedNode* node = g_MessageText ? g_MessageText->mTextLayer : nullptr;
  return node ? static_cast<const LayerRecord*>(node->mPayload) : nullptr;
}

// Ink (alpha above 0) lies exactly in the cells drawn so far: each of them
// has some, and no pixel outside them has any.
void ExpectInkInCells(const LayerRecord* layer, const std::vector<int32_t>& cellX) {
  ASSERT_NE(layer, nullptr);
  ASSERT_NE(layer->mPixels, nullptr);
  std::vector<int> inkPerCell(cellX.size(), 0);
  for (int32_t y = 0; y < layer->mHeight; ++y) {
    for (int32_t x = 0; x < layer->mWidth; ++x) {
      const uint8_t alpha = layer->mPixels[(static_cast<size_t>(y) * layer->mWidth + x) * 4 + 3];
      if (alpha == 0) continue;
      bool inside = false;
      for (size_t c = 0; c < cellX.size(); ++c) {
        if (y < CELL && x >= cellX[c] && x < cellX[c] + CELL) {
          inside = true;
          ++inkPerCell[c];
        }
      }
      ASSERT_TRUE(inside) << "ink outside the drawn cells at " << x << ", " << y;
    }
  }
  for (size_t c = 0; c < cellX.size(); ++c) EXPECT_GT(inkPerCell[c], 10) << "cell " << c;
}

TEST(MessageText, TypedIntoTheTextLayerAndClickedAway) {
  if (!PlatformHasJapaneseFont()) GTEST_SKIP() << "no Japanese font installed";
  PlatformUseFakeClock(true, 1'000'000);
  const std::string text = Utf8ToCp932("あいう") + "AB";
  const fixture::GameBuilder game = MessageGame(text);
  GameRun run(game, Layout::PACKED);
  ASSERT_EQ(run.Start(), 0) << ::testing::PrintToString(run.ReportCodes());
  // Pen positions of the five cells on a fixed-pitch face.
  const std::vector<int32_t> cells = {0, 24, 48, 72, 84};

  // Frame 1 runs the script up to the end of the message; frame 2 draws the
  // first character at once; later frames follow the clock, a two-byte
  // character per 50 ms.
  ASSERT_EQ(run.RunFrames(1), 1);
  ASSERT_TRUE(run.ReportCodes().empty()) << ::testing::PrintToString(run.ReportCodes());
  EXPECT_EQ(g_MessageText->mCodeCount, 10);
  EXPECT_EQ(g_MessageText->mTextReadPos, 0);
  const uint32_t start = PlatformMillis();
  ASSERT_EQ(run.RunFrames(1), 1);
  EXPECT_EQ(g_MessageText->mTextReadPos, 2);
  ExpectInkInCells(TextLayer(), {cells[0]});
  while (PlatformMillis() - start < 2 * DELAY - 5) ASSERT_EQ(run.RunFrames(1), 1);
  EXPECT_EQ(g_MessageText->mTextReadPos, 4);
  ExpectInkInCells(TextLayer(), {cells[0], cells[1]});

  // Everything, up to the click wait; the script has not gone on.
  run.RunFrames(30);
  EXPECT_EQ(g_MessageText->mWaitingForClick, 1);
  EXPECT_EQ(g_MessageText->mPenX, 96);
  ExpectInkInCells(TextLayer(), cells);
  EXPECT_EQ(run.Int(MARKER), 0);

  // The click: the wait passes, the page code clears the layer, the script
  // goes on.
  g_KeyCounters[1] = 1;
  run.RunFrames(1);
  g_KeyCounters[1] = 2;
  run.RunFrames(2);
  g_KeyCounters[1] = 0;
  EXPECT_EQ(run.Int(MARKER), 1);
  ExpectInkInCells(TextLayer(), {});
  EXPECT_TRUE(run.ReportCodes().empty()) << ::testing::PrintToString(run.ReportCodes());
}

}  // namespace
}  // namespace orv::e2e
