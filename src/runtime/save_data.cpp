// Save-data files. A write never puts a saved game at risk: the new file is
// written beside the old one, made durable, and only then renamed over it,
// so a full disk or a vanished folder leaves the old file as it was. A load
// trusts nothing in the file: every offset, size and shape is checked before
// it is used.
#include "runtime/save_data.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "common/engine_paths.h"
#include "common/engine_state.h"
#include "common/sjis.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "runtime/args.h"
#include "runtime/command_table.h"
#include "runtime/errors.h"
#include "runtime/file_search.h"
#include "runtime/runtime_seams.h"
#include "runtime/slot_call.h"
#include "runtime/tree.h"
#include "runtime/variables.h"

namespace orv {

namespace {

constexpr const char* SAVE_FILE_SUFFIX = ".sd";
constexpr uint32_t ERR_MEMORY = 100010;
constexpr uint32_t ERR_CANNOT_OPEN = 102100;
constexpr uint32_t ERR_EMPTY_SLOT = 102110;
constexpr uint32_t ERR_TYPE_MISMATCH = 102120;
constexpr uint32_t ERR_CANNOT_WRITE = 102140;
constexpr uint32_t ERR_NAME_HAS_FOLDER = 102150;
constexpr uint32_t ERR_NAME_TOO_LONG = 102160;
constexpr uint32_t ERR_ALREADY_STAGED = 102170;
constexpr uint32_t ERR_BAD_MAGIC = 108030;
constexpr uint32_t ERR_BAD_VERSION = 108040;
constexpr uint32_t ERR_LAYER_INTO_VARIABLE = 108050;
constexpr uint32_t ERR_TOO_MANY_BYTES = 108070;
constexpr uint32_t ERR_DIMENSION_COUNT = 108080;
constexpr uint32_t ERR_DIMENSION_SIZE = 108090;
constexpr uint32_t ERR_VARIABLE_INTO_LAYER = 108100;
constexpr uint32_t ERR_BAD_DATA = 900000;

constexpr uint32_t ENTRY_HEADER = 16;   // slot, kind, 1, 0, 0, c, r
constexpr uint32_t STAGED_HEADER = 12;  // the entry without its slot number
// zlib cannot expand a stream by more than about 1032 to 1: a payload size
// beyond that is a lie, refused before anything is allocated for it.
constexpr uint64_t MAX_INFLATE_RATIO = 1040;
// The largest variable payload a save can hold: type, dimension count, eight
// dimensions, value byte count and the values.
constexpr uint32_t MAX_VARIABLE_HEAD = 12 + 4 * MAX_VARIABLE_DIMENSIONS;
constexpr uint64_t MAX_VARIABLE_PAYLOAD = MAX_VARIABLE_HEAD + uint64_t{SAVE_MAX_VALUE_BYTES};

struct SaveDataState {
  std::vector<uint8_t> mStaged[SAVE_SLOT_COUNT];
  // Test seams: the write that fails, and what the last load inflated.
  int32_t mFailWriteAt = 0;
  uint64_t mInflatedBytes = 0;
};
SaveDataState s_save;

void ResetSaveData() { s_save = {}; }
EngineResetRegistrar s_reset(&ResetSaveData);

// ---- naming ----

// The engine path of the save file named by argument 0: lower-cased, '/'
// turned into '\', ".sd" appended. False after a report.
bool SaveFilePath(int cmd, std::string& name, std::string& path) {
  name = ArgString(0);
  NormaliseScriptPath(name);
  if (name.size() > SAVE_NAME_LIMIT) {
    ReportErrorAtLineF(ERR_NAME_TOO_LONG, 1, CommandName(cmd), name);
    return false;
  }
  for (size_t i = 0; i < name.size(); i += SjisCharLength(name.data() + i, name.size() - i)) {
    if (name[i] == '\\') {
      ReportErrorAtLineF(ERR_NAME_HAS_FOLDER, 1, CommandName(cmd), name);
      return false;
    }
  }
  const std::string_view suffix = SAVE_FILE_SUFFIX;
  if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    name += suffix;
  path = g_Paths.mSaveFolder + name;
  return true;
}

// The layer node named by arguments 3 and 4; null after a report.
NamedNode* FindSaveLayer(int cmd, char* path) {
  return CallSlot(g_RuntimeSeams.mFindSaveLayer, nullptr, cmd, path);
}

// ---- payloads ----

void PutElement(ByteWriter& out, int32_t var, const VariableRecord* v, int32_t e) {
  if (v->mType == VAR_TYPE_INT) {
    out.I64(GetIntElement(var, e));
  } else if (v->mType == VAR_TYPE_REAL) {
    out.F64(GetRealElement(var, e));
  } else if (v->mType == VAR_TYPE_STRING) {
    const char* text = GetStringElement(var, e);
    const std::string_view view = text ? text : "";
    out.U32(static_cast<uint32_t>(view.size()));
    out.Put(view);
  }
}

// The value bytes a payload of the variable would hold; a load refuses more
// than SAVE_MAX_VALUE_BYTES, so a save checks them before it builds anything.
uint64_t VariableValueBytes(int32_t var, const VariableRecord* v, bool whole, int32_t element) {
  auto elementBytes = [&](int64_t e) -> uint64_t {
    if (v->mType != VAR_TYPE_STRING) return 8;
    const char* text = GetStringElement(var, static_cast<int32_t>(e));
    return 4 + (text ? std::strlen(text) : 0);
  };
  if (!whole) return VariableElementInRange(v, element) ? elementBytes(element) : 0;
  uint64_t total = 0;
  for (int64_t e = 0; e < v->mElementCount && VariableElementInRange(v, e); ++e) total += elementBytes(e);
  return total;
}

// The value byte count is written in front of the values once they are known.
void VariablePayload(ByteWriter& out, int32_t var, const VariableRecord* v, bool whole, int32_t element) {
  out.U32(v->mType);
  const int d = whole && v->mDimensionCount > 0 ? v->mDimensionCount : 0;
  out.U32(static_cast<uint32_t>(d));
  for (int i = 0; i < d; ++i) out.I32(v->mDimensions[i]);
  const size_t countAt = out.Size();
  out.U32(0);
  if (!whole) {
    if (VariableElementInRange(v, element)) PutElement(out, var, v, element);
  } else {
    for (int64_t e = 0; e < v->mElementCount && VariableElementInRange(v, e); ++e)
      PutElement(out, var, v, static_cast<int32_t>(e));
  }
  StoreU32(out.Buffer().data() + countAt, static_cast<uint32_t>(out.Size() - countAt - 4));
}

// Builds and compresses slot's entry. 0, or -1 when nothing was staged.
int32_t StageSaveEntry(int32_t slot, const NamedNode* layer, int32_t var, bool whole, int32_t element) {
  ByteWriter writer;
  uint8_t kind = SAVE_KIND_VARIABLE;
  if (layer) {
    if (!g_RuntimeSeams.mPutSaveLayerPayload) return ReportEmptySlot();
    kind = SAVE_KIND_LAYER;
    g_RuntimeSeams.mPutSaveLayerPayload(writer, layer);
  } else {
    const VariableRecord* v = FindVariable(var);
    if (!v) return -1;
    if (VariableValueBytes(var, v, whole, element) > SAVE_MAX_VALUE_BYTES) {
      ReportErrorAtLine(ERR_TOO_MANY_BYTES, 1);
      return -1;
    }
    VariablePayload(writer, var, v, whole, element);
  }
  const std::vector<uint8_t>& payload = writer.Buffer();
  if (payload.size() > UINT32_MAX) {
    ReportErrorAtLine(ERR_MEMORY, 1);
    return -1;
  }
  uLongf compressed = compressBound(static_cast<uLong>(payload.size()));
  std::vector<uint8_t>& staged = s_save.mStaged[slot - 1];
  staged.assign(STAGED_HEADER + compressed, 0);
  const int z = compress2(staged.data() + STAGED_HEADER, &compressed, payload.data(),
                          static_cast<uLong>(payload.size()), 1);
  if (z != Z_OK) {
    // Nothing half-made stays staged to be written later.
    std::vector<uint8_t>().swap(staged);
    if (z == Z_MEM_ERROR) ShowMessageBox("", "Compress Error.");
    return -1;
  }
  staged.resize(STAGED_HEADER + compressed);
  staged[0] = kind;
  staged[1] = 1;
  StoreU32(staged.data() + 4, static_cast<uint32_t>(compressed));
  StoreU32(staged.data() + 8, static_cast<uint32_t>(payload.size()));
  return 0;
}

// ---- writing ----

bool WriteSavePiece(const PlatformFile& file, const void* data, size_t n) {
  if (s_save.mFailWriteAt > 0 && --s_save.mFailWriteAt == 0) {
    errno = ENOSPC;
    return false;
  }
  return PlatformWrite(file, data, n);
}

void CreateSaveFolder(const std::string& folder) {
  // Every missing level, so that the folders below the user's data folder
  // exist on a first save.
  for (size_t i = 1; i <= folder.size(); i += SjisCharLength(folder.data() + i - 1, folder.size() - i + 1)) {
    const char c = folder[i - 1];
    if ((c == '\\' || c == '/') && i > 1) PlatformMakeFolder(std::string_view(folder).substr(0, i - 1));
  }
  PlatformMakeFolder(folder);
}

void ReportWriteFailure(int cmd, const std::string& name, int hostErrno) {
  ReportErrorAtLineF(ERR_CANNOT_WRITE, 1, CommandName(cmd), name, ErrnoTableIndex(hostErrno),
                     ErrnoText(hostErrno));
}

// The file's current image; empty when there is no file. False (errno set)
// when a file exists but cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, bool& exists) {
  out.clear();
  exists = false;
  std::string host;
  if (!PlatformResolvePath(path, host)) return true;
  exists = true;
  PlatformFile file = PlatformOpenRead(path);
  uint64_t length = 0;
  if (!file.IsOpen() || !PlatformFileLength(file, length)) return false;
  if (length > SIZE_MAX / 2) {
    errno = EFBIG;
    return false;
  }
  out.resize(static_cast<size_t>(length));
  return length == 0 || PlatformReadAt(file, 0, out.data(), out.size());
}

struct Piece {
  const uint8_t* mData;
  size_t mSize;
};

// A new file image as pieces: its own header and slot numbers, the staged
// buffers and spans of the old file.
struct SaveImage {
  uint8_t mHeader[SAVE_DATA_OFFSET] = {};
  uint8_t mSlotNumbers[SAVE_SLOT_COUNT][4] = {};
  std::vector<Piece> mPieces;
  uint64_t mSize = 0;
};

// Writes the pieces to a file beside path and renames it over path.
bool ReplaceFile(const std::string& path, const std::vector<Piece>& pieces) {
  const ReplaceResult result = PlatformReplaceFile(path, [&](const PlatformFile& file) {
    bool ok = true;
    for (size_t i = 0; ok && i < pieces.size(); ++i) ok = WriteSavePiece(file, pieces[i].mData, pieces[i].mSize);
    return ok;
  });
  return result == ReplaceResult::OK;
}

uint32_t TableEntry(const uint8_t* header, int32_t slot) {
  return LoadU32(header + 12 + 4 * static_cast<size_t>(slot));
}

// An entry is readable when its header and compressed bytes lie in the file
// after the slot table and its payload size is one they can inflate to. A
// load reads only such entries, and a rewrite carries exactly these over.
bool EntryReadable(uint64_t offset, const uint8_t* fields, uint64_t fileLength) {
  if (offset < SAVE_DATA_OFFSET || offset > fileLength || fileLength - offset < ENTRY_HEADER) return false;
  const uint32_t c = LoadU32(fields + 8);
  const uint32_t r = LoadU32(fields + 12);
  return c <= fileLength - offset - ENTRY_HEADER && r <= static_cast<uint64_t>(c) * MAX_INFLATE_RATIO + 64;
}

// Merges the staged slots into the old file (exists false: there is none).
// An old file whose staged slots have no entry yet keeps its image and gets
// the new entries appended. Otherwise it is rebuilt from its slot table in
// file order: a slot saved again takes its old entry's place, every other
// entry a load can read is carried over, and one that no load can read is
// left out rather than ending the walk with the entries after it. The entry
// count is the number of entries the new table holds. 0, or -1 after a report.
int32_t MergeStagedSlots(std::span<const uint8_t> old, bool exists, SaveImage& image) {
  uint8_t* header = image.mHeader;
  std::memcpy(header, SAVE_FILE_MAGIC, 4);
  StoreU32(header + 4, SAVE_DATA_VERSION);
  image.mPieces.assign(1, Piece{header, sizeof image.mHeader});
  bool placed[SAVE_SLOT_COUNT] = {};
  uint64_t offset = SAVE_DATA_OFFSET;
  auto put = [&](int32_t slot, const uint8_t* rest, size_t restSize) {
    StoreU32(header + 12 + 4 * static_cast<size_t>(slot), static_cast<uint32_t>(offset));
    StoreU32(image.mSlotNumbers[slot - 1], static_cast<uint32_t>(slot));
    image.mPieces.push_back({image.mSlotNumbers[slot - 1], 4});
    image.mPieces.push_back({rest, restSize});
    offset += 4 + restSize;
  };
  auto putStaged = [&](int32_t slot) {
    const std::vector<uint8_t>& staged = s_save.mStaged[slot - 1];
    put(slot, staged.data(), staged.size());
    placed[slot - 1] = true;
  };

  if (exists) {
    if (old.size() < 4 || std::memcmp(old.data(), SAVE_FILE_MAGIC, 4) != 0) {
      ReportErrorAtLine(ERR_BAD_MAGIC, 1);
      return -1;
    }
    if (old.size() < 8 || LoadU32(old.data() + 4) != SAVE_DATA_VERSION) {
      ReportErrorAtLine(ERR_BAD_VERSION, 1);
      return -1;
    }
    if (old.size() < SAVE_DATA_OFFSET) {
      ReportErrorAtLine(ERR_BAD_DATA, 1);
      return -1;
    }
    bool rewrite = false;
    for (int32_t s = 1; s <= SAVE_SLOT_COUNT && !rewrite; ++s)
      rewrite = !s_save.mStaged[s - 1].empty() && TableEntry(old.data(), s) != 0;
    if (rewrite) {
      std::vector<std::pair<uint32_t, int32_t>> order;  // old offset, slot
      for (int32_t s = 1; s <= SAVE_SLOT_COUNT; ++s)
        if (const uint32_t at = TableEntry(old.data(), s); at != 0) order.emplace_back(at, s);
      std::sort(order.begin(), order.end());
      for (const auto& [at, slot] : order) {
        if (!s_save.mStaged[slot - 1].empty()) {
          putStaged(slot);
        } else if (EntryReadable(at, old.data() + at, old.size())) {
          // Under the slot number its table names: the slot a load finds it by.
          put(slot, old.data() + at + 4, ENTRY_HEADER - 4 + LoadU32(old.data() + at + 8));
        }
      }
    } else {
      // Append: the old image stays as it is, table and count change.
      std::memcpy(header + 8, old.data() + 8, SAVE_DATA_OFFSET - 8);
      image.mPieces.push_back({old.data() + SAVE_DATA_OFFSET, old.size() - SAVE_DATA_OFFSET});
      offset = old.size();
    }
  }
  for (int32_t s = 1; s <= SAVE_SLOT_COUNT; ++s)
    if (!s_save.mStaged[s - 1].empty() && !placed[s - 1]) putStaged(s);
  uint32_t count = 0;
  for (int32_t s = 1; s <= SAVE_SLOT_COUNT; ++s) count += TableEntry(header, s) != 0;
  StoreU32(header + 8, count);
  StoreU32(header + 12, SAVE_SLOT_COUNT);
  image.mSize = offset;
  return 0;
}

int32_t WriteStagedSlots(const std::string& name, const std::string& path) {
  std::vector<uint8_t> old;
  bool exists = false;
  if (!ReadWholeFile(path, old, exists)) {
    ReportWriteFailure(CMD_SAVE_WRITE, name, errno);
    return -1;
  }
  SaveImage image;
  if (MergeStagedSlots(old, exists, image) != 0) return -1;
  if (image.mSize > UINT32_MAX) {
    errno = EFBIG;
  } else {
    if (!exists) CreateSaveFolder(g_Paths.mSaveFolder);
    if (ReplaceFile(path, image.mPieces)) {
      FreeStagedSlots(-1);
      return 0;
    }
  }
  // Nothing was written: the slots stay staged for another try.
  ReportWriteFailure(CMD_SAVE_WRITE, name, errno);
  return -1;
}

// ---- loading ----

// Where a load reads from: the save file, or an image in memory.
struct SaveSource {
  const PlatformFile* mFile = nullptr;
  std::span<const uint8_t> mImage;
  uint64_t mLength = 0;
  bool ReadAt(uint64_t offset, void* out, size_t n) const {
    if (mFile) return PlatformReadAt(*mFile, offset, out, n);
    if (offset > mImage.size() || n > mImage.size() - offset) return false;
    std::memcpy(out, mImage.data() + offset, n);
    return true;
  }
};

// One stored entry: its kind, compressed bytes and the payload size the
// entry states.
struct StoredEntry {
  uint8_t mKind = 0;
  std::vector<uint8_t> mCompressed;
  uint32_t mPayloadSize = 0;
};

int32_t LoadMemoryError() {
  ShowMessageBox("", SjisText("[Load]メモリ不足エラーです。"));
  return -1;
}

// Reads slot's entry. A variable entry is read only as far as a variable
// payload can be; an entry of the kind the target refuses is not read at all
// (the target reports it). 0, or -1 after a report.
int32_t ReadSlotEntry(const SaveSource& in, int64_t slot, bool intoLayer, StoredEntry& entry) {
  s_save.mInflatedBytes = 0;
  uint8_t head[8];
  if (!in.ReadAt(0, head, 4) || std::memcmp(head, SAVE_FILE_MAGIC, 4) != 0) {
    ReportErrorAtLine(ERR_BAD_MAGIC, 1);
    return -1;
  }
  if (!in.ReadAt(4, head, 4) || LoadU32(head) != SAVE_DATA_VERSION) {
    ReportErrorAtLine(ERR_BAD_VERSION, 1);
    return -1;
  }
  // Slots outside 1..1024 are empty rather than a read outside the table.
  uint32_t offset = 0;
  if (slot >= 1 && slot <= SAVE_SLOT_COUNT && in.ReadAt(12 + 4 * static_cast<uint64_t>(slot), head, 4))
    offset = LoadU32(head);
  if (offset == 0) {
    ReportErrorAtLineF(ERR_EMPTY_SLOT, 1, CommandName(CMD_SAVE_LOAD), ArgName(CMD_SAVE_LOAD, 1));
    return -1;
  }
  uint8_t fields[ENTRY_HEADER];
  if (offset < SAVE_DATA_OFFSET || !in.ReadAt(offset, fields, sizeof fields) ||
      !EntryReadable(offset, fields, in.mLength))
    return ReportSaveLoadError();
  entry.mKind = fields[4];
  const uint32_t c = LoadU32(fields + 8);
  entry.mPayloadSize = LoadU32(fields + 12);
  if (entry.mKind == (intoLayer ? SAVE_KIND_VARIABLE : SAVE_KIND_LAYER)) return 0;
  if (!intoLayer && c > compressBound(MAX_VARIABLE_PAYLOAD)) return ReportSaveLoadError();
  try {
    entry.mCompressed.resize(c);
  } catch (const std::bad_alloc&) {
    return LoadMemoryError();
  }
  if (c > 0 && !in.ReadAt(offset + ENTRY_HEADER, entry.mCompressed.data(), c)) return ReportSaveLoadError();
  return 0;
}

// Inflates an entry piece by piece into buffers of the caller's.
struct EntryInflater {
  z_stream mStream{};
  bool mOpen = false;
  explicit EntryInflater(const StoredEntry& entry) {
    mStream.next_in = const_cast<Bytef*>(entry.mCompressed.data());
    mStream.avail_in = static_cast<uInt>(entry.mCompressed.size());
    mOpen = inflateInit(&mStream) == Z_OK;
  }
  ~EntryInflater() {
    s_save.mInflatedBytes = mStream.total_out;
    if (mOpen) inflateEnd(&mStream);
  }
  // Fills out with exactly n bytes; last: they must end the stream.
  bool Fill(uint8_t* out, size_t n, bool last) {
    if (!mOpen) return false;
    mStream.next_out = out;
    mStream.avail_out = static_cast<uInt>(n);
    int z = Z_OK;
    while (mStream.avail_out > 0 && z == Z_OK) z = inflate(&mStream, Z_NO_FLUSH);
    if (mStream.avail_out != 0) return false;
    if (!last) return z == Z_OK || z == Z_STREAM_END;
    if (z != Z_STREAM_END) z = inflate(&mStream, Z_FINISH);
    return z == Z_STREAM_END;
  }
};

bool FillFromInflater(void* inflater, uint8_t* out, size_t n, bool last) {
  return static_cast<EntryInflater*>(inflater)->Fill(out, n, last);
}

// The layers code reads the payload; the new layer replaces the old one only
// once the whole entry has proved sound.
int32_t LoadLayerEntry(const StoredEntry& entry, const char* path) {
  if (entry.mKind == SAVE_KIND_VARIABLE) {
    ReportErrorAtLine(ERR_VARIABLE_INTO_LAYER, 1);
    return -1;
  }
  EntryInflater inflater(entry);
  SavePayloadReader in{entry.mPayloadSize, &FillFromInflater, &inflater};
  return CallSlot(g_RuntimeSeams.mLoadSaveLayerPayload, -1, in, path);
}

int DeclaringCommand(uint8_t type) {
  switch (type) {
    case VAR_TYPE_INT: return CMD_DECLARE_INT;
    case VAR_TYPE_REAL: return CMD_DECLARE_REAL;
    default: return CMD_DECLARE_STRING;
  }
}

int32_t BadEntry() {
  ReportErrorAtLine(ERR_BAD_DATA, 1);
  return -1;
}

// The head of the payload (type, shape and value byte count) is inflated and
// checked first: it bounds the rest by the value byte limit and by what the
// target can take, before anything more is inflated or allocated.
int32_t LoadVariableEntry(const StoredEntry& entry, int32_t var, bool whole, int32_t element) {
  if (entry.mKind == SAVE_KIND_LAYER) {
    ReportErrorAtLine(ERR_LAYER_INTO_VARIABLE, 1);
    return -1;
  }
  const uint32_t r = entry.mPayloadSize;
  EntryInflater inflater(entry);
  uint8_t head[MAX_VARIABLE_HEAD];
  const uint32_t headBytes = r < MAX_VARIABLE_HEAD ? r : MAX_VARIABLE_HEAD;
  if (!inflater.Fill(head, headBytes, headBytes == r)) return ReportSaveLoadError();
  VariableRecord* v = FindVariable(var);
  if (!v) return 0;
  ByteReader in(head, headBytes);
  const uint32_t type = in.U32();
  if (in.Failed() || type < VAR_TYPE_INT || type > VAR_TYPE_STRING) return BadEntry();
  if (type != v->mType) {
    ReportErrorAtLineF(ERR_TYPE_MISMATCH, 1, CommandName(CMD_SAVE_LOAD), CommandName(DeclaringCommand(v->mType)));
    return -1;
  }
  const uint32_t d = in.U32();
  if (in.Failed() || d > MAX_VARIABLE_DIMENSIONS) return BadEntry();
  int32_t dims[MAX_VARIABLE_DIMENSIONS] = {};
  for (uint32_t i = 0; i < d; ++i) dims[i] = in.I32();
  const uint32_t valueBytes = in.U32();
  if (in.Failed()) return BadEntry();
  if (valueBytes > SAVE_MAX_VALUE_BYTES) {
    ReportErrorAtLine(ERR_TOO_MANY_BYTES, 1);
    return -1;
  }
  if (whole) {
    if (static_cast<int32_t>(d) != v->mDimensionCount) {
      ReportErrorAtLine(ERR_DIMENSION_COUNT, 1);
      return -1;
    }
    for (uint32_t i = 0; i < d; ++i) {
      if (dims[i] != v->mDimensions[i]) {
        ReportErrorAtLine(ERR_DIMENSION_SIZE, 1);
        return -1;
      }
    }
  } else if (d != 0) {
    ReportErrorAtLine(ERR_DIMENSION_COUNT, 1);
    return -1;
  }
  const int64_t first = whole ? 0 : element;
  const int64_t count = whole ? v->mElementCount : 1;
  // Numbers fill the target exactly; every text has at least its length.
  const uint64_t fits = static_cast<uint64_t>(count) * (type == VAR_TYPE_STRING ? 4 : 8);
  if (valueBytes != r - in.Position() || (type == VAR_TYPE_STRING ? valueBytes < fits : valueBytes != fits))
    return BadEntry();
  std::vector<uint8_t> values;
  try {
    values.resize(valueBytes);
  } catch (const std::bad_alloc&) {
    return LoadMemoryError();
  }
  const size_t already = headBytes - in.Position();
  if (already > 0) std::memcpy(values.data(), in.Here(), already);
  if (valueBytes > already && !inflater.Fill(values.data() + already, valueBytes - already, true))
    return ReportSaveLoadError();
  in = ByteReader(values.data(), values.size());
  if (type != VAR_TYPE_STRING) {
    for (int64_t e = 0; e < count; ++e) {
      const uint64_t bits = in.U64();
      if (!VariableElementInRange(v, first + e)) continue;
      if (type == VAR_TYPE_INT) {
        v->mInts[first + e] = static_cast<int64_t>(bits);
      } else {
        std::memcpy(&v->mReals[first + e], &bits, 8);
      }
    }
    return 0;
  }
  // Texts are checked whole before any element changes.
  ByteReader check = in;
  for (int64_t e = 0; e < count; ++e)
    if (!check.Skip(check.U32()) || check.Failed()) return BadEntry();
  if (check.Remaining() != 0) return BadEntry();
  for (int64_t e = 0; e < count; ++e) {
    const uint32_t n = in.U32();
    const char* text = reinterpret_cast<const char*>(in.Here());
    in.Skip(n);
    // Whole, as saved: a variable's text may be longer than the 4095 bytes
    // of an argument (a task's state text is), and a cut one would be lost.
    if (SetStringValue(var, static_cast<int32_t>(first + e), text, n) < 0 && !whole) return 0;
  }
  return 0;
}

}  // namespace

