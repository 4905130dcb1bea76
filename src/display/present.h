#pragma once
#include <cstdint>

namespace orv {

struct WindowRecord;
struct LayerRecord;

// Shows one window's composed picture; returns g_Ending (non-zero ends the
// frame's presentation).
int32_t PresentWindow(WindowRecord* record);
// Shows the root layer's picture in the window: 1:1 for windows 1 to 3, for
// the main window scaled into the screen buffer (or straight from the layer
// when it has the buffer's size) and placed at the picture offset. The
// caller holds the frame lock.
void PresentScreenGdi(WindowRecord* record, LayerRecord* root);

}  // namespace orv
