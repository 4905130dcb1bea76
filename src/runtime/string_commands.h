#pragma once
// Scripts' text and array operations beyond the expression operators:
// number-text conversion, cutting and deleting characters, width and case
// conversion, reshaping one-dimensional arrays, and queries of a variable's
// type, shape, text length and contents. Positions and counts are in
// Shift-JIS characters.
#include <cstddef>
#include <cstdint>

namespace orv {

// Converted element texts may grow past the interpreter's 4095 bytes; they
// are cut, on a character boundary, only at this length.
constexpr size_t ELEMENT_TEXT_LIMIT = 65534;

int32_t CmdStringOperation();
int32_t CmdVariableInfo();
// Binds commands 91 and 92 (engine set-up).
void BindStringCommands();

// Gives a one-dimensional variable n elements: the first min(old, n) kept,
// new ones 0, 0.0 or the empty text. n is checked (1 to 4,000,000) before
// anything is allocated; 0, or -1 after a report (101110, 101100, 100010;
// the variable unchanged) or for a variable that is not one-dimensional.
int32_t ResizeArray(int32_t var, int64_t n);

}  // namespace orv
