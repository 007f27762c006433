/*
 * Manages an ActiveMQ broker over one STOMP session, either by console commands sent to the agent
 * topic or by replaying advisories into lists of destinations, connections and consumers.
 * SendCorrelated records each request's correlation id and send time in m_outstanding.
 * WaitForCorrelation then reads frames until the matching answer, and KeepIfAwaited parks answers
 * to other outstanding requests in m_pending. Open resets this state together with the reply and
 * statistics subscriptions, so it must precede every request. Advisory and statistics bodies
 * arrive as JSON through broker transformations and are parsed by AddAdvisory and ParseMapJson.
 */
#include "messaging/QXAmqManagement.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "messaging/qxLumbraExpressAdmin.h"
#include "platform/DateTime.h"
#include "platform/Guid.h"

namespace velquon::messaging {

namespace {

using json = nlohmann::json;

constexpr const char* kAdvisoryJson = "jms-advisory-json";
constexpr const char* kTempQueueAdvisory = "/topic/ActiveMQ.Advisory.TempQueue";

// Strings give their content, null gives "", and any other value its JSON text, so the number 5
// becomes "5".
std::string Text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return value.dump();
}

// A missing member and a non-object both yield "", so callers test for emptiness rather than
// presence.
std::string Member(const json& object, const char* name) {
  if (!object.is_object()) return {};
  const auto found = object.find(name);
  return found == object.end() ? std::string() : Text(*found);
}

// {"value": "..."} or a plain string.
std::string IdValue(const json& object, const char* name) {
  if (!object.is_object()) return {};
  const auto found = object.find(name);
  if (found == object.end()) return {};
  // For example {"connectionId": {"value": "ID:1"}} and {"connectionId": "ID:1"} both give "ID:1".
  if (found->is_object()) return Member(*found, "value");
  return Text(*found);
}

// Matching is by substring, so any @class that contains "Topic" counts as a topic.
bool IsTopicClass(const json& destination) {
  const std::string type = Member(destination, "@class");
  return type.find("Topic") != std::string::npos;
}

bool IsTemporaryClass(const json& destination) {
  return Member(destination, "@class").find("Temp") != std::string::npos;
}

}  // namespace

bool AddAdvisory(const std::string& text, TAmqAdvisorySnapshot& snapshot) {
  // Parsing without exceptions: malformed text gives a discarded value, and the function returns
  // false.
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return false;
  if (const auto it = doc.find("DestinationInfo"); it != doc.end() && it->is_object()) {
    const json& destination = (*it)["destination"];
    const std::string name = Member(destination, "string");
    // A nameless advisory counts as unreadable (false); a temporary destination is read but not
    // listed (true).
    if (name.empty() || IsTemporaryClass(destination)) return !name.empty();
    const bool topic = IsTopicClass(destination);
    // operationType "1" only erases; any other value, including a missing one, adds.
    const bool add = Member(*it, "operationType") != "1";
    auto& list = snapshot.Destinations;
    // Erasing first keeps one record per name and kind, so a repeated add replaces the record; a
    // queue and a topic with the same name stay separate.
    std::erase_if(
        list, [&](const TAmqDestinationRecord& d) { return d.Name == name && d.Topic == topic; });
    if (add) list.push_back({name, topic});
    return true;
  }
  if (const auto it = doc.find("ConnectionInfo"); it != doc.end() && it->is_object()) {
    TAmqConnectionRecord record{IdValue(*it, "connectionId"), Member(*it, "clientId"),
                                Member(*it, "userName"), Member(*it, "clientIp")};
    if (record.ConnectionId.empty()) return false;
    std::erase_if(snapshot.Connections, [&](const TAmqConnectionRecord& c) {
      return c.ConnectionId == record.ConnectionId;
    });
    snapshot.Connections.push_back(std::move(record));
    return true;
  }
  if (const auto it = doc.find("RemoveInfo"); it != doc.end() && it->is_object()) {
    const json& objectId = (*it)["objectId"];
    // An objectId without connectionId names a connection through its value; one with connectionId
    // names a consumer inside that connection.
    const std::string connection = Member(objectId, "connectionId").empty()
                                       ? Member(objectId, "value")
                                       : Member(objectId, "connectionId");
    const std::string value = Member(objectId, "value");
    if (Member(objectId, "connectionId").empty()) {  // a connection went
      std::erase_if(snapshot.Connections,
                    [&](const TAmqConnectionRecord& c) { return c.ConnectionId == value; });
      std::erase_if(snapshot.Consumers,
                    [&](const TAmqConsumerRecord& c) { return c.ConnectionId == value; });
    } else {  // a consumer went
      // Built like ConsumerInfo ids: connection "ID:c", session "1" and value "2" give "ID:c:1:2".
      const std::string consumer = connection + ":" + Member(objectId, "sessionId") + ":" + value;
      std::erase_if(snapshot.Consumers,
                    [&](const TAmqConsumerRecord& c) { return c.ConsumerId == consumer; });
    }
    return true;
  }
  if (const auto it = doc.find("ConsumerInfo"); it != doc.end() && it->is_object()) {
    const json& consumerId = (*it)["consumerId"];
    const json& destination = (*it)["destination"];
    // ConsumerId joins connection, session and value with colons so that RemoveInfo can match it.
    TAmqConsumerRecord record{Member(consumerId, "connectionId"),
                              Member(consumerId, "connectionId") + ":" +
                                  Member(consumerId, "sessionId") + ":" +
                                  Member(consumerId, "value"),
                              Member(destination, "string"), IsTopicClass(destination)};
    if (record.ConnectionId.empty()) return false;
    snapshot.Consumers.push_back(std::move(record));
    return true;
  }
  return false;
}

