// The message text: commands 97 and 101 append styled characters, 87 and 70
// append control codes, 70 makes the task wait; the task runner then steps the
// typewriter once per pass until the message is shown and its clicks passed.
#include "display/message_text.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/engine_state.h"
#include "common/key_state.h"
#include "common/sjis.h"
#include "display/glyph.h"
#include "layers/compositor.h"
#include "layers/layer_record.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "runtime/args.h"
#include "runtime/command_table.h"
#include "runtime/errors.h"
#include "runtime/expr.h"
#include "runtime/task.h"
#include "runtime/tree.h"
#include "runtime/variables.h"

namespace orv {

namespace {
// The virtual-key codes of the default advance and skip keys.
constexpr int32_t VK_RETURN = 13;
constexpr int32_t VK_CONTROL = 17;

// Holds every setting that ResetMessageTextModule restores. Assigning a default record gives back
// a null state pointer, instant mode off, a zero timer base, the left mouse button and Return as
// advance keys, and Control as the only skip key.
struct MessageTextModule {
  MessageTextState* mMessageText = nullptr;  // owned; made at start-up
  uint8_t mTextInstant = 0;
  uint32_t mTextTimerBase = 0;
  int32_t mTextAdvanceKeys[4] = {KEY_MOUSE_LEFT, VK_RETURN, TEXT_KEY_NONE, TEXT_KEY_NONE};
  int32_t mTextSkipKeys[4] = {VK_CONTROL, TEXT_KEY_NONE, TEXT_KEY_NONE, TEXT_KEY_NONE};
};
MessageTextModule s_module;

}  // namespace

// The exported names are references into s_module, so the whole-record assignment in
// ResetMessageTextModule also resets what other files read through them.
MessageTextState*& g_MessageText = s_module.mMessageText;
uint8_t& g_TextInstant = s_module.mTextInstant;
uint32_t& g_TextTimerBase = s_module.mTextTimerBase;
int32_t (&g_TextAdvanceKeys)[4] = s_module.mTextAdvanceKeys;
int32_t (&g_TextSkipKeys)[4] = s_module.mTextSkipKeys;

namespace {

constexpr uint32_t ERR_TEXT_FULL = 102000;
constexpr uint32_t ERR_VALUE_TOO_LONG = 102030;
constexpr uint32_t ERR_NO_LAYER = 101250;
constexpr uint32_t ERR_BAD_CODE = 900010;
// The longest value text, in bytes after formatting, that CmdTextAppendValue accepts.
constexpr int32_t MAX_VALUE_TEXT = 1024;
// Every array has one entry beyond the last that can be filled: the zero
// after the text and codes, and the entry that the page test reads after
// the last code.
constexpr size_t ARRAY_ENTRIES = MESSAGE_TEXT_ENTRIES + 1;

// Two-byte characters that may stand in a line's last cell, the opening
// brackets, and the pair that stays together, as Shift-JIS codes (lead byte
// x 256 + trail byte), made once.
struct BreakCharacters {
  std::vector<uint16_t> mHanging;
  std::vector<uint16_t> mOpening;
  uint16_t mExclamation = 0;
  uint16_t mQuestion = 0;
};

// Converts one UTF-8 character to code page 932 and packs its two bytes high byte first. A
// character that does not convert to exactly two bytes gives 0.
uint16_t SjisCode(const char* utf8) {
  const std::string s = Utf8ToCp932(utf8);
  return s.size() == 2 ? static_cast<uint16_t>((static_cast<uint8_t>(s[0]) << 8) | static_cast<uint8_t>(s[1])) : 0;
}

const BreakCharacters& Breaks() {
  // The table is built on the first call and kept, so later calls return the same table without
  // converting again.
  static const BreakCharacters table = [] {
    BreakCharacters t;
    for (const char* c : {"ぁ", "ぃ", "ぅ", "ぇ", "ぉ", "ゃ", "ゅ", "ょ", "っ", "ァ", "ィ", "ゥ", "ェ", "ォ", "ャ", "ュ",
                          "ョ", "ッ", "。", "、", "」", "』", "）"}) {
      t.mHanging.push_back(SjisCode(c));
    }
    for (const char* c : {"「", "『", "（"}) t.mOpening.push_back(SjisCode(c));
    t.mExclamation = SjisCode("！");
    t.mQuestion = SjisCode("？");
    return t;
  }();
  return table;
}

void ResetMessageTextModule() {
  // The record is freed before the defaults are restored, so the record's arrays are released
  // rather than left behind by the null pointer.
  FreeMessageTextState();
  s_module = {};
}
EngineResetRegistrar s_reset(&ResetMessageTextModule);

// Only keys 0 to 1022 index g_KeyCounters. TEXT_KEY_NONE, negative values and anything larger are
// skipped, so empty slots never match.
bool KeyUsable(int32_t key) { return key >= 0 && key < TEXT_KEY_NONE; }

bool AnyKeyWentDown(const int32_t keys[4]) {
  for (int i = 0; i < 4; ++i) {
    // A counter of exactly 1 is taken as the key having just gone down, whereas AnyKeyHeld accepts
    // any positive count.
    if (KeyUsable(keys[i]) && g_KeyCounters[keys[i]] == 1) return true;
  }
  return false;
}

bool AnyKeyHeld(const int32_t keys[4]) {
  for (int i = 0; i < 4; ++i) {
    if (KeyUsable(keys[i]) && g_KeyCounters[keys[i]] > 0) return true;
  }
  return false;
}

// Keeps a delay within what an int16_t entry holds: -5 gives 0 and 40000 gives 32767.
int32_t ClampDelay(int64_t d) { return d < 0 ? 0 : (d > MAX_TEXT_DELAY ? MAX_TEXT_DELAY : static_cast<int32_t>(d)); }

// One code with the current style; a full array takes no more.
bool AppendCode(uint8_t code, int32_t width, int32_t height, int32_t delay) {
  MessageTextState& m = *g_MessageText;
  // Once 8192 codes are stored the code is dropped without an error, so the spare entry after them
  // stays free for the terminating zero.
  if (m.mCodeCount < 0 || m.mCodeCount >= MESSAGE_TEXT_ENTRIES) return false;
  const size_t i = static_cast<size_t>(m.mCodeCount);
  m.mCodes[i] = code;
  m.mWidths[i] = static_cast<int16_t>(width);
  m.mHeights[i] = static_cast<int16_t>(height);
  m.mDelays[i] = static_cast<int16_t>(delay);
  m.mColors[i] = m.mColor;
  m.mSecondColors[i] = m.mSecondColor;
  m.mGradientKinds[i] = m.mGradientKind;
  m.mOrientations[i] = m.mOrientation;
  m.mBolds[i] = m.mBold;
  ++m.mCodeCount;
  // Keeps the code array zero-terminated so it can be read as a string through the codes buffer.
  m.mCodes[m.mCodeCount] = 0;
  return true;
}

void AppendControlCode(uint8_t code) {
  const MessageTextState& m = *g_MessageText;
  // Control codes take the current glyph size, so a line code moves the pen down by the glyph
  // height. They carry no delay.
  AppendCode(code, m.mGlyphWidth, m.mGlyphHeight, 0);
}

// Codes appended by command 70 that carry no size.
void AppendBareCode(uint8_t code) { AppendCode(code, 0, 0, 0); }

// Copies text behind the message and appends one code per character (the
// caller has checked the length).
void AppendCharacters(const char* text, size_t n) {
  MessageTextState& m = *g_MessageText;
  std::memcpy(m.mText + m.mTextLength, text, n);
  m.mTextLength += static_cast<int32_t>(n);
  m.mText[m.mTextLength] = 0;
  for (size_t p = 0; p < n;) {
    // Walks the text one Shift-JIS character at a time and gives each character one code, so code
    // index and text read position advance in step while drawing.
    const size_t len = SjisCharLength(text + p, n - p);
    // One-byte characters wait half as long: an mDelay of 30 gives 15 for a one-byte character and
    // 30 for a two-byte one.
    const int32_t delay = len == 2 ? m.mDelay : m.mDelay / 2;
    AppendCode(len == 2 ? TEXT_CODE_DOUBLE : TEXT_CODE_SINGLE, m.mGlyphWidth, m.mGlyphHeight, delay);
    p += len;
  }
}

LayerRecord* TextLayerRecord() {
  // Null when there is no message state, no text layer or no payload.
  NamedNode* node = g_MessageText ? g_MessageText->mTextLayer : nullptr;
  return node ? static_cast<LayerRecord*>(node->mPayload) : nullptr;
}

uint16_t CodeAt(const char* at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(at[0]) << 8) | static_cast<uint8_t>(at[1]));
}

