/*
 * Builds scripted adapters for the window tests. FakeAdapterMaker returns a maker that looks a
 * type code up in a map of TFakeBroker records and wraps the match in a TFakeAdapter. Every
 * adapter built for one type shares that record, so whatever a test writes into it (lists, errors,
 * hooks, counts) is read at call time, and each request is appended to it. Most operations go
 * through Call, which records the request, runs the During hook and throws if the scripted error
 * is set. The setters, the plain getters and WatchTopic, which runs on the watch's thread, answer
 * straight from the record.
 */
#include "FakeAdapter.h"

#include "platform/Exception.h"
#include "platform/MemTable.h"

#include <chrono>
#include <thread>

namespace velquon::app::testing {

namespace {

// Each instance holds only a shared pointer to its type's record, so two registrations of the same
// type write into the same Calls list and overwrite each other's Url, Username and Password.
class TFakeAdapter : public adapters::TAdapterSupport {
 public:
  // Every method dereferences the pointer without a check, so it must not be null; the maker below
  // only passes entries it found in the map.
  explicit TFakeAdapter(std::shared_ptr<TFakeBroker> broker) : m_broker(std::move(broker)) {}

  // Besides handing the name to the base, this copies m_url into the record at this moment, before
  // any connect. The SQS registration test therefore reads Url right after registering and expects
  // it empty.
  void SetUsername(const std::string& value) override {
    TAdapterSupport::SetUsername(value);
    m_broker->Username = value;
    m_broker->Url = m_url;
  }
  void SetPassword(const std::string& value) override {
    TAdapterSupport::SetPassword(value);
    m_broker->Password = value;
  }
  std::string GetDisplayName() override { return m_broker->DisplayName; }
  // Call comes first, so a scripted ConnectError throws before Url is updated, and the record
  // keeps the previous URL.
  void Connect() override {
    Call("Connect", m_broker->ConnectError);
    m_broker->Url = m_url;
  }
  void Disconnect() override { Call("Disconnect", m_broker->DisconnectError); }
  // The error passed is empty, so GetVersion is recorded but can never fail; the text comes from
  // the record.
  std::string GetVersion() override {
    Call("GetVersion", "");
    return m_broker->Version;
  }
  std::string GetHelp() override { return m_broker->Help; }
  // The base Refresh runs before the call is recorded. With RefreshError set, the throw comes
  // before m_clients and m_topics are cleared, so they keep what the last refresh gave.
  void Refresh() override {
    TAdapterSupport::Refresh();
    Call("Refresh", m_broker->RefreshError);
    m_clients.clear();
    m_topics.clear();
    // Server info is copied from the record when the refresh runs, so a later change to ServerInfo
    // shows only after the next refresh.
    m_serverInfo = m_broker->ServerInfo;
    for (const auto& name : m_broker->Clients)
      m_clients.push_back(std::make_shared<adapters::TClient>(name));
    for (const auto& name : m_broker->Queues)
      m_queues.push_back(std::make_shared<adapters::TQueue>(name));
    for (const auto& name : m_broker->Topics)
      m_topics.push_back(std::make_shared<adapters::TTopic>(name));
  }
  // What the user does while the adapter waits (the event loop runs then for some kinds).
  void During() {
    // The std::function is copied into a local before it runs. A hook that clears DuringReadInfo
    // on the record, as the late-answer test does, therefore does not destroy the function while
    // it is running.
    if (auto during = m_broker->DuringReadInfo) during();
  }
  std::string ExecuteCommand(const std::string& command) override {
    // The command goes into the recorded name exactly as passed, including any \r\n line breaks,
    // and the same text is echoed in the result.
    Call("ExecuteCommand(" + command + ")", m_broker->CommandError);
    return "result of " + command;
  }
  // The call is recorded and may throw, then the DuringReadInfo hook runs, and only then is the
  // info set. A hook that changes the selection thus acts while the read is still unanswered.
  void ReadClientInfo(const std::shared_ptr<adapters::IClient>& client) override {
    Call("ReadClientInfo(" + client->GetName() + ")", m_broker->ReadInfoError);
    During();
    client->SetInfo(Info(client->GetName()));
  }
  void ReadQueueInfo(const std::shared_ptr<adapters::IQueue>& queue) override {
    Call("ReadQueueInfo(" + queue->GetName() + ")", m_broker->ReadInfoError);
    During();
    queue->SetInfo(Info(queue->GetName()));
  }
  void ReadTopicInfo(const std::shared_ptr<adapters::ITopic>& topic) override {
    Call("ReadTopicInfo(" + topic->GetName() + ")", m_broker->ReadInfoError);
    During();
    topic->SetInfo(Info(topic->GetName()));
  }
  void BrowseQueue(const std::shared_ptr<adapters::IQueue>& queue,
                   platform::TMemTable& table) override {
    // A table browse cannot fail: the error passed is empty and there is no scripted error for it.
    Call("BrowseQueue(" + queue->GetName() + ")", "");
    Fill(table, queue->GetName());
  }
  void BrowseTopic(const std::shared_ptr<adapters::ITopic>& topic,
                   platform::TMemTable& table) override {
    Call("BrowseTopic(" + topic->GetName() + ")", "");
    Fill(table, topic->GetName());
  }
  // As many messages as the broker holds, up to the cap, as a browsing adapter gives them.
  adapters::TBrowseResult BrowseMessages(
      const std::string& queue, std::size_t max,
      const adapters::TMessageOperationProgress& progress) override {
    // A scripted BrowseError throws before any message is built, so a failed browse returns
    // nothing.
    Call("BrowseMessages(" + queue + ")", m_broker->BrowseError);
    adapters::TBrowseResult result;
    // Worked example: with BrowseCount 5 and max 3, the loop pushes q1-1 to q1-3. On i = 4 the
    // size equals max, so MoreRemain is set and the loop stops; the window then shows "3 shown,
    // more remain".
    for (int i = 1; i <= m_broker->BrowseCount; ++i) {
      // The cap is checked before the next message is built, so MoreRemain is set only when the
      // broker holds one more. When BrowseCount equals max, the loop simply ends with MoreRemain
      // false. A max of 0 returns no message and sets MoreRemain whenever BrowseCount is at least
      // 1.
      if (result.Messages.size() == max) {
        result.MoreRemain = true;
        break;
      }
      adapters::TBrokerMessage message;
      message.Id = queue + "-" + std::to_string(i);
      message.Destination = queue;
      message.Body = "body " + std::to_string(i);
      result.Messages.push_back(std::move(message));
      // Progress is asked after a message is added. A cancel request already pending when the
      // browse starts therefore still keeps one message.
      if (progress && !progress(result.Messages.size())) {
        result.Cancelled = true;
        break;
      }
    }
    return result;
  }
  adapters::TWatchEnd WatchTopic(const std::string& topic,
                                 const adapters::TMessageCallback& onMessage,
                                 const adapters::TWatchOptions& options) override {
    // TCount's destructor increments Watched on every way out of this method: the Stopped return,
    // the early Finished return and the WatchError throw.
    struct TCount {
      std::atomic<int>& Watched;
      ~TCount() { ++Watched; }
    } count{m_broker->Watched};
    // The error is thrown before the wait, so a failing watch ends at once even while WatchGo is
    // false.
    if (!m_broker->WatchError.empty()) throw platform::Exception(m_broker->WatchError);
    // Polls every 5 ms until the test sets WatchGo or the caller sets the stop flag. Without a
    // stop flag in the options, only WatchGo can end this wait.
    while (!m_broker->WatchGo.load() && (options.Stop == nullptr || !options.Stop->load()))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // WatchHanded counts a message only after onMessage accepts it. A false answer ends the watch
    // as Finished without counting that message. For example, WatchCount 10,003 lets the
    // paused-watch test wait for WatchHanded to reach 10,003.
    for (int i = 1; i <= m_broker->WatchCount; ++i) {
      adapters::TBrokerMessage message;
      // Ids run from topic-1 upward, so a test can tell which messages a bounded buffer kept (t1-4
      // is first once three are dropped).
      message.Id = topic + "-" + std::to_string(i);
      message.Body = "tick " + std::to_string(i);
      if (!onMessage(message)) return adapters::TWatchEnd::Finished;
      ++m_broker->WatchHanded;
    }
    // After the scripted messages the watch idles until stopped; without a stop flag it never
    // returns.
    while (options.Stop == nullptr || !options.Stop->load())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return adapters::TWatchEnd::Stopped;
  }
  void CreateQueue(const std::string& name) override { Call("CreateQueue(" + name + ")", ""); }
  void DeleteQueue(const std::shared_ptr<adapters::IQueue>& queue) override {
    Call("DeleteQueue(" + queue->GetName() + ")", "");
  }
  void SendMessage(const std::shared_ptr<adapters::IDestination>& destination,
                   const std::string& body) override {
    // Sent counts every send attempt, failed ones included, across SendMessage and SendMessages.
    // The comparison uses the value before the increment, so SendFailAt 1 fails the second
    // attempt. The default -1 never matches, since Sent starts at 0 and only grows.
    const bool fail = m_broker->Sent++ == m_broker->SendFailAt;
    Call("SendMessage(" + destination->GetName() + "," + body + ")", fail ? "send failed" : "");
  }
  // One "SendMessage(dest,body)" call per message, as the old operation recorded them; the
  // progress callback is asked before each message, as the real adapters do.
  std::size_t SendMessages(const std::string& destination,
                           const adapters::TBrokerMessageList& messages,
                           const adapters::TSendOptions& options,
                           const adapters::TMessageOperationProgress& progress) override {
    // sent counts only the messages recorded in this call, while m_broker->Sent keeps counting
    // across calls.
    std::size_t sent = 0;
    // options.Count repeats the whole list: Count 3 with one message records three identical
    // SendMessage calls, as the send test expects.
    for (std::size_t round = 0; round < options.Count; ++round) {
      for (const auto& message : messages) {
        // Asked before each message with the number sent so far. A false answer returns at once
        // and skips the final report below.
        if (progress && !progress(sent)) return sent;
        // When this attempt fails, Call throws after recording it, so the message is not added to
        // SentMessages and nothing more is sent. With SendFailAt 1 and Count 5, the record holds
        // two calls.
        const bool fail = m_broker->Sent++ == m_broker->SendFailAt;
        Call("SendMessage(" + destination + "," + message.Body + ")", fail ? "send failed" : "");
        m_broker->SentMessages.push_back(message);
        ++sent;
      }
    }
    // A last report with the total, made only when the loops ran to their end.
    if (progress) progress(sent);
    return sent;
  }
  void PurgeQueue(const std::string& queue) override { Call("PurgeQueue(" + queue + ")", ""); }
  void DeleteMessage(const std::string& queue, const adapters::TBrokerMessage& message) override {
    Call("DeleteMessage(" + queue + "," + message.Id + ")", "");
  }

