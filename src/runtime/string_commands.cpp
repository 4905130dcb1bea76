// Commands 91 and 92: text and array operations and variable queries.
#include "runtime/string_commands.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/assign_op.h"
#include "common/sjis.h"
#include "common/sjis_width.h"
#include "platform/text.h"
#include "runtime/args.h"
#include "runtime/command_table.h"
#include "runtime/errors.h"
#include "runtime/expr.h"
#include "runtime/file_search.h"
#include "runtime/variables.h"

namespace orv {

namespace {

// Error numbers handed to the report functions below, each named for the condition that raises it;
// the conversion, cut and delete checks pick between the paired start and count numbers by
// operation.
constexpr uint32_t ERR_MEMORY = 100010;
constexpr uint32_t ERR_TOO_MANY_ELEMENTS = 101100;
constexpr uint32_t ERR_NO_ELEMENTS = 101110;
constexpr uint32_t ERR_EMPTY_TEXT = 101450;
constexpr uint32_t ERR_CONVERT_TYPES = 108200;
constexpr uint32_t ERR_BAD_NUMBER_TEXT = 108210;
constexpr uint32_t ERR_NOT_TEXT = 108220;
constexpr uint32_t ERR_CUT_START = 120010;
constexpr uint32_t ERR_CUT_COUNT = 120020;
constexpr uint32_t ERR_DELETE_START = 120110;
constexpr uint32_t ERR_DELETE_COUNT = 120120;

// Argument ids of command 91.
enum StringOpArg {
  // Ids 0 and 1 name variable elements read through ArgTarget. CmdStringOperation runs only one of
  // SOP_CONVERT, SOP_SUBSTRING and SOP_DELETE, in that precedence, and without any of them it
  // hands the remaining ids to ConvertAndReshape.
  SOP_SOURCE = 0,
  SOP_TARGET = 1,
  SOP_DELETE = 2,
  SOP_SUBSTRING = 3,
  SOP_START = 4,
  SOP_COUNT = 5,
  SOP_CONVERT = 6,
  SOP_UPPER_ASCII = 7,
  SOP_UPPER = 8,
  SOP_LOWER_ASCII = 9,
  SOP_LOWER = 10,
  SOP_FULL_WIDTH = 11,
  SOP_HALF_WIDTH = 12,
  SOP_RESIZE = 13,
  SOP_INSERT = 14,
  SOP_REMOVE = 15,
};
// Argument ids of command 92.
enum VarInfoArg {
  VIA_VARIABLE = 0,
  VIA_TARGET = 1,
  VIA_TYPE = 2,
  VIA_CHAR_WIDTH = 3,
  VIA_DIMENSIONS = 4,
  // Ids 5 to 12 each ask for one dimension's size, indexed as id - VIA_DIM_FIRST: id 5 reads
  // mDimensions[0] and id 7 reads mDimensions[2].
  VIA_DIM_FIRST = 5,
  VIA_DIM_LAST = 12,
  VIA_LENGTH = 13,
  VIA_SEARCH = 14,
  VIA_INT_VALUE = 15,
  VIA_REAL_VALUE = 16,
  VIA_TEXT_VALUE = 17,
  VIA_FROM = 18,
};

// Message box texts (UTF-8 here; boxes take CP932).
const char* const MSG_RESIZE_NOT_1D = "配列サイズを変更しようとしましたが、この変数は１次元配列ではありません。";
const char* const MSG_BAD_SIZE = "変更後の配列サイズが不正です。";
const char* const MSG_INSERT_NOT_1D = "配列挿入処理をしようとしましたが、この変数は１次元配列ではありません。";
const char* const MSG_REMOVE_NOT_1D = "配列削除処理をしようとしましたが、この変数は１次元配列ではありません。";

void ShowPlainMessage(const char* utf8) { ShowMessageBox("", Utf8ToCp932(utf8)); }

// A variable element that an argument named.
struct Operand {
  bool mPresent = false;
  int32_t mVar = 0;
  int32_t mElement = 0;
  uint8_t mType = 0;  // 0: no such variable
};

// mType stays 0 both when the argument is absent and when ArgTarget names no known variable, so
// one type test rejects both cases; code that must tell them apart reads mPresent.
Operand OperandOf(int id) {
  Operand o;
  o.mPresent = ArgTarget(id, &o.mVar, &o.mElement);
  const VariableRecord* r = o.mPresent ? FindVariable(o.mVar) : nullptr;
  o.mType = r ? r->mType : 0;
  return o;
}

bool IsNumberType(uint8_t type) { return type == VAR_TYPE_INT || type == VAR_TYPE_REAL; }

// The operand's text (zero-ended); empty for an element outside the
// variable.
std::string_view TextOf(const Operand& o) {
  // A null element, such as one ResizeTexts added or InsertElement emptied, reads as the empty
  // text.
  const char* text = GetStringElement(o.mVar, o.mElement);
  return std::string_view(text ? text : "");
}

int32_t StoreText(const Operand& o, std::string_view text) {
  // The length travels with the pointer, so a view that is not zero-ended, like a substr of a
  // larger text, can be stored directly.
  SetStringValue(o.mVar, o.mElement, text.data(), static_cast<uint32_t>(text.size()));
  return 0;
}

// Byte offset after skipping count characters from at; false when the text
// ends first.
bool SkipCharacters(std::string_view text, size_t* at, int64_t count) {
  // Works on a local index and writes *at only on success, so a failed skip leaves the caller's
  // offset unchanged. Example: on "ab" with count 3, i goes 0, 1, 2 and the third step finds i >=
  // size and returns false.
  size_t i = *at;
  for (int64_t k = 0; k < count; ++k) {
    if (i >= text.size()) return false;
    i += SjisCharLength(text.data() + i, text.size() - i);
  }
  *at = i;
  return true;
}

int64_t CountCharacters(const char* text) {
  int64_t n = 0;
  // Counts Shift JIS characters up to the zero byte, so a two-byte character counts once: "a"
  // followed by one double-byte character gives 2.
  for (const char* p = text; *p; p += SjisCharLengthZ(p)) ++n;
  return n;
}

// ---- command 91 ----

int32_t ConvertNumberText(const Operand& source, const Operand& target) {
  // The direction follows the operand types: number to text when the source is numeric and the
  // target a string, otherwise text to number.
  if (IsNumberType(source.mType) && target.mType == VAR_TYPE_STRING) {
    char text[EXPR_TEXT_BUFFER];
    size_t length;
    if (source.mType == VAR_TYPE_INT) {
      // 32 bytes is enough for any int64 in decimal, which needs at most 20 characters with its
      // sign.
      length =
          static_cast<size_t>(std::to_chars(text, text + 32, GetIntElement(source.mVar, source.mElement)).ptr - text);
    } else {
      length = FormatRealText(text, GetRealElement(source.mVar, source.mElement));
    }
    return StoreText(target, std::string_view(text, length));
  }
  // Every other pairing, including an absent source or target (type 0), is the conversion type
  // error.
  if (source.mType != VAR_TYPE_STRING || !IsNumberType(target.mType)) {
    ReportErrorAtLine(ERR_CONVERT_TYPES, 1);
    return -1;
  }
  const std::string_view text = TextOf(source);
  int64_t i = 0;
  double d = 0.0;
  switch (ParseNumberText(text.data(), text.size(), &i, &d)) {
    case NumberText::INT:
      SetIntElement(target.mVar, target.mElement, i);
      return 0;
    case NumberText::REAL:
      SetRealElement(target.mVar, target.mElement, d);
      return 0;
    case NumberText::BAD_HEX:
      return -1;  // as the evaluator: refused without a report
    case NumberText::BAD_TEXT:
      break;
  }
  ReportErrorAtLine(ERR_BAD_NUMBER_TEXT, 1);
  return -1;
}

// Substring (keep) or character deletion (!keep) from start character
// ArgInt(4) (1-based), ArgInt(5) characters.
int32_t CutText(const Operand& source, const Operand& target, bool keep) {
  if (source.mType != VAR_TYPE_STRING || (target.mPresent && target.mType != VAR_TYPE_STRING)) {
    ReportErrorAtLine(ERR_NOT_TEXT, 1);
    return -1;
  }
  // The text is copied out because, with no target, the result is stored back into the source
  // element whose buffer the view would still point into.
  const std::string text(TextOf(source));
  const int64_t start = ArgInt(SOP_START);
  const int64_t count = ArgInt(SOP_COUNT);
  // Example on "abcde", start 2, count 3: skipping 1 character gives begin 1, skipping 3 more
  // gives end 4, so a substring stores "bcd" and a deletion stores "ae". A start of 1 or less
  // begins at 0; a count of 0 or less gives an empty range.
  size_t begin = 0;
  // The start character must exist: skipping to it may not reach the end.
  if (start > 1 && (!SkipCharacters(text, &begin, start - 1) || begin >= text.size())) {
    ReportErrorAtLine(keep ? ERR_CUT_START : ERR_DELETE_START, 1);
    return -1;
  }
  size_t end = begin;
  if (count > 0 && !SkipCharacters(text, &end, count)) {
    ReportErrorAtLine(keep ? ERR_CUT_COUNT : ERR_DELETE_COUNT, 1);
    return -1;
  }
  const Operand& out = target.mPresent ? target : source;
  if (keep) return StoreText(out, std::string_view(text).substr(begin, end - begin));
  return StoreText(out, text.substr(0, begin) + text.substr(end));
}

// The usable element count of a one-dimensional variable's own array.
int64_t ArraySize(const VariableRecord* r) {
  // Taking the minimum bounds the shifts below by both the logical element count and what the
  // type's array actually holds.
  switch (r->mType) {
    case VAR_TYPE_INT:
      return std::min(r->mElementCount, r->mIntCount);
    case VAR_TYPE_REAL:
      return std::min(r->mElementCount, r->mRealCount);
    case VAR_TYPE_STRING:
      return std::min(r->mElementCount, r->mTextCount);
    default:
      return 0;
  }
}

// Elements p to size - 2 move up by one (the last is lost); element p is
// emptied. A position outside the array changes nothing.
void InsertElement(VariableRecord* r, int64_t p) {
  // Example on ints [1,2,3] with p 1: moved is 1, element 1 is copied to 2, giving [1,2,2], then
  // element 1 is zeroed, giving [1,0,2]; the old 3 is lost.
  const int64_t size = ArraySize(r);
  if (p < 0 || p >= size) return;
  const size_t moved = static_cast<size_t>(size - 1 - p);
  switch (r->mType) {
    case VAR_TYPE_INT:
      std::memmove(r->mInts + p + 1, r->mInts + p, moved * sizeof(int64_t));
      r->mInts[p] = 0;
      break;
    case VAR_TYPE_REAL:
      std::memmove(r->mReals + p + 1, r->mReals + p, moved * sizeof(double));
      r->mReals[p] = 0.0;
      break;
    case VAR_TYPE_STRING:
      // The last text is freed before the shift overwrites its pointer, or its buffer would leak;
      // when p is the last index, moved is 0 and the freed slot is then nulled.
      std::free(r->mTexts[size - 1]);
      std::memmove(r->mTexts + p + 1, r->mTexts + p, moved * sizeof(char*));
      std::memmove(r->mTextCapacities + p + 1, r->mTextCapacities + p, moved * sizeof(uint32_t));
      r->mTexts[p] = nullptr;  // reads as the empty text
      r->mTextCapacities[p] = 0;
      break;
    default:
      break;
  }
}

// Elements p + 1 to size - 1 move down by one; the last is emptied. A
// position outside the array changes nothing.
void RemoveElement(VariableRecord* r, int64_t p) {
  // Example on ints [1,2,3] with p 0: the tail moves down to [2,3,3] and the last element is
  // zeroed, giving [2,3,0].
  const int64_t size = ArraySize(r);
  if (p < 0 || p >= size) return;
  const size_t moved = static_cast<size_t>(size - 1 - p);
  switch (r->mType) {
    case VAR_TYPE_INT:
      std::memmove(r->mInts + p, r->mInts + p + 1, moved * sizeof(int64_t));
      r->mInts[size - 1] = 0;
      break;
    case VAR_TYPE_REAL:
      std::memmove(r->mReals + p, r->mReals + p + 1, moved * sizeof(double));
      r->mReals[size - 1] = 0.0;
      break;
    case VAR_TYPE_STRING:
      // The removed element's buffer is freed first; after the shift, the last slot repeats the
      // pointer now held one below it, so it is nulled rather than freed.
      std::free(r->mTexts[p]);
      std::memmove(r->mTexts + p, r->mTexts + p + 1, moved * sizeof(char*));
      std::memmove(r->mTextCapacities + p, r->mTextCapacities + p + 1, moved * sizeof(uint32_t));
      r->mTexts[size - 1] = nullptr;
      r->mTextCapacities[size - 1] = 0;
      break;
    default:
      break;
  }
}

// The array record of id 0 for a reshaping operation: a one-dimensional
// script variable, or null after the message box. System variables keep the
// shape the engine gave them.
VariableRecord* ArrayToReshape(const Operand& source, const char* notOneDimensional, bool* skip) {
  *skip = source.mPresent && source.mVar >= 0 && source.mVar < FIRST_SCRIPT_VARIABLE &&
          FindVariable(source.mVar) != nullptr;
  if (*skip) return nullptr;
  VariableRecord* r = source.mPresent ? FindVariable(source.mVar) : nullptr;
  if (!r || r->mDimensionCount != 1) {
    ShowPlainMessage(notOneDimensional);
    return nullptr;
  }
  return r;
}

int32_t ConvertAndReshape(const Operand& source, const Operand& target) {
  // Conversions need a present string target and run in a fixed order: full width, half width,
  // upper ASCII, upper, lower ASCII, lower. When both upper and lower ids are given, lower wins.
  const bool converts = ArgPresent(SOP_FULL_WIDTH) || ArgPresent(SOP_HALF_WIDTH) || ArgPresent(SOP_UPPER_ASCII) ||
                        ArgPresent(SOP_UPPER) || ArgPresent(SOP_LOWER_ASCII) || ArgPresent(SOP_LOWER);
  if (converts) {
    if (source.mType != VAR_TYPE_STRING || !target.mPresent || target.mType != VAR_TYPE_STRING) {
      ReportErrorAtLine(ERR_NOT_TEXT, 1);
      return -1;
    }
    std::string text(TextOf(source));
    if (ArgPresent(SOP_FULL_WIDTH)) text = SjisToFullWidth(text, ELEMENT_TEXT_LIMIT);
    if (ArgPresent(SOP_HALF_WIDTH)) text = SjisToHalfWidth(text);
    if (ArgPresent(SOP_UPPER_ASCII)) UpperCaseAscii(text.data());
    if (ArgPresent(SOP_UPPER)) SjisUpperCase(text);
    if (ArgPresent(SOP_LOWER_ASCII)) LowerCasePath(text.data());
    if (ArgPresent(SOP_LOWER)) SjisLowerCase(text);
    // The converted text is stored before any reshaping, so one command can both convert text and
    // reshape the source array.
    StoreText(target, text);
  }

  bool skip = false;
  if (ArgPresent(SOP_RESIZE)) {
    VariableRecord* r = ArrayToReshape(source, MSG_RESIZE_NOT_1D, &skip);
    if (!r && !skip) return -1;
    if (r) {
      const int64_t current = r->mElementCount;
      // The new size comes from the current element count, the argument's value and the argument's
      // assignment operator, not from the value alone.
      const uint8_t op = g_ArgOperator[g_ArgSlotById[SOP_RESIZE]];
      const int64_t size = ApplyAssignOp(op, current, ArgInt(SOP_RESIZE));
      // A non-positive size gets the message box here, so ResizeArray's own no-elements report is
      // not reached for it.
      if (size <= 0) {
        ShowPlainMessage(MSG_BAD_SIZE);
        return -1;
      }
      // An unchanged size skips the reallocation.
      if (size != current && ResizeArray(source.mVar, size) != 0) return -1;
    }
  }
  if (ArgPresent(SOP_INSERT)) {
    VariableRecord* r = ArrayToReshape(source, MSG_INSERT_NOT_1D, &skip);
    if (!r && !skip) return -1;
    // The argument is used directly as a 0-based index; a position outside the array is ignored
    // without a report.
    if (r) InsertElement(r, ArgInt(SOP_INSERT));
  }
  if (ArgPresent(SOP_REMOVE)) {
    VariableRecord* r = ArrayToReshape(source, MSG_REMOVE_NOT_1D, &skip);
    if (!r && !skip) return -1;
    if (r) RemoveElement(r, ArgInt(SOP_REMOVE));
  }
  return 0;
}

// ---- ResizeArray ----

template <typename T>
bool ResizeNumbers(T*& array, int64_t& count, int64_t n) {
  // The old array is freed only after the new one is allocated and filled, so a failed allocation
  // leaves the variable untouched. Example: count 5 resized to 3 copies 3 elements; resized to 8
  // it copies 5 and zero-fills 3.
  T* grown = static_cast<T*>(std::malloc(static_cast<size_t>(n) * sizeof(T)));
  if (!grown) {
    ReportErrorAtLine(ERR_MEMORY, 1);
    return false;
  }
  const int64_t keep = array ? std::min(count, n) : 0;
  if (keep > 0) std::memcpy(grown, array, static_cast<size_t>(keep) * sizeof(T));
  std::fill(grown + keep, grown + n, T{});
  std::free(array);
  array = grown;
  count = n;
  return true;
}

bool ResizeTexts(VariableRecord* r, int64_t n) {
  // New elements have no buffer: they read as the empty text and get one on
  // their first store.
  char** texts = static_cast<char**>(std::calloc(static_cast<size_t>(n), sizeof(char*)));
  // Both tables come from calloc, so new slots are null pointers with capacity 0; on either
  // failure both are freed and the old tables stay in place.
  uint32_t* capacities = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(n), sizeof(uint32_t)));
  if (!texts || !capacities) {
    std::free(texts);
    std::free(capacities);
    ReportErrorAtLine(ERR_MEMORY, 1);
    return false;
  }
  // Old elements count only when both tables exist, so a variable without text storage keeps
  // nothing.
  const int64_t old = r->mTexts && r->mTextCapacities ? r->mTextCount : 0;
  const int64_t keep = std::min(old, n);
  if (keep > 0) {
    std::memcpy(texts, r->mTexts, static_cast<size_t>(keep) * sizeof(char*));
    std::memcpy(capacities, r->mTextCapacities, static_cast<size_t>(keep) * sizeof(uint32_t));
  }
  // Kept pointers move to the new table rather than being copied, so only the buffers of dropped
  // elements are freed here.
  for (int64_t i = keep; i < old; ++i) std::free(r->mTexts[i]);
  std::free(r->mTexts);
  std::free(r->mTextCapacities);
  r->mTexts = texts;
  r->mTextCapacities = capacities;
  r->mTextCount = n;
  return true;
}

