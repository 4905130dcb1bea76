#pragma once
#include <cstdint>

namespace orv {

// The value the compiled-script key is built from at start-up: its four bytes,
// most significant first, are the XOR key of every compiled script section.
// The tool that writes compiled scripts for this engine uses the same value.
constexpr uint32_t SCRIPT_KEY_SOURCE = 0x4F52564E;

}  // namespace orv
