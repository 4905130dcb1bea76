#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/engine_state.h"
#include "fixture/commands.h"
#include "platform/clock.h"
#include "runtime/command_table.h"
#include "runtime/errors.h"
#include "runtime/interp_harness.h"
#include "runtime/sysvars.h"
#include "runtime/task.h"
#include "shell/input.h"
#include "shell/frame.h"
#include "shell/settings.h"
#include "shell/startup.h"
#include "shell/window.h"

namespace orv {
namespace {

std::string Text(int32_t number, int32_t element = 0) {
  char buffer[EXPR_TEXT_BUFFER];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(GetSystemString(number, element, buffer), 0);
  return buffer;
}

TEST(SystemVariables, ConstantsAndNumbersNobodyKnows) {
  EXPECT_EQ(GetSystemInt(49, 0), 999);
  EXPECT_EQ(GetSystemInt(98, 0), 480);
  EXPECT_EQ(GetSystemInt(133, 0), 0);
  EXPECT_EQ(GetSystemReal(10, 0), 3.141592653589793);
  EXPECT_EQ(Text(117, 65), "A");
  EXPECT_EQ(Text(117, 321), "A");  // the low 8 bits
  // Unknown numbers of each reader.
  for (int32_t n : {8, 500 + 39, 999}) EXPECT_EQ(GetSystemInt(n, 0), 0) << n;
  EXPECT_EQ(GetSystemReal(11, 0), 0.0);
  EXPECT_EQ(Text(13), "");
  EXPECT_TRUE(GetErrorReportLog().empty());
}

TEST(SystemVariables, KeyNumbersAgreeAcrossCountersPressesAndCodes) {
  fixture::CommandDefsFile defs = fixture::DefaultCommandDefs();
  for (int k = 0; k < 129; ++k) defs.mKeyCodes[static_cast<size_t>(k)] = static_cast<uint8_t>((k * 7 + 3) % 256);
  ASSERT_NO_FATAL_FAILURE(test::LoadCommandDefs(defs));
  for (int32_t code = 0; code < KEY_CODE_COUNT; ++code) {
    g_KeyCounters[code] = 1000 + code;
    g_KeyPressCounts[code] = 5000 + code;
  }
  for (int32_t k = 0; k < 128; ++k) {
    const int64_t code = GetSystemInt(405 + k, 0);
    EXPECT_EQ(code, (k * 7 + 3) % 256);
    EXPECT_EQ(GetSystemInt(137 + k, 0), 1000 + code) << k;
    EXPECT_EQ(GetSystemInt(271 + k, 0), 5000 + code) << k;
  }
  EXPECT_EQ(GetSystemInt(265, 0), 1000 + g_ScriptKeyCodes[128]);
  EXPECT_EQ(GetSystemInt(399, 0), 0);
  // 134: element e is the KeyCode; element 0 and codes past the arrays read 0.
  EXPECT_EQ(GetSystemInt(134, 7), 1007);
  EXPECT_EQ(GetSystemInt(134, 0), 0);
  EXPECT_EQ(GetSystemInt(134, 1024), 0);
  // Joystick directions and buttons: div and mod 32 truncate toward zero.
  struct Case {
    int32_t mNumber, mElement;
    int64_t mCode;
  };
  const Case codes[] = {{533, 0, 384}, {536, 2, 459}, {537, 0, 388}, {537, 31, 419},
                        {537, 32, 424}, {537, 70, 466}, {537, -1, 387}};
  for (const Case& c : codes) EXPECT_EQ(GetSystemInt(c.mNumber, c.mElement), c.mCode) << c.mNumber;
  EXPECT_EQ(GetSystemInt(266, 1), 1000 + 420);
  EXPECT_EQ(GetSystemInt(270, 33), 1000 + 425);
  EXPECT_EQ(GetSystemInt(404, 33), 5000 + 425);
  EXPECT_EQ(GetSystemInt(401, 2), 5000 + 457);
  // Element arithmetic past the arrays reads 0 and writes nothing.
  EXPECT_EQ(GetSystemInt(270, 32 * 20), 0);
  EXPECT_EQ(GetSystemInt(266, 30), 0);
  EXPECT_EQ(SetSystemInt(266, 30, -4), 0);
  EXPECT_EQ(SetSystemInt(404, 32 * 20, 4), 0);
  // Writes: a hold counter is filtered by the key's state, a press count is not.
  g_KeyPrevStates[424] = 2;
  EXPECT_EQ(SetSystemInt(270, 32, 9), 0);
  EXPECT_EQ(g_KeyCounters[424], 9);
  EXPECT_EQ(SetSystemInt(270, 32, -9), 0);
  EXPECT_EQ(g_KeyCounters[424], 0);
  EXPECT_EQ(SetSystemInt(404, 32, -2), 0);
  EXPECT_EQ(g_KeyPressCounts[424], -2);
}

TEST(SystemVariables, TimeFieldsComeFromTheClock) {
  PlatformUseFakeClock(true, 123456);
  PlatformSetFakeLocalTime({2026, 12, 13, 0, 21, 5, 9, 250});  // a Sunday
  g_SystemInfo.mStartTime = {2026, 12, 6, 13, 8, 7, 6, 5};      // year, month, day of week, day, ...
  const int64_t want[16] = {2026, 12, 13, 0, 21, 5, 9, 250, 2026, 12, 13, 6, 8, 7, 6, 5};
  for (int32_t e = 0; e < 16; ++e) EXPECT_EQ(GetSystemInt(0, e), want[e]) << e;
  EXPECT_EQ(GetSystemInt(0, 16), 0);
  EXPECT_EQ(GetSystemInt(1, 0), 123456);
  // Timers: the time of the read, or of the stop, minus the start.
  g_Timers.mStartTime[0] = 123000;
  g_Timers.mStartTime[2] = 100000;
  g_Timers.mRunning[2] = 0;
  g_Timers.mStopTime[2] = 101000;
  EXPECT_EQ(GetSystemInt(1, 1), 456);
  EXPECT_EQ(GetSystemInt(101, 0), 456);
  EXPECT_EQ(GetSystemInt(1, 3), 1000);
  EXPECT_EQ(GetSystemInt(1, 5), 0);
}

TEST(SystemVariables, DroppedFilesAndWindowReports) {
  ASSERT_NO_FATAL_FAILURE(test::LoadShowingErrorTexts({107010}));
  EXPECT_EQ(GetSystemInt(15, 0), 0);
  EXPECT_EQ(Text(14, 0), "");
  EXPECT_EQ(test::ReportedCodes(), std::vector<uint32_t>{107010});
  EXPECT_EQ(g_Ending.load(), 1);
  g_Ending = 0;
  g_DroppedFiles = {"c:\\a.txt", "c:\\dir\\"};
  g_DroppedFileCount = 2;
  EXPECT_EQ(Text(14, 1), "c:\\dir\\");
  // A count set by a script past the names reads no name.
  ASSERT_EQ(SetSystemInt(15, 0, 5), 0);
  EXPECT_EQ(GetSystemInt(15, 0), 5);
  EXPECT_EQ(Text(14, 3), "");
  EXPECT_EQ(test::ReportedCodes().size(), 2u);
  // Reports are read and cleared through their numbers.
  g_WindowReports.mMaximiseRequested = 2;
  g_WindowReports.mMenuCommand = 30001;
  EXPECT_EQ(GetSystemInt(107, 0), 2);
  EXPECT_EQ(GetSystemInt(122, 0), 30001);
  ASSERT_EQ(SetSystemInt(107, 0, 0x100), 0);  // the low byte
  ASSERT_EQ(SetSystemInt(122, 0, 0), 0);
  ASSERT_EQ(SetSystemInt(135, 0, 65), 0);
  EXPECT_EQ(GetSystemInt(107, 0), 0);
  EXPECT_EQ(GetSystemInt(122, 0), 0);
  EXPECT_EQ(GetSystemInt(135, 0), 65);
}

TEST(SystemVariables, TextsAreCutOnACharacterBoundary) {
  // 4094 single bytes then a two-byte character: the character does not fit.
  g_CommandLine.mArgs[1] = std::string(4094, 'a') + "\x82\xa0" + "tail";
  g_CommandLine.mCount = 1;
  EXPECT_EQ(Text(12, 1), std::string(4094, 'a'));
  EXPECT_EQ(Text(12, 9), "");
  EXPECT_EQ(Text(12, -1), "");
  EXPECT_EQ(GetSystemInt(13, 0), 1);
}

TEST(SystemVariables, MouseOfEveryWindow) {
  WindowRecord main;
  WindowRecord second;
  main.mMouseX = 11;
  main.mMouseY = 22;
  second.mMouseX = 33;
  second.mMouseY = 44;
  g_WindowRecords[0] = &main;
  g_WindowRecords[2] = &second;
  EXPECT_EQ(GetSystemInt(123, 0), 11);
  EXPECT_EQ(GetSystemInt(124, 0), 11);
  EXPECT_EQ(GetSystemInt(128, 0), 22);
  EXPECT_EQ(GetSystemInt(126, 0), 33);
  EXPECT_EQ(GetSystemInt(131, 0), 44);
  EXPECT_EQ(GetSystemInt(125, 0), 0);  // no window 1
  g_WindowRecords[0] = nullptr;
  g_WindowRecords[2] = nullptr;
}

}  // namespace
}  // namespace orv