// ---- command 92 ----

// The first index from `from` below dimension 0 whose element is the wanted
// value, or -1; 0 for a variable of no element type.
int64_t SearchArray(const Operand& v, const VariableRecord* r) {
  if (!r) return 0;
  // A negative start is clamped to 0. The end is bounded by both dimension 0 and the stored
  // element count.
  const int64_t from = std::max<int64_t>(ArgInt(VIA_FROM), 0);
  const int64_t end = std::min<int64_t>(r->mDimensions[0], ArraySize(r));
  switch (r->mType) {
    case VAR_TYPE_INT: {
      const int64_t wanted = ArgInt(VIA_INT_VALUE);
      for (int64_t i = from; i < end; ++i)
        if (GetIntElement(v.mVar, static_cast<int32_t>(i)) == wanted) return i;
      return -1;
    }
    case VAR_TYPE_REAL: {
      const double wanted = static_cast<double>(ArgInt(VIA_REAL_VALUE));
      for (int64_t i = from; i < end; ++i)
        if (GetRealElement(v.mVar, static_cast<int32_t>(i)) == wanted) return i;
      return -1;
    }
    case VAR_TYPE_STRING: {
      const char* wanted = ArgString(VIA_TEXT_VALUE);
      for (int64_t i = from; i < end; ++i) {
        const char* text = GetStringElement(v.mVar, static_cast<int32_t>(i));
        // An element with no buffer is skipped rather than compared, even when the wanted text is
        // empty.
        if (text && std::strcmp(text, wanted) == 0) return i;
      }
      return -1;
    }
    default:
      return 0;
  }
}

}  // namespace

