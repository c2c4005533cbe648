#include "core/library_rename.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/file.h"

namespace tarvik {
namespace {

// What a set's rename is about to do, kept in its folder until it is done:
// a run killed part way leaves it for the next rename there to finish or
// take back. ".tarvik-rename-PID-N", locked while its run holds it.
constexpr const char* kJournalMark = ".tarvik-rename-";

struct Step {
  bool sheet = false;
  ino_t inode = 0;     // a track file's, under both names; the old sheet's
  ino_t newInode = 0;  // the new sheet's
  std::string from, to;  // names in the folder
};

std::string FolderOf(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  return folder.empty() ? "." : folder.string();
}

std::string NameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::string InFolder(const std::string& folder, const std::string& name) {
  return (folder == "/" ? "" : folder) + "/" + name;
}

// The inode of the regular file `path` names (links not followed), or 0.
ino_t InodeAt(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_ino : 0;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A name as a field: its length, a colon, its bytes (names may hold spaces
// and line ends).
std::string Field(const std::string& text) { return std::to_string(text.size()) + ":" + text; }

std::string Record(const Step& step) {
  return std::string(step.sheet ? "S " : "B ") + std::to_string(step.inode) + " " + std::to_string(step.newInode) + " " +
         Field(step.from) + Field(step.to) + "\n";
}

std::vector<Step> ParseJournal(const std::string& text) {
  std::vector<Step> steps;
  std::size_t at = 0;
  const auto number = [&](unsigned long long& out) {
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), out);
    if (error != std::errc{}) return false;
    at = static_cast<std::size_t>(end - text.data());
    return true;
  };
  const auto field = [&](std::string& out) {
    unsigned long long length = 0;
    if (!number(length) || at >= text.size() || text[at] != ':' || length > text.size() - at - 1) return false;
    out = text.substr(at + 1, static_cast<std::size_t>(length));
    at += 1 + static_cast<std::size_t>(length);
    return true;
  };
  while (at + 2 < text.size()) {
    Step step;
    unsigned long long inode = 0, newInode = 0;
    if ((text[at] != 'S' && text[at] != 'B') || text[at + 1] != ' ') break;
    step.sheet = text[at] == 'S';
    at += 2;
    if (!number(inode) || at >= text.size() || text[at++] != ' ' || !number(newInode) || at >= text.size() ||
        text[at++] != ' ' || !field(step.from) || !field(step.to) || at >= text.size() || text[at++] != '\n')
      break;  // a record cut short by the kill: nothing was done past it
    step.inode = static_cast<ino_t>(inode);
    step.newInode = static_cast<ino_t>(newInode);
    steps.push_back(std::move(step));
  }
  return steps;
}

// Whether the set reached its new names: its new sheet is in place, and
// the old one (where it had another name) is not.
bool ReachedNewNames(const std::string& folder, const std::vector<Step>& steps) {
  for (const Step& step : steps)
    if (step.sheet)
      return InodeAt(InFolder(folder, step.to)) == step.newInode &&
             (step.from == step.to || InodeAt(InFolder(folder, step.from)) != step.inode);
  return false;
}

// The old names given back: a track file's new name goes where the old one
// still names it, or takes the old name back where it was moved; the new
// sheet goes (only the file this rename wrote).
void TakeBack(const std::string& folder, const std::vector<Step>& steps) {
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    const std::string from = InFolder(folder, step->from), to = InFolder(folder, step->to);
    if (step->sheet) {
      if (step->from != step->to && InodeAt(to) == step->newInode) ::unlink(to.c_str());
      continue;
    }
    if (InodeAt(to) != step->inode) continue;
    if (InodeAt(from) == step->inode) ::unlink(to.c_str());
    else if (!Exists(from)) ::renameat2(AT_FDCWD, to.c_str(), AT_FDCWD, from.c_str(), RENAME_NOREPLACE);
  }
}

// The old names removed where the new ones name the same files; false
// where one could not be.
bool Finish(const std::string& folder, const std::vector<Step>& steps) {
  bool all = true;
  for (const Step& step : steps) {
    if (step.from == step.to) continue;
    const std::string from = InFolder(folder, step.from), to = InFolder(folder, step.to);
    const bool bothName = step.sheet ? InodeAt(from) == step.inode && InodeAt(to) == step.newInode
                                     : InodeAt(from) == step.inode && InodeAt(to) == step.inode;
    if (bothName && ::unlink(from.c_str()) != 0) all = false;
  }
  return all;
}

void Sync(const std::string& folder) {
  int error = 0;
  if (!SyncFolder(folder, error)) throw FileError(folder + ": cannot sync: " + std::strerror(error));
}

class Journal {
 public:
  Journal(const std::string& folder, const std::vector<Step>& steps) {
    static std::atomic<unsigned> counter{0};
    path_ = InFolder(folder, kJournalMark + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) throw FileError(path_ + ": cannot create: " + std::strerror(errno));
    ::flock(fd_, LOCK_EX | LOCK_NB);
    std::string text;
    for (const Step& step : steps) text += Record(step);
    const bool written = ::write(fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd_) == 0;
    const int error = errno;
    if (!written) {
      Remove();
      throw FileError(path_ + ": cannot write: " + std::strerror(error));
    }
    Sync(folder);
  }
  ~Journal() {
    if (fd_ >= 0) ::close(fd_);
  }
  void Remove() {
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// A file moved to its new name, never over another: renameat2's
// RENAME_NOREPLACE, or where the file system has none, a link and then the
// old name removed (neither replaces).
void MoveFile(const FileRename& r) {
  if (::renameat2(AT_FDCWD, r.from.c_str(), AT_FDCWD, r.to.c_str(), RENAME_NOREPLACE) == 0) return;
  const int error = errno;
  if ((error != EINVAL && error != ENOSYS) || ::link(r.from.c_str(), r.to.c_str()) != 0 || ::unlink(r.from.c_str()) != 0)
    throw FileError(r.from + ": cannot rename to " + r.to + ": " +
                    std::strerror(error != EINVAL && error != ENOSYS ? error : errno));
}

}  // namespace

FolderRenameLock::FolderRenameLock(const std::string& folder, const std::function<void()>& waiting) {
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) throw FileError(folder + ": cannot open: " + std::strerror(errno));
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
  if (errno != EWOULDBLOCK) return;  // a file system without locks: nothing to wait for
  if (!waiting) {
    held_ = false;
    return;
  }
  waiting();
  while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

FolderRenameLock::~FolderRenameLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool FinishKilledRenames(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  std::vector<std::string> journals;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.rfind(kJournalMark, 0) != 0) continue;
    pid_t owner = 0;
    const char* at = name.data() + std::strlen(kJournalMark);
    if (std::from_chars(at, name.data() + name.size(), owner).ec != std::errc{} || owner <= 0) continue;
    if (owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH) continue;  // its run goes on
    journals.push_back(InFolder(folder, name));
  }
  ::closedir(dir);
  for (const std::string& path : journals) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      ::close(fd);
      continue;
    }
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    const std::vector<Step> steps = ParseJournal(text);
    if (ReachedNewNames(folder, steps)) {
      if (!Finish(folder, steps)) continue;
    } else {
      TakeBack(folder, steps);
    }
    ::unlink(path.c_str());
    int error = 0;
    SyncFolder(folder, error);
  }
  return !journals.empty();
}

