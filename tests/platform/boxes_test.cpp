// Boxes when nobody answers them, their stderr line, and boxes asked for on
// other threads shown by the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "platform/desktop_dialog.h"
#include "platform/error_dialog.h"
#include "platform/events.h"
#include "platform/messagebox.h"
#include "platform/text.h"

namespace orv {
namespace {

// Sets (a value) or clears (nullopt) environment variables for one scope.
class ScopedEnv {
 public:
  // Each variable's prior value, or nullopt when it was unset, is saved before it is changed, so
  // the destructor can put back exactly the state the scope found.
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      // The getenv result is copied into a std::string before Apply runs, because setenv may
      // overwrite the storage that pointer refers to.
      mOld[name] = old ? std::optional<std::string>(old) : std::nullopt;
      Apply(name, value);
    }
  }
  ~ScopedEnv() {
    // Each name appears only once in the map, so the order in which variables are restored does
    // not matter.
    for (const auto& [name, value] : mOld) Apply(name, value);
  }

 private:
  static void Apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      // An overwrite flag of 1 replaces any value the variable already has.
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::map<std::string, std::optional<std::string>> mOld;
};

// Each row sets all four variables, with nullptr meaning unset, and checks PlatformBoxesUnattended
// against the expected answer.
TEST(Boxes, UnattendedWhenNobodyCanAnswer) {
  struct Case {
    const char* mUnattended;
    const char* mDisplay;
    const char* mWayland;
    const char* mDriver;
    bool mExpected;
  };
  const Case cases[] = {
      {"1", ":5", nullptr, "x11", true},          // the switch
      {"0", ":5", nullptr, "x11", false},         // switched off
      {nullptr, nullptr, nullptr, "x11", true},   // no display at all
      {nullptr, nullptr, "wayland-0", nullptr, false},
      {nullptr, ":5", nullptr, "offscreen", true},
      {nullptr, ":5", nullptr, "dummy", true},
      {nullptr, ":5", nullptr, nullptr, false},
  };
  // A null field becomes nullopt, so ScopedEnv unsets that variable instead of setting it to an
  // empty string.
  auto opt = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
  for (const Case& c : cases) {
    ScopedEnv env({{"ORVANE_UNATTENDED", opt(c.mUnattended)},
                   {"DISPLAY", opt(c.mDisplay)},
                   {"WAYLAND_DISPLAY", opt(c.mWayland)},
                   {"SDL_VIDEODRIVER", opt(c.mDriver)}});
    // Unset fields print as "-", so a failing row can be told apart from the others in the output.
    EXPECT_EQ(PlatformBoxesUnattended(), c.mExpected)
        << (c.mUnattended ? c.mUnattended : "-") << " " << (c.mDisplay ? c.mDisplay : "-") << " "
        << (c.mWayland ? c.mWayland : "-") << " " << (c.mDriver ? c.mDriver : "-");
  }
}

// Outside tests' scripted answers, on a headless run.
ScopedEnv HeadlessRun() { return ScopedEnv({{"ORVANE_TEST", std::nullopt}, {"SDL_VIDEODRIVER", "offscreen"}}); }

TEST(Boxes, UnattendedBoxAnswersAsClosedAndSaysWhyOnStderr) {
  // Under C++17 guaranteed copy elision this ScopedEnv is built only once, so the environment is
  // restored just once, when the test ends.
  ScopedEnv env = HeadlessRun();
  MessageBoxRequest yesNo;
  yesNo.mCaption = Utf8ToCp932("確認");
  yesNo.mText = Utf8ToCp932("終了します。\nよろしいですか？\n\nyes\nor no");
  yesNo.mButtons = {{ID_YES, "", true, false}, {ID_NO, "", false, false}};
  MessageBoxRequest okCancel;
  okCancel.mText = "plain";
  okCancel.mButtons = {{ID_OK, "", true, false}, {ID_CANCEL, "", false, true}};

  // One capture spans both boxes, and the join keeps the worker's line after the main thread's
  // line.
  testing::internal::CaptureStderr();
  EXPECT_EQ(PlatformShowMessageBox(yesNo), ID_NO);  // no escape button: the last one
  int fromThread = 0;
  // Another thread is answered the same way, without the main thread.
  std::thread([&] { fromThread = PlatformShowMessageBox(okCancel); }).join();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(fromThread, ID_CANCEL);
  // The line breaks in the text collapse: the break after "終了します。" vanishes, while "？\n\nyes\nor"
  // becomes "？ yes or". The CP932 caption and text are printed back as UTF-8.
  EXPECT_EQ(err,
            "orvane: 確認: 終了します。よろしいですか？ yes or no\n"
            "orvane: plain\n");
  // Unattended answers add nothing to the recorded list.
  EXPECT_TRUE(PlatformRecordedMessageBoxes().empty());
}

// On init the procedure only sets the caption, which appears as "Debug:" in the line. The item
// text it sets does not reach stderr; the line comes from the ErrorDialogLog instead.
int32_t CaptionOnlyProc(ErrorDialog& d, int message, int command) {
  if (message == DIALOG_MSG_INIT) {
    d.mCaption = "Debug";
    PlatformSetDialogItemText(d, IDC_ERROR_TEXT, "ignored by the log");
  } else if (command == IDC_ERROR_EXIT) {
    PlatformEndDialog(d, IDC_ERROR_EXIT);
  }
  return 0;
}

TEST(Boxes, UnattendedErrorDialogEndsAsExitWithCodeFileAndLine) {
  ScopedEnv env = HeadlessRun();
  struct Case {
    ErrorDialogLog mLog;
    const char* mLine;
  };
  // A nonzero code adds "error N", and a nonempty file adds " in FILE line L". With code 0 both
  // are dropped and only the text remains.
  const Case cases[] = {
      {{101000, Utf8ToCp932("シナリオ\\a.txt"), 12, Utf8ToCp932("値が\n範囲外です。")},
       "orvane: Debug: error 101000 in シナリオ\\a.txt line 12: 値が範囲外です。\n"},
      {{104060, "", 1, "[x]"}, "orvane: Debug: error 104060: [x]\n"},
      {{0, "", 1, "text only"}, "orvane: Debug: text only\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(PlatformRunErrorDialog(true, &CaptionOnlyProc, c.mLog), IDC_ERROR_EXIT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.mLine);
  }
}

// The asker blocks until the main thread pumps, so the loop pumps until done is set. The
// ten-second limit makes a box that never runs fail the test instead of hanging it.
TEST(Boxes, BoxesFromOtherThreadsRunOnTheMainThreadWhenItPumps) {
  std::atomic<bool> done{false};
  bool ranOnMain = false;
  std::thread asker([&] {
    PlatformRunBoxOnMainThread([&] { ranOnMain = PlatformIsMainThread(); });
    done = true;
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done && std::chrono::steady_clock::now() < until) {
    PlatformPumpEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(done) << "the box was never run";
  asker.join();
  EXPECT_TRUE(ranOnMain);
}

// "&X" becomes "_X", a literal "_" is doubled, and "&&" becomes one "&". A trailing lone "&" is
// kept as is.
TEST(Boxes, MnemonicMarkersInTheToolkitsForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"終了(&X)", "終了(_X)"}, {"a_b", "a__b"}, {"R&&D", "R&D"}, {"end&", "end&"}, {"OK", "OK"}};
  for (const auto& [windows, toolkit] : cases) EXPECT_EQ(PlatformMnemonicLabel(windows), toolkit) << windows;
}

}  // namespace
}  // namespace orv