bool IsAnyOf(uint16_t code, const std::vector<uint16_t>& set) {
  for (uint16_t c : set) {
    if (c == code) return true;
  }
  return false;
}

// Draws the character of code index at the text read position with that
// code's style in slot 0, moves pen and read position; returns whether
// anything can have been drawn.
void DrawCodeCharacter(int32_t index) {
  MessageTextState& m = *g_MessageText;
  const size_t i = static_cast<size_t>(index);
  size_t len = m.mCodes[i] == TEXT_CODE_DOUBLE ? 2 : 1;
  // Nothing is drawn once the read position has reached the text end, which is how characters
  // after a full page are passed over.
  if (m.mTextReadPos >= m.mTextLength) return;
  // A double code whose second byte would lie past the text end is drawn as a single byte.
  if (m.mTextReadPos + static_cast<int32_t>(len) > m.mTextLength) len = 1;
  char glyph[3] = {m.mText[m.mTextReadPos], len == 2 ? m.mText[m.mTextReadPos + 1] : '\0', '\0'};
  // Drawing uses font slot 0, and the caller's slot is put back afterwards so the script's
  // selection is unchanged.
  const int32_t previous = g_CurrentFontSlot;
  SelectFontSlot(0);
  const int32_t advance =
      DrawGlyph(glyph, m.mColors[i], m.mSecondColors[i], m.mGradientKinds[i], m.mOrientations[i], m.mWidths[i],
                m.mHeights[i], m.mBolds[i], m.mSmooth, 0, m.mPenX, m.mPenY, m.mBackground, m.mTextLayer);
  SelectFontSlot(previous);
  // The pen moves by the advance that DrawGlyph reports, not by the stored width.
  m.mPenX += advance;
  m.mTextReadPos += static_cast<int32_t>(len);
}

