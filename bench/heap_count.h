#pragma once
// Included by exactly one source of a benchmark program: counts every heap
// allocation of the process in s_HeapAllocations.
#include <atomic>
#include <cstddef>
#include <cstdint>

// Every heap allocation of the process passes through these (operator new
// included); the sanitizers bring their own allocator, so the count is left
// out there.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORV_SANITIZED_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ORV_SANITIZED_ALLOCATOR 1
#endif

namespace {
std::atomic<uint64_t> s_HeapAllocations{0};
}  // namespace

#if defined(__GLIBC__) && !defined(ORV_SANITIZED_ALLOCATOR)
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* malloc(size_t n) {
  s_HeapAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
void* calloc(size_t count, size_t n) {
  s_HeapAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, n);
}
void* realloc(void* p, size_t n) {
  s_HeapAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
}
#define ORV_COUNTS_ALLOCATIONS 1
#endif
