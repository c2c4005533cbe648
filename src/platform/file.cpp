#include "platform/file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/io_worker.h"

namespace tarvik {

namespace {

// Large enough that a run's 2048-byte steps cost a system call only every
// 512 blocks; small enough to keep a run's memory flat.
constexpr std::size_t kBufferSize = 1024 * 1024;
// Reading keeps one stretch ahead. Writing keeps up to three stretches in
// the helper's hands, so that a helper that is slow to wake never holds the
// run up.
constexpr std::size_t kStretches = 4;

std::string Describe(const char* what, const std::string& path, int error) {
  return std::string("Cannot ") + what + " file \"" + path + "\": " + std::strerror(error);
}

// Reads up to `count` bytes at `offset`: the count, or minus errno.
long ReadAt(int fd, std::uint8_t* data, std::size_t count, std::uint64_t offset) {
  ssize_t got;
  do {
    got = ::pread(fd, data, count, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got < 0 ? -errno : static_cast<long>(got);
}

// Writes all of [data, data + count) at `offset`: 0, or minus errno.
long WriteAllAt(int fd, const std::uint8_t* data, std::size_t count, std::uint64_t offset) {
  while (count > 0) {
    const ssize_t put = ::pwrite(fd, data, count, static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (put == 0) return -ENOSPC;
    data += put;
    count -= static_cast<std::size_t>(put);
    offset += static_cast<std::uint64_t>(put);
  }
  return 0;
}

}  // namespace

// A stretch is one buffer of file bytes: read from `start` on, or waiting to
// be written at `start`. While the helper has a job on it (`ticket` not 0)
// only the helper touches it.
struct Stretch {
  std::vector<std::uint8_t> bytes;
  std::uint64_t start = 0;
  std::size_t length = 0;
  std::uint64_t ticket = 0;
  long result = 0;  // the job's outcome: a count, or minus errno

  std::uint8_t* Data() {
    if (bytes.size() != kBufferSize) bytes.resize(kBufferSize);
    return bytes.data();
  }
};

struct File::Buffers {
  explicit Buffers(std::size_t inUse) : ring(inUse) {}

  std::array<Stretch, kStretches> stretches;
  const std::size_t ring;   // stretches in use: two for reading, all for writing
  std::size_t current = 0;  // the stretch being read or filled
  // Started with the first job, so that small files never need it. Last:
  // joined before the stretches go.
  std::unique_ptr<IoWorker> worker;

  Stretch& Current() { return stretches[current]; }
  Stretch& Next() { return stretches[(current + 1) % ring]; }
  void MoveOn() { current = (current + 1) % ring; }
  void Submit(Stretch& s, IoWorker::Job job) {
    if (!worker) worker = std::make_unique<IoWorker>();
    s.ticket = worker->Submit(std::move(job));
  }
  // Waits for the helper's job on `s`, if any; returns the job's result.
  long Settle(Stretch& s) {
    if (s.ticket == 0) return 0;
    worker->WaitFor(s.ticket);
    s.ticket = 0;
    return s.result;
  }
};

File::File() = default;

File::File(int fd, std::string path, bool writable)
    : fd_(fd), path_(std::move(path)), writable_(writable) {}

File::File(File&& other) noexcept { *this = std::move(other); }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    CloseQuietly();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    writable_ = other.writable_;
    position_ = other.position_;
    writeEnd_ = other.writeEnd_;
    aside_ = std::exchange(other.aside_, false);
    asideName_ = std::move(other.asideName_);
    io_ = std::move(other.io_);
  }
  return *this;
}

File::~File() { CloseQuietly(); }

File File::OpenRead(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw FileError(Describe("open", path, errno));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw FileError(Describe("open", path, EISDIR));
  }
  return File(fd, path, false);
}

File File::Create(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw FileError(Describe("create", path, errno));
  return File(fd, path, true);
}

namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A hidden name beside `path` that does not exist yet.
std::string HiddenNameBeside(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  const std::string folder = FolderOf(path);
  for (;;) {
    std::string name = (folder == "/" ? "" : folder) + "/." + NameOf(path) + ".tarvik-" +
                       std::to_string(::getpid()) + "-" + std::to_string(counter++);
    // Taken names are skipped; any other answer (a folder that cannot be
    // searched) is left to the open that follows to report.
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) return name;
  }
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

File File::CreateAside(const std::string& path) {
  struct stat existing {};
  const bool exists = ::stat(path.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) return Create(path);
  // The permissions of the file it replaces (not its set-id bits), or what a
  // newly created file would get.
  const mode_t mode = exists ? (existing.st_mode & 0777) : (0666 & ~CurrentUmask());
  const std::string folder = FolderOf(path);
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  std::string hidden;
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    hidden = HiddenNameBeside(path);
    fd = ::open(hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  }
  if (fd < 0) throw FileError(Describe("create", path, errno));
  ::fchmod(fd, mode);
  File file(fd, path, true);
  file.aside_ = true;
  file.asideName_ = hidden;
  return file;
}

std::string File::ReadablePath() const {
  if (!aside_) return path_;
  return asideName_.empty() ? "/proc/self/fd/" + std::to_string(fd_) : asideName_;
}

void File::Commit() {
  Flush();
  if (!aside_) return;
  if (asideName_.empty()) {
    // Unnamed: give it a hidden name, then move that onto the path.
    const std::string hidden = HiddenNameBeside(path_);
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) != 0)
      Fail("create");
    asideName_ = hidden;
  }
  if (::rename(asideName_.c_str(), path_.c_str()) != 0) {
    const int error = errno;
    DiscardAside();
    Fail("create", error);
  }
  aside_ = false;
  asideName_.clear();
}