// Passes a click wait: the next step starts timing afresh after the click code.
void PassClick() {
  MessageTextState& m = *g_MessageText;
  m.mWaitingForClick = 0;
  m.mRestartTiming = 1;
  // Moves past the click code, which StepMessageText left unread when it stopped on it.
  ++m.mCodeReadIndex;
}

}  // namespace

// ---- the record ----

int32_t CreateMessageTextState() {
  FreeMessageTextState();
  auto* m = new (std::nothrow) MessageTextState();
  if (!m) return 1;
  // calloc zeroes every array, so text and codes start as empty strings.
  m->mText = static_cast<char*>(std::calloc(ARRAY_ENTRIES, 1));
  m->mCodes = static_cast<uint8_t*>(std::calloc(ARRAY_ENTRIES, 1));
  m->mWidths = static_cast<int16_t*>(std::calloc(ARRAY_ENTRIES, sizeof(int16_t)));
  m->mHeights = static_cast<int16_t*>(std::calloc(ARRAY_ENTRIES, sizeof(int16_t)));
  m->mDelays = static_cast<int16_t*>(std::calloc(ARRAY_ENTRIES, sizeof(int16_t)));
  m->mColors = static_cast<int32_t*>(std::calloc(ARRAY_ENTRIES, sizeof(int32_t)));
  m->mSecondColors = static_cast<int32_t*>(std::calloc(ARRAY_ENTRIES, sizeof(int32_t)));
  m->mGradientKinds = static_cast<uint8_t*>(std::calloc(ARRAY_ENTRIES, 1));
  m->mOrientations = static_cast<uint8_t*>(std::calloc(ARRAY_ENTRIES, 1));
  m->mBolds = static_cast<uint8_t*>(std::calloc(ARRAY_ENTRIES, 1));
  // The pointer is published before the checks so that FreeMessageTextState can release whatever
  // was allocated when one allocation fails.
  g_MessageText = m;
  if (!m->mText || !m->mCodes || !m->mWidths || !m->mHeights || !m->mDelays || !m->mColors || !m->mSecondColors ||
      !m->mGradientKinds || !m->mOrientations || !m->mBolds) {
    FreeMessageTextState();
    return 1;
  }
  // From here on, the task runner reaches ProgressMessageText through this hook.
  g_TaskTextProgressHook = [](TaskContext* task) { ProgressMessageText(task); };
  // This takes effect because a new record starts with mFinished set.
  ResetMessageText();
  return 0;
}

