#pragma once
// Counts the heap bytes a stretch of code holds at its worst, over every
// allocation route of the process (malloc and its kin, operator new, the
// aligned allocators), in plain builds and under the address sanitizer.
#include <cstdint>

namespace orv::test {

// Starts counting from zero. Blocks allocated before the start and freed
// after it lower the count: start where nothing older is freed.
void StartAllocationMeter();
// Stops counting.
void StopAllocationMeter();
// The most bytes held at once between start and stop.
uint64_t AllocationMeterPeak();

}  // namespace orv::test
