// Development mode's bridge to the script compiler tool: the tool is
// started, compiles, and hands its files over through two shared blocks;
// the engine polls the control block and the tool's process.
#include "runtime/compiler_bridge.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "common/bytes.h"
#include "common/engine_paths.h"
#include "common/engine_state.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/ipc.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/text.h"
#include "runtime/compiled_data.h"
#include "runtime/errors.h"
#include "runtime/file_search.h"
#include "runtime/runtime_seams.h"
#include "runtime/slot_call.h"

namespace orv {

namespace {

// The copy of the transfer block that the hand-over table points into.
std::vector<uint8_t> s_handoverBlock;

void ResetCompilerBridge() {
  g_HandoverFiles.clear();
  s_handoverBlock.clear();
  s_handoverBlock.shrink_to_fit();
}
EngineResetRegistrar s_reset(&ResetCompilerBridge);

// A word of a block the other process writes while we read.
uint32_t LoadSharedWord(const uint8_t* block, size_t offset) {
  std::atomic_ref<const uint32_t> word(*reinterpret_cast<const uint32_t*>(block + offset));
  const uint32_t raw = word.load(std::memory_order_acquire);
  uint8_t bytes[4];
  std::memcpy(bytes, &raw, sizeof bytes);
  return LoadU32(bytes);
}

void StoreSharedWord(uint8_t* block, size_t offset, uint32_t value) {
  uint8_t bytes[4];
  StoreU32(bytes, value);
  uint32_t raw = 0;
  std::memcpy(&raw, bytes, sizeof raw);
  std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(block + offset)).store(raw, std::memory_order_release);
}

// One record at offset at: the end of the record, or 0 when it runs past
// the block or its name is not zero-ended.
size_t RecordEnd(const uint8_t* block, size_t size, size_t at, HandoverFile* out) {
  if (at > size || size - at < 4) return 0;
  const uint32_t nameLength = LoadU32(block + at);
  at += 4;
  if (nameLength < 1 || nameLength > size - at || block[at + nameLength - 1] != 0) return 0;
  const size_t nameAt = at;
  at += nameLength;
  if (size - at < 4) return 0;
  const uint32_t dataSize = LoadU32(block + at);
  at += 4;
  if (dataSize > size - at) return 0;
  if (out != nullptr) *out = {reinterpret_cast<const char*>(block + nameAt), dataSize, block + at};
  return at + dataSize;
}

void ShowTransferFailure() { ShowMessageBox("", SjisText("ORVANEコンパイラとデータ通信が出来ませんでした。")); }

// The folder the tool left in the control block, when it moved it: at most
// COMPILER_FOLDER_LIMIT bytes up to the first zero. Empty when the field
// still holds what the engine wrote (or nothing).
std::string MovedFolder(const uint8_t* field, const std::string& written) {
  if (std::memcmp(field, written.c_str(), written.size() + 1) == 0) return {};
  size_t length = 0;
  while (length < COMPILER_FOLDER_LIMIT && field[length] != 0) ++length;
  return std::string(reinterpret_cast<const char*>(field), length);
}

// Makes the tool's folder the game folder and the current folder. A folder
// that cannot be entered leaves both where they were, so that the engine
// never reads its files from one folder and hands another to programs.
void MoveGameFolder(const std::string& folder) {
  std::string host = folder;
  if (host[0] != '/') host = PlatformGameFolder() + "/" + host;
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  if (chdir(host.c_str()) != 0) {
    std::fprintf(stderr, "orvane: the compiler named the game folder %s, which cannot be entered; the game stays in %s\n",
                 host.c_str(), PlatformGameFolder().c_str());
    std::fflush(stderr);
    return;
  }
  PlatformSetGameFolder(host);
  PlatformForgetFolderListings();
  std::string engine = EnginePathOf(host);
  if (engine.empty() || engine.back() != '\\') engine += '\\';
  g_Paths.mGameFolder = engine;
}

}  // namespace

size_t MeasureHandoverRecords(const uint8_t* block, size_t size, uint32_t count) {
  size_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t end = RecordEnd(block, size, at, nullptr);
    if (end == 0) break;
    at = end;
  }
  return at;
}

size_t BuildHandoverTable(std::vector<uint8_t> block, uint32_t count) {
  g_HandoverFiles.clear();
  s_handoverBlock = std::move(block);
  const uint8_t* data = s_handoverBlock.data();
  const size_t size = s_handoverBlock.size();
  size_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    HandoverFile file;
    const size_t end = RecordEnd(data, size, at, &file);
    if (end == 0) break;
    g_HandoverFiles.push_back(file);
    at = end;
  }
  return g_HandoverFiles.size();
}

