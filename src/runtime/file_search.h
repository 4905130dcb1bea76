#pragma once
// The search order is set at start-up and only read afterwards; the hand-over
// list and the preload cache are shared between threads under g_GlobalLock.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace orv {

// Every file the engine reads by name is found through one search over the
// preload cache, the compiler's hand-over files, the packs and the game
// folder, and then loaded whole into one heap buffer.

// Where a file was found (FoundFile::mFoundIn).
constexpr uint8_t FOUND_NONE = 0;
constexpr uint8_t FOUND_DISK = 1;
constexpr uint8_t FOUND_PACK = 2;
constexpr uint8_t FOUND_HANDOVER = 3;
constexpr uint8_t FOUND_CACHE = 4;

// Search-list codes and the two lists, tried left to right.
constexpr uint8_t SEARCH_CACHE = 0;
constexpr uint8_t SEARCH_HANDOVER = 1;
constexpr uint8_t SEARCH_PACK = 2;
constexpr uint8_t SEARCH_DISK = 3;
inline constexpr uint8_t SEARCH_ORDER_A[4] = {SEARCH_CACHE, SEARCH_HANDOVER, SEARCH_PACK, SEARCH_DISK};
inline constexpr uint8_t SEARCH_ORDER_B[4] = {SEARCH_CACHE, SEARCH_HANDOVER, SEARCH_DISK, SEARCH_PACK};

// Names and paths of the search hold at most this many bytes (extension
// included); buffers for them hold one more for the zero byte.
constexpr int MAX_SEARCH_PATH = 259;

// File kinds by extension; the same codes are stored in pack entries and in
// preload-cache slots.
constexpr uint8_t MEDIA_NONE = 0;
constexpr uint8_t MEDIA_BMP = 1;
constexpr uint8_t MEDIA_PNG = 2;
constexpr uint8_t MEDIA_JPG = 3;
constexpr uint8_t MEDIA_GIF = 4;
constexpr uint8_t MEDIA_WAV = 5;
constexpr uint8_t MEDIA_OGG = 6;
constexpr uint8_t MEDIA_PSD = 7;
constexpr uint8_t MEDIA_OCG = 8;
constexpr uint8_t MEDIA_PSB = 9;

// Kinds of media names for LocateMediaFile.
constexpr int32_t MEDIA_KIND_IMAGE = 0;
constexpr int32_t MEDIA_KIND_SOUND = 1;
constexpr int32_t MEDIA_KIND_EMOTE = 9;

// The result of one search and load; owned by the caller, usually on its
// stack. mData is allocated with std::malloc: the caller frees it (std::free,
// or FreeFoundFile).
struct FoundFile {
  uint32_t mSize = 0;
  uint8_t* mData = nullptr;
  uint8_t mFoundIn = FOUND_NONE;
  uint8_t mMediaType = MEDIA_NONE;
  int32_t mPackEntry = -1;       // index into the global pack index
  int32_t mPackNumber = -1;      // index into g_PackNames
  uint64_t mEntryOffset = 0;     // the entry's compression byte, from its pack's base
  int32_t mHandoverIndex = -1;   // index into g_HandoverFiles
  int32_t mCacheBank = -1;       // preload-cache bank 0..3
  int32_t mCacheSlot = -1;       // slot within the bank
};

inline void FreeFoundFile(FoundFile& found) {
  std::free(found.mData);
  found.mData = nullptr;
  found.mSize = 0;
}

// Mode bytes set at start-up: the compiled data comes from packs, and the
// packs come from the executable itself. These and the orders below are
// fields of one record in file_search.cpp, whose member defaults are the
// start values and the reset's.
extern uint8_t& g_PackedData;
extern uint8_t& g_SingleFileMode;
// Search-order flags and extension orders of the compiled settings; zero
// until the settings are loaded.
extern uint8_t& g_OrderFlagUnpacked;
extern uint8_t& g_OrderFlagPacked;
extern uint8_t (&g_ImageExtOrder)[5];  // 1 ".png", 2 ".bmp", 3 ".jpg", 4 ".gif", 5 ".psb"; others skipped
extern uint8_t (&g_SoundExtOrder)[2];  // 1 ".ogg", 2 ".wav"; others skipped

