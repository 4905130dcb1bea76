// The typewriter message text over the box font (fixed pitch, 20 x 20
// cells): delays on the fake clock, click and skip keys, Japanese line
// breaking, page ends, and commands 70, 87, 88, 97 and 101.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/engine_state.h"
#include "display/glyph.h"
#include "display/message_text.h"
#include "display/text_test_support.h"
#include "fixture/commands.h"
#include "fixture/expr.h"
#include "fixture/script.h"
#include "layers/layer_commands.h"
#include "layers/layer_record.h"
#include "platform/clock.h"
#include "runtime/command_table.h"
#include "runtime/errors.h"
#include "runtime/interp_harness.h"
#include "runtime/sysvars.h"
#include "runtime/tree.h"
#include "runtime/variables.h"
#include "shell/input.h"
#include "shell/window.h"

namespace orv {
namespace {

namespace fx = orv::fixture;
using test::Sjis;
using test::TextLayer;
using Codes = std::vector<uint32_t>;

constexpr uint16_t INT_VAR = 1000;
constexpr int32_t KEY_LEFT = 1;
constexpr int32_t KEY_CTRL = 17;

using fx::Num;
fx::ArgDesc Raw(const std::string& bytes) {
  return fx::ExprArg(0, std::vector<uint8_t>(bytes.begin(), bytes.end()), 1);
}

class MessageTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::UseBoxFont(0);
    test::LoadCommandDefs(fx::DefaultCommandDefs());
    BindMessageTextCommands();
    std::memset(g_CommandSwitches, 1, sizeof g_CommandSwitches);
    ASSERT_EQ(CreateVariableTable(1100), 0);
    ASSERT_EQ(InitIntVariable(INT_VAR, 0), 0);
    ASSERT_EQ(CreateMessageTextState(), 0);
    g_MessageText->mTextLayer = mLayer.node();
    PlatformUseFakeClock(true, 1000);
  }
  MessageTextState& M() { return *g_MessageText; }

  int32_t Run(uint8_t command, std::vector<fx::ArgDesc> args) {
    fx::ScriptBuilder script;
    script.Command(command, std::move(args));
    mTask = std::make_unique<test::ScriptTask>();
    if (!mTask->Load(script)) return -100;
    const int32_t r = mTask->Run(0);
    if (mTask->mTask.mTextWait) mWaiter.mTextWait = 1;
    return r;
  }
  void Append(const char* utf8) { ASSERT_EQ(Run(CMD_TEXT_APPEND, {Raw(Sjis(utf8))}), 0); }
  void End() { ASSERT_EQ(Run(CMD_TEXT_END, {}), -1); }
  void Settings(std::vector<fx::ArgDesc> args) { ASSERT_EQ(Run(CMD_TEXT_SETTINGS, std::move(args)), 0); }
  // One pass of the task runner over the waiting task.
  void Progress() { ProgressMessageText(&mWaiter); }
  void Advance(uint32_t ms) { PlatformAdvanceFakeClock(ms); }
  std::string CodeString() {
    char buffer[EXPR_TEXT_BUFFER_FOR_TEST];
    GetMessageTextBuffer(113, buffer, sizeof buffer);
    return buffer;
  }
  static constexpr int EXPR_TEXT_BUFFER_FOR_TEST = 4096;

  TextLayer mLayer{400, 100};
  TaskContext mWaiter;
  std::unique_ptr<test::ScriptTask> mTask;
};

