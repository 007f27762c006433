/*
 * Carries broker messages over a session. Browse reads a topic's stored messages with one get,
 * send publishes prepared units in rounds, and watch subscribes and passes updates on until it
 * ends. Watch swaps the access's update handler for one that queues units under a mutex. A guard
 * object restores the old handler and unsubscribes however the watch ends. MessageFromMsgUnit
 * turns each unit into a message.
 */
#include "adapters/XbMessages.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "adapters/LumbraXBAdapter.h"
#include "platform/MainThread.h"
#include "xmlblaster/qxLumbraXBCore.h"
#include "xmlblaster/xbQosTypes.h"

namespace velquon::adapters {

namespace {

using Clock = std::chrono::steady_clock;

// Updates handed from the transport's thread to the watching thread.
struct TUpdateQueue {
  // Guards Units: the handler pushes under it, and the watch loop swaps the whole deque out under
  // it.
  std::mutex Mutex;
  std::condition_variable Arrived;
  std::deque<xb::TMsgUnit> Units;
};

}  // namespace

TBrokerMessage MessageFromMsgUnit(const xb::TMsgUnit& unit, const std::string& oid) {
  TBrokerMessage message;
  message.Destination = oid;
  // The key and QoS texts travel as headers named "key" and "qos"; Id and Timestamp keep their
  // defaults.
  message.Headers = {{"key", unit.GetKey()}, {"qos", unit.GetQos()}};
  message.Body = unit.GetContent();
  return message;
}

TBrowseResult XbBrowseMessages(xb::TLumbraXBExpressBase& session, const std::string& topic,
                               std::size_t max, const TMessageOperationProgress& progress) {
  const xb::TGetKey key(topic, false);
  xb::TGetQos qos;
  qos.SetHistoryEntries(-1);
  qos.SetNewestFirst(true);
  TBrowseResult result;
  for (const xb::TMsgUnit& unit : session.GetMessages(key, qos)) {
    // The limit is checked before adding, so with max 2 and three units the third unit sets
    // MoreRemain. With max 0 no message is returned, and MoreRemain is set if any unit exists. All
    // units are fetched first; the limit only cuts the copy.
    if (result.Messages.size() == max) {
      result.MoreRemain = true;
      break;
    }
    result.Messages.push_back(MessageFromMsgUnit(unit, topic));
    // Progress gets the count so far after each message; a false answer stops with Cancelled set.
    if (progress && !progress(result.Messages.size())) {
      result.Cancelled = true;
      break;
    }
  }
  return result;
}

std::size_t XbSendMessages(xb::TLumbraXBExpressBase& session, const std::string& topic,
                           const TBrokerMessageList& messages, const TSendOptions& options,
                           const TMessageOperationProgress& progress) {
  // The units are built once and reused in every round.
  std::vector<xb::TMsgUnit> units;
  units.reserve(messages.size());
  for (const TBrokerMessage& message : messages) {
    // Each message's key says its content type, as a single send does.
    xb::TPublishKey key(topic);
    key.SetContentMime(ContentMimeOf(message.Body));
    xb::TPublishQos qos;
    qos.SetPersistent(true);
    // Properties become client properties; headers are not sent.
    for (const auto& [name, value] : message.Properties) qos.AddClientProperty(name, value);
    units.push_back(session.CreateMsgUnit(key, message.Body, qos));
  }
  std::size_t sent = 0;
  // Runs Count rounds over all messages. With 2 messages and Count 3 there are 6 publishes:
  // progress sees 0 to 5 before each one and 6 at the end. Count 0 publishes nothing.
  for (std::size_t round = 0; round < options.Count; ++round) {
    for (const xb::TMsgUnit& unit : units) {
      // Cancelling returns the number already published, without the final progress call.
      if (progress && !progress(sent)) return sent;
      session.Publish(unit);
      ++sent;
    }
  }
  if (progress) progress(sent);
  return sent;
}

TWatchEnd XbWatchTopic(xb::TLumbraXBExpressBase& session, const std::string& topic,
                       const TMessageCallback& onMessage, const TWatchOptions& options) {
  const std::shared_ptr<xb::IXmlBlasterAccess> access = session.GetAccess();
  if (!access || !session.GetConnected()) throw platform::Exception("Not connected!");
  // Shared with the handler, so that an update arriving after the watch ends finds it alive.
  auto queue = std::make_shared<TUpdateQueue>();
  const xb::TUpdateEvent previous = access->GetUpdateHandler();
  access->SetUpdateHandler([queue](const std::string&, const std::string& key,
                                   const std::string& content, const std::string& qos) {
    std::lock_guard lock(queue->Mutex);
    queue->Units.emplace_back(key, content, qos);
    queue->Arrived.notify_one();
  });
  // Declared after the handler is replaced, so its destructor restores the handler and
  // unsubscribes even when Subscribe or onMessage throws.
  struct TRestore {
    xb::IXmlBlasterAccess& Access;
    xb::TUpdateEvent Handler;
    std::string Topic;
    ~TRestore() {
      try {
        if (Access.GetConnected()) Access.UnSubscribe(xb::TGetKey(Topic, false));
      } catch (const std::exception&) {
        // The session is going away or the server dropped the subscription already.
      }
      Access.SetUpdateHandler(Handler);
    }
  } restore{*access, previous, topic};

  xb::TSubscribeQos qos;
  qos.SetInitialUpdate(false);
  access->Subscribe(xb::TSubscribeKey(topic, false), qos);
  const auto start = Clock::now();
  while (true) {
    // Stop and time-out are checked between waits, so either takes effect within about 50 ms plus
    // the time spent in onMessage. A Timeout of zero or less means no limit.
    if (options.Stop && options.Stop->load()) return TWatchEnd::Stopped;
    if (options.Timeout.count() > 0 && Clock::now() - start >= options.Timeout)
      return TWatchEnd::TimedOut;
    // In the window the updates come through the main thread: let them in.
    platform::ProcessPendingEvents();
    std::deque<xb::TMsgUnit> units;
    {
      std::unique_lock lock(queue->Mutex);
      queue->Arrived.wait_for(lock, std::chrono::milliseconds(50),
                              [&] { return !queue->Units.empty(); });
      // The swap takes the whole batch, so onMessage runs without the lock while new updates keep
      // queueing.
      units.swap(queue->Units);
    }
    for (const xb::TMsgUnit& unit : units)
      if (!onMessage(MessageFromMsgUnit(unit, topic))) return TWatchEnd::Finished;
  }
}

}  // namespace velquon::adapters
