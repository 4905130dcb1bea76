#pragma once
// The evaluator's state belongs to the thread that runs frames (the main
// thread, or the script thread in script-thread mode); one evaluation at a
// time, no lock.
#include <array>
#include <cstddef>
#include <cstdint>

#include "common/sjis.h"
#include "runtime/variables.h"

namespace orv {

// Result modes: odd modes compute with integer arithmetic, even ones with
// real arithmetic; 3 and 4 also hand back the text of slot 0.
constexpr uint8_t EXPR_MODE_INT = 1;
constexpr uint8_t EXPR_MODE_REAL = 2;
constexpr uint8_t EXPR_MODE_STRING_INT = 3;
constexpr uint8_t EXPR_MODE_STRING_REAL = 4;

constexpr int EXPR_STACK_SLOTS = 1024;
constexpr int EXPR_POOL_SLOTS = 1024;       // index 0 marks a number: 1023 texts per evaluation
constexpr int EXPR_TEXT_BUFFER = 4096;      // every text buffer of the interpreter
constexpr int EXPR_TEXT_MAX = 4095;         // bytes before the zero byte
constexpr int EXPR_MAX_OPEN_SUBSCRIPTS = 127;
constexpr int EXPR_MAX_INDEXES = 8;
constexpr int EXPR_SUBSCRIPT_BASE_LIMIT = 256;  // a subscript opens below this stack position
constexpr int EXPR_VALUE_TYPES = 10;        // value types index the entry tables: 1-4, 6-9

// Sigil bytes of the variable tokens.
constexpr uint8_t EXPR_SIGIL_INT = 0x60;   // grave accent
constexpr uint8_t EXPR_SIGIL_REAL = '#';
// The g_ExprRefKind of a sigil byte.
inline uint8_t SigilKind(uint8_t sigil) {
  return static_cast<uint8_t>((sigil == EXPR_SIGIL_INT) | ((sigil == EXPR_SIGIL_REAL) << 1));
}

// Evaluator state: one evaluation at a time, on the thread that runs frames.
// Fields of one record in expr.cpp, whose member defaults are the start values
// and the reset's (the stacks and the pool stay plain arrays).
extern uint8_t& g_ExprMode;
extern uint16_t& g_ExprStackTop;  // next free slot
extern int64_t g_ExprIntStack[EXPR_STACK_SLOTS];
extern double g_ExprRealStack[EXPR_STACK_SLOTS];
extern uint16_t g_ExprSlotString[EXPR_STACK_SLOTS];  // 0: number; else a pool index
extern char* g_ExprStringPool[EXPR_POOL_SLOTS];      // 4096-byte buffers, kept once made
extern uint16_t g_ExprPoolLength[EXPR_POOL_SLOTS];   // length of each pool text
extern uint16_t& g_ExprPoolNext;

// The variable element that the expression named last. Number and element
// survive from one evaluation to the next; the kind and the reference flag
// are cleared by every evaluation.
extern int32_t& g_ExprRefVar;
extern int64_t& g_ExprRefElement;
extern uint8_t& g_ExprRefKind;  // 1 integer sigil, 2 real sigil, 0 otherwise
extern uint8_t& g_ExprIsReference;

extern int32_t& g_ExprSubscriptDepth;
extern int64_t (&g_ExprIndexList)[EXPR_MAX_INDEXES];  // indexes of the last closed subscript
extern int32_t& g_ExprIndexCount;
extern uint8_t& g_ExprDeclareMode;
extern uint8_t& g_ExprHasVariable;

// How the last evaluation ended: it ran through, it stopped after a report
// (with the end request), or it stopped silently (bad hexadecimal text, or a
// variable met while folding constants).
constexpr uint8_t EXPR_STOP_NONE = 0;
constexpr uint8_t EXPR_STOP_REPORTED = 1;
constexpr uint8_t EXPR_STOP_SILENT = 2;
extern uint8_t& g_ExprStopKind;
// The variable opcodes read variables (InstallExprOpcodes(1)); false while a
// script loads and its constant expressions are folded.
extern bool g_ExprReadingOpcodes;

// One handler per opcode byte; it gets the token's payload and returns
// non-zero to stop the evaluation. One of two constant tables (reading or
// folding), switched only through InstallExprOpcodes.
using ExprOpHandler = uint8_t (*)(const uint8_t* payload, uint32_t length);
extern const ExprOpHandler* g_ExprOpcodes;

using ExprIntEntry = int64_t (*)(const uint8_t* data, uint32_t length);
using ExprRealEntry = double (*)(const uint8_t* data, uint32_t length);
// Writes the text result (at most 4095 bytes and a zero byte) into a
// 4096-byte buffer and returns its length.
using ExprStringEntry = int32_t (*)(char* buffer, const uint8_t* data, uint32_t length);

// Entries by an argument record's value type; a value type without an entry
// holds null (use the For helpers below, which also bound the type).
using ExprIntTable = std::array<ExprIntEntry, EXPR_VALUE_TYPES>;
using ExprRealTable = std::array<ExprRealEntry, EXPR_VALUE_TYPES>;
using ExprStringTable = std::array<ExprStringEntry, EXPR_VALUE_TYPES>;

// The decimal integer conversion: optional sign, digits up to the first
// other byte; a value beyond int64 is clamped.
int64_t ParseDecimalInt(const char* s, size_t n);

int64_t EvalInt(const uint8_t* data, uint32_t length);
int64_t EvalRealAsInt(const uint8_t* data, uint32_t length);
double EvalIntAsReal(const uint8_t* data, uint32_t length);
double EvalReal(const uint8_t* data, uint32_t length);
int32_t EvalStringInt(char* buffer, const uint8_t* data, uint32_t length);
int32_t EvalStringReal(char* buffer, const uint8_t* data, uint32_t length);

// The entry tables by value type.
constexpr ExprIntTable g_ExprToInt = {nullptr, &EvalInt, &EvalRealAsInt, &EvalInt, &EvalRealAsInt};
constexpr ExprRealTable g_ExprToReal = {nullptr,   &EvalIntAsReal, &EvalReal, &EvalIntAsReal, &EvalReal,
                                        nullptr,   &EvalReal,      &EvalReal, &EvalReal,      &EvalReal};
constexpr ExprStringTable g_ExprToString = {nullptr, &EvalStringInt, &EvalStringInt, &EvalStringInt,
                                            &EvalStringReal};

inline ExprIntEntry ExprToIntFor(uint8_t type) { return type < EXPR_VALUE_TYPES ? g_ExprToInt[type] : nullptr; }
inline ExprRealEntry ExprToRealFor(uint8_t type) { return type < EXPR_VALUE_TYPES ? g_ExprToReal[type] : nullptr; }
inline ExprStringEntry ExprToStringFor(uint8_t type) {
  return type < EXPR_VALUE_TYPES ? g_ExprToString[type] : nullptr;
}

// Runs the tokens in the current mode: 0, or -1 when a handler stopped it
// (slot 0 then holds the number 0). A null data pointer with a non-zero
// length is refused with a report.
int32_t RunExpression(const uint8_t* data, uint32_t length);

// With folding 1 the variable opcodes read variables; with 0 (while a script
// loads) they set g_ExprHasVariable and stop the evaluation.
void InstallExprOpcodes(int folding);
// Installs the reading opcodes (engine set-up).
void InitExpressionEvaluator();

// The assignment's target is most often one variable token: for a declared
// script variable named by a single H token this records the reference
// exactly as evaluating the token would and returns the variable's record;
// for anything else it changes nothing and returns null (evaluate the
// expression instead). Inline: every assignment starts here.
inline VariableRecord* NameSimpleTarget(const uint8_t* data, uint32_t length) {
  if (length != 6 || data[0] != 'H' || data[1] != 3 || data[2] != 0 || !g_ExprReadingOpcodes || g_ExprDeclareMode) {
    return nullptr;
  }
  const int32_t var = static_cast<int32_t>(data[4]) | (static_cast<int32_t>(data[5]) << 8);
  VariableRecord* r = FindVariable(var);
  if (var < FIRST_SCRIPT_VARIABLE || !VariableElementInRange(r, 0)) return nullptr;
  g_ExprRefVar = var;
  g_ExprRefElement = 0;
  g_ExprRefKind = SigilKind(data[3]);
  g_ExprIsReference = 0;
  g_ExprIndexCount = 0;
  g_ExprIndexList[0] = 0;
  g_ExprStopKind = EXPR_STOP_NONE;
  return r;
}

// The expression is nothing but one variable's element: a single variable
// token, or an array token whose subscript the last token closes. Its value
// is then that element as stored, which a caller may read whole instead of
// the evaluated text, cut at 4095 bytes.
bool ExprIsOneElement(const uint8_t* data, uint32_t length);

// "%f" of d (six decimals, no locale) into out, which holds EXPR_TEXT_BUFFER
// bytes; its length (no zero byte is added).
size_t FormatRealText(char* out, double d);

// A text as a number, as the evaluator converts texts: "0x" and 1 to 16
// hexadecimal digits; or only 0-9, '.' and '-', a real when a '.' is among
// them (stored into *d), else a decimal int64 (into *i).
enum class NumberText { INT, REAL, BAD_HEX, BAD_TEXT };
NumberText ParseNumberText(const char* text, size_t length, int64_t* i, double* d);

// Makes the slot a fresh pool text (cut at 4095 bytes on a character
// boundary). 0, or 1 after a report.
uint8_t PushStringResult(uint16_t slot, const char* text);
uint8_t PushStringResult(uint16_t slot, const char* text, size_t length);
// Stores element e of variable n into the slot, with integer or real
// arithmetic. 0, or 1 after a report.
uint8_t PushVariableInt(int32_t var, int64_t element, uint16_t slot);
uint8_t PushVariableReal(int32_t var, int64_t element, uint16_t slot);

// The decimal integer conversion of text: optional sign, digits up to the
// first other byte (none reads 0); a value beyond int64 is clamped.
int64_t ParseDecimalInt(const char* s, size_t n);

}  // namespace orv
