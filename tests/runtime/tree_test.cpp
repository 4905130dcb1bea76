/*
 * Tests the named-node tree. ResolveNodePath joins and normalises names, CreateNamedNode and
 * InsertChildByKey order siblings by key, and UnlinkNode removes them. Lookups tell leaves from
 * folders and read Shift_JIS names by character. CreateObjectTrees builds the four engine roots,
 * either by default or through the seams a test installs. Errors are checked through
 * GetErrorReportLog, and ShowArguments loads texts that echo their argument so the reported value
 * can be searched for. The tree fixture frees only what hangs under its root, so a test must free
 * the nodes it unlinks itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixture/error_table.h"
#include "runtime/errors.h"
#include "runtime/script.h"
#include "runtime/task.h"
#include "runtime/tree.h"

namespace orv {
namespace {

// One call: mName joined onto mCurrent, with spaces allowed or not. mOut is the expected output
// string and mResult the expected return.
struct ResolveCase {
  std::string mName;
  std::string mCurrent;
  int mAllowSpaces;
  std::string mOut;
  int32_t mResult;
};

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// An error table whose texts show their argument, so tests can read it.
void ShowArguments() {
  // Maps codes 100230 and 100242 to "[%s]", so a test can find the formatted argument in the
  // report text.
  ASSERT_EQ(ParseErrorTexts(fixture::WriteErrorTable({{100230, "[%s]"}, {100242, "[%s]"}})), 0);
}

// What the cases show: a name is joined to current with '/'. A leading ':' starts from the top and
// drops current. One leading '/' or "./" is dropped, each "x/.." pair cancels, and extra ".." stop
// at the top. A trailing ".." or "." is copied as it is. A trailing '/' is dropped and the call
// returns 1. A Shift_JIS lead byte takes the next byte with it.
TEST(ResolveNodePath, JoinsAndNormalisesNames) {
  const std::vector<ResolveCase> cases = {
      {"bg", "W0", 0, "W0/bg", 0},
      {"bg/", "W0", 0, "W0/bg", 1},
      {"/bg", "W0", 0, "W0/bg", 0},
      {":bg", "W0", 0, "bg", 0},
      {":/bg", "W0", 0, "bg", 0},
      {"./bg", "W0", 0, "W0/bg", 0},
      {"sub/../bg", "W0", 0, "W0/bg", 0},
      {"a/b/../../bg", "W0", 0, "W0/bg", 0},
      {"../bg", "W0", 0, "bg", 0},
      {"../../bg", "W0", 0, "bg", 0},
      {"a/..", "W0", 0, "W0/a/..", 0},
      {"a/.", "W0", 0, "W0/a/.", 0},
      {":", "W0", 0, "", 0},
      {":/", "W0", 0, "", 0},
      {"", "W0", 0, "W0/", 0},
      {"", "", 0, "", 0},
      {"bg", "", 0, "bg", 0},
      {"a b", "W0", 0, "W0/a b", 0},
      {"a b.png", "W0", 1, "W0/a b.png", 0},
      {"x/a b", "W0", 1, "W0/x/a b", 0},
      {":../../x", "W0", 0, "x", 0},
      // A lead byte and the byte after it are one character: the '/' after
      // 0x81 is no separator, so nothing here is special.
      {"\x81/bg", "W0", 0, "W0/\x81/bg", 0},
      // ... and it does not end a "..": the segment is copied as it is.
      {"x\x81/../y", "W0", 0, "W0/x\x81/../y", 0},
      // A lone lead byte before the end is one byte.
      {"a/\x81", "W0", 0, "W0/a/\x81", 0},
      {"\x95\x5c/a", "W0", 0, "W0/\x95\x5c/a", 0},
      // Longest joined paths still fit.
      {Repeat('n', 252), "W0", 0, "W0/" + Repeat('n', 252), 0},
      {":" + Repeat('n', 255), "W0", 0, Repeat('n', 255), 0},
  };
  for (const ResolveCase& c : cases) {
    char out[256];
    // Filling with 'X' first proves that the call writes the terminating NUL itself.
    std::memset(out, 'X', sizeof out);
    const int32_t result = ResolveNodePath(out, c.mName.c_str(), c.mCurrent.c_str(), c.mAllowSpaces);
    EXPECT_EQ(result, c.mResult) << "name '" << c.mName << "'";
    EXPECT_EQ(std::string(out), c.mOut) << "name '" << c.mName << "'";
  }
  EXPECT_TRUE(GetErrorReportLog().empty());
}

// With spaces refused, the call returns -1 and reports 100242 with mEnd set, quoting the joined
// path, for example "[W0/a b.png]".
TEST(ResolveNodePath, RefusesSpacesWhenNotAllowed) {
  ShowArguments();
  for (const char* name : {"a b.png", "x/a b"}) {
    ClearErrorReportLog();
    char out[256];
    EXPECT_EQ(ResolveNodePath(out, name, "W0", 0), -1) << name;
    ASSERT_EQ(GetErrorReportLog().size(), 1u);
    EXPECT_EQ(GetErrorReportLog()[0].mCode, 100242u);
    EXPECT_EQ(GetErrorReportLog()[0].mEnd, 1);
    EXPECT_NE(GetErrorReportLog()[0].mText.find(std::string("[W0/") + name + "]"), std::string::npos);
  }
}

// The limit is 255 bytes plus the NUL. "W0/" plus 253 bytes is 256, one too many, while 252 fitted
// in the first test. A long current folder counts too: 254 plus "/bg" is 257. Each refusal leaves
// an empty string in the output.
TEST(ResolveNodePath, RefusesJoinedPathsOver255BytesWithoutWritingPastTheBuffer) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {Repeat('n', 253), "W0"},           // plain join: 256 bytes
      {Repeat('n', 256), ""},             // plain name alone
      {":" + Repeat('n', 256), "W0"},     // from the top
      {"a/" + Repeat('n', 251), "W0"},    // work path 256 bytes
      {"/" + Repeat('n', 253), "W0"},
      {"bg", Repeat('c', 254)},           // long current folder
      {Repeat('n', 5000) + "/x", "W0"},
  };
  for (const auto& [name, current] : cases) {
    // The output sits between guard bytes that must stay untouched.
    struct {
      char out[256];
      char guard[64];
    } buffer;
    // Everything after out must still read 'G' after the call.
    std::memset(&buffer, 'G', sizeof buffer);
    EXPECT_EQ(ResolveNodePath(buffer.out, name.c_str(), current.c_str(), 0), -1) << name.size();
    EXPECT_EQ(buffer.out[0], 0);
    EXPECT_EQ(std::string(buffer.guard, sizeof buffer.guard), Repeat('G', sizeof buffer.guard));
  }
}

// A small tree: root with folder "W0" holding leaves and folders.
struct TreeFixture : ::testing::Test {
  NamedNode root;
  // The fixture owns root itself, so only its descendants are freed.
  ~TreeFixture() override { FreeChildren(&root); }
  // Saves mNext before freeing each child, because the child's memory is gone afterwards. It then
  // clears root's links so nothing points at freed nodes.
  static void FreeChildren(NamedNode* node) {
    NamedNode* c = node->mFirstChild;
    while (c) {
      NamedNode* next = c->mNext;
      FreeChildren(c);
      FreeNamedNode(c);
      c = next;
    }
    node->mFirstChild = node->mLastChild = nullptr;
  }
  // Returns the child names in forward order. It also checks that mChildCount and the backward
  // mPrev chain agree with them, so every call tests the list's links.
  std::vector<std::string> Names(NamedNode* parent) {
    std::vector<std::string> names;
    int32_t count = 0;
    for (NamedNode* c = parent->mFirstChild; c; c = c->mNext) {
      names.push_back(c->mName);
      ++count;
    }
    EXPECT_EQ(count, parent->mChildCount);
    // The backward links agree with the forward ones.
    std::vector<std::string> back;
    for (NamedNode* c = parent->mLastChild; c; c = c->mPrev) back.insert(back.begin(), c->mName);
    EXPECT_EQ(back, names);
    return names;
  }
};

// Siblings go from the lowest key to the highest, and a new node goes ahead of older ones with the
// same key, so c (5) lands before a (5). INT64_MIN and INT64_MAX sort to the two ends.
TEST_F(TreeFixture, InsertsByKeyWithEqualKeysNewestFirst) {
  NamedNode* a = CreateNamedNode(&root, "a", 5, 0);
  NamedNode* b = CreateNamedNode(&root, "b", 1, 0);
  NamedNode* c = CreateNamedNode(&root, "c", 5, 0);
  CreateNamedNode(&root, "d", -1, 0);
  CreateNamedNode(&root, "e", 0, 0);
  CreateNamedNode(&root, "f", INT64_MAX, 0);
  CreateNamedNode(&root, "g", INT64_MIN, 0);
  EXPECT_EQ(Names(&root), (std::vector<std::string>{"g", "d", "e", "b", "c", "a", "f"}));
  EXPECT_EQ(a->mOrderKey, 5);
  EXPECT_EQ(b->mParent, &root);
  EXPECT_EQ(c->mPrev, b);
  // GetNthChild counts from 1, and index 0 also gives the first child. 7 gives the last of seven,
  // and 8 or a null parent gives null.
  EXPECT_EQ(GetNthChild(&root, 0)->mName, std::string("g"));
  EXPECT_EQ(GetNthChild(&root, 1)->mName, std::string("g"));
  EXPECT_EQ(GetNthChild(&root, 7)->mName, std::string("f"));
  EXPECT_EQ(GetNthChild(&root, 8), nullptr);
  EXPECT_EQ(GetNthChild(nullptr, 1), nullptr);
}

// Each unlink repairs the first, last, prev and next links and the count. Unlinking a node that is
// already out, or null, changes nothing. mParent stays set, so InsertChildByKey can link the node
// in again.
TEST_F(TreeFixture, UnlinksFirstLastMiddleAndOnlyChildAndIgnoresASecondUnlink) {
  NamedNode* a = CreateNamedNode(&root, "a", 1, 0);
  NamedNode* b = CreateNamedNode(&root, "b", 2, 0);
  NamedNode* c = CreateNamedNode(&root, "c", 3, 0);
  NamedNode* d = CreateNamedNode(&root, "d", 4, 0);
  UnlinkNode(b);  // middle
  EXPECT_EQ(Names(&root), (std::vector<std::string>{"a", "c", "d"}));
  UnlinkNode(a);  // first
  EXPECT_EQ(Names(&root), (std::vector<std::string>{"c", "d"}));
  UnlinkNode(d);  // last
  EXPECT_EQ(Names(&root), (std::vector<std::string>{"c"}));
  // Unlinking again changes nothing: neither the count nor the remaining child.
  UnlinkNode(a);
  UnlinkNode(d);
  UnlinkNode(nullptr);
  EXPECT_EQ(Names(&root), (std::vector<std::string>{"c"}));
  UnlinkNode(c);  // only child
  EXPECT_EQ(root.mFirstChild, nullptr);
  EXPECT_EQ(root.mLastChild, nullptr);
  EXPECT_EQ(root.mChildCount, 0);
  UnlinkNode(c);
  EXPECT_EQ(root.mChildCount, 0);
  // The parent stays known, so a node can be put back with a new key.
  EXPECT_EQ(b->mParent, &root);
  InsertChildByKey(b->mParent, b, 7);
  InsertChildByKey(&root, c, 3);
  EXPECT_EQ(Names(&root), (std::vector<std::string>{"c", "b"}));
  // Inserting a node that is still linked moves it instead of linking it twice.
  InsertChildByKey(&root, c, 9);
  EXPECT_EQ(Names(&root), (std::vector<std::string>{"b", "c"}));
  // a and d are out of the tree, so the fixture's destructor would never reach them.
  FreeNamedNode(a);
  FreeNamedNode(d);
}

// A leaf and a folder can both be named "W0/bg", and the folder bit in mNameHash keeps them apart.
// FIND_LEAF and FIND_FOLDER pick one kind, while FIND_ANY and mode 7 take the first match in child
// order. Here that is the folder (key 3), ahead of the leaf (key 5).
TEST_F(TreeFixture, FindsLeavesFoldersAndPaths) {
  NamedNode* w0 = CreateNamedNode(&root, "W0", 1, 1);
  NamedNode* leaf = CreateNamedNode(&root, "W0/bg", 5, 0);
  NamedNode* folder = CreateNamedNode(&root, "W0/bg", 3, 1);
  NamedNode* deep = CreateNamedNode(&root, "W0/bg/x", 0, 0);
  ASSERT_TRUE(w0 && leaf && folder && deep);
  // The hash covers the 2-byte name, and the folder bit is set only on folders.
  EXPECT_EQ(w0->mNameHash, TreeNameHash("W0", 2) | NAME_HASH_FOLDER_BIT);
  EXPECT_EQ(w0->mIsFolder, 1);
  EXPECT_EQ(leaf->mNameHash & NAME_HASH_FOLDER_BIT, 0u);
  EXPECT_EQ(leaf->mParent, w0);
  EXPECT_EQ(deep->mParent, folder);

  EXPECT_EQ(FindNodeByPath(&root, "W0/bg", FIND_LEAF), leaf);
  EXPECT_EQ(FindNodeByPath(&root, "W0/bg", FIND_FOLDER), folder);
  EXPECT_EQ(FindNodeByPath(&root, "W0/bg", FIND_ANY), folder);  // first in child order (key 3)
  EXPECT_EQ(FindNodeByPath(&root, "W0/bg", 7), folder);
  EXPECT_EQ(FindNodeByPath(&root, "W0/bg/x", FIND_LEAF), deep);
  EXPECT_EQ(FindNodeByPath(&root, "W0/BG", FIND_ANY), nullptr);  // case matters
  EXPECT_EQ(FindNodeByPath(&root, "W0/b", FIND_ANY), nullptr);
  EXPECT_EQ(FindNodeByPath(&root, "W0", FIND_LEAF), nullptr);
  // The third argument is the name's length in bytes. FindParentFolder gives the folder that would
  // hold the path's last segment, or root for a single segment.
  EXPECT_EQ(FindFolderChild(w0, "bg", 2), folder);
  EXPECT_EQ(FindParentFolder("W0/bg/y", &root), folder);
  EXPECT_EQ(FindParentFolder("top", &root), &root);
  EXPECT_TRUE(GetErrorReportLog().empty());

  // A missing folder segment is reported with the segment.
  ShowArguments();
  // The lookup stops at the missing middle segment and reports it once, as "[none]".
  EXPECT_EQ(FindNodeByPath(&root, "W0/none/x", FIND_ANY), nullptr);
  ASSERT_EQ(GetErrorReportLog().size(), 1u);
  EXPECT_EQ(GetErrorReportLog()[0].mCode, 100230u);
  EXPECT_NE(GetErrorReportLog()[0].mText.find("[none]"), std::string::npos);
  // A path starting with '/' begins with the empty-named folder.
  NamedNode* empty = CreateNamedNode(&root, "", 0, 1);
  NamedNode* under = CreateNamedNode(&root, "/t", 0, 0);
  EXPECT_EQ(under->mParent, empty);
  EXPECT_EQ(FindNodeByPath(&root, "/t", FIND_LEAF), under);
}

TEST_F(TreeFixture, ScansShiftJisNamesByCharacter) {
  // "\x81/" is one character, so this is one segment, not a folder path.
  NamedNode* odd = CreateNamedNode(&root, "\x81/x", 0, 0);
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->mParent, &root);
  EXPECT_EQ(std::string(odd->mName), "\x81/x");
  EXPECT_EQ(FindNodeByPath(&root, "\x81/x", FIND_LEAF), odd);
  // A lone lead byte at the end does not swallow the terminating zero.
  NamedNode* lone = CreateNamedNode(&root, "a\x81", 0, 0);
  ASSERT_NE(lone, nullptr);
  EXPECT_EQ(lone->mNameLength, 2u);
  EXPECT_EQ(FindNodeByPath(&root, "a\x81", FIND_LEAF), lone);
}

// A null name reports 900020 with mEnd set, and a path through a missing folder reports 100230.
// Neither call adds a child to root.
TEST_F(TreeFixture, CreationFailuresReportAndCreateNothing) {
  EXPECT_EQ(CreateNamedNode(&root, nullptr, 0, 0), nullptr);
  ASSERT_EQ(GetErrorReportLog().size(), 1u);
  EXPECT_EQ(GetErrorReportLog()[0].mCode, 900020u);
  EXPECT_EQ(GetErrorReportLog()[0].mEnd, 1);
  EXPECT_EQ(CreateNamedNode(&root, "none/x", 0, 0), nullptr);
  EXPECT_EQ(GetErrorReportLog().back().mCode, 100230u);
  EXPECT_EQ(root.mChildCount, 0);
}

// CreateObjectTrees makes the layer, task, sound and menu roots, each with a first node and a
// current folder path: W0 (key 1), S0 (key 1) and M0 (key 0). The task tree gets a "SYSTEM" leaf
// with mSystemFlag 1 and an empty-named folder, both key 100, so GetNthChild's 1-based positions 1
// and 2 are SYSTEM and the folder. The call also fills the four g_ScriptKey bytes.
TEST(CreateObjectTrees, BuildsTheFourRootsWithTheirFirstNodesAndTheScriptKey) {
  CreateObjectTrees();
  ASSERT_TRUE(g_LayerTreeRoot && g_TaskTreeRoot && g_SoundTreeRoot && g_MenuTreeRoot);
  EXPECT_TRUE(GetErrorReportLog().empty());

  NamedNode* w0 = FindNodeByPath(g_LayerTreeRoot, "W0", FIND_FOLDER);
  ASSERT_NE(w0, nullptr);
  EXPECT_EQ(w0->mOrderKey, 1);
  EXPECT_NE(w0->mPayload, nullptr);
  EXPECT_STREQ(g_LayerFolderPath, "W0");

  // "SYSTEM" comes first (equal keys: newest first), then the empty folder.
  NamedNode* system = GetNthChild(g_TaskTreeRoot, 1);
  NamedNode* folder = GetNthChild(g_TaskTreeRoot, 2);
  ASSERT_TRUE(system && folder);
  EXPECT_STREQ(system->mName, "SYSTEM");
  EXPECT_EQ(system->mOrderKey, 100);
  EXPECT_EQ(system->mIsFolder, 0);
  EXPECT_EQ(static_cast<TaskContext*>(system->mPayload)->mSystemFlag, 1);
  EXPECT_STREQ(folder->mName, "");
  EXPECT_EQ(folder->mIsFolder, 1);
  EXPECT_EQ(folder->mOrderKey, 100);
  EXPECT_EQ(static_cast<TaskContext*>(folder->mPayload)->mSystemFlag, 0);
  EXPECT_NE(g_TaskTreeRoot->mPayload, nullptr);
  EXPECT_STREQ(g_TaskFolderPath, "");
  EXPECT_EQ(FindNodeByPath(g_TaskTreeRoot, "SYSTEM", FIND_LEAF), system);

  NamedNode* s0 = FindNodeByPath(g_SoundTreeRoot, "S0", FIND_FOLDER);
  ASSERT_NE(s0, nullptr);
  EXPECT_EQ(s0->mOrderKey, 1);
  EXPECT_STREQ(g_SoundFolderPath, "S0");
  NamedNode* m0 = FindNodeByPath(g_MenuTreeRoot, "M0", FIND_FOLDER);
  ASSERT_NE(m0, nullptr);
  EXPECT_EQ(m0->mOrderKey, 0);
  EXPECT_STREQ(g_MenuFolderPath, "M0");

  // 0x4F52564E, most significant byte first.
  EXPECT_EQ(g_ScriptKey[0], 0x4F);
  EXPECT_EQ(g_ScriptKey[1], 0x52);
  EXPECT_EQ(g_ScriptKey[2], 0x56);
  EXPECT_EQ(g_ScriptKey[3], 0x4E);
}

// The seams of the modules that own the payloads are used when installed.
struct SeamLog {
  // Static so that the capture-free seam lambdas can reach it; records only supplies distinct
  // payload addresses.
  static inline std::vector<std::string> calls;
  static inline int records[8];
};

// Each seam stands in for the default payload code, and the order of calls shows the layer tree
// built first, then sound, then menu. DestroyObjectTrees makes six free calls, one for each
// payload the seams handed out in the three trees, and it nulls the roots. The saved seams are put
// back at the end, so later tests get the defaults again.
TEST(CreateObjectTrees, HandsPayloadsToTheInstalledSeams) {
  const ObjectTreeSeams saved = g_ObjectTreeSeams;
  SeamLog::calls.clear();
  g_ObjectTreeSeams.mNewLayerRootRecord = [] { SeamLog::calls.push_back("layer root"); return static_cast<void*>(&SeamLog::records[0]); };
  // This seam must create W0 and return it; CreateObjectTrees then passes that node to
  // mAttachWindowLayer.
  g_ObjectTreeSeams.mCreateWindowLayer = [](NamedNode* root) {
    SeamLog::calls.push_back("W0");
    NamedNode* n = CreateNamedNode(root, "W0", 1, 1);
    n->mPayload = &SeamLog::records[1];
    return n;
  };
  g_ObjectTreeSeams.mAttachWindowLayer = [](NamedNode* folder) {
    SeamLog::calls.push_back(std::string("attach ") + folder->mName);
  };
  g_ObjectTreeSeams.mNewZeroSoundChannel = [] { SeamLog::calls.push_back("sound root"); return static_cast<void*>(&SeamLog::records[2]); };
  g_ObjectTreeSeams.mNewSoundChannel = [] { SeamLog::calls.push_back("S0"); return static_cast<void*>(&SeamLog::records[3]); };
  g_ObjectTreeSeams.mNewZeroMenuItemRecord = [] { SeamLog::calls.push_back("menu root"); return static_cast<void*>(&SeamLog::records[4]); };
  // Receives the M0 node and its caption, and must set the payload itself.
  g_ObjectTreeSeams.mCreateMenuItemRecord = [](NamedNode* node, const char* caption) {
    SeamLog::calls.push_back(std::string("menu ") + caption);
    node->mPayload = &SeamLog::records[5];
  };
  auto forget = [](void*) { SeamLog::calls.push_back("free"); };
  g_ObjectTreeSeams.mFreeLayerPayload = forget;
  g_ObjectTreeSeams.mFreeSoundPayload = forget;
  g_ObjectTreeSeams.mFreeMenuPayload = forget;

  CreateObjectTrees();
  EXPECT_EQ(SeamLog::calls, (std::vector<std::string>{"layer root", "W0", "attach W0", "sound root", "S0",
                                                      "menu root", "menu M0"}));
  EXPECT_EQ(g_LayerTreeRoot->mPayload, &SeamLog::records[0]);
  EXPECT_EQ(FindNodeByPath(g_SoundTreeRoot, "S0", FIND_FOLDER)->mPayload, &SeamLog::records[3]);
  SeamLog::calls.clear();
  DestroyObjectTrees();
  EXPECT_EQ(SeamLog::calls.size(), 6u);  // every payload of the three trees
  EXPECT_EQ(g_LayerTreeRoot, nullptr);
  g_ObjectTreeSeams = saved;
}

}  // namespace
}  // namespace orv
