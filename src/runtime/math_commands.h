#pragma once
// Scripts' mathematics beyond the expression operators: the maths library's
// functions, random integers, CRC-32 of a text, the camera transform of a
// block of parameters, and whether a label exists.
#include <cstdint>

namespace orv {

// The script generator, MT19937 (32-bit outputs), seeded once at start-up
// with the millisecond clock. The engine reset seeds it with 5489, the
// generator's own default.
void SeedRandom(uint32_t seed);
uint32_t GenerateRandom32();

int32_t CmdMath();
int32_t CmdTransformCalc();
int32_t CmdLabelExists();
// Binds commands 52, 53 and 44 (engine set-up).
void BindMathCommands();

}  // namespace orv
