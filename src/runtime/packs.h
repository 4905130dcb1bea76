#pragma once
// Filled by start-up before frames run; only read afterwards, so any thread
// may read it without a lock.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "runtime/file_search.h"

namespace orv {

// Pack files: ".opf" files in the game folder and its sub-folder "pac", or
// one pack appended to the executable (single-file mode). At start-up the
// index of every pack goes into one global index of name hashes, sorted by
// hash; the file search looks names up there and loads entries from it.

constexpr int32_t MAX_PACKS = 100;
constexpr int32_t MAX_PACKED_FILES = 100000;
constexpr int32_t PACK_MIN_VERSION = 234;
constexpr uint32_t PACK_HEADER_SIZE = 32;
constexpr uint32_t PACK_ENTRY_FIXED_SIZE = 27;  // an index entry without its name
constexpr uint32_t PACK_REPAIR_BLOCK = 1024;
constexpr int32_t MAX_PACK_SCAN_FOLDERS = 1000;
constexpr int32_t MAX_PACK_SCAN_LEVELS = 32;
// Packs are taken from the game folder and its sub-folder "pac" only.
constexpr int32_t g_PackScanDepth = 1;
inline constexpr char g_PackFolderName[] = "pac";

extern uint8_t g_PackNameLengthTable[256];

// The global index. g_PackNames holds each registered pack's path as the
// scan found it, lower case (".\pac\data.opf"), or the one-byte name "\x01"
// of the appended pack. The index is one record in packs.cpp, whose member
// defaults are the start values and the reset's.
extern std::vector<std::string>& g_PackNames;
extern int32_t& g_PackCount;
extern int32_t& g_PackEntryCount;
extern std::vector<uint32_t>& g_PackHashes;        // sorted ascending after start-up
extern std::vector<int32_t>& g_PackOfEntry;        // pack number
extern std::vector<uint32_t>& g_PackEntryOffsets;  // the entry's length byte, from its pack's base
extern std::string (&g_UpdatePackPaths)[9];        // "update1.opf" .. "update9.opf" found by the scan

// Single-file mode: where the appended pack starts in the executable (the
// built size plus the pack offset of the appended block). Start-up sets it
// together with g_SingleFileMode.
extern uint64_t& g_AppendedPackBase;

// One open pack, owned by the routine that opened it. Reads are positioned,
// so several threads may each hold their own handle on one pack.
struct PackHandle {
  PlatformFile mFile;  // closes itself should a path forget ClosePackFile
  uint8_t mOpen = 0;
  uint64_t mBase = 0;
  uint64_t mLength = 0;  // bytes from the base to the end of the file
  uint64_t mPos = 0;     // position relative to the base
  bool mFailed = false;  // a read ran past the pack or failed
};

int32_t BuildNameLengthTable();
int32_t RegisterPackFiles();
int32_t ScanPackFolders(int32_t maxDepth, const char* start);
int32_t FindInPackIndex(FoundFile& found, const char* name);
int32_t LoadFromPack(FoundFile& found, const char* name);
int32_t RepairPackData(PackHandle& handle, uint8_t* data, uint32_t count, uint32_t checksum, const char* name);
uint32_t ComputeCrc32(const void* data, size_t count);

void PackSeek(PackHandle& handle, uint64_t offset);
uint8_t PackReadByte(PackHandle& handle);
uint32_t PackReadU32(PackHandle& handle);
uint64_t PackReadU64(PackHandle& handle);
// Reads n bytes at the position; false (handle marked failed) when they are
// not all there.
bool PackRead(PackHandle& handle, void* buffer, size_t n);
void ClosePackFile(PackHandle& handle);

void SortPackIndex(int32_t first, int32_t last);

}  // namespace orv
