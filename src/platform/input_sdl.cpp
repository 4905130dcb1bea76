// Keyboard state, mouse buttons, joysticks and cursors through SDL2.
#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/events.h"
#include "platform/fake_devices.h"
#include "platform/input.h"
#include "platform/window_system.h"

namespace orv {

// A colour cursor made by PlatformCreateColorCursor. The SDL cursor and the surface it was made
// from are kept together, and PlatformFreeCursor releases both.
struct PlatformCursor {
  SDL_Cursor* mSdl = nullptr;
  SDL_Surface* mSurface = nullptr;
};

namespace {

// Bit 7 marks a key as down in the 256-entry state table.
constexpr uint8_t DOWN = 0x80;
// Upper bound on opened joysticks, applied on top of the caller's max.
constexpr int MAX_JOYSTICKS = 16;

struct InputDevices {
  // The cursors belong to the main thread.
  SDL_Cursor* mSystemCursors[CURSOR_SHAPE_COUNT] = {};
  // The shape PlatformCurrentCursorShape reports. It is set to the arrow while a colour cursor is
  // in use, and it is the cursor PlatformFreeCursor falls back to.
  PlatformCursorShape mCurrentShape = CURSOR_ARROW;
  // The colour cursor now set, or null while a system shape is in use. PlatformFreeCursor compares
  // against it to decide whether to fall back to a shape.
  PlatformCursor* mCursorInUse = nullptr;
  // The opened joysticks, guarded by s_joyLock: any thread may read them.
  std::vector<SDL_Joystick*> mJoysticks;
};
std::mutex s_joyLock;
InputDevices s_devices;

// Runs fn at once on the main thread, or otherwise through PlatformRunOnMainThread. The lambda
// captures fn by reference, so this depends on that call having run it before it returns.
template <typename F>
void OnMainThread(F fn) {
  if (PlatformIsMainThread()) {
    fn();
    return;
  }
  PlatformRunOnMainThread([&] { fn(); });
}

// Pictures of the two shapes SDL has none of, 16 x 16: '#' black, '.'
// white, anything else clear.
constexpr const char* UP_ARROW_ROWS[16] = {
    "       #        ", "      #.#       ", "     #...#      ", "    #.....#     ", "   #.......#    ",
    "  #####.#####   ", "      #.#       ", "      #.#       ", "      #.#       ", "      #.#       ",
    "      #.#       ", "      #.#       ", "      #.#       ", "      #.#       ", "      ###       ",
    "                "};
constexpr const char* HELP_ROWS[16] = {
    "#               ", "##       ####   ", "#.#     #....#  ", "#..#   #..##..# ", "#...#  ####..#  ",
    "#....#    #..#  ", "#.....#  #..#   ", "#......# #..#   ", "#....### ####   ", "#.#..#   #..#   ",
    "## #..#  ####   ", "#   #..#        ", "     #..#       ", "     #..#       ", "      ##        ",
    "                "};

// Builds a 16 x 16 ARGB surface from the row pictures: '#' becomes opaque black, '.' opaque white,
// and anything else fully clear. Returns null if the surface or the cursor cannot be made.
SDL_Cursor* DrawnCursor(const char* const (&rows)[16], int hotX, int hotY) {
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 16, 16, 32, SDL_PIXELFORMAT_ARGB8888);
  if (surface == nullptr) return nullptr;
  for (int y = 0; y < 16; ++y) {
    // Each row starts at a multiple of the surface pitch, which may be wider than 16 * 4 bytes.
    auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(surface->pixels) + y * surface->pitch);
    for (int x = 0; x < 16; ++x) {
      const char c = rows[y][x];
      row[x] = c == '#' ? 0xFF000000u : (c == '.' ? 0xFFFFFFFFu : 0u);
    }
  }
  SDL_Cursor* cursor = SDL_CreateColorCursor(surface, hotX, hotY);
  // The surface is freed as soon as the cursor exists, unlike colour cursors, which keep theirs.
  SDL_FreeSurface(surface);
  return cursor;
}