// Accepts {"map": {"entry": ...}} where entry is one object or an array of objects; anything else
// gives an empty map.
std::map<std::string, std::string> ParseMapJson(const std::string& text) {
  std::map<std::string, std::string> entries;
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return entries;
  const auto map = doc.find("map");
  if (map == doc.end() || !map->is_object()) return entries;
  const auto list = map->find("entry");
  if (list == map->end()) return entries;
  // A lone entry object is wrapped in an array so that one loop handles both shapes.
  const json items = list->is_array() ? *list : json::array({*list});
  for (const json& item : items) {
    if (!item.is_object()) continue;
    const auto key = item.find("string");
    if (key == item.end()) continue;
    // {"string": ["k", "v"]} gives k→v; otherwise the key is the string member and the value is
    // the first other member in key order, so {"string": "k", "long": 5} gives k→"5".
    if (key->is_array() && key->size() == 2) {
      entries[Text((*key)[0])] = Text((*key)[1]);
      continue;
    }
    for (auto member = item.begin(); member != item.end(); ++member) {
      if (member.key() == "string") continue;
      entries[Text(*key)] = Text(member.value());
      break;
    }
  }
  return entries;
}

// All per-connection state is reset before opening, since reply queue, statistics subscription and
// outstanding ids belong to the previous session.
void TQXAmqManagement::Open(const std::string& host, std::uint16_t port, const std::string& login,
                            const std::string& passcode) {
  m_replyDestination.clear();
  m_statsSubscribed = false;
  m_nextId = 0;
  m_outstanding.clear();
  m_pending.clear();
  m_session.Open(host, port, login, passcode);
}

void TQXAmqManagement::EnsureReplyQueue() {
  // Subscribes only once per Open; the non-empty destination also makes Fresh() false.
  if (!m_replyDestination.empty()) return;
  m_replyDestination = "/temp-queue/velquon-reply";
  m_session.Subscribe(m_replyDestination, "velquon-reply");
}

std::string TQXAmqManagement::SendCorrelated(const std::string& destination,
                                             const std::string& body, const std::string& replyTo) {
  // A new GUID for each request; the send time stored in m_outstanding lets AwaitStatistics
  // measure its time-out from the moment of sending.
  std::string correlationId = platform::NewGuidString();
  m_session.Send(destination, body, {{"reply-to", replyTo}, {"correlation-id", correlationId}});
  m_outstanding[correlationId] = platform::TickCountMs();
  return correlationId;
}

bool TQXAmqManagement::KeepIfAwaited(const stomp::IStompFramePtr& frame) {
  const std::string answered = frame->GetHeader("correlation-id");
  // Only answers to requests still in m_outstanding are kept; frames without correlation-id and
  // answers to abandoned requests return false.
  if (answered.empty() || !m_outstanding.contains(answered)) return false;
  m_pending[answered] = frame;
  return true;
}

