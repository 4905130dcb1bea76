#include "runtime/file_search.h"

#include <cstring>
#include <mutex>

#include "common/engine_state.h"
#include "common/sjis.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "runtime/errors.h"
#include "runtime/packs.h"
#include "runtime/tree.h"

namespace orv {

namespace {

struct SearchModes {
  uint8_t mPackedData = 0;
  uint8_t mSingleFileMode = 0;
  uint8_t mOrderFlagUnpacked = 0;
  uint8_t mOrderFlagPacked = 0;
  uint8_t mImageExtOrder[5] = {};
  uint8_t mSoundExtOrder[2] = {};
};
SearchModes s_modes;

}  // namespace

uint8_t& g_PackedData = s_modes.mPackedData;
uint8_t& g_SingleFileMode = s_modes.mSingleFileMode;
uint8_t& g_OrderFlagUnpacked = s_modes.mOrderFlagUnpacked;
uint8_t& g_OrderFlagPacked = s_modes.mOrderFlagPacked;
uint8_t (&g_ImageExtOrder)[5] = s_modes.mImageExtOrder;
uint8_t (&g_SoundExtOrder)[2] = s_modes.mSoundExtOrder;
std::vector<HandoverFile> g_HandoverFiles;
PreloadBank g_PreloadCache[PRELOAD_BANK_COUNT];

namespace {

// Extension codes of the compiled settings' orders, index = code.
const char* const IMAGE_EXTENSIONS[] = {nullptr, ".png", ".bmp", ".jpg", ".gif", ".psb"};
const char* const SOUND_EXTENSIONS[] = {nullptr, ".ogg", ".wav"};

struct MediaExtension {
  const char* mExtension;
  uint8_t mType;
};
// Tested in this order; the first match wins.
const MediaExtension MEDIA_EXTENSIONS[] = {
    {".bmp", MEDIA_BMP}, {".png", MEDIA_PNG}, {".jpg", MEDIA_JPG}, {".gif", MEDIA_GIF}, {".psd", MEDIA_PSD},
    {".ocg", MEDIA_OCG}, {".psb", MEDIA_PSB}, {".wav", MEDIA_WAV}, {".ogg", MEDIA_OGG},
};

void ClearSlot(PreloadSlot& slot) {
  slot.mName.clear();
  slot.mSize = 0;
  slot.mMediaType = MEDIA_NONE;
  slot.mData = nullptr;
}

void StoreSlot(PreloadSlot& slot, const char* name, uint32_t size, uint8_t type, uint8_t* data) {
  slot.mName = name;
  slot.mSize = size;
  slot.mMediaType = type;
  slot.mData = data;
}

// A heap copy of bytes that stay where they are; 104030 when it cannot be made.
int32_t CopyIntoFound(FoundFile& found, const uint8_t* data, uint32_t size, const char* name) {
  auto* copy = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  if (!copy) {
    ReportErrorF(104030, 1, name);
    return -3;
  }
  if (size) std::memcpy(copy, data, size);
  found.mData = copy;
  found.mSize = size;
  return 0;
}

bool UsesOrderB() {
  if (g_SingleFileMode) return false;
  return g_PackedData ? g_OrderFlagPacked != 0 : g_OrderFlagUnpacked != 0;
}

void ResetFileSearch() {
  std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
  for (PreloadBank& bank : g_PreloadCache) {
    for (int32_t i = 0; i < bank.mCount; ++i) {
      std::free(bank.mSlots[i].mData);
      ClearSlot(bank.mSlots[i]);
    }
    bank.mCount = 0;
  }
  g_HandoverFiles.clear();
  s_modes = {};
}
EngineResetRegistrar s_reset(&ResetFileSearch);

}  // namespace

int32_t LocateFile(FoundFile& found, const char* name, int32_t wantMediaType) {
  found.mFoundIn = FOUND_NONE;
  found.mMediaType = MEDIA_NONE;
  const uint8_t* list = UsesOrderB() ? SEARCH_ORDER_B : SEARCH_ORDER_A;
  for (int i = 0; i < 4; ++i) {
    int32_t result = 0;
    switch (list[i]) {
      case SEARCH_CACHE: result = FindInPreloadCache(found, name); break;
      case SEARCH_HANDOVER: result = FindInHandoverTable(found, name); break;
      case SEARCH_PACK: result = FindInPackIndex(found, name); break;
      case SEARCH_DISK:
        if (FileExistsOnDisk(name)) {
          found.mFoundIn = FOUND_DISK;
          if (wantMediaType) found.mMediaType = GetMediaType(name);
          result = FOUND_DISK;
        }
        break;
    }
    if (result != 0) return result;
  }
  return 0;
}

int32_t LocateMediaFile(FoundFile& found, char* out, char* name, int32_t kind) {
  if (kind != MEDIA_KIND_IMAGE && kind != MEDIA_KIND_SOUND && kind != MEDIA_KIND_EMOTE) return -1;
  for (char* p = name; *p;) {
    size_t n = SjisCharLengthZ(p);
    if (n == 1 && *p == '\\') *p = '/';
    p += n;
  }
  char work[MAX_NODE_PATH + 1] = {};
  if (ResolveNodePath(work, name, "", 1) < 0) return -1;
  LowerCasePath(work);
  for (char* p = work; *p;) {
    size_t n = SjisCharLengthZ(p);
    if (n == 1 && *p == '/') *p = '\\';
    p += n;
  }
  const size_t length = std::strlen(work);
  std::memcpy(out, work, length + 1);

  bool complete = kind == MEDIA_KIND_EMOTE;
  if (kind == MEDIA_KIND_IMAGE)
    complete = EndsWithNoCase(work, ".bmp") || EndsWithNoCase(work, ".png") || EndsWithNoCase(work, ".jpg") ||
               EndsWithNoCase(work, ".gif") || EndsWithNoCase(work, ".psb");
  if (kind == MEDIA_KIND_SOUND) complete = EndsWithNoCase(work, ".wav") || EndsWithNoCase(work, ".ogg");
  if (complete) {
    int32_t r = LocateFile(found, out, 1);
    return r < 0 ? -1 : (r > 0 ? 0 : 1);
  }

  const uint8_t* order = kind == MEDIA_KIND_IMAGE ? g_ImageExtOrder : g_SoundExtOrder;
  const int count = kind == MEDIA_KIND_IMAGE ? 5 : 2;
  const char* const* extensions = kind == MEDIA_KIND_IMAGE ? IMAGE_EXTENSIONS : SOUND_EXTENSIONS;
  for (int i = 0; i < count; ++i) {
    const uint8_t code = order[i];
    if (code < 1 || code > count) continue;
    const size_t extLength = std::strlen(extensions[code]);
    if (length + extLength > static_cast<size_t>(MAX_SEARCH_PATH)) return -1;
    std::memcpy(out, work, length);
    std::memcpy(out + length, extensions[code], extLength + 1);
    int32_t r = LocateFile(found, out, 1);
    if (r < 0) return -1;
    if (r > 0) return 0;
  }
  return 1;
}

bool FileExistsOnDisk(const char* path) { return PlatformIsRegularFile(path); }

int32_t FindInHandoverTable(FoundFile& found, const char* name) {
  const size_t length = std::strlen(name);
  for (size_t i = 0; i < g_HandoverFiles.size(); ++i) {
    const char* candidate = g_HandoverFiles[i].mName;
    if (!candidate || !SjisEqualsIgnoreAsciiCase(candidate, std::strlen(candidate), name, length)) continue;
    found.mFoundIn = FOUND_HANDOVER;
    found.mHandoverIndex = static_cast<int32_t>(i);
    return FOUND_HANDOVER;
  }
  return 0;
}

int32_t FindInPreloadCache(FoundFile& found, const char* name) {
  const size_t length = std::strlen(name);
  for (int32_t b = 0; b < PRELOAD_BANK_COUNT; ++b) {
    const PreloadBank& bank = g_PreloadCache[b];
    for (int32_t s = 0; s < bank.mCount; ++s) {
      const PreloadSlot& slot = bank.mSlots[s];
      if (!SjisEqualsIgnoreAsciiCase(slot.mName.data(), slot.mName.size(), name, length)) continue;
      found.mFoundIn = FOUND_CACHE;
      found.mCacheBank = b;
      found.mCacheSlot = s;
      found.mMediaType = slot.mMediaType;
      return FOUND_CACHE;
    }
  }
  return 0;
}

int32_t LoadFoundFile(FoundFile& found, const char* name) {
  switch (found.mFoundIn) {
    case FOUND_DISK: return LoadFromDisk(found, name);
    case FOUND_PACK: return LoadFromPack(found, name);
    case FOUND_HANDOVER: return LoadFromHandoverTable(found, name);
    case FOUND_CACHE: return LoadFromPreloadCache(found, name);
    default: return -2;
  }
}

int32_t LoadFromDisk(FoundFile& found, const char* name) {
  found.mData = nullptr;
  found.mSize = 0;
  PlatformFile file = PlatformOpenRead(name);
  uint64_t length = 0;
  // The size is kept in 32 bits: a file of 4 GiB or more cannot be loaded.
  if (!file.IsOpen() || !PlatformFileLength(file, length) || length > UINT32_MAX) {
    ReportErrorF(104010, 1, name);
    return -3;
  }
  auto* data = static_cast<uint8_t*>(std::malloc(length ? length : 1));
  if (!data) {
    ReportErrorF(104030, 1, name);
    return -3;
  }
  if (!PlatformReadAt(file, 0, data, length)) {
    // A file that shrank under us: say so rather than fail without a word.
    std::free(data);
    ReportErrorF(104010, 1, name);
    return -3;
  }
  found.mData = data;
  found.mSize = static_cast<uint32_t>(length);
  return 0;
}

int32_t LoadFromHandoverTable(FoundFile& found, const char* name) {
  found.mData = nullptr;
  found.mSize = 0;
  if (found.mHandoverIndex < 0 || static_cast<size_t>(found.mHandoverIndex) >= g_HandoverFiles.size()) return -2;
  const HandoverFile& file = g_HandoverFiles[found.mHandoverIndex];
  return CopyIntoFound(found, file.mData, file.mSize, name);
}

int32_t LoadFromPreloadCache(FoundFile& found, const char* name) {
  found.mData = nullptr;
  found.mSize = 0;
  std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
  if (found.mCacheBank < 0 || found.mCacheBank >= PRELOAD_BANK_COUNT) return -2;
  const PreloadBank& bank = g_PreloadCache[found.mCacheBank];
  if (found.mCacheSlot < 0 || found.mCacheSlot >= bank.mCount) return -2;
  const PreloadSlot& slot = bank.mSlots[found.mCacheSlot];
  return CopyIntoFound(found, slot.mData, slot.mSize, name);
}

int32_t AddToPreloadCache(int32_t bank, int32_t slot, char* name, int32_t kind, int32_t full) {
  if (bank < 0 || bank >= PRELOAD_BANK_COUNT) return -1;
  PreloadBank& target = g_PreloadCache[bank];
  // The bank itself knows where the next entry goes.
  slot = target.mCount;
  full = target.mCount >= PRELOAD_SLOT_COUNT;

  FoundFile found;
  char path[MAX_SEARCH_PATH + 1] = {};
  const int32_t located = LocateMediaFile(found, path, name, kind);
  if (located < 0) return -1;
  if (located > 0) return 0;

  if (found.mFoundIn == FOUND_CACHE && found.mCacheBank == bank) {
    // Preloaded again: the entry moves to the end, its bytes are not read again.
    std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
    PreloadSlot& old = target.mSlots[found.mCacheSlot];
    uint8_t* data = old.mData;
    const uint32_t size = old.mSize;
    const uint8_t type = old.mMediaType;
    RemovePreloadEntry(bank, found.mCacheSlot);
    StoreSlot(target.mSlots[slot - 1], path, size, type, data);
    return 0;
  }

  if (LoadFoundFile(found, path) != 0) return -1;
  std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
  if (!full) {
    StoreSlot(target.mSlots[slot], path, found.mSize, found.mMediaType, found.mData);
    target.mCount = slot + 1;
  } else {
    std::free(target.mSlots[0].mData);
    RemovePreloadEntry(bank, 0);
    StoreSlot(target.mSlots[PRELOAD_SLOT_COUNT - 1], path, found.mSize, found.mMediaType, found.mData);
  }
  return 0;
}

void RemovePreloadEntry(int32_t bank, int32_t slot) {
  if (bank < 0 || bank >= PRELOAD_BANK_COUNT) return;
  std::lock_guard<std::recursive_mutex> guard(g_GlobalLock);
  PreloadBank& target = g_PreloadCache[bank];
  if (slot < 0 || slot >= target.mCount) return;
  // The name goes; the bytes belong to whoever took them out.
  for (int32_t i = slot; i + 1 < target.mCount; ++i) target.mSlots[i] = std::move(target.mSlots[i + 1]);
  ClearSlot(target.mSlots[target.mCount - 1]);
}

void LowerCasePath(char* path) { SjisAsciiLowerInPlace(path, std::strlen(path)); }

void NormaliseScriptPath(std::string& name) {
  SjisAsciiLowerInPlace(name.data(), name.size());
  for (size_t i = 0; i < name.size(); i += SjisCharLength(name.data() + i, name.size() - i))
    if (name[i] == '/') name[i] = '\\';
}

std::string EnginePathOf(const std::string& host) {
  std::string path = Utf8ToCp932(host);
  for (size_t i = 0; i < path.size(); i += SjisCharLength(path.data() + i, path.size() - i))
    if (path[i] == '/') path[i] = '\\';
  return path;
}

bool EndsWithNoCase(const char* text, const char* suffix) {
  const size_t length = std::strlen(text);
  const size_t suffixLength = std::strlen(suffix);
  if (suffixLength > length) return false;
  const char* tail = text + length - suffixLength;
  for (size_t i = 0; i < suffixLength; ++i)
    if (AsciiLower(tail[i]) != AsciiLower(suffix[i])) return false;
  return true;
}

uint8_t GetMediaType(const char* name) {
  for (const MediaExtension& m : MEDIA_EXTENSIONS)
    if (EndsWithNoCase(name, m.mExtension)) return m.mType;
  return MEDIA_NONE;
}

}  // namespace orv
