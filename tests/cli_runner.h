// Running tarvik-cli from tests, its output caught in files of a folder.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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

// Starts tarvik-cli with `args`, stdout and stderr into files of `dir`.
inline pid_t Start(const TempDir& dir, const std::vector<std::string>& args) {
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

inline Outcome Finish(const TempDir& dir, pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
          Slurp(dir.Path("stdout")), Slurp(dir.Path("stderr"))};
}

inline Outcome RunCli(const TempDir& dir, const std::vector<std::string>& args) {
  return Finish(dir, Start(dir, args));
}

}  // namespace tarvik::test
