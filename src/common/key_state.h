#pragma once
// The key arrays: the input step in shell fills them once per frame; the
// system variables and the message text read them.
#include <atomic>
#include <cstdint>

namespace orv {

// KeyCodes: 1024 key states; 1023 means no key.
constexpr int32_t KEY_CODE_COUNT = 1024;

// KeyCodes index the input arrays: 0 any polled key, 1 left, 2 right and 4
// middle button, 5 and 6 the wheel turned up or down in this pass, 7 the
// mouse moved, 8 to 255 virtual-key codes, 384 + 36 j + 0..3 joystick j's
// up, down, left and right, 384 + 36 j + 4 + b its button b, 1023 no key.
constexpr int32_t KEY_ANY = 0;
constexpr int32_t KEY_MOUSE_LEFT = 1;
constexpr int32_t KEY_MOUSE_RIGHT = 2;
constexpr int32_t KEY_MOUSE_MIDDLE = 4;
constexpr int32_t KEY_WHEEL_UP = 5;
constexpr int32_t KEY_WHEEL_DOWN = 6;
constexpr int32_t KEY_MOUSE_MOVED = 7;
constexpr int32_t KEY_JOYSTICK_BASE = 384;
constexpr int32_t KEY_JOYSTICK_STRIDE = 36;
constexpr int32_t JOYSTICK_SLOTS = 16;
constexpr int32_t JOYSTICK_BUTTONS = 32;
constexpr uint8_t KEY_DOWN_BIT = 0x80;
constexpr int32_t POLLED_KEY_COUNT = 117;

// The input arrays. Key states are written by the main thread (the poll)
// and read by the thread that runs frames, hence atomic (relaxed: no order
// with anything else is needed); the rest belong to the frame thread and are
// fields of one record in shell/input.cpp, whose member defaults are the
// start values and the reset's.
extern std::atomic<uint8_t> g_KeyStates[KEY_CODE_COUNT];    // bit 7 = down
extern uint8_t (&g_KeyPrevStates)[KEY_CODE_COUNT];          // 0 was up, 2 was down
extern int64_t (&g_KeyCounters)[KEY_CODE_COUNT];  // n > 0 held n frames, -n released n frames ago
extern int64_t (&g_KeyPressCounts)[KEY_CODE_COUNT];

}  // namespace orv
