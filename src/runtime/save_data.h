#pragma once
// Save-data files (".sd" in the save folder): up to 1024 numbered slots,
// each one zlib-compressed variable, element or layer. Command 75 stages
// slots and writes them, command 46 loads one back, command 76 discards the
// staged ones.
// The staged slots and the test seams belong to the thread that runs frames
// (the main thread, or the script thread in script-thread mode), whose task
// passes run the save commands under g_FrameLock; the shutdown frees the
// staged slots on the main thread once that thread has ended. They are one
// record in save_data.cpp, whose member defaults are the start values and
// the reset's.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orv {

constexpr char SAVE_FILE_MAGIC[4] = {'O', 'V', 'S', 'D'};
constexpr uint32_t SAVE_DATA_VERSION = 480;
constexpr int32_t SAVE_SLOT_COUNT = 1024;
constexpr uint32_t SAVE_TABLE_OFFSET = 16;
constexpr uint32_t SAVE_DATA_OFFSET = 4112;
constexpr uint8_t SAVE_KIND_VARIABLE = 0;
constexpr uint8_t SAVE_KIND_LAYER = 1;
constexpr uint32_t SAVE_MAX_VALUE_BYTES = 40000000;
constexpr size_t SAVE_NAME_LIMIT = 32;

int32_t CmdSaveWrite();
int32_t CmdSaveLoad();
int32_t CmdSaveDiscard();
// Binds commands 75, 46 and 76 (engine set-up).
void BindSaveCommands();

// A stored entry's payload as its reader sees it: mSize bytes, inflated
// piece by piece into the reader's own buffers. A layer entry's payload is
// read by the layers code, through g_RuntimeSeams.
struct SavePayloadReader {
  uint32_t mSize = 0;  // as the entry states it
  bool (*mFill)(void* context, uint8_t* out, size_t n, bool last) = nullptr;
  void* mContext = nullptr;
  // Fills out with exactly n bytes; last: they must end the payload.
  bool Fill(uint8_t* out, size_t n, bool last) { return mFill(mContext, out, n, last); }
};
// The box of a load whose entry cannot be read ("Load Error."). -1.
int32_t ReportSaveLoadError();

// Frees the staged buffer of slot index + 1 (index 0 to 1023), or of every
// slot for -1.
void FreeStagedSlots(int32_t index);
// At start: removes the temporary save files an engine that ended in the
// middle of a save left in the save folder (none that another engine is
// still writing).
void RemoveStaleSaveTemporaries();
// The staged length of slot 1..1024 (0: not staged); for tests.
uint32_t StagedSlotLength(int32_t slot);

// A load's checks over a file image in memory (the fuzz target): slot's
// entry into variable var, whole or one element. 0, or -1 after a report.
int32_t LoadSaveSlotFromImage(std::span<const uint8_t> image, int64_t slot, int32_t var, bool whole,
                              int32_t element);

// A layer load's checks over a file image in memory: slot's entry into the
// layer at path (in the layer tree). 0, or -1 after a report.
int32_t LoadSaveLayerFromImage(std::span<const uint8_t> image, int64_t slot, const char* path);
// The payload bytes the last load inflated (tests and fuzzing hold it to the
// bound a valid payload and the target set).
uint64_t SaveLoadInflatedBytes();

// A write's merge over images in memory (the fuzz target): stages a variable
// (whole or one element) into slot, then merges the staged slots into the old
// file image (exists false: no file) as a write would, freeing them. 0, or -1
// after a report (out unchanged).
int32_t StageSaveVariable(int32_t slot, int32_t var, bool whole, int32_t element);
int32_t MergeStagedSlotsIntoImage(std::span<const uint8_t> old, bool exists, std::vector<uint8_t>& out);

// Test seam: when n > 0, the n-th write of save data from now fails as a
// full disk would (ENOSPC). 0 turns it off.
void SetSaveWriteFailure(int32_t n);

}  // namespace orv