TEST_F(MessageTextTest, DelaysFirstCharacterAtOnceHalfForOneByteAndLateFramesCatchUp) {
  Settings({Num(10, 40)});
  Append("あいAう");
  End();
  EXPECT_EQ(CodeString(), "2212CRPE");
  ASSERT_EQ(mWaiter.mTextWait, 1);
  Progress();
  EXPECT_EQ(M().mPenX, 20);  // the first character at once
  Advance(39);
  Progress();
  EXPECT_EQ(M().mPenX, 20);
  Advance(1);
  Progress();
  EXPECT_EQ(M().mPenX, 40);
  Advance(19);  // a one-byte character waits half
  Progress();
  EXPECT_EQ(M().mPenX, 40);
  Advance(1);
  Progress();
  EXPECT_EQ(M().mPenX, 50);
  Advance(40);
  Progress();
  EXPECT_EQ(M().mPenX, 70);
  EXPECT_EQ(M().mWaitingForClick, 1);
  EXPECT_EQ(mWaiter.mTextWait, 1);

  // A new message: a frame 200 ms late draws five characters at once, since
  // the timer base moves by each delay, not to the present.
  // The click passes the wait; the line, page and end codes follow at the
  // next pass.
  g_KeyCounters[KEY_LEFT] = 1;
  Progress();
  g_KeyCounters[KEY_LEFT] = 0;
  EXPECT_EQ(mWaiter.mTextWait, 1);
  Progress();
  EXPECT_EQ(mWaiter.mTextWait, 0);
  EXPECT_EQ(M().mPenX, 0);
  Append("かきくけこさしす");
  End();
  Progress();
  EXPECT_EQ(M().mPenX, 20);
  Advance(200);
  Progress();
  EXPECT_EQ(M().mPenX, 120);
  Advance(39);
  Progress();
  EXPECT_EQ(M().mPenX, 120);
}

TEST_F(MessageTextTest, AdvanceKeysActOnTheFrameTheyGoDownSkipKeysWhileHeld) {
  Settings({Num(10, 1000)});
  Append("あいう");
  End();
  Progress();
  EXPECT_EQ(M().mPenX, 20);
  // A click while characters appear shows the rest up to the click code.
  g_KeyCounters[KEY_LEFT] = 1;
  Progress();
  g_KeyCounters[KEY_LEFT] = 2;
  Progress();
  EXPECT_EQ(M().mPenX, 60);
  EXPECT_EQ(M().mWaitingForClick, 1);
  // A held button does not pass the wait; a new press does; then the line,
  // page (the layer is cleared) and end codes finish the message.
  Progress();
  EXPECT_EQ(M().mWaitingForClick, 1);
  EXPECT_GT(mLayer.CountNot(0), 0);
  g_KeyCounters[KEY_LEFT] = 1;
  Progress();
  EXPECT_EQ(M().mWaitingForClick, 0);
  g_KeyCounters[KEY_LEFT] = 2;
  Progress();
  EXPECT_EQ(mWaiter.mTextWait, 0);
  EXPECT_EQ(mLayer.CountNot(0), 0);
  EXPECT_EQ(M().mPenX, 0);
  EXPECT_EQ(M().mPenY, 0);
  EXPECT_EQ(M().mCodeCount, 0);
  g_KeyCounters[KEY_LEFT] = 0;

  // Holding Ctrl runs through the click waits without stopping.
  Append("あ");
  ASSERT_EQ(Run(CMD_TEXT_SETTINGS, {Num(15, 1)}), -1);
  Append("い");
  End();
  EXPECT_EQ(CodeString(), "2C2CRPE");
  g_KeyCounters[KEY_CTRL] = 5;
  for (int frame = 0; frame < 3; ++frame) Progress();
  EXPECT_EQ(mWaiter.mTextWait, 0);
  g_KeyCounters[KEY_CTRL] = 0;

  // Keys set to 0 are none; the Enter key default is replaced.
  Settings({Num(2, 0), Num(3, 32), Num(6, 0)});
  EXPECT_EQ(g_TextAdvanceKeys[0], TEXT_KEY_NONE);
  EXPECT_EQ(g_TextAdvanceKeys[1], 32);
  EXPECT_EQ(g_TextSkipKeys[0], TEXT_KEY_NONE);
  Append("あ");
  End();
  Progress();
  g_KeyCounters[KEY_LEFT] = 1;
  g_KeyCounters[KEY_CTRL] = 3;
  Progress();
  EXPECT_EQ(M().mWaitingForClick, 1);
  g_KeyCounters[32] = 1;
  Progress();
  EXPECT_EQ(M().mWaitingForClick, 0);
}

