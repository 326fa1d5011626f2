// The scan of freed memory shared by the memory tests: while armed, every block handed back
// to the allocator is searched for the registered secrets before it is released.
//
// Each executable that uses it replaces the global operator new and delete once (the memory
// tests in secure_state_memory_test.cpp, the cloud client's in cloud_memory_test.cpp) and calls
// scan() from its delete; every test file of the executable registers its own patterns here.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace freed_memory {

// A byte sequence to look for, held in static storage (the hook must not allocate).
struct Pattern {
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
};

inline constexpr std::size_t kMaxPatterns = 4096;
inline Pattern g_patterns[kMaxPatterns];
inline std::size_t g_pattern_count = 0;
// Key bytes stored one per 64-bit number (as a parsed tree holds an array of integers).
inline std::uint8_t g_key_numbers[8][32];
inline std::size_t g_key_count = 0;

inline std::atomic<bool> g_armed{false};
inline std::atomic<std::size_t> g_hits{0};
inline std::atomic<std::size_t> g_scanned{0};

inline bool has_number_run(const std::uint8_t* block, std::size_t size, const std::uint8_t* key) {
  const std::size_t words = size / 8;
  auto word = [&](std::size_t i) {
    std::uint64_t w;
    std::memcpy(&w, block + 8 * i, 8);
    return w;
  };
  for (std::size_t p = 0; p < words; ++p) {
    const std::uint64_t w = word(p);
    for (std::size_t k = 0; k + 3 < 32; ++k) {
      if (w != key[k]) continue;
      for (std::size_t stride = 1; stride <= 16 && p + 3 * stride < words; ++stride) {
        if (word(p + stride) == key[k + 1] && word(p + 2 * stride) == key[k + 2] &&
            word(p + 3 * stride) == key[k + 3]) {
          return true;
        }
      }
    }
  }
  return false;
}

inline void scan(void* p) {
  if (p == nullptr || !g_armed.load(std::memory_order_relaxed)) return;
  const auto* block = static_cast<const std::uint8_t*>(p);
  const std::size_t size = malloc_usable_size(p);
  g_scanned.fetch_add(1, std::memory_order_relaxed);
  for (std::size_t i = 0; i < g_pattern_count; ++i) {
    const Pattern& pattern = g_patterns[i];
    if (pattern.size <= size && memmem(block, size, pattern.bytes, pattern.size) != nullptr) {
      g_hits.fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
  for (std::size_t k = 0; k < g_key_count; ++k) {
    if (has_number_run(block, size, g_key_numbers[k])) {
      g_hits.fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
}

}  // namespace freed_memory

// Replaces the global operator new and delete with `ALLOCATE(n)` and `RELEASE(p)`: written once,
// in the one file of an executable that owns the replacement.
#define FREED_MEMORY_REPLACE_ALLOCATOR(ALLOCATE, RELEASE)                        \
  void* operator new(std::size_t n) { return ALLOCATE(n); }                      \
  void* operator new[](std::size_t n) { return ALLOCATE(n); }                    \
  void operator delete(void* p) noexcept { RELEASE(p); }                         \
  void operator delete[](void* p) noexcept { RELEASE(p); }                       \
  void operator delete(void* p, std::size_t) noexcept { RELEASE(p); }            \
  void operator delete[](void* p, std::size_t) noexcept { RELEASE(p); }