bool FindCompilerTool(std::string& hostPath) {
  std::string path = COMPILER_TOOL_PATH;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (PlatformResolvePath(path, hostPath) && PlatformOpenReadHost(hostPath).IsOpen()) return true;
    path.resize(path.size() - 4);  // without ".exe"
  }
  return false;
}

int32_t RunScriptCompiler() {
  std::string tool;
  if (!FindCompilerTool(tool)) {
    g_DialogCaption = "License Information";
    ReportError(LICENSE_NOTICE_CODE, 1);
    return 1;
  }

  // Held until the end, so that two engines starting at once take turns.
  PlatformSharedMemory control;
  if (!control.Create(COMPILER_CONTROL_BLOCK_NAME, COMPILER_CONTROL_BLOCK_SIZE, true)) {
    ShowTransferFailure();
    return -1;
  }
  uint8_t* block = control.Data();
  const std::string gameFolder = PlatformGameFolder();
  const std::string written = gameFolder == "/" ? gameFolder : gameFolder + "/";
  // The folder is the tool's only way to find the game: one that does not
  // fit whole is no folder at all.
  if (written.size() + 1 > COMPILER_FOLDER_FIELD_SIZE) {
    control.Release();
    ShowTransferFailure();
    return -1;
  }
  StoreU32(block + COMPILER_VERSION_OFFSET, static_cast<uint32_t>(DATA_VERSION));
  std::memcpy(block + COMPILER_FOLDER_OFFSET, written.c_str(), written.size() + 1);

  PlatformChildProcess process;
  if (!process.Start(tool, {tool, COMPILER_TOOL_ARGUMENT}, gameFolder)) {
    // Another engine waiting for its turn need not wait for the box.
    control.Release();
    ShowMessageBox("", SjisText("ORVANEコンパイラを起動できませんでした。"));
    return 1;
  }
  PlatformSleep(COMPILER_POLL_MS);
  CallSlot(g_RuntimeSeams.mInitEngineTables);

  for (;;) {
    // A tool that ends without ready has said why itself.
    if (process.HasEnded()) return 1;
    if (control.ReadableSize() < COMPILER_CONTROL_BLOCK_SIZE || PlatformEndSignalled()) return 1;
    if (LoadSharedWord(block, COMPILER_READY_OFFSET) == 1) break;
    PlatformSleep(COMPILER_POLL_MS);
  }
  const uint32_t count = LoadSharedWord(block, COMPILER_FILE_COUNT_OFFSET);
  uint32_t size = LoadSharedWord(block, COMPILER_TRANSFER_SIZE_OFFSET);
  if (size == 0) size = COMPILER_DEFAULT_TRANSFER_SIZE;
  PlatformSharedMemory transfer;
  if (!transfer.Create(COMPILER_TRANSFER_BLOCK_NAME, size, false)) {
    // Nobody will ever say proceed: the tool is not left waiting for it.
    process.Terminate();
    control.Release();
    ShowTransferFailure();
    return -1;
  }
  StoreSharedWord(block, COMPILER_PROCEED_OFFSET, 1);
  while (!process.HasEnded()) {
    if (PlatformEndSignalled()) return 1;
    PlatformSleep(COMPILER_POLL_MS);
  }

  if (count > 0) {
    // Only what the records cover is copied: the rest of a large block was
    // never written.
    const size_t readable = transfer.ReadableSize();
    const size_t used = MeasureHandoverRecords(transfer.Data(), readable, count);
    std::vector<uint8_t> copy;
    try {
      copy.assign(transfer.Data(), transfer.Data() + used);
    } catch (const std::bad_alloc&) {
      transfer.Release();
      control.Release();
      ShowTransferFailure();
      return -1;
    }
    BuildHandoverTable(std::move(copy), count);
  }
  if (control.ReadableSize() < COMPILER_CONTROL_BLOCK_SIZE) return 1;
  const uint8_t result = block[COMPILER_RESULT_OFFSET];
  const std::string moved = MovedFolder(block + COMPILER_FOLDER_OFFSET, written);
  g_Paths.mGameFolder = g_Paths.mExeFolder;
  if (result != 1) return 1;
  if (!moved.empty()) MoveGameFolder(moved);
  return 0;
}

}  // namespace orv
