// Keyboard, mouse and joystick input as per-key states, counters and press
// counts; the cursor with its automatic hiding; commands 41 and 61.
#include "shell/input.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "common/engine_state.h"
#include "layers/layer_record.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/input.h"
#include "platform/text.h"
#include "platform/window_system.h"
#include "runtime/args.h"
#include "runtime/command_table.h"
#include "runtime/errors.h"
#include "runtime/tree.h"
#include "shell/display_mode.h"
#include "shell/frame.h"
#include "shell/window.h"

namespace orv {

namespace {

// Value of g_ActiveInputWindow when no window record is active; UpdateMouseKeys treats any index
// outside 0 to WINDOW_RECORD_COUNT - 1 the same way.
constexpr int32_t NO_ACTIVE_WINDOW = -1;

// The whole record is what ResetInput replaces with one assignment, so the g_ references below
// keep pointing at the same members across resets.
struct InputState {
  CursorState mCursorState;
  // Holds 2 after a press and 0 after a release; PassKey uses only its bit 1 as the previous-state
  // half of the handler index.
  uint8_t mKeyPrevStates[KEY_CODE_COUNT] = {};
  // Positive while held (1 on the press frame, then +1 each frame), negative while up (-1 on the
  // release frame, then -1 each frame): a key held three frames reads 1, 2, 3, then -1, -2 after
  // release.
  int64_t mKeyCounters[KEY_CODE_COUNT] = {};
  // Raised once per press by KeyPressed and cleared only by the reset.
  int64_t mKeyPressCounts[KEY_CODE_COUNT] = {};
  InputEnable mInputEnable;
  JoystickState mJoysticks;
  // The last cursor made from a layer and its work buffer.
  PlatformCursor* mLayerCursor = nullptr;
  // Sized to width * height * 4 + 1024 bytes for the layer cursor; kept and reused while the size
  // asked for stays the same.
  std::vector<uint8_t> mCursorWork;
};
InputState s_input;

}  // namespace

CursorState& g_CursorState = s_input.mCursorState;
uint8_t (&g_KeyPrevStates)[KEY_CODE_COUNT] = s_input.mKeyPrevStates;
int64_t (&g_KeyCounters)[KEY_CODE_COUNT] = s_input.mKeyCounters;
int64_t (&g_KeyPressCounts)[KEY_CODE_COUNT] = s_input.mKeyPressCounts;
InputEnable& g_InputEnable = s_input.mInputEnable;
JoystickState& g_Joysticks = s_input.mJoysticks;
// The main thread's poll writes these while a frame runs, so they stay
// atomics outside the record and the reset clears them one by one.
std::atomic<uint8_t> g_KeyStates[KEY_CODE_COUNT] = {};
// Written by the main thread's poll and read by the frame's mouse step, both with relaxed order.
std::atomic<int32_t> g_ActiveInputWindow{NO_ACTIVE_WINDOW};
// Indexed by PassKey: 0 up and still up, 1 just pressed, 2 just released, 3 down and still down.
constexpr KeyStateHandler g_KeyStateHandlers[4] = {&KeyStayUp, &KeyPressed, &KeyReleased, &KeyStayDown};

// The keys read every frame: backspace, tab, enter, shift, control, alt,
// pause, escape, space to down arrow, print screen to 9, A to Z, the keypad
// and F1 to F24, the locks, the sided modifiers, the punctuation keys and
// the extra key of 102-key keyboards.
constexpr uint8_t g_PolledKeys[POLLED_KEY_COUNT] = {
    8,   9,   13,  16,  17,  18,  19,  27,  32,  33,  34,  35,  36,  37,  38,  39,  40,  44,  45,  46,
    47,  48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  65,  66,  67,  68,  69,  70,  71,  72,  73,
    74,  75,  76,  77,  78,  79,  80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  96,  97,  98,
    99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118,
    119, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 144, 145, 160,
    161, 162, 163, 164, 165, 186, 187, 188, 189, 190, 191, 192, 219, 220, 221, 222, 226};

namespace {

// Cursor-command shapes 1 to 13 pass through to the platform; any other value becomes the arrow.
constexpr int32_t SYSTEM_CURSOR_COUNT = 13;

void ResetInput() {
  // The cursor handle is freed only on the main thread; from another thread the record is cleared
  // without freeing it.
  if (s_input.mLayerCursor != nullptr && PlatformIsMainThread()) PlatformFreeCursor(s_input.mLayerCursor);
  s_input = {};
  for (std::atomic<uint8_t>& s : g_KeyStates) s.store(0, std::memory_order_relaxed);
  g_ActiveInputWindow = NO_ACTIVE_WINDOW;
}
EngineResetRegistrar s_reset(&ResetInput);

uint8_t LoadKey(int32_t code) { return g_KeyStates[code].load(std::memory_order_relaxed); }
void StoreKey(int32_t code, uint8_t state) { g_KeyStates[code].store(state, std::memory_order_relaxed); }

// One key through the handler its previous and current state select.
void PassKey(int32_t code, uint8_t state) {
  // Example: previous state 2 with the down bit set gives 2 + 1 = 3, KeyStayDown; previous 0 with
  // the bit clear gives 0, KeyStayUp.
  const int index = (g_KeyPrevStates[code] & 2) + ((state & KEY_DOWN_BIT) ? 1 : 0);
  if (KeyStateHandler handler = g_KeyStateHandlers[index]) handler(code);
}

// Slot 0 is the main window throughout this file.
WindowRecord* MainRecord() { return g_WindowRecords[0]; }

// The mouse position of every window in game pixels, with the outside and
// outside-margin bytes. Main thread, under the frame lock.
void PollMousePositions() {
  const ScreenGeometry& g = g_ScreenGeometry;
  for (WindowRecord* record : g_WindowRecords) {
    if (record == nullptr) continue;
    // A record without a platform window reads as outside, both strictly and with the margin, at
    // 0,0.
    if (record->mWindow == nullptr) {
      record->mMouseX = 0;
      record->mMouseY = 0;
      record->mOutside = 1;
      record->mOutsideMargin = 1;
      continue;
    }
    // A window the desktop minimised takes no input.
    if (PlatformIsMinimised(record->mWindow)) SetWindowActive(record, 0);
    int32_t cx = 0;
    int32_t cy = 0;
    // When the cursor position cannot be read, the values from the last pass stay.
    if (!PlatformCursorClientPos(record->mWindow, &cx, &cy)) continue;
    int64_t x = 0;
    int64_t y = 0;
    ClientToGame(record, cx, cy, &x, &y);
    // The picture offset is in buffer pixels and is scaled into game pixels: offset 40, game width
    // 640 and buffer width 1280 give a margin of 20.
    int64_t marginX = g.mPictureOffsetX;
    int64_t marginY = g.mPictureOffsetY;
    if (g.mBufferWidth > 0 && g.mBufferHeight > 0) {
      marginX = marginX * record->mGameWidth / g.mBufferWidth;
      marginY = marginY * record->mGameHeight / g.mBufferHeight;
    }
    const int64_t w = record->mGameWidth;
    const int64_t h = record->mGameHeight;
    record->mMouseX = static_cast<int32_t>(x);
    record->mMouseY = static_cast<int32_t>(y);
    // Outside means beyond 0..w-1 or 0..h-1; the margin test widens both ranges by the margin on
    // each side.
    record->mOutside = (x < 0 || y < 0 || x > w - 1 || y > h - 1) ? 1 : 0;
    record->mOutsideMargin = (x < -marginX || y < -marginY || x > w + marginX - 1 || y > h + marginY - 1) ? 1 : 0;
  }
}

void UpdateMouseKeys() {
  const int32_t active = g_ActiveInputWindow.load(std::memory_order_relaxed);
  // A stale or negative index means no window, and the key bytes read below are stored back
  // unchanged.
  const WindowRecord* record = (active >= 0 && active < WINDOW_RECORD_COUNT) ? g_WindowRecords[active] : nullptr;
  // Mouse key codes; states has eight slots so each code indexes it directly.
  static constexpr int32_t CODES[] = {1, 2, 3, 4, 5, 6, 7};
  uint8_t states[8] = {};
  for (int32_t code : CODES) states[code] = LoadKey(code);
  if (record != nullptr) {
    if (record->mOutsideMargin) {
      // Outside the picture and its margin only a press already held stays.
      for (int32_t code : {1, 2, 4, 5, 6, 7})
        if (g_KeyCounters[code] <= 0) states[code] &= static_cast<uint8_t>(~KEY_DOWN_BIT);
    } else {
      // Any upward wheel motion this frame presses wheel-up for one frame (wheel-down likewise);
      // UpdateInputStates clears the delta and the moved byte right after this step.
      const int16_t delta = g_WheelDelta.load();
      if (delta > 0) states[KEY_WHEEL_UP] = KEY_DOWN_BIT;
      if (delta < 0) states[KEY_WHEEL_DOWN] = KEY_DOWN_BIT;
      states[KEY_MOUSE_MOVED] = g_MouseMovedByte.load();
    }
  }
  // Stored back first, so the byte other readers see matches the one whose transition the handler
  // counts.
  for (int32_t code : CODES) {
    StoreKey(code, states[code]);
    PassKey(code, states[code]);
  }
}

void UpdateKeyboardKeys() {
  // KEY_ANY is the OR of the polled keys' states reduced to the down bit, so the any-key counter
  // follows the same four handlers as a real key.
  uint8_t any = 0;
  for (uint8_t code : g_PolledKeys) {
    const uint8_t state = LoadKey(code);
    any |= state;
    PassKey(code, state);
  }
  any &= KEY_DOWN_BIT;
  StoreKey(KEY_ANY, any);
  PassKey(KEY_ANY, any);
}

// The idle start plus the delay lies before the frame clock, on the
// wrapping millisecond clock.
bool IdleDelayPassed(uint32_t idleStart, int32_t delay, uint32_t frameClock) {
  // The signed difference survives wrap-around: start 0xFFFFFF00 plus delay 0x200 wraps to 0x100,
  // and a frame clock of 0x180 gives +0x80, so the delay has passed.
  return static_cast<int32_t>(frameClock - (idleStart + static_cast<uint32_t>(delay))) > 0;
}

void UpdateCursorAutoHide() {
  WindowRecord* main = MainRecord();
  if (main == nullptr) return;
  CursorState& c = g_CursorState;
  // The idle timer starts on a frame when KEY_ANY is held and auto-hide is on.
  if (c.mAutoHide && !main->mIdleTimerOn && g_KeyCounters[KEY_ANY] > 0) {
    main->mIdleTimerOn = 1;
    main->mIdleStart = PlatformMillis();
  }
  if (!main->mIdleTimerOn) return;
  // Hides even after auto-hide was turned off, as long as the timer still runs; the request is
  // carried out by ApplyCursorRequest.
  if (IdleDelayPassed(main->mIdleStart, c.mAutoHideDelay, g_FramePacing.mFrameClock) && c.mShown) {
    c.mPendingRequest = 2;
    c.mShown = 0;
  }
  if (!c.mAutoHide) return;
  // Counters above zero mean held this frame, so each wake input counts only while its key reads
  // down.
  const bool wake =
      main->mOutsideMargin != 0 || c.mMenuBarShown != 0 ||
      (g_KeyCounters[KEY_MOUSE_MOVED] > 0 && main->mWakeOnMove) ||
      ((g_KeyCounters[KEY_MOUSE_LEFT] > 0 || g_KeyCounters[KEY_MOUSE_RIGHT] > 0 ||
        g_KeyCounters[KEY_MOUSE_MIDDLE] > 0) &&
       main->mWakeOnButtons) ||
      ((g_KeyCounters[KEY_WHEEL_UP] > 0 || g_KeyCounters[KEY_WHEEL_DOWN] > 0) && main->mWakeOnWheel);
  // Waking stops the timer; the next key hold starts it again from the current time.
  if (wake) {
    main->mIdleTimerOn = 0;
    RequestCursorShown();
  }
}

PlatformCursorShape SystemCursorShape(int64_t value) {
  if (value >= 1 && value <= SYSTEM_CURSOR_COUNT) return static_cast<PlatformCursorShape>(value);
  return CURSOR_ARROW;
}

// Argument 10 of the cursor command: 0, or -1 when the path fails.
int32_t SetLayerCursor(WindowRecord* main) {
  char path[NODE_PATH_BUFFER] = {};
  // The path is resolved against the layer folder; a missing node or a node without a layer record
  // returns 0 and leaves the cursor as it was.
  if (ResolveNodePath(path, ArgString(10), g_LayerFolderPath, 0) < 0) return -1;
  NamedNode* node = FindNodeByPath(g_LayerTreeRoot, path, FIND_ANY);
  const LayerRecord* layer = RecordOf(node);
  if (node == nullptr || layer == nullptr) return 0;
  const int32_t width = layer->mWidth;
  const int32_t height = layer->mHeight;
  // Negative sizes count as 0, so need is at least 1024.
  const size_t need = static_cast<size_t>(width > 0 ? width : 0) * static_cast<size_t>(height > 0 ? height : 0) * 4u +
                      1024u;
  if (s_input.mCursorWork.size() != need) {
    try {
      s_input.mCursorWork.assign(need, 0);
    } catch (const std::bad_alloc&) {
      // An empty buffer makes MakeCursorFromLayer get null, which shows its error box and returns
      // no cursor.
      s_input.mCursorWork.clear();
    }
  }
  // The old cursor is freed before the new one is made, so a failed creation leaves no layer
  // cursor.
  if (s_input.mLayerCursor != nullptr) {
    PlatformFreeCursor(s_input.mLayerCursor);
    s_input.mLayerCursor = nullptr;
  }
  // The hot spot is cut to 16 bits: -1 becomes 65535.
  const int32_t hotX = static_cast<uint16_t>(ArgInt(8, 0));
  const int32_t hotY = static_cast<uint16_t>(ArgInt(9, 0));
  s_input.mLayerCursor = MakeCursorFromLayer(main != nullptr ? main->mWindow : nullptr, node, width, height, hotX, hotY,
                                      s_input.mCursorWork.empty() ? nullptr : s_input.mCursorWork.data());
  if (s_input.mLayerCursor != nullptr) PlatformUseCursor(s_input.mLayerCursor);
  return 0;
}

// Arguments 5 and 6: the record takes the game position, the cursor moves
// to where that position is shown (the picture may be scaled and offset).
void WarpCursor(WindowRecord* main, bool horizontal, int64_t value) {
  // Only the named axis moves; the other keeps the cursor's current client position, so the cursor
  // is not pulled along it.
  if (main == nullptr) return;
  int32_t gameX = main->mMouseX;
  int32_t gameY = main->mMouseY;
  if (horizontal) {
    gameX = static_cast<int32_t>(value);
    main->mMouseX = gameX;
  } else {
    gameY = static_cast<int32_t>(value);
    main->mMouseY = gameY;
  }
  int32_t clientX = 0;
  int32_t clientY = 0;
  GameToClientPoint(gameX, gameY, &clientX, &clientY);
  int32_t nowX = 0;
  int32_t nowY = 0;
  // If the position cannot be read, the record still holds the new game value but the cursor stays
  // put.
  if (!PlatformCursorClientPos(main->mWindow, &nowX, &nowY)) return;
  if (horizontal) {
    PlatformWarpCursorInWindow(main->mWindow, clientX, nowY);
  } else {
    PlatformWarpCursorInWindow(main->mWindow, nowX, clientY);
  }
}

}  // namespace

// ---- key states ----

void KeyStayUp(int32_t code) { g_KeyCounters[code] -= 1; }

void KeyPressed(int32_t code) {
  // A press sets the counter to 1 whatever negative count it had reached.
  g_KeyCounters[code] = 1;
  g_KeyPrevStates[code] = 2;
  g_KeyPressCounts[code] += 1;
}

void KeyReleased(int32_t code) {
  g_KeyCounters[code] = -1;
  g_KeyPrevStates[code] = 0;
}

void KeyStayDown(int32_t code) { g_KeyCounters[code] += 1; }

void InstallKeyStateHandlers() {
  // Published through a hook so code elsewhere can ask for the cursor without this file's
  // functions.
  g_RequestCursorShownHook = &RequestCursorShown;
  // Commands 41 and 61 are bound with the handlers, once with the tables.
  BindInputCommands();
}

// ---- the poll and the frame's update ----

void PollWindowInput() {
  int32_t active = -1;
  // The first active record in slot order is the input window.
  for (int i = 0; i < WINDOW_RECORD_COUNT; ++i) {
    if (g_WindowRecords[i] != nullptr && g_WindowRecords[i]->mActive) {
      active = i;
      break;
    }
  }
  g_ActiveInputWindow.store(active, std::memory_order_relaxed);
  if (active < 0) {
    // With no active window every key reads up, and mouse positions are not polled this pass.
    for (int32_t code = 0; code < KEY_CODE_COUNT; ++code) StoreKey(code, 0);
    PlatformResetKeyboardState();
    return;
  }
  uint8_t states[256];
  PlatformGetKeyboardState(states);
  // Only codes 0 to 255 come from the keyboard snapshot; the joystick codes are written by
  // PollJoysticks during the frame.
  for (int32_t code = 0; code < 256; ++code) StoreKey(code, states[code]);
  // The window records belong to the frame: when a frame holds them, the
  // positions of the last pass stay.
  if (!TryFrameLockOnMainThread()) return;
  // Adopts the lock the successful try took, so it is released on return.
  std::lock_guard<std::recursive_mutex> frame(g_FrameLock, std::adopt_lock);
  PollMousePositions();
}

void UpdateInputStates() {
  // Runs before the wheel and moved bytes are cleared; they are cleared even when mouse input is
  // off, so events from that time are dropped.
  if (g_InputEnable.mMouse) UpdateMouseKeys();
  g_MouseMovedByte = 0;
  g_WheelDelta = 0;
  if (g_InputEnable.mKeyboard) UpdateKeyboardKeys();
  if (g_InputEnable.mPad) PollJoysticks();
  // Reads the counters updated above; ApplyCursorRequest then carries out what it and the commands
  // asked for in the same frame.
  UpdateCursorAutoHide();
  ApplyCursorRequest();
  UpdatePauseState();
  // The desktop already carries out a caption drag when the button goes down
  // on the drag layer (the window's hit test); nothing is left to post.
  g_CaptionDrag.mPendingWindow = 0;
}

// ---- joysticks ----

int32_t InitJoysticks() {
  const int32_t n = PlatformOpenJoysticks(JOYSTICK_SLOTS);
  g_Joysticks.mCount = n;
  // The return is 1 when at least one pad opened, else 0.
  g_Joysticks.mPresent = n > 0 ? 1 : 0;
  return g_Joysticks.mPresent;
}

void PollJoysticks() {
  JoystickState& js = g_Joysticks;
  // Cleared every poll and set again for each pad that reads.
  std::memset(js.mConnected, 0, sizeof js.mConnected);
  // The opened count is clamped to the slot count.
  const int32_t count = js.mCount < JOYSTICK_SLOTS ? js.mCount : JOYSTICK_SLOTS;
  for (int32_t j = 0; j < count; ++j) {
    PlatformJoystickState read;
    JoystickInfo& info = js.mInfo[j];
    if (PlatformReadJoystick(j, &read)) {
      js.mConnected[j] = 1;
      info.mX = static_cast<int32_t>(read.mX);
      info.mY = static_cast<int32_t>(read.mY);
      info.mButtons = read.mButtons;
      info.mHat = read.mHat;
    } else {
      // A pad that cannot be read rests: no direction, no button.
      info = JoystickInfo{};
    }
    const int32_t base = KEY_JOYSTICK_BASE + KEY_JOYSTICK_STRIDE * j;
    const uint8_t hat = info.mHat;
    // The axes rest only at exactly 32767; any other value (32766 included) presses a direction.
    // The slots are Y below, Y above, X below and X above the centre, each also set by one hat
    // bit.
    const bool dirs[4] = {info.mY < 32767 || (hat & 1) != 0, info.mY > 32767 || (hat & 4) != 0,
                          info.mX < 32767 || (hat & 8) != 0, info.mX > 32767 || (hat & 2) != 0};
    for (int d = 0; d < 4; ++d) StoreKey(base + d, dirs[d] ? KEY_DOWN_BIT : 0);
    for (int b = 0; b < JOYSTICK_BUTTONS; ++b)
      StoreKey(base + 4 + b, (info.mButtons >> b) & 1u ? KEY_DOWN_BIT : 0);
    // Every code of the pad's stride goes through its handler, including codes past the buttons.
    for (int32_t code = base; code < base + KEY_JOYSTICK_STRIDE; ++code) PassKey(code, LoadKey(code));
  }
}

// ---- cursor ----

void RequestCursorShown() {
  CursorState& c = g_CursorState;
  // Already shown: nothing changes, and the idle timer keeps running.
  if (c.mShown) return;
  if (WindowRecord* main = MainRecord()) main->mIdleTimerOn = 0;
  c.mPendingRequest = 1;
  c.mShown = 1;
}

void ApplyCursorRequest() {
  CursorState& c = g_CursorState;
  // A request is carried out once and cleared; several made before this call leave only the last
  // one.
  if (c.mPendingRequest == 1) PlatformShowCursor(true);
  if (c.mPendingRequest == 2) PlatformShowCursor(false);
  c.mPendingRequest = 0;
}

void GameToClientPoint(int32_t gameX, int32_t gameY, int32_t* clientX, int32_t* clientY) {
  const ScreenGeometry& g = g_ScreenGeometry;
  int64_t x = gameX;
  int64_t y = gameY;
  // Game pixels are scaled to buffer pixels and then shifted by the picture offset: x 320 with
  // game width 640, buffer width 1280 and offset 40 gives 680.
  if (g.mGameWidth > 0 && g.mGameHeight > 0 && g.mBufferWidth > 0 && g.mBufferHeight > 0) {
    x = x * g.mBufferWidth / g.mGameWidth;
    y = y * g.mBufferHeight / g.mGameHeight;
  }
  x += g.mPictureOffsetX;
  y += g.mPictureOffsetY;
  *clientX = static_cast<int32_t>(x < INT32_MIN ? INT32_MIN : (x > INT32_MAX ? INT32_MAX : x));
  *clientY = static_cast<int32_t>(y < INT32_MIN ? INT32_MIN : (y > INT32_MAX ? INT32_MAX : y));
}

PlatformCursor* MakeCursorFromLayer(PlatformWindow* window, NamedNode* node, int32_t width, int32_t height,
                                    int32_t hotX, int32_t hotY, uint8_t* work) {
  (void)window;
  const LayerRecord* layer = RecordOf(node);
  // The size passed in must match the layer's, since exactly width * height * 4 bytes are copied
  // into the work buffer.
  if (layer == nullptr || layer->mPixels == nullptr || work == nullptr || width <= 0 || height <= 0 ||
      width != layer->mWidth || height != layer->mHeight) {
    ShowMessageBox("", SjisText("CURSOR CreateDIBSection エラー"));
    return nullptr;
  }
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4u;
  std::memcpy(work, layer->mPixels, bytes);
  PlatformCursor* cursor = PlatformCreateColorCursor(work, width, height, hotX, hotY);
  if (cursor == nullptr) ShowMessageBox("", SjisText("CURSOR CreateIconIndirect エラー"));
  return cursor;
}

// ---- commands ----

int32_t CmdInputEnable() {
  if (EvalCommandArgs(CMD_INPUT_ENABLE) != 0) return -1;
  if (ArgPresent(0)) g_InputEnable.mKeyboard = static_cast<uint8_t>(ArgInt(0));
  if (ArgPresent(1)) g_InputEnable.mPad = static_cast<uint8_t>(ArgInt(1));
  if (ArgPresent(2)) {
    const uint8_t mouse = static_cast<uint8_t>(ArgInt(2));
    CursorState& c = g_CursorState;
    // Only a change between 1 and 0 asks to show or hide the cursor; other values are stored
    // without a request.
    if (g_InputEnable.mMouse == 1 && mouse == 0) {
      c.mPendingRequest = 2;
      c.mShown = 0;
    } else if (g_InputEnable.mMouse == 0 && mouse == 1) {
      c.mPendingRequest = 1;
      c.mShown = 1;
    }
    g_InputEnable.mMouse = mouse;
  }
  return 0;
}

int32_t CmdCursor() {
  if (EvalCommandArgs(CMD_CURSOR) != 0) return -1;
  WindowRecord* main = MainRecord();
  CursorState& c = g_CursorState;
  if (ArgPresent(0)) {
    const int64_t mode = ArgInt(0);
    // Mode 0 hides the cursor and stops auto-hide; mode 1 turns auto-hide on and shows the cursor
    // only while no idle timer runs; mode 2 shows it and stops auto-hide. Any other mode changes
    // nothing.
    if (mode == 0) {
      if (c.mShown) {
        c.mPendingRequest = 2;
        c.mShown = 0;
      }
      if (main != nullptr) main->mIdleTimerOn = 0;
      c.mAutoHide = 0;
    } else if (mode == 1) {
      if (!c.mShown && (main == nullptr || !main->mIdleTimerOn)) {
        c.mPendingRequest = 1;
        c.mShown = 1;
      }
      c.mAutoHide = 1;
    } else if (mode == 2) {
      RequestCursorShown();
      if (main != nullptr) main->mIdleTimerOn = 0;
      c.mAutoHide = 0;
    }
  }
  if (ArgPresent(1)) c.mAutoHideDelay = static_cast<int32_t>(ArgInt(1));
  if (main != nullptr) {
    if (ArgPresent(2)) main->mWakeOnMove = static_cast<uint8_t>(ArgInt(2));
    if (ArgPresent(3)) main->mWakeOnButtons = static_cast<uint8_t>(ArgInt(3));
    if (ArgPresent(4)) main->mWakeOnWheel = static_cast<uint8_t>(ArgInt(4));
    if (ArgPresent(5)) WarpCursor(main, true, ArgInt(5));
    if (ArgPresent(6)) WarpCursor(main, false, ArgInt(6));
  }
  if (ArgPresent(7)) PlatformSetSystemCursor(SystemCursorShape(ArgInt(7)));
  // Handled last, and its result is the command's result.
  if (ArgPresent(10)) return SetLayerCursor(main);
  return 0;
}

void BindInputCommands() {
  // Both handlers return -1 when argument evaluation fails and 0 otherwise.
  BindCommandHandler(CMD_INPUT_ENABLE, &CmdInputEnable);
  BindCommandHandler(CMD_CURSOR, &CmdCursor);
}

}  // namespace orv
