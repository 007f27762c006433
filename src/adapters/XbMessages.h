// XbBrowseMessages, XbSendMessages, XbWatchTopic: xmlBlaster's messages as message records,
// through the session component's get, publish and subscribe.
#pragma once

#include <string>

#include "adapters/BrokerMessage.h"

namespace velquon::xb {
class TLumbraXBExpressBase;
class TMsgUnit;
}  // namespace velquon::xb

namespace velquon::adapters {

// The record of one message unit: the key oid as Destination, the key and QoS XML as the
// headers "key" and "qos", the content as body.
TBrokerMessage MessageFromMsgUnit(const xb::TMsgUnit& unit, const std::string& oid);

// The topic's history, newest first, at most `max` units. The session must be logged in.
// Re-entrant like every waiting request: runs queued main-thread work.
TBrowseResult XbBrowseMessages(xb::TLumbraXBExpressBase& session, const std::string& topic,
                               std::size_t max, const TMessageOperationProgress& progress);
// Publishes each record persistently to the topic, its properties as client properties.
std::size_t XbSendMessages(xb::TLumbraXBExpressBase& session, const std::string& topic,
                           const TBrokerMessageList& messages, const TSendOptions& options,
                           const TMessageOperationProgress& progress);
// Subscribes to the topic and hands each update to `onMessage` on the caller's thread (the
// updates arrive on the transport's thread and wait in a queue); unsubscribes at the end.
TWatchEnd XbWatchTopic(xb::TLumbraXBExpressBase& session, const std::string& topic,
                       const TMessageCallback& onMessage, const TWatchOptions& options);

}  // namespace velquon::adapters
