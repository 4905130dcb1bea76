/*
 * Writes four error-table seeds: two entries, no entries, one entry with an explicit count of 5,
 * and 300 entries numbered from 100000 with the same text.
 */
#include "fixture/error_table.h"
#include "seeds.h"

namespace orv::seeds {

void SeedsErrorTable(const std::filesystem::path& outDir) {
  WriteSeed(outDir, "two", fixture::WriteErrorTable({{101300, "%s|%s|%s"}, {108180, "[%s]"}}));
  WriteSeed(outDir, "empty", fixture::WriteErrorTable({}));
  WriteSeed(outDir, "count_past_entries", fixture::WriteErrorTable({{900000, "x"}}, 5));
  std::vector<fixture::ErrorTextDesc> many;
  for (uint32_t i = 0; i < 300; ++i) many.push_back({100000 + i, "t"});
  WriteSeed(outDir, "more_than_slots", fixture::WriteErrorTable(many));
}

}  // namespace orv::seeds
