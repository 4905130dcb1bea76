// The driver library: the engine loads and frees it to see that the E-mote
// runtime is installed; it answers with the interface version it was built for.
#include "orvane_emote.h"

extern "C" __attribute__((visibility("default"))) uint32_t orvane_emote_driver_version(void) {
  return ORVANE_EMOTE_ABI_VERSION;
}
