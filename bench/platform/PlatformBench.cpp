/*
 * Benchmarks TcpClient reads over loopback, UTF-8 and UTF-16 conversion, and GUID string creation.
 * StreamingPeer sets up the connection: it binds a listener to an ephemeral loopback port,
 * connects its public client to it, accepts, and starts a writer thread that resends one block
 * until a send fails. Its destructor disconnects the client first, because that failure is what
 * ends the writer thread, and only then joins it. Each read benchmark owns one peer, so data is
 * always waiting to be read.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/Guid.h"
#include "platform/TcpClient.h"
#include "platform/Unicode.h"

namespace velquon::platform {
namespace {

// A client connected to a 127.0.0.1 peer that sends `block` over and over until the
// client disconnects.
class StreamingPeer {
 public:
  // The address is zero-initialised, so the port is 0 and the kernel picks a free one. getsockname
  // then writes the chosen port back into address.
  explicit StreamingPeer(std::string block) : m_block(std::move(block)) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    client.SetHost("127.0.0.1");
    client.SetPort(ntohs(address.sin_port));
    client.Connect();
    // Connect runs before accept. listen(…, 1) has already queued the connection, so accept
    // returns at once on this same thread.
    const int peer = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    m_writer = std::thread([this, peer] {
      // MSG_NOSIGNAL makes a send to a closed client fail instead of raising SIGPIPE. The loop
      // stops on the first send that returns zero or less.
      while (::send(peer, m_block.data(), m_block.size(), MSG_NOSIGNAL) > 0) {
      }
      ::close(peer);
    });
  }
  ~StreamingPeer() {
    client.Disconnect();  // the peer's next send fails and its thread ends
    m_writer.join();
  }

  // Public, so the benchmarks read through it directly.
  TcpClient client;

 private:
  std::string m_block;
  std::thread m_writer;
};

void BM_TcpClientReadLn(benchmark::State& state) {
  const auto lineLength = static_cast<std::size_t>(state.range(0));
  std::string block;
  // The block holds 64 records, each lineLength 'x' characters followed by "\n\n". With Arg(64)
  // that is 64 × 66 = 4224 bytes.
  for (int i = 0; i < 64; ++i) block += std::string(lineLength, 'x') + "\n\n";
  StreamingPeer stream(block);
  for (auto _ : state) {
    benchmark::DoNotOptimize(stream.client.ReadLn("\n\n"));
  }
  // Each ReadLn uses up the line plus its two-byte terminator, so a 1024-byte line counts as 1026
  // bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (lineLength + 2)));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
// Real time is used because waiting on the socket and on the writer thread does not show up as CPU
// time.
BENCHMARK(BM_TcpClientReadLn)->UseRealTime()->Arg(64)->Arg(1024)->Arg(16000);

void BM_TcpClientReadBytes(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  StreamingPeer stream(std::string(65536, 'b'));
  for (auto _ : state) {
    benchmark::DoNotOptimize(stream.client.ReadBytes(size));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_TcpClientReadBytes)->UseRealTime()->Arg(10)->Arg(4096)->Arg(65536);

void BM_Utf8ToUtf16(benchmark::State& state) {
  std::string text;
  // The sample repeats until the text reaches at least 65536 bytes. The last append can go past
  // that, so the byte count uses text.size().
  while (text.size() < 65536)
    text += "plain ascii \xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80 ";
  for (auto _ : state) benchmark::DoNotOptimize(Utf8ToUtf16(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8ToUtf16);

void BM_Utf16ToUtf8(benchmark::State& state) {
  std::u16string text;
  while (text.size() < 32768) text += u"plain ascii \u00E4\u00F6\u00FC \u20AC \U0001F600 ";
  for (auto _ : state) benchmark::DoNotOptimize(Utf16ToUtf8(text));
  // size() counts UTF-16 code units, and each unit is two bytes of input.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size() * 2));
}
BENCHMARK(BM_Utf16ToUtf8);

void BM_NewGuidString(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(NewGuidString());
}
BENCHMARK(BM_NewGuidString);

}  // namespace
}  // namespace velquon::platform
