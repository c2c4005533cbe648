#include "platform/file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <utility>

#include "platform/file_refusal.h"
#include "platform/worker_pool.h"

namespace tarvik {

namespace {

// Large enough that a run's 2048-byte steps cost a system call only every
// 512 blocks; small enough to keep a run's memory flat.
constexpr std::size_t kBufferSize = 1024 * 1024;
// Reading keeps one stretch ahead. Writing keeps up to three stretches in
// the helper's hands, so that a helper that is slow to wake never holds the
// run up.
constexpr std::size_t kStretches = 4;

// Reads up to `count` bytes at `offset`: the count, or minus errno.
long PreadSome(int fd, std::uint8_t* data, std::size_t count, std::uint64_t offset) {
  ssize_t got;
  do {
    got = ::pread(fd, data, count, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got < 0 ? -errno : static_cast<long>(got);
}

// Writes all of [data, data + count) at `offset`, or, for a file written in
// order, where it stands: 0, or minus errno.
long WriteAllAt(int fd, const std::uint8_t* data, std::size_t count, std::uint64_t offset,
                bool sequential = false) {
  while (count > 0) {
    const ssize_t put = sequential ? ::write(fd, data, count)
                                   : ::pwrite(fd, data, count, static_cast<off_t>(offset));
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
  // Left uninitialised: every byte is read or written before it is used,
  // and filling a megabyte with zeros first would only touch it twice.
  std::unique_ptr<std::uint8_t[]> storage;
  std::uint64_t start = 0;
  std::size_t length = 0;
  std::uint64_t ticket = 0;
  long result = 0;  // the job's outcome: a count, or minus errno

  std::uint8_t* Data() {
    if (!storage) storage.reset(new std::uint8_t[kBufferSize]);
    return storage.get();
  }
};

struct File::Buffers {
  explicit Buffers(std::size_t inUse) : ring(inUse) {}

  std::array<Stretch, kStretches> stretches;
  const std::size_t ring;   // stretches in use: two for reading, all for writing
  std::size_t current = 0;  // the stretch being read or filled
  // One worker, so its jobs run in the order they came. Started with the
  // first job, so that small files never need it. Last: joined before the
  // stretches go, every job it was given run.
  std::unique_ptr<WorkerPool> worker;

  ~Buffers() {
    if (worker) worker->Drain();
  }

  Stretch& Current() { return stretches[current]; }
  Stretch& Next() { return stretches[(current + 1) % ring]; }
  void MoveOn() { current = (current + 1) % ring; }
  void Submit(Stretch& s, std::function<void()> job) {
    if (!worker) worker = std::make_unique<WorkerPool>(1);
    s.ticket = worker->Submit([job = std::move(job)](unsigned) { job(); });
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
    sequential_ = other.sequential_;
    target_ = std::move(other.target_);
    asideName_ = std::move(other.asideName_);
    io_ = std::move(other.io_);
  }
  return *this;
}

File::~File() { CloseQuietly(); }

File File::OpenRead(const std::string& path) {
  struct stat named {};
  if (::stat(path.c_str(), &named) == 0 && S_ISSOCK(named.st_mode))
    throw Refusal("open", path, ENXIO, "it is a socket, not a file");
  // Without waiting: a FIFO would hold the open until a writer comes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw Refusal("open", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw Refusal("open", path, EISDIR);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return File(fd, path, false);
}

namespace {

bool Seekable(int fd) { return ::lseek(fd, 0, SEEK_CUR) >= 0 || errno != ESPIPE; }

}  // namespace

File File::Create(const std::string& path) {
  // Without waiting: a FIFO that nobody reads would hold the open forever.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0 && errno == ENXIO) throw Refusal("create", path, ENXIO, "no reader on the pipe");
  if (fd < 0) throw Refusal("create", path, errno);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  File file(fd, path, true);
  file.sequential_ = !Seekable(fd);
  return file;
}

File File::StandardOutput() {
  const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) throw Refusal("write", "standard output", errno);
  File file(fd, "standard output", true);
  // Appended where it stands, whatever it is: a pipe, a terminal, or a file
  // the shell opened.
  file.sequential_ = true;
  return file;
}

void File::Fail(const char* what) const { Fail(what, errno); }

void File::Fail(const char* what, int error) const { throw Refusal(what, path_, error); }

File::Buffers& File::Io() {
  if (!io_) io_ = std::make_unique<Buffers>(writable_ ? kStretches : 2);
  return *io_;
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

void File::EnsureRoomFor(std::uint64_t bytes) const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISBLK(st.st_mode)) return;
  const std::optional<std::uint64_t> room = ImageSize();
  if (room && *room < bytes)
    throw Refusal("write", path_, ENOSPC,
                  "the device holds " + std::to_string(*room) + " bytes, fewer than the " + std::to_string(bytes) +
                      " to be written");
}

// ---- reading ----------------------------------------------------------------

void File::FillReadBuffer() {
  Stretch& s = Io().Current();
  const long got = PreadSome(fd_, s.Data(), kBufferSize, position_);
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
    s->result = PreadSome(fd, data, kBufferSize, s->start);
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
      std::memcpy(out + done, s->storage.get() + offset, take);
      done += take;
      position_ += take;
      continue;
    }
    if (count - done >= kBufferSize) {  // large reads skip the buffers
      const long got = PreadSome(fd_, out + done, count - done, position_);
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

std::size_t File::ReadAt(std::uint64_t position, void* buffer, std::size_t count) const {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const long got = PreadSome(fd_, out + done, count - done, position + done);
    if (got < 0) Fail("read", static_cast<int>(-got));
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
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
  io.Submit(full, [fd = fd_, s = &full, sequential = sequential_] {
    s->result = WriteAllAt(fd, s->storage.get(), s->length, s->start, sequential);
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
  const long result = WriteAllAt(fd_, last.storage.get(), last.length, last.start, sequential_);
  last.length = 0;
  if (result < 0) Fail("write", static_cast<int>(-result));
}

std::size_t File::Write(const void* buffer, std::size_t count) {
  if (!writable_) Fail("write", EBADF);
  if (count >= kBufferSize) {  // large writes skip the buffers, after what came before
    WriteDirect(buffer, count);
    return count;
  }
  Buffers& io = Io();
  // Pending bytes must stay one contiguous run ending where this write starts.
  if (io.Current().length > 0 &&
      (position_ != io.Current().start + io.Current().length ||
       io.Current().length + count > kBufferSize))
    HandOffWrites();
  Stretch& s = io.Current();
  std::uint8_t* data = s.Data();
  if (s.length == 0) s.start = position_;
  std::memcpy(data + s.length, buffer, count);
  s.length += count;
  position_ += count;
  writeEnd_ = std::max(writeEnd_, position_);
  return count;
}

void File::WriteDirect(const void* buffer, std::size_t count) {
  if (!writable_) Fail("write", EBADF);
  if (io_) {
    HandOffWrites();
    FinishWrites();
  }
  const long result = WriteAllAt(fd_, static_cast<const std::uint8_t*>(buffer), count, position_, sequential_);
  if (result < 0) Fail("write", static_cast<int>(-result));
  position_ += count;
  writeEnd_ = std::max(writeEnd_, position_);
}

// ---- position, closing, identity ---------------------------------------------

void File::Seek(std::uint64_t position) {
  if (position > static_cast<std::uint64_t>(INT64_MAX)) Fail("seek in", EINVAL);
  if (sequential_ && position != position_) Fail("seek in", ESPIPE);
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
      WriteAllAt(fd_, pending.storage.get(), pending.length, pending.start, sequential_);
  }
  ::close(std::exchange(fd_, -1));
}

bool FileIdentity::operator==(const FileIdentity& other) const {
  const auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
  return device == other.device && inode == other.inode && bytes == other.bytes && same(modified, other.modified) &&
         same(changed, other.changed);
}

FileIdentity FileIdentity::Of(const struct stat& st) {
  FileIdentity identity;
  identity.device = st.st_dev;
  identity.inode = st.st_ino;
  identity.bytes = static_cast<std::uint64_t>(st.st_size);
  identity.modified = st.st_mtim;
  identity.changed = st.st_ctim;
  return identity;
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity::Of(st);
}

std::optional<FileIdentity> File::Identity() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return std::nullopt;
  return FileIdentity::Of(st);
}

bool File::IsSameFileAs(const std::string& path) const {
  struct stat mine {};
  struct stat other {};
  if (fd_ < 0 || ::fstat(fd_, &mine) != 0 || ::stat(path.c_str(), &other) != 0) return false;
  return mine.st_dev == other.st_dev && mine.st_ino == other.st_ino;
}

}  // namespace tarvik
