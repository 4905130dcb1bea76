#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "platform/events.h"
#include "platform/messagebox.h"
#include "platform/window_system.h"
#include "shell/window.h"
#include "common/engine_state.h"
#include <atomic>

namespace orv {
namespace {

TEST(PlatformEvents, VideoStartsHeadlessAndThePumpReportsAQuitOnce) {
  ASSERT_TRUE(PlatformInitVideo());
  ASSERT_TRUE(PlatformInitVideo());  // again: nothing changes
  EXPECT_TRUE(PlatformVideoReady());
  int32_t w = 0;
  int32_t h = 0;
  EXPECT_TRUE(PlatformGetDesktopSize(&w, &h));
  EXPECT_GT(w, 0);
  EXPECT_GT(h, 0);
  int32_t x = -1;
  int32_t y = -1;
  EXPECT_TRUE(PlatformGetCursorScreenPos(&x, &y));
  EXPECT_TRUE(PlatformPumpEvents());
  PlatformPostQuit();
  EXPECT_FALSE(PlatformPumpEvents());
  EXPECT_TRUE(PlatformPumpEvents());
  // Off the main thread nothing is taken, not even a quit.
  PlatformPostQuit();
  bool pumped = false;
  std::thread([&] { pumped = PlatformPumpEvents(); }).join();
  EXPECT_TRUE(pumped);
  EXPECT_FALSE(PlatformPumpEvents());
  EXPECT_TRUE(PlatformInitAudio());
}

TEST(PlatformEvents, OverridesStandInForTheDesktopAndTheQueue) {
  PlatformSetCursorOverride(true, 12, 34);
  PlatformSetDesktopSizeOverride(true, 640, 480);
  int32_t a = 0;
  int32_t b = 0;
  ASSERT_TRUE(PlatformGetCursorScreenPos(&a, &b));
  EXPECT_EQ(a, 12);
  EXPECT_EQ(b, 34);
  ASSERT_TRUE(PlatformGetDesktopSize(&a, &b));
  EXPECT_EQ(a, 640);
  EXPECT_EQ(b, 480);
  int calls = 0;
  PlatformSetPumpOverride([&] { return ++calls < 2; });
  EXPECT_TRUE(PlatformPumpEvents());
  EXPECT_FALSE(PlatformPumpEvents());
  EXPECT_EQ(calls, 2);
}

TEST(PlatformMessageBox, TestRunsAnswerWithTheDefaultButtonAndRecordEveryRequest) {
  MessageBoxRequest yesNo;
  yesNo.mCaption = "caption";
  yesNo.mText = "text";
  yesNo.mButtons = {{ID_YES, {}, false, false}, {ID_NO, {}, false, false}};
  MessageBoxRequest okCancel;
  okCancel.mButtons = {{ID_OK, {}, false, false}, {ID_CANCEL, {}, true, true}};
  EXPECT_EQ(PlatformShowMessageBox(yesNo), ID_YES);
  EXPECT_EQ(PlatformShowMessageBox(okCancel), ID_CANCEL);
  PlatformSetMessageBoxResponder([](const MessageBoxRequest& r) { return r.mButtons.back().mId; });
  EXPECT_EQ(PlatformShowMessageBox(yesNo), ID_NO);
  ASSERT_EQ(PlatformRecordedMessageBoxes().size(), 3u);
  EXPECT_EQ(PlatformRecordedMessageBoxes()[0].mCaption, "caption");
  EXPECT_EQ(PlatformRecordedMessageBoxes()[2].mButtons.size(), 2u);
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

int32_t s_delivered = 0;
bool s_gateOpen = true;
int32_t CountingProc(PlatformWindow*, const WindowMessage& m) {
  if (m.mCode == WMSG_COMMAND) s_delivered = static_cast<int32_t>(m.mWParam);
  return WPR_DEFAULT;
}
bool TestGate(bool enter) { return !enter || s_gateOpen; }

// A window whose messages go to CountingProc through TestGate, open or shut.
PlatformWindow* GatedWindow(const char* title, int32_t width, int32_t height, bool gateOpen) {
  if (!PlatformInitVideo()) return nullptr;
  s_delivered = 0;
  s_gateOpen = gateOpen;
  PlatformSetWindowProc(&CountingProc);
  PlatformSetDispatchGate(&TestGate);
  return PlatformCreateWindow(title, 0, 0, width, height, PlatformWindowStyle{}, nullptr);
}

TEST(PlatformWindow, BlitsStretchNearestIntoTheRetainedPictureWithinTheSource) {
  ASSERT_TRUE(PlatformInitVideo());
  PlatformWindow* window = PlatformCreateWindow("w", 0, 0, 4, 2, PlatformWindowStyle{}, nullptr);
  ASSERT_NE(window, nullptr);
  // Two pixels (B, G, R, A), top-down, stretched over the whole client.
  const uint8_t two[8] = {1, 2, 3, 99, 4, 5, 6, 99};
  WindowBitmapHeader header;
  header.mWidth = 2;
  header.mHeight = -1;
  BlitToWindow(window, 0, 0, 4, 2, two, header, 0, 0, 2, 1);
  std::vector<uint32_t> picture;
  int32_t w = 0;
  int32_t h = 0;
  ASSERT_TRUE(PlatformReadWindowPicture(window, &picture, &w, &h));
  ASSERT_EQ(w, 4);
  ASSERT_EQ(h, 2);
  const uint32_t a = 0x63030201u;
  const uint32_t b = 0x63060504u;
  EXPECT_EQ(picture, (std::vector<uint32_t>{a, a, b, b, a, a, b, b}));
  // A source rectangle past the picture reads its edge pixels, never beyond.
  BlitToWindow(window, 1, 1, 3, 1, two, header, 1, 0, 5, 3);
  ASSERT_TRUE(PlatformReadWindowPicture(window, &picture, &w, &h));
  EXPECT_EQ(picture[5], b);
  EXPECT_EQ(picture[7], b);
  // The one-pixel black fill (bottom-up header) covers what it is given.
  const uint8_t black[4] = {0, 0, 0, 0};
  header.mWidth = 1;
  header.mHeight = 1;
  BlitToWindow(window, 0, 0, 8, 2, black, header, 0, 0, 1, 1);
  ASSERT_TRUE(PlatformReadWindowPicture(window, &picture, &w, &h));
  EXPECT_EQ(picture, std::vector<uint32_t>(8, 0u));
  PlatformShowWindow(window, true);
  EXPECT_TRUE(PlatformPumpEvents());
  PlatformDestroyWindow(window);
}

// A blit that names its changed part copies only that part when the window's
// previous blit had the same rectangles and pixels, and everything when it
// had others (or the window has just been made); shown or not, the retained
// picture is the same either way.
TEST(PlatformWindow, ABlitNamingItsChangedPartCopiesOnlyItAfterTheSameBlit) {
  ASSERT_TRUE(PlatformInitVideo());
  PlatformWindow* window = PlatformCreateWindow("w", 0, 0, 4, 3, PlatformWindowStyle{}, nullptr);
  ASSERT_NE(window, nullptr);
  PlatformShowWindow(window, true);
  std::vector<uint32_t> source(12);
  auto fill = [&](uint32_t base) {
    for (uint32_t i = 0; i < 12; ++i) source[i] = base + i;
  };
  WindowBitmapHeader header;
  header.mWidth = 4;
  header.mHeight = -3;
  const auto* pixels = reinterpret_cast<const uint8_t*>(source.data());
  auto blit = [&](const PlatformRect* changed) { BlitToWindow(window, 0, 0, 4, 3, pixels, header, 0, 0, 4, 3, changed); };
  auto read = [&] {
    std::vector<uint32_t> picture;
    int32_t w = 0, h = 0;
    EXPECT_TRUE(PlatformReadWindowPicture(window, &picture, &w, &h));
    return picture;
  };
  const PlatformRect middle{1, 1, 3, 2};
  // The first blit of the window copies all of it, whatever it names.
  fill(100);
  blit(&middle);
  EXPECT_EQ(read(), source);
  // The same blit again: only columns 1 and 2 of row 1 are taken.
  fill(200);
  blit(&middle);
  std::vector<uint32_t> want(12);
  for (uint32_t i = 0; i < 12; ++i) want[i] = (i == 5 || i == 6) ? 200 + i : 100 + i;
  EXPECT_EQ(read(), want);
  // Another blit between (a one-pixel fill) makes the next copy whole.
  const uint8_t black[4] = {0, 0, 0, 0};
  WindowBitmapHeader one;
  one.mWidth = 1;
  one.mHeight = 1;
  BlitToWindow(window, 0, 0, 4, 3, black, one, 0, 0, 1, 1);
  blit(&middle);
  EXPECT_EQ(read(), source);
  // A part outside the picture copies nothing; no part copies all.
  fill(300);
  const PlatformRect outside{10, 10, 12, 12};
  blit(&outside);
  EXPECT_EQ(read()[0], 200u);
  blit(nullptr);
  EXPECT_EQ(read(), source);
  EXPECT_TRUE(PlatformPumpEvents());
  PlatformDestroyWindow(window);
}

TEST(PlatformWindow, TheGateHoldsMessagesBackAndOtherThreadsRunOnTheMainThread) {
  PlatformWindow* window = GatedWindow("w", 8, 8, false);
  ASSERT_NE(window, nullptr);
  PlatformPostCommand(window, 7);
  EXPECT_TRUE(PlatformPumpEvents());
  EXPECT_EQ(s_delivered, 0);
  s_gateOpen = true;
  EXPECT_TRUE(PlatformPumpEvents());
  EXPECT_EQ(s_delivered, 7);

  // A call from another thread runs when the main thread pumps.
  std::atomic<bool> ran{false};
  std::atomic<bool> result{false};
  std::thread other([&] { result = PlatformRunOnMainThread([&] { ran = PlatformIsMainThread(); }); });
  while (!result) PlatformPumpEvents();
  other.join();
  EXPECT_TRUE(ran);
  // While the engine ends, a waiting thread gives up instead of waiting for
  // a main thread that no longer pumps.
  g_Ending = 1;
  bool given = true;
  std::thread late([&] { given = PlatformRunOnMainThread([] {}); });
  late.join();
  EXPECT_FALSE(given);
  PlatformDestroyWindow(window);
  PlatformSetWindowProc(nullptr);
}

// While the main loop promises to serve calls, a call made after the end
// request still runs (a box raised at the end is shown); once the promise is
// withdrawn, a late call gives up instead of waiting for a main thread that
// may be waiting for it.
TEST(PlatformWindow, CallsAfterTheEndRequestRunWhileTheMainThreadServesThem) {
  g_Ending = 1;
  PlatformServeMainThreadCalls(true);
  std::atomic<bool> done{false};
  bool served = false;
  bool ranOnMain = false;
  std::thread late([&] {
    served = PlatformRunOnMainThread([&] { ranOnMain = PlatformIsMainThread(); });
    done = true;
  });
  while (!done) PlatformPumpEvents();
  late.join();
  EXPECT_TRUE(served);
  EXPECT_TRUE(ranOnMain);
  PlatformServeMainThreadCalls(false);
  bool given = true;
  std::thread later([&] { given = PlatformRunOnMainThread([] {}); });
  later.join();
  EXPECT_FALSE(given);
}

// A window uncovered while a frame holds the window messages back (a box the
// frame opened is up) gets its last picture back at once.
TEST(PlatformWindow, AnExposedWindowShowsItsPictureAgainWhileMessagesAreHeldBack) {
  PlatformWindow* window = GatedWindow("exposed", 4, 2, false);
  ASSERT_NE(window, nullptr);
  PlatformShowWindow(window, true);
  const uint8_t pixel[4] = {0x33, 0x22, 0x11, 0};  // B, G, R
  WindowBitmapHeader header;
  header.mWidth = 1;
  header.mHeight = 1;
  BlitToWindow(window, 0, 0, 4, 2, pixel, header, 0, 0, 1, 1);
  SDL_Window* sdl = nullptr;
  for (Uint32 id = 1; id < 256 && sdl == nullptr; ++id) {
    SDL_Window* w = SDL_GetWindowFromID(id);
    if (w != nullptr && std::string(SDL_GetWindowTitle(w)) == "exposed") sdl = w;
  }
  ASSERT_NE(sdl, nullptr);
  SDL_Surface* surface = SDL_GetWindowSurface(sdl);
  ASSERT_NE(surface, nullptr);
  auto shown = [&] {
    Uint8 r = 0, g = 0, b = 0;
    SDL_GetRGB(static_cast<const Uint32*>(surface->pixels)[0], surface->format, &r, &g, &b);
    return (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) | b;
  };
  ASSERT_EQ(shown(), 0x112233u);
  SDL_FillRect(surface, nullptr, 0);  // what the desktop lost while covered
  SDL_Event exposed{};
  exposed.type = SDL_WINDOWEVENT;
  exposed.window.event = SDL_WINDOWEVENT_EXPOSED;
  exposed.window.windowID = SDL_GetWindowID(sdl);
  ASSERT_EQ(SDL_PushEvent(&exposed), 1);
  EXPECT_TRUE(PlatformPumpEvents());
  EXPECT_EQ(shown(), 0x112233u);
  s_gateOpen = true;
  EXPECT_TRUE(PlatformPumpEvents());
  PlatformDestroyWindow(window);
  PlatformSetWindowProc(nullptr);
}

// A thread that still holds the pointer of a window the main thread has
// destroyed may post to it: the post is dropped without reading the window.
TEST(PlatformWindow, PostsToADestroyedWindowAreDropped) {
  PlatformWindow* window = GatedWindow("w", 8, 8, true);
  ASSERT_NE(window, nullptr);
  PlatformDestroyWindow(window);
  PlatformPostCommand(window, 5);
  std::thread other([window] {
    PlatformPostCommand(window, 6);
    PlatformPostClose(window);
  });
  other.join();
  EXPECT_TRUE(PlatformPumpEvents());
  EXPECT_EQ(s_delivered, 0);
  PlatformSetWindowProc(nullptr);
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

std::vector<int64_t> s_buttonPoints;
int32_t PointProc(PlatformWindow*, const WindowMessage& m) {
  if (m.mCode == WMSG_LBUTTON_DOWN || m.mCode == WMSG_MOUSE_MOVE) s_buttonPoints.push_back(m.mLParam);
  return WPR_DEFAULT;
}
std::vector<int32_t> s_stripClicks;
void RecordStripClick(PlatformWindow*, int32_t x) { s_stripClicks.push_back(x); }

// A strip across the top (the menu bar) is no part of the client area: the
// window grows by it, client points start below it, a click on it goes to
// the strip's handler, and its picture is drawn above the client picture.
TEST(PlatformWindow, AStripAboveTheClientAreaTakesItsOwnClicks) {
  ASSERT_TRUE(PlatformInitVideo());
  s_buttonPoints.clear();
  s_stripClicks.clear();
  PlatformSetWindowProc(&PointProc);
  PlatformSetStripClickHandler(&RecordStripClick);
  PlatformWindow* window = PlatformCreateWindow("strip", 0, 0, 8, 6, PlatformWindowStyle{}, nullptr);
  ASSERT_NE(window, nullptr);
  PlatformShowWindow(window, true);
  PlatformSetWindowStrip(window, 4, false);
  PlatformSetWindowStripPicture(window, std::vector<uint32_t>(2 * 4, 0xABCDEFu), 2, 4);
  int32_t w = 0, h = 0;
  ASSERT_TRUE(PlatformGetClientSize(window, &w, &h));
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 6);
  SDL_Window* sdl = nullptr;
  for (Uint32 id = 1; id < 256 && sdl == nullptr; ++id) {
    SDL_Window* candidate = SDL_GetWindowFromID(id);
    if (candidate != nullptr && std::string(SDL_GetWindowTitle(candidate)) == "strip") sdl = candidate;
  }
  ASSERT_NE(sdl, nullptr);
  int sw = 0, sh = 0;
  SDL_GetWindowSize(sdl, &sw, &sh);
  EXPECT_EQ(sh, 10);
  SDL_Surface* surface = SDL_GetWindowSurface(sdl);
  ASSERT_NE(surface, nullptr);
  Uint8 r = 0, g = 0, b = 0;
  SDL_GetRGB(static_cast<const Uint32*>(surface->pixels)[0], surface->format, &r, &g, &b);
  EXPECT_EQ((r << 16) | (g << 8) | b, 0xABCDEF);

  auto press = [&](int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = SDL_GetWindowID(sdl);
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = x;
    e.button.y = y;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  };
  press(3, 2);  // on the strip
  press(5, 7);  // client point (5, 3)
  EXPECT_TRUE(PlatformPumpEvents());
  EXPECT_EQ(s_stripClicks, std::vector<int32_t>{3});
  EXPECT_EQ(s_buttonPoints, std::vector<int64_t>{5 | (3 << 16)});

  // Without the strip the window is its client area again.
  PlatformSetWindowStrip(window, 0, false);
  SDL_GetWindowSize(sdl, &sw, &sh);
  EXPECT_EQ(sh, 6);
  PlatformDestroyWindow(window);
  PlatformSetWindowProc(nullptr);
}

}  // namespace
}  // namespace orv
