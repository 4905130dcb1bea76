// Re-keying a node of any tree: the layer, task and menu trees move nodes
// with it.
#include "runtime/tree.h"

namespace orv {

int32_t SetNodeOrderKey(NamedNode* node, int64_t key) {
  if (!node || node->mOrderKey == key) return 0;
  // Only a node that is in its parent's list is moved: an unlinked one is on
  // its way out and must not come back.
  if (!IsNodeLinked(node)) return 0;
  NamedNode* parent = node->mParent;
  UnlinkNode(node);
  InsertChildByKey(parent, node, key);
  return 1;
}

}  // namespace orv
