// Writing aside: a destination is written under no name (or a hidden one
// where the file system has no unnamed files) and put in place only when its
// run commits it; hidden files a killed run left are swept away; the file
// put in place takes the permissions and dates it should.
#include <fcntl.h>
#include <dirent.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/file_refusal.h"

namespace tarvik {

namespace {

// The folder `path` is in ("." for a bare name), and its file name.
std::string FolderOf(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  return folder.empty() ? "." : folder.string();
}

std::string NameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

constexpr const char* kHiddenMark = ".tarvik-";

// The longest file name the folder's file system takes, in bytes.
std::size_t NameLimit(const std::string& folder) {
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : 255;
}

// `name` cut to at most `bytes` bytes, never inside a UTF-8 character.
std::string CutName(const std::string& name, std::size_t bytes) {
  if (name.size() <= bytes) return name;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

// A hidden name beside `path` that does not exist yet, within the file
// system's name limit: ".NAME.tarvik-PID-N", NAME cut where needed.
std::string HiddenNameBeside(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  const std::string folder = FolderOf(path);
  const std::size_t limit = NameLimit(folder);
  for (;;) {
    const std::string tail = kHiddenMark + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const std::size_t room = limit > tail.size() + 1 ? limit - tail.size() - 1 : 0;
    std::string name = (folder == "/" ? "" : folder) + "/." + CutName(NameOf(path), room) + tail;
    // Taken names are skipped; any other answer (a folder that cannot be
    // searched) is left to the open that follows to report.
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) return name;
  }
}

// The process id in a hidden name of ours (".NAME.tarvik-PID-N"), or 0.
pid_t OwnerOfHiddenName(const std::string& name) {
  if (name.empty() || name[0] != '.') return 0;
  const std::size_t mark = name.rfind(kHiddenMark);
  if (mark == std::string::npos || mark == 0) return 0;
  // PID-N: two runs of digits, nothing else.
  const char* at = name.data() + mark + std::strlen(kHiddenMark);
  const char* const end = name.data() + name.size();
  pid_t owner = 0;
  unsigned long long number = 0;
  const auto pid = std::from_chars(at, end, owner);
  if (pid.ec != std::errc{} || owner <= 0 || pid.ptr == end || *pid.ptr != '-') return 0;
  const auto serial = std::from_chars(pid.ptr + 1, end, number);
  if (serial.ec != std::errc{} || serial.ptr == pid.ptr + 1 || serial.ptr != end) return 0;
  return owner;
}

// Removes the hidden files of ours in `folder` that a process left when it
// was killed: its process is gone and nobody holds the file's lock.
void SweepLeftHiddenFiles(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    const pid_t owner = OwnerOfHiddenName(name);
    if (owner <= 0 || owner == ::getpid()) continue;
    if (::kill(owner, 0) == 0 || errno != ESRCH) continue;  // its process still runs
    const std::string path = (folder == "/" ? "" : folder) + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // Only a regular file whose lock is free (or that cannot be locked).
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !locked) ::unlink(path.c_str());
    ::close(fd);
  }
  ::closedir(dir);
}

// `path` with its symbolic links followed: where writing through it lands.
// A dangling link gives the path it points to.
std::string FollowLinks(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t length = ::readlink(path.c_str(), target.data(), PATH_MAX);
    if (length <= 0) return path;
    const std::string to(target.data(), static_cast<std::size_t>(length));
    const std::string folder = FolderOf(path);
    path = to[0] == '/' ? to : (folder == "/" ? "" : folder) + "/" + to;
  }
  return path;
}

// Puts a file's bytes on the disk; what cannot be synced (a pipe, a
// terminal) passes.
bool SyncFile(int fd, int& error) {
  if (::fsync(fd) == 0 || errno == EINVAL || errno == EROFS) return true;
  error = errno;
  return false;
}

// The process's umask, read without changing it (setting it to read it back
// would let another thread create a file unmasked in between).
mode_t CurrentUmask() {
  std::FILE* status = std::fopen("/proc/self/status", "re");
  unsigned mask = 022;
  if (status) {
    char line[256];
    while (std::fgets(line, sizeof line, status))
      if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
    std::fclose(status);
  }
  return static_cast<mode_t>(mask);
}

}  // namespace

// Puts the entries of `folder` on the disk: a name made or changed in it
// survives a power loss. File systems that cannot sync a folder (EINVAL)
// pass.
bool SyncFolder(const std::string& folder, int& error) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  const bool synced = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
  error = errno;
  ::close(fd);
  return synced;
}

std::optional<std::uint64_t> FreeBytesFor(const std::string& path) {
  const std::string target = FollowLinks(path);
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) return std::nullopt;
  struct statvfs fs {};
  if (::statvfs(FolderOf(target).c_str(), &fs) != 0) return std::nullopt;
  // The blocks kept for root are root's to use.
  const std::uint64_t blocks = ::geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
  return blocks * fs.f_frsize;
}

