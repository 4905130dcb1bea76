#pragma once

namespace orv {

struct NamedNode;

// The message text stops drawing into node when node is its text layer
// (the layer is being freed).
void ClearMessageTextLayer(NamedNode* node);

}  // namespace orv
