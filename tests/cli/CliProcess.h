// TCliResult, RunCliProcess: runs the velquon-cli executable as a child process with given
// arguments, standard input and extra environment, and collects its exit status and output;
// Join, Has, Lines: small helpers the CLI suites share.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/TempHome.h"

namespace velquon::clitest {

inline std::vector<std::string> Join(std::vector<std::string> a,
                                     const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

inline std::size_t Lines(const std::string& text) {
  std::size_t count = 0;
  for (char c : text) count += c == '\n';
  return count;
}

struct TCliResult {
  int Code = -1;
  std::string Out;
  std::string Err;
};

struct TCliRun {
  std::vector<std::string> Args;
  std::string In;
  std::map<std::string, std::string> Env;
  bool CloseStdout = false;  // the child starts with standard output closed
  // Called with the child's id once it runs (on the calling thread), e.g. to signal it.
  std::function<void(pid_t)> Started;
};

// Blocks until the child ends. Output goes through files, so a chatty child never blocks on
// a full pipe.
inline TCliResult RunCliProcess(const TCliRun& run) {
  char pattern[] = "/tmp/velquon-cli-run-XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  const std::filesystem::path root = pattern;
  const auto in = root / "in", out = root / "out", err = root / "err";
  std::ofstream(in, std::ios::binary) << run.In;

  std::vector<std::string> argvText{VELQUON_CLI_PATH};
  argvText.insert(argvText.end(), run.Args.begin(), run.Args.end());
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Everything is prepared before fork: the test process runs threads (fake servers), so
  // the child may only make system calls until exec.
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (!run.Env.count(entry.substr(0, entry.find('=')))) envText.push_back(entry);
  }
  for (const auto& [name, value] : run.Env) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int inFd = ::open(in.c_str(), O_RDONLY);
  const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(inFd, 0);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    if (run.CloseStdout) ::close(1);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(inFd);
  ::close(outFd);
  ::close(errFd);
  if (run.Started) run.Started(pid);
  int status = 0;
  ::waitpid(pid, &status, 0);
  TCliResult result;
  result.Code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.Out = testsupport::ReadAll(out);
  result.Err = testsupport::ReadAll(err);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return result;
}

}  // namespace velquon::clitest
