// Files opened in whole bytes, as the conversion runs use them.
//
// Every refusal by the system raises FileError, whose text carries the
// system's wording and the path, e.g.
//   Cannot open file "x.iso": No such file or directory
// A File closes itself when destroyed; Close() does the same but reports a
// refusal. Reads and writes go through buffers of the File's own, so that a
// run working in 2048-byte steps costs few system calls: a helper thread
// reads the next stretch of a file ahead while the current one is used, and
// writes a full buffer behind while the next one fills. A refusal found by
// the helper is raised by the next call that needs its result; Flush() and
// Close() raise any that is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace tarvik {

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class File {
 public:
  // The existing file, read-only, positioned at 0. A folder is refused.
  static File OpenRead(const std::string& path);
  // An empty file, created or truncated, positioned at 0.
  static File Create(const std::string& path);
  // An empty file that becomes `path` only when Commit() is called: written
  // aside in the same folder (unnamed where the file system allows it, so
  // that nothing is left even after a kill; a hidden name otherwise) and
  // discarded when closed without Commit(). An existing `path` is untouched
  // until then, and its permissions carry over. A `path` that exists and is
  // not a regular file (/dev/null, a device) is opened and written directly.
  static File CreateAside(const std::string& path);

  File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

  // The size in bytes as the file system tells it (0 for devices and pipes).
  std::uint64_t Size() const;
  // The size of the image this file holds: a regular file's size, or a block
  // device's (a disc in its drive, a loop device). Nothing for what has no
  // size to read up to (a pipe, a character device, a socket).
  std::optional<std::uint64_t> ImageSize() const;

  // Reads up to `count` bytes at the current position and returns how many
  // came; fewer than asked only at the end of the file.
  std::size_t Read(void* buffer, std::size_t count);
  // The next `count` bytes where they already sit in the File's own buffer,
  // moving the position past them; nothing (nullptr, position unchanged)
  // when they do not lie whole in one stretch of it, which Read() then
  // handles. The bytes stay valid until the next read, seek or close.
  const std::uint8_t* ReadInPlace(std::size_t count);

  // Writes `count` bytes at the current position and returns the count.
  std::size_t Write(const void* buffer, std::size_t count);
  // Room for up to `count` bytes at the current position inside the File's
  // own buffer, to fill and then hand over with CommitWrite(); nothing
  // (nullptr) when `count` is too large for it, which Write() then handles.
  std::uint8_t* WriteSpace(std::size_t count);
  // Takes the first `count` bytes of the room WriteSpace() gave as written.
  void CommitWrite(std::size_t count);
  // Moves the position for the next read or write.
  void Seek(std::uint64_t position);
  // Hands buffered writes to the system.
  void Flush();
  // A path that opens this file's bytes for reading, also while it is
  // written aside and has no name of its own.
  std::string ReadablePath() const;
  // Flushes and puts a file made by CreateAside() in place under its path,
  // replacing what was there. Any other file is only flushed.
  void Commit();
  // Flushes and closes; a closed File may be closed again. A file written
  // aside and not committed disappears.
  void Close();

  // True when `path` names this open file: the same path, another spelling
  // of it, or a link to it.
  bool IsSameFileAs(const std::string& path) const;

 private:
  struct Buffers;

  File(int fd, std::string path, bool writable);
  [[noreturn]] void Fail(const char* what) const;
  [[noreturn]] void Fail(const char* what, int error) const;
  Buffers& Io();
  void FillReadBuffer();
  bool TakeReadAhead();
  void StartReadAhead();
  void DropReadAhead() noexcept;
  void LoadStretchAtPosition();
  void HandOffWrites();
  void FinishWrites();
  void CloseQuietly() noexcept;

  void DiscardAside() noexcept;

  int fd_ = -1;
  std::string path_;
  bool aside_ = false;      // written aside, not yet committed
  std::string asideName_;   // its hidden name; empty when it has none
  bool writable_ = false;
  std::uint64_t position_ = 0;  // where the next read or write starts
  std::uint64_t writeEnd_ = 0;  // end of the furthest write so far
  // The buffers and the helper thread, on the heap so that the helper's
  // pointers into them survive a move of the File. Made on first use.
  std::unique_ptr<Buffers> io_;
};

}  // namespace tarvik
