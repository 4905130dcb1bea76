#pragma once
// The small game the command tests run their scripts in: a 64 x 48 main
// window whose root is the screen folder "W0", images searched in the game
// folder, the default command table with the layer commands bound, and the
// variables the tests read answers into.
#include <cstdint>
#include <cstring>

#include "fixture/commands.h"
#include "layers/layer_commands.h"
#include "layers/layer_record.h"
#include "layers/layer_test_support.h"
#include "runtime/command_table.h"
#include "runtime/interp_harness.h"
#include "runtime/tree.h"
#include "runtime/variables.h"
#include "shell/window.h"
#include "support/test_support.h"

namespace orv::test {

constexpr uint16_t INT_VAR = 1000;
constexpr uint16_t REAL_VAR = 1001;
constexpr uint16_t TEXT_VAR = 1002;

// The screen folder, or nullptr when the game could not be made. The caller
// destroys the trees and forgets the window.
inline NamedNode* StartLayerCommandGame(const TempDir& game, WindowRecord& main, int64_t intValue) {
  UseGameFolderForImages(game);
  LoadCommandDefs(fixture::DefaultCommandDefs());
  BindLayerCommands();
  std::memset(g_CommandSwitches, 1, sizeof g_CommandSwitches);
  const uint8_t real[8] = {};
  if (CreateVariableTable(1100) != 0 || InitIntVariable(INT_VAR, intValue) != 0 ||
      InitRealVariable(REAL_VAR, real) != 0 || InitStringVariable(TEXT_VAR, "x", 1) != 0)
    return nullptr;
  main.mGameWidth = 64;
  main.mGameHeight = 48;
  g_WindowRecords[0] = &main;
  CreateObjectTrees();
  NamedNode* screen = FindNodeByPath(g_LayerTreeRoot, "W0", FIND_FOLDER);
  if (screen == nullptr || RecordOf(screen) == nullptr) return nullptr;
  main.mRootLayer = screen;
  RecordOf(screen)->mIsWindowRoot = 1;
  return screen;
}

}  // namespace orv::test
