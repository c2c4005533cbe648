// tarvik-cli against what disks and users throw at it: kills on folders
// without unnamed files, odd destinations and sources, pipes, hostile
// headers, names too long, batches that collide.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <regex>
#include <thread>

#include "cli_runner.h"
#include "cso_builder.h"
#include "test_support.h"

namespace {

// The umask, without changing it for good.
mode_t umask_now() {
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}

using namespace tarvik::test;
namespace fs = std::filesystem;

// Hidden files of ours ("." NAME ".tarvik-" PID "-" N) in `folder`.
std::vector<std::string> HiddenFilesIn(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name[0] == '.' && name.find(".tarvik-") != std::string::npos) found.push_back(name);
  }
  return found;
}

// A FUSE mount of a folder of `dir`: a file system without unnamed
// temporary files, as vfat, exFAT and network file systems are. Empty when
// none can be made here.
class FuseFolder {
 public:
  explicit FuseFolder(const TempDir& dir) : real_(dir.Path("real")), mounted_(dir.Path("mnt")) {
    fs::create_directories(real_);
    fs::create_directories(mounted_);
    const std::string command = "bindfs --no-allow-other '" + real_ + "' '" + mounted_ + "' >/dev/null 2>&1";
    ok_ = std::system(command.c_str()) == 0;
  }
  ~FuseFolder() {
    if (ok_) std::system(("fusermount3 -u '" + mounted_ + "' >/dev/null 2>&1 || fusermount -u '" + mounted_ + "' >/dev/null 2>&1").c_str());
  }
  bool Ok() const { return ok_; }
  std::string Path(const std::string& name) const { return mounted_ + "/" + name; }
  const std::string& Root() const { return mounted_; }

 private:
  std::string real_, mounted_;
  bool ok_ = false;
};

// Any signal at any moment of a run, on a folder where the file is written
// aside under a hidden name: the name goes when the process sees the end
// (SIGINT, SIGTERM, SIGHUP), or at the next run in that folder (SIGKILL);
// an existing destination keeps its bytes either way.
TEST(CliDisk, KillsAtAnyMomentLeaveNothingBehindOnFoldersWithoutUnnamedFiles) {
  TempDir dir;
  FuseFolder fuse(dir);
  if (!fuse.Ok()) GTEST_SKIP() << "no FUSE folder can be made here (bindfs and /dev/fuse needed)";
  if (!CanTrace()) GTEST_SKIP() << "strace cannot trace here";
  const Bytes image = MixedImage(16 * 1024, 51, 64);  // 32 MiB
  WriteAll(fuse.Path("disc.iso"), image);
  WriteAll(fuse.Path("small.iso"), MixedImage(20, 50));
  ASSERT_EQ(RunCli(dir, {"compress", fuse.Path("disc.iso"), fuse.Path("disc.cso")}).status, 0);
  const Bytes cso = ReadAll(fuse.Path("disc.cso"));
  const Bytes keep = {1, 2, 3};
  std::mt19937 random(52);
  const struct { int signal; int status; } signals[] = {
      {SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}, {SIGKILL, 128 + SIGKILL}};
  int killedMidway = 0;
  int leftByKill = 0;  // SIGKILLs that left a hidden file for the next run
  for (const auto& [signal, status] : signals) {
    for (const bool compress : {true, false}) {
      for (int round = 0; round < 2; ++round) {
        const std::string destination = fuse.Path(compress ? "keep.cso" : "keep.iso");
        WriteAll(destination, keep);
        SCOPED_TRACE(std::string(strsignal(signal)) + (compress ? ", compress" : ", decompress") + ", round " +
                     std::to_string(round));
        // Sent as the run makes one of its reads of the source, taken at
        // random: always while the run goes on, however fast the machine.
        const std::string source = fuse.Path(compress ? "disc.iso" : "disc.cso");
        const int read = 1 + static_cast<int>(random() % (compress ? 30 : 8));
        const Outcome o = Finish(dir, StartCliTracedAt(dir, {compress ? "compress" : "decompress", "-f", "--threads", "2",
                                                            source, destination},
                                                       source, read, std::string("signal=") + sigabbrev_np(signal)));
        if (o.status == 0) continue;  // it ended before the signal came
        ++killedMidway;
        EXPECT_EQ(o.status, status) << o.err;
        // A kill after the file was put in place finds it whole.
        const Bytes after = ReadAll(destination);
        EXPECT_TRUE(after == keep || after == (compress ? cso : image)) << after.size() << " bytes";
        if (signal != SIGKILL) {
          EXPECT_EQ(HiddenFilesIn(fuse.Root()), std::vector<std::string>{});
        } else {
          leftByKill += !HiddenFilesIn(fuse.Root()).empty();
        }
        // The next run in the folder sweeps what a kill left.
        EXPECT_EQ(RunCli(dir, {"compress", "-f", "-q", fuse.Path("small.iso"), fuse.Path("other.cso")}).status, 0);
        EXPECT_EQ(HiddenFilesIn(fuse.Root()), std::vector<std::string>{});
      }
    }
  }
  EXPECT_EQ(killedMidway, 16);  // every signal came while a run went on
  EXPECT_GT(leftByKill, 0);
}

