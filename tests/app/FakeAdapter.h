// TFakeBroker: fake adapters for the window suites, scripted per connection type.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "adapters/AdapterSupport.h"

namespace velquon::app::testing {

// What the fake adapters of one connection type answer, and what was asked of them.
// Main thread only.
struct TFakeBroker {
  std::string DisplayName = "Fake Broker";
  std::string Version = "Fake 1.0";
  std::string Help = "No help";
  std::vector<std::string> ServerInfo = {"Name=fake", "Uptime=1 day"};
  std::vector<std::string> Clients;
  std::vector<std::string> Queues;
  std::vector<std::string> Topics;
  std::string InfoOf = "Depth=%s";  // "%s" is replaced by the object's name
  // A non-empty text makes that operation raise platform::Exception with it.
  std::string ConnectError;
  std::string RefreshError;
  std::string DisconnectError;
  std::string ReadInfoError;
  std::string CommandError;
  std::string BrowseError;  // BrowseMessages raises it
  int BrowseCount = 2;      // messages each queue and topic holds for BrowseMessages
  // WatchTopic (on the watch's thread, so it records no call) hands this many messages over,
  // then waits for the stop flag; Watched counts the watches that ended.
  int WatchCount = 0;
  std::atomic<int> Watched{0};
  std::atomic<bool> WatchGo{true};  // the messages wait until it is true
  std::atomic<int> WatchHanded{0};  // messages handed over so far
  std::string WatchError;           // WatchTopic raises it (set before the watch starts)
  int SendFailAt = -1;              // the n-th SendMessage (0-based) fails
  // Runs inside Read*Info, before the info is set.
  std::function<void()> DuringReadInfo;
  // Runs inside every call after it is recorded, e.g. to wait as a real adapter does.
  std::function<void(const std::string& call)> During;
  // Calls in order, e.g. "Connect", "ExecuteCommand(help)", "SendMessage(q1,text)".
  std::vector<std::string> Calls;
  int Built = 0;  // adapters made for this type
  // Credentials the last built adapter was given.
  std::string Url;
  std::string Username;
  std::string Password;
  int Sent = 0;
  adapters::TBrokerMessageList SentMessages;  // what SendMessages sent, in order
};

using TFakeBrokers = std::map<std::string, std::shared_ptr<TFakeBroker>>;

// A maker that builds a fake adapter for every type code in `brokers` and none otherwise.
adapters::TAdapterMaker FakeAdapterMaker(TFakeBrokers brokers);

}  // namespace velquon::app::testing
