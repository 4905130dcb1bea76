#pragma once
#include <cmath>
#include <cstdint>
#include <limits>

namespace orv {

// Script numbers are int64 with two's-complement wrap, as on the original
// hardware. These helpers never invoke undefined behaviour.
constexpr int64_t WrapAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
constexpr int64_t WrapSub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
constexpr int64_t WrapMul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
constexpr int64_t WrapNeg(int64_t a) { return static_cast<int64_t>(0 - static_cast<uint64_t>(a)); }
// Truncating division. INT64_MIN / -1 = INT64_MIN. The caller decides what a
// zero divisor means (each command says); here it gives 0.
constexpr int64_t WrapDiv(int64_t a, int64_t b) {
  if (b == 0) return 0;
  if (b == -1) return WrapNeg(a);
  return a / b;
}
// Remainder with the sign of the dividend. x % -1 = 0; a zero divisor gives 0.
constexpr int64_t WrapMod(int64_t a, int64_t b) {
  if (b == 0 || b == -1) return 0;
  return a % b;
}
constexpr int64_t WrapShl(int64_t a, int64_t n) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) << (static_cast<uint64_t>(n) & 63));
}

// Real to integer, truncating toward zero. NaN and values outside the int64
// range give INT64_MIN, as the original's conversion instruction does.
inline int64_t RealToInt64(double d) {
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// Low 32 bits of a 64-bit value, explicit where a command narrows.
constexpr int32_t Low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
constexpr uint32_t Low32U(int64_t v) { return static_cast<uint32_t>(static_cast<uint64_t>(v)); }

}  // namespace orv