void RemoveStaleSaveTemporaries() { PlatformRemoveStaleReplacements(g_Paths.mSaveFolder, SAVE_FILE_SUFFIX); }

int32_t ReportSaveLoadError() {
  ShowMessageBox("", "Load Error.");
  return -1;
}

void FreeStagedSlots(int32_t index) {
  if (index == -1) {
    for (std::vector<uint8_t>& staged : s_save.mStaged) std::vector<uint8_t>().swap(staged);
    return;
  }
  if (index >= 0 && index < SAVE_SLOT_COUNT) std::vector<uint8_t>().swap(s_save.mStaged[index]);
}

uint32_t StagedSlotLength(int32_t slot) {
  return (slot >= 1 && slot <= SAVE_SLOT_COUNT) ? static_cast<uint32_t>(s_save.mStaged[slot - 1].size()) : 0;
}

void SetSaveWriteFailure(int32_t n) { s_save.mFailWriteAt = n > 0 ? n : 0; }

int32_t CmdSaveWrite() {
  if (EvalCommandArgs(CMD_SAVE_WRITE) < 0) return -1;
  std::string name;
  std::string path;
  if (ArgPresent(0) && !SaveFilePath(CMD_SAVE_WRITE, name, path)) return -1;
  if (ArgPresent(1)) {
    const int64_t slot = ArgInt(1);
    if (slot < 1 || slot > SAVE_SLOT_COUNT) {
      ReportErrorAtLine(ERR_BAD_DATA, 1);
      return -1;
    }
    if (!s_save.mStaged[slot - 1].empty()) {
      ReportErrorAtLineF(ERR_ALREADY_STAGED, 1, CommandName(CMD_SAVE_WRITE), ArgName(CMD_SAVE_WRITE, 1), slot);
      return -1;
    }
    const NamedNode* layer = nullptr;
    if (ArgPresent(3)) {
      char layerPath[NODE_PATH_BUFFER] = {};
      layer = FindSaveLayer(CMD_SAVE_WRITE, layerPath);
      if (!layer) return -1;
    }
    if (layer || ArgPresent(2)) {
      const uint8_t argSlot = ArgPresent(2) ? g_ArgSlotById[2] : 0;
      const int32_t var = argSlot ? g_ArgVarIndex[argSlot] : 0;
      const bool whole = argSlot && g_ArgIsReference[argSlot];
      const int32_t element = argSlot ? g_ArgElementIndex[argSlot] : 0;
      if (StageSaveEntry(static_cast<int32_t>(slot), layer, var, whole, element) != 0) return -1;
    }
  }
  if (!ArgPresent(0)) return 0;
  return WriteStagedSlots(name, path);
}

