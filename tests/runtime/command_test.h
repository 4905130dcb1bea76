#pragma once
// A base for tests that run single commands from compiled scripts over a
// temporary game folder, with a few declared variables, and the argument
// helpers they use.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "fixture/commands.h"
#include "fixture/expr.h"
#include "fixture/script.h"
#include "platform/fs.h"
#include "runtime/command_table.h"
#include "runtime/interp_harness.h"
#include "runtime/variables.h"
#include "support/test_support.h"

namespace orv::test {

using fixture::Num;
using fixture::Text;
inline fixture::ArgDesc Into(uint8_t id, char sigil, uint16_t var) {
  return fixture::ExprArg(id, fixture::Expr().Ref(sigil, var));
}
// An argument whose presence is what counts.
inline fixture::ArgDesc Flag(uint8_t id) { return Num(id, 1); }

class CommandTest : public ::testing::Test {
 protected:
  static constexpr uint16_t NUM = 1000;   // int
  static constexpr uint16_t REAL = 1001;  // real
  static constexpr uint16_t TEXT = 1002;  // string

  // The game folder, the default command definitions, showing error texts
  // for codes, and the three variables.
  void SetUpCommands(const std::vector<uint32_t>& codes) {
    PlatformSetGameFolder(mGame.Str());
    FillPathSpecialChars();
    LoadCommandDefs(fixture::DefaultCommandDefs());
    std::memset(g_CommandSwitches, 1, sizeof g_CommandSwitches);
    LoadShowingErrorTexts(codes);
    ASSERT_EQ(CreateVariableTable(1100), 0);
    Declare(CMD_DECLARE_INT, fixture::VarExpr(fixture::SIGIL_INT, NUM), fixture::IntExpr(7));
    Declare(CMD_DECLARE_REAL, fixture::VarExpr(fixture::SIGIL_REAL, REAL), fixture::Expr().Real(2.5), 2);
    Declare(CMD_DECLARE_STRING, fixture::VarExpr(fixture::SIGIL_STRING, TEXT), fixture::TextExpr("one"));
  }
  void TearDown() override { PlatformSetGameFolder(""); }

  int32_t Run(uint8_t command, std::vector<fixture::ArgDesc> args) {
    fixture::ScriptBuilder script;
    script.Command(command, std::move(args));
    mTask = std::make_unique<ScriptTask>();
    if (!mTask->Load(script)) return -100;
    return mTask->Run(0);
  }
  void Declare(uint8_t cmd, std::vector<uint8_t> name, std::vector<uint8_t> value, uint8_t type = 1) {
    ASSERT_EQ(Run(cmd, {fixture::ExprArg(0, std::move(name)), fixture::ExprArg(1, std::move(value), type)}), 0);
  }

  TempDir mGame;
  std::unique_ptr<ScriptTask> mTask;
};

}  // namespace orv::test
