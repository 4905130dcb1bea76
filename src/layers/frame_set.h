#pragma once

namespace orv {

struct FrameSet;

// Frees a frame set with its file data.
void ReleaseFrameSet(FrameSet* set);

}  // namespace orv
