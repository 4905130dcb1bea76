#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "common/engine_state.h"
#include "common/frame_state.h"
#include "layers/layer_record.h"
#include "platform/clock.h"
#include "platform/window_system.h"
#include "runtime/task.h"
#include "runtime/tree.h"
#include "shell/display_mode.h"
#include "shell/frame.h"
#include "shell/input.h"
#include "shell/window.h"
#include "sound/movie.h"

namespace orv {
namespace {

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override { PlatformUseFakeClock(true, 5'000'000); }
  void TearDown() override {
    g_Ending = 1;  // a script thread left running by a failed check ends too
    JoinScriptLoopThread();
    for (WindowRecord*& r : g_WindowRecords)
      if (r == &mMain) r = nullptr;
    if (g_LayerTreeRoot == &mLayerRoot) g_LayerTreeRoot = mSavedLayerRoot;
    if (g_TaskTreeRoot == nullptr) g_TaskTreeRoot = mSavedTaskRoot;
  }

  void UseMainWindow() {
    mMain.mActive = 1;
    g_WindowRecords[0] = &mMain;
  }
  // A layer tree of its own: root -> [folder -> [a, b], c]; the frame step
  // runs no tasks.
  void UseLayerTree() {
    mSavedLayerRoot = g_LayerTreeRoot;
    mSavedTaskRoot = g_TaskTreeRoot;
    g_TaskTreeRoot = nullptr;
    mLayerRoot = NamedNode{};
    mFolder = NamedNode{};
    mA = NamedNode{};
    mB = NamedNode{};
    mC = NamedNode{};
    mFolder.mIsFolder = 1;
    Link(&mLayerRoot, {&mFolder, &mC});
    Link(&mFolder, {&mA, &mB});
    mFolder.mPayload = &mFolderRec;
    mA.mPayload = &mARec;
    mB.mPayload = &mBRec;
    mC.mPayload = &mCRec;
    g_LayerTreeRoot = &mLayerRoot;
  }
  static void Link(NamedNode* parent, std::vector<NamedNode*> children) {
    NamedNode* prev = nullptr;
    for (NamedNode* child : children) {
      child->mParent = parent;
      child->mPrev = prev;
      if (prev) prev->mNext = child; else parent->mFirstChild = child;
      prev = child;
    }
    parent->mLastChild = prev;
    parent->mChildCount = static_cast<int32_t>(children.size());
  }
  static void MakeDirty(LayerRecord& r) {
    r.mDirty = 1;
    r.mChanged = 1;
    r.mFullRedraw = 1;
    r.mDirtyUnions = 3;
    r.mPresentRect = {1, 2, 3, 4};
  }
  static bool IsClean(const LayerRecord& r) {
    const LayerRect empty = {999999999, 999999999, -999999999, -999999999};
    return r.mDirty == 0 && r.mChanged == 0 && r.mDirtyUnions == 0 && r.mPresentRect == empty;
  }