stomp::IStompFramePtr TQXAmqManagement::WaitForCorrelation(const std::string& correlationId,
                                                           std::uint64_t deadline) {
  if (const auto kept = m_pending.find(correlationId); kept != m_pending.end()) {
    auto frame = kept->second;
    m_pending.erase(kept);
    m_outstanding.erase(correlationId);
    return frame;
  }
  for (;;) {
    const std::uint64_t now = platform::TickCountMs();
    // Ticks are unsigned, so checking now >= deadline before subtracting keeps deadline - now
    // positive.
    if (now >= deadline) break;
    auto frame = m_session.Read(static_cast<int>(deadline - now));
    if (!frame) break;
    if (frame->GetCommand() != "MESSAGE") continue;
    // Advisories still in flight after their unsubscription are no answer.
    if (frame->GetHeader("destination").rfind("/topic/ActiveMQ.Advisory.", 0) == 0) continue;
    const std::string answered = frame->GetHeader("correlation-id");
    if (answered.empty() || answered == correlationId) {
      m_outstanding.erase(correlationId);
      return frame;
    }
    // An answer to another request still awaited is kept; a late one to an abandoned
    // request is dropped. The wait goes on.
    KeepIfAwaited(frame);
  }
  // Dropping the id here makes KeepIfAwaited ignore this request's late answer.
  m_outstanding.erase(correlationId);
  return nullptr;
}

std::string TQXAmqManagement::ProbeAgent(int timeoutMs, bool namedFallback) {
  EnsureReplyQueue();
  // ask reads m_replyDestination each time it runs, so the second call uses the named queue.
  const auto ask = [&] {
    const std::string id = SendCorrelated(kAgentTopic, "list --version", m_replyDestination);
    const auto reply = WaitForCorrelation(id, platform::TickCountMs() + timeoutMs);
    return reply ? reply->GetBody() : std::string();
  };
  // An answer returns at once, and so does silence without fallback; only silence with fallback
  // tries again.
  if (std::string answer = ask(); !answer.empty() || !namedFallback) return answer;
  // An agent that cannot answer to a temporary queue still answers to a named one.
  m_replyDestination = kNamedReplyQueue;
  m_session.Subscribe(m_replyDestination, "velquon-named-reply");
  return ask();
}

std::string TQXAmqManagement::AgentCommand(const std::string& command, int timeoutMs) {
  return AgentCommands({command}, timeoutMs).front();
}

std::vector<std::string> TQXAmqManagement::AgentCommands(const std::vector<std::string>& commands,
                                                         int timeoutMs) {
  EnsureReplyQueue();
  std::vector<std::string> ids;
  for (const std::string& command : commands)
    ids.push_back(SendCorrelated(kAgentTopic, command, m_replyDestination));
  std::vector<std::string> answers;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Each answer gets the full time-out after the one before: the agent runs them in turn.
    const auto reply = WaitForCorrelation(ids[i], platform::TickCountMs() + timeoutMs);
    if (!reply) {
      // Later requests are abandoned before the throw, so their answers, if they come, are neither
      // kept nor taken for another's.
      for (std::size_t later = i + 1; later < ids.size(); ++later) {
        m_outstanding.erase(ids[later]);
        m_pending.erase(ids[later]);
      }
      throw EAdminCmdTimedOutException("The admin command request timed out.\r\nCommand: \"" +
                                       commands[i] + "\"");
    }
    answers.push_back(reply->GetBody());
  }
  return answers;
}

