// Counts every heap allocation of the process, whichever route it takes: the
// C allocation calls (malloc, calloc, realloc, reallocarray, posix_memalign,
// aligned_alloc, memalign, valloc, pvalloc) and every form of operator new
// and new[] (plain, aligned, nothrow, aligned nothrow). The blocks come from
// glibc's own allocator, so glibc's free releases them.
//
// Include from exactly one file of a benchmark program (it defines the
// replacements). HeapAllocationCount() is the total so far; counting is
// available where ORVANE_BENCH_COUNTS_ALLOCATIONS is 1 (glibc, no sanitizer:
// the sanitizers bring their own allocator).
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVANE_BENCH_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ORVANE_BENCH_SANITIZED 1
#endif
#endif

#if defined(__GLIBC__) && !defined(ORVANE_BENCH_SANITIZED)
#define ORVANE_BENCH_COUNTS_ALLOCATIONS 1
#else
#define ORVANE_BENCH_COUNTS_ALLOCATIONS 0
#endif

namespace orv::bench {

inline std::atomic<uint64_t> g_HeapAllocations{0};

inline uint64_t HeapAllocationCount() { return g_HeapAllocations.load(std::memory_order_relaxed); }

}  // namespace orv::bench

#if ORVANE_BENCH_COUNTS_ALLOCATIONS
// glibc's own declarations first, so that ours match them (__THROW).
#include <malloc.h>
#include <stdlib.h>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* __libc_valloc(size_t);
void* __libc_pvalloc(size_t);
}

namespace orv::bench {

inline void CountAllocation() { g_HeapAllocations.fetch_add(1, std::memory_order_relaxed); }

inline bool IsPowerOfTwo(size_t n) { return n != 0 && (n & (n - 1)) == 0; }

// The block for operator new: never null (the nothrow forms catch).
inline void* NewBlock(size_t n, size_t alignment) {
  if (n == 0) n = 1;
  for (;;) {
    void* p = alignment > alignof(std::max_align_t) ? __libc_memalign(alignment, n) : __libc_malloc(n);
    if (p) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

}  // namespace orv::bench

// Out of sight of the callers' optimiser: each form stays its own function,
// so that the compiler pairs each delete with the new it belongs to.
#if defined(__clang__)
#define ORVANE_BENCH_OPAQUE __attribute__((noinline))
#else
#define ORVANE_BENCH_OPAQUE __attribute__((noipa))
#endif

extern "C" {
void* malloc(size_t n) __THROW {
  orv::bench::CountAllocation();
  return __libc_malloc(n);
}
void* calloc(size_t count, size_t n) __THROW {
  orv::bench::CountAllocation();
  return __libc_calloc(count, n);
}
void* realloc(void* p, size_t n) __THROW {
  orv::bench::CountAllocation();
  return __libc_realloc(p, n);
}
void* reallocarray(void* p, size_t count, size_t n) __THROW {
  size_t bytes = 0;
  if (__builtin_mul_overflow(count, n, &bytes)) {
    errno = ENOMEM;
    return nullptr;
  }
  orv::bench::CountAllocation();
  return __libc_realloc(p, bytes);
}
int posix_memalign(void** out, size_t alignment, size_t n) __THROW {
  if (!orv::bench::IsPowerOfTwo(alignment) || alignment % sizeof(void*) != 0) return EINVAL;
  orv::bench::CountAllocation();
  void* p = __libc_memalign(alignment, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
void* aligned_alloc(size_t alignment, size_t n) __THROW {
  orv::bench::CountAllocation();
  return __libc_memalign(alignment, n);
}
void* memalign(size_t alignment, size_t n) __THROW {
  orv::bench::CountAllocation();
  return __libc_memalign(alignment, n);
}
void* valloc(size_t n) __THROW {
  orv::bench::CountAllocation();
  return __libc_valloc(n);
}
void* pvalloc(size_t n) __THROW {
  orv::bench::CountAllocation();
  return __libc_pvalloc(n);
}
}

ORVANE_BENCH_OPAQUE void* operator new(size_t n) {
  orv::bench::CountAllocation();
  return orv::bench::NewBlock(n, 0);
}
ORVANE_BENCH_OPAQUE void* operator new[](size_t n) {
  orv::bench::CountAllocation();
  return orv::bench::NewBlock(n, 0);
}
ORVANE_BENCH_OPAQUE void* operator new(size_t n, std::align_val_t a) {
  orv::bench::CountAllocation();
  return orv::bench::NewBlock(n, static_cast<size_t>(a));
}
ORVANE_BENCH_OPAQUE void* operator new[](size_t n, std::align_val_t a) {
  orv::bench::CountAllocation();
  return orv::bench::NewBlock(n, static_cast<size_t>(a));
}
ORVANE_BENCH_OPAQUE void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return operator new(n);
  } catch (...) {
    return nullptr;
  }
}
ORVANE_BENCH_OPAQUE void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  try {
    return operator new[](n);
  } catch (...) {
    return nullptr;
  }
}
ORVANE_BENCH_OPAQUE void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  try {
    return operator new(n, a);
  } catch (...) {
    return nullptr;
  }
}
ORVANE_BENCH_OPAQUE void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  try {
    return operator new[](n, a);
  } catch (...) {
    return nullptr;
  }
}
#endif