  WindowRecord mMain;
  NamedNode mLayerRoot, mFolder, mA, mB, mC;
  LayerRecord mFolderRec, mARec, mBRec, mCRec;
  NamedNode* mSavedLayerRoot = nullptr;
  NamedNode* mSavedTaskRoot = nullptr;
};

// Runs PaceFrame with the frame's work taking workMs; returns the time from
// the start of this frame to the start of the next one.
uint32_t PacedFrame(uint32_t workMs, bool* skip = nullptr) {
  uint32_t start = PlatformMillis();
  PlatformAdvanceFakeClock(workMs);
  bool s = PaceFrame();
  if (skip) *skip = s;
  return PlatformMillis() - start;
}

TEST_F(FrameTest, SixtyFramesTakeOneSecondInStepsOf16And17) {
  PacedFrame(0);  // the first step only sets the due time
  uint32_t total = 0;
  int sixteen = 0;
  for (int i = 0; i < 60; ++i) {
    uint32_t ms = PacedFrame(3);
    ASSERT_TRUE(ms == 16 || ms == 17) << "frame " << i << ": " << ms;
    sixteen += ms == 16;
    total += ms;
  }
  EXPECT_NEAR(total, 1000, 1);
  EXPECT_EQ(sixteen, 20);  // 20 x 16 + 40 x 17
  EXPECT_EQ(g_FramePacing.mFrameClock, PlatformMillis());
}

TEST_F(FrameTest, OtherRatesAndRatesBelowOne) {
  SetFrameRate(30);
  PacedFrame(0);
  uint32_t total = 0;
  for (int i = 0; i < 30; ++i) total += PacedFrame(0);
  EXPECT_NEAR(total, 1000, 1);

  // A rate of 0 or below never divides by zero; it paces one frame a second.
  for (int32_t rate : {0, -5, INT32_MIN}) {
    SetFrameRate(rate);
    EXPECT_EQ(g_FramePacing.mFrameRate, rate);
    EXPECT_EQ(PacedFrame(0), 1000u) << rate;
  }
  SetFrameRate(INT32_MAX);  // a frame time below 1 ms: no sleeping at all
  EXPECT_EQ(PacedFrame(0), 0u);
}

TEST_F(FrameTest, LatenessBetweenThreeFramesAndAStallSkipsTheNextFrame) {
  struct Case {
    uint32_t workMs;
    int32_t skipFlag;
    bool skip;
  };
  const Case cases[] = {
      {100, 1, true},  {70, 1, true},   {249, 1, true},  {40, 1, false},
      {100, 0, false}, {100, 2, false}, {100, 3, true},  {300, 1, false},
      {267, 1, false},  // late by 250 after the frame's own 17 ms: a stall
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.workMs << " ms, skip flag " << c.skipFlag);
    PlatformSetFakeClock(9'000'000);
    g_FramePacing = FramePacing{};
    g_FramePacing.mSkipFlag = c.skipFlag;
    PacedFrame(0);
    for (int i = 0; i < 3; ++i) PacedFrame(5);
    bool skip = false;
    PacedFrame(c.workMs, &skip);
    EXPECT_EQ(skip, c.skip);
    // The frame after a late one is never late itself.
    PacedFrame(0, &skip);
    EXPECT_FALSE(skip);
  }
}

TEST_F(FrameTest, ASkippedFrameNeitherComposesNorPresentsAndDirtyStateWaits) {
  UseLayerTree();
  RunFrame();
  RunFrame();
  MakeDirty(mARec);
  PlatformAdvanceFakeClock(100);  // this frame's work ends 100 ms late
  EXPECT_FALSE(RunFrame());
  EXPECT_TRUE(IsClean(mARec));  // the late frame itself still draws

  MakeDirty(mCRec);
  uint64_t tasksBefore = static_cast<uint64_t>(g_TaskTick);
  EXPECT_FALSE(RunFrame());  // skipped: tasks and pacing only
  EXPECT_EQ(static_cast<uint64_t>(g_TaskTick), tasksBefore + 1);
  EXPECT_EQ(g_FramePacing.mFrameClock, PlatformMillis());
  EXPECT_FALSE(IsClean(mCRec));
  EXPECT_EQ(mCRec.mDirtyUnions, 3);

  EXPECT_FALSE(RunFrame());  // draws again with what accumulated
  EXPECT_TRUE(IsClean(mCRec));
  EXPECT_EQ(mCRec.mFullRedraw, 1);  // left for the compositor
}

// The first frame's picture is put on the window as the window shows, before
// the pacing wait: an image loaded in that frame (the pacing clock reset
// by the load) makes the wait a whole frame period. Later frames present
// after the wait, once.
TEST_F(FrameTest, TheFirstPictureShowsBeforeThePacingWait) {
  UseLayerTree();
  UseMainWindow();
  mMain.mIndex = 0;
  mMain.mVisible = 1;
  mMain.mGameWidth = 4;
  mMain.mGameHeight = 2;
  mMain.mRootLayer = &mFolder;
  mFolderRec.mWidth = 4;
  mFolderRec.mHeight = 2;
  mFolderRec.mPixels = ReallocPixelBuffer(nullptr, 4, 2, nullptr);
  ASSERT_NE(mFolderRec.mPixels, nullptr);
  g_ScreenGeometry.mBufferWidth = g_ScreenGeometry.mWindowWidth = 4;
  g_ScreenGeometry.mBufferHeight = g_ScreenGeometry.mWindowHeight = 2;
  ReallocScreenBuffer();
  PlatformRecordBlits(true);

  MarkLayerWhollyDirty(&mFolderRec);
  const uint32_t start = PlatformMillis();
  ResetFramePacingClock(PlatformMillis());  // as a picture loaded by the frame's script does
  EXPECT_FALSE(RunFrame());
  std::vector<PlatformBlitRecord> blits = PlatformRecordedBlits();
  ASSERT_FALSE(blits.empty());
  EXPECT_EQ(blits.front().mMillis, start);
  EXPECT_GE(PlatformMillis() - start, 16u);  // the wait itself stays

  MarkLayerWhollyDirty(&mFolderRec);
  PlatformRecordBlits(true);
  const uint32_t second = PlatformMillis();
  EXPECT_FALSE(RunFrame());
  blits = PlatformRecordedBlits();
  ASSERT_EQ(blits.size(), 1u);
  EXPECT_GT(blits.front().mMillis, second);
  PlatformRecordBlits(false);
  FreePixelBuffer(mFolderRec.mPixels);
  mFolderRec.mPixels = nullptr;
}