// Only a one-dimensional variable is accepted, refused with -1 but no report; n must lie from 1 to
// MAX_VARIABLE_ELEMENTS. Only the array of the variable's own type is reallocated, and the result
// of ComputeElementCount is returned.
int32_t ResizeArray(int32_t var, int64_t n) {
  VariableRecord* r = FindVariable(var);
  if (!r || r->mDimensionCount != 1) return -1;
  if (n < 1) {
    ReportErrorAtLine(ERR_NO_ELEMENTS, 1);
    return -1;
  }
  if (n > MAX_VARIABLE_ELEMENTS) {
    ReportErrorAtLineF(ERR_TOO_MANY_ELEMENTS, 1, MAX_VARIABLE_ELEMENTS);
    return -1;
  }
  bool done = false;
  switch (r->mType) {
    case VAR_TYPE_INT:
      done = ResizeNumbers(r->mInts, r->mIntCount, n);
      break;
    case VAR_TYPE_REAL:
      done = ResizeNumbers(r->mReals, r->mRealCount, n);
      break;
    case VAR_TYPE_STRING:
      done = ResizeTexts(r, n);
      break;
    default:
      break;
  }
  if (!done) return -1;
  // The dimension is updated only after a successful reallocation, so a failed resize leaves the
  // shape matching the storage.
  r->mDimensions[0] = static_cast<int32_t>(n);
  return ComputeElementCount(var);
}

