#include "shell/startup.h"

int main(int argc, char** argv) { return orv::RunEngine(argc, argv); }