TEST_F(FrameTest, AMovieStopsDrawingByItsBackEndsOwnFlag) {
  UseLayerTree();
  RunFrame();
  struct Case {
    uint8_t backend;
    int32_t mciOpen;
    uint8_t playing;
    bool draws;
  };
  const Case cases[] = {
      {MOVIE_BACKEND_DIRECTSHOW, 0, 1, false}, {MOVIE_BACKEND_DIRECTSHOW, 1, 0, true},
      {MOVIE_BACKEND_MCI, 1, 0, false},        {MOVIE_BACKEND_MCI, 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "back end " << int{c.backend} << ", open " << c.mciOpen << ", playing "
                                    << int{c.playing});
    g_MovieState.mBackend = c.backend;
    g_MovieState.mMciOpen = c.mciOpen;
    g_MovieState.mPlaying = c.playing;
    MakeDirty(mCRec);
    const uint64_t tasksBefore = static_cast<uint64_t>(g_TaskTick);
    EXPECT_FALSE(RunFrame());
    EXPECT_EQ(static_cast<uint64_t>(g_TaskTick), tasksBefore + 1);  // tasks run either way
    EXPECT_EQ(IsClean(mCRec), c.draws);
  }
  g_MovieState.mMciOpen = 0;
  g_MovieState.mPlaying = 0;
}

TEST_F(FrameTest, ResetDirtyRectsWalksSiblingsAndFolders) {
  UseLayerTree();
  for (LayerRecord* r : {&mFolderRec, &mARec, &mBRec, &mCRec}) MakeDirty(*r);
  mB.mPayload = nullptr;  // a node without a record is passed over
  ResetDirtyRects(mFolder.mFirstChild);
  EXPECT_TRUE(IsClean(mARec));
  EXPECT_FALSE(IsClean(mFolderRec));
  EXPECT_FALSE(IsClean(mCRec));
  ResetDirtyRects(mLayerRoot.mFirstChild);
  EXPECT_TRUE(IsClean(mFolderRec));
  EXPECT_TRUE(IsClean(mCRec));
  EXPECT_EQ(mCRec.mFullRedraw, 1);
}

TEST_F(FrameTest, SuspendedAndEndingFrames) {
  UseLayerTree();
  MakeDirty(mARec);
  g_Suspended = 1;
  uint32_t now = PlatformMillis();
  EXPECT_FALSE(RunFrame());
  EXPECT_EQ(g_FrameCount, 1u);
  EXPECT_EQ(PlatformMillis(), now);  // no pacing
  EXPECT_FALSE(IsClean(mARec));
  g_Suspended = 0;
  g_Ending = 1;
  EXPECT_TRUE(RunFrame());
  EXPECT_EQ(g_FrameCount, 2u);
  EXPECT_EQ(PlatformMillis(), now);
  EXPECT_FALSE(IsClean(mARec));
}

TEST_F(FrameTest, InactivePauseMovesOnlyRunningTimers) {
  UseMainWindow();
  for (uint32_t& t : g_Timers.mStartTime) t = PlatformMillis();
  PlatformAdvanceFakeClock(1000);
  // Timer 2 stopped by a script at 1 s.
  g_Timers.mRunning[2] = 0;
  g_Timers.mStopTime[2] = PlatformMillis();

  g_RunWhenInactive = 0;
  mMain.mActive = 0;
  UpdatePauseState();
  EXPECT_EQ(g_InactivePaused, 1);
  PlatformAdvanceFakeClock(3000);
  UpdatePauseState();  // still inactive: the pause goes on
  EXPECT_EQ(g_InactivePaused, 1);
  mMain.mActive = 1;
  UpdatePauseState();
  EXPECT_EQ(g_InactivePaused, 0);
  EXPECT_EQ(g_Timers.mInactivePauseStart, 0u);
  EXPECT_EQ(ReadScriptTimer(0), 1000u);
  EXPECT_EQ(ReadScriptTimer(3), 1000u);
  EXPECT_EQ(ReadScriptTimer(2), 1000u);
  PlatformAdvanceFakeClock(500);
  EXPECT_EQ(ReadScriptTimer(1), 1500u);
  EXPECT_EQ(ReadScriptTimer(2), 1000u);
  EXPECT_EQ(ReadScriptTimer(4), 0u);

  // Running while inactive: never paused, and a pause in progress ends.
  g_InactivePaused = 1;
  g_RunWhenInactive = 1;
  mMain.mActive = 0;
  UpdatePauseState();
  EXPECT_EQ(g_InactivePaused, 0);
}

