// What tarvik-cli does before it destroys anything: the new file on the
// disk before the old one goes, and a source kept when it is no longer what
// was converted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "cli_runner.h"
#include "test_support.h"

namespace {

using namespace tarvik::test;

// The file-system calls tarvik-cli makes, in order, as strace sees them
// ("fsync(4) = 0", "rename(...)", "unlink(...)"); empty when strace cannot
// trace here.
std::vector<std::string> TracedCalls(const TempDir& dir, const std::vector<std::string>& args, int& status) {
  // LeakSanitizer cannot work under a tracer and fails the program at its
  // exit: the sanitizer build's leak check is left out here.
  std::string command = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
                        "strace -f -qq -e trace=fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat -o '" +
                        dir.Path("trace") + "' '" TARVIK_CLI_PATH "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  Shell(command + " >/dev/null 2>&1", status);
  std::vector<std::string> calls;
  std::istringstream trace(Slurp(dir.Path("trace")));
  for (std::string line; std::getline(trace, line);) {
    const std::size_t call = line.find_first_not_of("0123456789 ");
    if (call != std::string::npos && line.find("exited with") == std::string::npos) calls.push_back(line.substr(call));
  }
  return calls;
}

// The place of the first call at or after `from` that starts with `prefix`
// and holds `has`; calls.size() when there is none.
std::size_t Find(const std::vector<std::string>& calls, std::size_t from, const std::string& prefix,
                 const std::string& has = "") {
  for (std::size_t k = from; k < calls.size(); ++k)
    if (calls[k].rfind(prefix, 0) == 0 && calls[k].find(has) != std::string::npos) return k;
  return calls.size();
}

// Ctrl-C that lands once --rm has begun to remove a source (strace sends
// it as the first file goes): the run had completed, its source is removed
// whole, and it says so with exit 0, as a script must take it.
TEST(CliDurable, ASignalAfterTheSourceGoesIsTold) {
  TempDir dir;
  const Bytes sector = RandomBytes(2352 * 4, 3);
  std::string sheet;
  for (int t = 1; t <= 3; ++t) {
    WriteAll(dir.Path("t" + std::to_string(t) + ".bin"), sector);
    sheet += "FILE \"t" + std::to_string(t) + ".bin\" BINARY\n  TRACK 0" + std::to_string(t) + " AUDIO\n    INDEX 01 00:00:00\n";
  }
  WriteAll(dir.Path("s.cue"), Bytes(sheet.begin(), sheet.end()));
  WriteAll(dir.Path("s.iso"), RandomBytes(100 * 2048, 4));
  if (!CanTrace()) GTEST_SKIP() << "strace cannot trace here";
  for (const auto& [source, first] : {std::pair{"s.iso", "s.iso"}, {"s.cue", "t1.bin"}}) {
    SCOPED_TRACE(source);
    const Outcome o = Finish(dir, StartCliTracedAt(dir, {"-q", "-f", "--rm", dir.Path(source), "-o", dir.Path("out.chd")},
                                                   dir.Path(first), 1, "signal=SIGINT", "unlink,unlinkat"));
    const std::string& err = o.err;
    EXPECT_EQ(o.status, 0) << err;
    EXPECT_NE(err.find("tarvik-cli: interrupted after the run had completed: " + dir.Path(source) + " removed"),
              std::string::npos) << "[" << err << "]";
    for (const char* name : {"s.iso", "s.cue", "t1.bin", "t2.bin", "t3.bin"})
      if (std::string(source) == "s.cue" || std::string(name) == "s.iso") EXPECT_FALSE(std::filesystem::exists(dir.Path(name))) << name;
  }
}

// The destination's bytes, then its name and folder, are on the disk before
// a source is removed or an existing file is replaced; a new file that
// replaces nothing costs no sync unless asked for.
TEST(CliDurable, SyncsBeforeItRemovesOrReplaces) {
  TempDir dir;
  int status = 0;
  Shell("strace -o /dev/null true", status);
  if (status != 0) GTEST_SKIP() << "strace cannot trace here";
  const Bytes image = MixedImage(64, 7);
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* replaced;  // the destination's name in the rename
    const char* removed;   // the source unlinked after it, if any
    bool synced;
  } rows[] = {
      {"compress --rm", {"compress", "--rm", dir.Path("a.iso")}, "a.cso\"", "a.iso\"", true},
      {"decompress --rm", {"-d", "--rm", dir.Path("a.cso")}, "a.iso\"", "a.cso\"", true},
      {"-f over an existing file", {"-f", "compress", dir.Path("a.iso")}, "a.cso\"", nullptr, true},
      {"a new file", {"compress", dir.Path("a.iso"), dir.Path("new.zso")}, "new.zso\"", nullptr, false},
      {"a new file with --sync", {"compress", "--sync", dir.Path("a.iso"), dir.Path("synced.cso")}, "synced.cso\"",
       nullptr, true},
  };
  WriteAll(dir.Path("a.iso"), image);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // -f needs something to replace.
    if (std::string(row.name).rfind("-f", 0) == 0) WriteAll(dir.Path("a.cso"), Bytes(100, 1));
    const std::vector<std::string> calls = TracedCalls(dir, row.args, status);
    ASSERT_EQ(status, 0);
    std::string all;
    for (const std::string& call : calls) all += call + "\n";
    const std::size_t rename = Find(calls, 0, "rename", row.replaced);
    ASSERT_LT(rename, calls.size()) << all;
    if (!row.synced) {
      EXPECT_EQ(Find(calls, 0, "fsync"), calls.size()) << all;
      continue;
    }
    // The file before its name, the folder after it.
    EXPECT_LT(Find(calls, 0, "fsync"), rename) << all;
    const std::size_t folder = Find(calls, rename, "fsync");
    EXPECT_LT(folder, calls.size()) << all;
    if (row.removed) {
      const std::size_t unlink = Find(calls, 0, "unlink", row.removed);
      EXPECT_LT(folder, unlink) << all;
      EXPECT_LT(unlink, calls.size()) << all;
    }
  }
}

