// Which reports make the run end as a failure (exit status 1).
#include <gtest/gtest.h>

#include "common/engine_state.h"
#include "runtime/errors.h"

namespace orv {
namespace {

TEST(ErrorStatus, OnlyAnErrorThatAsksForTheEndFailsTheRun) {
  struct Case {
    uint32_t mCode;
    uint8_t mEnd;
    bool mFails;
  };
  const Case cases[] = {
      {104060, 1, true},
      {104150, 0, false},               // reported, but the run goes on
      {LICENSE_NOTICE_CODE, 1, false},  // the licence notice ends a run that went well
  };
  for (const Case& c : cases) {
    ResetEngineForTest();
    ReportErrorF(c.mCode, c.mEnd, "x");
    EXPECT_EQ(g_EndRequestedByError != 0, c.mFails) << c.mCode;
    EXPECT_EQ(g_Ending != 0, c.mEnd != 0) << c.mCode;
  }
}

}  // namespace
}  // namespace orv
