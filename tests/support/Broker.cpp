/*
 * Supplies the broker-suite helpers: the broker's address and login, read from the environment
 * with fixed defaults, plus collision-free destination names. ProduceToFreshQueue opens a
 * connection, starts it, sends one text message to a newly named queue through an
 * auto-acknowledging session, closes the connection and returns the queue name.
 */
#include "support/Broker.h"

#include <cstdlib>

#include "messaging/QXJMSConnection.h"
#include "platform/Guid.h"

namespace velquon::testsupport {

std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// std::stoi throws if the port variable is not a number, so the failure surfaces in the test that
// asked for the settings.
TBrokerSettings TestBroker() {
  return {EnvOr("VELQUON_TEST_BROKER_HOST", "127.0.0.1"),
          std::stoi(EnvOr("VELQUON_TEST_BROKER_PORT", "61613")),
          EnvOr("VELQUON_TEST_BROKER_USER", "joe"),
          EnvOr("VELQUON_TEST_BROKER_PASSWORD", "plover")};
}

std::string UniqueName(const std::string& prefix) {
  // Skips the first character of the GUID string and keeps the next eight.
  return prefix + platform::NewGuidString().substr(1, 8);
}

std::string ProduceToFreshQueue(const std::string& prefix, const std::u16string& text) {
  const TBrokerSettings broker = TestBroker();
  const std::string name = UniqueName(prefix);
  auto connection = messaging::TQXJMSConnection::MakeConnection(broker.user, broker.password,
                                                                broker.host, broker.port);
  // The connection is started before the session is created; the message is sent before Close, so
  // it reaches the broker before the name is returned.
  connection->Start();
  const auto session = connection->CreateSession(false, messaging::amAutoAcknowledge);
  session->CreateProducer(session->CreateQueue(name))->Send(session->CreateTextMessage(text));
  connection->Close();
  return name;
}

}  // namespace velquon::testsupport
