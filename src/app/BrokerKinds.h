#pragma once

// TBrokerKind, BrokerKinds, FindBrokerKind: what the window knows about each broker kind.

#include <cstdint>
#include <string>
#include <vector>

#include <QString>

namespace velquon::app {

// One broker kind as the dialogs and the tree present it. Plain value; the table is built once
// and only read afterwards, main thread only.
struct TBrokerKind {
  std::string Type;     // the registration's type code
  QString Label;        // the chooser's item and the tree label's kind
  QString Description;  // one line under the label in the chooser
  // Host and port fields (ActiveMQ, xmlBlaster); otherwise an endpoint URL (the SQS kinds).
  bool HostPort = false;
  std::uint16_t DefaultPort = 0;  // for host-and-port kinds
  // False where the adapter always uses the default port (the field then only shows it).
  bool PortEditable = false;
};

// In the chooser's order, which is the order of the configuration's defaults.
const std::vector<TBrokerKind>& BrokerKinds();

// The kind of a type code; nullptr for an unknown code.
const TBrokerKind* FindBrokerKind(const std::string& type);

}  // namespace velquon::app