// Makes the shape's cursor on first use and caches it per shape. Out-of-range shapes use the
// arrow's slot.
SDL_Cursor* SystemCursor(PlatformCursorShape shape) {
  if (shape < 0 || shape >= CURSOR_SHAPE_COUNT) shape = CURSOR_ARROW;
  if (s_devices.mSystemCursors[shape] != nullptr) return s_devices.mSystemCursors[shape];
  SDL_Cursor* cursor = nullptr;
  switch (shape) {
    case CURSOR_IBEAM: cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_IBEAM); break;
    case CURSOR_WAIT: cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_WAIT); break;
    case CURSOR_CROSS: cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR); break;
    // The hot spot (7, 0) is the tip, the lone '#' in column 7 of the top row.
    case CURSOR_UP_ARROW: cursor = DrawnCursor(UP_ARROW_ROWS, 7, 0); break;
    case CURSOR_SIZE_NWSE: cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENWSE); break;
    case CURSOR_SIZE_NESW: cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENESW); break;
    case CURSOR_SIZE_WE: cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZEWE); break;
    case CURSOR_SIZE_NS: cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENS); break;
    case CURSOR_SIZE_ALL: cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZEALL); break;
    case CURSOR_NO: cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_NO); break;
    case CURSOR_HAND: cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND); break;
    case CURSOR_APP_STARTING: cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_WAITARROW); break;
    case CURSOR_HELP: cursor = DrawnCursor(HELP_ROWS, 0, 0); break;
    default: cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW); break;
  }
  // A failed creation caches null, so the next call for that shape tries again.
  s_devices.mSystemCursors[shape] = cursor;
  return cursor;
}

}  // namespace

// ---- keyboard and mouse buttons ----

void PlatformGetKeyboardState(uint8_t (&states)[256]) {
  // Cleared first, so every early return reports all keys up.
  std::memset(states, 0, sizeof states);
  // While the test keyboard is on, its table replaces the real keyboard entirely.
  if (FakeKeyboardStates(states)) return;
  // Off the main thread, or before video is ready, the table stays all up.
  if (!PlatformIsMainThread() || !PlatformVideoReady()) return;
  int count = 0;
  const Uint8* keys = SDL_GetKeyboardState(&count);
  for (int sc = 0; sc < count; ++sc) {
    if (keys[sc] == 0) continue;
    const int32_t vk = PlatformVirtualKeyOf(sc);
    // Scancodes whose virtual key falls outside 1..255 are dropped.
    if (vk > 0 && vk < 256) states[vk] = DOWN;
  }
  // Each side of the modifiers apart, as well as together.
  const SDL_Scancode sides[6] = {SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RSHIFT, SDL_SCANCODE_LCTRL,
                                 SDL_SCANCODE_RCTRL,  SDL_SCANCODE_LALT,   SDL_SCANCODE_RALT};
  // Sides land at 160 + i in the order of the sides array, so right control goes to 163. The bound
  // on count guards against a shorter SDL table.
  for (int i = 0; i < 6; ++i)
    if (sides[i] < count && keys[sides[i]] != 0) states[160 + i] = DOWN;
  // Only the button mask is wanted; the cursor position is not fetched.
  const Uint32 buttons = SDL_GetMouseState(nullptr, nullptr);
  if (buttons & SDL_BUTTON_LMASK) states[1] = DOWN;
  if (buttons & SDL_BUTTON_RMASK) states[2] = DOWN;
  if (buttons & SDL_BUTTON_MMASK) states[4] = DOWN;
  if (buttons & SDL_BUTTON_X1MASK) states[5] = DOWN;
  if (buttons & SDL_BUTTON_X2MASK) states[6] = DOWN;
}

void PlatformResetKeyboardState() {
  // With the test keyboard on there is no real state to forget.
  if (FakeKeyboardOn()) return;
  OnMainThread([] {
    if (PlatformVideoReady()) SDL_ResetKeyboard();
  });
}

// ---- joysticks ----

