#pragma once

// A scriptable xmlBlaster server speaking the socket protocol, for tests and benchmarks.
//
// It listens on 127.0.0.1 at an ephemeral port (Port()), accepts any number of clients,
// decodes every message they send, records it (Messages(), WaitFor...), and answers each
// request ('I' message) from a script:
//   - a handler per method name (SetHandler) returning a FakeReply: a return with units, an
//     'E' exception with one or two units, silence, a late reply (After), a reply under
//     another request id (WithRequestId), extra bytes in the same TCP segment (FollowedBy,
//     e.g. a second message), raw bytes, or closing the socket;
//   - without a handler, defaults: "connect" returns a ConnectReturnQos carrying
//     SessionId(); "disconnect" an OK QoS; "get" the units stored for the key's oid or XPath
//     query (SetGetReply / SetGetContent; no units for an unknown one); "publish" a publish
//     return QoS with an rcvTimestamp of kPublishNanos; "subscribe", "unSubscribe" and
//     "erase" a QoS naming a subscription id or the oid; any other method an exception.
// Replies of the client to the server's own invocations (Invoke, InvokeUpdate, InvokePing)
// are recorded and never answered.
//
// Like the real server (xmlBlaster 2.2, socket protocol, htpasswd security) it also:
//   - answers the administration queries "?getClients" and "?getTopics" with newline-separated
//     lists and "?clientList" and "?topicList" with comma-separated ones; an empty list is a
//     zero-length content. The clients are the server's internal ones,
//     "__RequestBroker_internal[<node id>]" and "__sys__jdbc", then the login names of the
//     connected sessions; the topics are the oids published (and AddTopic);
//   - answers any other "__cmd:" query that is not scripted with an 'E' exception;
//   - with users added (AddUser), authenticates the connect by the text of the credentials'
//     CDATA section, parsed as XML (a raw "&" or "<" fails), and authorizes every later
//     request by the session's login name, which is the connect QoS's session name (the
//     user name only when that is empty): a login name without a password-file entry is
//     refused;
//   - resets the socket (RST) right after its reply to "disconnect";
//   - pings a logged-in client about a second (SetPingIntervalMs) after the last traffic
//     with it.
//
// Thread-safety: every public member may be called from any thread. Handlers run on the
// server's I/O thread; they must not call back into the server's blocking waits.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velquon::fakes {

struct FakeUnit {
  std::string key;
  std::string content;
  std::string qos;
  friend bool operator==(const FakeUnit&, const FakeUnit&) = default;
};

// One message received from a client.
struct FakeMessage {
  int client = 0;     // connection index: 0 for the first client accepted, then 1, 2 ...
  char type = 0;      // 'I', 'R' or 'E'; 0 when the flags were too short
  std::string flags;  // the 6 flag bytes
  std::string requestId;
  std::string methodName;
  std::string sessionId;
  std::vector<FakeUnit> units;
  std::string query;  // the first unit key's oid, or its XPath query text
  std::string raw;    // the whole message as received, length field included
};

// What the server does with one request.
struct FakeReply {
  enum class Kind { Return, Exception, Silence, Close, Reset, Raw };

  Kind kind = Kind::Return;
  std::vector<FakeUnit> units;
  std::chrono::milliseconds delay{0};    // sent this long after the request arrived
  std::optional<std::string> requestId;  // reply under this id instead of the request's
  std::string rawBytes;                  // Kind::Raw: written as they stand
  std::string trailing;                  // written right after the reply, in the same send()
  std::size_t pieces = 1;                // written in this many parts ...
  std::chrono::milliseconds gap{0};      // ... this far apart

  static FakeReply Return(std::vector<FakeUnit> units);
  static FakeReply ReturnQos(const std::string& qos);  // one unit: the QoS, no key or content
  // One unit per message, the message in the key field (as the server sends them).
  static FakeReply Exception(const std::vector<std::string>& messages);
  static FakeReply Exception(const std::string& message) {
    return Exception(std::vector<std::string>{message});
  }
  static FakeReply Silence();
  static FakeReply Close();  // closes the client's socket instead of answering
  static FakeReply Reset();  // resets the connection (RST) instead of answering
  static FakeReply Raw(std::string bytes);

  FakeReply& After(std::chrono::milliseconds wait) {
    delay = wait;
    return *this;
  }
  FakeReply& WithRequestId(std::string id) {
    requestId = std::move(id);
    return *this;
  }
  FakeReply& FollowedBy(std::string bytes) {
    trailing = std::move(bytes);
    return *this;
  }
  // A slow but steady sender: the reply goes out in `parts` pieces, `every` apart.
  FakeReply& Dripped(std::size_t parts, std::chrono::milliseconds every) {
    pieces = parts;
    gap = every;
    return *this;
  }
};

