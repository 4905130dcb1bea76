// Writes the demo game into a folder: make_demo <folder> [--ask-name]
// (--ask-name: the game asks the player's name at its end).
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

#include "demo/demo_game.h"

int main(int argc, char** argv) {
  const bool askName = argc == 3 && std::strcmp(argv[2], "--ask-name") == 0;
  if (argc != 2 && !askName) {
    std::fprintf(stderr, "usage: make_demo <folder> [--ask-name]\n");
    return 2;
  }
  try {
    orv::demo::WriteDemoGame(argv[1], askName);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_demo: %s\n", e.what());
    return 1;
  }
  std::printf("demo game written to %s\n", std::filesystem::absolute(argv[1]).c_str());
  return 0;
}