// Runs tarvik-cli as an unprivileged user (when the tests run as root),
// for folders whose permissions must count.
Outcome RunCliUnprivileged(const TempDir& dir, const std::vector<std::string>& args) {
  for (const char* name : {"stdout", "stderr"}) {
    WriteAll(dir.Path(name), {});
    fs::permissions(dir.Path(name), fs::perms::all);
  }
  const pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
    freopen(dir.Path("stdout").c_str(), "w", stdout);
    freopen(dir.Path("stderr").c_str(), "w", stderr);
    ExecCli(args);
  }
  return Finish(dir, pid);
}

TEST(CliDisk, DestinationsOfEveryKind) {
  TempDir dir;
  const Bytes image = MixedImage(40, 53, 4);
  WriteAll(dir.Path("disc.iso"), image);
  ASSERT_EQ(RunCli(dir, {"compress", dir.Path("disc.iso"), dir.Path("disc.cso")}).status, 0);
  const Bytes cso = ReadAll(dir.Path("disc.cso"));
  const std::string iso = dir.Path("disc.iso");

  // A symbolic link is written through: its target takes the image, the link stays.
  WriteAll(dir.Path("target.cso"), {1, 2, 3});
  fs::create_symlink("target.cso", dir.Path("link.cso"));
  EXPECT_EQ(RunCli(dir, {"compress", "-f", iso, dir.Path("link.cso")}).status, 0);
  EXPECT_TRUE(fs::is_symlink(dir.Path("link.cso")));
  EXPECT_EQ(ReadAll(dir.Path("target.cso")), cso);
  // A dangling link: the file it points to is made.
  fs::create_symlink("made.cso", dir.Path("dangling.cso"));
  EXPECT_EQ(RunCli(dir, {"compress", iso, dir.Path("dangling.cso")}).status, 0);
  EXPECT_TRUE(fs::is_symlink(dir.Path("dangling.cso")));
  EXPECT_EQ(ReadAll(dir.Path("made.cso")), cso);

  // Standard output through a pipe, three ways of asking; a CSO cannot go there.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"decompress", "-c", dir.Path("disc.cso")},
                                               {"decompress", "--stdout", dir.Path("disc.cso")},
                                               {"decompress", dir.Path("disc.cso"), "-"}}) {
    Bytes piped;
    const Outcome o = RunIntoPipe(dir, args, piped);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(piped, image);
  }
  Bytes piped;
  const Outcome refused = RunIntoPipe(dir, {"compress", "-c", iso}, piped);
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(piped.empty());
  EXPECT_EQ(refused.err, "tarvik-cli: " + iso +
                             ": a CSO image cannot be written to a pipe or standard output (its index comes first); "
                             "write it to a file\n");

  // Long names: 250 bytes of 3-byte characters and letters, written aside
  // under a shortened hidden name; one byte more than the file system takes
  // is refused before any work.
  std::string longName;
  while (longName.size() < 246) longName += "\u30c7";  // 82 characters of 3 bytes
  EXPECT_EQ(RunCli(dir, {"compress", iso, dir.Path(longName + ".cso")}).status, 0);
  EXPECT_EQ(ReadAll(dir.Path(longName + ".cso")), cso);
  const Outcome tooLong = RunCli(dir, {"compress", iso, dir.Path(std::string(256, 'y') + ".cso")});
  EXPECT_EQ(tooLong.status, 1);
  EXPECT_NE(tooLong.err.find(": cannot create: file name too long\n"), std::string::npos) << tooLong.err;
  EXPECT_EQ(tooLong.err.find("compress"), std::string::npos);

  // A writable file in a folder that takes no new files: refused before the
  // run with a sentence that names --keep-partial, which then writes it.
  fs::permissions(dir.Root(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::create_directories(dir.Path("locked"));
  WriteAll(dir.Path("locked/out.iso"), {4, 5, 6});
  fs::permissions(dir.Path("locked/out.iso"), fs::perms::all);
  fs::permissions(dir.Path("locked"), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(dir.Path("disc.cso"), fs::perms::all);
  const Outcome locked = RunCliUnprivileged(dir, {"decompress", "-f", dir.Path("disc.cso"), dir.Path("locked/out.iso")});
  EXPECT_EQ(locked.status, 1);
  EXPECT_EQ(locked.err, "tarvik-cli: " + dir.Path("locked/out.iso") +
                            ": cannot create: its folder does not let a new file be made there, although the file "
                            "itself could be written; --keep-partial writes into the existing file instead\n");
  EXPECT_EQ(ReadAll(dir.Path("locked/out.iso")), Bytes({4, 5, 6}));
  const Outcome written =
      RunCliUnprivileged(dir, {"decompress", "-f", "--keep-partial", dir.Path("disc.cso"), dir.Path("locked/out.iso")});
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(ReadAll(dir.Path("locked/out.iso")), image);
  fs::permissions(dir.Path("locked"), fs::perms::owner_all);
}

// As gzip: the destination, new or replacing a file, takes the source's
// modification time and permission bits (less the umask), and its owner and
// group where allowed; on ext4 and on a folder without unnamed files alike.
TEST(CliDisk, DestinationsTakeTheSourcesDateModeAndOwner) {
  TempDir dir;
  FuseFolder fuse(dir);
  std::vector<std::string> folders = {dir.Path("plain")};
  fs::create_directories(folders[0]);
  if (fuse.Ok()) folders.push_back(fuse.Path(""));
  const bool root = geteuid() == 0;
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    const std::string iso = folder + "/disc.iso", cso = folder + "/disc.cso", back = folder + "/back.iso";
    WriteAll(iso, MixedImage(20, 54));
    WriteAll(cso, {1});  // replaced
    ASSERT_EQ(chmod(iso.c_str(), 0640), 0);
    const struct timespec when[2] = {{981173106, 0}, {981173106, 0}};  // 2001-02-03 04:05:06
    ASSERT_EQ(utimensat(AT_FDCWD, iso.c_str(), when, 0), 0);
    if (root) {
      ASSERT_EQ(chown(iso.c_str(), 65534, 65534), 0);
    }
    EXPECT_EQ(RunCli(dir, {"compress", "-q", "-f", iso, cso}).status, 0);
    EXPECT_EQ(RunCli(dir, {"decompress", "-q", "-f", cso, back}).status, 0);
    for (const std::string& made : {cso, back}) {
      struct stat st {};
      ASSERT_EQ(stat(made.c_str(), &st), 0);
      EXPECT_EQ(st.st_mtim.tv_sec, 981173106) << made;
      EXPECT_EQ(st.st_mode & 0777, 0640u & ~umask_now()) << made;
      if (root) {
        EXPECT_EQ(st.st_uid, 65534u) << made;
        EXPECT_EQ(st.st_gid, 65534u) << made;
      }
    }
  }
}

TEST(CliDisk, SourcesThatAreNoFileAreRefusedAtOnce) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.Path("fifo.iso").c_str(), 0600), 0);
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", dir.Path("socket.cso").c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  WriteAll(dir.Path("keep.out"), {7});
  const struct { std::vector<std::string> args; std::string err; } rows[] = {
      {{"compress", "-f", dir.Path("fifo.iso"), dir.Path("keep.out")},
       "fifo.iso: is not a file or a disc (a pipe or a device): give the image file itself\n"},
      {{"decompress", "-f", dir.Path("fifo.iso"), dir.Path("keep.out")},
       "fifo.iso: is not a file or a disc (a pipe or a device): give the image file itself\n"},
      {{"decompress", "-f", "--keep-partial", dir.Path("fifo.iso"), dir.Path("keep.out")},
       "fifo.iso: is not a file or a disc (a pipe or a device): give the image file itself\n"},
      {{"decompress", "-f", dir.Path("socket.cso"), dir.Path("keep.out")},
       "socket.cso: cannot open: it is a socket, not a file\n"},
      {{"compress", "-f", "/dev/zero", dir.Path("keep.out")},
       "/dev/zero: is not a file or a disc (a pipe or a device): give the image file itself\n"},
      {{"verify", dir.Path("fifo.iso")}, "fifo.iso: is not a file or a disc (a pipe or a device)\n"},
      {{"info", dir.Path("fifo.iso")}, "fifo.iso: is not a file or a disc (a pipe or a device)\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args[0] + " " + row.args.back());
    const pid_t pid = Start(dir, row.args);
    // A run that waits for a writer on the FIFO would hang: give it a moment.
    int status = 0;
    for (int k = 0; k < 500 && waitpid(pid, &status, WNOHANG) == 0; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (kill(pid, 0) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "still running after 5 s";
      continue;
    }
    const std::string err = Slurp(dir.Path("stderr"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << err;
    EXPECT_TRUE(err.size() >= row.err.size() && err.compare(err.size() - row.err.size(), row.err.size(), row.err) == 0)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(ReadAll(dir.Path("keep.out")), Bytes({7}));
  }
  close(listener);
}

// A CSO image on a block device is read with the device's size.
TEST(CliDisk, ACsoOnABlockDeviceDecompresses) {
  TempDir dir;
  const Bytes image = MixedImage(300, 55, 8);
  WriteAll(dir.Path("disc.iso"), image);
  ASSERT_EQ(RunCli(dir, {"compress", dir.Path("disc.iso"), dir.Path("disc.cso")}).status, 0);
  // A device holds whole sectors: the file on it ends in zeros up to one.
  ASSERT_EQ(truncate(dir.Path("disc.cso").c_str(), static_cast<off_t>((fs::file_size(dir.Path("disc.cso")) + 511) / 512 * 512)), 0);
  const std::string listing = dir.Path("loop");
  const std::string attach = "losetup -f --show -r '" + dir.Path("disc.cso") + "' > '" + listing + "' 2>/dev/null";
  if (geteuid() != 0 || std::system(attach.c_str()) != 0)
    GTEST_SKIP() << "no loop device can be made here (needs root and /dev/loop-control)";
  std::string device = Slurp(listing);
  device.erase(device.find_last_not_of("\n") + 1);
  struct Detach {
    std::string device;
    ~Detach() { std::system(("losetup -d '" + device + "'").c_str()); }
  } detach{device};
  const Outcome o = RunCli(dir, {"decompress", device, dir.Path("back.iso")});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(ReadAll(dir.Path("back.iso")), image);
  EXPECT_EQ(RunCli(dir, {"verify", device}).status, 0);
}

// Memory follows the file, not what a header claims: a sparse file whose
// header claims 2^28 blocks (as large as an index and a byte per block
// let it be), and a file whose every block is damaged.
TEST(CliDisk, HostileHeadersKeepMemoryBounded) {
  TempDir dir;
#ifdef __SANITIZE_THREAD__
  // Reading a 1 GiB index takes minutes under ThreadSanitizer; 256 MiB
  // still holds four times the memory the runs may take.
  const std::uint64_t blocks = std::uint64_t{1} << 26;
#else
  const std::uint64_t blocks = std::uint64_t{1} << 28;
#endif
  {
    const Bytes header = CsoHeaderBytes("CISO", blocks * 2048, 2048);
    WriteAll(dir.Path("sparse.cso"), header);
    ASSERT_EQ(truncate(dir.Path("sparse.cso").c_str(), static_cast<off_t>(24 + 5 * blocks + 4)), 0);
  }
  // 2^20 blocks, each a span of one byte that is no deflate stream.
  const std::uint64_t damagedBlocks = std::uint64_t{1} << 20;
  {
    Bytes file = CsoHeaderBytes("CISO", damagedBlocks * 2048, 2048);
    const std::uint64_t dataStart = 24 + 4 * (damagedBlocks + 1);
    file.resize(dataStart + damagedBlocks, 0xFF);
    for (std::uint64_t i = 0; i <= damagedBlocks; ++i)
      PutLE32(file, 24 + 4 * i, static_cast<std::uint32_t>(dataStart + i));
    WriteAll(dir.Path("damaged.cso"), file);
  }
  const struct { std::vector<std::string> args; int status; } rows[] = {
      {{"info", dir.Path("sparse.cso")}, 1},
      {{"decompress", dir.Path("sparse.cso"), "/dev/null"}, 1},
      {{"verify", dir.Path("damaged.cso")}, 1},
      {{"decompress", dir.Path("damaged.cso"), "/dev/null"}, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args[0] + " " + row.args[1]);
    Outcome o;
#ifdef __SANITIZE_THREAD__
    // ThreadSanitizer keeps megabytes of its own for every worker, and a
    // run takes one a core: the program is held to two.
    OnFewCores twoCores(2);
#endif
    const long peak = PeakKiB(dir, row.args, o);
    (void)peak;
#ifndef __SANITIZE_ADDRESS__  // AddressSanitizer holds freed memory back for a while
    EXPECT_LT(peak, 64 * 1024);
#endif
    EXPECT_EQ(o.status, row.status) << o.err;
    // A handful of lines, not one per block.
    EXPECT_LE(std::count(o.out.begin(), o.out.end(), '\n'), 12) << o.out.substr(0, 2000);
    EXPECT_LE(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err.substr(0, 2000);
  }
}

TEST(CliDisk, ABatchNeverWritesOverItsOwnOutput) {
  TempDir dir;
  fs::create_directories(dir.Path("d1"));
  fs::create_directories(dir.Path("d2"));
  WriteAll(dir.Path("d1/x.iso"), MixedImage(20, 56));
  WriteAll(dir.Path("d2/x.iso"), MixedImage(20, 57));
  ASSERT_EQ(RunCli(dir, {"compress", dir.Path("d1/x.iso"), dir.Path("first.cso")}).status, 0);
  // -rf: short options combine.
  const Outcome o = RunCli(dir, {"compress", "-rf", "-o", dir.Path("out"), dir.Path("d1"), dir.Path("d2")});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "tarvik-cli: " + dir.Path("d2/x.iso") + ": its destination " + dir.Path("out/x.cso") +
                       " is written by " + dir.Path("d1/x.iso") + " earlier in this batch; not converted\n");
  EXPECT_NE(o.out.find("1 converted, 1 failed, 0 skipped; "), std::string::npos) << o.out;
  EXPECT_EQ(ReadAll(dir.Path("out/x.cso")), ReadAll(dir.Path("first.cso")));

  // An image and its CHD side by side, converted by content with -f: each
  // is the other's destination, so neither is a source; the third converts.
  fs::create_directories(dir.Path("pair"));
  WriteAll(dir.Path("pair/X.iso"), MixedImage(20, 59));
  ASSERT_EQ(RunCli(dir, {"compress", "--format", "chd", dir.Path("pair/X.iso")}).status, 0);
  WriteAll(dir.Path("pair/Y.iso"), MixedImage(20, 60));
  const Bytes iso = ReadAll(dir.Path("pair/X.iso")), chd = ReadAll(dir.Path("pair/X.chd"));
  const auto isoTime = fs::last_write_time(dir.Path("pair/X.iso")), chdTime = fs::last_write_time(dir.Path("pair/X.chd"));
  const Outcome pair = RunCli(dir, {"-f", "--format", "chd", dir.Path("pair")});
  EXPECT_EQ(pair.status, 0) << pair.err;
  EXPECT_EQ(pair.err, "tarvik-cli: " + dir.Path("pair/X.chd") + ": is the destination of " + dir.Path("pair/X.iso") +
                          " in this batch, so it is not a source in it; left as it is\n"
                          "tarvik-cli: " + dir.Path("pair/X.iso") + ": is the destination of " + dir.Path("pair/X.chd") +
                          " in this batch, so it is not a source in it; left as it is\n");
  EXPECT_TRUE(ReadAll(dir.Path("pair/X.iso")) == iso && ReadAll(dir.Path("pair/X.chd")) == chd);
  EXPECT_TRUE(fs::last_write_time(dir.Path("pair/X.iso")) == isoTime && fs::last_write_time(dir.Path("pair/X.chd")) == chdTime);
  EXPECT_TRUE(fs::exists(dir.Path("pair/Y.chd")));

  // Converted the other way by content (X.iso -> X.cso, X.chd -> X.iso):
  // X.iso is the destination of one and the source of the other, so both
  // are left out, each in one line; the user's X.iso is not replaced.
  fs::remove(dir.Path("pair/Y.chd"));
  fs::remove(dir.Path("pair/Y.iso"));
  const Outcome trip = RunCli(dir, {"-f", dir.Path("pair")});
  EXPECT_EQ(trip.status, 0) << trip.err;
  EXPECT_EQ(trip.err, "tarvik-cli: " + dir.Path("pair/X.chd") + ": its destination " + dir.Path("pair/X.iso") +
                          " is a source in this batch, so it is not written; left as it is\n"
                          "tarvik-cli: " + dir.Path("pair/X.iso") + ": is the destination of " + dir.Path("pair/X.chd") +
                          " in this batch, so it is not a source in it; left as it is\n");
  EXPECT_TRUE(ReadAll(dir.Path("pair/X.iso")) == iso && fs::last_write_time(dir.Path("pair/X.iso")) == isoTime);
  EXPECT_FALSE(fs::exists(dir.Path("pair/X.cso")));

  // A sheet's own track file, or the sheet, as the destination: refused
  // before anything is written, in every command.
  WriteAll(dir.Path("pair/G.iso"), MixedImage(20, 61));
  const std::string sheet = "FILE \"G.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
  WriteAll(dir.Path("pair/G.cue"), Bytes(sheet.begin(), sheet.end()));
  const Bytes track = ReadAll(dir.Path("pair/G.iso"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-z", "-f", dir.Path("pair/G.cue"), "-o", dir.Path("pair/G.iso")},
        {"-f", "--format", "chd", dir.Path("pair/G.cue"), "-o", dir.Path("pair/G.iso")},
        {"-f", "--format", "cue", dir.Path("pair/G.cue"), "-o", dir.Path("pair/G.cue")},
        {"-d", "-f", dir.Path("pair/G.cue"), "-o", dir.Path("pair/G.iso")}}) {
    SCOPED_TRACE(args[args.size() - 1] + " " + args[1]);
    const Outcome own = RunCli(dir, args);
    EXPECT_EQ(own.status, 1);
    EXPECT_NE(own.err.find("is the destination too"), std::string::npos) << own.err;
    EXPECT_TRUE(ReadAll(dir.Path("pair/G.iso")) == track);
    EXPECT_EQ(Slurp(dir.Path("pair/G.cue")), sheet);
  }

  // A folder for -o that cannot be made: its own words, for each file.
  WriteAll(dir.Path("file"), {1});
  const Outcome noFolder = RunCli(dir, {"compress", "-o", dir.Path("file/sub") + "/", dir.Path("d1/x.iso")});
  EXPECT_EQ(noFolder.status, 1);
  EXPECT_EQ(noFolder.err.rfind("tarvik-cli: " + dir.Path("file/sub") + ": cannot make the folder: ", 0), 0u)
      << noFolder.err;
}

// -o as zstd and xz take it: with one source, the destination file unless it
// is an existing folder or ends in "/"; with several, a folder, and a name
// like an image file is refused.
TEST(CliDisk, OutputNamesAFileForOneSourceAndAFolderForMany) {
  TempDir dir;
  WriteAll(dir.Path("g.iso"), MixedImage(20, 58));
  WriteAll(dir.Path("h.iso"), MixedImage(20, 59));
  fs::create_directories(dir.Path("existing"));
  struct Row {
    const char* name;
    std::vector<std::string> sources;
    std::string output;
    int status;
    std::vector<std::string> written;  // files, from the folder's root
    const char* magic;
  };
  const Row rows[] = {
      {"one source, a new file name", {"g.iso"}, "made.cso", 0, {"made.cso"}, "CISO"},
      {"one source, a name in another format", {"g.iso"}, "made.zso", 0, {"made.zso"}, "ZISO"},
      {"one source, an existing folder", {"g.iso"}, "existing", 0, {"existing/g.cso"}, "CISO"},
      {"one source, a trailing slash", {"g.iso"}, "new/", 0, {"new/g.cso"}, "CISO"},
      {"several sources, a new folder", {"g.iso", "h.iso"}, "many", 0, {"many/g.cso", "many/h.cso"}, "CISO"},
      {"several sources, an image file's name", {"g.iso", "h.iso"}, "both.cso", 2, {}, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = {"compress", "-q", "-o", dir.Path(row.output)};
    if (row.output.back() == '/') args.back() += "/";
    for (const std::string& source : row.sources) args.push_back(dir.Path(source));
    const Outcome o = RunCli(dir, args);
    EXPECT_EQ(o.status, row.status) << o.err;
    for (const std::string& file : row.written) {
      ASSERT_TRUE(fs::is_regular_file(dir.Path(file))) << file;
      const Bytes bytes = ReadAll(dir.Path(file));
      EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), row.magic) << file;
    }
    if (row.status == 2) {
      EXPECT_EQ(o.err, "tarvik-cli: -o " + dir.Path(row.output) +
                           ": with several sources -o names a folder, not an image file; give one source, or a folder\n");
      EXPECT_FALSE(fs::exists(dir.Path(row.output)));
    }
  }
}

TEST(CliDisk, WordsThatFitTheirPlace) {
  TempDir dir;
  // info --json: valid JSON Lines for any name, bytes that are no UTF-8 escaped.
  const std::string name = std::string("b\xff\xfe") + "\u00e9\"q.cso";
  WriteAll(dir.Path("disc.iso"), MixedImage(10, 58));
  ASSERT_EQ(RunCli(dir, {"compress", dir.Path("disc.iso"), dir.Path(name)}).status, 0);
  ASSERT_EQ(RunCli(dir, {"compress", dir.Path("disc.iso"), dir.Path("plain.cso")}).status, 0);
  const Outcome json = RunCli(dir, {"info", "--json", dir.Path(name), dir.Path("plain.cso")});
  EXPECT_EQ(json.status, 0);
  EXPECT_NE(json.out.find("b\\udcff\\udcfe\u00e9\\\"q.cso\""), std::string::npos) << json.out;
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 2);
  const std::string check = "python3 -c 'import json,sys\nfor l in open(sys.argv[1]): json.loads(l)' '" +
                            dir.Path("stdout") + "'";
  if (std::system("python3 -c '' 2>/dev/null") == 0) {
    EXPECT_EQ(std::system(check.c_str()), 0);
  }

  // A source that ends inside a block: the result line tells the zeros added.
  WriteAll(dir.Path("odd.iso"), TextLikeBytes(5000, 59));
  const Outcome odd = RunCli(dir, {"compress", dir.Path("odd.iso")});
  EXPECT_EQ(odd.status, 0);
  EXPECT_NE(odd.out.find("(1144 zero bytes added to fill the last block)\n"), std::string::npos) << odd.out;

  // The progress line fits a narrow terminal, a long name shortened in the middle.
  const std::string longName = std::string(100, 'a') + "-middle-" + std::string(100, 'z') + ".iso";
  WriteAll(dir.Path(longName), MixedImage(3000, 60));
  int status = 0;
  const std::string screen = RunOnTerminal(dir, {"compress", "-1", dir.Path(longName)}, status, 60);
  EXPECT_EQ(status, 0);
  std::smatch progress;
  ASSERT_TRUE(std::regex_search(screen, progress, std::regex("\r\x1b\\[K(a+\u2026z+\\.iso +[0-9]+ %[^\r]*)")))
      << screen;
  std::size_t characters = 0;
  for (unsigned char c : progress[1].str()) characters += (c & 0xC0) != 0x80;
  EXPECT_LE(characters, 59u) << progress[1].str();
}

}  // namespace
