// Writes the demo game into a folder: make_demo <folder>.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "demo/demo_game.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo <folder>\n");
    return 2;
  }
  try {
    orv::demo::WriteDemoGame(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_demo: %s\n", e.what());
    return 1;
  }
  std::printf("demo game written to %s\n", std::filesystem::absolute(argv[1]).c_str());
  return 0;
}