void FreeMessageTextState() {
  MessageTextState* m = g_MessageText;
  if (!m) return;
  g_MessageText = nullptr;
  std::free(m->mText);
  std::free(m->mCodes);
  std::free(m->mWidths);
  std::free(m->mHeights);
  std::free(m->mDelays);
  std::free(m->mColors);
  std::free(m->mSecondColors);
  std::free(m->mGradientKinds);
  std::free(m->mOrientations);
  std::free(m->mBolds);
  delete m;
}

void ResetMessageText() {
  MessageTextState* m = g_MessageText;
  // Only a finished message is cleared. While one is being typed the call does nothing, so callers
  // that want a clear set mFinished first.
  if (!m || !m->mFinished) return;
  m->mFinished = 0;
  m->mTextLength = 0;
  m->mCodeCount = 0;
  m->mTextReadPos = 0;
  m->mCodeReadIndex = 0;
  // The first step after a reset takes a new timer base.
  m->mRestartTiming = 1;
  std::memset(m->mText, 0, ARRAY_ENTRIES);
  std::memset(m->mCodes, 0, ARRAY_ENTRIES);
  std::memset(m->mWidths, 0, ARRAY_ENTRIES * sizeof(int16_t));
  std::memset(m->mHeights, 0, ARRAY_ENTRIES * sizeof(int16_t));
  std::memset(m->mDelays, 0, ARRAY_ENTRIES * sizeof(int16_t));
  std::memset(m->mColors, 0, ARRAY_ENTRIES * sizeof(int32_t));
  std::memset(m->mSecondColors, 0, ARRAY_ENTRIES * sizeof(int32_t));
  std::memset(m->mGradientKinds, 0, ARRAY_ENTRIES);
  std::memset(m->mOrientations, 0, ARRAY_ENTRIES);
  std::memset(m->mBolds, 0, ARRAY_ENTRIES);
}

void ClearMessageTextLayer(NamedNode* node) {
  if (g_MessageText && node && g_MessageText->mTextLayer == node) g_MessageText->mTextLayer = nullptr;
}

int32_t GetMessageTextBuffer(int32_t number, char* buffer, int32_t capacity) {
  if (!buffer || capacity <= 0) return 0;
  buffer[0] = 0;
  if (!g_MessageText) return 0;
  // Number 112 selects the text bytes; any other number selects the codes.
  const char* source = number == 112 ? g_MessageText->mText : reinterpret_cast<const char*>(g_MessageText->mCodes);
  // Copies up to the first zero and at most capacity - 1 bytes, so the terminator always fits: a
  // capacity of 10 over 20 stored bytes gives 9.
  const size_t n = strnlen(source, std::min<size_t>(ARRAY_ENTRIES, static_cast<size_t>(capacity) - 1));
  std::memcpy(buffer, source, n);
  buffer[n] = 0;
  return static_cast<int32_t>(n);
}

void StoreMessageTextBuffer(int32_t number, const char* text, uint32_t length) {
  if (!g_MessageText || !text) return;
  char* target = number == 112 ? g_MessageText->mText : reinterpret_cast<char*>(g_MessageText->mCodes);
  // Only the bytes of the chosen array change. mTextLength, mCodeCount, the read positions and the
  // style arrays keep their values.
  const size_t n = std::min<size_t>(strnlen(text, length), MESSAGE_TEXT_ENTRIES);
  std::memcpy(target, text, n);
  target[n] = 0;
}

// ---- the typewriter ----

int32_t WaitCharacterDelay() {
  MessageTextState& m = *g_MessageText;
  // Instant mode and the first character of a message never wait.
  if (g_TextInstant || m.mTextReadPos == 0) return 0;
  // The stored int16_t is read as unsigned.
  const uint32_t d = static_cast<uint16_t>(m.mDelays[static_cast<size_t>(m.mCodeReadIndex)]);
  const uint32_t elapsed = PlatformMillis() - g_TextTimerBase;
  if (d > elapsed) return -1;
  // The base moves forward by the delay rather than to the current time, so late passes catch up.
  // With delays of 50 and a pass 120 after the base, the first character moves the base by 50 and
  // leaves 70 elapsed, so the second character is drawn in the same pass.
  g_TextTimerBase += d;
  return 0;
}

