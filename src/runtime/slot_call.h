#pragma once
// Calls through the slots a lower folder owns and start-up fills (the
// seams): a slot found empty is the same internal error as a command without
// a handler (900050, with the end request), never a silent success.
#include <cstdint>
#include <type_traits>
#include <utility>

#include "runtime/command_table.h"

namespace orv {

// What a call through an empty slot does: -1 after the report.
inline int32_t ReportEmptySlot() { return CmdUnbound(); }

// The slot's result, or failed after the report when it is empty.
template <typename R, typename... P, typename... A>
R CallSlot(R (*slot)(P...), std::type_identity_t<R> failed, A&&... args) {
  if (slot == nullptr) {
    ReportEmptySlot();
    return failed;
  }
  return slot(std::forward<A>(args)...);
}

template <typename... P, typename... A>
void CallSlot(void (*slot)(P...), A&&... args) {
  if (slot == nullptr) {
    ReportEmptySlot();
    return;
  }
  slot(std::forward<A>(args)...);
}

}  // namespace orv
