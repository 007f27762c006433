// libFuzzer target: the TCP transport's frame reader. A loopback peer sends the input and ends
// its stream; the transport reads frames until it is refused, runs dry or sees the end, and
// every frame text it hands over goes through Parse as the client would. Single-threaded and
// deterministic: the peer writes from the transport's on-connected hook, before the reads.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/Exception.h"
#include "stompframe/QXStompFrame.h"
#include "transport/QXCommAdapterIndy.h"

namespace {

int Listener(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::abort();
  }
  port = ntohs(address.sin_port);
  return fd;
}

void SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::uint16_t port = 0;
  static const int listenFd = Listener(port);
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  int peer = -1;
  std::size_t frames = 0;
  {
    velquon::transport::TQXCommAdapterIndy transport;
    transport.SetHost("127.0.0.1");
    transport.SetPort(port);
    transport.SetOnConnected([&](void*) {
      peer = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      SendAll(peer, input);  // inputs stay below the loopback socket buffers (-max_len)
      ::shutdown(peer, SHUT_WR);
    });
    transport.SetOnFrame([&](velquon::transport::IStompCommAdapter*, const std::string& text) {
      ++frames;
      (void)velquon::stomp::TQXStompFrame::Parse(text);
    });
    try {
      transport.Connect();
      for (;;) {
        const std::size_t before = frames;
        transport.ReceiveFrame(1000);
        if (frames == before) break;  // only filler was left
      }
    } catch (const velquon::platform::Exception&) {
      // refused or ended: the reader's and the codec's errors are expected here
    }
  }
  if (peer >= 0) ::close(peer);
  return 0;
}