// Returns -1 when this character has been handled here, either drawn together with a break or
// dropped because the page is full. Returns 0 when the caller should draw it at the pen, possibly
// after a new line.
int32_t BreakMessageLine(NamedNode* layer) {
  MessageTextState& m = *g_MessageText;
  const LayerRecord* record = layer ? static_cast<const LayerRecord*>(layer->mPayload) : nullptr;
  const int64_t W = record ? record->mWidth : 0;
  const int64_t H = record ? record->mHeight : 0;
  const size_t i = static_cast<size_t>(m.mCodeReadIndex);
  const int64_t w = m.mWidths[i];
  auto pageFull = [&]() {
    // The page is full when the pen y, plus the next code's height, plus 2 reaches the layer
    // height. The next height comes from the entry after this one, which is zero past the last
    // code. Moving the read position to the text end makes later draws of this message do nothing.
    if (static_cast<int64_t>(m.mPenY) + m.mHeights[i + 1] + 2 < H) return false;
    m.mTextReadPos = m.mTextLength;
    return true;
  };
  auto newLine = [&]() -> int32_t {
    m.mPenX = 0;
    m.mPenY += m.mHeights[i];
    return pageFull() ? -1 : 0;
  };
  if (pageFull()) return -1;
  const int64_t x = m.mPenX;
  const bool twoByte = m.mCodes[i] == TEXT_CODE_DOUBLE && m.mTextReadPos + 2 <= m.mTextLength;
  const char* at = m.mText + m.mTextReadPos;
  // Example with W = 400 and w = 20: an x of 378 or more forces a new line. An x of 358 to 377 is
  // the last cell, which only a hanging character such as 。 may take. An x of 318 to 357 keeps ！？
  // together and moves an opening bracket to the next line.
  if (x + w + 2 >= W) return newLine();
  if (x + 2 * w + 2 >= W) {
    if (!twoByte || !IsAnyOf(CodeAt(at), Breaks().mHanging)) return newLine();
    // The hanging character is drawn in the last cell and -1 is returned, so the caller does not
    // draw it a second time.
    DrawCodeCharacter(m.mCodeReadIndex);
    PropagateDirtyRect(layer);
    return -1;
  }
  if (x + 4 * w + 2 >= W && twoByte) {
    const bool nextIsTwoByte = i + 1 < static_cast<size_t>(m.mCodeCount) && m.mCodes[i + 1] == TEXT_CODE_DOUBLE &&
                               m.mTextReadPos + 4 <= m.mTextLength;
    if (CodeAt(at) == Breaks().mExclamation && nextIsTwoByte && CodeAt(at + 2) == Breaks().mQuestion) {
      DrawCodeCharacter(m.mCodeReadIndex);
      // Both codes are consumed here, and the caller's increment then moves past the second one.
      ++m.mCodeReadIndex;
      DrawCodeCharacter(m.mCodeReadIndex);
      PropagateDirtyRect(layer);
      return -1;
    }
    if (IsAnyOf(CodeAt(at), Breaks().mOpening)) return newLine();
  }
  return 0;
}