 private:
  // Recording comes first, so a failing call still appears in Calls (the connect-error test
  // expects "Connect;"). The During hook also sees the call before the scripted error is thrown.
  void Call(const std::string& what, const std::string& error) {
    m_broker->Calls.push_back(what);
    if (m_broker->During) m_broker->During(what);
    if (!error.empty()) throw platform::Exception(error);
  }
  // Formats the record's InfoOf at read time: InfoOf "Depth=%s" and name q1 give
  // "Depth=q1\r\nName=q1", the text the info tests compare against.
  std::string Info(const std::string& name) const {
    return platform::Format(m_broker->InfoOf, {name}) + "\r\nName=" + name;
  }
  // Two rows per browse, as a browsing adapter does: redefine, then append.
  static void Fill(platform::TMemTable& table, const std::string& name) {
    // Each call starts with Redefine and then posts two rows named after the object, e.g. ID q1-1
    // with body 1, then q1-2 with body 2.
    table.Redefine();
    table.AddField("ID", 25, 10);
    table.AddField("Body", 200, 50);
    table.Open();
    for (int i = 1; i <= 2; ++i) {
      table.Append();
      table.SetFieldValue("ID", name + "-" + std::to_string(i));
      table.SetFieldValue("Body", "body " + std::to_string(i));
      table.Post();
    }
  }

  std::shared_ptr<TFakeBroker> m_broker;
};

}  // namespace

// The map is captured by copy, but its values are shared pointers, so adapters and tests still
// share each TFakeBroker. The lookup is exact and case-sensitive: a registration of type "amq"
// finds no entry and gets nullptr, which the unknown-type test relies on.
adapters::TAdapterMaker FakeAdapterMaker(TFakeBrokers brokers) {
  return
      [brokers](const std::string& type,
                const adapters::TAdapterServices&) -> std::shared_ptr<adapters::TAdapterSupport> {
        auto found = brokers.find(type);
        if (found == brokers.end()) return nullptr;
        // Built counts only found types, once per adapter made.
        ++found->second->Built;
        return std::make_shared<TFakeAdapter>(found->second);
      };
}

}  // namespace velquon::app::testing