// A source written to while --rm converts it is kept: its destination holds
// what it held when it was read, not what it holds now.
TEST(CliDurable, RemoveKeepsASourceThatChangedDuringTheRun) {
  TempDir dir;
  if (!CanTrace()) GTEST_SKIP() << "strace cannot trace here";
  const std::string source = dir.Path("big.iso");
  WriteAll(source, RandomBytes(24 << 20, 5));
  // Its source's fourth stretch held back three seconds: a user's program
  // writes into the image, past where the run has read, once the run has
  // begun to write, and well before it can end.
  const pid_t pid = StartCliTracedAt(dir, {"compress", "-v", "-T", "1", "--rm", source}, source, 4, "delay_enter=3000000");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (Slurp(dir.Path("stderr")).find("compress   1%") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const int fd = open(source.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, "changed", 7, 20 << 20), 7);
  close(fd);
  const Outcome o = Finish(dir, pid);
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_NE(o.err.find(source + ": kept: it changed while it was converted"), std::string::npos) << o.err;
  ASSERT_TRUE(std::filesystem::exists(source));
  EXPECT_EQ(Slurp(source).substr(20 << 20, 7), "changed");
}

// A small file system mounted for one test, unmounted when it ends.
class SmallDisk {
 public:
  SmallDisk(const std::string& at, const char* size) : at_(at) {
    std::filesystem::create_directories(at);
    int status = -1;
    Shell("mount -t tmpfs -o size=" + std::string(size) + " tmpfs '" + at + "'", status);
    mounted_ = status == 0;
  }
  ~SmallDisk() {
    int status = -1;
    if (mounted_) Shell("umount '" + at_ + "'", status);
  }
  bool Mounted() const { return mounted_; }

 private:
  std::string at_;
  bool mounted_ = false;
};

// A set whose track file is a link: its CHD is written, and --rm keeps the
// set, saying why.
TEST(CliDurable, RemoveKeepsASetWithALinkedTrackFile) {
  TempDir dir;
  WriteAll(dir.Path("real.bin"), RandomBytes(2352 * 4, 5));
  std::filesystem::create_symlink("real.bin", dir.Path("t.bin"));
  const std::string sheet = "FILE \"t.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
  WriteAll(dir.Path("s.cue"), Bytes(sheet.begin(), sheet.end()));
  const Outcome o = RunCli(dir, {"-q", "--rm", dir.Path("s.cue"), "-o", dir.Path("s.chd")});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "tarvik-cli: " + dir.Path("s.cue") + ": kept: its track file " + dir.Path("t.bin") +
                       " is a link, and --rm removes files only\n");
  for (const char* kept : {"s.cue", "t.bin", "real.bin", "s.chd"}) EXPECT_TRUE(std::filesystem::exists(dir.Path(kept))) << kept;
}

// A decompression whose image the destination's disk cannot hold is
// refused before anything is made there, in one line with both sizes.
TEST(CliDurable, RoomIsCheckedBeforeADecompressionWrites) {
  TempDir dir;
  WriteAll(dir.Path("a.iso"), MixedImage(512, 8));  // 1 MiB
  ASSERT_EQ(RunCli(dir, {"compress", "--format", "zso", dir.Path("a.iso")}).status, 0);
  const SmallDisk disk(dir.Path("small"), "256k");
  if (!disk.Mounted()) GTEST_SKIP() << "no file system can be mounted here (needs root)";
  const Outcome o = RunCli(dir, {"-d", dir.Path("a.zso"), "-o", dir.Path("small/a.iso")});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "tarvik-cli: " + dir.Path("a.zso") + ": the disk of " + dir.Path("small/a.iso") +
                       " has 262144 bytes free, fewer than the 1048576 of the image; nothing was written\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path("small")));
}

}  // namespace
