#pragma once
// The message text: a buffer of styled characters and control codes that
// scripts fill and that is then typed out into a text layer one character at
// a time, with click waits, new lines, new pages and Japanese line breaking.
//
// The message text and its settings belong to the thread that runs frames
// (its commands and the task pass that types it out); no other thread reads
// them, so no lock of their own guards them.
#include <cstdint>

namespace orv {

struct NamedNode;
struct TaskContext;

constexpr int32_t MESSAGE_TEXT_ENTRIES = 8192;

// Text codes.
constexpr uint8_t TEXT_CODE_SINGLE = '1';
constexpr uint8_t TEXT_CODE_DOUBLE = '2';
constexpr uint8_t TEXT_CODE_CLICK = 'C';
constexpr uint8_t TEXT_CODE_END = 'E';
constexpr uint8_t TEXT_CODE_PAGE = 'P';
constexpr uint8_t TEXT_CODE_PAGE_LOWER = 'p';
constexpr uint8_t TEXT_CODE_LINE = 'R';
constexpr uint8_t TEXT_CODE_LINE_LOWER = 'r';

// KeyCode meaning "no key".
constexpr int32_t TEXT_KEY_NONE = 1023;
// Delays are kept in 16 bits.
constexpr int32_t MAX_TEXT_DELAY = 32767;

struct MessageTextState {
  NamedNode* mTextLayer = nullptr;
  int32_t mDelay = 0;
  int32_t mEndNewLine = 1;
  int32_t mEndNewPage = 1;
  int32_t mEndClick = 1;
  int32_t mPenX = 0;
  int32_t mPenY = 0;
  uint8_t mDisplay = 1;
  int32_t mGlyphWidth = 20;
  int32_t mGlyphHeight = 20;
  int32_t mColor = 0xFFFFFF;
  int32_t mSecondColor = -1;
  uint8_t mGradientKind = 1;
  uint8_t mOrientation = 0;
  uint8_t mBold = 0;
  uint8_t mBackground = 0;
  uint8_t mSmooth = 1;
  uint8_t mWaitingForClick = 0;
  uint8_t mFinished = 1;
  uint8_t mRestartTiming = 0;
  // Each array holds one entry more than it can fill: a zero byte after the
  // last text byte or code, and a zero entry that reads past the last code.
  char* mText = nullptr;          // MESSAGE_TEXT_ENTRIES + 1 bytes
  uint8_t* mCodes = nullptr;      // MESSAGE_TEXT_ENTRIES + 1
  int16_t* mWidths = nullptr;     // MESSAGE_TEXT_ENTRIES + 1 each below
  int16_t* mHeights = nullptr;
  int16_t* mDelays = nullptr;
  int32_t* mColors = nullptr;
  int32_t* mSecondColors = nullptr;
  uint8_t* mGradientKinds = nullptr;
  uint8_t* mOrientations = nullptr;
  uint8_t* mBolds = nullptr;
  int32_t mTextLength = 0;
  int32_t mCodeCount = 0;
  int32_t mTextReadPos = 0;
  int32_t mCodeReadIndex = 0;
};

// The pointer to the record above and these settings are fields of one
// record in message_text.cpp, whose member defaults are the start values and
// the reset's.
extern MessageTextState*& g_MessageText;
extern uint8_t& g_TextInstant;
extern uint32_t& g_TextTimerBase;
extern int32_t (&g_TextAdvanceKeys)[4];
extern int32_t (&g_TextSkipKeys)[4];

// Start-up: the record with its arrays; 1 when memory runs out.
int32_t CreateMessageTextState();
void FreeMessageTextState();
void ResetMessageText();
// Called by the task runner once per pass for every task; returns 0.
int32_t ProgressMessageText(TaskContext* task);
void StepMessageText();
int32_t WaitCharacterDelay();
int32_t BreakMessageLine(NamedNode* layer);

// The message text stops drawing into node when node is its text layer
// (the layer is being freed).
void ClearMessageTextLayer(NamedNode* node);

// The two buffers that system variables 112 (text bytes) and 113 (codes)
// read and replace.
int32_t GetMessageTextBuffer(int32_t number, char* buffer, int32_t capacity);
void StoreMessageTextBuffer(int32_t number, const char* text, uint32_t length);

int32_t CmdTextEnd();
int32_t CmdTextSettings();
int32_t CmdTextInfo();
int32_t CmdTextAppend();
int32_t CmdTextAppendValue();
void BindMessageTextCommands();

}  // namespace orv
