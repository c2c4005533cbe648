#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "test_support.h"

namespace {

using namespace tarvik::test;

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts tarvik-cli with `args`, stdout and stderr into files of `dir`.
pid_t Start(const TempDir& dir, const std::vector<std::string>& args) {
  const std::string out = dir.Path("stdout"), err = dir.Path("stderr");
  const pid_t pid = fork();
  if (pid == 0) {
    freopen(out.c_str(), "w", stdout);
    freopen(err.c_str(), "w", stderr);
    std::vector<char*> argv{const_cast<char*>(TARVIK_CLI_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(TARVIK_CLI_PATH, argv.data());
    _exit(127);
  }
  return pid;
}

Outcome Finish(const TempDir& dir, pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
          Slurp(dir.Path("stdout")), Slurp(dir.Path("stderr"))};
}

Outcome RunCli(const TempDir& dir, const std::vector<std::string>& args) {
  return Finish(dir, Start(dir, args));
}

TEST(Cli, CompressesWithTheBoxOnStdoutAndTheLogOnStderr) {
  TempDir dir;
  WriteAll(dir.Path("disc.iso"), MixedImage(9, 1));
  const std::string in = dir.Path("disc.iso"), out = dir.Path("disc.cso");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"compress", in, out}, {"compress", "--level", "3", in, out},
        {"compress", "-3", in, out}, {"compress", "--level=3", in, out}}) {
    const Outcome o = RunCli(dir, args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out.rfind("ISO file compression completed.\n\nTotal size: ", 0), 0u) << o.out;
    EXPECT_EQ(o.out.find('\r'), std::string::npos);
    const std::string level = args.size() == 3 ? "9" : "3";
    EXPECT_NE(o.err.find("Compress " + in + " to " + out + "\n"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("compress level  " + level + "\n"), std::string::npos) << o.err;
    EXPECT_EQ(Slurp(out).substr(0, 4), "CISO");
  }
}

TEST(Cli, ExitStatusTellsHowTheRunEnded) {
  TempDir dir;
  WriteAll(dir.Path("odd.iso"), Bytes(5000, 1));
  const struct { std::vector<std::string> args; int status; std::string errHas; } rows[] = {
      {{"compress", dir.Path("missing.iso"), dir.Path("x.cso")}, 1, "Cannot open file \""},
      {{"compress", dir.Path("odd.iso"), dir.Path("odd.iso")}, 1,
       "Source and destination are the same file\n"},
      {{"compress", dir.Path("odd.iso"), dir.Path("odd.cso")}, 0,
       "note: the last 904 bytes of " + dir.Path("odd.iso") + " are not a whole 2048-byte block"},
      {{"compress", "--fast", "a", "b"}, 2, "tarvik-cli: unknown option '--fast'"},
      {{"compress", "a"}, 2, "tarvik-cli: missing path"},
      {{"compress", "--level", "0", "a", "b"}, 2, "level must be a number from 1 to 9"},
      {{"compress", "--level", "10", "a", "b"}, 2, "level must be a number from 1 to 9"},
      {{"compress", "--threads", "0", "a", "b"}, 2, "threads must be a number from 1 to 1024"},
      {{"decompress", "--threads=x", "a", "b"}, 2, "threads must be a number from 1 to 1024"},
      {{"compress", "--threads", "3", dir.Path("odd.iso"), dir.Path("odd3.cso")}, 0, "compress level  9"},
      {{"shrink", "a", "b"}, 2, "unknown command 'shrink'"},
      {{}, 2, "missing command"},
  };
  for (const auto& row : rows) {
    const Outcome o = RunCli(dir, row.args);
    EXPECT_EQ(o.status, row.status) << o.err;
    EXPECT_NE(o.err.find(row.errHas), std::string::npos) << o.err;
    if (row.status == 2) {
      EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
  }
  const Outcome help = RunCli(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: tarvik-cli compress"), std::string::npos);
  const Outcome version = RunCli(dir, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("tarvik-cli ", 0), 0u);
}

TEST(Cli, DecompressesWithTheSameConventions) {
  TempDir dir;
  const Bytes image = MixedImage(30, 3);
  WriteAll(dir.Path("disc.iso"), image);
  ASSERT_EQ(RunCli(dir, {"compress", "-6", dir.Path("disc.iso"), dir.Path("disc.cso")}).status, 0);
  WriteAll(dir.Path("bad.cso"), Bytes(100, 'x'));
  const struct { std::vector<std::string> args; int status; std::string out, errHas; } rows[] = {
      {{"decompress", dir.Path("disc.cso"), dir.Path("back.iso")}, 0,
       "CISO file decompression completed.\n\nExecution time: ", "Total blocks    30  blocks\n"},
      {{"decompress", dir.Path("bad.cso"), dir.Path("bad.iso")}, 1, "", "CSO file format error.\n"},
      {{"decompress", dir.Path("disc.cso"), dir.Path("disc.cso")}, 1, "",
       "Source and destination are the same file.\n"},
      {{"decompress", dir.Path("none.cso"), dir.Path("x.iso")}, 1, "", "Cannot open file \""},
      {{"decompress", "-5", "a", "b"}, 2, "", "unknown option '-5'"},
  };
  for (const auto& row : rows) {
    const Outcome o = RunCli(dir, row.args);
    EXPECT_EQ(o.status, row.status) << o.err;
    EXPECT_EQ(o.out.substr(0, row.out.size()), row.out);
    EXPECT_NE(o.err.find(row.errHas), std::string::npos) << o.err;
  }
  EXPECT_EQ(ReadAll(dir.Path("back.iso")), image);
}

TEST(Cli, CtrlCStopsAfterTheCurrentBlock) {
  TempDir dir;
  // Random data is the slowest to compress: several seconds at level 9.
  WriteAll(dir.Path("big.iso"), RandomBytes(96 << 20, 2));
  const std::string out = dir.Path("big.cso");
  const pid_t pid = Start(dir, {"compress", dir.Path("big.iso"), out});
  // Wait until the blocks are being written, then interrupt.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // (The file is written aside, unnamed: wait for the log's first report.)
  while (Slurp(dir.Path("stderr")).find("compress   1%") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  kill(pid, SIGINT);
  const Outcome o = Finish(dir, pid);
  EXPECT_EQ(o.status, 130) << o.err;
  EXPECT_NE(o.err.find("ISO file compression interrupted.\n"), std::string::npos) << o.err;
  EXPECT_TRUE(o.out.empty());
  // Nothing half-written is left: not under its name, not aside.
  EXPECT_FALSE(std::filesystem::exists(out));
  for (const auto& entry : std::filesystem::directory_iterator(dir.Root()))
    EXPECT_TRUE(entry.path().filename() == "big.iso" || entry.path().filename() == "stdout" ||
                entry.path().filename() == "stderr")
        << entry.path();
}

}  // namespace
