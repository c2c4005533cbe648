#include "ui/platform_ops/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

namespace tarvik {

namespace {

// Large enough that a run's 2048-byte steps cost a system call only every
// 128 blocks; small enough to keep a run's memory flat.
constexpr std::size_t kBufferSize = 256 * 1024;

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
    buffer_ = std::move(other.buffer_);
    bufferStart_ = other.bufferStart_;
    bufferLength_ = std::exchange(other.bufferLength_, 0);
    // The helper's job holds pointers into spare_'s heap block, which the
    // move keeps where it is.
    spare_ = std::move(other.spare_);
    readAheadPending_ = std::exchange(other.readAheadPending_, false);
    readAheadStart_ = other.readAheadStart_;
    writePending_ = std::exchange(other.writePending_, false);
    writeEnd_ = other.writeEnd_;
    worker_ = std::move(other.worker_);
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

void File::Fail(const char* what) const { Fail(what, errno); }

void File::Fail(const char* what, int error) const { throw FileError(Describe(what, path_, error)); }

IoWorker& File::Worker() {
  if (!worker_) worker_ = std::make_unique<IoWorker>();
  return *worker_;
}

std::uint64_t File::Size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) Fail("read");
  std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  // Writes still in our hands belong to the file's size too.
  return writable_ ? std::max(size, writeEnd_) : size;
}

std::optional<std::int32_t> File::Size32() const {
  const std::uint64_t size = Size();
  if (size > static_cast<std::uint64_t>(INT32_MAX)) return std::nullopt;
  return static_cast<std::int32_t>(size);
}

// ---- reading ----------------------------------------------------------------

void File::FillReadBuffer() {
  if (buffer_.size() != kBufferSize) buffer_.resize(kBufferSize);
  const long got = ReadAt(fd_, buffer_.data(), buffer_.size(), position_);
  if (got < 0) Fail("read", static_cast<int>(-got));
  bufferStart_ = position_;
  bufferLength_ = static_cast<std::size_t>(got);
}

// Swaps in the stretch read ahead when it starts where reading goes on.
bool File::TakeReadAhead() {
  if (!readAheadPending_ || readAheadStart_ != position_) return false;
  readAheadPending_ = false;
  const long got = worker_->Wait();
  if (got < 0) Fail("read", static_cast<int>(-got));
  std::swap(buffer_, spare_);
  bufferStart_ = readAheadStart_;
  bufferLength_ = static_cast<std::size_t>(got);
  return true;
}

// After a full buffer, the next stretch is likely wanted next.
void File::StartReadAhead() {
  if (readAheadPending_ || bufferLength_ < kBufferSize) return;
  if (spare_.size() != kBufferSize) spare_.resize(kBufferSize);
  readAheadStart_ = bufferStart_ + bufferLength_;
  readAheadPending_ = true;
  Worker().Submit([fd = fd_, data = spare_.data(), at = readAheadStart_] {
    return ReadAt(fd, data, kBufferSize, at);
  });
}

void File::DropReadAhead() noexcept {
  if (!readAheadPending_) return;
  readAheadPending_ = false;
  worker_->Wait();
}

std::size_t File::Read(void* buffer, std::size_t count) {
  if (writable_) Fail("read", EBADF);
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    if (position_ >= bufferStart_ && position_ < bufferStart_ + bufferLength_) {
      const std::size_t offset = static_cast<std::size_t>(position_ - bufferStart_);
      const std::size_t take = std::min(count - done, bufferLength_ - offset);
      std::memcpy(out + done, buffer_.data() + offset, take);
      done += take;
      position_ += take;
      continue;
    }
    if (count - done >= kBufferSize) {  // large reads skip the buffers
      DropReadAhead();
      const long got = ReadAt(fd_, out + done, count - done, position_);
      if (got < 0) Fail("read", static_cast<int>(-got));
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
      position_ += static_cast<std::uint64_t>(got);
      continue;
    }
    if (!TakeReadAhead()) {
      DropReadAhead();
      FillReadBuffer();
    }
    if (bufferLength_ == 0 || position_ >= bufferStart_ + bufferLength_) break;  // end of file
    StartReadAhead();
  }
  return done;
}

// ---- writing ----------------------------------------------------------------

// Waits for the write in the helper's hands; raises its refusal.
void File::FinishWrites() {
  if (!writePending_) return;
  writePending_ = false;
  const long result = worker_->Wait();
  if (result < 0) Fail("write", static_cast<int>(-result));
}

// Gives the pending bytes to the helper and frees the buffer for more.
void File::HandOffWrites() {
  if (bufferLength_ == 0) return;
  FinishWrites();
  std::swap(buffer_, spare_);
  writePending_ = true;
  Worker().Submit([fd = fd_, data = spare_.data(), count = bufferLength_, at = bufferStart_] {
    return WriteAllAt(fd, data, count, at);
  });
  bufferLength_ = 0;
}

void File::Flush() {
  if (!writable_) return;
  HandOffWrites();
  FinishWrites();
}

std::size_t File::Write(const void* buffer, std::size_t count) {
  if (!writable_) Fail("write", EBADF);
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  // Pending bytes must stay one contiguous run ending where this write starts.
  if (bufferLength_ > 0 && position_ != bufferStart_ + bufferLength_) HandOffWrites();
  if (bufferLength_ + count > kBufferSize) HandOffWrites();
  if (count >= kBufferSize) {  // large writes skip the buffers, after what came before
    FinishWrites();
    const long result = WriteAllAt(fd_, in, count, position_);
    if (result < 0) Fail("write", static_cast<int>(-result));
    position_ += count;
    writeEnd_ = std::max(writeEnd_, position_);
    return count;
  }
  if (buffer_.size() != kBufferSize) buffer_.resize(kBufferSize);
  if (spare_.size() != kBufferSize) spare_.resize(kBufferSize);
  if (bufferLength_ == 0) bufferStart_ = position_;
  std::memcpy(buffer_.data() + bufferLength_, in, count);
  bufferLength_ += count;
  position_ += count;
  writeEnd_ = std::max(writeEnd_, position_);
  return count;
}

// ---- position, closing, identity ---------------------------------------------

void File::Seek(std::int32_t position) {
  if (position < 0) Fail("seek in", EINVAL);
  position_ = static_cast<std::uint64_t>(position);
}

void File::Close() {
  if (fd_ < 0) return;
  if (writable_) {
    Flush();
  } else {
    DropReadAhead();
  }
  worker_.reset();
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) Fail("close");
}

void File::CloseQuietly() noexcept {
  if (fd_ < 0) return;
  if (worker_) worker_->Wait();  // its result no longer matters
  readAheadPending_ = writePending_ = false;
  worker_.reset();
  if (writable_ && bufferLength_ > 0) {
    // Leaving on an error: keep what was written so far, as far as the
    // system takes it; the error that brought us here is the one reported.
    WriteAllAt(fd_, buffer_.data(), bufferLength_, bufferStart_);
    bufferLength_ = 0;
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