class FakeXmlBlasterServer {
 public:
  using Handler = std::function<FakeReply(const FakeMessage& request)>;
  static constexpr const char* kDefaultSessionId = "sessionId:127.0.0.1-fake-1";
  static constexpr std::int64_t kPublishNanos = 1797318000123456789;

  // Listens at once; the I/O thread runs until destruction.
  FakeXmlBlasterServer();
  ~FakeXmlBlasterServer();
  FakeXmlBlasterServer(const FakeXmlBlasterServer&) = delete;
  FakeXmlBlasterServer& operator=(const FakeXmlBlasterServer&) = delete;

  std::uint16_t Port() const { return m_port; }

  // Script. A handler replaces the default for its method name; an empty one restores it.
  void SetHandler(const std::string& methodName, Handler handler);
  void SetSessionId(const std::string& sessionId);
  std::string SessionId() const;
  void SetGetReply(const std::string& oidOrQuery, std::vector<FakeUnit> units);
  // One unit: key "<key oid='...'/>", the content, QoS "<qos/>".
  void SetGetContent(const std::string& oid, const std::string& content);

  // The real server's ways (see above).
  void AddUser(const std::string& name, const std::string& password);
  void AddTopic(const std::string& oid);
  void SetNodeId(const std::string& nodeId);
  // 0 turns the server's pings off.
  void SetPingIntervalMs(int milliseconds);
  void SetResetAfterDisconnect(bool reset);
  // The client names "?getClients" lists, internal ones first.
  std::vector<std::string> ClientNames() const;

  // Record.
  std::vector<FakeMessage> Messages() const;
  std::vector<FakeMessage> Messages(const std::string& methodName) const;
  void ClearMessages();
  // Waits until `predicate` holds for the recorded messages; false on time-out.
  bool WaitFor(const std::function<bool(const std::vector<FakeMessage>&)>& predicate,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool WaitForMessages(const std::string& methodName, std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
  int AcceptedClients() const;
  int OpenClients() const;
  // Waits until no client connection is open any more (the client closed its socket).
  bool WaitForNoOpenClients(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Server-initiated traffic, to the latest client (client = -1) or the given one.
  void SendRaw(const std::string& bytes, int client = -1);
  // Sends an 'I' invocation; returns its request id.
  std::string Invoke(const std::string& methodName, const std::vector<FakeUnit>& units,
                     int client = -1);
  std::string InvokeUpdate(const std::vector<FakeUnit>& units, int client = -1) {
    return Invoke("update", units, client);
  }
  std::string InvokePing(const std::string& content = "", int client = -1) {
    return Invoke("ping", {FakeUnit{"", content, "<qos/>"}}, client);
  }
  void CloseClient(int client = -1);

  // The wire format, for building raw test input: length field, flags with `type`, request
  // id, method, session id, empty reserved field, units.
  static std::string Encode(char type, const std::string& requestId, const std::string& methodName,
                            const std::vector<FakeUnit>& units, const std::string& sessionId = "");

 private:
  struct Client;
  struct Outgoing {
    int client;
    std::string bytes;
    bool close;
    bool reset = false;
  };

  void Loop();
  void Accept();
  void ReadFrom(Client& client);
  void Dispatch(FakeMessage message);
  FakeReply DefaultReply(const FakeMessage& request);
  // Authentication of a connect, authorization of other requests; nullopt when allowed.
  std::optional<FakeReply> CheckSecurity(const FakeMessage& request);
  std::optional<FakeReply> AdminReply(const std::string& command);
  void PingIdleClients();
  void Schedule(std::chrono::steady_clock::time_point when, Outgoing out);
  void Flush();
  void CloseLocked(Client& client);
  void ResetLocked(Client& client);
  int ResolveClientLocked(int client) const;
  void Wake();

  std::uint16_t m_port = 0;
  int m_listenFd = -1;
  int m_wakeFd = -1;

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<std::string, Handler> m_handlers;
  std::string m_sessionId = kDefaultSessionId;
  std::map<std::string, std::vector<FakeUnit>> m_getReplies;
  std::vector<FakeMessage> m_messages;
  std::vector<std::unique_ptr<Client>> m_clients;
  std::multimap<std::chrono::steady_clock::time_point, Outgoing> m_outgoing;
  std::uint64_t m_nextInvocationId = 900000;
  std::map<std::string, std::string> m_users;  // password file: name -> password
  std::vector<std::string> m_topics;
  std::string m_nodeId = "fake";
  int m_pingIntervalMs = 1000;
  bool m_resetAfterDisconnect = true;
  bool m_stop = false;

  std::thread m_thread;
};

}  // namespace velquon::fakes
