// The expression evaluator: compiled expressions are postfix token streams
// (opcode byte, uint16 payload length, payload) run on three parallel stacks.
// Everything here is static or allocated once and reused, so an evaluation
// allocates nothing once every pool index it uses has its buffer.
#include "runtime/expr.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/bytes.h"
#include "common/engine_state.h"
#include "common/sjis.h"
#include "common/wrap.h"
#include "runtime/errors.h"
#include "runtime/sysvars.h"
#include "runtime/variables.h"

namespace orv {

namespace {

struct ExprState {
  uint8_t mMode = EXPR_MODE_INT;
  uint16_t mStackTop = 0;
  uint16_t mPoolNext = 1;
  int32_t mRefVar = 0;
  int64_t mRefElement = 0;
  uint8_t mRefKind = 0;
  uint8_t mIsReference = 0;
  int32_t mSubscriptDepth = 0;
  int64_t mIndexList[EXPR_MAX_INDEXES] = {};
  int32_t mIndexCount = 0;
  uint8_t mDeclareMode = 0;
  uint8_t mHasVariable = 0;
  uint8_t mStopKind = EXPR_STOP_NONE;
};
ExprState s_expr;

}  // namespace

uint8_t& g_ExprMode = s_expr.mMode;
uint16_t& g_ExprStackTop = s_expr.mStackTop;
int64_t g_ExprIntStack[EXPR_STACK_SLOTS];
double g_ExprRealStack[EXPR_STACK_SLOTS];
uint16_t g_ExprSlotString[EXPR_STACK_SLOTS];
char* g_ExprStringPool[EXPR_POOL_SLOTS];
uint16_t g_ExprPoolLength[EXPR_POOL_SLOTS];
uint16_t& g_ExprPoolNext = s_expr.mPoolNext;

int32_t& g_ExprRefVar = s_expr.mRefVar;
int64_t& g_ExprRefElement = s_expr.mRefElement;
uint8_t& g_ExprRefKind = s_expr.mRefKind;
uint8_t& g_ExprIsReference = s_expr.mIsReference;

int32_t& g_ExprSubscriptDepth = s_expr.mSubscriptDepth;
int64_t (&g_ExprIndexList)[EXPR_MAX_INDEXES] = s_expr.mIndexList;
int32_t& g_ExprIndexCount = s_expr.mIndexCount;
uint8_t& g_ExprDeclareMode = s_expr.mDeclareMode;
uint8_t& g_ExprHasVariable = s_expr.mHasVariable;
uint8_t& g_ExprStopKind = s_expr.mStopKind;
bool g_ExprReadingOpcodes = true;

namespace {

constexpr uint32_t ERR_MEMORY = 100010;
constexpr uint32_t ERR_INDEX_RANGE = 107010;
constexpr uint32_t ERR_MISSING_VARIABLE = 108010;
constexpr uint32_t ERR_BAD_NUMBER_TEXT = 108210;
constexpr uint32_t ERR_TEXT_AS_NUMBER = 160010;
// Unknown opcodes, and token streams that break the evaluator's limits
// (stack, pool, subscripts, truncated payloads): the compiler never writes
// them, so they get the internal report.
constexpr uint32_t ERR_BAD_EXPRESSION = 900030;

struct SubscriptFrame {
  uint16_t mBase = 0;  // stack position of the placeholder
  uint8_t mKind = 0;
  int32_t mVar = 0;
};
SubscriptFrame s_Frames[EXPR_MAX_OPEN_SUBSCRIPTS];

// Integer arithmetic applies when the mode is odd or a subscript is open;
// kept in one flag, set when an evaluation starts and when a subscript opens
// or closes.
bool s_IntArith = true;
inline bool IntArith() { return s_IntArith; }
// Integer arithmetic with the reading opcodes installed: RunExpression then
// does the commonest opcodes inline.
bool s_FastInline = true;

inline void UpdateArithmetic() {
  s_IntArith = (g_ExprMode & 1) != 0 || g_ExprSubscriptDepth > 0;
  s_FastInline = s_IntArith && g_ExprReadingOpcodes;
}

uint8_t Stop(uint32_t code) {
  ReportErrorAtLine(code, 1);
  g_ExprStopKind = EXPR_STOP_REPORTED;
  return 1;
}

uint8_t StopSilently() {
  g_ExprStopKind = EXPR_STOP_SILENT;
  return 1;
}

inline void SetSlotInt(uint16_t s, int64_t v, bool ia) {
  if (ia) {
    g_ExprIntStack[s] = v;
  } else {
    g_ExprRealStack[s] = static_cast<double>(v);
  }
  g_ExprSlotString[s] = 0;
}

inline void SetSlotReal(uint16_t s, double d, bool ia) {
  if (ia) {
    g_ExprIntStack[s] = RealToInt64(d);
  } else {
    g_ExprRealStack[s] = d;
  }
  g_ExprSlotString[s] = 0;
}

// A text slot's numbers are zero, so operators that combine the numeric
// slots as they stand see a defined value.
inline void SetSlotText(uint16_t s, uint16_t poolIndex) {
  g_ExprIntStack[s] = 0;
  g_ExprRealStack[s] = 0.0;
  g_ExprSlotString[s] = poolIndex;
}

inline uint8_t PushInt(int64_t v) {
  uint16_t t = g_ExprStackTop;
  if (t >= EXPR_STACK_SLOTS) return Stop(ERR_BAD_EXPRESSION);
  SetSlotInt(t, v, IntArith());
  g_ExprStackTop = static_cast<uint16_t>(t + 1);
  return 0;
}

// Hands out the next pool buffer, making it on first use. 0 after a report.
uint16_t TakePoolText() {
  uint16_t idx = g_ExprPoolNext;
  if (idx >= EXPR_POOL_SLOTS) {
    Stop(ERR_BAD_EXPRESSION);
    return 0;
  }
  if (!g_ExprStringPool[idx]) {
    g_ExprStringPool[idx] = static_cast<char*>(std::malloc(EXPR_TEXT_BUFFER));
    if (!g_ExprStringPool[idx]) {
      Stop(ERR_MEMORY);
      return 0;
    }
  }
  g_ExprPoolNext = static_cast<uint16_t>(idx + 1);
  return idx;
}

void FinishPoolText(uint16_t idx, size_t length) {
  g_ExprStringPool[idx][length] = 0;
  g_ExprPoolLength[idx] = static_cast<uint16_t>(length);
}

// The record of a variable that a token reads, or null after reporting
// 108010. Script variables must have been declared; system variables need
// only their record.
VariableRecord* ReadableVariable(int32_t n) {
  VariableRecord* r = FindVariable(n);
  if (!r || (n >= FIRST_SCRIPT_VARIABLE && r->mType == 0)) {
    Stop(ERR_MISSING_VARIABLE);
    return nullptr;
  }
  return r;
}

uint8_t PushVariable(int32_t var, int64_t element, uint16_t slot, bool ia) {
  VariableRecord* r = FindVariable(var);
  if (!r) return Stop(ERR_MISSING_VARIABLE);
  if (slot >= EXPR_STACK_SLOTS) return Stop(ERR_BAD_EXPRESSION);
  if (var < FIRST_SCRIPT_VARIABLE) {
    int32_t e = (element >= 0 && element <= INT32_MAX) ? static_cast<int32_t>(element) : -1;
    switch (r->mType) {
      case VAR_TYPE_INT:
        SetSlotInt(slot, GetSystemInt(var, e), ia);
        return 0;
      case VAR_TYPE_REAL:
        SetSlotReal(slot, GetSystemReal(var, e), ia);
        return 0;
      case VAR_TYPE_STRING: {
        uint16_t idx = TakePoolText();
        if (!idx) return 1;
        char* buf = g_ExprStringPool[idx];
        buf[0] = 0;
        GetSystemString(var, e, buf);
        buf[EXPR_TEXT_MAX] = 0;
        size_t n = std::strlen(buf);
        FinishPoolText(idx, SjisFitLength(buf, n, EXPR_TEXT_MAX));
        SetSlotText(slot, idx);
        return 0;
      }
      default:
        SetSlotInt(slot, 0, ia);
        return 0;
    }
  }
  if (!VariableElementInRange(r, element)) {
    return Stop(r->mType == 0 ? ERR_MISSING_VARIABLE : ERR_INDEX_RANGE);
  }
  switch (r->mType) {
    case VAR_TYPE_INT:
      SetSlotInt(slot, r->mInts[element], ia);
      return 0;
    case VAR_TYPE_REAL:
      SetSlotReal(slot, r->mReals[element], ia);
      return 0;
    default: {
      const char* text = r->mTexts[element] ? r->mTexts[element] : "";
      return PushStringResult(slot, text, strnlen(text, EXPR_TEXT_BUFFER));
    }
  }
}

// ---- opcode handlers ----

uint8_t OpUnknown(const uint8_t*, uint32_t) { return Stop(ERR_BAD_EXPRESSION); }

uint8_t OpNothing(const uint8_t*, uint32_t) { return 0; }

uint8_t OpStringLiteral(const uint8_t* p, uint32_t n) {
  uint16_t t = g_ExprStackTop;
  if (t >= EXPR_STACK_SLOTS) return Stop(ERR_BAD_EXPRESSION);
  uint16_t idx = TakePoolText();
  if (!idx) return 1;
  char* out = g_ExprStringPool[idx];
  size_t o = 0;
  if (n > 0) {
    const uint8_t quote = p[0];
    uint32_t i = 1;
    // The scan ends at the quote byte or at the payload's end, and the text
    // at 4095 bytes without splitting a character.
    while (i < n) {
      uint8_t b = p[i];
      if (b == quote) break;
      if (IsSjisLead(b) && i + 1 < n) {
        if (o + 2 > EXPR_TEXT_MAX) break;
        out[o++] = static_cast<char>(b);
        out[o++] = static_cast<char>(p[i + 1]);
        i += 2;
        continue;
      }
      if (b == '\\') {
        if (i + 1 >= n) break;
        uint8_t c = p[i + 1];
        if (c == '\\' || c == 'n' || c == 't') {
          if (o >= EXPR_TEXT_MAX) break;
          out[o++] = c == 'n' ? '\n' : (c == 't' ? '\t' : '\\');
          i += 2;
        } else {
          ++i;  // the backslash is dropped; the byte after it is read as usual
        }
        continue;
      }
      if (o >= EXPR_TEXT_MAX) break;
      out[o++] = static_cast<char>(b);
      ++i;
    }
  }
  FinishPoolText(idx, strnlen(out, o));
  SetSlotText(t, idx);
  g_ExprStackTop = static_cast<uint16_t>(t + 1);
  return 0;
}

// Reads a variable token (sigil byte, uint16 variable) and records it as the
// referenced variable; false for a token cut short.
inline bool TakeVariableToken(const uint8_t* p, uint32_t n, int32_t* var) {
  if (n < 3) return false;
  *var = LoadU16(p + 1);
  g_ExprRefVar = *var;
  g_ExprRefKind = SigilKind(p[0]);
  return true;
}

uint8_t OpVariableValue(const uint8_t* p, uint32_t n) {
  int32_t var;
  if (!TakeVariableToken(p, n, &var)) return Stop(ERR_BAD_EXPRESSION);
  g_ExprRefElement = 0;
  if (g_ExprDeclareMode && g_ExprSubscriptDepth == 0) return 0;
  uint16_t t = g_ExprStackTop;
  if (t >= EXPR_STACK_SLOTS) return Stop(ERR_BAD_EXPRESSION);
  // The common case first: element 0 of a declared number variable.
  const VariableRecord* r = FindVariable(var);
  if (r && var >= FIRST_SCRIPT_VARIABLE && r->mElementCount > 0) {
    if (r->mType == VAR_TYPE_INT && r->mIntCount > 0) {
      SetSlotInt(t, r->mInts[0], IntArith());
      g_ExprStackTop = static_cast<uint16_t>(t + 1);
      return 0;
    }
    if (r->mType == VAR_TYPE_REAL && r->mRealCount > 0) {
      SetSlotReal(t, r->mReals[0], IntArith());
      g_ExprStackTop = static_cast<uint16_t>(t + 1);
      return 0;
    }
  }
  if (!ReadableVariable(var)) return 1;
  if (IntArith() ? PushVariableInt(var, 0, t) : PushVariableReal(var, 0, t)) return 1;
  g_ExprStackTop = static_cast<uint16_t>(t + 1);
  return 0;
}

uint8_t OpArrayVariable(const uint8_t* p, uint32_t n) {
  int32_t var;
  if (!TakeVariableToken(p, n, &var)) return Stop(ERR_BAD_EXPRESSION);
  bool declaring = g_ExprDeclareMode && g_ExprSubscriptDepth == 0;
  if (!declaring && !ReadableVariable(var)) return 1;
  uint16_t t = g_ExprStackTop;
  if (g_ExprSubscriptDepth >= EXPR_MAX_OPEN_SUBSCRIPTS || t >= EXPR_SUBSCRIPT_BASE_LIMIT) {
    return Stop(ERR_BAD_EXPRESSION);
  }
  SubscriptFrame& f = s_Frames[g_ExprSubscriptDepth++];
  s_IntArith = true;
  s_FastInline = g_ExprReadingOpcodes;
  f.mBase = t;
  f.mKind = g_ExprRefKind;
  f.mVar = var;
  g_ExprIntStack[t] = 0;
  g_ExprRealStack[t] = 0.0;
  g_ExprSlotString[t] = 0;
  g_ExprStackTop = static_cast<uint16_t>(t + 1);
  return 0;
}

uint8_t OpVariableReference(const uint8_t* p, uint32_t n) {
  int32_t var;
  if (!TakeVariableToken(p, n, &var)) return Stop(ERR_BAD_EXPRESSION);
  g_ExprRefElement = 0;
  g_ExprIsReference = 1;
  // A reference may name a variable not declared yet (its user declares or
  // fills it); it must still have a record.
  if (!FindVariable(var)) return Stop(ERR_MISSING_VARIABLE);
  return PushInt(0);
}

uint8_t OpFoldingVariable(const uint8_t*, uint32_t) {
  g_ExprHasVariable = 1;
  return StopSilently();
}

uint8_t OpCloseSubscript(const uint8_t*, uint32_t) {
  if (g_ExprSubscriptDepth <= 0) return Stop(ERR_BAD_EXPRESSION);
  const SubscriptFrame f = s_Frames[--g_ExprSubscriptDepth];
  UpdateArithmetic();
  int32_t count = static_cast<int32_t>(g_ExprStackTop) - (f.mBase + 1);
  if (count < 0 || count > EXPR_MAX_INDEXES) return Stop(ERR_BAD_EXPRESSION);
  for (int32_t k = 0; k < count; ++k) {
    uint16_t s = static_cast<uint16_t>(f.mBase + 1 + k);
    if (g_ExprSlotString[s]) return Stop(ERR_TEXT_AS_NUMBER);
    g_ExprIndexList[k] = g_ExprIntStack[s];
  }
  g_ExprIndexCount = count;
  g_ExprRefVar = f.mVar;
  g_ExprRefKind = f.mKind;
  if (g_ExprDeclareMode && g_ExprSubscriptDepth == 0) {
    g_ExprStackTop = f.mBase;
    return 0;
  }
  VariableRecord* r = ReadableVariable(f.mVar);
  if (!r) return 1;
  int dims = r->mDimensionCount;
  if (dims < 0) dims = 0;
  if (dims > MAX_VARIABLE_DIMENSIONS) dims = MAX_VARIABLE_DIMENSIONS;
  // Each index is judged and used by its low 32 bits, so an index that
  // passes the test is the index that is used. Indexes past the variable's
  // dimensions are not tested and do not count; missing ones count as 0.
  for (int32_t k = 0; k < count; ++k) {
    uint32_t lo = Low32U(g_ExprIndexList[k]);
    uint32_t dim = k < dims ? static_cast<uint32_t>(r->mDimensions[k]) : 0u;
    if (lo > dim - 1u) return Stop(ERR_INDEX_RANGE);
  }
  uint64_t element = 0;
  for (int k = 0; k < dims; ++k) {
    uint64_t lo = k < count ? Low32U(g_ExprIndexList[k]) : 0u;
    element = element * static_cast<uint64_t>(static_cast<uint32_t>(r->mDimensions[k])) + lo;
  }
  bool inRange = f.mVar < FIRST_SCRIPT_VARIABLE
                     ? (r->mType == 0 || element < static_cast<uint64_t>(r->mElementCount))
                     : (element <= static_cast<uint64_t>(INT64_MAX) &&
                        VariableElementInRange(r, static_cast<int64_t>(element)));
  if (!inRange) return Stop(ERR_INDEX_RANGE);
  g_ExprRefElement = static_cast<int64_t>(element);
  g_ExprStackTop = f.mBase;
  const int64_t at = static_cast<int64_t>(element);
  if (IntArith() ? PushVariableInt(f.mVar, at, f.mBase) : PushVariableReal(f.mVar, at, f.mBase)) return 1;
  g_ExprStackTop = static_cast<uint16_t>(f.mBase + 1);
  return 0;
}

uint8_t OpInt8(const uint8_t* p, uint32_t n) {
  if (n < 1) return Stop(ERR_BAD_EXPRESSION);
  return PushInt(static_cast<int8_t>(p[0]));
}
uint8_t OpInt16(const uint8_t* p, uint32_t n) {
  if (n < 2) return Stop(ERR_BAD_EXPRESSION);
  return PushInt(static_cast<int16_t>(LoadU16(p)));
}
uint8_t OpInt32(const uint8_t* p, uint32_t n) {
  if (n < 4) return Stop(ERR_BAD_EXPRESSION);
  return PushInt(LoadI32(p));
}
uint8_t OpInt64(const uint8_t* p, uint32_t n) {
  if (n < 8) return Stop(ERR_BAD_EXPRESSION);
  return PushInt(LoadI64(p));
}
uint8_t OpDouble(const uint8_t* p, uint32_t n) {
  if (n < 8) return Stop(ERR_BAD_EXPRESSION);
  uint16_t t = g_ExprStackTop;
  if (t >= EXPR_STACK_SLOTS) return Stop(ERR_BAD_EXPRESSION);
  SetSlotReal(t, LoadF64(p), IntArith());
  g_ExprStackTop = static_cast<uint16_t>(t + 1);
  return 0;
}

uint8_t OpNegate(const uint8_t*, uint32_t) {
  if (g_ExprStackTop < 1) return Stop(ERR_BAD_EXPRESSION);
  uint16_t s = static_cast<uint16_t>(g_ExprStackTop - 1);
  if (IntArith()) {
    g_ExprIntStack[s] = WrapNeg(g_ExprIntStack[s]);
  } else {
    g_ExprRealStack[s] = -g_ExprRealStack[s];
  }
  return 0;
}

// "%f" without the C library's locale.
size_t FormatFixed6(char* out, double d) {
  auto r = std::to_chars(out, out + EXPR_TEXT_MAX, d, std::chars_format::fixed, 6);
  return r.ec == std::errc() ? static_cast<size_t>(r.ptr - out) : 0;
}

uint8_t OpToString(const uint8_t*, uint32_t) {
  if (g_ExprStackTop < 1) return Stop(ERR_BAD_EXPRESSION);
  uint16_t s = static_cast<uint16_t>(g_ExprStackTop - 1);
  if (g_ExprSlotString[s]) return 0;  // already a text
  uint16_t idx = TakePoolText();
  if (!idx) return 1;
  char* out = g_ExprStringPool[idx];
  size_t len;
  if (IntArith()) {
    len = static_cast<size_t>(std::to_chars(out, out + 32, g_ExprIntStack[s]).ptr - out);
  } else {
    len = FormatFixed6(out, g_ExprRealStack[s]);
  }
  FinishPoolText(idx, len);
  SetSlotText(s, idx);
  return 0;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

int64_t ParseDecimalInt(const char* s, size_t n) {
  size_t i = 0;
  bool negative = false;
  if (i < n && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  uint64_t v = 0;
  const uint64_t limit = negative ? (static_cast<uint64_t>(INT64_MAX) + 1u) : static_cast<uint64_t>(INT64_MAX);
  bool clamped = false;
  for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i) {
    uint64_t d = static_cast<uint64_t>(s[i] - '0');
    if (v > (limit - d) / 10u) {
      clamped = true;
      break;
    }
    v = v * 10u + d;
  }
  if (clamped) return negative ? INT64_MIN : INT64_MAX;
  return negative ? static_cast<int64_t>(0u - v) : static_cast<int64_t>(v);
}

namespace {

// The decimal real conversion of the longest valid prefix (0 when none).
double ParseDecimalReal(const char* s, size_t n) {
  double d = 0.0;
  auto r = std::from_chars(s, s + n, d, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Texts of variable elements may be longer than a pool text.
    const std::string tmp(s, n);
    return std::strtod(tmp.c_str(), nullptr);
  }
  return r.ec == std::errc() ? d : 0.0;
}

uint8_t OpToNumber(const uint8_t*, uint32_t) {
  if (g_ExprStackTop < 1) return Stop(ERR_BAD_EXPRESSION);
  uint16_t s = static_cast<uint16_t>(g_ExprStackTop - 1);
  uint16_t idx = g_ExprSlotString[s];
  if (!idx) return 0;  // already a number
  int64_t i = 0;
  double d = 0.0;
  const bool ia = IntArith();
  switch (ParseNumberText(g_ExprStringPool[idx], g_ExprPoolLength[idx], &i, &d)) {
    case NumberText::INT: SetSlotInt(s, i, ia); return 0;
    case NumberText::REAL: SetSlotReal(s, d, ia); return 0;
    case NumberText::BAD_HEX: return StopSilently();
    case NumberText::BAD_TEXT: break;
  }
  return Stop(ERR_BAD_NUMBER_TEXT);
}

// Two-operand operators: the right operand is popped and the result stays
// in the left operand's slot. Returns the left slot, or -1 on underflow.
inline int32_t PopOperands() {
  if (g_ExprStackTop < 2) return -1;
  g_ExprStackTop = static_cast<uint16_t>(g_ExprStackTop - 1);
  return g_ExprStackTop - 1;
}

uint8_t ConcatTexts(uint16_t ls, uint16_t rs) {
  uint16_t a = g_ExprSlotString[ls];
  uint16_t b = g_ExprSlotString[rs];
  char* left = g_ExprStringPool[a];
  const char* right = g_ExprStringPool[b];
  size_t la = g_ExprPoolLength[a];
  size_t lb = g_ExprPoolLength[b];
  size_t total = la + lb;
  if (total <= EXPR_TEXT_MAX) {
    std::memcpy(left + la, right, lb);
    FinishPoolText(a, total);
    return 0;
  }
  // Too long: keep whole characters of the joined text up to 4095 bytes.
  auto at = [&](size_t i) -> uint8_t {
    return static_cast<uint8_t>(i < la ? left[i] : right[i - la]);
  };
  size_t cut = 0;
  while (cut < total) {
    size_t w = (IsSjisLead(at(cut)) && cut + 1 < total) ? 2 : 1;
    if (cut + w > EXPR_TEXT_MAX) break;
    cut += w;
  }
  if (cut > la) std::memcpy(left + la, right, cut - la);
  FinishPoolText(a, cut);
  return 0;
}

uint8_t OpAdd(const uint8_t*, uint32_t) {
  int32_t l = PopOperands();
  if (l < 0) return Stop(ERR_BAD_EXPRESSION);
  uint16_t r = static_cast<uint16_t>(l + 1);
  uint16_t sl = g_ExprSlotString[l], sr = g_ExprSlotString[r];
  if (sl | sr) {
    if (!sl || !sr) return Stop(ERR_TEXT_AS_NUMBER);
    return ConcatTexts(static_cast<uint16_t>(l), r);
  }
  if (IntArith()) {
    g_ExprIntStack[l] = WrapAdd(g_ExprIntStack[l], g_ExprIntStack[r]);
  } else {
    g_ExprRealStack[l] += g_ExprRealStack[r];
  }
  return 0;
}

uint8_t Equality(bool wantEqual) {
  int32_t l = PopOperands();
  if (l < 0) return Stop(ERR_BAD_EXPRESSION);
  uint16_t r = static_cast<uint16_t>(l + 1);
  uint16_t sl = g_ExprSlotString[l], sr = g_ExprSlotString[r];
  bool ia = IntArith();
  bool equal;
  if (sl | sr) {
    if (!sl || !sr) return Stop(ERR_TEXT_AS_NUMBER);
    equal = g_ExprPoolLength[sl] == g_ExprPoolLength[sr] &&
            std::memcmp(g_ExprStringPool[sl], g_ExprStringPool[sr], g_ExprPoolLength[sl]) == 0;
    g_ExprSlotString[r] = 0;
  } else if (ia) {
    equal = g_ExprIntStack[l] == g_ExprIntStack[r];
  } else {
    equal = g_ExprRealStack[l] == g_ExprRealStack[r];
  }
  SetSlotInt(static_cast<uint16_t>(l), equal == wantEqual ? 1 : 0, ia);
  return 0;
}

uint8_t OpEqual(const uint8_t*, uint32_t) { return Equality(true); }
uint8_t OpNotEqual(const uint8_t*, uint32_t) { return Equality(false); }

enum class Cmp { GREATER, LESS, GREATER_EQUAL, LESS_EQUAL };

template <Cmp C>
uint8_t OpCompare(const uint8_t*, uint32_t) {
  int32_t l = PopOperands();
  if (l < 0) return Stop(ERR_BAD_EXPRESSION);
  int32_t r = l + 1;
  if (IntArith()) {
    int64_t a = g_ExprIntStack[l], b = g_ExprIntStack[r];
    bool v = C == Cmp::GREATER ? a > b : C == Cmp::LESS ? a < b : C == Cmp::GREATER_EQUAL ? a >= b : a <= b;
    g_ExprIntStack[l] = v ? 1 : 0;
  } else {
    double a = g_ExprRealStack[l], b = g_ExprRealStack[r];
    // Less is "not greater-or-equal" and less-or-equal "not greater", so a
    // NaN makes both true.
    bool v = C == Cmp::GREATER ? a > b : C == Cmp::LESS ? !(a >= b) : C == Cmp::GREATER_EQUAL ? a >= b : !(a > b);
    g_ExprRealStack[l] = v ? 1.0 : 0.0;
  }
  return 0;
}

enum class Arith { SUB, MUL, DIV, MOD, AND, OR, XOR, LAND, LOR };

template <Arith A>
uint8_t OpArith(const uint8_t*, uint32_t) {
  int32_t l = PopOperands();
  if (l < 0) return Stop(ERR_BAD_EXPRESSION);
  int32_t r = l + 1;
  if (IntArith()) {
    int64_t a = g_ExprIntStack[l], b = g_ExprIntStack[r], v;
    switch (A) {
      case Arith::SUB: v = WrapSub(a, b); break;
      case Arith::MUL: v = WrapMul(a, b); break;
      case Arith::DIV: v = WrapDiv(a, b); break;
      case Arith::MOD: v = WrapMod(a, b); break;
      case Arith::AND: v = a & b; break;
      case Arith::OR: v = a | b; break;
      case Arith::XOR: v = a ^ b; break;
      case Arith::LAND: v = (a != 0 && b != 0) ? 1 : 0; break;
      default: v = (a != 0 || b != 0) ? 1 : 0; break;
    }
    g_ExprIntStack[l] = v;
  } else {
    double a = g_ExprRealStack[l], b = g_ExprRealStack[r], v;
    auto truth = [](double d) { return d != 0.0 && !std::isnan(d); };
    switch (A) {
      case Arith::SUB: v = a - b; break;
      case Arith::MUL: v = a * b; break;
      case Arith::DIV: v = (b == 0.0 || std::isnan(b)) ? 0.0 : a / b; break;
      case Arith::LAND: v = (truth(a) && truth(b)) ? 1.0 : 0.0; break;
      case Arith::LOR: v = (truth(a) || truth(b)) ? 1.0 : 0.0; break;
      default: v = a; break;  // modulo and the bit operators leave the left operand
    }
    g_ExprRealStack[l] = v;
  }
  return 0;
}

using OpTable = std::array<ExprOpHandler, 256>;

constexpr OpTable MakeOpcodeTable(bool folding) {
  OpTable t{};
  for (auto& e : t) e = &OpUnknown;
  t['M'] = &OpStringLiteral;
  t['H'] = folding ? &OpVariableValue : &OpFoldingVariable;
  t['V'] = folding ? &OpArrayVariable : &OpFoldingVariable;
  t['v'] = folding ? &OpVariableReference : &OpFoldingVariable;
  t[')'] = &OpCloseSubscript;
  t['B'] = &OpInt8;
  t['W'] = &OpInt16;
  t['I'] = &OpInt32;
  t['L'] = &OpInt64;
  t['F'] = &OpDouble;
  t['R'] = &OpNegate;
  t['s'] = &OpToString;
  t['i'] = &OpToNumber;
  t['+'] = &OpAdd;
  t['='] = &OpEqual;
  t['!'] = &OpNotEqual;
  t['>'] = &OpCompare<Cmp::GREATER>;
  t['<'] = &OpCompare<Cmp::LESS>;
  t['Z'] = &OpCompare<Cmp::GREATER_EQUAL>;
  t['S'] = &OpCompare<Cmp::LESS_EQUAL>;
  t['-'] = &OpArith<Arith::SUB>;
  t['*'] = &OpArith<Arith::MUL>;
  t['/'] = &OpArith<Arith::DIV>;
  t['%'] = &OpArith<Arith::MOD>;
  t['A'] = &OpArith<Arith::AND>;
  t['O'] = &OpArith<Arith::OR>;
  t['^'] = &OpArith<Arith::XOR>;
  t['&'] = &OpArith<Arith::LAND>;
  t['|'] = &OpArith<Arith::LOR>;
  t[','] = &OpNothing;
  return t;
}

constexpr OpTable READING_OPCODES = MakeOpcodeTable(true);
constexpr OpTable FOLDING_OPCODES = MakeOpcodeTable(false);

int32_t CopyTextResult(char* buffer) {
  uint16_t idx = g_ExprSlotString[0];
  if (!idx) {
    buffer[0] = 0;
    return 0;
  }
  uint16_t n = g_ExprPoolLength[idx];
  std::memcpy(buffer, g_ExprStringPool[idx], n);
  buffer[n] = 0;
  return n;
}

void ResetExpressionState() {
  s_expr = {};
  g_ExprSlotString[0] = 0;
  g_ExprIntStack[0] = 0;
  g_ExprRealStack[0] = 0.0;
  InstallExprOpcodes(1);
}
EngineResetRegistrar s_reset(&ResetExpressionState);

}  // namespace

bool ExprIsOneElement(const uint8_t* data, uint32_t length) {
  if (!data || length < 3) return false;
  const uint8_t first = data[0];
  if (first != 'H' && first != 'V') return false;
  int depth = 0;
  for (uint32_t at = 0; at < length;) {
    if (length - at < 3) return false;
    const uint32_t n = LoadU16(data + at + 1);
    if (n > length - at - 3) return false;
    const uint8_t op = data[at];
    at += 3 + n;
    if (op == 'V') {
      ++depth;
    } else if (op == ')') {
      if (--depth < 0) return false;
    }
    // Only the first token's subscript may close at the end, and nothing may
    // follow a single variable token.
    if (depth == 0 && at < length) return false;
  }
  return depth == 0;
}

size_t FormatRealText(char* out, double d) { return FormatFixed6(out, d); }

NumberText ParseNumberText(const char* t, size_t n, int64_t* i, double* d) {
  if (n >= 2 && t[0] == '0' && t[1] == 'x') {
    size_t digits = n - 2;
    if (digits < 1 || digits > 16) return NumberText::BAD_HEX;
    uint64_t v = 0;
    for (size_t k = 2; k < n; ++k) {
      int h = HexDigit(t[k]);
      if (h < 0) return NumberText::BAD_HEX;
      v = (v << 4) | static_cast<uint64_t>(h);
    }
    *i = static_cast<int64_t>(v);
    return NumberText::INT;
  }
  bool real = false;
  for (size_t k = 0; k < n; ++k) {
    char c = t[k];
    if (c == '.') {
      real = true;
    } else if (!((c >= '0' && c <= '9') || c == '-')) {
      return NumberText::BAD_TEXT;
    }
  }
  if (real) {
    *d = ParseDecimalReal(t, n);
    return NumberText::REAL;
  }
  *i = ParseDecimalInt(t, n);
  return NumberText::INT;
}

const ExprOpHandler* g_ExprOpcodes = READING_OPCODES.data();

void InstallExprOpcodes(int folding) {
  g_ExprOpcodes = folding ? READING_OPCODES.data() : FOLDING_OPCODES.data();
  g_ExprReadingOpcodes = folding != 0;
  UpdateArithmetic();
}

void InitExpressionEvaluator() { InstallExprOpcodes(1); }

namespace {

// The operators the token loop does inline on two numbers in integer
// arithmetic, with their handlers' exact results; false for any other
// opcode.
[[gnu::always_inline]] inline bool FastBinary(uint8_t opcode, int64_t a, int64_t b, int64_t* result) {
  switch (opcode) {
    case '-': *result = WrapSub(a, b); return true;
    case '*': *result = WrapMul(a, b); return true;
    case '/': *result = WrapDiv(a, b); return true;
    case '%': *result = WrapMod(a, b); return true;
    case '+': *result = WrapAdd(a, b); return true;
    case '=': *result = a == b ? 1 : 0; return true;
    case '!': *result = a != b ? 1 : 0; return true;
    case '>': *result = a > b ? 1 : 0; return true;
    case '<': *result = a < b ? 1 : 0; return true;
    case 'Z': *result = a >= b ? 1 : 0; return true;
    case 'S': *result = a <= b ? 1 : 0; return true;
    case '&': *result = (a != 0 && b != 0) ? 1 : 0; return true;
    case '|': *result = (a != 0 || b != 0) ? 1 : 0; return true;
    default: return false;
  }
}

// RunExpression's body, inlined into each entry so that an evaluation is one
// call from its caller.
[[gnu::always_inline]] inline int32_t RunTokens(const uint8_t* data, uint32_t length) {
  g_ExprPoolNext = 1;
  g_ExprStackTop = 0;
  g_ExprSubscriptDepth = 0;
  g_ExprIndexCount = 0;
  g_ExprIndexList[0] = 0;
  g_ExprRefKind = 0;
  g_ExprIsReference = 0;
  g_ExprStopKind = EXPR_STOP_NONE;
  UpdateArithmetic();
  if (!data && length) {
    Stop(ERR_BAD_EXPRESSION);
  } else {
    const ExprOpHandler* ops = g_ExprOpcodes;
    const uint8_t* next = data;
    const uint8_t* const end = data + length;
    // Every token pushes at most one slot, so a stream of fewer than 3 x 1024
    // bytes cannot overflow the stack: the inline pushes below then need no
    // test of their own. Longer streams (and declarations, which read
    // variables differently) take the handlers for every token.
    const bool inlineAllowed = length < 3u * EXPR_STACK_SLOTS && !g_ExprDeclareMode;
    bool fast = s_FastInline && inlineAllowed;
    // The stack top lives in a register between handler calls; the
    // handlers see it in g_ExprStackTop.
    uint32_t top = 0;
    for (;;) {
      if (next == end) {
        g_ExprStackTop = static_cast<uint16_t>(top);
        // Slot 0 is the result: the number 0 when nothing was pushed.
        if (top == 0) {
          g_ExprSlotString[0] = 0;
          g_ExprIntStack[0] = 0;
          g_ExprRealStack[0] = 0.0;
        }
        return 0;
      }
      const uint8_t* const token = next;
      const uint8_t* const p = token + 3;
      const size_t left = static_cast<size_t>(end - token);
      const uint32_t n = left >= 3 ? LoadU16(token + 1) : 0;
      if (left < 3 || n > left - 3) {
        Stop(ERR_BAD_EXPRESSION);
        break;
      }
      next = p + n;
      // With integer arithmetic, literals, declared integer variables and
      // operators on two numbers are done here with their handlers' exact
      // effects; anything else (texts, real arithmetic, subscripts, every
      // error) goes to the opcode's handler.
      if (fast) {
        int64_t literal;
        switch (token[0]) {
          case 'B':
            if (n >= 1) {
              literal = static_cast<int8_t>(p[0]);
              goto push_literal;
            }
            break;
          case 'W':
            if (n >= 2) {
              literal = static_cast<int16_t>(LoadU16(p));
              goto push_literal;
            }
            break;
          case 'I':
            if (n >= 4) {
              literal = LoadI32(p);
              goto push_literal;
            }
            break;
          case 'H':
            if (n >= 3) {
              const int32_t var = LoadU16(p + 1);
              const VariableRecord* r = FindVariable(var);
              if (var >= FIRST_SCRIPT_VARIABLE && r && r->mType == VAR_TYPE_INT && r->mIntCount > 0 &&
                  r->mElementCount > 0) {
                g_ExprRefVar = var;
                g_ExprRefElement = 0;
                g_ExprRefKind = SigilKind(p[0]);
                g_ExprIntStack[top] = r->mInts[0];
                g_ExprSlotString[top++] = 0;
                continue;
              }
            }
            break;
          default:
            if (top >= 2 && (g_ExprSlotString[top - 1] | g_ExprSlotString[top - 2]) == 0 &&
                FastBinary(token[0], g_ExprIntStack[top - 2], g_ExprIntStack[top - 1], &g_ExprIntStack[top - 2])) {
              --top;
              continue;
            }
            break;
        }
        goto use_handler;
      push_literal:
        // A literal followed by a binary operator (a token without payload)
        // on a number is one step: the operator's right operand never goes
        // through the stack.
        if (top >= 1 && end - next >= 3 && next[1] == 0 && next[2] == 0 && g_ExprSlotString[top - 1] == 0 &&
            FastBinary(next[0], g_ExprIntStack[top - 1], literal, &g_ExprIntStack[top - 1])) {
          next += 3;
          continue;
        }
        g_ExprIntStack[top] = literal;
        g_ExprSlotString[top++] = 0;
        continue;
      }
    use_handler:
      g_ExprStackTop = static_cast<uint16_t>(top);
      if (ops[token[0]](p, n)) break;
      top = g_ExprStackTop;
      fast = s_FastInline && inlineAllowed;
    }
  }
  // A stopped evaluation leaves the number 0 in slot 0.
  if (g_ExprStopKind == EXPR_STOP_NONE) g_ExprStopKind = EXPR_STOP_REPORTED;
  g_ExprSlotString[0] = 0;
  g_ExprIntStack[0] = 0;
  g_ExprRealStack[0] = 0.0;
  return -1;
}

}  // namespace

int32_t RunExpression(const uint8_t* data, uint32_t length) { return RunTokens(data, length); }

int64_t EvalInt(const uint8_t* data, uint32_t length) {
  g_ExprMode = EXPR_MODE_INT;
  RunTokens(data, length);
  return g_ExprIntStack[0];
}

int64_t EvalRealAsInt(const uint8_t* data, uint32_t length) {
  g_ExprMode = EXPR_MODE_REAL;
  RunTokens(data, length);
  return RealToInt64(g_ExprRealStack[0]);
}

double EvalIntAsReal(const uint8_t* data, uint32_t length) {
  g_ExprMode = EXPR_MODE_INT;
  RunTokens(data, length);
  return static_cast<double>(g_ExprIntStack[0]);
}

double EvalReal(const uint8_t* data, uint32_t length) {
  g_ExprMode = EXPR_MODE_REAL;
  RunTokens(data, length);
  return g_ExprRealStack[0];
}

int32_t EvalStringInt(char* buffer, const uint8_t* data, uint32_t length) {
  g_ExprMode = EXPR_MODE_STRING_INT;
  RunTokens(data, length);
  return CopyTextResult(buffer);
}

int32_t EvalStringReal(char* buffer, const uint8_t* data, uint32_t length) {
  g_ExprMode = EXPR_MODE_STRING_REAL;
  RunTokens(data, length);
  return CopyTextResult(buffer);
}

uint8_t PushStringResult(uint16_t slot, const char* text) {
  return PushStringResult(slot, text, text ? strnlen(text, EXPR_TEXT_BUFFER) : 0);
}

uint8_t PushStringResult(uint16_t slot, const char* text, size_t length) {
  if (slot >= EXPR_STACK_SLOTS) return Stop(ERR_BAD_EXPRESSION);
  uint16_t idx = TakePoolText();
  if (!idx) return 1;
  size_t n = text ? SjisFitLength(text, length, EXPR_TEXT_MAX) : 0;
  if (n) std::memcpy(g_ExprStringPool[idx], text, n);
  FinishPoolText(idx, n);
  SetSlotText(slot, idx);
  return 0;
}

uint8_t PushVariableInt(int32_t var, int64_t element, uint16_t slot) { return PushVariable(var, element, slot, true); }

uint8_t PushVariableReal(int32_t var, int64_t element, uint16_t slot) {
  return PushVariable(var, element, slot, false);
}

}  // namespace orv
