#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "common/engine_state.h"
#include "common/hash.h"
#include "common/sjis.h"
#include "platform/elf.h"
#include "platform/text.h"

namespace orv {

namespace {

// A listing read less than this long after the folder's last change is not
// trusted: file times tick coarsely, so a change made in the same tick as
// the read would leave the folder's time as it was.
constexpr int64_t SETTLE_NANOSECONDS = 100'000'000;

// A folder's names. A big folder's listing is kept current by a watch of
// the folder (the kernel's note of each name made, removed or moved there),
// so that neither the engine's own writes nor another program's changes
// make it read the folder whole again; any other listing is stale once the
// folder's time changes.
struct FolderListing {
  timespec mModified{};
  bool mTrusted = false;
  int mWatch = -1;  // the watch that keeps it current; -1: none
  size_t mEntries = 0;
  uint64_t mLastUse = 0;  // FsState's mListingUses then
  // ASCII-lower-case form -> the host names of that form, sorted bytewise
  // (nearly always one).
  std::unordered_map<std::string, std::vector<std::string>> mByLower;
};

// A folder itself, whatever path leads to it (a symlink, another spelling):
// one folder keeps one listing and one watch.
struct FolderId {
  dev_t mDevice = 0;
  ino_t mInode = 0;
  bool operator==(const FolderId&) const = default;
};
struct FolderIdHash {
  size_t operator()(const FolderId& id) const {
    return std::hash<uint64_t>{}(static_cast<uint64_t>(id.mInode) * 0x9E3779B97F4A7C15ull ^
                                 static_cast<uint64_t>(id.mDevice));
  }
};
FolderId IdOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// What a replacement's clean-up last found in a folder: reading a folder of
// 100,000 screenshots at every write would make each write cost a hundred
// times what it does in an empty folder, so the folder is read again only
// after a number of writes that grows with it.
struct ReplacementFolder {
  FolderId mFolder;
  pid_t mReader = 0;  // a forked child reads the folder itself
  size_t mEntries = 0;
  size_t mWritesSinceRead = 0;  // the reading write included
  uint64_t mLastUse = 0;        // FsState's mReplacementWrites at its last write
  std::vector<std::string> mTemporaries;  // names of the replacement form, usually few
};

std::mutex s_lock;  // guards everything below
struct FsState {
  std::unordered_map<FolderId, FolderListing, FolderIdHash> mListings;
  // The folder each path led to when last looked up, so that the engine's
  // own changes reach its listing without another look at the path.
  std::unordered_map<std::string, FolderId> mFolderOfPath;
  // The watches of big folders' listings, by watch: the one descriptor
  // they come through is used only by the process that made it (a forked
  // copy would take the engine's notes). It is open only while some
  // listing is watched, so no note of a watch given up waits in it.
  int mWatcher = -1;
  pid_t mWatcherOwner = 0;
  std::unordered_map<int, FolderId> mWatched;
  uint64_t mListingUses = 0;
  uint64_t mListingReads = 0;
  std::unordered_map<std::string, ReplacementFolder> mReplacementFolders;
  uint64_t mReplacementWrites = 0;  // into recorded folders: orders them by their last write
  uint64_t mReplacementFolderReads = 0;
  std::string mGameFolderOverride;
  std::string mExePathOverride;
  // Worked out again after a reset or a new game folder.
  std::string mDefaultGameFolder;
};
FsState s_fs;
// Worked out once: the executable does not move, so the reset keeps it.
std::string s_exePath;

bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

std::string ToHostName(std::string_view cp932) { return IsAscii(cp932) ? std::string(cp932) : Cp932ToUtf8(cp932); }
std::string ToEngineName(std::string_view utf8) { return IsAscii(utf8) ? std::string(utf8) : Utf8ToCp932(utf8); }

std::string AsciiLowerString(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

int64_t Nanos(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

std::string ParentOf(const std::string& host) {
  size_t slash = host.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return host.substr(0, slash);
}

std::string JoinHost(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Splits an engine path into its components, Shift-JIS aware: a trail byte
// 0x5C inside a double-byte character is no separator.
std::vector<std::string_view> SplitEnginePath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  size_t i = 0;
  while (i < path.size()) {
    char c = path[i];
    if (c == '\\' || c == '/') {
      if (i > start) parts.push_back(path.substr(start, i - start));
      start = ++i;
      continue;
    }
    i += SjisCharLength(path.data() + i, path.size() - i);
  }
  if (i > start) parts.push_back(path.substr(start, i - start));
  return parts;
}

std::string DefaultGameFolder();

// Both called with s_lock held.
std::string CurrentExePath() {
  if (!s_fs.mExePathOverride.empty()) return s_fs.mExePathOverride;
  if (s_exePath.empty()) {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) s_exePath.assign(buf, static_cast<size_t>(n));
  }
  return s_exePath;
}

std::string DefaultGameFolder() {
  if (!s_fs.mDefaultGameFolder.empty()) return s_fs.mDefaultGameFolder;
  const char* env = std::getenv("ORVANE_GAME_DIR");
  std::string folder;
  if (env && *env) {
    folder = env;
    // The engine makes the game folder its current folder at start: a
    // relative name must keep meaning the folder it named before that.
    if (folder[0] != '/') {
      // Folded lexically: the folder keeps the name the player gave.
      char cwd[4096];
      if (getcwd(cwd, sizeof cwd) != nullptr)
        folder = (std::filesystem::path(cwd) / folder).lexically_normal().string();
    }
  } else {
    folder = ParentOf(CurrentExePath());
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  s_fs.mDefaultGameFolder = folder.empty() ? std::string(".") : folder;
  return s_fs.mDefaultGameFolder;
}

// A folder is read again after one write per this many of its entries, so
// what the reads cost per write stays the same whatever the folder's size
// (about what reading this many entries costs, small beside the write's own
// flush).
constexpr size_t ENTRIES_PER_WRITE = 64;

// The writes one read of a folder of entries entries serves, the reading
// write included: 1 (a read at every write) below twice ENTRIES_PER_WRITE,
// where a record of the folder would never be used and is not kept.
size_t WritesPerRead(size_t entries) { return std::max<size_t>(entries / ENTRIES_PER_WRITE, 1); }

// Of records (a key -> a record with mEntries and mLastUse), those that
// counts takes being full, the one that gives up its place for a newcomer
// of entries entries: the one cheapest to read again (the fewest entries;
// of those, the one used least recently). The newcomer takes that place
// only when it would cost more to read again by more than one write's share
// of a read (ENTRIES_PER_WRITE entries): in a rotation of folders of about
// one size past the bound, the kept ones stay and only those beyond the
// bound pay, where each giving up its place to the next would make every
// write read its folder. end() when the newcomer takes no place.
template <typename Records, typename Counts>
typename Records::iterator CheapestToReadAgain(Records& records, size_t entries, Counts counts) {
  auto cheapest = records.end();
  for (auto it = records.begin(); it != records.end(); ++it) {
    if (counts(it->second) &&
        (cheapest == records.end() || std::tie(it->second.mEntries, it->second.mLastUse) <
                                          std::tie(cheapest->second.mEntries, cheapest->second.mLastUse)))
      cheapest = it;
  }
  return cheapest != records.end() && cheapest->second.mEntries + ENTRIES_PER_WRITE < entries ? cheapest
                                                                                               : records.end();
}

// At most this many listings are watched, holding at most this many names
// in all: a listing costs about 140 bytes a name (100,000 names about 14 MB),
// and each watch is one of the user's, which the desktop's programs share.
// The names of 16 folders of 100,000 fit, with room for them to grow.
constexpr size_t WATCHED_LISTINGS_MAX = 128;
constexpr size_t WATCHED_NAMES_MAX = 1'650'000;
constexpr uint32_t WATCHED_CHANGES = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR;

// The rest of this part is called with s_lock held.
bool Watching() { return s_fs.mWatcher >= 0 && s_fs.mWatcherOwner == getpid(); }

// Every listing watched until now is checked by its folder's time from now
// on, so a folder changed meanwhile is read again.
void CloseWatcher() {
  if (Watching()) close(s_fs.mWatcher);
  s_fs.mWatcher = -1;
  s_fs.mWatched.clear();
  for (auto& [folder, listing] : s_fs.mListings) listing.mWatch = -1;
}

void Unwatch(int watch) {
  if (watch < 0 || !Watching() || s_fs.mWatched.erase(watch) == 0) return;
  // While nothing is watched nobody reads the notes: the one of this
  // watch's end would wait, and enough of those would overflow the queue.
  // A closed watcher keeps none.
  if (s_fs.mWatched.empty()) {
    CloseWatcher();
  } else {
    inotify_rm_watch(s_fs.mWatcher, watch);
  }
}

// Whether the kernel notes every change of a folder on this file system.
// One that another machine changes (a network or shared folder, a
// user-space file system) tells a watch nothing of those changes: such a
// folder is checked by its time, as a small one is.
bool NotedByTheKernel(const std::string& folder) {
  struct statfs system {};
  if (statfs(folder.c_str(), &system) != 0) return false;
  constexpr uint32_t GFS2_MAGIC = 0x01161970;
  constexpr uint32_t LUSTRE_MAGIC = 0x0BD00BD0;
  constexpr uint32_t VBOXSF_MAGIC = 0x786F4256;
  switch (static_cast<uint32_t>(system.f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
    case CEPH_SUPER_MAGIC:
    case AFS_SUPER_MAGIC:
    case AFS_FS_MAGIC:
    case CODA_SUPER_MAGIC:
    case NCP_SUPER_MAGIC:
    case V9FS_MAGIC:
    case OCFS2_SUPER_MAGIC:
    case FUSE_SUPER_MAGIC:
    case GFS2_MAGIC:
    case LUSTRE_MAGIC:
    case VBOXSF_MAGIC:
      return false;
    default:
      return true;
  }
}

// A watch of folder (the folder id); -1 where none can be had.
int WatchFolder(const std::string& folder, const FolderId& id) {
  if (!NotedByTheKernel(folder)) return -1;
  if (s_fs.mWatcher < 0) {
    s_fs.mWatcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    s_fs.mWatcherOwner = getpid();
  }
  if (!Watching()) return -1;
  const int watch = inotify_add_watch(s_fs.mWatcher, folder.c_str(), WATCHED_CHANGES);
  // The kernel's one watch of a folder that another listing holds (the
  // folder was swapped after its look): it stays that listing's.
  if (watch < 0 || !s_fs.mWatched.try_emplace(watch, id).second) return -1;
  return watch;
}

void DropListing(std::unordered_map<FolderId, FolderListing, FolderIdHash>::iterator it) {
  Unwatch(it->second.mWatch);
  s_fs.mListings.erase(it);
}

void AddName(FolderListing& listing, std::string name) {
  std::vector<std::string>& names = listing.mByLower[AsciiLowerString(name)];
  const auto at = std::lower_bound(names.begin(), names.end(), name);
  if (at != names.end() && *at == name) return;
  names.insert(at, std::move(name));
  ++listing.mEntries;
}

void RemoveName(FolderListing& listing, const std::string& name) {
  const auto form = listing.mByLower.find(AsciiLowerString(name));
  if (form == listing.mByLower.end()) return;
  std::vector<std::string>& names = form->second;
  const auto at = std::lower_bound(names.begin(), names.end(), name);
  if (at == names.end() || *at != name) return;
  names.erase(at);
  --listing.mEntries;
  if (names.empty()) listing.mByLower.erase(form);
}

// Brings the watched listings up to date with every change noted since the
// last look. The notes are in the order of the changes, so applied to a
// listing read after its watch began they leave it as the folder is.
void ApplyFolderChanges() {
  // Without a watch nothing is queued: a look-up or write then costs no call.
  if (!Watching() || s_fs.mWatched.empty()) return;
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = read(s_fs.mWatcher, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* change = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + change->len);
      if (change->mask & IN_Q_OVERFLOW) {
        // Changes were lost: each watched folder that changed is read again.
        CloseWatcher();
        return;
      }
      const auto watched = s_fs.mWatched.find(change->wd);
      if (watched == s_fs.mWatched.end()) continue;  // a watch given up
      const auto listing = s_fs.mListings.find(watched->second);
      if (listing == s_fs.mListings.end() || listing->second.mWatch != change->wd) {
        Unwatch(change->wd);
        continue;
      }
      if (change->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
        // The folder is gone, or its paths name another folder now.
        DropListing(listing);
      } else if (change->len > 0 && (change->mask & (IN_CREATE | IN_MOVED_TO))) {
        AddName(listing->second, change->name);
      } else if (change->len > 0 && (change->mask & (IN_DELETE | IN_MOVED_FROM))) {
        RemoveName(listing->second, change->name);
      }
    }
  }
}

bool IsBig(const FolderListing& listing) { return WritesPerRead(listing.mEntries) > 1; }

// Whether a read of the folder (stat st) left it as it is now: only when
// nothing changed it since, which its time shows once the read came long
// enough after its last change.
bool UnchangedSinceRead(const FolderListing& listing, const struct stat& st) {
  return listing.mTrusted && Nanos(listing.mModified) == Nanos(st.st_mtim);
}

// Reads a folder's names (stat st) into listing; its watch stays as it is.
bool ReadNames(const std::string& folder, const struct stat& st, FolderListing& listing) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  ++s_fs.mListingReads;
  listing.mByLower.clear();
  listing.mEntries = 0;
  listing.mModified = st.st_mtim;
  while (dirent* e = readdir(dir)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    AddName(listing, std::string(name));
  }
  closedir(dir);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  listing.mTrusted = Nanos(now) - Nanos(listing.mModified) >= SETTLE_NANOSECONDS;
  return true;
}

// Whether listing, big, may be watched: within the bounds, or past them
// in the place of folders cheaper to read again.
bool HasRoomForWatch(FolderListing& listing) {
  if (!IsBig(listing)) return false;
  for (;;) {
    size_t others = 0;
    size_t names = listing.mEntries;
    for (const auto& [watch, id] : s_fs.mWatched) {
      const auto other = s_fs.mListings.find(id);
      if (other == s_fs.mListings.end() || &other->second == &listing) continue;
      ++others;
      names += other->second.mEntries;
    }
    if (others < WATCHED_LISTINGS_MAX && names <= WATCHED_NAMES_MAX) return true;
    const auto cheapest = CheapestToReadAgain(s_fs.mListings, listing.mEntries, [&](const FolderListing& other) {
      return other.mWatch >= 0 && &other != &listing;
    });
    if (cheapest == s_fs.mListings.end()) return false;
    DropListing(cheapest);
  }
}

// Keeps the listing of a big folder current by a watch where it may have
// one, and gives the watch up otherwise. A small folder is never watched:
// the read of a folder not known to be big has no watch before it, and one
// begun after the read is checked by the folder's time, which shows a
// change in between that no note tells of; then the folder is read again.
void WatchWhileBig(const std::string& folder, const FolderId& id, FolderListing& listing) {
  if (!HasRoomForWatch(listing)) {
    Unwatch(listing.mWatch);
    listing.mWatch = -1;
    return;
  }
  if (listing.mWatch >= 0) return;
  listing.mWatch = WatchFolder(folder, id);
  if (listing.mWatch < 0) return;
  struct stat st {};
  if (stat(folder.c_str(), &st) == 0 && IdOf(st) == id &&
      (UnchangedSinceRead(listing, st) || ReadNames(folder, st, listing)))
    return;
  Unwatch(listing.mWatch);
  listing.mWatch = -1;
}

// Whether listing still holds the names of its folder (whose stat is st).
bool IsCurrent(const FolderListing& listing, const struct stat& st) {
  if (listing.mWatch >= 0) return Watching();
  return UnchangedSinceRead(listing, st);
}

// Finds name in folder (a folder, whose stat is st), exactly or else
// ignoring ASCII case; actual receives the spelling on disk.
bool FindInFolder(const std::string& folder, const struct stat& st, const std::string& name, std::string& actual) {
  ApplyFolderChanges();
  const FolderId id = IdOf(st);
  const auto [path, made] = s_fs.mFolderOfPath.try_emplace(folder, id);
  if (!made) path->second = id;
  auto it = s_fs.mListings.find(id);
  if (it == s_fs.mListings.end() || !IsCurrent(it->second, st)) {
    const bool wasBig = it != s_fs.mListings.end() && IsBig(it->second);
    if (it != s_fs.mListings.end()) DropListing(it);
    FolderListing listing;
    // A folder big at its last read is watched from before this one, so
    // that every change after the read is noted, where the bound leaves room.
    if (wasBig && s_fs.mWatched.size() < WATCHED_LISTINGS_MAX) listing.mWatch = WatchFolder(folder, id);
    if (!ReadNames(folder, st, listing)) {
      Unwatch(listing.mWatch);
      // A folder we may pass through but not list: only the exact name works.
      struct stat entry{};
      if (lstat(JoinHost(folder, name).c_str(), &entry) != 0) return false;
      actual = name;
      return true;
    }
    it = s_fs.mListings.emplace(id, std::move(listing)).first;
    WatchWhileBig(folder, id, it->second);
  }
  FolderListing& l = it->second;
  l.mLastUse = ++s_fs.mListingUses;
  const auto form = l.mByLower.find(AsciiLowerString(name));
  if (form == l.mByLower.end()) return false;
  const std::vector<std::string>& names = form->second;
  actual = std::binary_search(names.begin(), names.end(), name) ? name : names.front();
  return true;
}

bool FindInFolder(const std::string& folder, const std::string& name, std::string& actual) {
  struct stat st{};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return FindInFolder(folder, st, name, actual);
}

// How many leading components of an absolute engine path name the game
// folder itself (ignoring ASCII case); 0 when the path lies outside it.
size_t GameFolderComponents(const std::vector<std::string_view>& parts, const std::string& gameFolder) {
  if (gameFolder.empty() || gameFolder[0] != '/') return 0;
  size_t matched = 0;
  size_t start = 1;
  while (start < gameFolder.size()) {
    size_t end = gameFolder.find('/', start);
    if (end == std::string::npos) end = gameFolder.size();
    if (end > start) {
      if (matched >= parts.size() ||
          AsciiLowerString(ToHostName(parts[matched])) != AsciiLowerString(gameFolder.substr(start, end - start)))
        return 0;
      ++matched;
    }
    start = end + 1;
  }
  return matched;
}

// The host path of an engine path; allFound tells whether every component
// exists. Missing components are kept as given.
std::string ResolveHost(std::string_view enginePath, bool& allFound) {
  allFound = true;
  bool absolute = !enginePath.empty() && (enginePath[0] == '\\' || enginePath[0] == '/');
  std::lock_guard<std::mutex> guard(s_lock);
  const std::string& gameFolder = s_fs.mGameFolderOverride.empty() ? DefaultGameFolder() : s_fs.mGameFolderOverride;
  const std::vector<std::string_view> parts = SplitEnginePath(enginePath);
  size_t first = 0;
  std::string host = absolute ? std::string("/") : gameFolder;
  // A path into the game folder starts from the folder's own spelling: the
  // folders above it (the root, a temporary folder of thousands of entries)
  // are never listed.
  if (absolute) {
    first = GameFolderComponents(parts, gameFolder);
    if (first > 0) host = gameFolder;
  }
  // The exact spelling is tried first; only a path that is not there so is
  // looked for ignoring case, folder by folder.
  std::string exact = host;
  bool plain = true;
  for (size_t i = first; i < parts.size() && plain; ++i) {
    if (parts[i] == "." || parts[i] == "..") plain = false;
    else exact = JoinHost(exact, ToHostName(parts[i]));
  }
  struct stat st{};
  if (plain && lstat(exact.c_str(), &st) == 0) return exact;
  // Only the last name is not there as spelled (a file about to be made):
  // the folders above it, there as spelled, are not looked up again.
  if (plain && parts.size() > first) {
    const std::string parent = ParentOf(exact);
    if (stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      const std::string name = ToHostName(parts.back());
      std::string actual;
      if (FindInFolder(parent, st, name, actual)) return JoinHost(parent, actual);
      allFound = false;
      return JoinHost(parent, name);
    }
  }
  for (size_t i = first; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    if (part == ".") continue;
    if (part == "..") {
      host = ParentOf(host);
      continue;
    }
    std::string name = ToHostName(part);
    std::string actual;
    if (allFound && FindInFolder(host, name, actual)) {
      host = JoinHost(host, actual);
    } else {
      allFound = false;
      host = JoinHost(host, name);
    }
  }
  return host;
}

// After a change the engine made in folder: a watched listing has it noted.
void ForgetListing(const std::string& folder) {
  std::lock_guard<std::mutex> guard(s_lock);
  // Taken now and then, the kernel's notes never pile up to more than it keeps.
  ApplyFolderChanges();
  const auto path = s_fs.mFolderOfPath.find(folder);
  if (path == s_fs.mFolderOfPath.end()) return;
  const auto it = s_fs.mListings.find(path->second);
  if (it != s_fs.mListings.end() && (it->second.mWatch < 0 || !Watching())) s_fs.mListings.erase(it);
}

int OpenRegularFile(const std::string& host) {
  // O_NONBLOCK so that a pipe never blocks the open; it is refused below.
  int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

void ResetFs() {
  std::lock_guard<std::mutex> guard(s_lock);
  CloseWatcher();
  s_fs = {};
}
EngineResetRegistrar s_reset(&ResetFs);

}  // namespace

std::string PlatformGameFolder() {
  std::lock_guard<std::mutex> guard(s_lock);
  return s_fs.mGameFolderOverride.empty() ? DefaultGameFolder() : s_fs.mGameFolderOverride;
}

void PlatformSetGameFolder(const std::string& hostPath) {
  std::lock_guard<std::mutex> guard(s_lock);
  s_fs.mDefaultGameFolder.clear();
  s_fs.mGameFolderOverride = hostPath;
  while (s_fs.mGameFolderOverride.size() > 1 && s_fs.mGameFolderOverride.back() == '/') s_fs.mGameFolderOverride.pop_back();
}

std::string PlatformExecutablePath() {
  std::lock_guard<std::mutex> guard(s_lock);
  return CurrentExePath();
}

void PlatformSetExecutablePath(const std::string& hostPath) {
  std::lock_guard<std::mutex> guard(s_lock);
  s_fs.mExePathOverride = hostPath;
}

uint64_t PlatformBuiltSizeOf(const std::string& hostPath) {
  ElfHeaders elf;
  if (!ReadElfHeaders(PlatformOpenReadHost(hostPath), elf)) return 0;
  uint64_t end = elf.mHeaderSize;
  // Only parts that lie within the file count.
  auto extend = [&](const ElfRange& part) {
    if (ElfWithin(part, elf.mLength)) end = std::max(end, part.mOffset + part.mSize);
  };
  if (elf.mHasSectionTable) extend(elf.mSectionTable);
  for (const ElfRange& section : elf.mSections)
    if (section.mType != SHT_NOBITS) extend(section);  // occupies no file bytes
  if (elf.mHasProgramTable) extend(elf.mProgramTable);
  for (const ElfRange& segment : elf.mSegments) extend(segment);
  return end;
}

uint64_t PlatformBuiltSize() { return PlatformBuiltSizeOf(PlatformExecutablePath()); }

std::string PlatformHostPath(std::string_view enginePath) {
  bool allFound = false;
  return ResolveHost(enginePath, allFound);
}

bool PlatformResolvePath(std::string_view enginePath, std::string& hostOut) {
  bool allFound = false;
  std::string host = ResolveHost(enginePath, allFound);
  if (!allFound) return false;
  hostOut = std::move(host);
  return true;
}

bool PlatformStat(std::string_view enginePath, PlatformStatInfo& out) {
  std::string host;
  if (!PlatformResolvePath(enginePath, host)) return false;
  struct stat st{};
  if (stat(host.c_str(), &st) != 0) return false;
  out.mSize = static_cast<uint64_t>(st.st_size);
  out.mIsFile = S_ISREG(st.st_mode);
  out.mIsFolder = S_ISDIR(st.st_mode);
  out.mModifiedSeconds = st.st_mtim.tv_sec;
  return true;
}

bool PlatformIsRegularFile(std::string_view enginePath) {
  PlatformStatInfo info;
  return PlatformStat(enginePath, info) && info.mIsFile;
}

PlatformFile& PlatformFile::operator=(PlatformFile&& other) noexcept {
  if (this != &other) {
    Close();
    mFd = other.mFd;
    other.mFd = -1;
  }
  return *this;
}

void PlatformFile::Close() {
  if (mFd >= 0) close(mFd);
  mFd = -1;
}

PlatformFile PlatformOpenRead(std::string_view enginePath) {
  std::string host;
  if (!PlatformResolvePath(enginePath, host)) return PlatformFile();
  return PlatformFile(OpenRegularFile(host));
}

PlatformFile PlatformOpenReadHost(const std::string& hostPath) { return PlatformFile(OpenRegularFile(hostPath)); }

PlatformFile PlatformOpenWrite(std::string_view enginePath, bool append) {
  std::string host = PlatformHostPath(enginePath);
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  int fd = open(host.c_str(), flags, 0644);
  ForgetListing(ParentOf(host));
  return PlatformFile(fd);
}

PlatformFile PlatformCreateNewFile(std::string_view enginePath) {
  std::string host = PlatformHostPath(enginePath);
  int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) ForgetListing(ParentOf(host));
  return PlatformFile(fd);
}

bool PlatformFinishWrite(PlatformFile& file) {
  if (!file.IsOpen()) {
    errno = EBADF;
    return false;
  }
  bool ok = fsync(file.Fd()) == 0;
  int saved = errno;
  if (close(file.Release()) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  errno = saved;
  return ok;
}

bool PlatformFileLength(const PlatformFile& file, uint64_t& length) {
  struct stat st{};
  if (!file.IsOpen() || fstat(file.Fd(), &st) != 0 || st.st_size < 0) return false;
  length = static_cast<uint64_t>(st.st_size);
  return true;
}

int64_t PlatformReadSomeAt(const PlatformFile& file, uint64_t offset, void* buffer, size_t count) {
  if (!file.IsOpen() || offset > static_cast<uint64_t>(INT64_MAX)) return -1;
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    uint64_t at = offset + done;
    if (at > static_cast<uint64_t>(INT64_MAX)) break;
    size_t chunk = std::min<size_t>(count - done, size_t{1} << 30);
    ssize_t n = pread(file.Fd(), out + done, chunk, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool PlatformReadAt(const PlatformFile& file, uint64_t offset, void* buffer, size_t count) {
  return PlatformReadSomeAt(file, offset, buffer, count) == static_cast<int64_t>(count);
}

bool PlatformWrite(const PlatformFile& file, const void* data, size_t count) {
  if (!file.IsOpen()) return false;
  const auto* p = static_cast<const uint8_t*>(data);
  while (count > 0) {
    ssize_t n = write(file.Fd(), p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool PlatformListFolder(std::string_view enginePath, std::vector<PlatformFolderEntry>& out) {
  out.clear();
  std::string folder;
  if (!PlatformResolvePath(enginePath, folder)) return false;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  int dfd = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    PlatformFolderEntry entry;
    entry.mName = ToEngineName(name);
    entry.mHostPath = JoinHost(folder, std::string(name));
    struct stat st{};
    if (fstatat(dfd, e->d_name, &st, 0) == 0) {
      entry.mIsFile = S_ISREG(st.st_mode);
      entry.mIsFolder = S_ISDIR(st.st_mode);
    }
    out.push_back(std::move(entry));
  }
  closedir(dir);
  std::sort(out.begin(), out.end(), [](const PlatformFolderEntry& a, const PlatformFolderEntry& b) {
    std::string la = AsciiLowerString(a.mName), lb = AsciiLowerString(b.mName);
    return la != lb ? la < lb : a.mName < b.mName;
  });
  return true;
}

bool PlatformMakeFolder(std::string_view enginePath) {
  std::string host = PlatformHostPath(enginePath);
  bool ok = mkdir(host.c_str(), 0755) == 0;
  ForgetListing(ParentOf(host));
  return ok;
}

namespace {

// A writer's temporaries are "<file>.<pid>-<number>.tmp": its own name for
// each write, made with O_EXCL, so that two engines saving one name into a
// folder games share never write into, truncate or rename each other's
// file, and neither waits on the other. The last rename wins, whole.
// Where that name is longer than the folder takes, the temporary has a
// short form no longer than the file's own name: "<the file's name cut
// short>~<tag of the whole name><its ending>.<pid>-<number>.tmp". The
// ending (".sd", ".png") stays, so that the start's clean-up of saves still
// knows it, and the tag tells whose it is.
constexpr std::string_view REPLACEMENT_ENDING = ".tmp";
constexpr size_t KEPT_ENDING_MAX = 8;
std::atomic<uint32_t> s_replacementNumber{0};

// What a short form puts after the cut name of file.
std::string ShortFormTail(std::string_view file) {
  const size_t dot = file.rfind('.');
  const bool ending = dot != std::string_view::npos && dot > 0 && file.size() - dot <= KEPT_ENDING_MAX;
  return "~" + HostNameTag(file) + std::string(ending ? file.substr(dot) : std::string_view());
}

std::string ReplacementName(const std::string& host, bool shortForm) {
  const std::string mark =
      "." + std::to_string(getpid()) + "-" + std::to_string(++s_replacementNumber) + std::string(REPLACEMENT_ENDING);
  if (!shortForm) return host + mark;
  const size_t start = host.rfind('/') + 1;  // 0 without a folder
  const std::string_view file = std::string_view(host).substr(start);
  const std::string tail = ShortFormTail(file);
  size_t keep = file.size() > tail.size() + mark.size() ? file.size() - tail.size() - mark.size() : 0;
  // A cut inside a character would make a name that is no UTF-8.
  while (keep > 0 && (static_cast<unsigned char>(file[keep]) & 0xC0) == 0x80) --keep;
  return host.substr(0, start) + std::string(file.substr(0, keep)) + tail + mark;
}

// The part of a temporary's name before ".<pid>-<number>.tmp" (the file's
// name, or its short form), or nothing when name has not that form.
std::optional<std::string_view> ReplacedPart(std::string_view name) {
  if (name.size() <= REPLACEMENT_ENDING.size() || !name.ends_with(REPLACEMENT_ENDING)) return std::nullopt;
  name.remove_suffix(REPLACEMENT_ENDING.size());
  // "<pid>-<number>": two runs of digits.
  for (int run = 0; run < 2; ++run) {
    size_t digits = 0;
    while (digits < name.size() && name[name.size() - 1 - digits] >= '0' && name[name.size() - 1 - digits] <= '9')
      ++digits;
    if (digits == 0 || digits == name.size()) return std::nullopt;
    name.remove_suffix(digits);
    const char separator = run == 0 ? '-' : '.';
    if (name.back() != separator) return std::nullopt;
    name.remove_suffix(1);
  }
  if (name.empty()) return std::nullopt;
  return name;
}

// Whether name is a temporary of a replacement of a file ending in
// nameEnding. The file's own name may be in any case of letters: a save is
// written over a file of another case that is there already.
bool IsReplacementName(std::string_view name, std::string_view nameEnding) {
  const std::optional<std::string_view> part = ReplacedPart(name);
  return part && part->size() > nameEnding.size() &&
         AsciiLowerString(part->substr(part->size() - nameEnding.size())) == AsciiLowerString(nameEnding);
}

// Whether name is a temporary of a replacement of the file named file (whose
// short form ends in tail), in either form.
bool IsReplacementOf(std::string_view name, std::string_view file, std::string_view tail) {
  const std::optional<std::string_view> part = ReplacedPart(name);
  if (!part) return false;
  if (*part == file) return true;
  return part->ends_with(tail) && file.starts_with(part->substr(0, part->size() - tail.size()));
}

// Removes a temporary that no writer holds (each holds its own locked from
// just after its making until after its rename) and that is still the file
// it was when looked at. True when it is gone.
bool RemoveUnheldTemporary(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened {};
  struct stat named {};
  const bool unheld = flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
                      lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
                      opened.st_ino == named.st_ino;
  const bool removed = unheld && unlink(path.c_str()) == 0;
  close(fd);
  return removed;
}

// Beyond this many recorded folders the one cheapest to read again gives
// up its record (and is read whole at its next write): a game writes into a
// handful of big folders, and any number of smaller ones written between
// two writes of a big one leave its record alone. A folder read at every
// write takes no record.
constexpr size_t REPLACEMENT_FOLDERS_MAX = 64;

// Removes the unheld ones of names (in folder) that are temporaries of
// file; the names of those no longer there.
std::vector<std::string> RemoveUnheldOf(const std::string& folder, std::string_view file, std::string_view tail,
                                        const std::vector<std::string>& names) {
  std::vector<std::string> gone;
  for (const std::string& name : names) {
    if (!IsReplacementOf(name, file, tail)) continue;
    const std::string path = JoinHost(folder, name);
    struct stat st {};
    if (RemoveUnheldTemporary(path) || (lstat(path.c_str(), &st) != 0 && errno == ENOENT)) gone.push_back(name);
  }
  return gone;
}

void EraseNames(std::vector<std::string>& names, const std::vector<std::string>& gone) {
  std::erase_if(names,
                [&](const std::string& name) { return std::find(gone.begin(), gone.end(), name) != gone.end(); });
}

// Reads folder whole: removes the unheld temporaries of file and keeps in
// out the temporaries left, of any file.
bool ReadReplacementFolder(const std::string& folder, std::string_view file, std::string_view tail,
                           ReplacementFolder& out) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  while (dirent* e = readdir(dir)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    ++out.mEntries;
    if (ReplacedPart(name)) out.mTemporaries.emplace_back(name);
  }
  closedir(dir);
  EraseNames(out.mTemporaries, RemoveUnheldOf(folder, file, tail, out.mTemporaries));
  return true;
}

// The temporaries of file recorded at the folder's last read, counting this
// write; nothing when the folder is to be read (again).
std::optional<std::vector<std::string>> RecordedTemporariesOf(const std::string& folder, const struct stat& st,
                                                              std::string_view file, std::string_view tail) {
  std::lock_guard<std::mutex> guard(s_lock);
  auto it = s_fs.mReplacementFolders.find(folder);
  if (it == s_fs.mReplacementFolders.end()) return std::nullopt;
  ReplacementFolder& record = it->second;
  if (record.mFolder != IdOf(st) || record.mReader != getpid() ||
      record.mWritesSinceRead >= WritesPerRead(record.mEntries))
    return std::nullopt;
  ++record.mWritesSinceRead;
  record.mLastUse = ++s_fs.mReplacementWrites;
  std::vector<std::string> found;
  for (const std::string& name : record.mTemporaries)
    if (IsReplacementOf(name, file, tail)) found.push_back(name);
  return found;
}

// What writes of host killed in the middle left behind: each would stay for
// ever, since no later write takes its name again. Reads and removals run
// outside the lock; a name that another thread removed meanwhile is dropped
// at its next try.
void RemoveUnheldTemporariesOf(const std::string& host) {
  const std::string folder = ParentOf(host);
  const std::string_view file = std::string_view(host).substr(host.rfind('/') + 1);
  const std::string tail = ShortFormTail(file);
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) return;
  if (std::optional<std::vector<std::string>> recorded = RecordedTemporariesOf(folder, st, file, tail)) {
    const std::vector<std::string> gone = RemoveUnheldOf(folder, file, tail, *recorded);
    if (gone.empty()) return;
    std::lock_guard<std::mutex> guard(s_lock);
    auto it = s_fs.mReplacementFolders.find(folder);
    if (it != s_fs.mReplacementFolders.end()) EraseNames(it->second.mTemporaries, gone);
    return;
  }
  ReplacementFolder read;
  read.mFolder = IdOf(st);
  read.mReader = getpid();
  read.mWritesSinceRead = 1;
  if (!ReadReplacementFolder(folder, file, tail, read)) return;
  std::lock_guard<std::mutex> guard(s_lock);
  ++s_fs.mReplacementFolderReads;
  std::unordered_map<std::string, ReplacementFolder>& records = s_fs.mReplacementFolders;
  if (WritesPerRead(read.mEntries) <= 1) {
    records.erase(folder);  // one kept while the folder was bigger
    return;
  }
  read.mLastUse = ++s_fs.mReplacementWrites;
  if (records.size() >= REPLACEMENT_FOLDERS_MAX && !records.contains(folder)) {
    const auto cheapest = CheapestToReadAgain(records, read.mEntries, [](const ReplacementFolder&) { return true; });
    if (cheapest == records.end()) return;
    records.erase(cheapest);
  }
  records.insert_or_assign(folder, std::move(read));
}

// A new temporary beside host, held locked (flock) from just after its
// making until after its rename: a clean-up of what an engine ending in the
// middle of a write left behind leaves a locked one alone. One that a
// clean-up removed before the lock was taken, or holds for that moment, is
// given up for another name.
PlatformFile OpenReplacement(const std::string& host, std::string& temporary) {
  PlatformFile file;
  bool shortForm = false;
  for (int attempt = 0; attempt < 16; ++attempt) {
    temporary = ReplacementName(host, shortForm);
    file = PlatformFile(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!file.IsOpen()) {
      if (errno == EEXIST) continue;
      if (errno == ENAMETOOLONG && !shortForm) {
        shortForm = true;
        continue;
      }
      return file;
    }
    int locked = flock(file.Fd(), LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR) locked = flock(file.Fd(), LOCK_EX | LOCK_NB);
    // A folder that cannot lock is written without.
    if (locked != 0 && errno != EWOULDBLOCK) return file;
    struct stat opened {};
    struct stat named {};
    if (locked == 0 && fstat(file.Fd(), &opened) == 0 && lstat(temporary.c_str(), &named) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
      return file;
    file.Close();
  }
  errno = EEXIST;
  return PlatformFile();
}

}  // namespace

ReplaceResult PlatformReplaceFile(std::string_view enginePath, const std::function<bool(const PlatformFile&)>& write) {
  const std::string host = PlatformHostPath(enginePath);
  RemoveUnheldTemporariesOf(host);
  std::string temporary;
  PlatformFile file = OpenReplacement(host, temporary);
  if (!file.IsOpen()) return ReplaceResult::NOT_CREATED;
  // Shares the lock and keeps it past the close of the finished file.
  const PlatformFile lock(fcntl(file.Fd(), F_DUPFD_CLOEXEC, 0));
  bool ok = write(file);
  if (ok) ok = PlatformFinishWrite(file);
  if (ok) ok = rename(temporary.c_str(), host.c_str()) == 0;
  const int saved = errno;
  if (!ok) {
    file.Close();
    unlink(temporary.c_str());
  }
  // The temporary came and went; after a rename the file may be new.
  ForgetListing(ParentOf(host));
  errno = saved;
  return ok ? ReplaceResult::OK : ReplaceResult::FAILED;
}

void PlatformRemoveStaleReplacements(std::string_view folderEnginePath, std::string_view nameEnding) {
  std::vector<PlatformFolderEntry> entries;
  if (!PlatformListFolder(folderEnginePath, entries)) return;
  bool removed = false;
  for (const PlatformFolderEntry& entry : entries) {
    if (entry.mIsFile && IsReplacementName(entry.mName, nameEnding))
      removed = RemoveUnheldTemporary(entry.mHostPath) || removed;
  }
  if (removed) {
    std::string folder;
    if (PlatformResolvePath(folderEnginePath, folder)) ForgetListing(folder);
  }
}

bool PlatformRename(std::string_view fromEnginePath, std::string_view toEnginePath) {
  std::string from;
  if (!PlatformResolvePath(fromEnginePath, from)) return false;
  std::string to = PlatformHostPath(toEnginePath);
  bool ok = rename(from.c_str(), to.c_str()) == 0;
  ForgetListing(ParentOf(from));
  ForgetListing(ParentOf(to));
  return ok;
}

bool PlatformRemoveFile(std::string_view enginePath) {
  std::string host;
  if (!PlatformResolvePath(enginePath, host)) return false;
  bool ok = unlink(host.c_str()) == 0;
  ForgetListing(ParentOf(host));
  return ok;
}

bool PlatformRemoveFolder(std::string_view enginePath) {
  std::string host;
  if (!PlatformResolvePath(enginePath, host)) return false;
  const bool ok = rmdir(host.c_str()) == 0;
  ForgetListing(ParentOf(host));
  return ok;
}

bool PlatformCopyFile(std::string_view fromEnginePath, std::string_view toEnginePath) {
  if (!PlatformIsRegularFile(fromEnginePath)) return false;
  PlatformFile from = PlatformOpenRead(fromEnginePath);
  if (!from.IsOpen()) return false;
  return PlatformReplaceFile(toEnginePath, [&](const PlatformFile& to) {
           std::vector<char> buffer(256 * 1024);
           for (uint64_t at = 0;;) {
             const int64_t n = PlatformReadSomeAt(from, at, buffer.data(), buffer.size());
             if (n <= 0) return n == 0;
             if (!PlatformWrite(to, buffer.data(), static_cast<size_t>(n))) return false;
             at += static_cast<uint64_t>(n);
           }
         }) == ReplaceResult::OK;
}

uint64_t PlatformReplacementFolderReadsForTest() {
  std::lock_guard<std::mutex> guard(s_lock);
  return s_fs.mReplacementFolderReads;
}

void PlatformForgetFolderListings() {
  std::lock_guard<std::mutex> guard(s_lock);
  CloseWatcher();
  s_fs.mListings.clear();
  s_fs.mFolderOfPath.clear();
}

uint64_t PlatformFolderListingReadsForTest() {
  std::lock_guard<std::mutex> guard(s_lock);
  return s_fs.mListingReads;
}

}  // namespace orv
