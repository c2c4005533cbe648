// Running tarvik-cli from tests, its output caught in files of a folder.
#pragma once

#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace tarvik::test {

struct Outcome {
  int status = -1;
  std::string out, err;
};

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// In a forked child: becomes tarvik-cli with `args`.
[[noreturn]] inline void ExecCli(const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(TARVIK_CLI_PATH)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(TARVIK_CLI_PATH, argv.data());
  _exit(127);
}

// Starts tarvik-cli with `args`, stdout and stderr into files of `dir`.
inline pid_t Start(const TempDir& dir, const std::vector<std::string>& args) {
  const std::string out = dir.Path("stdout"), err = dir.Path("stderr");
  const pid_t pid = fork();
  if (pid == 0) {
    freopen(out.c_str(), "w", stdout);
    freopen(err.c_str(), "w", stderr);
    ExecCli(args);
  }
  return pid;
}

// Runs tarvik-cli in `dir` on a pseudo-terminal (`columns` wide, or the
// system's default width for 0) and returns all it showed there.
inline std::string RunOnTerminal(const TempDir& dir, const std::vector<std::string>& args, int& status,
                                 unsigned short columns = 0) {
  int master = -1;
  winsize size{};
  size.ws_col = columns;
  size.ws_row = 24;
  const pid_t pid = forkpty(&master, nullptr, nullptr, columns > 0 ? &size : nullptr);
  if (pid == 0) {
    if (chdir(dir.Root().c_str()) != 0) _exit(126);
    ExecCli(args);
  }
  std::string screen;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO once the child has gone
    screen.append(buffer, static_cast<std::size_t>(got));
  }
  close(master);
  waitpid(pid, &status, 0);
  status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return screen;
}

inline Outcome Finish(const TempDir& dir, pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
          Slurp(dir.Path("stdout")), Slurp(dir.Path("stderr"))};
}

inline Outcome RunCli(const TempDir& dir, const std::vector<std::string>& args) {
  return Finish(dir, Start(dir, args));
}

// Runs tarvik-cli with its standard output into a pipe; returns what came
// through the pipe. The reader closes its end after `keep` bytes; the child
// starts with SIGPIPE ignored when `sigpipeIgnored`, as some parents leave it.
inline Outcome RunIntoPipe(const TempDir& dir, const std::vector<std::string>& args, Bytes& piped,
                           std::size_t keep = SIZE_MAX, bool sigpipeIgnored = false) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    freopen(dir.Path("stderr").c_str(), "w", stderr);
    if (sigpipeIgnored) signal(SIGPIPE, SIG_IGN);
    ExecCli(args);
  }
  close(fds[1]);
  std::uint8_t buffer[65536];
  for (ssize_t got; piped.size() < keep &&
                    (got = read(fds[0], buffer, std::min(sizeof buffer, keep - piped.size()))) > 0;)
    piped.insert(piped.end(), buffer, buffer + got);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), "", Slurp(dir.Path("stderr"))};
}

// Whether strace can trace a program here.
inline bool CanTrace() {
  int status = 0;
  Shell("strace -qq -o /dev/null true", status);
  return status == 0;
}

// Starts tarvik-cli with `args` under strace, which acts as it makes its
// `nth` call of `calls` (by default its reads, pread64 or read) on the file
// `path`: `action` is strace's ("signal=SIGINT": a signal that lands in the
// middle of a run, however fast the machine; "delay_enter=N": that call
// held N microseconds). Its output caught as Start() catches it; the pid is
// strace's, which ends as the program does, with its status.
inline pid_t StartCliTracedAt(const TempDir& dir, const std::vector<std::string>& args, const std::string& path,
                              int nth, const std::string& action, const std::string& calls = "pread64,read") {
  const std::string out = dir.Path("stdout"), err = dir.Path("stderr");
  const std::string inject = "inject=" + calls + ":" + action + ":when=" + std::to_string(nth);
  const pid_t pid = fork();
  if (pid == 0) {
    freopen(out.c_str(), "w", stdout);
    freopen(err.c_str(), "w", stderr);
    // LeakSanitizer cannot work under a tracer.
    const char* asan = getenv("ASAN_OPTIONS");
    const std::string asanOptions = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
    setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
    std::vector<std::string> all{"strace", "-f", "-qq", "-P", path, "-e", "trace=" + calls, "-e", inject,
                                 "-o", "/dev/null", TARVIK_CLI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("strace", argv.data());
    _exit(127);
  }
  return pid;
}

inline Outcome RunCliSignalledAt(const TempDir& dir, const std::vector<std::string>& args, const std::string& path,
                                 int nth, const char* signal, bool& traced) {
  traced = CanTrace();
  if (!traced) return {};
  return Finish(dir, StartCliTracedAt(dir, args, path, nth, std::string("signal=") + signal));
}

// Whether a child's peak memory means what it says: the sanitizers' shadow
// memory and held-back frees make it larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kPeaksAreTrue = false;
#else
inline constexpr bool kPeaksAreTrue = true;
#endif

// Runs tarvik-cli and gives its peak memory in KiB.
inline long PeakKiB(const TempDir& dir, const std::vector<std::string>& args, Outcome& outcome) {
  const pid_t pid = Start(dir, args);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  outcome = {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), Slurp(dir.Path("stdout")),
             Slurp(dir.Path("stderr"))};
  return usage.ru_maxrss;
}

}  // namespace tarvik::test
