/*
 * Holds the fixed table of broker kinds, each with type code, label, description, field layout and
 * default port, and looks kinds up by type code.
 */
#include "app/BrokerKinds.h"

#include "adapters/ConnectionAdapter.h"

namespace velquon::app {

// Built once on first call; the references and pointers handed out stay valid for the rest of the
// process. Each entry lists Type, Label, Description, HostPort, DefaultPort, PortEditable in that
// order.
const std::vector<TBrokerKind>& BrokerKinds() {
  // The index is the one config::ConnectionDefaults takes: new kinds go last.
  static const std::vector<TBrokerKind> kinds = {
      {std::string(adapters::kConnTypeAMQ), QStringLiteral("Apache ActiveMQ"),
       QStringLiteral("STOMP over TCP; queues, topics and clients through the command agent."),
       true, 61613, true},
      {std::string(adapters::kConnTypeSQS), QStringLiteral("Amazon SQS (2008 SOAP)"),
       QStringLiteral("Simple Queue Service, the 2008-01-01 SOAP interface (older endpoints)."),
       false, 0, false},
      {std::string(adapters::kConnTypeXB), QStringLiteral("xmlBlaster"),
       QStringLiteral("xmlBlaster server over its socket protocol; clients and topics."), true,
       7607, false},
      {std::string(adapters::kConnTypeSQSJSON), QStringLiteral("Amazon SQS"),
       QStringLiteral("Simple Queue Service, today's JSON protocol with Signature Version 4."),
       false, 0, false},
  };
  return kinds;
}

// Linear search returning a pointer into the static table.
const TBrokerKind* FindBrokerKind(const std::string& type) {
  for (const TBrokerKind& kind : BrokerKinds())
    if (kind.Type == type) return &kind;
  return nullptr;
}

}  // namespace velquon::app
