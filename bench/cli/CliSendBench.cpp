// `velquon-cli send --count 100000` of 100-byte text messages (the last with a receipt,
// awaited), side by side with Debian's python3-stomp sending the same
// (bench/stomp/python_stomp_bench.py), in two settings:
//   1. to the local ActiveMQ (scripts/activemq-sandbox start), the CLI also with the copies
//      spread over two and four connections (--connections): rounds in rotating order, each to
//      a fresh queue that is drained (untimed) before the next round, after a warm-up of both
//      senders, so none finds a cold broker or another's messages still in its memory.
//      The broker's CPU time per message is shown when its PID is known.
//   2. to a STOMP peer in this process that takes every frame and only answers CONNECT and
//      receipts: what each client can do when the peer is not the limit.
// The CLI's figure is timed from process start to exit (login and logout included); the
// python3-stomp figure is the script's own, from its login to the last receipt.
// Broker: VELQUON_TEST_BROKER_HOST, _PORT, _USER, _PASSWORD (127.0.0.1, 61613, joe, plover);
// its PID from VELQUON_BENCH_BROKER_PID, else from <repo>/.sandbox/activemq.pid.
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/Broker.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCount = 100000;
constexpr int kSize = 100;
constexpr int kWarmUpCount = 20000;
constexpr int kRounds = 3;

struct TChildRun {
  double Seconds = 0;
  double CpuSeconds = 0;
  int Code = -1;
  std::string Out;
};

// Runs a program with VELQUON_BENCH_PASSWORD in its environment, its standard output captured.
TChildRun RunChild(const std::vector<std::string>& args, const std::string& password) {
  std::vector<std::string> argvText = args;
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::setenv("VELQUON_BENCH_PASSWORD", password.c_str(), 1);
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  TChildRun run;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) run.Out.append(buffer, n);
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.CpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                   usage.ru_stime.tv_usec / 1e6;
  run.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

struct TPeer {
  std::string Host;
  int Port = 0;
  std::string User;
  std::string Password;
};

// Messages per second of one sender, and the process's CPU seconds.
struct TSend {
  double Rate = 0;
  double CpuSeconds = 0;
};

TSend CliSend(const TPeer& peer, const std::string& queue, int count, int connections = 1) {
  const TChildRun run =
      RunChild({VELQUON_CLI_PATH, "send", queue, "--count", std::to_string(count), "--connections",
                std::to_string(connections), "--body", std::string(kSize, 'm'), "--type",
                "activemq", "--url", peer.Host + ":" + std::to_string(peer.Port), "--user",
                peer.User, "--password-env", "VELQUON_BENCH_PASSWORD", "--mode", "stomp"},
               peer.Password);
  if (run.Code != 0) throw std::runtime_error("velquon-cli send failed");
  return {count / run.Seconds, run.CpuSeconds};
}

std::vector<std::string> Python(const TPeer& peer, int count, const char* mode,
                                const std::string& queue) {
  return {"/usr/bin/python3",
          VELQUON_PYTHON_STOMP_BENCH,
          peer.Host,
          std::to_string(peer.Port),
          peer.User,
          peer.Password,
          std::to_string(count),
          std::to_string(kSize),
          mode,
          queue};
}

TSend PythonSend(const TPeer& peer, const std::string& queue, int count) {
  const TChildRun run = RunChild(Python(peer, count, "send", queue), peer.Password);
  double rate = 0;
  if (run.Code != 0 || std::sscanf(run.Out.c_str(), "send_per_s=%lf", &rate) != 1)
    throw std::runtime_error("python3-stomp send failed");
  return {rate, run.CpuSeconds};
}

void Drain(const TPeer& peer, const std::string& queue, int count) {
  if (RunChild(Python(peer, count, "drain", queue), peer.Password).Code != 0)
    throw std::runtime_error("draining " + queue + " failed");
}

std::optional<long> BrokerPid() {
  std::string text = velquon::testsupport::EnvOr("VELQUON_BENCH_BROKER_PID", "");
  if (text.empty()) {
    std::ifstream file(VELQUON_SOURCE_DIR "/.sandbox/activemq.pid");
    std::getline(file, text);
  }
  if (text.empty()) return std::nullopt;
  const long pid = std::strtol(text.c_str(), nullptr, 10);
  if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0) return std::nullopt;
  return pid;
}

