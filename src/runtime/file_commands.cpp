/*
 * Carries out three script commands, each of which first evaluates its arguments with
 * EvalCommandArgs and then reads them by argument id. The file-operation command preloads media,
 * saves a layer image, creates folders, copies, removes and opens files, in that fixed order. The
 * file-info command writes existence, size or an associated program path into an argument element.
 * The registry command splits a key into root and subkey and stores the read text.
 * BindFileCommands registers all three handlers.
 */
#include "runtime/file_commands.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/sjis.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "runtime/args.h"
#include "runtime/command_table.h"
#include "runtime/errors.h"
#include "runtime/file_search.h"
#include "runtime/runtime_seams.h"
#include "runtime/slot_call.h"
#include "runtime/tree.h"
#include "runtime/utility_commands.h"
#include "runtime/variables.h"

namespace orv {

namespace {


// Folder paths are cut to what a 264-byte path buffer holds.
constexpr size_t FOLDER_PATH_MAX = 263;
// The associated program's path, as its 264-byte buffer holds it.
constexpr size_t PROGRAM_PATH_MAX = 263;
constexpr size_t REGISTRY_TEXT_BYTES = 1024;


// Lower case and '\' separators, as file arguments are compared.
std::string FileArg(int id) {
  std::string text = ArgString(id);
  SjisAsciiLowerInPlace(text.data(), text.size());
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// The element's variable type, or 0 for an element that does not exist.
uint8_t ElementType(const ArgElementRef& out) {
  const VariableRecord* v = FindVariable(out.mVar);
  return v != nullptr ? v->mType : 0;
}

bool FolderExists(const std::string& name) {
  PlatformStatInfo info;
  return PlatformStat(name, info) && info.mIsFolder;
}

// ---- command 21's steps ----

void Preload(int id, int32_t kind, const std::string& name) {
  // The argument holds a bank number from 1 to PRELOAD_BANK_COUNT, so bank 1 uses cache index 0;
  // any other number is ignored. The last argument passes whether the bank already holds
  // PRELOAD_SLOT_COUNT entries.
  if (!ArgPresent(id) || name.empty()) return;
  const int64_t bank = ArgInt(id);
  if (bank < 1 || bank > PRELOAD_BANK_COUNT) return;
  std::string buffer = name;
  const int32_t count = g_PreloadCache[bank - 1].mCount;
  AddToPreloadCache(static_cast<int32_t>(bank - 1), count, buffer.data(), kind, count >= PRELOAD_SLOT_COUNT);
}

// Without its final separator, which the platform's paths do not want.
std::string_view FolderPath(const std::string& folder) {
  // A trailing 0x5C byte is dropped only when cutting one byte lands on a character boundary. For
  // "a\" (2 bytes) the fit to 1 returns 1 and the separator goes; when that byte is the second
  // half of a double-byte character, the fit returns less and the path is kept whole.
  std::string_view view = folder;
  if (!view.empty() && view.back() == '\\' && SjisFitLength(view.data(), view.size(), view.size() - 1) == view.size() - 1)
    view.remove_suffix(1);
  return view;
}

// ---- command 22's answers ----

enum NameKind { NAME_NONE, NAME_FOLDER, NAME_FILE, NAME_IMAGE, NAME_SOUND };

bool ExistsWithSuffixes(const std::string& name, std::initializer_list<const char*> suffixes) {
  // The bare name is tried first, then each suffix in the listed order; the first hit answers
  // true.
  if (FileExistsAnySource(name.c_str(), false)) return true;
  for (const char* suffix : suffixes) {
    if (FileExistsAnySource((name + suffix).c_str(), false)) return true;
  }
  return false;
}

}  // namespace

void CreateDirectoryPath(const char* path) {
  std::string_view text(path);
  // The path is cut at 263 bytes on a character boundary.
  text = text.substr(0, SjisFitLength(text.data(), text.size(), FOLDER_PATH_MAX));
  // Stepping by character length keeps a 0x5C trail byte from being taken as a separator.
  for (size_t i = 0; i < text.size(); i += SjisCharLength(text.data() + i, text.size() - i)) {
    // Each prefix before a '\' is created, and i > 0 skips a leading separator. The last component
    // is made only when the path ends in '\', which is why the file-operation command appends one.
    if (text[i] == '\\' && i > 0) PlatformMakeFolder(text.substr(0, i));
  }
}

bool FileExistsAnySource(const char* name, bool folderWanted) {
  if (folderWanted) return FolderExists(name);
  // A name longer than MAX_SEARCH_PATH reads as missing, without any search.
  if (std::strlen(name) > static_cast<size_t>(MAX_SEARCH_PATH)) return false;
  FoundFile found;
  return LocateFile(found, name, 0) > 0;
}

int32_t ReadRegistryValue(const char* root, const char* subKey, const char* valueName, char* buffer, size_t size) {
  // With size 0 there is no room for the zero byte.
  if (size == 0) return -1;
  std::string text;
  if (!PlatformReadRegistryValue(root, subKey, valueName, text)) return -1;
  // The text always ends within the buffer.
  const size_t length = SjisFitLength(text.data(), text.size(), size - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = 0;
  return 0;
}

int32_t CmdFileOperation() {
  // A failed argument evaluation ends the command with -1, before any file is touched.
  if (EvalCommandArgs(CMD_FILE_OPERATION) != 0) return -1;
  const std::string source = FileArg(0);
  const std::string destination = FileArg(1);
  std::string folder = FileArg(2);
  // FolderPath leaves the size unchanged only when there is no trailing separator, so exactly one
  // '\' is added.
  if (!folder.empty() && FolderPath(folder).size() == folder.size()) folder += '\\';
  const std::string parameters = ArgString(8);

  Preload(15, MEDIA_KIND_IMAGE, source);
  Preload(16, MEDIA_KIND_SOUND, source);
  // A failing save returns -1 before any folder, copy, remove or open step runs.
  if (ArgPresent(10) && CallSlot(g_RuntimeSeams.mSaveLayerImage, -1, source) != 0) return -1;
  if (ArgPresent(3) && !folder.empty()) CreateDirectoryPath(folder.c_str());
  if (ArgPresent(4) && !source.empty() && !destination.empty()) PlatformCopyFile(source, destination);
  if (ArgPresent(5)) {
    if (!source.empty()) PlatformRemoveFile(source);
    if (!folder.empty()) PlatformRemoveFolder(FolderPath(folder));
  }
  if (ArgPresent(6)) {
    // Argument 6 opens without waiting and takes precedence over argument 7.
    if (!source.empty()) PlatformOpenFile(source, parameters, false);
  } else if (ArgPresent(7) && !source.empty()) {
    // The script waits for the program, as the command promises.
    PlatformOpenFile(source, parameters, true);
  }
  return 0;
}

int32_t CmdFileInfo() {
  if (EvalCommandArgs(CMD_FILE_INFO) != 0) return -1;
  NameKind kind = NAME_NONE;
  int nameId = -1;
  // The last present id among 0 to 3 sets the kind; with ids 1 and 3 both present the kind is
  // NAME_SOUND.
  for (int id = 0; id <= 3; ++id) {
    if (ArgPresent(id)) {
      kind = static_cast<NameKind>(NAME_FOLDER + id);
      nameId = id;
    }
  }
  const std::string name = nameId >= 0 ? FileArg(nameId) : std::string();
  const ArgElementRef out = ArgElement(7);
  // Only the first present of arguments 4, 5 and 6 is answered.
  if (ArgPresent(4)) {
    bool exists = false;
    switch (kind) {
      case NAME_FOLDER: exists = FileExistsAnySource(name.c_str(), true); break;
      case NAME_FILE: exists = FileExistsAnySource(name.c_str(), false); break;
      case NAME_IMAGE: exists = ExistsWithSuffixes(name, {".bmp", ".png", ".jpg", ".gif", ".psd"}); break;
      case NAME_SOUND: exists = ExistsWithSuffixes(name, {".ogg", ".wav"}); break;
      default: break;
    }
    return StoreNumberAnswer(out, exists ? 1 : 0);
  }
  if (ArgPresent(5)) {
    PlatformStatInfo info;
    uint64_t size = 0;
    // The size stays 0 for folders, missing files and every kind other than NAME_FILE.
    if (kind == NAME_FILE && PlatformStat(name, info) && !info.mIsFolder) size = info.mSize;
    return StoreNumberAnswer(out, static_cast<int64_t>(size));
  }
  if (ArgPresent(6)) {
    std::string program;
    if (kind != NAME_FOLDER && kind != NAME_NONE) {
      program = PlatformFindExecutable(Utf8ToCp932(PlatformHostPath(name)), Starter::GAME);
      // The path is cut at 263 bytes on a character boundary, then its trailing spaces are
      // trimmed.
      program.resize(SjisFitLength(program.data(), program.size(), PROGRAM_PATH_MAX));
      while (!program.empty() && program.back() == ' ') program.pop_back();
    }
    // A non-string element receives 0 in place of the path.
    if (ElementType(out) == VAR_TYPE_STRING) {
      SetStringElement(out.mVar, out.mElement, program.c_str());
    } else {
      SetIntElement(out.mVar, out.mElement, 0);
    }
  }
  return 0;
}

int32_t CmdRegistryRead() {
  if (EvalCommandArgs(CMD_REGISTRY_READ) != 0) return -1;
  std::string key = ArgString(0);
  std::replace(key.begin(), key.end(), '/', '\\');
  static const char* const ROOTS[] = {"HKEY_CLASSES_ROOT",     "HKEY_CURRENT_USER",   "HKEY_LOCAL_MACHINE",
                                      "HKEY_USERS",            "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG",
                                      "HKEY_DYN_DATA"};
  const char* root = nullptr;
  std::string subKey;
  for (const char* candidate : ROOTS) {
    const std::string prefix = std::string(candidate) + "\\";
    // The comparison is case-sensitive and needs the root followed by '\'; a bare root or any
    // other key leaves root null.
    if (key.compare(0, prefix.size(), prefix) == 0) {
      root = candidate;
      subKey = key.substr(prefix.size());
      break;
    }
  }
  const ArgElementRef out = ArgElement(2);
  // An unknown root or an absent output element leaves everything unchanged.
  if (root == nullptr || out.mVar < 0) return 0;
  char text[REGISTRY_TEXT_BYTES] = {};
  const bool found = ReadRegistryValue(root, subKey.c_str(), ArgString(1), text, sizeof text) == 0;
  const uint8_t type = ElementType(out);
  // A value that is found is stored only into a string element, so a numeric element keeps its old
  // value. A value that is not found clears a string element and sets a numeric one to 0, while a
  // nonexistent element (type 0) is left alone.
  if (found) {
    if (type == VAR_TYPE_STRING) SetStringElement(out.mVar, out.mElement, text);
  } else if (type == VAR_TYPE_STRING) {
    SetStringElement(out.mVar, out.mElement, "");
  } else if (type != 0) {
    SetIntElement(out.mVar, out.mElement, 0);
  }
  return 0;
}

void BindFileCommands() {
  BindCommandHandler(CMD_FILE_OPERATION, &CmdFileOperation);
  BindCommandHandler(CMD_FILE_INFO, &CmdFileInfo);
  BindCommandHandler(CMD_REGISTRY_READ, &CmdRegistryRead);
}

}  // namespace orv
