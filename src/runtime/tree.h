#pragma once
// The trees belong to the thread that runs frames. The sound thread walks the
// sound tree under g_GlobalLock, which making and freeing that tree take too.
#include <cstdint>

namespace orv {

// A node of the engine's four named trees (layers, tasks, sounds, menus).
// Nodes are allocated with new and their name copies with new char[]; free
// them with FreeNamedNode (name copy and node; the payload is the tree
// owner's).
struct NamedNode {
  NamedNode* mFirstChild = nullptr;
  NamedNode* mLastChild = nullptr;
  NamedNode* mPrev = nullptr;
  NamedNode* mNext = nullptr;
  NamedNode* mParent = nullptr;  // kept after UnlinkNode: re-insertion reads it
  char* mName = nullptr;  // own heap copy, zero-ended; null for a root
  uint32_t mNameLength = 0;
  uint32_t mNameHash = 0;  // 31-bit name hash, bit 31 set for a folder
  int32_t mChildCount = 0;
  int64_t mOrderKey = 0;
  uint8_t mIsFolder = 0;
  void* mPayload = nullptr;
};

constexpr uint32_t NAME_HASH_FOLDER_BIT = 0x80000000u;
constexpr uint32_t NAME_HASH_MASK = 0x7fffffffu;
constexpr int FIND_LEAF = 0;
constexpr int FIND_FOLDER = 1;
constexpr int FIND_ANY = 2;
// Joined paths, segments and work paths hold at most this many bytes.
constexpr int MAX_NODE_PATH = 255;
constexpr int NODE_PATH_BUFFER = MAX_NODE_PATH + 1;

// The roots and folder paths are fields of one record in tree.cpp, whose
// member defaults are the start values and what DestroyObjectTrees leaves.
extern NamedNode*& g_LayerTreeRoot;
extern NamedNode*& g_TaskTreeRoot;
extern NamedNode*& g_SoundTreeRoot;
extern NamedNode*& g_MenuTreeRoot;
// Current folder paths: 256-byte buffers, zero-ended, at most 255 bytes.
extern char (&g_LayerFolderPath)[256];
extern char (&g_TaskFolderPath)[256];
extern char (&g_SoundFolderPath)[256];
extern char (&g_MenuFolderPath)[256];
// 1 for '.', ':' and '/': filled so from the start, and filled again by the
// engine set-up.
extern uint8_t (&g_PathSpecialChars)[256];
void FillPathSpecialChars();

uint32_t TreeNameHash(const char* name, uint32_t length);  // masked to 31 bits

NamedNode* GetNthChild(NamedNode* node, int32_t n);
// out must hold 256 bytes. Returns 1 (folder), 0 (leaf) or -1: a space where
// none is allowed (100242 reported), or a joined path longer than 255 bytes
// (refused without a report; out is left empty).
int32_t ResolveNodePath(char* out, const char* name, const char* current, int allowSpaces);
NamedNode* FindNodeByPath(NamedNode* root, const char* path, int mode);
NamedNode* FindFolderChild(NamedNode* node, const char* segment, uint32_t length);
NamedNode* FindParentFolder(const char* path, NamedNode* start);
// A node that is still linked elsewhere is unlinked first.
NamedNode* InsertChildByKey(NamedNode* parent, NamedNode* node, int64_t key);
// Removes node from its parent's list; a null or already unlinked node is
// ignored. mParent stays set; mPrev and mNext are cleared.
void UnlinkNode(NamedNode* node);
// True while node is in its parent's child list.
bool IsNodeLinked(const NamedNode* node);
NamedNode* CreateNamedNode(NamedNode* start, const char* path, int64_t key, int folder);
// Moves a linked node to the place of a new order key among its siblings
// (every tree re-keys with it). 1 when it moved; 0 for a null or unlinked
// node or an unchanged key.
int32_t SetNodeOrderKey(NamedNode* node, int64_t key);
// Frees a node made by CreateNamedNode (name copy and node, not the payload).
void FreeNamedNode(NamedNode* node);
void CreateObjectTrees();

// Seams to the modules whose records the trees hold. Each owner sets its
// entries once at set-up (test resets leave them). CreateObjectTrees uses a
// zero-filled placeholder record wherever an entry is missing, so the trees
// exist before every module is in.
struct ObjectTreeSeams {
  // Zero-filled LayerRecord whose size is window 0's (layer root payload).
  void* (*mNewLayerRootRecord)() = nullptr;
  // Creates the layer folder "W0" of window 0's size with key 1 under root
  // (CreateSizedLayer) and returns its node.
  NamedNode* (*mCreateWindowLayer)(NamedNode* root) = nullptr;
  // Stores the "W0" folder in window 0's WindowRecord.
  void (*mAttachWindowLayer)(NamedNode* folder) = nullptr;
  void* (*mNewZeroSoundChannel)() = nullptr;  // sound root payload
  void* (*mNewSoundChannel)() = nullptr;      // NewSoundChannel, for "S0"
  void* (*mNewZeroMenuItemRecord)() = nullptr;  // menu root payload
  // CreateMenuItemRecord: makes the record captioned caption and attaches it.
  void (*mCreateMenuItemRecord)(NamedNode* node, const char* caption) = nullptr;
  // Frees one payload of the tree when the trees are torn down (tests).
  void (*mFreeLayerPayload)(void* payload) = nullptr;
  void (*mFreeSoundPayload)(void* payload) = nullptr;
  void (*mFreeMenuPayload)(void* payload) = nullptr;
};
extern ObjectTreeSeams g_ObjectTreeSeams;

// Frees the four trees, their nodes, task contexts and placeholder payloads
// (other payloads through the seams' free entries) and clears the roots.
void DestroyObjectTrees();

}  // namespace orv