// User + system CPU seconds of a process so far, from /proc.
double ProcessCpuSeconds(long pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
  std::size_t at = stat.rfind(')');
  if (at == std::string::npos) return 0;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  if (std::sscanf(stat.c_str() + at + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
                  &utime, &stime) != 2)
    return 0;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A STOMP peer that takes every frame: it answers CONNECT with CONNECTED and every frame that
// asks for a receipt with RECEIPT, and nothing else. One connection at a time, on its own thread.
class TStompSink {
 public:
  TStompSink() {
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_listen, 4) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("the STOMP sink cannot listen");
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Serve(); });
  }
  ~TStompSink() {
    m_stop = true;
    ::shutdown(m_listen, SHUT_RDWR);
    m_thread.join();
    ::close(m_listen);
  }
  TStompSink(const TStompSink&) = delete;
  TStompSink& operator=(const TStompSink&) = delete;
  int Port() const { return m_port; }

 private:
  void Serve() {
    while (!m_stop) {
      const int client = ::accept(m_listen, nullptr, nullptr);
      if (client < 0) return;
      ServeClient(client);
      ::close(client);
    }
  }

  static bool WriteAll(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Frames end at their NUL: the senders measured write text frames without content-length.
  static void ServeClient(int client) {
    std::string pending;
    std::vector<char> buffer(256 * 1024);
    while (true) {
      const ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
      if (n <= 0) return;
      pending.append(buffer.data(), static_cast<std::size_t>(n));
      std::size_t begin = 0;
      for (std::size_t end; (end = pending.find('\0', begin)) != std::string::npos;
           begin = end + 1) {
        std::string_view frame(pending.data() + begin, end - begin);
        while (!frame.empty() && (frame.front() == '\n' || frame.front() == '\r'))
          frame.remove_prefix(1);
        const std::string_view head = frame.substr(0, frame.find("\n\n"));
        std::string answer;
        if (head.starts_with("CONNECT")) answer = "CONNECTED\nsession:sink\n\n";
        if (const std::size_t at = head.find("\nreceipt:"); at != std::string_view::npos) {
          const std::size_t from = at + 9;
          answer += "RECEIPT\nreceipt-id:" +
                    std::string(head.substr(from, head.find('\n', from) - from)) + "\n\n";
        }
        if (!answer.empty()) {
          answer += '\0';
          if (!WriteAll(client, answer)) return;
        }
        if (head.starts_with("DISCONNECT")) return;
      }
      pending.erase(0, begin);
    }
  }

  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string QueueName(const char* who, int round) {
  return "velquon.bench.cli." + std::string(who) + "." + std::to_string(::getpid()) + "." +
         std::to_string(round);
}

}  // namespace

int main() {
  const auto settings = velquon::testsupport::TestBroker();
  const TPeer broker{settings.host, settings.port, settings.user, settings.password};
  const std::optional<long> brokerPid = BrokerPid();
  try {
    std::printf("%d text messages of %d bytes per run, %d rounds in rotating order\n\n", kCount,
                kSize, kRounds);

    // Both senders once, so the broker's code is compiled before anything is timed.
    CliSend(broker, QueueName("warm-cli", 0), kWarmUpCount);
    Drain(broker, QueueName("warm-cli", 0), kWarmUpCount);
    PythonSend(broker, QueueName("warm-py", 0), kWarmUpCount);
    Drain(broker, QueueName("warm-py", 0), kWarmUpCount);

    // Rounds rotate the order, so no sender always follows the same one.
    struct TSender {
      const char* Name;
      const char* Tag;
      int Connections;  // 0: python3-stomp
      std::vector<double> Rates;
    };
    std::vector<TSender> senders{{"velquon-cli", "cli", 1, {}},
                                 {"velquon-cli, 2 conns", "cli2", 2, {}},
                                 {"velquon-cli, 4 conns", "cli4", 4, {}},
                                 {"python3-stomp", "py", 0, {}}};
    std::printf("to ActiveMQ at %s:%d\n", broker.Host.c_str(), broker.Port);
    std::printf("%-6s %-22s %12s %20s\n", "round", "sender", "msg/s", "broker CPU us/msg");
    for (int round = 1; round <= kRounds; ++round) {
      for (std::size_t turn = 0; turn < senders.size(); ++turn) {
        TSender& sender = senders[(turn + static_cast<std::size_t>(round)) % senders.size()];
        const std::string queue = QueueName(sender.Tag, round);
        const double before = brokerPid ? ProcessCpuSeconds(*brokerPid) : 0;
        const TSend send = sender.Connections > 0
                               ? CliSend(broker, queue, kCount, sender.Connections)
                               : PythonSend(broker, queue, kCount);
        const double brokerCpu = brokerPid ? ProcessCpuSeconds(*brokerPid) - before : 0;
        Drain(broker, queue, kCount);
        sender.Rates.push_back(send.Rate);
        char cpu[32] = "-";
        if (brokerPid) std::snprintf(cpu, sizeof cpu, "%.1f", brokerCpu / kCount * 1e6);
        std::printf("%-6d %-22s %12.0f %20s\n", round, sender.Name, send.Rate, cpu);
      }
    }
    const double python = Median(senders.back().Rates);
    for (const TSender& sender : senders)
      std::printf("median %-22s %8.0f msg/s, %.2f x python3-stomp\n", sender.Name,
                  Median(sender.Rates), Median(sender.Rates) / python);
    std::printf("\n");

    TStompSink sink;
    const TPeer sinkPeer{"127.0.0.1", sink.Port(), "bench", "bench"};
    std::printf("to a STOMP peer that only takes the frames (the clients alone)\n");
    std::printf("%-6s %-16s %12s %18s\n", "round", "sender", "msg/s", "client CPU us/msg");
    std::vector<double> cliRates;
    std::vector<double> pythonRates;
    for (int round = 1; round <= kRounds; ++round) {
      for (int turn = 0; turn < 2; ++turn) {
        const bool cli = (turn == 0) == (round % 2 == 1);
        const std::string queue = QueueName("sink", round);
        const TSend send =
            cli ? CliSend(sinkPeer, queue, kCount) : PythonSend(sinkPeer, queue, kCount);
        (cli ? cliRates : pythonRates).push_back(send.Rate);
        std::printf("%-6d %-16s %12.0f %18.2f\n", round, cli ? "velquon-cli" : "python3-stomp",
                    send.Rate, send.CpuSeconds / kCount * 1e6);
      }
    }
    std::printf("median: velquon-cli %.0f msg/s, python3-stomp %.0f msg/s, ratio %.2f\n",
                Median(cliRates), Median(pythonRates), Median(cliRates) / Median(pythonRates));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cli_send_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
