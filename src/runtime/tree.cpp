#include "runtime/tree.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_set>

#include "common/engine_state.h"
#include "common/format.h"
#include "common/hash.h"
#include "common/sjis.h"
#include "runtime/errors.h"
#include "runtime/script.h"
#include "runtime/script_key.h"
#include "runtime/task.h"

namespace orv {

namespace {

struct ObjectTrees {
  NamedNode* mLayerTreeRoot = nullptr;
  NamedNode* mTaskTreeRoot = nullptr;
  NamedNode* mSoundTreeRoot = nullptr;
  NamedNode* mMenuTreeRoot = nullptr;
  char mLayerFolderPath[256] = {};
  char mTaskFolderPath[256] = {};
  char mSoundFolderPath[256] = {};
  char mMenuFolderPath[256] = {};
  // Placeholder payloads handed out while a module has not installed its
  // seam.
  std::unordered_set<void*> mPlaceholders;
};
ObjectTrees s_trees;

// 1 for '.', ':' and '/', the characters a node path gives a meaning to.
struct PathSpecialChars {
  uint8_t mTable[256] = {};
  constexpr PathSpecialChars() {
    mTable[static_cast<uint8_t>('.')] = 1;
    mTable[static_cast<uint8_t>(':')] = 1;
    mTable[static_cast<uint8_t>('/')] = 1;
  }
};
constinit PathSpecialChars s_specialChars;

}  // namespace

NamedNode*& g_LayerTreeRoot = s_trees.mLayerTreeRoot;
NamedNode*& g_TaskTreeRoot = s_trees.mTaskTreeRoot;
NamedNode*& g_SoundTreeRoot = s_trees.mSoundTreeRoot;
NamedNode*& g_MenuTreeRoot = s_trees.mMenuTreeRoot;
char (&g_LayerFolderPath)[256] = s_trees.mLayerFolderPath;
char (&g_TaskFolderPath)[256] = s_trees.mTaskFolderPath;
char (&g_SoundFolderPath)[256] = s_trees.mSoundFolderPath;
char (&g_MenuFolderPath)[256] = s_trees.mMenuFolderPath;
uint8_t (&g_PathSpecialChars)[256] = s_specialChars.mTable;
ObjectTreeSeams g_ObjectTreeSeams;

namespace {

// Big enough for the leading fields any record reads before its module is in.
constexpr size_t PLACEHOLDER_PAYLOAD_SIZE = 4096;
std::unordered_set<void*>& s_placeholders = s_trees.mPlaceholders;

void* NewPlaceholderPayload() {
  void* p = std::calloc(1, PLACEHOLDER_PAYLOAD_SIZE);
  if (p) s_placeholders.insert(p);
  return p;
}

bool IsSpecial(char c) { return g_PathSpecialChars[static_cast<uint8_t>(c)] != 0; }

// Step over one character of a zero-ended Shift-JIS text.
inline size_t CharLen(const char* p) { return SjisCharLengthZ(p); }

// Length of the segment at p up to (not including) the next '/' or the end.
size_t SegmentLength(const char* p) {
  size_t i = 0;
  while (p[i] != 0 && p[i] != '/') i += CharLen(p + i);
  return i;
}

void ReportMissingFolder(const char* segment, size_t length) {
  std::string_view seg = CutSjis(std::string_view(segment, length), MAX_NODE_PATH);
  std::string copy(seg);
  ReportErrorAtLineF(100230, 1, copy.c_str());
}

// Walks the segments of path that end with '/' from start; returns the node
// reached and sets *rest to the text after the last such '/'. Null after
// reporting a missing folder.
NamedNode* WalkFolders(NamedNode* start, const char* path, const char** rest) {
  NamedNode* node = start;
  const char* p = path;
  for (;;) {
    size_t len = SegmentLength(p);
    if (p[len] != '/') break;
    NamedNode* next = FindFolderChild(node, p, static_cast<uint32_t>(len));
    if (!next) {
      ReportMissingFolder(p, len);
      return nullptr;
    }
    node = next;
    p += len + 1;
  }
  *rest = p;
  return node;
}

bool NameEquals(const NamedNode* node, const char* name, size_t length) {
  return node->mName != nullptr && node->mNameLength == length && std::memcmp(node->mName, name, length) == 0;
}

void FreeTree(NamedNode* node, void (*freePayload)(void*), bool taskTree) {
  if (!node) return;
  NamedNode* child = node->mFirstChild;
  while (child) {
    NamedNode* next = child->mNext;
    FreeTree(child, freePayload, taskTree);
    child = next;
  }
  void* payload = node->mPayload;
  node->mPayload = nullptr;
  if (payload) {
    auto it = s_placeholders.find(payload);
    if (it != s_placeholders.end()) {
      s_placeholders.erase(it);
      std::free(payload);
    } else if (taskTree) {
      FreeTaskContext(static_cast<TaskContext*>(payload));
    } else if (freePayload) {
      freePayload(payload);
    }
  }
  FreeNamedNode(node);
}

NamedNode* NewRoot(void* payload) {
  NamedNode* root = new (std::nothrow) NamedNode();
  if (!root) {
    std::free(payload);
    ReportError(100010, 1);
    return nullptr;
  }
  root->mPayload = payload;
  return root;
}

void SetFolderPath(char* buffer, const char* text) {
  std::memset(buffer, 0, 256);
  std::strncpy(buffer, text, MAX_NODE_PATH);
}

void ResetTrees() {
  DestroyObjectTrees();
  FillPathSpecialChars();
}
EngineResetRegistrar s_reset(&ResetTrees);

// Joins folder and name with one '/' (none after an empty folder) into out,
// zero-ended, and gives the length; false when that passes MAX_NODE_PATH.
bool JoinNodePath(char* out, const char* folder, size_t folderLen, const char* name, size_t* length) {
  const size_t nameLen = std::strlen(name);
  const size_t total = folderLen + (folderLen ? 1 : 0) + nameLen;
  if (total > MAX_NODE_PATH) return false;
  size_t pos = 0;
  if (folderLen) {
    std::memcpy(out, folder, folderLen);
    out[folderLen] = '/';
    pos = folderLen + 1;
  }
  std::memcpy(out + pos, name, nameLen);
  out[total] = 0;
  *length = total;
  return true;
}

}  // namespace

void FillPathSpecialChars() { s_specialChars = {}; }

uint32_t TreeNameHash(const char* name, uint32_t length) { return NameHash(name, length) & NAME_HASH_MASK; }

NamedNode* GetNthChild(NamedNode* node, int32_t n) {
  if (!node) return nullptr;
  NamedNode* child = node->mFirstChild;
  for (int32_t i = 1; child && i < n; ++i) child = child->mNext;
  return child;
}

int32_t ResolveNodePath(char* out, const char* name, const char* current, int allowSpaces) {
  out[0] = 0;
  if (!name) name = "";
  if (!current) current = "";
  const size_t currentLen = std::strlen(current);

  bool special = false;
  for (const char* p = name; *p; p += CharLen(p)) {
    if (IsSpecial(*p)) {
      special = true;
      break;
    }
  }
  if (!special) {
    size_t total;
    return JoinNodePath(out, current, currentLen, name, &total) ? 0 : -1;
  }

  // Work path: a name starting with ':' is taken from the top, every other
  // name is joined to the current folder (a leading '/' is only a separator).
  // On the stack: the file search may resolve names from the sound thread.
  char work[NODE_PATH_BUFFER];
  size_t workLen = 0;
  if (name[0] == ':') {
    const char* rest = name + (name[1] == '/' ? 2 : 1);
    const size_t restLen = std::strlen(rest);
    if (restLen > MAX_NODE_PATH) return -1;
    std::memcpy(work, rest, restLen);
    workLen = restLen;
  } else if (!JoinNodePath(work, current, currentLen, name[0] == '/' ? name + 1 : name, &workLen)) {
    return -1;
  }
  work[workLen] = 0;
  if (workLen == 0) return 0;

  // Normalise segment by segment. The output never grows past the work path.
  size_t p = 0;
  const char* r = work;
  while (*r) {
    while (*r == '/') out[p++] = *r++;
    if (!*r) break;
    const char* seg = r;
    size_t len = 0;
    while (seg[len] != 0 && seg[len] != '/') {
      if (seg[len] == ' ' && !allowSpaces) {
        out[0] = 0;
        ReportErrorAtLineF(100242, 1, static_cast<const char*>(work));
        return -1;
      }
      len += CharLen(seg + len);
    }
    const bool slash = seg[len] == '/';
    r = seg + len + (slash ? 1 : 0);
    if (slash && len == 2 && seg[0] == '.' && seg[1] == '.') {
      // Drop the last written segment with its '/'; never above the top.
      // Trail bytes are never '/', so scanning bytes backwards is safe.
      while (p > 0 && out[p - 1] != '/') --p;
      while (p > 0 && out[p - 1] == '/') --p;
      while (p > 0 && out[p - 1] != '/') --p;
      continue;
    }
    if (slash && len == 1 && seg[0] == '.') continue;
    std::memcpy(out + p, seg, len);
    p += len;
    if (slash) out[p++] = '/';
  }
  out[p] = 0;
  if (p > 0 && out[p - 1] == '/') {
    out[p - 1] = 0;
    return 1;
  }
  return 0;
}

NamedNode* FindFolderChild(NamedNode* node, const char* segment, uint32_t length) {
  if (!node) return nullptr;
  const uint32_t want = TreeNameHash(segment, length) | NAME_HASH_FOLDER_BIT;
  for (NamedNode* c = node->mFirstChild; c; c = c->mNext) {
    if (c->mNameHash == want && NameEquals(c, segment, length)) return c;
  }
  return nullptr;
}

NamedNode* FindNodeByPath(NamedNode* root, const char* path, int mode) {
  if (!root || !path) return nullptr;
  const char* rest = nullptr;
  NamedNode* node = WalkFolders(root, path, &rest);
  if (!node) return nullptr;
  const size_t len = std::strlen(rest);
  const uint32_t hash = TreeNameHash(rest, static_cast<uint32_t>(len));
  for (NamedNode* c = node->mFirstChild; c; c = c->mNext) {
    bool match;
    if (mode == FIND_LEAF) {
      match = c->mNameHash == hash;
    } else if (mode == FIND_FOLDER) {
      match = c->mNameHash == (hash | NAME_HASH_FOLDER_BIT);
    } else {
      match = (c->mNameHash & NAME_HASH_MASK) == hash;
    }
    if (match && NameEquals(c, rest, len)) return c;
  }
  return nullptr;
}

NamedNode* FindParentFolder(const char* path, NamedNode* start) {
  if (!path || !start) return nullptr;
  const char* rest = nullptr;
  return WalkFolders(start, path, &rest);
}

bool IsNodeLinked(const NamedNode* node) {
  if (!node || !node->mParent) return false;
  return node->mPrev != nullptr || node->mParent->mFirstChild == node;
}

NamedNode* InsertChildByKey(NamedNode* parent, NamedNode* node, int64_t key) {
  if (!parent || !node) return parent;
  if (IsNodeLinked(node)) UnlinkNode(node);
  node->mParent = parent;
  node->mPrev = nullptr;
  node->mNext = nullptr;
  if (!parent->mFirstChild) {
    parent->mFirstChild = node;
    parent->mLastChild = node;
  } else {
    NamedNode* at = parent->mFirstChild;
    while (at && at->mOrderKey < key) at = at->mNext;
    if (at) {
      node->mNext = at;
      node->mPrev = at->mPrev;
      if (at->mPrev) {
        at->mPrev->mNext = node;
      } else {
        parent->mFirstChild = node;
      }
      at->mPrev = node;
    } else {
      node->mPrev = parent->mLastChild;
      parent->mLastChild->mNext = node;
      parent->mLastChild = node;
    }
  }
  node->mOrderKey = key;
  parent->mChildCount += 1;
  return parent;
}

void UnlinkNode(NamedNode* node) {
  // A second unlink (or one of a node never linked) would corrupt the
  // parent's count and drop an unrelated sibling, so it is ignored.
  if (!IsNodeLinked(node)) return;
  NamedNode* parent = node->mParent;
  if (node->mPrev) {
    node->mPrev->mNext = node->mNext;
  } else {
    parent->mFirstChild = node->mNext;
  }
  if (node->mNext) {
    node->mNext->mPrev = node->mPrev;
  } else {
    parent->mLastChild = node->mPrev;
  }
  node->mPrev = nullptr;
  node->mNext = nullptr;
  parent->mChildCount -= 1;
}

NamedNode* CreateNamedNode(NamedNode* start, const char* path, int64_t key, int folder) {
  if (!path) {
    ReportError(900020, 1);
    return nullptr;
  }
  const char* segment = nullptr;
  NamedNode* parent = start ? WalkFolders(start, path, &segment) : nullptr;
  if (!parent) return nullptr;
  const size_t len = std::strlen(segment);
  NamedNode* node = new (std::nothrow) NamedNode();
  char* name = new (std::nothrow) char[len + 1];
  if (!node || !name) {
    delete node;
    delete[] name;
    ReportError(100010, 1);
    return nullptr;
  }
  std::memcpy(name, segment, len + 1);
  node->mName = name;
  node->mNameLength = static_cast<uint32_t>(len);
  node->mNameHash = TreeNameHash(name, node->mNameLength) | (folder ? NAME_HASH_FOLDER_BIT : 0);
  node->mIsFolder = folder ? 1 : 0;
  InsertChildByKey(parent, node, key);
  return node;
}

void FreeNamedNode(NamedNode* node) {
  if (!node) return;
  delete[] node->mName;
  delete node;
}

void CreateObjectTrees() {
  const ObjectTreeSeams& seams = g_ObjectTreeSeams;

  // Layers: the root sized to window 0, and window 0's screen folder "W0".
  void* layerRoot = seams.mNewLayerRootRecord ? seams.mNewLayerRootRecord() : NewPlaceholderPayload();
  g_LayerTreeRoot = NewRoot(layerRoot);
  SetFolderPath(g_LayerFolderPath, "W0");
  if (g_LayerTreeRoot) {
    if (seams.mCreateWindowLayer) {
      seams.mCreateWindowLayer(g_LayerTreeRoot);
    } else if (NamedNode* w0 = CreateNamedNode(g_LayerTreeRoot, "W0", 1, 1)) {
      w0->mPayload = NewPlaceholderPayload();
    }
    NamedNode* w0 = FindNodeByPath(g_LayerTreeRoot, "W0", FIND_FOLDER);
    if (w0 && seams.mAttachWindowLayer) seams.mAttachWindowLayer(w0);
  }

  // Tasks: the empty-named folder, then "SYSTEM", both with key 100. Of equal
  // keys the later insert comes first, so "SYSTEM" is the root's first child.
  g_TaskTreeRoot = NewRoot(nullptr);
  if (g_TaskTreeRoot) {
    TaskContext* rootTask = new (std::nothrow) TaskContext();
    if (!rootTask) ReportError(100010, 1);
    g_TaskTreeRoot->mPayload = rootTask;
  }
  SetFolderPath(g_TaskFolderPath, "");
  if (g_TaskTreeRoot) {
    if (NamedNode* folder = CreateNamedNode(g_TaskTreeRoot, "", 100, 1)) CreateTaskContext(folder);
    if (NamedNode* system = CreateNamedNode(g_TaskTreeRoot, "SYSTEM", 100, 0)) {
      if (TaskContext* task = CreateTaskContext(system)) task->mSystemFlag = 1;
    }
  }

  // Sounds: the sound thread walks this tree under the global lock.
  {
    std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
    void* soundRoot = seams.mNewZeroSoundChannel ? seams.mNewZeroSoundChannel() : NewPlaceholderPayload();
    g_SoundTreeRoot = NewRoot(soundRoot);
    SetFolderPath(g_SoundFolderPath, "S0");
    if (g_SoundTreeRoot) {
      if (NamedNode* s0 = CreateNamedNode(g_SoundTreeRoot, "S0", 1, 1)) {
        s0->mPayload = seams.mNewSoundChannel ? seams.mNewSoundChannel() : NewPlaceholderPayload();
      }
    }
  }

  // Menus.
  void* menuRoot = seams.mNewZeroMenuItemRecord ? seams.mNewZeroMenuItemRecord() : NewPlaceholderPayload();
  g_MenuTreeRoot = NewRoot(menuRoot);
  SetFolderPath(g_MenuFolderPath, "M0");
  if (g_MenuTreeRoot) {
    if (NamedNode* m0 = CreateNamedNode(g_MenuTreeRoot, "M0", 0, 1)) {
      if (seams.mCreateMenuItemRecord) {
        seams.mCreateMenuItemRecord(m0, "M0");
      } else {
        m0->mPayload = NewPlaceholderPayload();
      }
    }
  }

  // The compiled-script key, most significant byte first.
  for (int i = 0; i < 4; ++i) g_ScriptKey[i] = static_cast<uint8_t>(SCRIPT_KEY_SOURCE >> (24 - 8 * i));
}

void DestroyObjectTrees() {
  const ObjectTreeSeams& seams = g_ObjectTreeSeams;
  FreeTree(g_LayerTreeRoot, seams.mFreeLayerPayload, false);
  FreeTree(g_TaskTreeRoot, nullptr, true);
  FreeTree(g_MenuTreeRoot, seams.mFreeMenuPayload, false);
  // The sound thread walks the sound tree under the lock, so its root is
  // cleared, with the rest of the record, under it too.
  std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
  FreeTree(g_SoundTreeRoot, seams.mFreeSoundPayload, false);
  s_trees = {};
}

}  // namespace orv