TEST_F(MessageTextTest, LineBreakingNearTheLineEnd) {
  // 100 x 100 layer, 20-pixel cells: the last cell starts at x >= 58, the
  // last four cells at x >= 18, and x >= 78 leaves no room.
  TextLayer layer(100, 100);
  M().mTextLayer = layer.node();
  struct Case {
    int32_t mPenX;
    const char* mText;
    int32_t mEndX, mEndY;
  };
  const Case cases[] = {
      {58, "っ", 78, 0},   // a small kana may hang in the last cell
      {58, "。", 78, 0},
      {58, "あ", 20, 20},  // anything else starts the next line
      {58, "A", 10, 20},   // so does a one-byte character there
      {78, "っ", 20, 20},  // no room at all
      {18, "「", 20, 20},  // an opening bracket never stands in the last four cells
      {18, "（", 20, 20},
      {18, "あ", 38, 0},
      {38, "！？", 78, 0},  // the pair stays together
      {38, "！あ", 20, 20},
      {38, "！A", 10, 20},  // a one-byte character in the last cell
  };
  for (const Case& c : cases) {
    M().mFinished = 1;
    ResetMessageText();
    M().mPenX = c.mPenX;
    M().mPenY = 0;
    Append(c.mText);
    g_TextInstant = 1;
    StepMessageText();
    EXPECT_EQ(M().mPenX, c.mEndX) << c.mPenX << " " << c.mText;
    EXPECT_EQ(M().mPenY, c.mEndY) << c.mPenX << " " << c.mText;
    EXPECT_EQ(M().mCodeReadIndex, M().mCodeCount);
  }
  // The hanging kana was drawn in the last cell.
  layer.Fill(0);
  M().mFinished = 1;
  ResetMessageText();
  M().mPenX = 58;
  M().mPenY = 0;
  Append("っ");
  StepMessageText();
  EXPECT_EQ(layer.At(58, 0), 0xFF000000u | 0xFFFFFF);
  EXPECT_EQ(layer.At(77, 19), 0xFF000000u | 0xFFFFFF);
}

TEST_F(MessageTextTest, APageEndsWhereTheNextLineWouldNotFit) {
  TextLayer layer(100, 50);
  M().mTextLayer = layer.node();
  Settings({Num(17, 0), Num(18, 0), Num(19, 0)});
  Append("あいうえおかきくけ");
  End();
  EXPECT_EQ(CodeString(), "222222222E");
  Progress();
  // Three cells a line, two lines; the rest is skipped and the message ends.
  EXPECT_EQ(mWaiter.mTextWait, 0);
  EXPECT_EQ(M().mPenY, 40);
  EXPECT_EQ(layer.At(40, 20), 0xFFFFFFFFu);
  for (int32_t y = 40; y < 50; ++y)
    for (int32_t x = 0; x < 100; ++x) ASSERT_EQ(layer.At(x, y), 0u) << x << "," << y;
  // The test reads the height stored with the next code: a last character
  // before the end codes (which carry none) still fits where one followed by
  // another character does not.
  layer.Fill(0);
  M().mPenX = 0;
  M().mPenY = 30;
  Append("あい");
  End();
  Progress();
  EXPECT_EQ(layer.CountNot(0), 0);
  M().mPenX = 0;
  M().mPenY = 30;
  Append("あ");
  End();
  Progress();
  EXPECT_EQ(layer.At(0, 30), 0xFFFFFFFFu);
  EXPECT_EQ(layer.At(19, 49), 0xFFFFFFFFu);
  // The same with delays: the skipped characters still wait their turn.
  layer.Fill(0);
  M().mPenX = M().mPenY = 0;
  Settings({Num(10, 10)});
  Append("あいうえおかきくけ");
  End();
  Progress();
  Advance(50);
  Progress();
  EXPECT_EQ(mWaiter.mTextWait, 1);
  Advance(30);
  Progress();
  EXPECT_EQ(mWaiter.mTextWait, 0);
}

