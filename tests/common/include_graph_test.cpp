// The folders of src/ depend downward only. An include line that points up
// (or across, between display and sound) must be named in
// include_allowlist.txt with the reason it is still there; a named edge that
// no longer exists must leave the list, so the list stays the true one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// Lower folders come first; display and sound share a level.
const std::map<std::string, int> FOLDER_LEVELS = {
    {"common", 0}, {"platform", 1}, {"runtime", 2}, {"layers", 3}, {"display", 4}, {"sound", 4}, {"shell", 5},
};

// The header an include line names, as a path under src ("shell/frame.h"),
// or empty when it is none of the engine's: a quoted name is looked for
// beside the including file first ("../shell/frame.h" too), then from src,
// an angled one from src only. A system header that shares a folder's name
// (<sound/asound.h>) exists nowhere under src and is left out.
std::string EngineHeader(const std::filesystem::path& src, const std::filesystem::path& file, bool quoted,
                         const std::string& name) {
  std::vector<std::filesystem::path> places;
  if (quoted) places.push_back(file.parent_path() / name);
  places.push_back(src / name);
  for (const std::filesystem::path& place : places) {
    const std::filesystem::path header = place.lexically_normal();
    if (!std::filesystem::is_regular_file(header)) continue;
    const std::string relative = header.lexically_relative(src).generic_string();
    return relative.rfind("..", 0) == 0 ? std::string() : relative;
  }
  return {};
}

// "runtime/task.cpp shell/frame.h" for every include line that leaves its
// folder for one of the same or a higher level.
std::set<std::string> EdgesAgainstTheLayering(const std::filesystem::path& src) {
  const std::regex includeLine(R"(^\s*#\s*include\s*([<"])([^">]+)[">])");
  std::set<std::string> edges;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    std::string file = entry.path().lexically_relative(src).generic_string();
    auto from = FOLDER_LEVELS.find(file.substr(0, file.find('/')));
    if (from == FOLDER_LEVELS.end()) continue;
    std::ifstream in(entry.path());
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
      if (!std::regex_search(line, m, includeLine)) continue;
      const std::string header = EngineHeader(src, entry.path(), m[1].str() == "\"", m[2].str());
      auto to = FOLDER_LEVELS.find(header.substr(0, header.find('/')));
      if (to == FOLDER_LEVELS.end() || to->first == from->first || to->second < from->second) continue;
      edges.insert(file + " " + header);
    }
  }
  return edges;
}

// Lines "from.cpp folder/header.h  reason"; '#' starts a comment line.
std::set<std::string> ReadAllowlist(const std::filesystem::path& file, std::string* missingReasons) {
  std::set<std::string> edges;
  std::ifstream in(file);
  std::string line;
  const std::regex entry(R"(^(\S+)\s+(\S+)\s*(.*)$)");
  std::smatch m;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (!std::regex_match(line, m, entry)) continue;
    edges.insert(m[1].str() + " " + m[2].str());
    if (m[3].str().empty()) *missingReasons += line + "\n";
  }
  return edges;
}

TEST(IncludeGraph, OnlyAllowedEdgesPointUpward) {
  const std::filesystem::path root = ORVANE_SOURCE_DIR;
  const std::filesystem::path allowlist = root / "tests/common/include_allowlist.txt";
  ASSERT_TRUE(std::filesystem::is_regular_file(allowlist)) << "the allowlist was not found";
  std::string missingReasons;
  std::set<std::string> allowed = ReadAllowlist(allowlist, &missingReasons);
  EXPECT_EQ(missingReasons, "") << "every allowed edge needs its reason";
  std::set<std::string> found = EdgesAgainstTheLayering(root / "src");
  std::string unexpected, stale;
  for (const std::string& edge : found)
    if (!allowed.count(edge)) unexpected += edge + "\n";
  for (const std::string& edge : allowed)
    if (!found.count(edge)) stale += edge + "\n";
  EXPECT_EQ(unexpected, "") << "include lines against the layering: move the data below, or give the lower "
                               "folder a table or callback slot that the higher one fills";
  EXPECT_EQ(stale, "") << "edges that are gone: take them off tests/common/include_allowlist.txt";
}

// Every way of naming a header is seen: from src in quotes or angles, and
// relative to the including file; downward and same-folder lines, and system
// headers that share a folder's name, are no edges.
TEST(IncludeGraph, EveryFormOfIncludeLineIsSeen) {
  orv::test::TempDir dir;
  const std::filesystem::path src = dir.Path() / "src";
  const auto put = [&](const std::string& file, const std::string& text) {
    std::filesystem::create_directories((src / file).parent_path());
    std::ofstream(src / file) << text;
  };
  put("common/data.h", "");
  put("layers/layer.h", "");
  put("shell/frame.h", "");
  put("sound/mixer.h", "");
  put("layers/quoted.cpp", "#include \"shell/frame.h\"\n");
  put("layers/angled.cpp", "#include <shell/frame.h>\n");
  put("layers/relative.cpp", "  #  include \"../shell/frame.h\"\n");
  put("display/across.cpp", "#include \"../sound/mixer.h\"\n");
  put("layers/down.cpp", "#include \"../common/data.h\"\n#include <common/data.h>\n");
  put("layers/beside.cpp", "#include \"layer.h\"\n#include \"layers/layer.h\"\n");
  put("layers/system.cpp", "#include <sound/asound.h>\n#include <vector>\n");
  EXPECT_EQ(EdgesAgainstTheLayering(src),
            (std::set<std::string>{"display/across.cpp sound/mixer.h", "layers/angled.cpp shell/frame.h",
                                   "layers/quoted.cpp shell/frame.h", "layers/relative.cpp shell/frame.h"}));
}

}  // namespace
