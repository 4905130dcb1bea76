#pragma once
// Development mode: when no pack holds the compiled data, the script
// compiler tool compiles the game's scripts at start-up and hands the
// compiled files over through shared memory; they are searched before
// packs and loose files.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orv {

// The tool, below the game folder, and the one argument it is started with.
// Its name is also found without the ".exe" suffix.
constexpr char COMPILER_TOOL_PATH[] = "system\\DIZar\\DIZar.exe";
constexpr char COMPILER_TOOL_ARGUMENT[] = "ov";

// The control block: written by the engine and the tool, little-endian.
constexpr char COMPILER_CONTROL_BLOCK_NAME[] = "ORVANECompilerFileMapObject";
constexpr size_t COMPILER_CONTROL_BLOCK_SIZE = 512;
constexpr size_t COMPILER_READY_OFFSET = 0;          // tool: 1 when the files are ready
constexpr size_t COMPILER_PROCEED_OFFSET = 4;        // engine: 1 once the transfer block exists
constexpr size_t COMPILER_RESULT_OFFSET = 12;        // tool: 1 when the compilation succeeded (one byte)
constexpr size_t COMPILER_FILE_COUNT_OFFSET = 16;    // tool: N
constexpr size_t COMPILER_TRANSFER_SIZE_OFFSET = 20; // tool: T (0 means 16)
constexpr size_t COMPILER_VERSION_OFFSET = 128;      // engine: the data version
constexpr size_t COMPILER_FOLDER_OFFSET = 132;       // engine, tool: the game folder, zero-ended
constexpr size_t COMPILER_FOLDER_FIELD_SIZE = COMPILER_CONTROL_BLOCK_SIZE - COMPILER_FOLDER_OFFSET;
// The most the engine takes of a folder the tool wrote.
constexpr size_t COMPILER_FOLDER_LIMIT = 259;
constexpr uint32_t COMPILER_DEFAULT_TRANSFER_SIZE = 16;
// The transfer block: T bytes of N records (name length L with its zero
// byte, the name, data size S, the data).
constexpr char COMPILER_TRANSFER_BLOCK_NAME[] = "ORVANECompilerFileMapObject2";
// Both sides look at the blocks this often.
constexpr uint32_t COMPILER_POLL_MS = 10;

// Runs the tool and takes over its files. 0 on success (the game folder and
// the current folder may have moved); non-zero fails the start: 1 after the
// licence notice (no tool), a box (the tool cannot start), or silently (the
// tool failed); -1 after a box when the blocks cannot be made.
int32_t RunScriptCompiler();

// The tool's host path below the game folder; false when there is none
// that can be read.
bool FindCompilerTool(std::string& hostPath);

// Builds the hand-over table from a copy of the transfer block, which the
// table keeps for the run. At most count records are taken; the walk stops
// at the block's end and at the first record that does not fit in it or
// whose name is not zero-ended. Returns the records taken.
size_t BuildHandoverTable(std::vector<uint8_t> block, uint32_t count);
// The bytes that the first count well-formed records of a transfer block
// cover (where BuildHandoverTable would stop).
size_t MeasureHandoverRecords(const uint8_t* block, size_t size, uint32_t count);

}  // namespace orv
