#pragma once
// The layout part of a plugin table's version. The build's stamp
// (ORVANE_BUILT_PLUGIN_ABI) covers the compiler and the headers, but flags
// can change the layout of the same types (the standard library's old string
// ABI, its debug mode): a plugin built so from the same sources would carry
// the same stamp and be taken. So each side folds in what its own compiler
// makes of the types that cross, and a plugin whose types differ carries
// another version.
#include <cstddef>
#include <cstdint>
#include <string>

namespace orv {

// What the standard library and the compiler say of their ABI (<string>
// above defines the library's macros).
constexpr uint64_t PLUGIN_LIBRARY_ABI[] = {
    sizeof(void*),
#ifdef __GXX_ABI_VERSION
    __GXX_ABI_VERSION,
#else
    0,
#endif
#ifdef _GLIBCXX_USE_CXX11_ABI
    1 + _GLIBCXX_USE_CXX11_ABI,
#else
    0,
#endif
#ifdef _GLIBCXX_DEBUG
    1,
#else
    0,
#endif
#ifdef _LIBCPP_VERSION
    _LIBCPP_VERSION,
#else
    0,
#endif
#ifdef _LIBCPP_ABI_VERSION
    _LIBCPP_ABI_VERSION,
#else
    0,
#endif
};

// The table's version: FNV-1a over the build's stamp, the library's ABI and
// the size and alignment of each crossing type, in order.
template <typename... Crossing>
constexpr uint32_t PluginLayoutVersion(uint32_t stamp) {
  uint32_t hash = 2166136261u;
  auto add = [&hash](uint64_t value) {
    for (int i = 0; i < 8; ++i) {
      hash ^= static_cast<uint8_t>(value >> (8 * i));
      hash *= 16777619u;
    }
  };
  add(stamp);
  for (const uint64_t value : PLUGIN_LIBRARY_ABI) add(value);
  (add(sizeof(Crossing)), ...);
  (add(alignof(Crossing)), ...);
  return hash;
}

}  // namespace orv
