#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "test_support.h"
#include "platform/file.h"

namespace {

using namespace tarvik;
using namespace tarvik::test;

TEST(File, RefusalsCarryTheSystemWordingAndThePath) {
  TempDir dir;
  const std::string missing = dir.Path("missing.iso");
  const struct { std::function<void()> action; std::string expected; } rows[] = {
      {[&] { File::OpenRead(missing); },
       "Cannot open file \"" + missing + "\": No such file or directory"},
      {[&] { File::Create(dir.Path("no/such/folder.cso")); },
       "Cannot create file \"" + dir.Path("no/such/folder.cso") + "\": No such file or directory"},
      {[&] { File::OpenRead(dir.Root().string()); },
       "Cannot open file \"" + dir.Root().string() + "\": Is a directory"},
      {[&] {
         File full = File::Create("/dev/full");
         full.Write("x", 1);
         full.Close();
       },
       "Cannot write file \"/dev/full\": No space left on device"},
      {[&] {
         WriteAll(dir.Path("a"), {1, 2, 3});
         File::OpenRead(dir.Path("a")).Seek(~std::uint64_t{0});
       },
       "Cannot seek in file \"" + dir.Path("a") + "\": Invalid argument"},
  };
  for (const auto& row : rows) {
    try {
      row.action();
      ADD_FAILURE() << "no error for " << row.expected;
    } catch (const FileError& error) {
      EXPECT_EQ(error.what(), row.expected);
    }
  }
}

TEST(File, BufferedReadsWritesAndSeeksKeepEveryByteInPlace) {
  TempDir dir;
  const std::string path = dir.Path("Ääkkönen ディスク.iso");  // any name the system allows
  const Bytes data = RandomBytes(700 * 1024 + 123, 1);
  {
    File out = File::Create(path);
    std::size_t at = 0;
    for (std::size_t step : {7u, 2048u, 300000u, 1u, 500000u}) {  // small, large and odd steps
      const std::size_t count = std::min(step, data.size() - at);
      EXPECT_EQ(out.Write(data.data() + at, count), count);
      at += count;
    }
    out.Write(data.data() + at, data.size() - at);
    // Overwrite a stretch near the start after a seek, as the index is.
    out.Seek(10);
    out.Write("overwritten", 11);
    out.Close();
  }
  Bytes expected = data;
  std::copy_n("overwritten", 11, expected.begin() + 10);
  EXPECT_EQ(ReadAll(path), expected);

  File in = File::OpenRead(path);
  EXPECT_EQ(in.ImageSize(), expected.size());
  Bytes back(4096);
  in.Seek(600 * 1024);
  ASSERT_EQ(in.Read(back.data(), 2048), 2048u);
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 2048, expected.begin() + 600 * 1024));
  in.Seek(5);  // backwards, outside what is buffered
  ASSERT_EQ(in.Read(back.data(), 20), 20u);
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 20, expected.begin() + 5));
  in.Seek(expected.size() - 100);
  EXPECT_EQ(in.Read(back.data(), 4096), 100u);  // short at the end, not an error
  EXPECT_EQ(in.Read(back.data(), 4096), 0u);
}

// A run reads block after block with small skips forward (alignment gaps)
// and writes what it read. Several buffer stretches' worth of data, so that
// reading ahead and writing behind take part.
TEST(File, BlockStepsWithGapsMatchTheFile) {
  TempDir dir;
  const Bytes data = RandomBytes((5 << 20) + 777, 2);
  WriteAll(dir.Path("in.bin"), data);
  File in = File::OpenRead(dir.Path("in.bin"));
  File out = File::Create(dir.Path("out.bin"));
  Bytes expected;
  Bytes copy(3000);
  std::size_t at = 0, step = 0;
  while (at < data.size()) {
    const std::size_t length = std::min<std::size_t>(1000 + (step * 37) % 2000, data.size() - at);
    in.Seek(at);
    ASSERT_EQ(in.Read(copy.data(), length), length) << at;
    const std::uint8_t* bytes = copy.data();
    ASSERT_TRUE(std::equal(bytes, bytes + length, data.begin() + static_cast<std::ptrdiff_t>(at))) << at;
    out.Write(bytes, length);
    expected.insert(expected.end(), bytes, bytes + length);
    at += length + (step % 5 == 0 ? 16 : 0);  // skip a gap now and then
    ++step;
  }
  EXPECT_EQ(in.Read(copy.data(), 10), 0u);  // nothing left
  out.Close();
  EXPECT_EQ(ReadAll(dir.Path("out.bin")), expected);
}