void StepMessageText() {
  MessageTextState* mp = g_MessageText;
  if (!mp || !mp->mTextLayer) return;
  MessageTextState& m = *mp;
  NamedNode* layer = m.mTextLayer;
  bool drawn = false;
  while (m.mCodeReadIndex < m.mCodeCount) {
    if (m.mRestartTiming) {
      m.mRestartTiming = 0;
      g_TextTimerBase = PlatformMillis();
    }
    const uint8_t code = m.mCodes[static_cast<size_t>(m.mCodeReadIndex)];
    switch (code) {
      case TEXT_CODE_SINGLE:
      case TEXT_CODE_DOUBLE:
        // Returning leaves the code unread, so a later pass retries it once its delay has passed.
        if (WaitCharacterDelay() != 0) return;
        if (BreakMessageLine(layer) != -1) DrawCodeCharacter(m.mCodeReadIndex);
        drawn = true;
        break;
      case TEXT_CODE_LINE:
      case TEXT_CODE_LINE_LOWER:
        m.mPenX = 0;
        // The pen drops by the height stored with the line code, which AppendControlCode took from
        // the glyph height.
        m.mPenY += m.mHeights[static_cast<size_t>(m.mCodeReadIndex)];
        break;
      case TEXT_CODE_PAGE:
      case TEXT_CODE_PAGE_LOWER: {
        LayerRecord* record = TextLayerRecord();
        if (record && record->mPixels) {
          // Zeroing every pixel blanks the whole layer for the new page.
          std::memset(record->mPixels, 0,
                      static_cast<size_t>(record->mWidth) * static_cast<size_t>(record->mHeight) * 4);
        }
        m.mPenX = 0;
        m.mPenY = 0;
        drawn = true;
        break;
      }
      case TEXT_CODE_CLICK:
        // Stops on the click code without advancing; PassClick later moves past it. Instant mode
        // ends here, so text after the click is typed out with delays again.
        m.mWaitingForClick = 1;
        g_TextInstant = 0;
        return;
      case TEXT_CODE_END:
        break;
      default:
        // An unknown code stops stepping without advancing, so every later pass stops at the same
        // code.
        ReportError(ERR_BAD_CODE, 1);
        return;
    }
    ++m.mCodeReadIndex;
    // Once anything has been drawn in this pass, every later code in the pass also marks the layer
    // changed.
    if (drawn) PropagateDirtyRect(layer);
  }
  // Reached only when all codes have been read, which ends instant mode.
  g_TextInstant = 0;
}

int32_t ProgressMessageText(TaskContext* task) {
  MessageTextState* mp = g_MessageText;
  if (!task || !task->mTextWait || !mp) return 0;
  MessageTextState& m = *mp;
  // Any display setting other than 1 releases the task at once. The buffer is cleared only if the
  // message was already finished.
  if (m.mDisplay != 1) {
    ResetMessageText();
    task->mTextWait = 0;
    return 0;
  }
  // Holding a skip key either passes a pending click before the step or makes the rest of the text
  // appear without delays.
  if (AnyKeyHeld(g_TextSkipKeys)) {
    if (m.mWaitingForClick) {
      PassClick();
    } else {
      g_TextInstant = 1;
    }
  }
  // The text layer may be deleted under a message: nothing is left to draw
  // into, and waiting for it would hold the task for ever.
  if (!m.mTextLayer) {
    m.mCodeReadIndex = m.mCodeCount;
    m.mWaitingForClick = 0;
    g_TextInstant = 0;
  }
  StepMessageText();
  // After the step, a fresh advance-key press or a held skip key passes a click reached in this
  // pass. Otherwise, while codes remain, it switches to instant mode so the rest shows on the next
  // pass.
  if (m.mCodeCount > 0 && (AnyKeyWentDown(g_TextAdvanceKeys) || AnyKeyHeld(g_TextSkipKeys))) {
    if (m.mWaitingForClick) {
      PassClick();
    } else if (m.mCodeReadIndex < m.mCodeCount) {
      g_TextInstant = 1;
    }
  }
  // The task keeps waiting until every code has been read.
  if (m.mCodeReadIndex < m.mCodeCount) return 0;
  // A message with any code read is marked finished so that the reset clears it.
  if (m.mCodeReadIndex > 0) m.mFinished = 1;
  ResetMessageText();
  task->mTextWait = 0;
  return 0;
}

// ---- commands ----

int32_t CmdTextAppend() {
  if (EvalCommandArgs(CMD_TEXT_APPEND) != 0) return -1;
  if (!g_MessageText || g_CurrentArgCount == 0 || !g_ArgRawData[1]) return 0;
  const char* text = reinterpret_cast<const char*>(g_ArgRawData[1]);
  const int64_t n = g_ArgExprLength[1];
  // Rejects text that would bring the stored bytes to 8191 or more: with 8000 bytes stored, 190
  // more fit and 191 do not.
  if (g_MessageText->mTextLength + n >= MESSAGE_TEXT_ENTRIES - 1) {
    ReportErrorAtLine(ERR_TEXT_FULL, 1);
    return -1;
  }
  AppendCharacters(text, static_cast<size_t>(n));
  return 0;
}