void RenameImage(const ImageRename& plan) {
  if (!plan.sheet) {
    for (const FileRename& r : plan.files)
      if (r.from != r.to) MoveFile(r);
    return;
  }
  const std::string folder = FolderOf(plan.sheet->from);
  // The new sheet written whole first, under no name.
  File sheet = File::CreateAside(plan.sheet->to);
  sheet.Write(plan.sheetText.data(), plan.sheetText.size());
  sheet.Flush();
  const std::optional<FileIdentity> written = sheet.Identity();
  std::vector<Step> steps;
  for (const FileRename& r : plan.files) {
    if (r.from == r.to) continue;
    const ino_t inode = InodeAt(r.from);
    if (inode == 0) throw FileError(r.from + ": cannot rename: it is no longer there");
    steps.push_back({false, inode, 0, NameOf(r.from), NameOf(r.to)});
  }
  const ino_t oldSheet = InodeAt(plan.sheet->from);
  if (oldSheet == 0 || !written) throw FileError(plan.sheet->from + ": cannot rename: it is no longer there");
  steps.push_back({true, oldSheet, written->inode, NameOf(plan.sheet->from), NameOf(plan.sheet->to)});
  Journal journal(folder, steps);
  try {
    // Each track file under its new name too, as a link: until the new
    // sheet is in place, the old set is whole.
    for (const FileRename& r : plan.files) {
      if (r.from == r.to) continue;
      if (::link(r.from.c_str(), r.to.c_str()) == 0) continue;
      const int error = errno;
      if (error != EPERM && error != EOPNOTSUPP && error != EXDEV && error != EMLINK)
        throw FileError(r.from + ": cannot rename to " + r.to + ": " + std::strerror(error));
      MoveFile(r);  // no links on this file system: moved, and put back on failure
    }
    Sync(folder);
    if (plan.sheet->from == plan.sheet->to && InodeAt(plan.sheet->from) != oldSheet)
      throw FileError(plan.sheet->from + ": cannot rewrite: it changed since it was checked");
    sheet.Commit(File::Durability::Synced,
                 plan.sheet->from == plan.sheet->to ? File::Placement::Replace : File::Placement::NoReplace);
  } catch (const FileError&) {
    TakeBack(folder, steps);
    journal.Remove();
    int error = 0;
    SyncFolder(folder, error);
    throw;
  }
  // Whole under the new names: the old ones go. Should one not, the
  // journal stays for the next rename here to finish.
  if (Finish(folder, steps)) {
    int error = 0;
    SyncFolder(folder, error);
    journal.Remove();
  }
}

}  // namespace tarvik
