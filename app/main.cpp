#include "platform/process.h"
#include "shell/startup.h"

int main(int argc, char** argv) {
  // Nothing before main (our static records, the libraries' own start) keeps
  // a file open, so the standard descriptors are still free to fill here.
  orv::PlatformOpenClosedStandardDescriptors();
  // Before the engine sets any signal's action for itself.
  orv::PlatformRecordStartSignals();
  return orv::RunEngine(argc, argv);
}