TEST_F(FrameTest, TimerReadingWrapsLikeTheMillisecondClock) {
  PlatformSetFakeClock(0xFFFFFF00u);
  g_Timers.mStartTime[0] = PlatformMillis();
  PlatformAdvanceFakeClock(0x200);
  EXPECT_EQ(ReadScriptTimer(0), 0x200u);
}

TEST_F(FrameTest, MenuBarHidesOutsideFullScreenAndBelowItsStrip) {
  UseMainWindow();
  UseLayerTree();
  mMain.mRootLayer = &mFolder;
  mFolderRec.mWidth = 640;
  mFolderRec.mHeight = 480;
  g_MenuBarHeight = 20;

  g_CursorState.mMenuBarShown = 1;  // its start value
  UpdateMenuBarAutoShow();
  EXPECT_EQ(g_CursorState.mMenuBarShown, 0);
  EXPECT_EQ(mFolderRec.mDirty, 0);  // hiding outside full screen redraws nothing

  g_DisplayMode.mFullScreen = 1;
  g_CursorState.mMenuBarShown = 1;
  mMain.mMouseY = 5;
  UpdateMenuBarAutoShow();
  EXPECT_EQ(g_CursorState.mMenuBarShown, 1);
  mMain.mMouseY = 20;
  UpdateMenuBarAutoShow();
  EXPECT_EQ(g_CursorState.mMenuBarShown, 0);
  EXPECT_EQ(mFolderRec.mDirty, 1);
  EXPECT_EQ(mFolderRec.mFullRedraw, 1);
  EXPECT_EQ(mFolderRec.mChanged, 1);
  EXPECT_EQ(mFolderRec.mDirtyRect, (LayerRect{0, 0, 639, 479}));
}

TEST_F(FrameTest, ScriptThreadWaitsForTheEndOfStartUp) {
  UseMainWindow();
  UseLayerTree();
  g_ScriptThreadMode = 1;
  StartScriptLoopThread();
  {
    std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
    EXPECT_EQ(g_ThreadStates.mScriptLoop, THREAD_RUNNING);
  }
  // The fake clock moves only when a frame's pacing sleeps.
  uint32_t start = PlatformMillis();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(PlatformMillis(), start);
  // Frames now run back to back until one ends the engine.
  SignalStartupFinished();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (PlatformMillis() - start < 100 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  g_Ending = 1;
  JoinScriptLoopThread();
  EXPECT_GE(g_FrameCount, 6u);
  std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
  EXPECT_EQ(g_ThreadStates.mScriptLoop, THREAD_ENDED);
  // The window is the main thread's: the script thread leaves the close to
  // the main loop, which starts it and ends.
  EXPECT_NE(mMain.mCloseMode, CLOSE_MODE_CLOSING);
  RunMainLoop();
  EXPECT_EQ(mMain.mCloseMode, CLOSE_MODE_CLOSING);
  EXPECT_EQ(g_Running, 0);
}

TEST_F(FrameTest, ScriptThreadEndsWithoutAFrameWhenTheStartFails) {
  g_ScriptThreadMode = 1;
  StartScriptLoopThread();
  g_Ending = 1;
  JoinScriptLoopThread();
  EXPECT_EQ(g_FrameCount, 0u);
  std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
  EXPECT_EQ(g_ThreadStates.mScriptLoop, THREAD_ENDED);
}

TEST_F(FrameTest, NoScriptThreadOutsideScriptThreadMode) {
  StartScriptLoopThread();
  std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
  EXPECT_EQ(g_ThreadStates.mScriptLoop, THREAD_NOT_STARTED);
}

}  // namespace
}  // namespace orv
