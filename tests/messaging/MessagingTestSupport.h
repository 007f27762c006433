#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "fakes/stomp/FakeStompBroker.h"
#include "platform/Exception.h"

namespace velquon::messaging::test {

using Frames = std::vector<fakes::FakeStompBroker::ReceivedFrame>;

// The local ActiveMQ of the broker suites, from VELQUON_TEST_BROKER_HOST/PORT/USER/PASSWORD.
struct BrokerSettings {
  std::string host;
  int port;
  std::string user;
  std::string password;
};

inline std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

inline BrokerSettings TestBroker() {
  return {EnvOr("VELQUON_TEST_BROKER_HOST", "127.0.0.1"),
          std::stoi(EnvOr("VELQUON_TEST_BROKER_PORT", "61613")),
          EnvOr("VELQUON_TEST_BROKER_USER", "joe"),
          EnvOr("VELQUON_TEST_BROKER_PASSWORD", "plover")};
}

// Runs `fn` and returns the message of the exception of type E it raises; a failure when it
// raises nothing or something else.
template <class E>
std::string MessageOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const E& error) {
    return error.what();
  } catch (const std::exception& other) {
    ADD_FAILURE() << "unexpected exception: " << other.what();
    return "<other exception>";
  }
  ADD_FAILURE() << "no exception";
  return "<no exception>";
}

// The frames received after the first `skip` ones (CONNECT and set-up frames).
inline Frames FramesAfter(const fakes::FakeStompBroker& broker, std::size_t skip) {
  auto frames = broker.Frames();
  frames.erase(frames.begin(),
               frames.begin() + static_cast<std::ptrdiff_t>(std::min(skip, frames.size())));
  return frames;
}

inline std::vector<std::string> Commands(const Frames& frames) {
  std::vector<std::string> commands;
  for (const auto& frame : frames) commands.push_back(frame.command);
  return commands;
}

// Waits (polling, generous) until `done` holds; false after `timeout`.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace velquon::messaging::test
