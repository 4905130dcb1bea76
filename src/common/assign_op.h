#pragma once
#include <cstdint>

namespace orv {

// Assignment operators of script arguments: 0 "=", 1 "+=", 2 "-=", 3 "*=",
// 4 "/=". Arithmetic wraps like script numbers; a division by zero keeps the
// current value; any other operator keeps the current value.
constexpr uint8_t ASSIGN_SET = 0;
constexpr uint8_t ASSIGN_ADD = 1;
constexpr uint8_t ASSIGN_SUB = 2;
constexpr uint8_t ASSIGN_MUL = 3;
constexpr uint8_t ASSIGN_DIV = 4;

int64_t ApplyAssignOp(uint8_t op, int64_t current, int64_t value);
// "=" passes the value unclamped (the argument checks bound it); "+=" is held
// to the maximum only, "-=" to the minimum only, "*=" and "/=" to both.
int64_t ApplyAssignOpClamped(uint8_t op, int64_t current, int64_t value, int64_t minimum, int64_t maximum);
// "=" and "+=" pass unchanged; "-=", "*=" and "/=" are raised to the minimum.
int64_t ApplyAssignOpFloor(uint8_t op, int64_t current, int64_t value, int64_t minimum);

}  // namespace orv