// Data files handed over in memory by the script compiler in development
// mode. Development mode fills this table; until then it stays empty. The
// search compares names only and the bytes stay owned by the table.
struct HandoverFile {
  const char* mName = nullptr;
  uint32_t mSize = 0;
  const uint8_t* mData = nullptr;
};
extern std::vector<HandoverFile> g_HandoverFiles;

// The preload cache that scripts fill: four banks of up to 512 slots; slots
// 0..count-1 are in use, oldest first. Slots and counts change only while
// g_GlobalLock is held, since the sound thread searches under that lock.
constexpr int32_t PRELOAD_BANK_COUNT = 4;
constexpr int32_t PRELOAD_SLOT_COUNT = 512;
struct PreloadSlot {
  std::string mName;  // the search name the file was found under
  uint32_t mSize = 0;
  uint8_t mMediaType = MEDIA_NONE;
  uint8_t* mData = nullptr;  // std::malloc'ed
};
struct PreloadBank {
  int32_t mCount = 0;
  PreloadSlot mSlots[PRELOAD_SLOT_COUNT];
};
extern PreloadBank g_PreloadCache[PRELOAD_BANK_COUNT];

// Searches one exact name through the current search list. Returns the found
// code (FOUND_DISK..FOUND_CACHE), 0 when no source has it, or negative on an
// error (-2: a pack that holds the name's hash cannot be opened). Reports
// nothing.
int32_t LocateFile(FoundFile& found, const char* name, int32_t wantMediaType);

// Normalises a media name ('\' becomes '/' in name itself, "./" and "../"
// folded, lower case, '\' separators), adds extensions when needed and
// searches it. kind: MEDIA_KIND_IMAGE, MEDIA_KIND_SOUND or MEDIA_KIND_EMOTE.
// out must hold MAX_SEARCH_PATH + 1 bytes and receives the name searched
// last (the one found on success). Returns 0 found, 1 not found, -1 on an
// error or an unknown kind.
int32_t LocateMediaFile(FoundFile& found, char* out, char* name, int32_t kind);

bool FileExistsOnDisk(const char* path);
int32_t FindInHandoverTable(FoundFile& found, const char* name);
int32_t FindInPreloadCache(FoundFile& found, const char* name);

// Loads what LocateFile found: 0 with mData and mSize set; -2 or -3 after an
// error that is already reported; -2 when nothing was found.
int32_t LoadFoundFile(FoundFile& found, const char* name);
int32_t LoadFromDisk(FoundFile& found, const char* name);
int32_t LoadFromHandoverTable(FoundFile& found, const char* name);
int32_t LoadFromPreloadCache(FoundFile& found, const char* name);

// The preload cache's two changes; command 21 is their only caller. slot is
// the bank's count and full is set when that count has reached 512 (both are
// taken from the bank itself when they disagree with it).
int32_t AddToPreloadCache(int32_t bank, int32_t slot, char* name, int32_t kind, int32_t full);
void RemovePreloadEntry(int32_t bank, int32_t slot);

// 'A'..'Z' become 'a'..'z' in place; trail bytes of double-byte characters
// stay as they are.
void LowerCasePath(char* path);
// A file name from a script in the search's form: lower-cased, every '/'
// turned into '\' (Shift-JIS aware).
void NormaliseScriptPath(std::string& name);
// A host path (UTF-8, '/') in the engine's form (CP932, '\\').
std::string EnginePathOf(const std::string& host);
// The text ends with the suffix, ignoring ASCII case.
bool EndsWithNoCase(const char* text, const char* suffix);
// The MediaType of a name by its extension; MEDIA_NONE for any other.
uint8_t GetMediaType(const char* name);

}  // namespace orv
