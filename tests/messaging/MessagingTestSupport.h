#pragma once

// Frames, FramesAfter, Commands and WaitUntil: what the messaging suites share with the fake
// STOMP broker. Stateless; thread-safe as far as the broker is.

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/stomp/FakeStompBroker.h"

namespace velquon::messaging::test {

using Frames = std::vector<fakes::FakeStompBroker::ReceivedFrame>;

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