int32_t CmdSaveLoad() {
  if (EvalCommandArgs(CMD_SAVE_LOAD) < 0) return -1;
  std::string name;
  std::string path;
  if (!SaveFilePath(CMD_SAVE_LOAD, name, path)) return -1;
  char layerPath[NODE_PATH_BUFFER] = {};
  if (ArgPresent(3) && !FindSaveLayer(CMD_SAVE_LOAD, layerPath)) return -1;
  StoredEntry entry;
  {
    PlatformFile file = PlatformOpenRead(path);
    SaveSource source;
    source.mFile = &file;
    if (!file.IsOpen() || !PlatformFileLength(file, source.mLength)) {
      ReportErrorAtLineF(ERR_CANNOT_OPEN, 1, CommandName(CMD_SAVE_LOAD), ArgName(CMD_SAVE_LOAD, 0), name);
      return -1;
    }
    if (ReadSlotEntry(source, ArgInt(1), ArgPresent(3), entry) != 0) return -1;
  }
  if (ArgPresent(3)) return LoadLayerEntry(entry, layerPath);
  if (!ArgPresent(2)) return 0;
  const uint8_t argSlot = g_ArgSlotById[2];
  return LoadVariableEntry(entry, g_ArgVarIndex[argSlot], g_ArgIsReference[argSlot] != 0,
                             g_ArgElementIndex[argSlot]);
}

