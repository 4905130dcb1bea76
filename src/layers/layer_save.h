#pragma once
// A layer's entry in a save file: its payload is the record size, the pixel
// byte count, the record's fixed image (layer_record_image.h) and the pixels.
// The save commands keep the entry framing (slot table, compression, the
// file) and reach these through their slots in g_RuntimeSeams.
#include <cstdint>

#include "common/bytes.h"

namespace orv {

struct NamedNode;
struct SavePayloadReader;

// The layer node arguments 3 and 4 of command cmd name, its path into path
// (NODE_PATH_BUFFER bytes). Null after a report.
NamedNode* FindSaveLayer(int cmd, char* path);
// Appends the payload of the entry of node's layer.
void PutSaveLayerPayload(ByteWriter& out, const NamedNode* node);
// Reads a layer entry's payload into a new layer at path, which replaces the
// old one only once the whole payload has proved sound. 0, or -1 after a
// report.
int32_t LoadSaveLayerPayload(SavePayloadReader& in, const char* path);

}  // namespace orv
