#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/events.h"
#include "platform/messagebox.h"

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
