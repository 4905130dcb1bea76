#pragma once
// Any thread may call these: one lock in fs.cpp guards the folder-listing
// cache, the replacements' record of each folder's temporaries, the
// game-folder and executable-path overrides and the paths worked out from
// them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// Files by engine path. Inside the engine a path is Shift-JIS (CP932) with
// '\' separators (a '/' is accepted as well), relative to the game folder, or
// absolute when it starts with a separator. At this edge each component is
// converted to UTF-8 and matched against the folder's entries without regard
// to ASCII case, since games name "BG\Sub\A.PNG" for a file stored as
// "bg/sub/a.png". Folder listings are cached and re-read only when the
// folder has changed; a big folder's listing is kept current by a watch of
// the folder instead, so writes into it (the engine's or another
// program's) never make it read whole again. No lookup scans a folder.
//
// All routines are safe to call from several threads at once.

// The game folder: the executable's folder, or the folder that the
// environment variable ORVANE_GAME_DIR names. A host path without trailing '/'.
std::string PlatformGameFolder();
// Points the game folder elsewhere (tests, the development-mode bridge).
// An empty path goes back to the default, read again from the environment.
void PlatformSetGameFolder(const std::string& hostPath);

// The running executable's host path (/proc/self/exe). Tests point it at a
// copy of an executable with data appended; an empty path goes back.
std::string PlatformExecutablePath();
void PlatformSetExecutablePath(const std::string& hostPath);

// The size of an executable as built: for an ELF file the end of its last
// header table or segment (normally the section header table at the very
// end), so bytes appended after that are found. 0 when the file cannot be
// read or is no ELF file.
uint64_t PlatformBuiltSizeOf(const std::string& hostPath);
// Same for the running executable (PlatformExecutablePath).
uint64_t PlatformBuiltSize();

// Host path of an engine path: existing components with the spelling found on
// disk, missing ones as given (converted). Use it for files about to be made.
std::string PlatformHostPath(std::string_view enginePath);
// Host path of an existing entry; false when some component does not exist.
bool PlatformResolvePath(std::string_view enginePath, std::string& hostOut);

struct PlatformStatInfo {
  uint64_t mSize = 0;
  bool mIsFile = false;    // a regular file
  bool mIsFolder = false;
  int64_t mModifiedSeconds = 0;  // seconds since 1970 (UTC)
};
bool PlatformStat(std::string_view enginePath, PlatformStatInfo& out);
// The path names an existing regular file (not a folder, device or pipe).
bool PlatformIsRegularFile(std::string_view enginePath);

// One open host file; closes itself. Plain descriptor underneath, read with
// positioned reads so that one handle may serve several threads.
class PlatformFile {
 public:
  PlatformFile() = default;
  explicit PlatformFile(int fd) : mFd(fd) {}
  ~PlatformFile() { Close(); }
  PlatformFile(PlatformFile&& other) noexcept : mFd(other.mFd) { other.mFd = -1; }
  PlatformFile& operator=(PlatformFile&& other) noexcept;
  PlatformFile(const PlatformFile&) = delete;
  PlatformFile& operator=(const PlatformFile&) = delete;

  bool IsOpen() const { return mFd >= 0; }
  int Fd() const { return mFd; }
  void Close();
  // Gives the descriptor up without closing it.
  int Release() {
    const int fd = mFd;
    mFd = -1;
    return fd;
  }

 private:
  int mFd = -1;
};

// Opens an existing regular file for reading (never blocks on a pipe).
PlatformFile PlatformOpenRead(std::string_view enginePath);
PlatformFile PlatformOpenReadHost(const std::string& hostPath);
// Opens for writing, creating the file (folders must exist); truncates unless
// append is set.
PlatformFile PlatformOpenWrite(std::string_view enginePath, bool append = false);
// Makes a new file for writing; fails (errno EEXIST) when an entry of that
// name exists, in any case of its letters.
PlatformFile PlatformCreateNewFile(std::string_view enginePath);

// Makes what was written durable and closes the file: fsync, then close,
// each checked. False (errno set) when either fails; the file is closed in
// every case.
bool PlatformFinishWrite(PlatformFile& file);

// Writes a file whole under a temporary name beside it of this write's own
// (path + ".<pid>-<number>.tmp"; where that name is longer than the folder
// takes, a short form no longer than the file's own name, which keeps the
// file's ending), makes it durable and renames it over path, so that nobody
// ever finds half a file under the name, a failed write leaves what was
// there before, and of two processes writing one path at once the last
// rename wins whole; neither waits on the other. First it removes the
// temporaries of earlier writes of path that no writer holds any longer
// (writes killed in the middle), in either form; every other file stays.
// The folder is read whole for them only now and then (after one write per
// 64 of its entries, or at every write in a smaller folder); between reads
// the temporaries found at the last one are tried.
// write fills the open file and returns false on a failure (errno set). On
// any failure the temporary file is removed and errno is kept.
enum class ReplaceResult { OK, NOT_CREATED, FAILED };
ReplaceResult PlatformReplaceFile(std::string_view enginePath, const std::function<bool(const PlatformFile&)>& write);
// Removes the temporary files of replacements in a folder that no writer
// holds any longer (left by an engine that ended in the middle of a write):
// names of either form whose file's own name ends in nameEnding (in any case
// of letters). A temporary that a running writer holds stays, and so does
// any other file.
void PlatformRemoveStaleReplacements(std::string_view folderEnginePath, std::string_view nameEnding);

// Length of an open file; false when it cannot be asked.
bool PlatformFileLength(const PlatformFile& file, uint64_t& length);
// Reads exactly count bytes at offset; false on a short read or an error.
bool PlatformReadAt(const PlatformFile& file, uint64_t offset, void* buffer, size_t count);
// Reads up to count bytes at offset; the number read, or -1 on an error.
int64_t PlatformReadSomeAt(const PlatformFile& file, uint64_t offset, void* buffer, size_t count);
// Writes all count bytes at the file's position; false on an error.
bool PlatformWrite(const PlatformFile& file, const void* data, size_t count);

// One entry of a folder listing.
struct PlatformFolderEntry {
  std::string mName;      // CP932
  std::string mHostPath;  // full host path
  bool mIsFile = false;   // regular file
  bool mIsFolder = false;
};
// The entries of a folder ("." and ".." left out), sorted by name ignoring
// ASCII case; false when the folder cannot be listed.
bool PlatformListFolder(std::string_view enginePath, std::vector<PlatformFolderEntry>& out);

// Changes; each keeps the listing cache in step.
bool PlatformMakeFolder(std::string_view enginePath);
bool PlatformRename(std::string_view fromEnginePath, std::string_view toEnginePath);
bool PlatformRemoveFile(std::string_view enginePath);
// Removes an empty folder.
bool PlatformRemoveFolder(std::string_view enginePath);
// Copies a regular file over to (made or replaced; written whole under a
// temporary name first).
bool PlatformCopyFile(std::string_view fromEnginePath, std::string_view toEnginePath);

// For tests: how many times a replacement has read its file's folder whole
// to find temporaries of earlier writes (since the last reset).
uint64_t PlatformReplacementFolderReadsForTest();
// For tests: how many times a folder was read whole to look up a name in it
// without regard to case (since the last reset).
uint64_t PlatformFolderListingReadsForTest();

// Forgets every cached listing (after files were changed behind the engine's
// back in the same instant, e.g. by a test).
void PlatformForgetFolderListings();

}  // namespace orv
