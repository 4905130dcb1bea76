/*
 * Asks sysinfo for physical memory, scaling its counts by mem_unit (1 when zero) into bytes, and
 * derives the load percentage from such a status.
 */
#include "platform/memory_status.h"

#include <sys/sysinfo.h>

namespace orv {

PlatformMemoryStatus PlatformGetMemoryStatus() {
  PlatformMemoryStatus status;
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return status;
  const uint64_t unit = info.mem_unit != 0 ? info.mem_unit : 1;
  status.mTotal = static_cast<uint64_t>(info.totalram) * unit;
  status.mAvailable = (static_cast<uint64_t>(info.freeram) + static_cast<uint64_t>(info.bufferram)) * unit;
  if (status.mAvailable > status.mTotal) status.mAvailable = status.mTotal;
  return status;
}

uint32_t MemoryLoadPercent(const PlatformMemoryStatus& status) {
  if (status.mTotal == 0) return 0;
  // Example: total 8000, available 2000 gives 6000 * 100 / 8000 = 75.
  return static_cast<uint32_t>((status.mTotal - status.mAvailable) * 100u / status.mTotal);
}

}  // namespace orv