TEST_F(MessageTextTest, CommandsSetAndReadTheSettings) {
  Settings({Num(10, 100000)});
  EXPECT_EQ(M().mDelay, MAX_TEXT_DELAY);
  Settings({Num(10, -5)});
  EXPECT_EQ(M().mDelay, 0);
  // Id 15 with display on yields at once; later ids are not applied.
  EXPECT_EQ(Run(CMD_TEXT_SETTINGS, {Num(15, 1), Num(17, 0)}), -1);
  EXPECT_EQ(M().mEndNewLine, 1);
  Settings({Num(1, 0), Num(15, 1), Num(17, 0), Num(11, 2), Num(12, 1), Num(13, 1), Num(14, 1)});
  EXPECT_EQ(M().mEndNewLine, 0);
  EXPECT_EQ(CodeString(), "CCPrp");
  EXPECT_EQ(M().mHeights[2], 20);
  Settings({Num(16, 1)});
  EXPECT_EQ(CodeString(), "");

  auto info = [&](uint8_t id) {
    EXPECT_EQ(Run(CMD_TEXT_INFO, {Num(id, 1), fx::ExprArg(8, fx::Expr().Ref(fx::SIGIL_INT, INT_VAR))}), 0);
    return GetIntElement(INT_VAR, 0);
  };
  M().mPenX = 33;
  M().mPenY = 44;
  EXPECT_EQ(info(1), 0);
  EXPECT_EQ(info(2), 33);
  EXPECT_EQ(info(3), 44);
  EXPECT_EQ(info(5), 0);
  EXPECT_EQ(info(6), 1);

  // Display off: command 70 lets the task go on at the next pass.
  Append("あ");
  End();
  EXPECT_EQ(M().mFinished, 1);
  Progress();
  EXPECT_EQ(mWaiter.mTextWait, 0);
  EXPECT_EQ(M().mCodeCount, 0);
  EXPECT_EQ(mLayer.CountNot(0), 0);
}

TEST_F(MessageTextTest, TextLayerByPath) {
  WindowRecord main;
  main.mGameWidth = 64;
  main.mGameHeight = 48;
  g_WindowRecords[0] = &main;
  FillPathSpecialChars();
  CreateObjectTrees();
  NamedNode* screen = FindNodeByPath(g_LayerTreeRoot, "W0", FIND_FOLDER);
  ASSERT_NE(screen, nullptr);
  main.mRootLayer = screen;
  fx::ScriptBuilder make;
  make.Command(CMD_LAYER_SET, {fx::ExprArg(0, fx::TextExpr("msg"), 3), Num(6, 1), fx::ExprArg(33, fx::TextExpr(""), 3)});
  BindLayerCommands();
  test::ScriptTask maker;
  ASSERT_TRUE(maker.Load(make));
  ASSERT_EQ(maker.Run(0), 0);
  NamedNode* node = FindNodeByPath(g_LayerTreeRoot, "W0/msg", FIND_LEAF);
  ASSERT_NE(node, nullptr);

  EXPECT_EQ(Run(CMD_TEXT_SETTINGS, {fx::ExprArg(0, fx::TextExpr("nothing"), 3)}), -1);
  EXPECT_EQ(test::ReportedCodes(), Codes{101250});
  Settings({fx::ExprArg(0, fx::TextExpr("msg"), 3)});
  EXPECT_EQ(M().mTextLayer, node);
  EXPECT_EQ(static_cast<LayerRecord*>(node->mPayload)->mIsTextLayer, 1);
  FreeLayerNode(node);
  EXPECT_EQ(M().mTextLayer, nullptr);
  DestroyObjectTrees();
  g_WindowRecords[0] = nullptr;
}

// A message whose text layer is deleted while it shows ends at the next
// pass, whether it was typing or at a click wait, with or without the skip
// key held, and its task goes on.
TEST_F(MessageTextTest, AMessageWithoutItsTextLayerEnds) {
  struct Case {
    bool atClick;
    bool skipHeld;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(testing::Message() << "at click " << c.atClick << ", skip held " << c.skipHeld);
    M().mTextLayer = mLayer.node();
    Settings({Num(10, 1000)});
    Append("あいう");
    End();
    Progress();
    if (c.atClick) {
      g_KeyCounters[KEY_LEFT] = 1;
      Progress();
      g_KeyCounters[KEY_LEFT] = 2;
      Progress();
      g_KeyCounters[KEY_LEFT] = 0;
      ASSERT_EQ(M().mWaitingForClick, 1);
    }
    ASSERT_EQ(mWaiter.mTextWait, 1);
    M().mTextLayer = nullptr;
    g_KeyCounters[KEY_CTRL] = c.skipHeld ? 3 : 0;
    Progress();
    g_KeyCounters[KEY_CTRL] = 0;
    EXPECT_EQ(mWaiter.mTextWait, 0);
    EXPECT_EQ(M().mCodeCount, 0);
    EXPECT_EQ(M().mWaitingForClick, 0);
  }
}

