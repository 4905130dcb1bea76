#pragma once
#include <cstdint>

namespace orv {

// A node of the engine's four named trees (layers, tasks, sounds, menus).
struct NamedNode {
  NamedNode* mFirstChild = nullptr;
  NamedNode* mLastChild = nullptr;
  NamedNode* mPrev = nullptr;
  NamedNode* mNext = nullptr;
  NamedNode* mParent = nullptr;
  char* mName = nullptr;  // own heap copy, zero-ended; null for a root
  uint32_t mNameLength = 0;
  uint32_t mNameHash = 0;  // 31-bit name hash, bit 31 set for a folder
  int32_t mChildCount = 0;
  int64_t mOrderKey = 0;
  uint8_t mIsFolder = 0;
  void* mPayload = nullptr;
};

constexpr uint32_t NAME_HASH_FOLDER_BIT = 0x80000000u;
constexpr int FIND_LEAF = 0;
constexpr int FIND_FOLDER = 1;
constexpr int FIND_ANY = 2;
// Joined paths, segments and work paths hold at most this many bytes.
constexpr int MAX_NODE_PATH = 255;

extern NamedNode* g_LayerTreeRoot;
extern NamedNode* g_TaskTreeRoot;
extern NamedNode* g_SoundTreeRoot;
extern NamedNode* g_MenuTreeRoot;
// Current folder paths: 256-byte buffers, zero-ended, at most 255 bytes.
extern char g_LayerFolderPath[256];
extern char g_TaskFolderPath[256];
extern char g_SoundFolderPath[256];
extern char g_MenuFolderPath[256];
// 1 for '.', ':' and '/'; filled by the engine set-up.
extern uint8_t g_PathSpecialChars[256];
void FillPathSpecialChars();

uint32_t TreeNameHash(const char* name, uint32_t length);  // masked to 31 bits

NamedNode* GetNthChild(NamedNode* node, int32_t n);
// out must hold 256 bytes. Returns 1 (folder), 0 (leaf) or -1 (reported).
int32_t ResolveNodePath(char* out, const char* name, const char* current, int allowSpaces);
NamedNode* FindNodeByPath(NamedNode* root, const char* path, int mode);
NamedNode* FindFolderChild(NamedNode* node, const char* segment, uint32_t length);
NamedNode* FindParentFolder(const char* path, NamedNode* start);
NamedNode* InsertChildByKey(NamedNode* parent, NamedNode* node, int64_t key);
void UnlinkNode(NamedNode* node);
NamedNode* CreateNamedNode(NamedNode* start, const char* path, int64_t key, int folder);
// Frees a node made by CreateNamedNode (name copy and node, not the payload).
void FreeNamedNode(NamedNode* node);
void CreateObjectTrees();

}  // namespace orv
