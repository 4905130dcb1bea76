#include "runtime/packs.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <unordered_map>

#include "common/bytes.h"
#include "common/engine_state.h"
#include "common/hash.h"
#include "common/sjis.h"
#include "runtime/errors.h"
#include "runtime/pack_format.h"

namespace orv {

uint8_t g_PackNameLengthTable[256];

namespace {

struct PackIndex {
  std::vector<std::string> mPackNames;
  int32_t mPackCount = 0;
  int32_t mPackEntryCount = 0;
  std::vector<uint32_t> mPackHashes;
  std::vector<int32_t> mPackOfEntry;
  std::vector<uint32_t> mPackEntryOffsets;
  std::string mUpdatePackPaths[9];
  uint64_t mAppendedPackBase = 0;
  // Per pack number, the host file found when the pack was registered, so
  // that lookups open it without resolving its name again; and the entry
  // count the pack declared then.
  std::vector<std::string> mPackHostPaths;
  std::vector<uint32_t> mPackEntryCounts;
  std::string mUpdateHostPaths[9];
};
PackIndex s_index;

}  // namespace

std::vector<std::string>& g_PackNames = s_index.mPackNames;
int32_t& g_PackCount = s_index.mPackCount;
int32_t& g_PackEntryCount = s_index.mPackEntryCount;
std::vector<uint32_t>& g_PackHashes = s_index.mPackHashes;
std::vector<int32_t>& g_PackOfEntry = s_index.mPackOfEntry;
std::vector<uint32_t>& g_PackEntryOffsets = s_index.mPackEntryOffsets;
std::string (&g_UpdatePackPaths)[9] = s_index.mUpdatePackPaths;
uint64_t& g_AppendedPackBase = s_index.mAppendedPackBase;

namespace {

std::vector<std::string>& s_packHostPaths = s_index.mPackHostPaths;
std::vector<uint32_t>& s_packEntryCounts = s_index.mPackEntryCounts;
std::string (&s_updateHostPaths)[9] = s_index.mUpdateHostPaths;

// The largest output one byte of a zlib stream can give is 1032 bytes, plus
// a little for the stream's headers: a size field beyond that is a lie and
// no more is allocated for it.
constexpr uint64_t ZLIB_MAX_RATIO = 1032;
constexpr uint64_t ZLIB_SLACK = 4096;

constexpr char PACK_MAGIC[4] = {'O', 'P', 'F', 0};

void ResetPacks() { s_index = {}; }
EngineResetRegistrar s_reset(&ResetPacks);

void EnsureNameSlots() {
  if (g_PackNames.size() < static_cast<size_t>(MAX_PACKS)) g_PackNames.resize(MAX_PACKS);
  if (s_packHostPaths.size() < static_cast<size_t>(MAX_PACKS)) s_packHostPaths.resize(MAX_PACKS);
  if (s_packEntryCounts.size() < static_cast<size_t>(MAX_PACKS)) s_packEntryCounts.resize(MAX_PACKS);
}

// Opens a pack by its host file; in single-file mode always the executable,
// with the appended pack's start as base.
int32_t OpenPackFile(PackHandle& handle, const std::string& host) {
  handle.mOpen = 0;
  handle.mFailed = false;
  handle.mPos = 0;
  handle.mBase = g_SingleFileMode ? g_AppendedPackBase : 0;
  handle.mFile = PlatformOpenReadHost(g_SingleFileMode ? PlatformExecutablePath() : host);
  uint64_t length = 0;
  if (!handle.mFile.IsOpen() || !PlatformFileLength(handle.mFile, length) || handle.mBase > length) {
    handle.mFile.Close();
    return -1;
  }
  handle.mLength = length - handle.mBase;
  handle.mOpen = 1;
  return 0;
}

int32_t OpenPackNumber(PackHandle& handle, int32_t pack) {
  if (pack < 0 || pack >= g_PackCount || static_cast<size_t>(pack) >= s_packHostPaths.size()) return -1;
  return OpenPackFile(handle, s_packHostPaths[pack]);
}

// Reads up to n bytes at the position; the number read.
size_t PackReadSome(PackHandle& handle, void* buffer, size_t n) {
  if (!handle.mOpen || handle.mPos >= handle.mLength) return 0;
  n = static_cast<size_t>(std::min<uint64_t>(n, handle.mLength - handle.mPos));
  int64_t got = PlatformReadSomeAt(handle.mFile, handle.mBase + handle.mPos, buffer, n);
  if (got <= 0) return 0;
  handle.mPos += static_cast<uint64_t>(got);
  return static_cast<size_t>(got);
}

bool IsUpdatePackName(const std::string& path) {
  // The file name without folder and extension, ignoring case.
  size_t start = 0;
  for (size_t i = 0; i < path.size();) {
    size_t n = SjisCharLength(path.data() + i, path.size() - i);
    if (n == 1 && (path[i] == '\\' || path[i] == '/')) start = i + 1;
    i += n;
  }
  std::string base = path.substr(start);
  size_t dot = base.rfind('.');
  if (dot != std::string::npos) base.resize(dot);
  return base.size() == 7 && SjisEqualsIgnoreAsciiCase(base.data(), 6, "update", 6) && base[6] >= '1' &&
         base[6] <= '9';
}

// The number 1..9 of a file name "update1.opf" .. "update9.opf", else 0.
int UpdatePackNumber(const std::string& fileName) {
  if (fileName.size() != 11) return 0;
  if (!SjisEqualsIgnoreAsciiCase(fileName.data(), 6, "update", 6)) return 0;
  if (!SjisEqualsIgnoreAsciiCase(fileName.data() + 7, 4, ".opf", 4)) return 0;
  char d = fileName[6];
  return (d >= '1' && d <= '9') ? d - '0' : 0;
}

// Registers one pack under its engine name, opened through the host file the
// scan found for it. 0 (also for a file that is not a pack), -1 or -2.
int32_t RegisterPack(const std::string& name, const std::string& host) {
  EnsureNameSlots();
  if (g_PackCount >= MAX_PACKS) {
    ReportErrorF(104130, 1, MAX_PACKS);
    return -1;
  }
  const int32_t slot = g_PackCount;
  g_PackNames[slot] = name;
  s_packHostPaths[slot] = host;

  PackHandle handle;
  if (OpenPackFile(handle, host) != 0) {
    ReportErrorF(901040, 1, name);
    return -2;
  }
  uint8_t header[PACK_HEADER_SIZE] = {};
  size_t got = PackReadSome(handle, header, sizeof header);
  ClosePackFile(handle);
  if (got < 4 || std::memcmp(header, PACK_MAGIC, 4) != 0) {
    // Not a pack: skipped without a word, its slot is reused.
    g_PackNames[slot].clear();
    s_packHostPaths[slot].clear();
    return 0;
  }
  const int32_t version = LoadI32(header + 4);
  if (got < sizeof header || version < PACK_MIN_VERSION) {
    ReportErrorF(104120, 1, name);
    return -1;
  }
  const uint32_t count = LoadU32(header + 8);
  if (static_cast<uint64_t>(g_PackEntryCount) + count > static_cast<uint64_t>(MAX_PACKED_FILES)) {
    ReportErrorF(104140, 1, MAX_PACKED_FILES);
    return -1;
  }
  s_packEntryCounts[slot] = count;
  g_PackCount = slot + 1;
  g_PackEntryCount += static_cast<int32_t>(count);
  return 0;
}

// Reads every registered pack's index into the global arrays, hiding entries
// that update packs replace. Entries are keyed by hash and lower-cased name,
// so the test for duplicates costs one probe per entry whatever the hashes
// are, never a pass over all earlier entries.
int32_t ReadPackIndexes() {
  const size_t total = static_cast<size_t>(g_PackEntryCount);
  g_PackHashes.assign(total, 0);
  g_PackOfEntry.assign(total, 0);
  g_PackEntryOffsets.assign(total, 0);

  // Key: the 4 hash bytes, then the name in lower case. At most one entry
  // per key is live: an ordinary duplicate stops the start, an update hides
  // the earlier one.
  std::unordered_map<std::string, int32_t> liveEntry;
  liveEntry.reserve(total);
  std::string key;

  size_t next = 0;
  std::vector<uint8_t> index;
  for (int32_t pack = 0; pack < g_PackCount; ++pack) {
    const std::string& packName = g_PackNames[pack];
    PackHandle handle;
    if (OpenPackNumber(handle, pack) != 0) {
      ReportErrorF(901040, 1, packName);
      return -1;
    }
    uint8_t header[PACK_HEADER_SIZE] = {};
    bool ok = PackRead(handle, header, sizeof header) && std::memcmp(header, PACK_MAGIC, 4) == 0 &&
              LoadU32(header + 8) == s_packEntryCounts[pack];
    const uint32_t count = s_packEntryCounts[pack];
    const uint32_t indexSize = LoadU32(header + 12);
    // The index must lie inside the pack and hold at least the fixed part of
    // every entry.
    ok = ok && indexSize <= handle.mLength - PACK_HEADER_SIZE &&
         static_cast<uint64_t>(count) * PACK_ENTRY_FIXED_SIZE <= indexSize &&
         PACK_HEADER_SIZE + static_cast<uint64_t>(indexSize) <= UINT32_MAX;
    if (ok) {
      index.resize(indexSize);
      ok = PackRead(handle, index.data(), indexSize);
    }
    ClosePackFile(handle);
    if (!ok || next + count > total) {
      ReportErrorF(104120, 1, packName);
      return -1;
    }

    const bool isUpdate = IsUpdatePackName(packName);
    ByteReader reader(index.data(), index.size());
    for (uint32_t e = 0; e < count; ++e) {
      const uint32_t hash = reader.U32();
      const size_t lengthAt = reader.Position();
      const uint8_t length = g_PackNameLengthTable[255 - reader.U8()];
      std::string name(length, '\0');
      reader.Bytes(name.data(), length);
      reader.Skip(PACK_ENTRY_FIXED_SIZE - 5);
      if (reader.Failed()) {
        ReportErrorF(104120, 1, packName);
        return -1;
      }
      for (char& c : name) c = static_cast<char>(~static_cast<uint8_t>(c));
      if (SjisEqualsIgnoreAsciiCase(name.data(), name.size(), "ovbin\\ovcfg.obn", 15)) g_PackedData = 1;

      key.assign(4, '\0');
      StoreU32(reinterpret_cast<uint8_t*>(key.data()), hash);
      key += name;
      SjisAsciiLowerInPlace(key.data() + 4, name.size());
      const int32_t i = static_cast<int32_t>(next++);
      auto [it, fresh] = liveEntry.try_emplace(key, i);
      if (!fresh) {
        if (!isUpdate) {
          ReportErrorF(104150, 0, name);
          return -1;
        }
        // The update pack's entry replaces it: a changed hash is never found.
        const int32_t j = it->second;
        g_PackHashes[j] = g_PackHashes[j] == 0 ? 1 : 0;
        it->second = i;
      }
      g_PackHashes[i] = hash;
      g_PackOfEntry[i] = pack;
      g_PackEntryOffsets[i] = static_cast<uint32_t>(PACK_HEADER_SIZE + lengthAt);
    }
  }
  return 0;
}

}  // namespace

int32_t BuildNameLengthTable() {
  for (int i = 0; i < 256; ++i) g_PackNameLengthTable[i] = static_cast<uint8_t>(i);
  for (const auto& pair : PACK_NAME_LENGTH_SWAPS) std::swap(g_PackNameLengthTable[pair[0]], g_PackNameLengthTable[pair[1]]);
  return 0;
}

int32_t RegisterPackFiles() {
  g_PackNames.assign(MAX_PACKS, std::string());
  s_packHostPaths.assign(MAX_PACKS, std::string());
  s_packEntryCounts.assign(MAX_PACKS, 0);
  g_PackCount = 0;
  g_PackEntryCount = 0;
  for (int i = 0; i < 9; ++i) {
    g_UpdatePackPaths[i].clear();
    s_updateHostPaths[i].clear();
  }

  if (g_SingleFileMode) {
    if (RegisterPack(std::string(1, '\x01'), PlatformExecutablePath()) != 0) return -1;
  } else if (ScanPackFolders(g_PackScanDepth, ".") != 0) {
    return -1;
  }
  for (int i = 0; i < 9; ++i) {
    if (g_UpdatePackPaths[i].empty()) continue;
    if (RegisterPack(g_UpdatePackPaths[i], s_updateHostPaths[i]) != 0) return -1;
  }
  if (ReadPackIndexes() != 0) return -1;
  if (g_PackEntryCount > 1) SortPackIndex(0, g_PackEntryCount - 1);
  return 0;
}

int32_t ScanPackFolders(int32_t maxDepth, const char* start) {
  struct Folder {
    std::string mPath;
    int32_t mDepth;
  };
  std::vector<Folder> folders{{start, 1}};
  std::vector<PlatformFolderEntry> entries;
  for (size_t f = 0; f < folders.size(); ++f) {
    const std::string folder = folders[f].mPath;
    const int32_t depth = folders[f].mDepth;
    if (!PlatformListFolder(folder, entries)) continue;
    for (const PlatformFolderEntry& entry : entries) {
      if (entry.mIsFolder) {
        if (depth > maxDepth ||
            !SjisEqualsIgnoreAsciiCase(entry.mName.data(), entry.mName.size(), g_PackFolderName,
                                       sizeof g_PackFolderName - 1))
          continue;
        if (folders.size() >= static_cast<size_t>(MAX_PACK_SCAN_FOLDERS)) {
          ReportError(104110, 1);
          return -1;
        }
        if (depth >= MAX_PACK_SCAN_LEVELS) {
          ReportError(104111, 1);
          return -1;
        }
        folders.push_back({folder + "\\" + entry.mName, depth + 1});
        continue;
      }
      if (!entry.mIsFile || !EndsWithNoCase(entry.mName.c_str(), ".opf")) continue;
      std::string path = folder + "\\" + entry.mName;
      LowerCasePath(path.data());
      if (int n = UpdatePackNumber(entry.mName)) {
        g_UpdatePackPaths[n - 1] = path;
        s_updateHostPaths[n - 1] = entry.mHostPath;
      } else if (RegisterPack(path, entry.mHostPath) != 0) {
        return -1;
      }
    }
  }
  return 0;
}

int32_t FindInPackIndex(FoundFile& found, const char* name) {
  const size_t nameLength = std::strlen(name);
  const uint32_t hash = NameHash(name, nameLength);
  const auto begin = g_PackHashes.begin();
  const auto end = begin + std::min<size_t>(g_PackHashes.size(), static_cast<size_t>(g_PackEntryCount));
  uint8_t buf[1 + 255 + 1];
  char decoded[255];
  // A run of equal hashes is short in a real pack; in one that lies it may
  // be long, so a pack stays open while the run stays in it.
  PackHandle handle;
  int32_t openPack = -1;
  for (auto it = std::lower_bound(begin, end, hash); it != end && *it == hash; ++it) {
    const int32_t entry = static_cast<int32_t>(it - begin);
    const int32_t pack = g_PackOfEntry[entry];
    if (pack != openPack) {
      ClosePackFile(handle);
      if (OpenPackNumber(handle, pack) != 0) return -2;
      openPack = pack;
    }
    found.mPackNumber = pack;
    const uint64_t at = g_PackEntryOffsets[entry];
    PackSeek(handle, at);
    // Length byte, name and media type in one read.
    const size_t got = PackReadSome(handle, buf, sizeof buf);
    if (got < 1) continue;
    const uint8_t length = g_PackNameLengthTable[255 - buf[0]];
    if (got < static_cast<size_t>(length) + 2) continue;
    for (uint32_t k = 0; k < length; ++k) decoded[k] = static_cast<char>(~buf[1 + k]);
    if (!SjisEqualsIgnoreAsciiCase(decoded, length, name, nameLength)) continue;
    found.mMediaType = buf[1 + length];
    found.mEntryOffset = at + 2 + length;
    found.mPackEntry = entry;
    found.mFoundIn = FOUND_PACK;
    ClosePackFile(handle);
    return FOUND_PACK;
  }
  return 0;
}

int32_t LoadFromPack(FoundFile& found, const char* name) {
  found.mData = nullptr;
  found.mSize = 0;
  const int32_t pack = found.mPackNumber;
  const std::string packName = (pack >= 0 && pack < g_PackCount) ? g_PackNames[pack] : std::string();
  PackHandle handle;
  if (OpenPackNumber(handle, pack) != 0) {
    ReportErrorF(901040, 1, packName);
    return -3;
  }
  auto corrupt = [&]() {
    FreeFoundFile(found);
    ReportErrorF(104100, 1, packName, name);
    return -2;
  };

  PackSeek(handle, found.mEntryOffset);
  const uint8_t compression = PackReadByte(handle);
  const uint32_t size = PackReadU32(handle);
  const uint32_t storedSize = PackReadU32(handle);
  const uint64_t dataOffset = PackReadU64(handle);
  const uint32_t checksum = PackReadU32(handle);
  if (handle.mFailed) return corrupt();
  if (compression > 1) {
    ReportErrorF(901040, 1, packName);
    return -3;
  }
  // The stored bytes must lie inside the pack.
  const uint64_t storedCount = compression == 0 ? size : storedSize;
  if (dataOffset > handle.mLength || storedCount > handle.mLength - dataOffset) return corrupt();

  uint64_t capacity = size;
  if (compression == 1) capacity = std::min<uint64_t>(size, storedSize * ZLIB_MAX_RATIO + ZLIB_SLACK);
  found.mData = static_cast<uint8_t*>(std::calloc(capacity ? capacity : 1, 1));
  if (!found.mData) {
    ReportErrorF(104030, 1, name);
    return -3;
  }
  found.mSize = static_cast<uint32_t>(capacity);
  PackSeek(handle, dataOffset);

  if (compression == 0) {
    if (!PackRead(handle, found.mData, size)) return corrupt();
    if (RepairPackData(handle, found.mData, size, checksum, name) < 0) return corrupt();
    return 0;
  }

  uint8_t* stored = static_cast<uint8_t*>(std::malloc(storedSize ? storedSize : 1));
  if (!stored) {
    FreeFoundFile(found);
    ReportErrorF(104030, 1, name);
    return -3;
  }
  struct FreeStored {
    uint8_t* p;
    ~FreeStored() { std::free(p); }
  } freeStored{stored};
  if (!PackRead(handle, stored, storedSize)) return corrupt();

  uLongf produced = capacity;
  int rc = uncompress(found.mData, &produced, stored, storedSize);
  if (rc == Z_DATA_ERROR) {
    // The handle stands right after the stored bytes, where the repair data is.
    if (RepairPackData(handle, stored, storedSize, checksum, name) < 0) return corrupt();
    produced = capacity;
    rc = uncompress(found.mData, &produced, stored, storedSize);
    if (rc == Z_DATA_ERROR) return corrupt();
  }
  if (rc == Z_BUF_ERROR) {
    FreeFoundFile(found);
    ReportErrorF(900040, 1, name);
    return -2;
  }
  if (rc != Z_OK) {
    FreeFoundFile(found);
    ReportErrorF(106010, 1, name);
    return -2;
  }
  // A stream shorter than its size field gives the bytes it holds; nothing
  // after them is left uninitialised.
  std::memset(found.mData + produced, 0, capacity - produced);
  found.mSize = static_cast<uint32_t>(produced);
  return 0;
}

int32_t RepairPackData(PackHandle& handle, uint8_t* data, uint32_t count, uint32_t checksum, const char* name) {
  (void)name;
  if (MurmurHash2(data, count, 0) == checksum) return 0;
  const uint32_t parity = PackReadU32(handle);
  const uint32_t blockCheckCount = PackReadU32(handle);
  if (handle.mFailed || parity < PACK_REPAIR_BLOCK) return -1;
  const uint32_t blocks = static_cast<uint32_t>((static_cast<uint64_t>(count) + PACK_REPAIR_BLOCK - 1) / PACK_REPAIR_BLOCK);
  // The checks must cover every block of the data, no more and no fewer.
  if (blockCheckCount != blocks) return -1;
  std::vector<uint8_t> checks(static_cast<size_t>(blocks) * 2);
  uint8_t stored[PACK_REPAIR_BLOCK];
  if (!PackRead(handle, checks.data(), checks.size()) || !PackRead(handle, stored, sizeof stored)) return -1;

  uint8_t xorAll[PACK_REPAIR_BLOCK] = {};
  int64_t bad = -1;
  for (uint32_t j = 0; j < blocks; ++j) {
    const uint8_t* block = data + static_cast<size_t>(j) * PACK_REPAIR_BLOCK;
    const uint32_t length = std::min<uint32_t>(PACK_REPAIR_BLOCK, count - j * PACK_REPAIR_BLOCK);
    for (uint32_t k = 0; k < length; ++k) xorAll[k] ^= block[k];
    if ((ComputeCrc32(block, length) & 0xFFFF) != LoadU16(checks.data() + 2 * j)) {
      // One parity block rebuilds one block; more damage cannot be undone.
      if (bad >= 0) return -1;
      bad = j;
    }
  }
  if (bad < 0) return -1;
  // Each byte of the bad block is the parity byte XOR the same byte of every
  // other block, that is parity ^ xorAll ^ itself.
  uint8_t* block = data + static_cast<size_t>(bad) * PACK_REPAIR_BLOCK;
  const uint32_t length = std::min<uint32_t>(PACK_REPAIR_BLOCK, count - static_cast<uint32_t>(bad) * PACK_REPAIR_BLOCK);
  for (uint32_t k = 0; k < length; ++k)
    if (stored[k] != xorAll[k]) block[k] = static_cast<uint8_t>(stored[k] ^ xorAll[k] ^ block[k]);
  return MurmurHash2(data, count, 0) == checksum ? 1 : -1;
}

uint32_t ComputeCrc32(const void* data, size_t count) {
  uLong crc = crc32(0L, Z_NULL, 0);
  const auto* p = static_cast<const Bytef*>(data);
  while (count > 0) {
    uInt chunk = static_cast<uInt>(std::min<size_t>(count, 1u << 30));
    crc = crc32(crc, p, chunk);
    p += chunk;
    count -= chunk;
  }
  return static_cast<uint32_t>(crc);
}

void PackSeek(PackHandle& handle, uint64_t offset) { handle.mPos = offset; }

bool PackRead(PackHandle& handle, void* buffer, size_t n) {
  if (handle.mFailed || !handle.mOpen || handle.mPos > handle.mLength || n > handle.mLength - handle.mPos ||
      !PlatformReadAt(handle.mFile, handle.mBase + handle.mPos, buffer, n)) {
    handle.mFailed = true;
    return false;
  }
  handle.mPos += n;
  return true;
}

uint8_t PackReadByte(PackHandle& handle) {
  uint8_t b[1];
  return PackRead(handle, b, 1) ? b[0] : 0;
}

uint32_t PackReadU32(PackHandle& handle) {
  uint8_t b[4];
  return PackRead(handle, b, 4) ? LoadU32(b) : 0;
}

uint64_t PackReadU64(PackHandle& handle) {
  uint8_t b[8];
  return PackRead(handle, b, 8) ? LoadU64(b) : 0;
}

void ClosePackFile(PackHandle& handle) {
  handle.mFile.Close();
  handle.mOpen = 0;
}

void SortPackIndex(int32_t first, int32_t last) {
  if (first < 0 || last >= g_PackEntryCount || first >= last) return;
  // Stable, so that entries of equal hash keep their registration order.
  std::vector<int32_t> order(static_cast<size_t>(last - first + 1));
  std::iota(order.begin(), order.end(), first);
  std::stable_sort(order.begin(), order.end(),
                   [](int32_t a, int32_t b) { return g_PackHashes[a] < g_PackHashes[b]; });
  std::vector<uint32_t> hashes(order.size()), offsets(order.size());
  std::vector<int32_t> packs(order.size());
  for (size_t k = 0; k < order.size(); ++k) {
    hashes[k] = g_PackHashes[order[k]];
    packs[k] = g_PackOfEntry[order[k]];
    offsets[k] = g_PackEntryOffsets[order[k]];
  }
  std::copy(hashes.begin(), hashes.end(), g_PackHashes.begin() + first);
  std::copy(packs.begin(), packs.end(), g_PackOfEntry.begin() + first);
  std::copy(offsets.begin(), offsets.end(), g_PackEntryOffsets.begin() + first);
}

}  // namespace orv
