/*
 * Applies a one-byte assignment operator (set, add, subtract, multiply, divide) to a 64-bit value.
 * The arithmetic goes through the Wrap helpers, and the variants clamp the result to a range or
 * floor it at a minimum. An unknown operator leaves the current value unchanged.
 */
#include "common/assign_op.h"

#include "common/wrap.h"

namespace orv {

int64_t ApplyAssignOp(uint8_t op, int64_t current, int64_t value) {
  switch (op) {
    case ASSIGN_SET: return value;
    case ASSIGN_ADD: return WrapAdd(current, value);
    case ASSIGN_SUB: return WrapSub(current, value);
    case ASSIGN_MUL: return WrapMul(current, value);
    // Division by zero leaves the current value unchanged instead of dividing.
    case ASSIGN_DIV: return value == 0 ? current : WrapDiv(current, value);
    default: return current;
  }
}

// ADD checks only the maximum and SUB only the minimum, in each case after the Wrap helper
// returns. For example, current 5, value 7, maximum 10 gives 12, which becomes 10. SET is not
// clamped.
int64_t ApplyAssignOpClamped(uint8_t op, int64_t current, int64_t value, int64_t minimum, int64_t maximum) {
  switch (op) {
    case ASSIGN_SET: return value;
    case ASSIGN_ADD: {
      int64_t r = WrapAdd(current, value);
      return r > maximum ? maximum : r;
    }
    case ASSIGN_SUB: {
      int64_t r = WrapSub(current, value);
      return r < minimum ? minimum : r;
    }
    case ASSIGN_MUL:
    case ASSIGN_DIV: {
      int64_t r = ApplyAssignOp(op, current, value);
      if (r > maximum) r = maximum;
      if (r < minimum) r = minimum;
      return r;
    }
    default: return current;
  }
}

// Only SUB, MUL and DIV are floored. For example, current 3, SUB 5, minimum 0 gives -2, which
// becomes 0. SET and ADD are returned as computed.
int64_t ApplyAssignOpFloor(uint8_t op, int64_t current, int64_t value, int64_t minimum) {
  switch (op) {
    case ASSIGN_SET:
    case ASSIGN_ADD: return ApplyAssignOp(op, current, value);
    case ASSIGN_SUB:
    case ASSIGN_MUL:
    case ASSIGN_DIV: {
      int64_t r = ApplyAssignOp(op, current, value);
      return r < minimum ? minimum : r;
    }
    default: return current;
  }
}

}  // namespace orv
