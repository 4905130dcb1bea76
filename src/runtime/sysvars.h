#pragma once
#include <cstdint>

#include "common/key_state.h"

namespace orv {

// System variables: numbers 0 to 999, computed from engine state at every
// read. The element is the subscript the script used (0 for a plain read).
// Numbers a reader does not know give 0, 0.0 or the empty text.
int64_t GetSystemInt(int32_t number, int32_t element);
double GetSystemReal(int32_t number, int32_t element);
// Writes a zero-ended text of at most 4095 bytes into a 4096-byte buffer; 0.
int32_t GetSystemString(int32_t number, int32_t element, char* buffer);

// Stores of the assignment command into integer and text system variables.
// 0 when stored; -1 after reporting 101150 for a number that cannot be written.
int32_t SetSystemInt(int32_t number, int32_t element, int64_t value);
int32_t SetSystemString(int32_t number, const char* text, uint32_t length);

// The KeyCode whose hold counter (hold 1) or press count (hold 0) a write to
// system variable number with element e reaches; -1 when the number is not a
// key variable or the KeyCode falls outside the key arrays.
int32_t SystemVariableKeyCode(int32_t number, int32_t element, bool* hold);
// What a filtered store of v into a hold counter leaves: a key that is down
// (previous state not 0) keeps only positive values, a key that is up only
// negative ones; anything else becomes 0.
int64_t FilterHoldCounter(uint8_t previousState, int64_t value);

}  // namespace orv
