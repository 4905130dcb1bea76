// Seeds of the compiled data and script loader targets.
#include <string>

#include "fixture/data.h"
#include "fixture/expr.h"
#include "fixture/script.h"
#include "runtime/command_table.h"
#include "seeds.h"

namespace orv::seeds {

namespace {
// Puts one tag byte before the image, so the fuzz input is the tag and then the image; tags 0 to 4
// below pick the five compiled-data kinds.
std::vector<uint8_t> Tagged(uint8_t tag, const std::vector<uint8_t>& image) {
  std::vector<uint8_t> out{tag};
  out.insert(out.end(), image.begin(), image.end());
  return out;
}
}  // namespace

// Each seed is one compiled-data image behind its tag: variable slots, a script list, settings,
// labels, and a variable table with scalars, an array and a string expression.
void SeedsCompiledData(const std::filesystem::path& outDir) {
  using namespace fixture;
  WriteSeed(outDir, "slots", Tagged(0, WriteVariableSlots(2000, 7)));
  WriteSeed(outDir, "list", Tagged(1, WriteScriptList({{0, "main.txt", 1}, {1, "sub\\b.txt", 2}})));
  SettingsDesc settings;
  settings.mTitle = "title";
  WriteSeed(outDir, "settings", Tagged(2, WriteCompiledSettings(settings)));
  WriteSeed(outDir, "labels",
            Tagged(3, WriteLabels(OrderLabels({{"SYSTEM_START", 0, 0}, {"a", 3, 1, 1, 2}, {"loop", 9, 0, 0, 1}}))));
  VarDecl array = IntDecl(1002, 5);
  // Gives this declaration two dimensions, 2 by 3, so the table holds an array as well as plain
  // values.
  array.mDimensions = {2, 3};
  WriteSeed(outDir, "decls",
            Tagged(4, WriteVariableTable({IntDecl(1000, 1), RealDecl(1001, 1.5, 3), array, IntDecl(1003, 9, 2, 1),
                                          StringDecl(1004, Expr().Text("ab").Text("cd").Add())})));
}

// Builds a script whose commands jump, call, branch and loop, then an empty script, then one
// written through AssembleScriptFile with its last argument false.
void SeedsLoadScript(const std::filesystem::path& outDir) {
  using namespace fixture;
  ScriptBuilder s;
  s.PadData(3);
  s.Command(CMD_JUMP, {ExprArg(0, TextExpr("second"), 3)});
  s.Command(CMD_CALL, {ExprArg(0, TextExpr("third"), 3), ExprArg(1, IntExpr(4))}, 1);
  s.Command(CMD_JUMP, {ExprArg(0, VarExpr(SIGIL_STRING, 1000), 3)});
  s.Command(CMD_IF, {ExprArg(0, Expr().IntVar(1001).Int(2).Gt()), TargetArg(1, 0), TargetArg(2, 5)});
  s.Command(CMD_NOOP_9);
  s.Command(CMD_END_IF);
  s.Command(CMD_LOOP, {ExprArg(0, IntExpr(3)), TargetArg(1, 7)});
  s.Command(CMD_LOOP_END);
  s.Command(CMD_RETURN, {}, 0);
  WriteSeed(outDir, "flow", s.Build());
  ScriptBuilder empty;
  WriteSeed(outDir, "empty", empty.Build());
  ScriptBuilder unscrambled;
  unscrambled.Command(CMD_JUMP, {ExprArg(0, TextExpr("first"), 3)});
  WriteSeed(outDir, "plain", AssembleScriptFile(unscrambled.Sections(), false));
}

}  // namespace orv::seeds
