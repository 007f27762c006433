#pragma once

// TBrokerSettings, TestBroker, UniqueName and ProduceToFreshQueue: the local ActiveMQ of the
// broker suites. Each call stands alone; thread-safe.

#include <string>

namespace velquon::testsupport {

// Where the local ActiveMQ with its command agent runs: VELQUON_TEST_BROKER_HOST, _PORT, _USER,
// _PASSWORD, defaulting to 127.0.0.1, 61613, joe, plover.
struct TBrokerSettings {
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
};

// The variable `name`, or `fallback` when it is unset or empty.
std::string EnvOr(const char* name, const char* fallback);

TBrokerSettings TestBroker();

// `prefix` followed by eight hex digits of a new GUID: a destination name no other run uses.
std::string UniqueName(const std::string& prefix);

// Sends one text message to a queue no earlier run has used (named `prefix` plus a GUID
// part), so the broker creates and lists it; returns the queue's name.
std::string ProduceToFreshQueue(const std::string& prefix, const std::u16string& text = u"hello");

}  // namespace velquon::testsupport