int32_t CmdStringOperation() {
  if (EvalCommandArgs(CMD_STRING_OPERATION) != 0) return -1;
  const Operand source = OperandOf(SOP_SOURCE);
  const Operand target = OperandOf(SOP_TARGET);
  if (ArgPresent(SOP_CONVERT)) return ConvertNumberText(source, target);
  if (ArgPresent(SOP_SUBSTRING)) return CutText(source, target, true);
  if (!ArgPresent(SOP_DELETE)) return ConvertAndReshape(source, target);
  return CutText(source, target, false);
}

// Exactly one query is answered, chosen in the order type, character width, dimension count,
// dimension sizes (lowest id first), length, search; with none of them the answer is 0. The answer
// is written only when a target is present.
int32_t CmdVariableInfo() {
  if (EvalCommandArgs(CMD_VARIABLE_INFO) != 0) return -1;
  const Operand v = OperandOf(VIA_VARIABLE);
  const VariableRecord* r = v.mPresent ? FindVariable(v.mVar) : nullptr;
  int32_t outVar = 0;
  int32_t outElement = 0;
  const bool hasOut = ArgTarget(VIA_TARGET, &outVar, &outElement);

  int64_t answer = 0;
  if (ArgPresent(VIA_TYPE)) {
    answer = r ? r->mType : 0;
  } else if (ArgPresent(VIA_CHAR_WIDTH)) {
    if (v.mType != VAR_TYPE_STRING) {
      ReportErrorAtLine(ERR_NOT_TEXT, 1);
      return -1;
    }
    const std::string_view text = TextOf(v);
    if (text.empty()) {
      ReportErrorAtLineF(ERR_EMPTY_TEXT, 1, CommandName(CMD_VARIABLE_INFO), ArgName(CMD_VARIABLE_INFO, VIA_CHAR_WIDTH));
      return -1;
    }
    // The answer is the byte length of the text's first character.
    answer = static_cast<int64_t>(SjisCharLengthZ(text.data()));
  } else if (ArgPresent(VIA_DIMENSIONS)) {
    // An absent or unknown variable answers 0 for its type, its dimension count and its dimension
    // sizes.
    answer = r ? r->mDimensionCount : 0;
  } else {
    int dim = -1;
    for (int id = VIA_DIM_FIRST; id <= VIA_DIM_LAST && dim < 0; ++id)
      if (ArgPresent(id)) dim = id - VIA_DIM_FIRST;
    if (dim >= 0) {
      answer = r ? r->mDimensions[dim] : 0;
    } else if (ArgPresent(VIA_LENGTH)) {
      if (v.mType != VAR_TYPE_STRING) {
        ReportErrorAtLine(ERR_NOT_TEXT, 1);
        return -1;
      }
      answer = CountCharacters(TextOf(v).data());
    } else if (ArgPresent(VIA_SEARCH)) {
      answer = SearchArray(v, r);
    }
  }
  if (hasOut) SetIntElement(outVar, outElement, answer);
  return 0;
}

void BindStringCommands() {
  BindCommandHandler(CMD_STRING_OPERATION, &CmdStringOperation);
  BindCommandHandler(CMD_VARIABLE_INFO, &CmdVariableInfo);
}

}  // namespace orv
