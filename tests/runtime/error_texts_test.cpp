// Every error code the engine reports has a text a player can read: built
// into the engine, or in the error table that games get by default.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "fixture/error_table.h"
#include "platform/text.h"
#include "runtime/errors.h"

namespace orv {
namespace {

// Six-digit codes on the source lines that report them or name them as
// constants.
std::set<uint32_t> CodesInSources() {
  const std::regex reportLine(R"(Report\w*\(|constexpr uint32_t ERR_)");
  const std::regex code(R"(\b(10[0-8]|110|120|160|90[01])\d{3}\b)");
  std::set<uint32_t> codes;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(ORVANE_SOURCE_DIR "/src")) {
    if (entry.path().extension() != ".cpp") continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      if (!std::regex_search(line, reportLine)) continue;
      for (std::sregex_iterator it(line.begin(), line.end(), code), end; it != end; ++it)
        codes.insert(static_cast<uint32_t>(std::stoul(it->str())));
    }
  }
  return codes;
}

TEST(ErrorTexts, EveryReportedCodeHasAText) {
  const std::set<uint32_t> codes = CodesInSources();
  ASSERT_GT(codes.size(), 40u) << "the sources were not found";
  const std::string internal = LookupErrorText(999999);  // neither built in nor in a table
  std::set<uint32_t> inTable;
  for (const fixture::ErrorTextDesc& e : fixture::DefaultErrorTexts()) {
    EXPECT_TRUE(inTable.insert(e.mCode).second) << "twice: " << e.mCode;
    EXPECT_EQ(LookupErrorText(e.mCode), internal) << "built in already: " << e.mCode;
  }
  for (uint32_t c : codes) {
    const bool builtIn = LookupErrorText(c) != internal;
    EXPECT_TRUE(builtIn || inTable.count(c) != 0) << c << " has no text";
  }
}

}  // namespace
}  // namespace orv
