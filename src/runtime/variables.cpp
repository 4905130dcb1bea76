// The variable store: numbered records with int64, double or text elements,
// the element accessors, declarations, the element operators and the
// assignment command.
#include "runtime/variables.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "common/engine_state.h"
#include "common/sjis.h"
#include "common/wrap.h"
#include "runtime/args.h"
#include "runtime/command_table.h"
#include "runtime/errors.h"
#include "runtime/expr.h"
#include "runtime/sysvars.h"

namespace orv {

// The record table owned here: CreateVariableTable fills it, and FreeVariableTable frees it,
// including on every engine reset.
VariableRecord** g_Variables = nullptr;
// Counts the records actually made; after a partial allocation failure it counts only those, and
// that is what FreeVariableTable walks.
int32_t g_VariableCount = 0;

namespace {

constexpr uint32_t ERR_MEMORY = 100010;
constexpr uint32_t ERR_TOO_MANY_ELEMENTS = 101100;
constexpr uint32_t ERR_NO_ELEMENTS = 101110;
constexpr uint32_t ERR_TYPE_MISMATCH = 101140;
constexpr uint32_t ERR_NOT_WRITABLE = 101150;
constexpr uint32_t ERR_MISSING_VARIABLE = 108010;
constexpr uint32_t ERR_BAD_RECORD = 900000;

// Stands in for a null text or for an element that never got a buffer, so readers always get a
// zero-ended string.
const char EMPTY_TEXT[1] = {0};

// Scratch texts of the commands here: the value of an assignment, the
// joined text of an append, a system text refreshed by GetStringElement and
// the initial text of a string declaration.
char s_ValueText[EXPR_TEXT_BUFFER];
char s_JoinText[2 * EXPR_TEXT_BUFFER];  // both texts before the cut
// Written afresh by every GetStringElement of a system variable, then copied into that element.
char s_SystemText[EXPR_TEXT_BUFFER];
char s_DeclareText[EXPR_TEXT_BUFFER];

// Frees each text below mTextCount, null entries included, and both arrays. It then zeroes
// mTextCount so that the text accessors refuse every index afterwards.
void FreeTextArray(VariableRecord* r) {
  if (r->mTexts) {
    for (int64_t i = 0; i < r->mTextCount; ++i) std::free(r->mTexts[i]);
  }
  std::free(r->mTexts);
  std::free(r->mTextCapacities);
  r->mTexts = nullptr;
  r->mTextCapacities = nullptr;
  r->mTextCount = 0;
}

void FreeRecord(VariableRecord* r) {
  if (!r) return;
  std::free(r->mInts);
  std::free(r->mReals);
  FreeTextArray(r);
  delete r;
}

// Frees only the first g_VariableCount records; the remaining pointers of the table are null from
// the value-initialised new[].
void FreeVariableTable() {
  for (int32_t i = 0; i < g_VariableCount; ++i) FreeRecord(g_Variables[i]);
  delete[] g_Variables;
  g_Variables = nullptr;
  g_VariableCount = 0;
}

EngineResetRegistrar s_reset(&FreeVariableTable);

// Checks the declared element count only. Each accessor also checks the count of its own typed
// array, which can be smaller, for example zero after a failed allocation in MakeNumberArray.
inline bool IndexInElements(const VariableRecord* r, int64_t index) {
  return index >= 0 && index < r->mElementCount;
}

// A number as the other number type: reals to integers as the script's
// arithmetic converts them.
template <class T>
T NumberAs(int64_t v) {
  return static_cast<T>(v);
}
template <class T>
T NumberAs(double v) {
  if constexpr (std::is_same_v<T, int64_t>) {
    return RealToInt64(v);
  } else {
    return v;
  }
}

// The element accessors of number variables, for int64_t and double values.
template <class T>
int32_t SetNumberElement(int32_t var, int32_t index, T value) {
  // The value is converted to the element's own type, so SetIntElement on a real variable stores a
  // double, and SetRealElement on an integer variable goes through RealToInt64. Unlike
  // GetNumberElement, there is no system-variable branch here: the write lands in the record's own
  // array. An unknown type fails without a report.
  VariableRecord* r = FindVariable(var);
  if (!r || !IndexInElements(r, index)) return -1;
  switch (r->mType) {
    case VAR_TYPE_INT:
      if (index >= r->mIntCount) return -1;
      r->mInts[index] = NumberAs<int64_t>(value);
      return 0;
    case VAR_TYPE_REAL:
      if (index >= r->mRealCount) return -1;
      r->mReals[index] = NumberAs<double>(value);
      return 0;
    case VAR_TYPE_STRING:
      ReportErrorAtLine(ERR_TYPE_MISMATCH, 1);
      return -1;
    default:
      return -1;
  }
}

template <class T>
T GetNumberElement(int32_t var, int32_t index) {
  // A missing variable or an index outside the declared count reads as zero. System variables, the
  // numbers below FIRST_SCRIPT_VARIABLE, are read live through GetSystemInt or GetSystemReal
  // rather than from the record. A string variable, or an index past the typed array, also reads
  // as zero.
  VariableRecord* r = FindVariable(var);
  if (!r || !IndexInElements(r, index)) return T{};
  if (var < FIRST_SCRIPT_VARIABLE) {
    if constexpr (std::is_same_v<T, int64_t>) {
      return GetSystemInt(var, index);
    } else {
      return GetSystemReal(var, index);
    }
  }
  if (r->mType == VAR_TYPE_INT && index < r->mIntCount) return NumberAs<T>(r->mInts[index]);
  if (r->mType == VAR_TYPE_REAL && index < r->mRealCount) return NumberAs<T>(r->mReals[index]);
  return T{};
}

// ---- element operators ----

enum class Op { SET, ADD, SUB, MUL, DIV, MOD, AND, OR, XOR };

// One integer operator applied to element e (operator byte op, 0 to 8).
inline void ApplyIntOperator(Op o, int64_t& e, int64_t v) {
  // The cases follow the Op order, which has to match the operator byte 0 to 8 and the slot order
  // of ASSIGN_OPERATORS, because CmdAssign casts the byte straight to Op. Division or modulo by
  // zero leaves the element unchanged, and so does a byte that matches no case.
  switch (o) {
    case Op::SET: e = v; break;
    case Op::ADD: e = WrapAdd(e, v); break;
    case Op::SUB: e = WrapSub(e, v); break;
    case Op::MUL: e = WrapMul(e, v); break;
    case Op::DIV: if (v != 0) e = WrapDiv(e, v); break;
    case Op::MOD: if (v != 0) e = WrapMod(e, v); break;
    case Op::AND: e &= v; break;
    case Op::OR: e |= v; break;
    case Op::XOR: e ^= v; break;
  }
}

template <Op O>
void IntOperator(int32_t var, int64_t index, AssignValue value) {
  VariableRecord* r = FindVariable(var);
  // A missing variable, an out-of-range element or an index past the integer array is ignored
  // without a report.
  if (!r || !IndexInElements(r, index) || index >= r->mIntCount) return;
  ApplyIntOperator(O, r->mInts[index], value.mInt);
}

template <Op O>
void RealOperator(int32_t var, int64_t index, AssignValue value) {
  VariableRecord* r = FindVariable(var);
  if (!r || !IndexInElements(r, index) || index >= r->mRealCount) return;
  double& e = r->mReals[index];
  const double v = value.mReal;
  switch (O) {
    case Op::SET: e = v; break;
    case Op::ADD: e += v; break;
    case Op::SUB: e -= v; break;
    case Op::MUL: e *= v; break;
    case Op::DIV:
      // v == v is false only for NaN, so dividing by zero or by NaN leaves the element unchanged.
      if (v != 0.0 && v == v) e /= v;
      break;
    case Op::MOD: {
      if (v == 0.0 || v != v) break;
      // Modulo runs on integers: both sides go through RealToInt64. A divisor that becomes zero
      // after conversion is skipped too, so the stored result is a whole number.
      int64_t d = RealToInt64(v);
      if (d == 0) break;
      e = static_cast<double>(WrapMod(RealToInt64(e), d));
      break;
    }
    // The bit operators also convert both sides to integers, then store the result back as a
    // double.
    case Op::AND: e = static_cast<double>(RealToInt64(e) & RealToInt64(v)); break;
    case Op::OR: e = static_cast<double>(RealToInt64(e) | RealToInt64(v)); break;
    case Op::XOR: e = static_cast<double>(RealToInt64(e) ^ RealToInt64(v)); break;
  }
}

// ---- declarations ----

// Allocates count elements for the record's own array of a number type,
// reusing the array when it already has that size.
template <typename T>
bool MakeNumberArray(T*& array, int64_t& arrayCount, int64_t count) {
  // When the size is the same, the array is kept and the caller's fill overwrites it. Otherwise
  // the old array is freed before allocating, so on failure the array is null with count 0 and the
  // accessors refuse every index.
  if (array && arrayCount == count) return true;
  std::free(array);
  array = nullptr;
  arrayCount = 0;
  array = static_cast<T*>(std::malloc(static_cast<size_t>(count) * sizeof(T)));
  if (!array) {
    ReportErrorAtLine(ERR_MEMORY, 1);
    return false;
  }
  arrayCount = count;
  return true;
}

// The current command's argument slot s as an expression of the script.
bool SlotExpression(int slot, const uint8_t** data, uint32_t* length) {
  CommandView view;
  // Argument slots are 1-based here and the view's expressions 0-based; slot 0 or a negative slot
  // is refused.
  return slot >= 1 && CurrentCommandView(&view) && ViewExpression(view, static_cast<uint32_t>(slot - 1), data, length);
}

enum class DeclareKind { REAL, INT, STRING };

// Evaluates the first expression only to learn which variable it names and its subscripts, and
// sets the dimensions from them. It then converts the second expression by its value type and
// hands the value to the Init function of the kind, which sizes the record and fills every
// element. Missing expressions, or a value type with no converter, are reported as ERR_BAD_RECORD
// with the command's name.
int32_t Declare(int cmd, DeclareKind kind) {
  if (EvalCommandArgs(cmd) != 0) return -1;
  const uint8_t* nameData;
  uint32_t nameLength;
  const uint8_t* valueData;
  uint32_t valueLength;
  if (g_CurrentArgCount < 2 || !SlotExpression(1, &nameData, &nameLength) ||
      !SlotExpression(2, &valueData, &valueLength)) {
    ReportErrorAtLineF(ERR_BAD_RECORD, 1, CommandName(cmd));
    return -1;
  }

  // The declared variable is the one the first expression names; its
  // subscript sizes are the dimensions.
  g_ExprRefVar = -1;
  // Declare mode is switched off again right after evaluation so later expressions behave
  // normally. The reference was reset to -1 just before, so a stale one from an earlier expression
  // is not taken for the declared variable.
  g_ExprDeclareMode = 1;
  EvalInt(nameData, nameLength);
  g_ExprDeclareMode = 0;
  if (g_ExprStopKind != EXPR_STOP_NONE) {
    // A silent stop carries no report of its own, so one is made here; a reported stop already has
    // one.
    if (g_ExprStopKind == EXPR_STOP_SILENT) ReportErrorAtLine(ERR_BAD_RECORD, 1);
    return -1;
  }
  const int32_t var = g_ExprRefVar;
  VariableRecord* r = FindVariable(var);
  if (!r) {
    ReportErrorAtLine(ERR_MISSING_VARIABLE, 1);
    return -1;
  }
  r->mDimensionCount = static_cast<int8_t>(g_ExprIndexCount);
  // Clears every dimension first so sizes from an earlier declaration of the same record do not
  // survive; each subscript is kept as its low 32 bits. Example: subscripts 3 and 4 give
  // dimensions {3, 4}, and ComputeElementCount makes that 12 elements.
  for (int32_t& d : r->mDimensions) d = 0;
  for (int32_t k = 0; k < g_ExprIndexCount; ++k) r->mDimensions[k] = Low32(g_ExprIndexList[k]);

  const uint8_t type = g_ArgValueType[2];
  switch (kind) {
    case DeclareKind::REAL: {
      ExprRealEntry entry = ExprToRealFor(type);
      if (!entry) break;
      double v = entry(valueData, valueLength);
      if (g_ExprStopKind == EXPR_STOP_REPORTED) return -1;
      uint8_t bytes[8];
      // The real goes through 8 raw bytes, the form InitRealVariable takes.
      std::memcpy(bytes, &v, 8);
      return InitRealVariable(var, bytes);
    }
    case DeclareKind::INT: {
      ExprIntEntry entry = ExprToIntFor(type);
      if (!entry) break;
      int64_t v = entry(valueData, valueLength);
      if (g_ExprStopKind == EXPR_STOP_REPORTED) return -1;
      return InitIntVariable(var, v);
    }
    case DeclareKind::STRING: {
      // n is the text's length in s_DeclareText, and every element gets its own copy of that text.
      int32_t n = EvalStringInt(s_DeclareText, valueData, valueLength);
      if (g_ExprStopKind == EXPR_STOP_REPORTED) return -1;
      return InitStringVariable(var, s_DeclareText, static_cast<uint32_t>(n));
    }
  }
  ReportErrorAtLineF(ERR_BAD_RECORD, 1, CommandName(cmd));
  return -1;
}

// Text assignment: operator 0 stores, 1 appends; both texts of an append
// are joined in a 4096-byte buffer, cut on a character boundary.
int32_t AssignText(int32_t var, int64_t element, uint8_t op, uint8_t valueType, const uint8_t* data,
                   uint32_t length) {
  if (op > 1) {
    ReportErrorAtLine(ERR_TYPE_MISMATCH, 1);
    return -1;
  }
  ExprStringEntry entry = ExprToStringFor(valueType);
  if (!entry) {
    ReportErrorAtLine(ERR_BAD_RECORD, 1);
    return -1;
  }
  // The value is evaluated before the range check, so its errors are reported even when the
  // element is then ignored.
  int32_t n = entry(s_ValueText, data, length);
  if (g_ExprStopKind == EXPR_STOP_REPORTED) return -1;
  VariableRecord* r = FindVariable(var);
  if (!VariableElementInRange(r, element)) return 0;  // out of range: ignored
  const int32_t index = static_cast<int32_t>(element);
  if (op == 0) {
    SetStringValue(var, index, s_ValueText, static_cast<uint32_t>(n));
    return 0;
  }
  const char* current = r->mTexts[index] ? r->mTexts[index] : EMPTY_TEXT;
  // The current text is first cut to EXPR_TEXT_MAX and the value is copied after it. s_JoinText
  // holds two full buffers so both fit before the final cut, which again keeps whole characters.
  size_t lc = SjisFitLength(current, strnlen(current, EXPR_TEXT_BUFFER), EXPR_TEXT_MAX);
  std::memcpy(s_JoinText, current, lc);
  std::memcpy(s_JoinText + lc, s_ValueText, static_cast<size_t>(n));
  size_t total = SjisFitLength(s_JoinText, lc + static_cast<size_t>(n), EXPR_TEXT_MAX);
  SetStringValue(var, index, s_JoinText, static_cast<uint32_t>(total));
  return 0;
}

// The operators by slot.
constexpr AssignOperatorTable ASSIGN_OPERATORS = {
    &IntOperator<Op::SET>,  &IntOperator<Op::ADD>,  &IntOperator<Op::SUB>,  &IntOperator<Op::MUL>,
    &IntOperator<Op::DIV>,  &IntOperator<Op::MOD>,  &IntOperator<Op::AND>,  &IntOperator<Op::OR>,
    &IntOperator<Op::XOR>,  &RealOperator<Op::SET>, &RealOperator<Op::ADD>, &RealOperator<Op::SUB>,
    &RealOperator<Op::MUL>, &RealOperator<Op::DIV>, &RealOperator<Op::MOD>, &RealOperator<Op::AND>,
    &RealOperator<Op::OR>,  &RealOperator<Op::XOR>,
};

}  // namespace

// Slots 0 to 8 hold the integer operators and slots 9 to 17 the real ones, both in Op order;
// CmdAssign reaches a real slot as ASSIGN_REAL_BASE plus the operator byte.
const AssignOperatorTable g_AssignOperators = ASSIGN_OPERATORS;

int32_t CreateVariableTable(int32_t count) {
  // Any old table is freed first; a count of zero or less leaves an empty table and succeeds.
  FreeVariableTable();
  if (count <= 0) return 0;
  g_Variables = new (std::nothrow) VariableRecord*[static_cast<size_t>(count)]();
  if (!g_Variables) {
    ReportError(ERR_MEMORY, 1);
    return -1;
  }
  for (int32_t i = 0; i < count; ++i) {
    g_Variables[i] = new (std::nothrow) VariableRecord();
    if (!g_Variables[i]) {
      // Counts only the records made so far, so FreeVariableTable frees exactly those.
      g_VariableCount = i;
      ReportError(ERR_MEMORY, 1);
      return -1;
    }
  }
  g_VariableCount = count;
  return 0;
}

// ---- accessors ----

int32_t SetIntElement(int32_t var, int32_t index, int64_t value) { return SetNumberElement(var, index, value); }

int32_t SetRealElement(int32_t var, int32_t index, double value) { return SetNumberElement(var, index, value); }

void SetElementEmpty(int32_t var, int32_t index) {
  const VariableRecord* v = FindVariable(var);
  if (!v) return;
  // Picks the zero of the variable's type. Any type other than real or string goes to
  // SetIntElement, which refuses an unknown type.
  if (v->mType == VAR_TYPE_REAL) {
    SetRealElement(var, index, 0.0);
  } else if (v->mType == VAR_TYPE_STRING) {
    SetStringElement(var, index, "");
  } else {
    SetIntElement(var, index, 0);
  }
}

int32_t SetStringElement(int32_t var, int32_t index, const char* text) {
  // A null text is stored as empty.
  if (!text) text = EMPTY_TEXT;
  return SetStringValue(var, index, text, static_cast<uint32_t>(std::strlen(text)));
}

int32_t SetStringValue(int32_t var, int32_t index, const char* bytes, uint32_t length) {
  VariableRecord* r = FindVariable(var);
  if (!r || !IndexInElements(r, index)) return -1;
  if (r->mType != VAR_TYPE_STRING) {
    ReportErrorAtLine(ERR_TYPE_MISMATCH, 1);
    return -1;
  }
  // A variable that is declared but has too few text slots, for example after a failed allocation,
  // is refused without a report.
  if (index >= r->mTextCount) return -1;
  if (!bytes) length = 0;
  // Computed in 64 bits so a length of UINT32_MAX does not wrap to 0; a need beyond 32 bits is
  // refused as a memory error.
  const uint64_t need = static_cast<uint64_t>(length) + 1u;
  char*& slot = r->mTexts[index];
  // Buffers only grow: a shorter text reuses the slot, and the capacity stays at the largest size
  // stored so far.
  if (!slot || r->mTextCapacities[index] < need) {
    // A fresh buffer, so that bytes may lie in the old one.
    char* grown = need <= UINT32_MAX ? static_cast<char*>(std::malloc(static_cast<size_t>(need))) : nullptr;
    if (!grown) {
      ReportErrorAtLine(ERR_MEMORY, 1);
      return -1;
    }
    if (length) std::memcpy(grown, bytes, length);
    grown[length] = 0;
    std::free(slot);
    slot = grown;
    r->mTextCapacities[index] = static_cast<uint32_t>(need);
    return 0;
  }
  // memmove, because bytes may lie inside this very slot.
  if (length) std::memmove(slot, bytes, length);
  slot[length] = 0;
  return 0;
}

int64_t GetIntElement(int32_t var, int32_t index) { return GetNumberElement<int64_t>(var, index); }

double GetRealElement(int32_t var, int32_t index) { return GetNumberElement<double>(var, index); }

const char* GetStringElement(int32_t var, int32_t index) {
  // Returns null for a missing variable, a non-string variable or an out-of-range element, where
  // the number getters would return zero.
  VariableRecord* r = FindVariable(var);
  if (!r || r->mType != VAR_TYPE_STRING || !VariableElementInRange(r, index)) return nullptr;
  // System strings are fetched fresh on every read, cut to EXPR_TEXT_MAX and copied into the
  // element. The result therefore points into the element's own buffer, like that of any other
  // string element.
  if (var < FIRST_SCRIPT_VARIABLE) {
    s_SystemText[0] = 0;
    GetSystemString(var, index, s_SystemText);
    s_SystemText[EXPR_TEXT_MAX] = 0;
    SetStringElement(var, index, s_SystemText);
  }
  return r->mTexts[index] ? r->mTexts[index] : EMPTY_TEXT;
}

// ---- declarations ----

int32_t ComputeElementCount(int32_t var) {
  VariableRecord* r = FindVariable(var);
  if (!r) {
    ReportErrorAtLine(ERR_MISSING_VARIABLE, 1);
    return -1;
  }
  // Zero dimensions give one element. Example: dimensions {3, 4} give 1*3*4 = 12. A count over
  // MAX_VARIABLE_ELEMENTS is reported with that limit in the message.
  const int dims = r->mDimensionCount;
  if (dims < 0 || dims > MAX_VARIABLE_DIMENSIONS) {
    ReportErrorAtLine(ERR_NO_ELEMENTS, 1);
    return -1;
  }
  // Every dimension must be positive (two negative sizes would otherwise
  // multiply to a positive count), and the product stops growing once it
  // passes the limit, so it never overflows.
  for (int k = 0; k < dims; ++k) {
    if (r->mDimensions[k] <= 0) {
      ReportErrorAtLine(ERR_NO_ELEMENTS, 1);
      return -1;
    }
  }
  int64_t count = 1;
  for (int k = 0; k < dims; ++k) {
    count *= r->mDimensions[k];
    if (count > MAX_VARIABLE_ELEMENTS) {
      ReportErrorAtLineF(ERR_TOO_MANY_ELEMENTS, 1, MAX_VARIABLE_ELEMENTS);
      return -1;
    }
  }
  r->mElementCount = count;
  return 0;
}

int32_t InitIntVariable(int32_t var, int64_t value) {
  VariableRecord* r = FindVariable(var);
  if (!r) {
    ReportErrorAtLine(ERR_MISSING_VARIABLE, 1);
    return -1;
  }
  // The type is set before the count is checked, so a failed declaration still leaves the record
  // marked with the new type.
  r->mType = VAR_TYPE_INT;
  if (ComputeElementCount(var) != 0) return -1;
  if (!MakeNumberArray(r->mInts, r->mIntCount, r->mElementCount)) return -1;
  // Every element gets the initial value, whether the array was reused or new.
  for (int64_t i = 0; i < r->mIntCount; ++i) r->mInts[i] = value;
  return 0;
}

int32_t InitRealVariable(int32_t var, const uint8_t bytes[8]) {
  VariableRecord* r = FindVariable(var);
  if (!r) {
    ReportErrorAtLine(ERR_MISSING_VARIABLE, 1);
    return -1;
  }
  double value;
  // memcpy reads the double from bytes of any alignment.
  std::memcpy(&value, bytes, 8);
  r->mType = VAR_TYPE_REAL;
  if (ComputeElementCount(var) != 0) return -1;
  if (!MakeNumberArray(r->mReals, r->mRealCount, r->mElementCount)) return -1;
  for (int64_t i = 0; i < r->mRealCount; ++i) r->mReals[i] = value;
  return 0;
}

int32_t InitStringVariable(int32_t var, const char* text, uint32_t length) {
  VariableRecord* r = FindVariable(var);
  if (!r) {
    ReportErrorAtLine(ERR_MISSING_VARIABLE, 1);
    return -1;
  }
  if (!text) length = 0;
  r->mType = VAR_TYPE_STRING;
  if (ComputeElementCount(var) != 0) return -1;
  // The old texts are freed before the new arrays are made. calloc leaves every slot null and
  // every capacity zero, so an element that never gets a buffer reads as empty.
  FreeTextArray(r);
  const int64_t count = r->mElementCount;
  r->mTexts = static_cast<char**>(std::calloc(static_cast<size_t>(count), sizeof(char*)));
  r->mTextCapacities = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(count), sizeof(uint32_t)));
  if (!r->mTexts || !r->mTextCapacities) {
    FreeTextArray(r);
    ReportErrorAtLine(ERR_MEMORY, 1);
    return -1;
  }
  // The count is set before the buffers are made, so a failure part-way leaves the later slots
  // null. SetStringValue allocates such a slot on first write, because a null slot always takes
  // its fresh-buffer path.
  r->mTextCount = count;
  const size_t need = static_cast<size_t>(length) + 1u;
  for (int64_t i = 0; i < count; ++i) {
    char* buf = static_cast<char*>(std::malloc(need));
    if (!buf) {
      ReportErrorAtLine(ERR_MEMORY, 1);
      return -1;  // elements without a buffer read as empty
    }
    if (length) std::memcpy(buf, text, length);
    buf[length] = 0;
    r->mTexts[i] = buf;
    r->mTextCapacities[i] = static_cast<uint32_t>(need);
  }
  return 0;
}