void File::DiscardAside() noexcept {
  if (aside_ && !asideName_.empty()) ::unlink(asideName_.c_str());
  asideName_.clear();
  aside_ = false;
}

void File::Fail(const char* what) const { Fail(what, errno); }

void File::Fail(const char* what, int error) const { throw FileError(Describe(what, path_, error)); }

File::Buffers& File::Io() {
  if (!io_) io_ = std::make_unique<Buffers>(writable_ ? kStretches : 2);
  return *io_;
}

std::uint64_t File::Size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) Fail("read");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Writes still in our hands belong to the file's size too.
  return writable_ ? std::max(size, writeEnd_) : size;
}

std::optional<std::uint64_t> File::ImageSize() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) Fail("read");
  if (S_ISREG(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
  if (S_ISBLK(st.st_mode)) {
    std::uint64_t bytes = 0;
    if (::ioctl(fd_, BLKGETSIZE64, &bytes) != 0) Fail("read");
    return bytes;
  }
  return std::nullopt;
}

// ---- reading ----------------------------------------------------------------

void File::FillReadBuffer() {
  Stretch& s = Io().Current();
  const long got = ReadAt(fd_, s.Data(), kBufferSize, position_);
  if (got < 0) Fail("read", static_cast<int>(-got));
  s.start = position_;
  s.length = static_cast<std::size_t>(got);
}

// Moves on to the stretch read ahead when reading goes on inside it (a
// small skip forward, such as alignment padding, included).
bool File::TakeReadAhead() {
  Buffers& io = Io();
  Stretch& next = io.Next();
  if (next.ticket == 0 || position_ < next.start || position_ >= next.start + kBufferSize) return false;
  const long got = io.Settle(next);
  if (got < 0) Fail("read", static_cast<int>(-got));
  next.length = static_cast<std::size_t>(got);
  io.MoveOn();
  return true;
}

// After a full stretch, the one after it is likely wanted next.
void File::StartReadAhead() {
  Buffers& io = Io();
  const Stretch& current = io.Current();
  Stretch& next = io.Next();
  if (next.ticket != 0 || current.length < kBufferSize) return;
  next.start = current.start + current.length;
  next.length = 0;
  io.Submit(next, [fd = fd_, s = &next, data = next.Data()] {
    s->result = ReadAt(fd, data, kBufferSize, s->start);
  });
}

void File::DropReadAhead() noexcept {
  if (io_) io_->Settle(io_->Next());
}

// Makes the stretch that holds the current position the current one: the
// stretch read ahead when reading went on into it, a fresh read otherwise;
// then reads on ahead of it.
void File::LoadStretchAtPosition() {
  if (!TakeReadAhead()) {
    DropReadAhead();
    FillReadBuffer();
  }
  StartReadAhead();
}

std::size_t File::Read(void* buffer, std::size_t count) {
  if (writable_) Fail("read", EBADF);
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    Stretch* s = io_ ? &io_->Current() : nullptr;
    if (s && position_ >= s->start && position_ < s->start + s->length) {
      const std::size_t offset = static_cast<std::size_t>(position_ - s->start);
      const std::size_t take = std::min(count - done, s->length - offset);
      std::memcpy(out + done, s->bytes.data() + offset, take);
      done += take;
      position_ += take;
      continue;
    }
    if (count - done >= kBufferSize) {  // large reads skip the buffers
      const long got = ReadAt(fd_, out + done, count - done, position_);
      if (got < 0) Fail("read", static_cast<int>(-got));
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
      position_ += static_cast<std::uint64_t>(got);
      continue;
    }
    LoadStretchAtPosition();
    const Stretch& now = io_->Current();
    if (position_ >= now.start + now.length) break;  // end of file
  }
  return done;
}