TEST(File, TellsWhenAnotherPathNamesTheSameFile) {
  TempDir dir;
  const std::string path = dir.Path("disc.iso");
  WriteAll(path, {1, 2, 3});
  std::filesystem::create_directory(dir.Path("sub"));
  std::filesystem::create_symlink(path, dir.Path("link.iso"));
  std::filesystem::create_hard_link(path, dir.Path("hard.iso"));
  WriteAll(dir.Path("other.iso"), {1, 2, 3});
  File file = File::OpenRead(path);
  for (const std::string& same : {path, dir.Path("sub/../disc.iso"), dir.Path("./link.iso"),
                                  dir.Path("hard.iso")})
    EXPECT_TRUE(file.IsSameFileAs(same)) << same;
  for (const std::string& other : {dir.Path("other.iso"), dir.Path("missing.iso")})
    EXPECT_FALSE(file.IsSameFileAs(other)) << other;
}

TEST(File, ImageSizeIsKnownForFilesAndBlockDevicesOnly) {
  TempDir dir;
  const std::string big = dir.Path("big.iso");
  File::Create(big).Close();
  std::filesystem::resize_file(big, (std::uint64_t{9} << 30) + 2048);  // sparse: no disk taken
  EXPECT_EQ(File::OpenRead(big).ImageSize(), (std::uint64_t{9} << 30) + 2048);
  ASSERT_EQ(mkfifo(dir.Path("pipe").c_str(), 0600), 0);
  const int writer = ::open(dir.Path("pipe").c_str(), O_RDWR);  // so that opening to read does not wait
  EXPECT_EQ(File::OpenRead(dir.Path("pipe")).ImageSize(), std::nullopt);
  ::close(writer);
  EXPECT_EQ(File::OpenRead("/dev/null").ImageSize(), std::nullopt);
}

}  // namespace

namespace {

// A file written aside is invisible until committed, disappears when closed
// without a commit, and takes the place (and permissions) of what it replaces.
TEST(File, WrittenAsideAppearsOnlyWhenCommitted) {
  TempDir dir;
  const std::string path = dir.Path("out.cso");
  {
    File aside = File::CreateAside(path);
    aside.Write("new", 3);
    aside.Close();
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::is_empty(dir.Root()));

  WriteAll(path, {'o', 'l', 'd'});
  std::filesystem::permissions(path, std::filesystem::perms(0640));
  File aside = File::CreateAside(path);
  aside.Write("newer", 5);
  EXPECT_EQ(ReadAll(path), Bytes({'o', 'l', 'd'}));
  EXPECT_EQ(ReadAll(aside.ReadablePath()).size(), 0u);  // still buffered
  aside.Flush();
  EXPECT_EQ(ReadAll(aside.ReadablePath()), Bytes({'n', 'e', 'w', 'e', 'r'}));
  aside.Commit();
  aside.Close();
  EXPECT_EQ(ReadAll(path), Bytes({'n', 'e', 'w', 'e', 'r'}));
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0640));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Root()), {}), 1);

  // Put in place without replacing: two files made for one new name, the
  // first to commit keeps it, the second is refused and leaves nothing.
  const std::string fresh = dir.Path("new.cue");
  File first = File::CreateAside(fresh), second = File::CreateAside(fresh);
  first.Write("first", 5);
  second.Write("second", 6);
  first.Commit(File::Durability::Synced, File::Placement::NoReplace);
  EXPECT_THROW(second.Commit(File::Durability::Synced, File::Placement::NoReplace), FileError);
  EXPECT_EQ(ReadAll(fresh), Bytes({'f', 'i', 'r', 's', 't'}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Root()), {}), 2);
}

}  // namespace