File File::CreateAside(const std::string& path) {
  const std::string target = FollowLinks(path);
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  // Links that lead back to themselves name no file to put anything in.
  if (!exists && errno == ELOOP) throw Refusal("create", path, ELOOP);
  if (exists && !S_ISREG(existing.st_mode)) return Create(path);
  const std::string folder = FolderOf(target);
  // A name the file system cannot take fails now, not after the run.
  if (NameOf(target).size() > NameLimit(folder)) throw Refusal("create", path, ENAMETOOLONG);
  // The permissions of the file it replaces (not its set-id bits), or what a
  // newly created file would get.
  const mode_t mode = exists ? (existing.st_mode & 0777) : (0666 & ~CurrentUmask());
  SweepLeftHiddenFiles(folder);
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  std::string hidden;
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    hidden = HiddenNameBeside(target);
    fd = ::open(hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // Held until the file is gone: a sweep by another run leaves it alone.
    if (fd >= 0) ::flock(fd, LOCK_EX | LOCK_NB);
  }
  if (fd < 0) {
    const int error = errno;
    if (error == EACCES && exists && ::access(target.c_str(), W_OK) == 0)
      throw Refusal("create", path, error,
                    "its folder does not let a new file be made there, although the file itself could be written");
    throw Refusal("create", path, error);
  }
  ::fchmod(fd, mode);
  if (exists && ::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
    // Without the right to give it away, the group may still be one of ours.
    [[maybe_unused]] const int ignored = ::fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
  }
  File file(fd, path, true);
  file.aside_ = true;
  file.asideName_ = hidden;
  file.target_ = target;
  return file;
}

std::string File::ReadablePath() const {
  if (!aside_) return path_;
  return asideName_.empty() ? "/proc/self/fd/" + std::to_string(fd_) : asideName_;
}

void File::TakeAttributesFrom(const File& source) {
  struct stat st {};
  if (source.fd_ >= 0 && ::fstat(source.fd_, &st) == 0 && S_ISREG(st.st_mode)) attributesFrom_ = st;
}

void File::Commit(Durability durability, Placement placement) {
  Flush();
  struct stat own {};
  if (attributesFrom_ && ::fstat(fd_, &own) == 0 && S_ISREG(own.st_mode)) {
    const struct stat& from = *attributesFrom_;
    // Owner first: changing it may clear the set-id bits the mode sets.
    if (::fchown(fd_, from.st_uid, from.st_gid) != 0) {
      [[maybe_unused]] const int ignored = ::fchown(fd_, static_cast<uid_t>(-1), from.st_gid);
    }
    ::fchmod(fd_, from.st_mode & 0777 & ~CurrentUmask());
    const struct timespec times[2] = {from.st_atim, from.st_mtim};
    ::futimens(fd_, times);
  }
  // A file put in place over another one, or one a caller is about to rely
  // on (before removing its source), is on the disk first.
  struct stat replaced {};
  const bool noReplace = placement == Placement::NoReplace;
  const bool replaces = aside_ && !noReplace && ::lstat(target_.c_str(), &replaced) == 0;
  const bool sync = durability == Durability::Synced || replaces;
  int error = 0;
  if (sync && !SyncFile(fd_, error)) {
    DiscardAside();
    Fail("write", error);
  }
  if (!aside_) {
    if (sync && !sequential_ && !SyncFolder(FolderOf(path_), error)) Fail("write", error);
    return;
  }
  int placed = 0;
  if (noReplace && asideName_.empty()) {
    // Made under its name only where no file has it: a link fails then.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    placed = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW);
  } else if (noReplace) {
    placed = ::renameat2(AT_FDCWD, asideName_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
    if (placed != 0 && (errno == EINVAL || errno == ENOSYS)) {  // no RENAME_NOREPLACE here
      placed = ::link(asideName_.c_str(), target_.c_str());
      if (placed == 0) ::unlink(asideName_.c_str());
    }
  } else {
    if (asideName_.empty()) {
      // Unnamed: give it a hidden name, then move that onto the path.
      const std::string hidden = HiddenNameBeside(target_);
      const std::string self = "/proc/self/fd/" + std::to_string(fd_);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) != 0) Fail("create");
      asideName_ = hidden;
    }
    placed = ::rename(asideName_.c_str(), target_.c_str());
  }
  if (placed != 0) {
    const int error = errno;
    DiscardAside();
    Fail("create", error);
  }
  aside_ = false;
  asideName_.clear();
  if (sync && !SyncFolder(FolderOf(target_), error)) Fail("write", error);
}

void File::DiscardAside() noexcept {
  if (aside_ && !asideName_.empty()) ::unlink(asideName_.c_str());
  asideName_.clear();
  aside_ = false;
}

}  // namespace tarvik
