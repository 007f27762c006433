// TCliEnvironment, RunCli, ExitCodeFor: runs one velquon-cli command line against the
// adapters and reports on the given streams; the executable's main() only wires it up.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace velquon::cli {

// Exit statuses.
inline constexpr int kExitDone = 0;
inline constexpr int kExitUsage = 1;
inline constexpr int kExitConnect = 2;
inline constexpr int kExitNotFound = 3;
inline constexpr int kExitTimedOut = 4;
inline constexpr int kExitFailed = 5;

// What a run reads and writes. Not thread-safe: one run at a time; Interrupted is the one
// field another thread (a signal handler) may change, and only to true.
struct TCliEnvironment {
  std::istream* In = nullptr;
  std::ostream* Out = nullptr;
  std::ostream* Err = nullptr;
  bool OutIsTerminal = false;                      // tables instead of plain lines
  bool ErrIsTerminal = false;                      // progress lines on Err
  const std::atomic<bool>* Interrupted = nullptr;  // Ctrl-C
  // Environment variables (for --password-env); nullopt when unset.
  std::function<std::optional<std::string>(const std::string& name)> GetEnv;
};

// Runs argv[1..] and returns the exit status. Never raises.
int RunCli(const std::vector<std::string>& args, TCliEnvironment& env);

// The exit status for an error that ended a command.
int ExitCodeFor(const std::exception& error);

}  // namespace velquon::cli