// ---- commands ----

int32_t CmdDeclareReal() { return Declare(CMD_DECLARE_REAL, DeclareKind::REAL); }
int32_t CmdDeclareInt() { return Declare(CMD_DECLARE_INT, DeclareKind::INT); }
int32_t CmdDeclareString() { return Declare(CMD_DECLARE_STRING, DeclareKind::STRING); }

// Runs an assignment. The first expression names the target element, and its record carries the
// value type at byte 2 and the operator at byte 3; the second expression is the value. Script
// variables go through the operator table or its inlined integer form, and system variables take
// plain stores through the system setters.
int32_t CmdAssign() {
  CommandView view;
  const uint8_t* targetData;
  uint32_t targetLength;
  const uint8_t* valueData;
  uint32_t valueLength;
  if (!CurrentCommandView(&view) || view.mCount < 2 || !ViewExpression(view, 0, &targetData, &targetLength) ||
      !ViewExpression(view, 1, &valueData, &valueLength)) {
    ReportErrorAtLine(ERR_BAD_RECORD, 1);
    return -1;
  }
  const uint8_t* target = view.mRecords;
  // Each argument record is ARG_REC_SIZE bytes long, and the value's record follows the target's.
  const uint8_t* value = view.mRecords + ARG_REC_SIZE;
  ExprIntEntry targetEntry = ExprToIntFor(target[2]);
  if (!targetEntry) {
    ReportErrorAtLine(ERR_BAD_RECORD, 1);
    return -1;
  }

  // The target element is taken before the value is evaluated: the value's
  // own variable tokens would overwrite the last reference.
  VariableRecord* r = NameSimpleTarget(targetData, targetLength);
  // When the fast path gives no record, the target expression is evaluated in full. Either way,
  // the variable and element are then read from g_ExprRefVar and g_ExprRefElement.
  if (!r) {
    g_ExprRefVar = -1;
    targetEntry(targetData, targetLength);
    if (g_ExprStopKind == EXPR_STOP_REPORTED) return -1;
    if (g_ExprStopKind == EXPR_STOP_SILENT) return 0;  // no element was named
    r = FindVariable(g_ExprRefVar);
    if (!r) {
      // A reference still at -1 means no variable was named, which is a bad record; a number that
      // names no record is a missing variable.
      ReportErrorAtLine(g_ExprRefVar < 0 ? ERR_BAD_RECORD : ERR_MISSING_VARIABLE, 1);
      return -1;
    }
  }
  const int32_t var = g_ExprRefVar;
  const int64_t element = g_ExprRefElement;
  const uint8_t op = target[3];

  if (var >= FIRST_SCRIPT_VARIABLE) {
    switch (r->mType) {
      case VAR_TYPE_INT: {
        ExprIntEntry entry = ExprToIntFor(value[2]);
        // A real-slot operator byte on an integer variable is refused with the bad-record report
        // after the switch.
        if (!entry || op >= ASSIGN_REAL_BASE) break;
        const int64_t v = entry(valueData, valueLength);
        if (g_ExprStopKind == EXPR_STOP_REPORTED) return -1;
        // The integer slots of g_AssignOperators, applied here directly: the
        // commonest command of every script.
        if (VariableElementInRange(r, element)) ApplyIntOperator(static_cast<Op>(op), r->mInts[element], v);
        return 0;
      }
      case VAR_TYPE_REAL: {
        if (op >= ASSIGN_REAL_BASE) break;
        AssignValue v;
        // The value is evaluated as a real whatever its own type, then applied through the real
        // slot of the operator.
        v.mReal = EvalReal(valueData, valueLength);
        if (g_ExprStopKind == EXPR_STOP_REPORTED) return -1;
        g_AssignOperators[ASSIGN_REAL_BASE + op](var, element, v);
        return 0;
      }
      case VAR_TYPE_STRING:
        return AssignText(var, element, op, value[2], valueData, valueLength);
      default:
        ReportErrorAtLine(ERR_TYPE_MISMATCH, 1);
        return -1;
    }
    ReportErrorAtLine(ERR_BAD_RECORD, 1);
    return -1;
  }

  // System variables: every write is a plain store.
  const int32_t index = (element >= 0 && element <= INT32_MAX) ? static_cast<int32_t>(element) : -1;
  // An element outside 0..INT32_MAX reaches the setters as -1, and the operator byte is not read
  // on this path.
  switch (r->mType) {
    case VAR_TYPE_INT: {
      ExprIntEntry entry = ExprToIntFor(value[2]);
      if (!entry) break;
      int64_t v = entry(valueData, valueLength);
      if (g_ExprStopKind == EXPR_STOP_REPORTED) return -1;
      return SetSystemInt(var, index, v) == 0 ? 0 : -1;
    }
    case VAR_TYPE_STRING: {
      ExprStringEntry entry = ExprToStringFor(value[2]);
      if (!entry) break;
      int32_t n = entry(s_ValueText, valueData, valueLength);
      if (g_ExprStopKind == EXPR_STOP_REPORTED) return -1;
      // The string setter takes no element index, so the whole system string is replaced.
      return SetSystemString(var, s_ValueText, static_cast<uint32_t>(n)) == 0 ? 0 : -1;
    }
    case VAR_TYPE_REAL:
      // Real system variables accept the write and drop it without evaluating the value.
      return 0;
    default:
      ReportErrorAtLine(ERR_NOT_WRITABLE, 1);
      return -1;
  }
  ReportErrorAtLine(ERR_BAD_RECORD, 1);
  return -1;
}

// Enters the three declaration commands and the assignment into the command table.
void BindVariableCommands() {
  BindCommandHandler(CMD_DECLARE_REAL, &CmdDeclareReal);
  BindCommandHandler(CMD_DECLARE_INT, &CmdDeclareInt);
  BindCommandHandler(CMD_DECLARE_STRING, &CmdDeclareString);
  BindCommandHandler(CMD_ASSIGN, &CmdAssign);
}

}  // namespace orv
