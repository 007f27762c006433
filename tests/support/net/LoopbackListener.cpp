/*
 * Opens a TCP socket bound to the loopback address with port 0, so the kernel picks a free port,
 * which getsockname then reports. Accept returns each connected socket to the caller, and the
 * destructor closes the listener.
 */
#include "support/net/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace velquon::test {

TLoopbackListener::TLoopbackListener() {
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(m_fd, 4) != 0 ||
      ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // errno is captured before close, which could overwrite it, so the message names the failing
    // call's error.
    const std::string reason = std::strerror(errno);
    if (m_fd >= 0) ::close(m_fd);
    throw std::runtime_error("cannot listen on 127.0.0.1: " + reason);
  }
  m_port = ntohs(address.sin_port);
}

TLoopbackListener::~TLoopbackListener() {
  ::close(m_fd);
}

int TLoopbackListener::Accept() {
  return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
}

}  // namespace velquon::test