int32_t CmdTextAppendValue() {
  if (EvalCommandArgs(CMD_TEXT_APPEND_VALUE) != 0) return -1;
  if (!g_MessageText || g_CurrentArgCount == 0) return 0;
  const uint8_t* data = g_ArgRawData[1];
  const uint32_t length = g_ArgExprLength[1];
  char text[EXPR_TEXT_BUFFER + 64];
  text[0] = 0;
  int32_t n = 0;
  switch (g_ArgValueType[1]) {
    case 1:
      // Types 1 and 2 are formatted here; types 3 and 4 are written into text by the expression
      // evaluator.
      n = std::snprintf(text, sizeof text, "%" PRId64, EvalInt(data, length));
      break;
    case 2:
      n = std::snprintf(text, sizeof text, "%f", EvalReal(data, length));
      break;
    case 3:
      n = EvalStringInt(text, data, length);
      break;
    case 4:
      n = EvalStringReal(text, data, length);
      break;
    default:
      break;
  }
  if (g_ExprStopKind == EXPR_STOP_REPORTED) return -1;
  // The count is clamped to the buffer because snprintf returns the length it would have written,
  // which can exceed the buffer.
  n = std::max(0, std::min<int32_t>(n, static_cast<int32_t>(sizeof text) - 1));
  if (g_MessageText->mTextLength + n >= MESSAGE_TEXT_ENTRIES - 2) {
    ReportErrorAtLine(ERR_TEXT_FULL, 1);
    return -1;
  }
  if (n > MAX_VALUE_TEXT) {
    ReportErrorAtLine(ERR_VALUE_TOO_LONG, 1);
    return -1;
  }
  // Only printable one-byte characters and two-byte characters stay.
  for (int32_t p = 0; p < n;) {
    const size_t len = SjisCharLength(text + p, static_cast<size_t>(n - p));
    const auto b = static_cast<uint8_t>(text[p]);
    // One-byte control codes and bytes above 126 become spaces. A lead byte standing alone is
    // kept.
    if (len == 1 && !IsSjisLead(b) && (b < 32 || b > 126)) text[p] = ' ';
    p += static_cast<int32_t>(len);
  }
  AppendCharacters(text, static_cast<size_t>(n));
  return 0;
}

int32_t CmdTextEnd() {
  MessageTextState* mp = g_MessageText;
  TaskContext* task = g_CurrentTask;
  CommandView view;
  // Stores the first two 32-bit values of the current command's records on the task.
  if (task && CurrentCommandView(&view) && view.mCount > 0) {
    task->mTextRecordA = LoadU32(view.mRecords);
    task->mTextRecordB = LoadU32(view.mRecords + 4);
  }
  if (!mp) return -1;
  // With display on, the end settings add a click wait, then a new line, then a new page, in that
  // order, ahead of the end code. With display off the message is marked finished at once, so it
  // is cleared when the task is released.
  if (mp->mDisplay != 0) {
    if (mp->mEndClick) AppendBareCode(TEXT_CODE_CLICK);
    if (mp->mEndNewLine) AppendControlCode(TEXT_CODE_LINE);
    if (mp->mEndNewPage) AppendBareCode(TEXT_CODE_PAGE);
  } else {
    mp->mFinished = 1;
  }
  AppendBareCode(TEXT_CODE_END);
  // The task then waits while ProgressMessageText types the message out pass by pass.
  if (task) task->mTextWait = 1;
  return -1;
}

