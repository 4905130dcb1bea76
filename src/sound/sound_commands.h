#pragma once
#include <cstdint>

namespace orv {

// Command 78: creates, loads and controls sound objects.
int32_t CmdSoundSet();
// Command 79: deletes a sound object or a folder of them, deepest first.
int32_t CmdSoundDelete();
// Command 80: one property of a sound object into a variable.
int32_t CmdSoundInfo();
// Binds commands 78, 79 and 80 in the command table.
void BindSoundCommands();

}  // namespace orv
