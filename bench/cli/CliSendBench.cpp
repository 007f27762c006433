// End to end against the local ActiveMQ (scripts/activemq-sandbox start): the velquon-cli
// process sends 100,000 text messages of 100 bytes to a new queue (`send --count`, the last
// with a receipt, awaited), timed from process start to exit, with its CPU time (user +
// system) per message; then Debian's python3-stomp sends the same in the same run
// (bench/stomp/python_stomp_bench.py, whose send figure also waits for a receipt on the last).
// Broker: VELQUON_TEST_BROKER_HOST, _PORT, _USER, _PASSWORD (127.0.0.1, 61613, joe, plover).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/Broker.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCount = 100000;
constexpr int kSize = 100;

struct TChildRun {
  double Seconds = 0;
  double CpuSeconds = 0;
  int Code = -1;
};

// Runs the CLI with the password in its environment; output goes to /dev/null.
TChildRun RunCli(std::vector<std::string> args, const std::string& password) {
  std::vector<std::string> argvText{VELQUON_CLI_PATH};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::setenv("VELQUON_BENCH_PASSWORD", password.c_str(), 1);
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Output is not measured; a purge of a long queue may outlast the agent's answer time.
    if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr))
      ::_exit(127);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  TChildRun run;
  run.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.CpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                   usage.ru_stime.tv_usec / 1e6;
  run.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

double PythonSendRate(const std::string& host, int port, const std::string& user,
                      const std::string& password) {
  const std::string command = "/usr/bin/python3 '" VELQUON_PYTHON_STOMP_BENCH "' '" + host + "' " +
                              std::to_string(port) + " '" + user + "' '" + password + "' " +
                              std::to_string(kCount) + " " + std::to_string(kSize);
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
  if (!pipe) throw std::runtime_error("cannot start python3");
  double send = 0;
  double receive = 0;
  if (std::fscanf(pipe.get(), "send_per_s=%lf receive_per_s=%lf", &send, &receive) != 2)
    throw std::runtime_error("python3-stomp run failed");
  return send;
}

}  // namespace

int main() {
  const auto [host, port, user, password] = velquon::testsupport::TestBroker();
  const std::string queue = "velquon.bench.cli." + std::to_string(::getpid());
  const std::vector<std::string> broker{
      "--type", "activemq", "--url",          host + ":" + std::to_string(port),
      "--user", user,       "--password-env", "VELQUON_BENCH_PASSWORD"};
  try {
    std::vector<std::string> send{
        "send", queue, "--count", std::to_string(kCount), "--body", std::string(kSize, 'm')};
    send.insert(send.end(), broker.begin(), broker.end());
    const TChildRun cli = RunCli(send, password);
    if (cli.Code != 0) throw std::runtime_error("velquon-cli send failed");
    const double python = PythonSendRate(host, port, user, password);

    std::vector<std::string> purge{"purge", queue};
    purge.insert(purge.end(), broker.begin(), broker.end());
    RunCli(purge, password);

    const double cliRate = kCount / cli.Seconds;
    std::printf("%d text messages of %d bytes sent to %s:%d\n", kCount, kSize, host.c_str(), port);
    std::printf("%-28s %12s\n", "sender", "msg/s");
    std::printf("%-28s %12.0f\n", "velquon-cli send (process)", cliRate);
    std::printf("%-28s %12.0f\n", "python3-stomp", python);
    std::printf("%-28s %12.2f\n", "ratio", cliRate / python);
    std::printf("velquon-cli CPU time: %.3f s, %.2f us per message; wall %.3f s\n", cli.CpuSeconds,
                cli.CpuSeconds / kCount * 1e6, cli.Seconds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cli_send_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