int32_t CmdTextSettings() {
  if (EvalCommandArgs(CMD_TEXT_SETTINGS) != 0) return -1;
  MessageTextState* mp = g_MessageText;
  if (!mp) return 0;
  MessageTextState& m = *mp;
  if (ArgPresent(0)) {
    const char* name = ArgText(0);
    char path[MAX_NODE_PATH + 1] = {};
    const int32_t resolved = ResolveNodePath(path, name ? name : "", g_LayerFolderPath, 0);
    if (resolved < 0 && g_Ending) return -1;
    NamedNode* node = resolved < 0 ? nullptr : FindNodeByPath(g_LayerTreeRoot, path, FIND_LEAF);
    if (!node) {
      ReportErrorAtLineF(ERR_NO_LAYER, 1, CommandName(CMD_TEXT_SETTINGS), resolved < 0 ? (name ? name : "") : path);
      return -1;
    }
    // Only one layer carries the text-layer mark: the old layer loses it before the new layer gets
    // it.
    if (LayerRecord* old = TextLayerRecord()) old->mIsTextLayer = 0;
    m.mTextLayer = node;
    if (auto* record = static_cast<LayerRecord*>(node->mPayload)) record->mIsTextLayer = 1;
  }
  if (ArgPresent(1)) m.mDisplay = static_cast<uint8_t>(ArgInt(1));
  for (int k = 0; k < 4; ++k) {
    if (ArgPresent(2 + k)) {
      const int64_t v = ArgInt(2 + k);
      // Arguments 2 to 5 set the advance keys and 6 to 9 the skip keys. A value of 0 empties the
      // slot.
      g_TextAdvanceKeys[k] = v == 0 ? TEXT_KEY_NONE : static_cast<int32_t>(v);
    }
    if (ArgPresent(6 + k)) {
      const int64_t v = ArgInt(6 + k);
      g_TextSkipKeys[k] = v == 0 ? TEXT_KEY_NONE : static_cast<int32_t>(v);
    }
  }
  if (ArgPresent(10)) m.mDelay = ClampDelay(ArgInt(10));
  if (ArgPresent(15) && ArgInt(15) == 1) {
    AppendControlCode(TEXT_CODE_CLICK);
    // With display on, the call ends right after the click code, so arguments 11 to 14 and 16 to
    // 19 of the same call are not applied.
    if (m.mDisplay != 0) return -1;
  }
  const uint8_t codes[4] = {TEXT_CODE_LINE, TEXT_CODE_PAGE, TEXT_CODE_LINE_LOWER, TEXT_CODE_PAGE_LOWER};
  for (int k = 0; k < 4; ++k) {
    // Arguments 11 to 14 append line, page, lower line and lower page codes, in that order.
    if (ArgPresent(11 + k) && ArgInt(11 + k) == 1) AppendControlCode(codes[k]);
  }
  if (ArgPresent(16) && ArgInt(16) == 1) {
    // mFinished is set first because ResetMessageText clears only a finished message.
    m.mFinished = 1;
    ResetMessageText();
  }
  if (ArgPresent(17)) m.mEndNewLine = static_cast<int32_t>(ArgInt(17));
  if (ArgPresent(18)) m.mEndNewPage = static_cast<int32_t>(ArgInt(18));
  if (ArgPresent(19)) m.mEndClick = static_cast<int32_t>(ArgInt(19));
  return 0;
}

int32_t CmdTextInfo() {
  if (EvalCommandArgs(CMD_TEXT_INFO) != 0) return -1;
  // Argument 8 names the variable that receives the value.
  if (!g_MessageText || !ArgPresent(8)) return 0;
  const MessageTextState& m = *g_MessageText;
  const int64_t values[8] = {0, m.mDisplay, m.mPenX, m.mPenY, m.mWaitingForClick, m.mEndNewLine, m.mEndNewPage,
                             m.mEndClick};
  // Only the first present id from 1 to 7 is written. Id 1 is display, 2 and 3 the pen position, 4
  // the click wait, and 5 to 7 the end settings.
  for (int id = 1; id <= 7; ++id) {
    if (!ArgPresent(id)) continue;
    const uint8_t slot = g_ArgSlotById[8];
    SetIntElement(g_ArgVarIndex[slot], g_ArgElementIndex[slot], values[id]);
    return 0;
  }
  return 0;
}

void BindMessageTextCommands() {
  BindCommandHandler(CMD_TEXT_END, &CmdTextEnd);
  BindCommandHandler(CMD_TEXT_SETTINGS, &CmdTextSettings);
  BindCommandHandler(CMD_TEXT_INFO, &CmdTextInfo);
  BindCommandHandler(CMD_TEXT_APPEND, &CmdTextAppend);
  BindCommandHandler(CMD_TEXT_APPEND_VALUE, &CmdTextAppendValue);
}

}  // namespace orv