TAmqAdvisorySnapshot TQXAmqManagement::ReadAdvisories(int timeoutMs, bool brokerStatistics) {
  // The end marker is this connection's first temporary queue; one made earlier would already have
  // been announced, and the replay could not find its end.
  if (!Fresh()) {
    throw EAmqManagementError("The advisory replay needs a fresh connection.");
  }
  TAmqAdvisorySnapshot snapshot;
  const stomp::TStompHeaders transform{{"transformation", kAdvisoryJson}};
  const char* topics[] = {"/topic/ActiveMQ.Advisory.Queue", "/topic/ActiveMQ.Advisory.Topic",
                          "/topic/ActiveMQ.Advisory.Connection",
                          "/topic/ActiveMQ.Advisory.Consumer.>", kTempQueueAdvisory};
  std::vector<std::string> ids;
  for (const char* topic : topics) {
    ids.push_back("velquon-advisory-" + std::to_string(++m_nextId));
    m_session.Subscribe(topic, ids.back(), transform);
  }
  // The marker: the advisory of a temporary queue made now (the statistics answer queue, or
  // the reply queue) is delivered after every replayed one.
  if (brokerStatistics) snapshot.StatisticsRequest = RequestStatistics(true, false, "");
  // Without statistics this subscription makes the marker; with them the statistics queue already
  // did.
  EnsureReplyQueue();
  // Compared with advisory connection ids to recognise the marker and this connection's own
  // records.
  const std::string self = m_session.SessionId();
  const std::uint64_t deadline = platform::TickCountMs() + static_cast<std::uint64_t>(timeoutMs);
  bool ended = false;
  while (!ended) {
    const std::uint64_t now = platform::TickCountMs();
    if (now >= deadline) break;
    const auto frame =
        m_session.Read(static_cast<int>(std::min<std::uint64_t>(deadline - now, kReplayStallMs)));
    if (!frame) break;
    if (frame->GetCommand() != "MESSAGE") continue;
    // A statistics answer that arrives mid-replay is parked for AwaitStatistics instead of being
    // parsed as an advisory.
    if (KeepIfAwaited(frame)) continue;
    const std::string destination = frame->GetHeader("destination");
    if (snapshot.BrokerUrl.empty()) {
      snapshot.BrokerUrl = frame->GetHeader("originBrokerURL");
      snapshot.BrokerId = frame->GetHeader("originBrokerId");
      snapshot.BrokerName = frame->GetHeader("originBrokerName");
    }
    if (destination == kTempQueueAdvisory) {
      const json doc = json::parse(frame->GetBody(), nullptr, false);
      if (!doc.is_discarded() && doc.is_object() && doc.contains("DestinationInfo") &&
          IdValue(doc["DestinationInfo"], "connectionId") == self && !self.empty()) {
        ended = true;
      }
      continue;
    }
    if (!AddAdvisory(frame->GetBody(), snapshot)) {
      // Only the first 200 characters of each body are kept for the log.
      snapshot.Skipped.push_back(destination + ": " + frame->GetBody().substr(0, 200));
    }
  }
  for (const std::string& id : ids) m_session.Unsubscribe(id);
  if (!ended) {
    throw EAmqManagementError(
        "The broker sent no advisories for " + std::to_string(kReplayStallMs) +
        " ms. ActiveMQ turns advisories into JSON only with XStream, Jettison and xpp3 on its "
        "class path (the broker's own distribution ships them; Debian's package does not): "
        "add xstream.jar, jettison.jar and xpp3.jar to the broker's lib folder and restart it.");
  }
  // Our own connection and consumers are no part of what the user manages.
  std::erase_if(snapshot.Connections,
                [&](const TAmqConnectionRecord& c) { return c.ConnectionId == self; });
  std::erase_if(snapshot.Consumers,
                [&](const TAmqConsumerRecord& c) { return c.ConnectionId == self; });
  return snapshot;
}

std::map<std::string, std::string> TQXAmqManagement::Statistics(bool broker, bool topic,
                                                                const std::string& name,
                                                                int timeoutMs) {
  return AwaitStatistics(RequestStatistics(broker, topic, name), timeoutMs);
}

std::string TQXAmqManagement::RequestStatistics(bool broker, bool topic, const std::string& name) {
  if (!m_statsSubscribed) {
    // A second subscription on the reply queue would split its messages: answers arrive on
    // the first one, which is why the map transformation goes on a queue of its own.
    m_session.Subscribe("/temp-queue/velquon-stats", "velquon-stats",
                        {{"transformation", "jms-map-json"}});
    m_statsSubscribed = true;
  }
  // For example, topic with name "orders" targets /topic/ActiveMQ.Statistics.Destination.orders;
  // broker ignores both topic and name.
  const std::string target = broker ? std::string("/topic/ActiveMQ.Statistics.Broker")
                                    : std::string(topic ? "/topic/" : "/queue/") +
                                          "ActiveMQ.Statistics.Destination." + name;
  // Answers come to the statistics queue, where the jms-map-json transformation applies.
  return SendCorrelated(target, "", "/temp-queue/velquon-stats");
}

std::map<std::string, std::string> TQXAmqManagement::AwaitStatistics(
    const std::string& correlationId, int timeoutMs) {
  const auto sent = m_outstanding.find(correlationId);
  // Sent at tick 10000 with 1000 ms, the deadline is 11000 even if waiting starts at 12000, so
  // only an answer already parked is returned; an unknown id counts from now.
  const std::uint64_t from = sent == m_outstanding.end() ? platform::TickCountMs() : sent->second;
  const auto reply =
      WaitForCorrelation(correlationId, from + static_cast<std::uint64_t>(timeoutMs));
  if (!reply) return {};
  return ParseMapJson(reply->GetBody());
}

}  // namespace velquon::messaging
