#pragma once
#include <cstdint>

namespace orv {

struct NamedNode;
struct LayerRecord;

// Applies the visibility and opacity that layer commands left pending, for
// node, its following siblings and all their descendants.
void ApplyPendingLayerState(NamedNode* first);

// Command 1: finds or creates a layer and sets its properties.
int32_t CmdLayerSet();
// Command 3: deletes a layer or a layer folder.
int32_t CmdLayerDelete();
// Command 4: reads one property or pixel of a layer into a variable.
int32_t CmdLayerInfo();
// Binds commands 1, 2 (layer_process.h), 3, 4 and the frame-set commands.
void BindLayerCommands();

// Empties the record's source name, then loads the named image into it (an
// empty name gives the blank 1x1 image). 0, or non-zero after a reported
// failure.
int32_t LoadLayerImageFile(LayerRecord* record, const char* name);

// Unlinks and frees a layer node; its record goes with the last node that
// holds it (pixels, texts, texture tiles, frame set, GIF frames, player).
// Every reference to the node or the freed record is cleared (window roots,
// the message text layer, the offscreen layer, the caption drag).
void FreeLayerNode(NamedNode* node);
// Frees every descendant of a group node (the node itself stays).
void FreeLayerSubtree(NamedNode* node);
// Frees the record's frame set, if any, and detaches it.
void FreeFrameSet(LayerRecord* record);

// The layer that the text argument nameId names, with ".index" from the
// number argument indexId when that is given, resolved against the current
// layer folder. Null when the path cannot be resolved (reported there) or
// after reporting 101250 with the command's name and the path (end request)
// for a missing layer. path, when given, receives the resolved path
// (NODE_PATH_BUFFER bytes).
NamedNode* FindArgLayer(int cmd, int nameId, int indexId, char* path = nullptr);

}  // namespace orv
