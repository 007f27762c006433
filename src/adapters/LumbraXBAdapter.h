#pragma once

// TLumbraXBAdapter, EXbQueryNoResult, SplitCommaList: the xmlBlaster adapter.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/AdapterSupport.h"
#include "platform/Exception.h"

namespace velquon::xb {
class TLumbraXBExpressBase;
}

namespace velquon::adapters {

// ---- Settings: the web addresses the adapter shows to the user.
// The xmlBlaster project's site, part of the display name.
inline constexpr std::string_view kXmlBlasterSiteUrl = "http://www.xmlblaster.org";
// The documentation of the administration commands, named by the console's help.
inline constexpr std::string_view kXmlBlasterAdminCommandsUrl =
    "http://www.xmlblaster.org/xmlBlaster/doc/requirements/admin.commands.html";

// Raised when the server answers an administration query without a message unit.
class EXbQueryNoResult : public platform::Exception {
 public:
  explicit EXbQueryNoResult(const std::string& query)
      : Exception("The server returned no result for the query \"" + query + "\"") {}
};

// Splits a list the server answered: a text holding line breaks (as "?getClients" and
// "?getTopics" answer) has one name per line, blanks, commas and quotes included, and empty
// lines are skipped; any other text is a comma list (SplitCommaList).
std::vector<std::string> SplitAdminList(std::string_view text);

// The content type of a message body: "text/xml" when it is a well-formed XML document,
// "application/json" when it is JSON, else "text/plain".
std::string ContentMimeOf(std::string_view body);

// Splits a comma list as the server writes its lists ("a, b,\"c, d\""): blanks around items
// are dropped, a double-quoted item keeps commas and blanks (a doubled quote is one quote),
// two commas in a row give an empty item, and a comma as the last character a final empty
// one. Blanks are the space and every control character.
std::vector<std::string> SplitCommaList(std::string_view text);

// Adapter for xmlBlaster registrations: every read is an administration query, a "get" whose
// key oid is "__cmd:" followed by the query. Owns one session component for its whole life.
// Not thread-safe: main thread only. While a request waits for its reply, pending main-thread
// events are processed (the window stays responsive); nothing calls back into the adapter.
class TLumbraXBAdapter : public TAdapterSupport {
 public:
  static constexpr const char* kCommandPrefix = "__cmd:";
  // Names the server gives its own clients begin with this.
  static constexpr const char* kInternalClientPrefix = "__";
  // The server information row beside "Port" ("?port" answers the server's HTTP port).
  static constexpr const char* kSocketPortLabel = "Socket Port";

  TLumbraXBAdapter();
  // Logs a session still logged in out (an edited or unregistered registration).
  ~TLumbraXBAdapter() override;

  // The server port used when the Server URL names none; the standard 7607 unless changed
  // (tests point it at a local server). Refused while connected ("Already connected!").
  void SetPort(int port);
  int GetPort() const;
  bool GetConnected() const;

  // Logs in to the host and port the Server URL names ("host" or "host:port", see
  // ParseServerAddress; EBadServerAddress before anything is sent), under the registration's user
  // name (the server takes the session name as the login name it authorizes); refuses a blank user
  // name or password. A session still logged in from an earlier connect is logged out first.
  void Connect() override;
  void Disconnect() override;
  std::string GetDisplayName() override;
  std::string GetHelp() override;
  // The administration query exactly as typed; returns its result.
  std::string ExecuteCommand(const std::string& command) override;
  // Server information lines, then the client list (the server's own clients marked
  // internal), then the topic list. A query the server refuses shows the server's message as
  // its server information value; a refused list is left empty and its error raised once
  // the other list is filled. A lost connection or a time-out stops at that query and keeps
  // what was stored before it.
  void Refresh() override;
  // Each property the server refuses shows the server's message as its value.
  void ReadClientInfo(const std::shared_ptr<IClient>& client) override;
  void ReadTopicInfo(const std::shared_ptr<ITopic>& topic) override;
  // Fields "Content", "Key", "QoS"; one row per message unit of the topic, newest first.
  void BrowseTopic(const std::shared_ptr<ITopic>& topic, platform::TMemTable& table) override;
  // Publishes the body persistently to the topic named by the destination, with the
  // content type ContentMimeOf(body).
  void SendMessage(const std::shared_ptr<IDestination>& destination,
                   const std::string& body) override;
  // The same with the content type given (e.g. chosen in the send dialog).
  void SendMessage(const std::shared_ptr<IDestination>& destination, const std::string& body,
                   const std::string& contentMime);

  // Messages through the session (XbMessages): a topic's history, publish, subscribe.
  // xmlBlaster has topics only, so a browsed "queue" is a topic oid.
  TBrowseResult BrowseMessages(const std::string& queue, std::size_t max,
                               const TMessageOperationProgress& progress) override;
  std::size_t SendMessages(const std::string& destination, const TBrokerMessageList& messages,
                           const TSendOptions& options,
                           const TMessageOperationProgress& progress) override;
  TWatchEnd WatchTopic(const std::string& topic, const TMessageCallback& onMessage,
                       const TWatchOptions& options) override;

  // Runs one administration query: the content of the reply's first message unit.
  // EXbQueryNoResult when the reply carries none; XmlBlasterException for server errors.
  std::string AdminQuery(const std::string& query);

 private:
  // AdminQuery, or the server's message when the server refuses the query.
  std::string AdminQueryOrRefusal(const std::string& query);

  std::unique_ptr<xb::TLumbraXBExpressBase> m_session;
  int m_defaultPort;
};

}  // namespace velquon::adapters
