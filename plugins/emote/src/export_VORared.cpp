// The adapter: its one exported symbol gives the engine the table.
#include "orvane_emote.h"
#include "table.h"

extern "C" __attribute__((visibility("default"))) const OrvaneEmoteTable* orvane_emote_table(void) {
  return orvemote::GetTable();
}
