#pragma once
#include "orvane_emote.h"

namespace orvemote {

// The table of entry points that "VORared.so" hands the engine.
const OrvaneEmoteTable* GetTable();

}  // namespace orvemote