int32_t PlatformOpenJoysticks(int32_t max) {
  int32_t count = 0;
  OnMainThread([&] {
    // The joystick subsystem is started on demand. If it fails, 0 is returned and the previous
    // list is left as it was.
    if (SDL_WasInit(SDL_INIT_JOYSTICK) == 0 && SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return;
    std::lock_guard<std::mutex> guard(s_joyLock);
    // Reopening closes every handle from the previous call before the list is rebuilt.
    for (SDL_Joystick* j : s_devices.mJoysticks)
      if (j != nullptr) SDL_JoystickClose(j);
    s_devices.mJoysticks.clear();
    // For example, 3 attached with max 8 gives n = 3, and 20 attached with max 20 gives 16.
    const int n = std::min(SDL_NumJoysticks(), std::min(max, MAX_JOYSTICKS));
    // A failed open pushes null, so list positions still match SDL's device indices; readers treat
    // null as unreadable.
    for (int i = 0; i < n; ++i) s_devices.mJoysticks.push_back(SDL_JoystickOpen(i));
    count = n;
  });
  return count;
}

void PlatformCloseJoysticks() {
  OnMainThread([] {
    std::lock_guard<std::mutex> guard(s_joyLock);
    for (SDL_Joystick* j : s_devices.mJoysticks)
      if (j != nullptr) SDL_JoystickClose(j);
    s_devices.mJoysticks.clear();
  });
}

bool PlatformReadJoystick(int32_t index, PlatformJoystickState* state) {
  std::lock_guard<std::mutex> guard(s_joyLock);
  // Out of range or a failed open returns false and leaves state untouched.
  if (index < 0 || index >= static_cast<int32_t>(s_devices.mJoysticks.size())) return false;
  SDL_Joystick* j = s_devices.mJoysticks[static_cast<size_t>(index)];
  if (j == nullptr) return false;
  // The event pump brings joystick state up to date on the main thread;
  // elsewhere the last state it brought is read.
  if (PlatformIsMainThread()) SDL_JoystickUpdate();
  // SDL's joystick lock is held across all queries, so axes, buttons and hat come from one
  // consistent state.
  SDL_LockJoysticks();
  const bool attached = SDL_JoystickGetAttached(j) == SDL_TRUE;
  if (attached) {
    const int axes = SDL_JoystickNumAxes(j);
    // A missing axis reads as 0, giving 32767 (at rest). An axis value of -32768 clamps to 0, and
    // 32767 gives 65534.
    state->mX = JoystickAxisPosition(axes > 0 ? SDL_JoystickGetAxis(j, 0) : 0);
    state->mY = JoystickAxisPosition(axes > 1 ? SDL_JoystickGetAxis(j, 1) : 0);
    uint32_t buttons = 0;
    // Buttons past 32 are dropped, since the mask has 32 bits.
    const int count = std::min(SDL_JoystickNumButtons(j), 32);
    for (int b = 0; b < count; ++b)
      if (SDL_JoystickGetButton(j, b)) buttons |= 1u << b;
    state->mButtons = buttons;
    state->mHat = SDL_JoystickNumHats(j) > 0 ? SDL_JoystickGetHat(j, 0) : 0;
  }
  SDL_UnlockJoysticks();
  // A detached device returns false with state left as it was.
  return attached;
}

bool PlatformAttachTestJoystick() {
  bool attached = false;
  OnMainThread([&] {
    if (SDL_WasInit(SDL_INIT_JOYSTICK) == 0 && SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return;
    // The pad becomes one of the opened joysticks only if PlatformOpenJoysticks runs after this.
    attached = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 2, 32, 1) >= 0;
  });
  return attached;
}

void PlatformSetTestJoystick(int32_t index, int16_t x, int16_t y, uint32_t buttons, uint8_t hat) {
  std::lock_guard<std::mutex> guard(s_joyLock);
  if (index < 0 || index >= static_cast<int32_t>(s_devices.mJoysticks.size())) return;
  SDL_Joystick* j = s_devices.mJoysticks[static_cast<size_t>(index)];
  if (j == nullptr) return;
  SDL_JoystickSetVirtualAxis(j, 0, x);
  SDL_JoystickSetVirtualAxis(j, 1, y);
  // All 32 buttons are written on each call, so any bit clear in buttons releases that button.
  for (int b = 0; b < 32; ++b) SDL_JoystickSetVirtualButton(j, b, (buttons >> b) & 1u);
  SDL_JoystickSetVirtualHat(j, 0, hat);
}

void PlatformDetachTestJoysticks() {
  // Handles are closed first, so no entry in mJoysticks refers to a detached device.
  PlatformCloseJoysticks();
  OnMainThread([] {
    if (SDL_WasInit(SDL_INIT_JOYSTICK) == 0) return;
    // Runs from the highest index down, so detaching one does not shift the indices still to be
    // visited.
    for (int i = SDL_NumJoysticks() - 1; i >= 0; --i)
      if (SDL_JoystickIsVirtual(i)) SDL_JoystickDetachVirtual(i);
  });
}

// ---- cursor ----

void PlatformShowCursor(bool show) {
  OnMainThread([&] {
    if (PlatformVideoReady()) SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
  });
}

// Reports shown when video is not ready.
bool PlatformCursorShown() {
  bool shown = true;
  OnMainThread([&] {
    if (PlatformVideoReady()) shown = SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE;
  });
  return shown;
}

void PlatformSetSystemCursor(PlatformCursorShape shape) {
  OnMainThread([&] {
    // An invalid shape is recorded as the arrow. Clearing mCursorInUse means a later free of a
    // colour cursor will not switch the cursor.
    s_devices.mCurrentShape = (shape >= 0 && shape < CURSOR_SHAPE_COUNT) ? shape : CURSOR_ARROW;
    s_devices.mCursorInUse = nullptr;
    // Before video is ready the shape is only recorded; it is applied at the next call made once
    // video is ready.
    if (!PlatformVideoReady()) return;
    if (SDL_Cursor* cursor = SystemCursor(s_devices.mCurrentShape)) SDL_SetCursor(cursor);
  });
}

PlatformCursor* PlatformCreateColorCursor(const uint8_t* pixels, int32_t width, int32_t height, int32_t hotX,
                                          int32_t hotY) {
  // Rejected before any main-thread work. The buffer must hold width * height * 4 bytes, rows
  // packed with no padding.
  if (pixels == nullptr || width <= 0 || height <= 0) return nullptr;
  PlatformCursor* made = nullptr;
  OnMainThread([&] {
    if (!PlatformVideoReady()) return;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
    if (surface == nullptr) return;
    // Source rows are width * 4 bytes apart, while destination rows follow the surface pitch.
    for (int32_t y = 0; y < height; ++y)
      std::memcpy(static_cast<uint8_t*>(surface->pixels) + static_cast<size_t>(y) * surface->pitch,
                  pixels + static_cast<size_t>(y) * static_cast<size_t>(width) * 4u, static_cast<size_t>(width) * 4u);
    // The hot spot is clamped into the image, so hotX 40 on a 32-wide cursor becomes 31.
    SDL_Cursor* cursor = SDL_CreateColorCursor(surface, std::clamp(hotX, 0, width - 1), std::clamp(hotY, 0, height - 1));
    if (cursor == nullptr) {
      SDL_FreeSurface(surface);
      return;
    }
    // The caller owns the result and must hand it to PlatformFreeCursor.
    made = new PlatformCursor{cursor, surface};
  });
  return made;
}

void PlatformUseCursor(PlatformCursor* cursor) {
  if (cursor == nullptr) return;
  OnMainThread([&] {
    s_devices.mCursorInUse = cursor;
    // The shape becomes the arrow, so freeing this cursor while in use falls back to the arrow
    // unless a shape is set later.
    s_devices.mCurrentShape = CURSOR_ARROW;
    SDL_SetCursor(cursor->mSdl);
  });
}

void PlatformFreeCursor(PlatformCursor* cursor) {
  if (cursor == nullptr) return;
  OnMainThread([&] {
    // A cursor still in use is replaced by the current shape before its SDL cursor is freed.
    if (s_devices.mCursorInUse == cursor) {
      s_devices.mCursorInUse = nullptr;
      if (SDL_Cursor* arrow = SystemCursor(s_devices.mCurrentShape)) SDL_SetCursor(arrow);
    }
    SDL_FreeCursor(cursor->mSdl);
    SDL_FreeSurface(cursor->mSurface);
    delete cursor;
  });
}

PlatformCursorShape PlatformCurrentCursorShape() {
  PlatformCursorShape shape = CURSOR_ARROW;
  // Read on the main thread, which owns the cursor state.
  OnMainThread([&] { shape = s_devices.mCurrentShape; });
  return shape;
}

}  // namespace orv
