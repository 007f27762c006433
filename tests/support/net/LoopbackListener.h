#pragma once

#include <cstdint>
#include <string>

namespace velquon::test {

// A TCP socket listening on 127.0.0.1 at an ephemeral port, for tests that play the peer
// themselves (or leave connections unaccepted, so the kernel completes only the handshake).
// Not thread-safe; Accept may block on any one thread. Closed on destruction.
class TLoopbackListener {
 public:
  // Throws std::runtime_error when the socket cannot listen.
  TLoopbackListener();
  ~TLoopbackListener();
  TLoopbackListener(const TLoopbackListener&) = delete;
  TLoopbackListener& operator=(const TLoopbackListener&) = delete;

  std::uint16_t Port() const { return m_port; }
  // The next connected socket (close-on-exec), owned by the caller; -1 on failure.
  int Accept();

 private:
  int m_fd = -1;
  std::uint16_t m_port = 0;
};

}  // namespace velquon::test
