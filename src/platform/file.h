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

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace tarvik {

class FileError : public std::runtime_error {
 public:
  // `text` is the whole sentence; `path`, `action` ("open", "create", ...)
  // and `reason` (the system's words) are its parts, for a caller that words
  // the refusal its own way.
  FileError(const std::string& text, std::string path = {}, std::string action = {},
            std::string reason = {}, int error = 0)
      : std::runtime_error(text),
        path_(std::move(path)),
        action_(std::move(action)),
        reason_(std::move(reason)),
        error_(error) {}
  const std::string& Path() const { return path_; }
  const std::string& Action() const { return action_; }
  const std::string& Reason() const { return reason_; }
  int Error() const { return error_; }  // errno, or 0

 private:
  std::string path_, action_, reason_;
  int error_;
};

// Which file a name held, and as it was then: the same device, inode, size
// and modification and change times mean the bytes were not written since.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t bytes = 0;
  struct timespec modified {}, changed {};
  bool operator==(const FileIdentity& other) const;
  static FileIdentity Of(const struct stat& st);
};
// The identity of what `path` names now (links not followed); nothing when
// it is gone.
std::optional<FileIdentity> IdentityOf(const std::string& path);

// The bytes a new regular file at `path` may take on its file system (its
// links followed); nothing where that is not known or `path` names what is
// no regular file (a device, a pipe), which has room of its own.
std::optional<std::uint64_t> FreeBytesFor(const std::string& path);

// Puts the entries of `folder` on the disk: a name made, changed or removed
// in it survives a power loss. File systems that cannot sync a folder pass.
// False with `error` (errno) when it cannot be opened or synced.
bool SyncFolder(const std::string& folder, int& error);

// The name a run's destination takes to mean standard output.
inline constexpr const char* kStandardOutputName = "-";

class File {
 public:
  // The existing file, read-only, positioned at 0. A folder and a socket
  // are refused; a FIFO is opened without waiting for a writer (and then
  // has no image size), so that nothing blocks before a run can refuse it.
  static File OpenRead(const std::string& path);
  // An empty file, created or truncated, positioned at 0. A FIFO is opened
  // without waiting and refused when nobody reads it ("no reader on the pipe").
  static File Create(const std::string& path);
  // An empty file that becomes `path` only when Commit() is called: written
  // aside in the same folder (unnamed where the file system allows it, so
  // that nothing is left even after a kill; a hidden name otherwise) and
  // discarded when closed without Commit(). An existing `path` is untouched
  // until then, and its permissions carry over. A `path` that exists and is
  // not a regular file (/dev/null, a device, a pipe) is opened and written
  // directly, as Create() does. A symbolic link is written through: its
  // target is replaced and the link stays; links that loop are refused. A replaced file keeps its owner and group where the
  // process may set them.
  //
  // Where the folder has no unnamed files, the hidden name is
  // ".NAME.tarvik-PID-N", cut to the file system's name limit, and locked
  // while in use; such names left by processes that no longer exist (a
  // kill) are removed first. Refused before anything is written: a name
  // longer than the file system takes, and a folder that does not let a
  // new file be made (EACCES, also when `path` itself could be written).
  static File CreateAside(const std::string& path);
  // Standard output, written in order from where it stands.
  static File StandardOutput();

  File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  const std::string& Path() const { return path_; }

  // The size of the image this file holds: a regular file's size, or a block
  // device's (a disc in its drive, a loop device). Nothing for what has no
  // size to read up to (a pipe, a character device, a socket).
  std::optional<std::uint64_t> ImageSize() const;

  // For a block device written whole: refused (FileError, before anything
  // is written) when the device holds fewer than `bytes`. Any other file
  // passes.
  void EnsureRoomFor(std::uint64_t bytes) const;

  // Reads up to `count` bytes at the current position and returns how many
  // came; fewer than asked only at the end of the file.
  std::size_t Read(void* buffer, std::size_t count);

  // Writes `count` bytes at the current position and returns the count.
  std::size_t Write(const void* buffer, std::size_t count);
  // Writes `count` bytes at the current position at once, past the File's
  // own buffers (after everything written before them): for a caller that
  // holds a long run of bytes of its own, which would only be copied.
  void WriteDirect(const void* buffer, std::size_t count);
  // Moves the position for the next read or write. A file that can only be
  // written in order (a pipe) refuses any move.
  void Seek(std::uint64_t position);
  // Whether Seek() can move the position (false for pipes and terminals).
  bool CanSeek() const { return !sequential_; }
  // Reads up to `count` bytes at `position` straight from the file, leaving
  // the current position and the File's buffers alone; returns how many came.
  std::size_t ReadAt(std::uint64_t position, void* buffer, std::size_t count) const;
  // Hands buffered writes to the system.
  void Flush();
  // A path that opens this file's bytes for reading, also while it is
  // written aside and has no name of its own.
  std::string ReadablePath() const;
  // Flushes and puts a file made by CreateAside() in place under its path,
  // replacing what was there. Any other file is only flushed.
  //
  // Before a file takes the place of an existing one, and always with
  // Durability::Synced, the file's bytes are on the disk (fsync) before its
  // name is, and its folder's entry after (fsync of the folder): a power
  // loss then leaves the old file or the new one whole, never an empty one.
  // A new file that replaces nothing is handed to the system and left
  // there unless Synced is asked for (what a source removed after it needs).
  //
  // Placement::NoReplace puts it in place only where nothing has that name
  // (FileError, the file discarded, where something has): two runs that
  // make one name never lose each other's file.
  enum class Durability { WhenReplacing, Synced };
  enum class Placement { Replace, NoReplace };
  void Commit(Durability durability = Durability::WhenReplacing, Placement placement = Placement::Replace);
  // What Commit() then gives a regular file from `source`, where `source` is
  // a regular file too, as gzip does: its modification time, its permission
  // bits (less what the umask removes from a new file), and its owner and
  // group where the system allows.
  void TakeAttributesFrom(const File& source);
  // Flushes and closes; a closed File may be closed again. A file written
  // aside and not committed disappears.
  void Close();

  // True when `path` names this open file: the same path, another spelling
  // of it, or a link to it.
  bool IsSameFileAs(const std::string& path) const;

  // What tells this file from a changed or another one; nothing where the
  // system does not say.
  std::optional<struct FileIdentity> Identity() const;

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
  bool sequential_ = false; // written in order with write(): a pipe
  std::string target_;      // where Commit() puts an aside file (links resolved)
  std::optional<struct stat> attributesFrom_;  // what Commit() gives the file, if anything
  std::string asideName_;   // its hidden name; empty when it has none
  bool writable_ = false;
  std::uint64_t position_ = 0;  // where the next read or write starts
  std::uint64_t writeEnd_ = 0;  // end of the furthest write so far
  // The buffers and the helper thread, on the heap so that the helper's
  // pointers into them survive a move of the File. Made on first use.
  std::unique_ptr<Buffers> io_;
};

}  // namespace tarvik
