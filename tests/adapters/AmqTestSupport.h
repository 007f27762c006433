#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace velquon::adapters::test {

// The local ActiveMQ of the broker suites, from VELQUON_TEST_BROKER_HOST/PORT/USER/PASSWORD.
struct TBrokerSettings {
  std::string Host;
  int Port;
  std::string User;
  std::string Password;
};

inline std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

inline TBrokerSettings TestBroker() {
  return {EnvOr("VELQUON_TEST_BROKER_HOST", "127.0.0.1"),
          std::stoi(EnvOr("VELQUON_TEST_BROKER_PORT", "61613")),
          EnvOr("VELQUON_TEST_BROKER_USER", "joe"),
          EnvOr("VELQUON_TEST_BROKER_PASSWORD", "plover")};
}

// The message of the std::exception `fn` raises; a test failure when it raises none.
inline std::string ErrorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& error) {
    return error.what();
  }
  ADD_FAILURE() << "no exception";
  return "<no exception>";
}

}  // namespace velquon::adapters::test
