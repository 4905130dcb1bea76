/*
 * Writes expression seeds, each one flags byte followed by the token stream of a fixture Expr,
 * covering arithmetic, reals, text, array elements, nested arrays, variables, a declaration and
 * comparisons.
 */
#include "fixture/expr.h"
#include "seeds.h"

namespace orv::seeds {

namespace {
// The fuzz input is one flags byte followed by the token stream.
void Seed(const std::filesystem::path& outDir, const std::string& name, uint8_t flags, const fixture::Expr& e) {
  std::vector<uint8_t> bytes{flags};
  bytes.insert(bytes.end(), e.Data().begin(), e.Data().end());
  WriteSeed(outDir, name, bytes);
}
}  // namespace

void SeedsExpr(const std::filesystem::path& outDir) {
  using fixture::Expr;
  using fixture::SIGIL_INT;
  using fixture::SIGIL_REAL;
  using fixture::SIGIL_STRING;
  Seed(outDir, "arith", 0, Expr().Int(7).Int(3).Mul().Int(2).Sub().Int(5).Mod());
  Seed(outDir, "real", 0, Expr().Real(1.5).Int(2).Div().Neg());
  // Flags byte 2 is used here and in the variables seed, and 1 only in the declare seed; the
  // others pass 0.
  Seed(outDir, "text", 2, Expr().Text("ab").Int(12).ToText().Add().Text("b").Sub());
  Seed(outDir, "element", 0, Expr().Element(SIGIL_INT, 1000, {2, 3}).Element(SIGIL_INT, 1003, {1, 1, 1}).Add());
  Seed(outDir, "nested", 0,
       Expr().Array(SIGIL_INT, 1000).Element(SIGIL_INT, 1003, {0, 0, 1}).Int(1).Close().Int(4).Ge().Int(1).And());
  Seed(outDir, "variables", 2, Expr().RealVar(1001).Var(SIGIL_REAL, 1001).Add().Element(SIGIL_STRING, 1002, {1}).ToNumber().Add());
  Seed(outDir, "declare", 1, Expr().Array(SIGIL_INT, 1000).Int(3).Int(4).Close());
  // Divides INT64_MIN by -1, the one signed 64-bit quotient that does not fit in 64 bits, then
  // compares the result with 0 and ORs it with 1.
  Seed(outDir, "compare", 0, Expr().Int64(INT64_MIN).Int(-1).Div().Int(0).Lt().Int(1).Or());
}

}  // namespace orv::seeds