int32_t LoadSaveSlotFromImage(std::span<const uint8_t> image, int64_t slot, int32_t var, bool whole,
                              int32_t element) {
  SaveSource source;
  source.mImage = image;
  source.mLength = image.size();
  StoredEntry entry;
  if (ReadSlotEntry(source, slot, false, entry) != 0) return -1;
  return LoadVariableEntry(entry, var, whole, element);
}

int32_t LoadSaveLayerFromImage(std::span<const uint8_t> image, int64_t slot, const char* path) {
  SaveSource source;
  source.mImage = image;
  source.mLength = image.size();
  StoredEntry entry;
  if (ReadSlotEntry(source, slot, true, entry) != 0) return -1;
  return LoadLayerEntry(entry, path);
}

uint64_t SaveLoadInflatedBytes() { return s_save.mInflatedBytes; }

int32_t StageSaveVariable(int32_t slot, int32_t var, bool whole, int32_t element) {
  if (slot < 1 || slot > SAVE_SLOT_COUNT || !s_save.mStaged[slot - 1].empty()) return -1;
  return StageSaveEntry(slot, nullptr, var, whole, element);
}

int32_t MergeStagedSlotsIntoImage(std::span<const uint8_t> old, bool exists, std::vector<uint8_t>& out) {
  SaveImage image;
  if (MergeStagedSlots(old, exists, image) != 0) return -1;
  out.clear();
  for (const Piece& piece : image.mPieces) out.insert(out.end(), piece.mData, piece.mData + piece.mSize);
  FreeStagedSlots(-1);
  return 0;
}

int32_t CmdSaveDiscard() {
  FreeStagedSlots(-1);
  return 0;
}

void BindSaveCommands() {
  BindCommandHandler(CMD_SAVE_WRITE, CmdSaveWrite);
  BindCommandHandler(CMD_SAVE_LOAD, CmdSaveLoad);
  BindCommandHandler(CMD_SAVE_DISCARD, CmdSaveDiscard);
}

}  // namespace orv