const std::uint8_t* File::ReadInPlace(std::size_t count) {
  if (writable_) Fail("read", EBADF);
  if (count == 0 || count > kBufferSize) return nullptr;
  auto holds = [this](const Stretch& s, std::size_t n) {
    return position_ >= s.start && position_ + n <= s.start + s.length;
  };
  if (!io_ || !holds(io_->Current(), count)) {
    // Bytes that begin in the current stretch and run on are Read()'s work.
    if (io_ && holds(io_->Current(), 1)) return nullptr;
    LoadStretchAtPosition();
    if (!holds(io_->Current(), count)) return nullptr;
  }
  const Stretch& s = io_->Current();
  const std::uint8_t* bytes = s.bytes.data() + (position_ - s.start);
  position_ += count;
  return bytes;
}

// ---- writing ----------------------------------------------------------------

// Waits for every write in the helper's hands; raises the first refusal.
void File::FinishWrites() {
  if (!io_) return;
  int error = 0;
  for (Stretch& s : io_->stretches) {
    const long result = io_->Settle(s);
    if (result < 0 && error == 0) error = static_cast<int>(-result);
  }
  if (error != 0) Fail("write", error);
}

// Gives the pending bytes to the helper and moves on to a free stretch.
void File::HandOffWrites() {
  Buffers& io = Io();
  Stretch& full = io.Current();
  if (full.length == 0) return;
  io.Submit(full, [fd = fd_, s = &full] {
    s->result = WriteAllAt(fd, s->bytes.data(), s->length, s->start);
  });
  io.MoveOn();
  Stretch& next = io.Current();
  const long result = io.Settle(next);
  next.length = 0;
  if (result < 0) Fail("write", static_cast<int>(-result));
}

void File::Flush() {
  if (!writable_ || !io_) return;
  FinishWrites();
  // The last stretch is written here: there is nothing left to overlap with.
  Stretch& last = io_->Current();
  const long result = WriteAllAt(fd_, last.bytes.data(), last.length, last.start);
  last.length = 0;
  if (result < 0) Fail("write", static_cast<int>(-result));
}

std::size_t File::Write(const void* buffer, std::size_t count) {
  if (!writable_) Fail("write", EBADF);
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  Buffers& io = Io();
  // Pending bytes must stay one contiguous run ending where this write starts.
  if (io.Current().length > 0 &&
      (position_ != io.Current().start + io.Current().length ||
       io.Current().length + count > kBufferSize))
    HandOffWrites();
  if (count >= kBufferSize) {  // large writes skip the buffers, after what came before
    FinishWrites();
    const long result = WriteAllAt(fd_, in, count, position_);
    if (result < 0) Fail("write", static_cast<int>(-result));
  } else {
    Stretch& s = io.Current();
    std::uint8_t* data = s.Data();
    if (s.length == 0) s.start = position_;
    std::memcpy(data + s.length, in, count);
    s.length += count;
  }
  position_ += count;
  writeEnd_ = std::max(writeEnd_, position_);
  return count;
}

std::uint8_t* File::WriteSpace(std::size_t count) {
  if (!writable_ || count >= kBufferSize) return nullptr;
  Buffers& io = Io();
  const Stretch& pending = io.Current();
  if (pending.length > 0 &&
      (position_ != pending.start + pending.length || pending.length + count > kBufferSize))
    HandOffWrites();
  Stretch& s = io.Current();
  std::uint8_t* data = s.Data();
  if (s.length == 0) s.start = position_;
  return data + s.length;
}

void File::CommitWrite(std::size_t count) {
  io_->Current().length += count;
  position_ += count;
  writeEnd_ = std::max(writeEnd_, position_);
}

// ---- position, closing, identity ---------------------------------------------

void File::Seek(std::uint64_t position) {
  if (position > static_cast<std::uint64_t>(INT64_MAX)) Fail("seek in", EINVAL);
  position_ = position;
}

void File::Close() {
  if (fd_ < 0) return;
  if (aside_) {
    CloseQuietly();  // not committed: nothing of it is kept
    return;
  }
  if (writable_) Flush();
  io_.reset();  // the helper has nothing left to do
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) Fail("close");
}

void File::CloseQuietly() noexcept {
  if (fd_ < 0) return;
  if (aside_) {
    io_.reset();
    DiscardAside();
    ::close(std::exchange(fd_, -1));
    return;
  }
  if (io_) {
    // Leaving on an error: keep what was written so far, as far as the
    // system takes it; the error that brought us here is the one reported.
    Stretch pending = std::move(io_->Current());
    io_.reset();  // runs the queued writes, then ends the helper
    if (writable_ && pending.length > 0)
      WriteAllAt(fd_, pending.bytes.data(), pending.length, pending.start);
  }
  ::close(std::exchange(fd_, -1));
}

bool File::IsSameFileAs(const std::string& path) const {
  struct stat mine {};
  struct stat other {};
  if (fd_ < 0 || ::fstat(fd_, &mine) != 0 || ::stat(path.c_str(), &other) != 0) return false;
  return mine.st_dev == other.st_dev && mine.st_ino == other.st_ino;
}

}  // namespace tarvik
