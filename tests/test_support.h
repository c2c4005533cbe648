// Shared fixtures: temporary folders, file contents, and zlib as the
// independent control for what the runs write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "recording_surface.h"
#include "sample_images.h"

namespace tarvik::test {

// A fresh folder under the system's temporary folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Path(const std::string& name) const { return (root_ / name).string(); }
  const std::filesystem::path& Root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// The calling thread held to at most `cores` of the cores it may use, until
// destruction; threads it starts meanwhile (a run and its workers) inherit
// that, and a run started there takes that many workers. For a test that
// must watch a run while it lasts, on a machine of any size.
class OnFewCores {
 public:
  explicit OnFewCores(int cores);
  ~OnFewCores();
  OnFewCores(const OnFewCores&) = delete;
  OnFewCores& operator=(const OnFewCores&) = delete;

 private:
  std::vector<int> before_;
};

Bytes ReadAll(const std::string& path);
void WriteAll(const std::string& path, const Bytes& bytes);
// An archive of `members` (name, bytes) written at `path` by libarchive:
// `format` "zip" (deflated) or "7zip" (LZMA), with libarchive's `options`
// ("zip:compression=store"). False when it fails.
bool WriteArchive(const std::string& path, const std::string& format,
                  const std::vector<std::pair<std::string, std::string>>& members, const std::string& options = {});

// zlib's raw deflate of one block at `level`, in one call with Z_FINISH.
Bytes RawDeflate(const std::uint8_t* data, std::size_t size, int level);
// zlib's raw inflate of one stream into at most `limit` bytes.
Bytes RawInflate(const std::uint8_t* data, std::size_t size, std::size_t limit);

std::uint32_t LE32(const Bytes& bytes, std::size_t offset);
std::uint64_t LE64(const Bytes& bytes, std::size_t offset);
// `count` bytes at `offset`, big-endian (CHD's integers).
std::uint64_t BE(const Bytes& bytes, std::size_t offset, int count);

// The file descriptors this process has open right now.
int OpenDescriptorCount();

// What a shell command printed (standard output and error), and its exit status.
std::string Shell(const std::string& command, int& status);

}  // namespace tarvik::test
