// Commands 52, 53 and 44, and the script generator of random numbers.
#include "runtime/math_commands.h"

#include <cmath>
#include <cstring>
#include <random>
#include <utility>

#include "common/engine_state.h"
#include "common/wrap.h"
#include "runtime/args.h"
#include "runtime/command_table.h"
#include "runtime/expr.h"
#include "runtime/packs.h"
#include "runtime/script.h"
#include "runtime/variables.h"

namespace orv {

namespace {

constexpr uint32_t DEFAULT_SEED = 5489;
std::mt19937 s_random(DEFAULT_SEED);

void ResetRandom() { s_random.seed(DEFAULT_SEED); }
EngineResetRegistrar s_reset(&ResetRandom);

// Argument ids of command 52.
enum MathArg {
  MATH_TARGET = 0,
  MATH_X = 1,
  MATH_Y = 2,
  MATH_TEXT = 3,
  MATH_SIN = 4,
  MATH_ASIN = 5,
  MATH_SINH = 6,
  MATH_COS = 7,
  MATH_ACOS = 8,
  MATH_COSH = 9,
  MATH_TAN = 10,
  MATH_ATAN = 11,
  MATH_ATAN2 = 12,
  MATH_TANH = 13,
  MATH_SQRT = 14,
  MATH_ABS = 15,
  MATH_EXP = 16,
  MATH_LOG = 17,
  MATH_LOG10 = 18,
  MATH_POW = 19,
  MATH_RANDOM = 20,
  MATH_CRC32 = 21,
};

// The functions by the order in which their ids are looked for.
constexpr MathArg FUNCTION_ORDER[] = {
    MATH_SIN,   MATH_COS,  MATH_TAN, MATH_ASIN, MATH_ACOS, MATH_SINH,  MATH_COSH, MATH_TANH,   MATH_ATAN,
    MATH_ATAN2, MATH_SQRT, MATH_ABS, MATH_EXP,  MATH_LOG,  MATH_LOG10, MATH_POW,  MATH_RANDOM, MATH_CRC32,
};

// Value types of an argument record: 1 and 3 compute with integers, 2 and 4
// with reals.
constexpr uint8_t VALUE_TYPE_INT = 1;
constexpr uint8_t VALUE_TYPE_REAL = 2;
constexpr uint8_t VALUE_TYPE_TEXT_INT = 3;
constexpr uint8_t VALUE_TYPE_TEXT_REAL = 4;

// Label names longer than this are never found (they would not fit the
// label table's names).
constexpr size_t LABEL_NAME_MAX = 1023;

// Evaluates raw argument id: with `entry` when given, else the entry of its
// value type. An absent argument is 0. False after a reported stop (or a
// record without an entry, reported here).
template <typename T, typename Entry>
bool EvalRaw(int id, Entry entry, Entry (*byType)(uint8_t), T* out) {
  *out = T{};
  if (!ArgPresent(id)) return true;
  const uint8_t slot = g_ArgSlotById[id];
  if (!entry) entry = byType(g_ArgValueType[slot]);
  if (!entry) {
    ReportBadArgRecord(CMD_MATH, static_cast<uint32_t>(id));
    return false;
  }
  *out = entry(g_ArgRawData[slot], g_ArgExprLength[slot]);
  return g_ExprStopKind != EXPR_STOP_REPORTED;
}
bool EvalRawReal(int id, double* out, ExprRealEntry entry = nullptr) {
  return EvalRaw<double, ExprRealEntry>(id, entry, &ExprToRealFor, out);
}
bool EvalRawInt(int id, int64_t* out, ExprIntEntry entry = nullptr) {
  return EvalRaw<int64_t, ExprIntEntry>(id, entry, &ExprToIntFor, out);
}

// A random integer in [a, b] (either order). The span is unsigned, so no
// range overflows; the full int64 range (a span of 2^64, which wraps to 0)
// adds the raw 32-bit output.
int64_t RandomInRange(int64_t a, int64_t b) {
  if (b < a) std::swap(a, b);
  const uint64_t span = static_cast<uint64_t>(b) - static_cast<uint64_t>(a) + 1u;
  const uint64_t r = GenerateRandom32();
  return static_cast<int64_t>(static_cast<uint64_t>(a) + (span == 0 ? r : r % span));
}

// Absolute value by x's value type: integer types store an integer (the
// magnitude of INT64_MIN wraps to itself), real types a real.
int32_t StoreAbs(bool hasTarget, int32_t var, int32_t element) {
  const uint8_t type = ArgPresent(MATH_X) ? g_ArgValueType[g_ArgSlotById[MATH_X]] : VALUE_TYPE_INT;
  if (type == VALUE_TYPE_INT || type == VALUE_TYPE_TEXT_INT) {
    int64_t x;
    if (!EvalRawInt(MATH_X, &x, &EvalInt)) return -1;
    if (hasTarget) SetIntElement(var, element, x < 0 ? WrapNeg(x) : x);
  } else if (type == VALUE_TYPE_REAL || type == VALUE_TYPE_TEXT_REAL) {
    double x;
    if (!EvalRawReal(MATH_X, &x, &EvalReal)) return -1;
    if (hasTarget) SetRealElement(var, element, std::fabs(x));
  }
  return 0;
}

}  // namespace

void SeedRandom(uint32_t seed) { s_random.seed(seed); }

uint32_t GenerateRandom32() { return static_cast<uint32_t>(s_random()); }

int32_t CmdMath() {
  if (EvalCommandArgs(CMD_MATH) != 0) return -1;
  int32_t var = 0;
  int32_t element = 0;
  const bool hasTarget = ArgTarget(MATH_TARGET, &var, &element);
  int function = -1;
  for (MathArg id : FUNCTION_ORDER) {
    if (ArgPresent(id)) {
      function = id;
      break;
    }
  }
  if (function < 0) return 0;

  if (function == MATH_ABS) return StoreAbs(hasTarget, var, element);
  if (function == MATH_RANDOM) {
    int64_t a;
    int64_t b;
    if (!EvalRawInt(MATH_X, &a) || !EvalRawInt(MATH_Y, &b)) return -1;
    if (hasTarget) SetIntElement(var, element, RandomInRange(a, b));
    return 0;
  }
  if (function == MATH_CRC32) {
    const char* text = ArgString(MATH_TEXT);
    if (hasTarget) SetIntElement(var, element, static_cast<int64_t>(ComputeCrc32(text, std::strlen(text))));
    return 0;
  }

  double x;
  const bool realAlways = function == MATH_SIN || function == MATH_COS;
  if (!EvalRawReal(MATH_X, &x, realAlways ? &EvalReal : nullptr)) return -1;
  double y = 0.0;
  if ((function == MATH_ATAN2 || function == MATH_POW) && !EvalRawReal(MATH_Y, &y)) return -1;
  double result = 0.0;
  switch (function) {
    case MATH_SIN:
      result = std::sin(x);
      break;
    case MATH_COS:
      result = std::cos(x);
      break;
    case MATH_TAN:
      result = std::tan(x);
      break;
    case MATH_ASIN:
      result = std::asin(x);
      break;
    case MATH_ACOS:
      result = std::acos(x);
      break;
    case MATH_SINH:
      result = std::sinh(x);
      break;
    case MATH_COSH:
      result = std::cosh(x);
      break;
    case MATH_TANH:
      result = std::tanh(x);
      break;
    case MATH_ATAN:
      result = std::atan(x);
      break;
    case MATH_ATAN2:
      result = std::atan2(x, y);
      break;  // x first, as scripts give them
    case MATH_SQRT:
      result = std::sqrt(x);
      break;
    case MATH_EXP:
      result = std::exp(x);
      break;
    case MATH_LOG:
      result = std::log(x);
      break;
    case MATH_LOG10:
      result = std::log10(x);
      break;
    case MATH_POW:
      result = std::pow(x, y);
      break;
    default:
      return 0;
  }
  if (hasTarget) SetRealElement(var, element, result);
  return 0;
}

int32_t CmdTransformCalc() {
  if (EvalCommandArgs(CMD_TRANSFORM_CALC) != 0) return -1;
  int32_t iv = 0;
  int32_t rv = 0;
  int32_t unused = 0;
  if (!ArgTarget(0, &iv, &unused) || !ArgTarget(1, &rv, &unused)) return 0;
  // Elements are read by their variable's own type (an integer converted,
  // a real as it is); one beyond the variable, or a text, counts as 0.
  auto I = [iv](int32_t k) { return GetRealElement(iv, k); };
  auto R = [rv](int32_t k) { return GetRealElement(rv, k); };

  double p;
  double s;
  double h;
  double v;
  if (I(7) != 0.0) {
    p = R(13) - R(18) * R(16) / 100.0;
    s = R(14) - R(19) * R(17) / 100.0;
    h = R(16);
    v = R(17);
  } else {
    const double e = R(30) + R(5);
    const double w = std::exp2((e + R(27) - R(8)) / 100.0);
    double x = std::exp2((R(27) - R(15) + e) / 100.0);
    const double zx = R(20) / 100.0;
    const double zy = R(21) / 100.0;
    double ax = I(5) * 0.5 + R(11) * zx + w * (R(6) - R(9) - zx * (R(3) + R(28)));
    double ay = I(6) * 0.5 + R(12) * zy + w * (R(7) - R(10) - zy * (R(4) + R(29)));
    if (I(1) != I(2)) {
      ay += w * R(10);
      ax += w * R(9);
      if (I(4) != 0.0) {
        x = std::exp2((e + R(27) - R(24)) / 100.0);
        ay += x * (zy * (R(14) + R(23)) - R(19) - R(26));
        ax += x * (zx * (R(13) + R(22)) - R(18) - R(25));
      } else {
        ay += x * (R(14) * zy - R(19));
        ax += x * (R(13) * zx - R(18));
      }
    }
    p = ax + x * R(18) * (100.0 - R(16)) / 100.0;
    s = ay + x * R(19) * (100.0 - R(17)) / 100.0;
    h = x * R(16);
    v = x * R(17);
  }
  // Each only where the variable has the element; an integer variable takes
  // the value truncated, a text variable reports the mismatch.
  SetRealElement(rv, 31, p);
  SetRealElement(rv, 32, s);
  SetRealElement(rv, 33, h);
  SetRealElement(rv, 34, v);
  return 0;
}

int32_t CmdLabelExists() {
  if (EvalCommandArgs(CMD_LABEL_EXISTS) != 0) return -1;
  if (!ArgPresent(2)) return 0;
  const char* name = ArgString(0);
  const size_t length = std::strlen(name);
  // A name too long for a label is not shortened into another label's name.
  const bool found = length <= LABEL_NAME_MAX && FindLabel(name, static_cast<int32_t>(length)) >= 0;
  int32_t var = 0;
  int32_t element = 0;
  if (ArgTarget(1, &var, &element)) SetIntElement(var, element, found ? 1 : 0);
  return 0;
}

void BindMathCommands() {
  BindCommandHandler(CMD_MATH, &CmdMath);
  BindCommandHandler(CMD_TRANSFORM_CALC, &CmdTransformCalc);
  BindCommandHandler(CMD_LABEL_EXISTS, &CmdLabelExists);
}

}  // namespace orv
