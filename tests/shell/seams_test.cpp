// The calls the lower folders make upward: once the engine's seams are
// installed, no slot of any table is left empty.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "display/display_seams.h"
#include "layers/layer_kind_ops.h"
#include "runtime/runtime_seams.h"
#include "runtime/tree.h"
#include "shell/startup.h"
#include "sound/sound_seams.h"

namespace orv {
namespace {

// The indexes of a table's empty slots. The table is read as the row of
// function pointers it is, so a slot added to it later is checked without
// this test naming it.
template <typename Table>
std::vector<size_t> EmptySlots(const Table& table) {
  using Slot = void (*)();
  static_assert(sizeof(Table) % sizeof(Slot) == 0, "a table holds function pointers only");
  std::vector<size_t> empty;
  for (size_t i = 0; i < sizeof(Table) / sizeof(Slot); ++i) {
    Slot slot = nullptr;
    std::memcpy(&slot, reinterpret_cast<const unsigned char*>(&table) + i * sizeof(Slot), sizeof(Slot));
    if (slot == nullptr) empty.push_back(i);
  }
  return empty;
}

TEST(EngineSeams, EverySlotIsFilledOnceInstalled) {
  InstallEngineSeams();
  EXPECT_EQ(EmptySlots(g_RuntimeSeams), std::vector<size_t>{});
  EXPECT_EQ(EmptySlots(g_SoundSeams), std::vector<size_t>{});
  EXPECT_EQ(EmptySlots(g_DisplaySeams), std::vector<size_t>{});
  EXPECT_EQ(EmptySlots(g_LayerKindOps), std::vector<size_t>{});
  EXPECT_EQ(EmptySlots(g_ObjectTreeSeams), std::vector<size_t>{});
}

}  // namespace
}  // namespace orv
