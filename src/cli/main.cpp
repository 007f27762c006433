// main() of velquon-cli: wires the process (streams, terminals, Ctrl-C, SIGPIPE) to RunCli.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/CliRunner.h"
#include "platform/MainThread.h"

namespace {

std::atomic<bool> g_interrupted{false};

// The first Ctrl-C asks the running command to stop cleanly; a second one ends the process.
extern "C" void OnInterrupt(int) {
  if (g_interrupted.exchange(true)) _exit(130);
}

}  // namespace

int main(int argc, char** argv) {
  velquon::platform::SetConsoleApplication(true);
  velquon::platform::MarkMainThread();
  // A closed standard output shows as a failed write, which ends the run quietly.
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::ios::sync_with_stdio(false);

  velquon::cli::TCliEnvironment env;
  env.In = &std::cin;
  env.Out = &std::cout;
  env.Err = &std::cerr;
  env.OutIsTerminal = ::isatty(STDOUT_FILENO) == 1;
  env.ErrIsTerminal = ::isatty(STDERR_FILENO) == 1;
  env.Interrupted = &g_interrupted;
  env.GetEnv = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int code = velquon::cli::RunCli(args, env);
  std::cout.flush();
  return code;
}