TEST_F(MessageTextTest, AppendedValuesAndTheirLimits) {
  ASSERT_EQ(Run(CMD_TEXT_APPEND_VALUE, {fx::ExprArg(0, fx::RealExpr(1.5), 2)}), 0);
  ASSERT_EQ(Run(CMD_TEXT_APPEND_VALUE, {fx::ExprArg(0, fx::IntExpr(-42), 1)}), 0);
  ASSERT_EQ(Run(CMD_TEXT_APPEND_VALUE, {fx::ExprArg(0, fx::TextExpr("a\t" + Sjis("あ") + "\xB1"), 3)}), 0);
  char text[4096];
  GetMessageTextBuffer(112, text, sizeof text);
  EXPECT_EQ(std::string(text), "1.500000-42a " + Sjis("あ") + " ");
  EXPECT_EQ(CodeString(), "111111111111121");
  // Command 97 keeps a half-width katakana byte; a lone lead byte at the end
  // is one one-byte character.
  ASSERT_EQ(Run(CMD_TEXT_APPEND, {Raw("\xB1")}), 0);
  ASSERT_EQ(Run(CMD_TEXT_APPEND, {Raw("x\x82")}), 0);
  GetMessageTextBuffer(112, text, sizeof text);
  EXPECT_EQ(std::string(text).substr(std::string(text).size() - 3), "\xB1x\x82");
  EXPECT_EQ(CodeString().substr(CodeString().size() - 3), "111");

  // Limits: the whole text, and a value longer than 1024 bytes.
  EXPECT_EQ(Run(CMD_TEXT_APPEND_VALUE, {fx::ExprArg(0, fx::TextExpr(std::string(1025, 'x')), 3)}), -1);
  EXPECT_EQ(test::ReportedCodes(), Codes{102030});
  const int32_t before = M().mTextLength;
  EXPECT_EQ(Run(CMD_TEXT_APPEND, {Raw(std::string(8191 - before, 'y'))}), -1);
  EXPECT_EQ(M().mTextLength, before);
  ASSERT_EQ(Run(CMD_TEXT_APPEND, {Raw(std::string(8190 - before, 'y'))}), 0);
  EXPECT_EQ(M().mTextLength, 8190);
  EXPECT_EQ(test::ReportedCodes(), (Codes{102030, 102000}));
}

TEST_F(MessageTextTest, FullArraysTakeNoMoreAndBadCodesStopTheStep) {
  for (int i = 0; i < MESSAGE_TEXT_ENTRIES + 5; ++i) ASSERT_EQ(Run(CMD_TEXT_SETTINGS, {Num(11, 1)}), 0);
  EXPECT_EQ(M().mCodeCount, MESSAGE_TEXT_ENTRIES);
  EXPECT_EQ(M().mCodes[MESSAGE_TEXT_ENTRIES], 0);
  End();
  EXPECT_EQ(M().mCodeCount, MESSAGE_TEXT_ENTRIES);
  g_TextInstant = 1;
  Progress();
  EXPECT_EQ(mWaiter.mTextWait, 0);
  EXPECT_EQ(M().mPenY, 20 * MESSAGE_TEXT_ENTRIES);

  // A code string written through the system variable with an unknown code.
  M().mPenY = 0;
  Append("ab");
  ASSERT_EQ(SetSystemString(113, "1X", 2), 0);
  End();
  Progress();
  EXPECT_EQ(test::ReportedCodes(), Codes{900010});
  EXPECT_EQ(M().mCodeReadIndex, 1);
  char codes[4096];
  ASSERT_EQ(GetSystemString(113, 0, codes), 0);
  EXPECT_EQ(std::string(codes), "1XCRPE");
}

}  // namespace
}  // namespace orv
