#pragma once
#include <cstdint>

namespace orv {

// Physical memory of the machine in bytes: the total and what is available
// (free and reclaimable buffers); both 0 when the system does not say.
struct PlatformMemoryStatus {
  uint64_t mTotal = 0;
  uint64_t mAvailable = 0;
};
PlatformMemoryStatus PlatformGetMemoryStatus();
// The part of the memory in use, in percent (0 when the total is unknown).
uint32_t MemoryLoadPercent(const PlatformMemoryStatus& status);

}  // namespace orv
