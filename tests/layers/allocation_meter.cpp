#include "layers/allocation_meter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace {

std::atomic<bool> s_metering{false};
std::atomic<int64_t> s_held{0};
std::atomic<int64_t> s_peak{0};

void CountAllocated(size_t bytes) {
  if (!s_metering.load(std::memory_order_relaxed)) return;
  const int64_t held = s_held.fetch_add(static_cast<int64_t>(bytes), std::memory_order_relaxed) +
                       static_cast<int64_t>(bytes);
  int64_t peak = s_peak.load(std::memory_order_relaxed);
  while (held > peak && !s_peak.compare_exchange_weak(peak, held, std::memory_order_relaxed)) {
  }
}

void CountFreed(size_t bytes) {
  if (s_metering.load(std::memory_order_relaxed)) s_held.fetch_sub(static_cast<int64_t>(bytes), std::memory_order_relaxed);
}

}  // namespace

// The address and thread sanitizers bring allocators of their own, which
// the executable must not replace.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVANE_METER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ORVANE_METER_SANITIZED 1
#endif
#endif

#if defined(ORVANE_METER_SANITIZED)
// The sanitizer owns the allocator; it reports every allocation and free to
// hooks installed through its interface.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                              void (*freeHook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}

namespace {
void SanitizerMallocHook(const volatile void*, size_t bytes) { CountAllocated(bytes); }
// Called before the block is released, while its size can still be asked.
void SanitizerFreeHook(const volatile void* p) {
  if (p) CountFreed(__sanitizer_get_allocated_size(p));
}
void InstallHooks() {
  static const int installed = __sanitizer_install_malloc_and_free_hooks(SanitizerMallocHook, SanitizerFreeHook);
  (void)installed;
}
}  // namespace
#elif defined(__GLIBC__)
// The executable's own allocation routines take the place of the C
// library's for the whole process (the shared libraries included) and pass
// each call on to the library's allocator, counting the usable size of every
// block.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
void* Counted(void* p) {
  if (p) CountAllocated(malloc_usable_size(p));
  return p;
}
void InstallHooks() {}
}  // namespace

extern "C" {

void* malloc(size_t n) { return Counted(__libc_malloc(n)); }
void* calloc(size_t count, size_t n) { return Counted(__libc_calloc(count, n)); }
void* realloc(void* p, size_t n) {
  const size_t before = p ? malloc_usable_size(p) : 0;
  void* q = __libc_realloc(p, n);
  if (q || n == 0) CountFreed(before);
  return Counted(q);
}
void free(void* p) {
  if (p) CountFreed(malloc_usable_size(p));
  __libc_free(p);
}
void* memalign(size_t alignment, size_t n) { return Counted(__libc_memalign(alignment, n)); }
void* aligned_alloc(size_t alignment, size_t n) { return Counted(__libc_memalign(alignment, n)); }
int posix_memalign(void** out, size_t alignment, size_t n) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = Counted(__libc_memalign(alignment, n));
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
void* valloc(size_t n) { return Counted(__libc_memalign(4096, n)); }
void* pvalloc(size_t n) { return Counted(__libc_memalign(4096, (n + 4095) & ~size_t{4095})); }
}
#else
// Elsewhere nothing is counted; the address-space measure still holds.
namespace {
void InstallHooks() {}
}  // namespace
#endif

namespace orv::test {

void StartAllocationMeter() {
  InstallHooks();
  s_held.store(0);
  s_peak.store(0);
  s_metering.store(true);
}

void StopAllocationMeter() { s_metering.store(false); }

uint64_t AllocationMeterPeak() {
  const int64_t peak = s_peak.load();
  return peak > 0 ? static_cast<uint64_t>(peak) : 0;
}

}  // namespace orv::test
