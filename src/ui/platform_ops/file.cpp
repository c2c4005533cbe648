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

}  // namespace

File::File(int fd, std::string path, bool writable)
    : fd_(fd), path_(std::move(path)), writable_(writable) {}

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      writable_(other.writable_),
      position_(other.position_),
      buffer_(std::move(other.buffer_)),
      bufferStart_(other.bufferStart_),
      bufferLength_(std::exchange(other.bufferLength_, 0)) {}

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

void File::Fail(const char* what) const { throw FileError(Describe(what, path_, errno)); }

std::uint64_t File::Size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) Fail("read");
  std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  // Writes still in our buffer belong to the file's size too.
  if (writable_ && bufferLength_ > 0) size = std::max(size, bufferStart_ + bufferLength_);
  return size;
}

std::optional<std::int32_t> File::Size32() const {
  const std::uint64_t size = Size();
  if (size > static_cast<std::uint64_t>(INT32_MAX)) return std::nullopt;
  return static_cast<std::int32_t>(size);
}

void File::FillReadBuffer() {
  if (buffer_.size() != kBufferSize) buffer_.resize(kBufferSize);
  ssize_t got;
  do {
    got = ::pread(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(position_));
  } while (got < 0 && errno == EINTR);
  if (got < 0) Fail("read");
  bufferStart_ = position_;
  bufferLength_ = static_cast<std::size_t>(got);
}

std::size_t File::Read(void* buffer, std::size_t count) {
  if (writable_) {
    errno = EBADF;
    Fail("read");
  }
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
    if (count - done >= kBufferSize) {  // large reads skip the buffer
      ssize_t got;
      do {
        got = ::pread(fd_, out + done, count - done, static_cast<off_t>(position_));
      } while (got < 0 && errno == EINTR);
      if (got < 0) Fail("read");
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
      position_ += static_cast<std::uint64_t>(got);
      continue;
    }
    FillReadBuffer();
    if (bufferLength_ == 0) break;  // end of file
  }
  return done;
}

namespace {

// Writes all of [data, data + count) at `offset`; returns false with errno set
// when the system refuses.
bool WriteAllAt(int fd, const std::uint8_t* data, std::size_t count, std::uint64_t offset) {
  while (count > 0) {
    const ssize_t put = ::pwrite(fd, data, count, static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (put == 0) {
      errno = ENOSPC;
      return false;
    }
    data += put;
    count -= static_cast<std::size_t>(put);
    offset += static_cast<std::uint64_t>(put);
  }
  return true;
}

}  // namespace

void File::Flush() {
  if (!writable_ || bufferLength_ == 0) return;
  const std::size_t pending = std::exchange(bufferLength_, 0);
  if (!WriteAllAt(fd_, buffer_.data(), pending, bufferStart_)) Fail("write");
}

std::size_t File::Write(const void* buffer, std::size_t count) {
  if (!writable_) {
    errno = EBADF;
    Fail("write");
  }
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  // Pending bytes must stay one contiguous run ending where this write starts.
  if (bufferLength_ > 0 && position_ != bufferStart_ + bufferLength_) Flush();
  if (bufferLength_ + count > kBufferSize) Flush();
  if (count >= kBufferSize) {
    if (!WriteAllAt(fd_, in, count, position_)) Fail("write");
    position_ += count;
    return count;
  }
  if (buffer_.size() != kBufferSize) buffer_.resize(kBufferSize);
  if (bufferLength_ == 0) bufferStart_ = position_;
  std::memcpy(buffer_.data() + bufferLength_, in, count);
  bufferLength_ += count;
  position_ += count;
  return count;
}

void File::Seek(std::int32_t position) {
  if (position < 0) {
    errno = EINVAL;
    Fail("seek in");
  }
  position_ = static_cast<std::uint64_t>(position);
}

void File::Close() {
  if (fd_ < 0) return;
  Flush();
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) Fail("close");
}

void File::CloseQuietly() noexcept {
  if (fd_ < 0) return;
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
