#pragma once
#include <cstdint>

namespace orv {

// Control-flow commands. Their targets are command indexes that the compiler
// stored in the length fields of the argument records, so no block searches
// for its end at run time. Each task keeps an if, a loop and a call stack of
// 64 frames, at most 63 of them open.
int32_t CmdJump();          // 34
int32_t CmdCall();          // 35
int32_t CmdIf();            // 36
int32_t CmdElse();          // 37: end of a branch
int32_t CmdIfLeave();       // 38
int32_t CmdIfRedo();        // 39
int32_t CmdEndIf();         // 40
int32_t CmdElseIf();        // 11
int32_t CmdLoop();          // 47
int32_t CmdLoopBreak();     // 48
int32_t CmdLoopContinue();  // 49
int32_t CmdLoopEnd();       // 50
int32_t CmdReturn();        // 68

// Binds the handlers above to their command slots.
void BindControlFlowCommands();

// Stores text into a call frame's text slot (a std::malloc'd buffer of
// *capacity bytes, grown as needed); a null text empties the buffer. 0, or
// -1 after reporting 100010.
int32_t CopyToGrowableString(char** slot, uint32_t* capacity, const char* text);

}  // namespace orv
