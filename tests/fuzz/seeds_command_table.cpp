/*
 * Writes three command-definition seeds from the fixture defaults: the whole table, the table cut
 * to 20 commands, then that short table after one SetArg call.
 */
#include "fixture/commands.h"
#include "seeds.h"

namespace orv::seeds {

void SeedsCommandTable(const std::filesystem::path& outDir) {
  fixture::CommandDefsFile defs = fixture::DefaultCommandDefs();
  WriteSeed(outDir, "default", fixture::WriteCommandDefs(defs));
  defs.mCommands.resize(20);
  WriteSeed(outDir, "short", fixture::WriteCommandDefs(defs));
  defs.SetArg(3, 120, "far", fixture::KIND_RAW, 28);
  WriteSeed(outDir, "many_args", fixture::WriteCommandDefs(defs));
}

}  // namespace orv::seeds
