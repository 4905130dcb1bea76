#pragma once
// Scripts' file and program commands: file operations (preload, image save,
// folders, copy, delete, open, run and wait), questions about files, and
// registry reads.
#include <cstdint>
#include <string>

namespace orv {

int32_t CmdFileOperation();
int32_t CmdFileInfo();
int32_t CmdRegistryRead();
void BindFileCommands();

// Makes the folder of every prefix of path (an engine path) that ends at a
// '\' (not one that is a double-byte character's trail byte), in order,
// ignoring failures. Paths are cut at 263 bytes.
void CreateDirectoryPath(const char* path);
// With folderWanted: name is an existing folder. Otherwise the file search
// finds name in any source.
bool FileExistsAnySource(const char* name, bool folderWanted);
// The text of a registry value (at most 1023 bytes, cut on a character
// boundary) into buffer (size bytes, zero-ended); 0, or -1 when the key or
// value is missing. root is the root key's name without '\'.
int32_t ReadRegistryValue(const char* root, const char* subKey, const char* valueName, char* buffer, size_t size);

}  // namespace orv
