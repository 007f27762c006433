/*
 * Emulates a length-prefixed socket message server on loopback for tests. One thread in Loop polls
 * the listening socket, an eventfd and every open client, cuts complete messages, and passes them
 * to Dispatch, which records each in m_messages before answering. Dispatch takes its reply from a
 * test handler, else from the password check, else from DefaultReply, encodes it and hands it to
 * Schedule with a due time. Flush sends due entries on the loop thread, whose poll timeout follows
 * the earliest pending send or ping. Setters and queries take m_mutex from any thread; clients are
 * only appended, so a client index stays valid for the server's life.
 */
#include "FakeXmlBlasterServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <string_view>

#include <pugixml.hpp>

#include "xmlblaster/QXXmlConverter.h"

namespace velquon::fakes {

namespace {

using Clock = std::chrono::steady_clock;

// Returns the text up to the next NUL and consumes that NUL. For example "a\0b\0" gives "a" and
// leaves "b\0"; with no NUL left it returns empty and leaves rest as it was.
std::string_view ReadField(std::string_view& rest) {
  const std::size_t nul = rest.find('\0');
  if (nul == std::string_view::npos) return {};
  const std::string_view field = rest.substr(0, nul);
  rest.remove_prefix(nul + 1);
  return field;
}

// Spaces at either end are ignored, but the rest must be a whole number: " 42 " parses, "4x" does
// not.
bool ParseNumber(std::string_view text, long long& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  const auto [ptr, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && ptr == text.data() + text.size();
}

// The oid of a key, or the text of an XPath key.
std::string KeyQuery(const std::string& key) {
  // An unparsable key yields an empty query. A root with queryType XPATH yields its text, anything
  // else its oid attribute, which is empty when absent.
  pugi::xml_document document;
  if (!document.load_string(key.c_str())) return {};
  const pugi::xml_node root = document.document_element();
  if (std::string_view(root.attribute("queryType").value()) == "XPATH") return root.text().get();
  return root.attribute("oid").value();
}

FakeMessage Decode(std::string_view body) {
  FakeMessage message;
  // Six flag bytes come first, with the message type in the third; a shorter body keeps only its
  // flags.
  if (body.size() < 6) {
    message.flags = std::string(body);
    return message;
  }
  message.flags = std::string(body.substr(0, 6));
  message.type = body[2];
  std::string_view rest = body.substr(6);
  message.requestId = std::string(ReadField(rest));
  message.methodName = std::string(ReadField(rest));
  message.sessionId = std::string(ReadField(rest));
  // The fourth field, which Encode always writes empty, is skipped.
  ReadField(rest);
  while (!rest.empty()) {
    FakeUnit unit;
    unit.qos = std::string(ReadField(rest));
    unit.key = std::string(ReadField(rest));
    long long length = 0;
    // Each unit is qos, key and a decimal length followed by that many content bytes; a bad or
    // negative length ends decoding and keeps the units read so far.
    if (!ParseNumber(ReadField(rest), length) || length < 0) break;
    // substr clamps, so a length past the end takes what is left, and the loop then ends on the
    // empty rest.
    const std::string_view content = rest.substr(0, static_cast<std::size_t>(length));
    unit.content = std::string(content);
    rest.remove_prefix(content.size());
    message.units.push_back(std::move(unit));
  }
  if (!message.units.empty()) message.query = KeyQuery(message.units.front().key);
  return message;
}

// The login name the real server takes from a connect QoS: the session name (its last
// "client/<name>" part when it is an absolute name), else the user of the credentials.
std::string LoginName(const std::string& qos, const std::string& user) {
  pugi::xml_document document;
  if (!document.load_string(qos.c_str())) return user;
  std::string name = document.document_element().child("session").attribute("name").value();
  // For example "/node/fake/client/joe/1" becomes "joe/1" and then "joe"; a name without "client/"
  // is used whole, and an empty one falls back to user.
  const std::size_t client = name.find("client/");
  if (client != std::string::npos) {
    name = name.substr(client + 7);
    name = name.substr(0, name.find('/'));
  }
  return name.empty() ? user : name;
}

std::string Join(const std::vector<std::string>& items, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += separator;
    text += items[i];
  }
  return text;
}

// Blocking send of every byte; EINTR retries and any other error stops silently.
void SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

// index is the client's position in m_clients, in holds received bytes not yet cut into messages,
// and lastTraffic drives the idle pings. fd becomes -1 only after a reset.
struct FakeXmlBlasterServer::Client {
  int index = 0;
  int fd = -1;
  bool open = true;
  std::string in;
  std::string login;  // login name of the session, once connected
  bool loggedIn = false;
  Clock::time_point lastTraffic = Clock::now();
};

FakeReply FakeReply::Return(std::vector<FakeUnit> units) {
  FakeReply reply;
  reply.units = std::move(units);
  return reply;
}

FakeReply FakeReply::ReturnQos(const std::string& qos) {
  return Return({FakeUnit{"", "", qos}});
}

// One unit per message text, encoded later as an 'E' reply.
FakeReply FakeReply::Exception(const std::vector<std::string>& messages) {
  FakeReply reply;
  reply.kind = Kind::Exception;
  for (const std::string& message : messages) reply.units.push_back(FakeUnit{message, "", ""});
  return reply;
}

FakeReply FakeReply::Silence() {
  FakeReply reply;
  reply.kind = Kind::Silence;
  return reply;
}

FakeReply FakeReply::Close() {
  FakeReply reply;
  reply.kind = Kind::Close;
  return reply;
}

FakeReply FakeReply::Reset() {
  FakeReply reply;
  reply.kind = Kind::Reset;
  return reply;
}

FakeReply FakeReply::Raw(std::string bytes) {
  FakeReply reply;
  reply.kind = Kind::Raw;
  reply.rawBytes = std::move(bytes);
  return reply;
}

std::string FakeXmlBlasterServer::Encode(char type, const std::string& requestId,
                                         const std::string& methodName,
                                         const std::vector<FakeUnit>& units,
                                         const std::string& sessionId) {
  // Six flag bytes with the type in the third, which is where Decode reads it, then the four
  // header fields with the last one empty.
  std::string body;
  body += std::string("\0\0", 2) + type + std::string("\0\0", 2) + "1";
  body += requestId + '\0' + methodName + '\0' + sessionId + '\0' + '\0';
  for (const FakeUnit& unit : units) {
    // Each unit's length is written as decimal text of the content size, matching what Decode
    // parses.
    body += unit.qos + '\0' + unit.key + '\0' + std::to_string(unit.content.size()) + '\0';
    body += unit.content;
  }
  char length[16];
  // The prefix is 10 zero-padded digits counting itself; a 30-byte body gives "0000000040".
  std::snprintf(length, sizeof length, "%010zu", body.size() + 10);
  return length + body;
}

FakeXmlBlasterServer::FakeXmlBlasterServer() {
  m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listenFd < 0) throw std::runtime_error("fake xmlBlaster: socket failed");
  const int one = 1;
  ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname reads back.
  address.sin_port = 0;
  if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(m_listenFd, 16) != 0) {
    ::close(m_listenFd);
    throw std::runtime_error("fake xmlBlaster: bind/listen failed");
  }
  socklen_t length = sizeof address;
  ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length);
  m_port = ntohs(address.sin_port);
  // Non-blocking, so draining a counter that is already zero cannot stall the loop; the thread
  // starts last, after every descriptor is set up.
  m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  m_thread = std::thread([this] { Loop(); });
}

// Clients are closed only after the loop has been joined, and reset clients already hold -1.
FakeXmlBlasterServer::~FakeXmlBlasterServer() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  Wake();
  m_thread.join();
  for (const auto& client : m_clients) {
    if (client->fd >= 0) ::close(client->fd);
  }
  ::close(m_listenFd);
  ::close(m_wakeFd);
}

// Adds one to the eventfd counter; one read in Loop clears however many wakes piled up.
void FakeXmlBlasterServer::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(m_wakeFd, &one, sizeof one);
}

void FakeXmlBlasterServer::Loop() {
  for (;;) {
    // The poll set is rebuilt each round from open clients, and polled lines up with fds from
    // index 2 on.
    std::vector<pollfd> fds{{m_listenFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    std::vector<Client*> polled;
    int timeoutMs = -1;
    {
      std::lock_guard lock(m_mutex);
      if (m_stop) return;
      for (const auto& client : m_clients) {
        if (!client->open) continue;
        fds.push_back({client->fd, POLLIN, 0});
        polled.push_back(client.get());
      }
      std::optional<Clock::time_point> next;
      if (!m_outgoing.empty()) next = m_outgoing.begin()->first;
      if (m_pingIntervalMs > 0) {
        for (const auto& client : m_clients) {
          if (!client->open || !client->loggedIn) continue;
          const auto due = client->lastTraffic + std::chrono::milliseconds(m_pingIntervalMs);
          if (!next || due < *next) next = due;
        }
      }
      if (next) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now()).count();
        // duration_cast truncates, so 1 ms is added so poll does not return just before the due
        // time; 4.7 ms left gives 4, then a 5 ms wait. An overdue entry gives 0.
        timeoutMs = left < 0 ? 0 : static_cast<int>(left) + 1;
      }
    }
    // Any poll error other than EINTR ends the loop thread.
    if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) {
      std::uint64_t drained;
      [[maybe_unused]] const ssize_t ignored = ::read(m_wakeFd, &drained, sizeof drained);
    }
    if (fds[0].revents != 0) Accept();
    for (std::size_t i = 0; i < polled.size(); ++i) {
      if (fds[i + 2].revents != 0) ReadFrom(*polled[i]);
    }
    // Pings and due sends are checked on every pass, whether poll returned for I/O, a wake or a
    // timeout.
    PingIdleClients();
    Flush();
  }
}

// A non-positive interval disables pings. Each open, logged-in client that has been quiet for a
// full interval gets a ping invocation.
void FakeXmlBlasterServer::PingIdleClients() {
  std::vector<int> idle;
  {
    std::lock_guard lock(m_mutex);
    if (m_pingIntervalMs <= 0) return;
    const auto now = Clock::now();
    for (const auto& client : m_clients) {
      if (!client->open || !client->loggedIn) continue;
      if (now - client->lastTraffic < std::chrono::milliseconds(m_pingIntervalMs)) continue;
      client->lastTraffic = now;  // the ping is traffic; the next follows an interval later
      idle.push_back(client->index);
    }
  }
  // Invoke is called after the lock is released because it takes m_mutex itself.
  for (const int client : idle) Invoke("ping", {FakeUnit{"", "", "<qos/>"}}, client);
}

void FakeXmlBlasterServer::Accept() {
  const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::lock_guard lock(m_mutex);
  auto client = std::make_unique<Client>();
  // The index equals the slot in m_clients, which later lookups use directly.
  client->index = static_cast<int>(m_clients.size());
  client->fd = fd;
  m_clients.push_back(std::move(client));
  m_changed.notify_all();
}

void FakeXmlBlasterServer::ReadFrom(Client& client) {
  char chunk[65536];
  // in is touched only on the loop thread, so the read and append run without the lock.
  const ssize_t n = ::recv(client.fd, chunk, sizeof chunk, 0);
  if (n <= 0) {
    if (n < 0 && errno == EINTR) return;
    std::lock_guard lock(m_mutex);
    CloseLocked(client);
    return;
  }
  client.in.append(chunk, static_cast<std::size_t>(n));
  {
    std::lock_guard lock(m_mutex);
    client.lastTraffic = Clock::now();
  }
  while (client.in.size() >= 10) {
    long long length = 0;
    // The first 10 bytes give the total length including the prefix; anything non-numeric or below
    // 10 closes the client. With "0000000040" the code waits for 40 bytes.
    if (!ParseNumber(std::string_view(client.in).substr(0, 10), length) || length < 10) {
      std::lock_guard lock(m_mutex);
      CloseLocked(client);
      return;
    }
    if (client.in.size() < static_cast<std::size_t>(length)) return;
    const std::string raw = client.in.substr(0, static_cast<std::size_t>(length));
    client.in.erase(0, static_cast<std::size_t>(length));
    FakeMessage message = Decode(std::string_view(raw).substr(10));
    message.client = client.index;
    message.raw = raw;
    Dispatch(std::move(message));
  }
}

// Every decoded message is recorded and notified, but only 'I' invocations get a reply.
void FakeXmlBlasterServer::Dispatch(FakeMessage message) {
  Handler handler;
  {
    std::lock_guard lock(m_mutex);
    m_messages.push_back(message);
    m_changed.notify_all();
    if (message.type != 'I') return;
    const auto found = m_handlers.find(message.methodName);
    // The handler is copied under the lock and called without it, so it may call back into the
    // server; a handler also bypasses the security check.
    if (found != m_handlers.end()) handler = found->second;
  }
  FakeReply reply;
  if (handler) {
    reply = handler(message);
  } else if (std::optional<FakeReply> refusal = CheckSecurity(message)) {
    reply = std::move(*refusal);
  } else {
    reply = DefaultReply(message);
  }
  // A successful connect logs the client in. When CheckSecurity has not already set a login, it is
  // taken from the session name in the QoS.
  if (message.methodName == "connect" && reply.kind == FakeReply::Kind::Return) {
    std::lock_guard lock(m_mutex);
    Client& client = *m_clients[static_cast<std::size_t>(message.client)];
    client.loggedIn = true;
    if (client.login.empty()) {
      const std::string qos = message.units.empty() ? std::string() : message.units[0].qos;
      client.login = LoginName(qos, "");
    }
  }
  // Any disconnect logs the client out, whatever the reply.
  if (message.methodName == "disconnect") {
    std::lock_guard lock(m_mutex);
    Client& client = *m_clients[static_cast<std::size_t>(message.client)];
    client.loggedIn = false;
    client.login.clear();
  }

  Outgoing out{message.client, {}, false};
  // A reply may override the request id; otherwise the answer echoes the request's id.
  const std::string id = reply.requestId.value_or(message.requestId);
  switch (reply.kind) {
    case FakeReply::Kind::Return:
      out.bytes = Encode('R', id, message.methodName, reply.units);
      break;
    case FakeReply::Kind::Exception:
      out.bytes = Encode('E', id, message.methodName, reply.units);
      break;
    case FakeReply::Kind::Raw:
      out.bytes = reply.rawBytes;
      break;
    case FakeReply::Kind::Close:
      out.close = true;
      break;
    case FakeReply::Kind::Reset:
      out.reset = true;
      break;
    case FakeReply::Kind::Silence:
      break;
  }
  // Without a handler, a disconnect's reset flag is set from m_resetAfterDisconnect.
  if (!handler && message.methodName == "disconnect") {
    std::lock_guard lock(m_mutex);
    out.reset = m_resetAfterDisconnect;  // the real server drops the socket at once
  }
  out.bytes += reply.trailing;
  // A reply with no bytes and no close or reset sends nothing.
  if (out.bytes.empty() && !out.close && !out.reset) return;
  const auto start = Clock::now() + reply.delay;
  if (reply.pieces > 1 && out.bytes.size() > 1) {
    // The reply is cut into pieces of ceil(size/pieces) bytes; 25 bytes in 3 pieces give 9, 9 and
    // 7, due at start, start + gap and start + 2·gap.
    const std::size_t size = (out.bytes.size() + reply.pieces - 1) / reply.pieces;
    for (std::size_t i = 0; i * size < out.bytes.size(); ++i) {
      Schedule(start + i * reply.gap,
               Outgoing{out.client, out.bytes.substr(i * size, size), false});
    }
    return;
  }
  Schedule(start, std::move(out));
}

FakeReply FakeXmlBlasterServer::DefaultReply(const FakeMessage& request) {
  const std::string& method = request.methodName;
  // A connect's reply carries the configured session id, escaped for the attribute.
  if (method == "connect") {
    return FakeReply::ReturnQos(
        "<qos><securityService type='htpasswd' version='1.0'/>"
        "<session name='/node/fake/client/joe/1' sessionId='" +
        xb::EscapeXmlAttribute(SessionId()) + "'/></qos>");
  }
  if (method == "disconnect") return FakeReply::ReturnQos("<qos><state id='OK'/></qos>");
  if (method == "get") {
    {
      std::lock_guard lock(m_mutex);
      // A scripted reply for the exact query wins over everything else, admin queries included.
      const auto found = m_getReplies.find(request.query);
      if (found != m_getReplies.end()) return FakeReply::Return(found->second);
    }
    if (request.query.rfind("__cmd:", 0) == 0) {
      if (std::optional<FakeReply> answer = AdminReply(request.query.substr(6))) return *answer;
      // The real server answers a query it does not know with an exception.
      return FakeReply::Exception(
          "XmlBlasterException errorCode=[user.illegalArgument] "
          "serverSideException=true location=[RequestBroker] message=["
          "Sorry, can't process your command '" +
          request.query + "']");
    }
    // An unscripted plain get returns no units.
    return FakeReply::Return({});
  }
  std::vector<FakeUnit> answers;
  for (const FakeUnit& unit : request.units) {
    // The oid is escaped for the reply's attributes, while the topic list stores it unescaped.
    const std::string oid = xb::EscapeXmlAttribute(KeyQuery(unit.key));
    if (method == "publish") {
      {
        std::lock_guard lock(m_mutex);
        const std::string plain = KeyQuery(unit.key);
        if (std::find(m_topics.begin(), m_topics.end(), plain) == m_topics.end())
          m_topics.push_back(plain);
      }
      // publish records each new topic once and answers with its oid and the fixed kPublishNanos
      // timestamp.
      answers.push_back({"", "",
                         "<qos><key oid='" + oid + "'/><rcvTimestamp nanos='" +
                             std::to_string(kPublishNanos) + "'/><isPublish/></qos>"});
    } else if (method == "subscribe" || method == "unSubscribe") {
      // For example subscribe on oid "a" gives "<qos><subscribe
      // id='__subId:a'/><issubscribe/></qos>".
      answers.push_back(
          {"", "", "<qos><subscribe id='__subId:" + oid + "'/><is" + method + "/></qos>"});
    } else if (method == "erase") {
      answers.push_back({"", "", "<qos><key oid='" + oid + "'/><isErase/></qos>"});
    }
  }
  if (method == "publish" || method == "subscribe" || method == "unSubscribe" ||
      method == "erase") {
    return FakeReply::Return(std::move(answers));
  }
  return FakeReply::Exception("Unknown method " + method);
}

std::optional<FakeReply> FakeXmlBlasterServer::AdminReply(const std::string& command) {
  // Admin answers are one unit whose content is the requested text.
  const auto content = [](const std::string& text) {
    return FakeReply::Return({FakeUnit{"<key oid='__cmd:'/>", text, "<qos/>"}});
  };
  // ClientNames locks m_mutex itself, so it is called before the lock below is taken.
  if (command == "?getClients") return content(Join(ClientNames(), "\n"));
  if (command == "?clientList") return content(Join(ClientNames(), ","));
  std::lock_guard lock(m_mutex);
  if (command == "?getTopics") return content(Join(m_topics, "\n"));
  if (command == "?topicList") return content(Join(m_topics, ","));
  if (command == "?nodeId") return content(m_nodeId);
  return std::nullopt;
}

std::optional<FakeReply> FakeXmlBlasterServer::CheckSecurity(const FakeMessage& request) {
  // The check applies only to invocations, and only once AddUser has added a user.
  if (request.type != 'I') return std::nullopt;
  std::lock_guard lock(m_mutex);
  if (m_users.empty()) return std::nullopt;
  Client& client = *m_clients[static_cast<std::size_t>(request.client)];
  if (request.methodName == "connect") {
    const std::string qos = request.units.empty() ? std::string() : request.units[0].qos;
    pugi::xml_document document;
    document.load_string(qos.c_str());
    // Joins the text values of the securityService children, such as a CDATA section, and parses
    // them again wrapped in a <c> element. For example "<user>joe</user><passwd>x</passwd>" yields
    // user joe.
    std::string credentials;
    for (const pugi::xml_node part :
         document.document_element().child("securityService").children())
      credentials += part.value();
    // The real server hands the section's text to an XML parser of its own.
    pugi::xml_document parsed;
    const pugi::xml_parse_result result =
        parsed.load_string(("<c>" + credentials + "</c>").c_str());
    if (!result) {
      return FakeReply::Exception(
          "XmlBlasterException errorCode=[user.security.authentication.accessDenied] "
          "message=[Can't parse the security QoS: SAX parsing failed: " +
          std::string(result.description()) + "]");
    }
    const std::string user = parsed.child("c").child("user").text().get();
    const std::string password = parsed.child("c").child("passwd").text().get();
    const auto entry = m_users.find(user);
    if (entry == m_users.end() || entry->second != password) {
      return FakeReply::Exception(
          "XmlBlasterException errorCode=[user.security.authentication.accessDenied] "
          "message=[Access denied for user '" +
          user + "']");
    }
    // On success the login comes from the session name, falling back to the user.
    client.login = LoginName(qos, user);
    return std::nullopt;
  }
  // disconnect is always allowed; every other method needs the session's login to be a known user.
  if (request.methodName == "disconnect") return std::nullopt;
  // Authorization goes by the session's login name, which must be in the password file.
  if (m_users.count(client.login) == 0) {
    return FakeReply::Exception(
        "XmlBlasterException errorCode=[user.security.authorization.notAuthorized] "
        "message=[Subject '" +
        client.login + "' is not authorized to do '" + request.methodName + "': The login entry '" +
        client.login + "' has not been found]");
  }
  return std::nullopt;
}

// The first call turns on the security check for every later invocation.
void FakeXmlBlasterServer::AddUser(const std::string& name, const std::string& password) {
  std::lock_guard lock(m_mutex);
  m_users[name] = password;
}

void FakeXmlBlasterServer::AddTopic(const std::string& oid) {
  std::lock_guard lock(m_mutex);
  if (std::find(m_topics.begin(), m_topics.end(), oid) == m_topics.end()) m_topics.push_back(oid);
}

void FakeXmlBlasterServer::SetNodeId(const std::string& nodeId) {
  std::lock_guard lock(m_mutex);
  m_nodeId = nodeId;
}

void FakeXmlBlasterServer::SetPingIntervalMs(int milliseconds) {
  {
    std::lock_guard lock(m_mutex);
    m_pingIntervalMs = milliseconds;
  }
  // Wakes the loop so its poll timeout is recomputed with the new interval.
  Wake();
}

void FakeXmlBlasterServer::SetResetAfterDisconnect(bool reset) {
  std::lock_guard lock(m_mutex);
  m_resetAfterDisconnect = reset;
}

std::vector<std::string> FakeXmlBlasterServer::ClientNames() const {
  std::lock_guard lock(m_mutex);
  // Two fixed internal names come first, then each distinct login of an open, logged-in client in
  // accept order.
  std::vector<std::string> names{"__RequestBroker_internal[" + m_nodeId + "]", "__sys__jdbc"};
  for (const auto& client : m_clients) {
    if (!client->open || !client->loggedIn) continue;
    if (std::find(names.begin(), names.end(), client->login) == names.end())
      names.push_back(client->login);
  }
  return names;
}

// Entries are keyed by due time, and Loop takes the earliest key for its poll timeout; the wake
// makes it notice the new entry.
void FakeXmlBlasterServer::Schedule(Clock::time_point when, Outgoing out) {
  {
    std::lock_guard lock(m_mutex);
    m_outgoing.emplace(when, std::move(out));
  }
  Wake();
}

// Runs on the loop thread and sends each due entry in key order, under the lock. Entries for
// unknown or closed clients are dropped, and a close or reset happens after the entry's bytes are
// sent.
void FakeXmlBlasterServer::Flush() {
  std::lock_guard lock(m_mutex);
  const auto now = Clock::now();
  while (!m_outgoing.empty() && m_outgoing.begin()->first <= now) {
    const Outgoing out = std::move(m_outgoing.begin()->second);
    m_outgoing.erase(m_outgoing.begin());
    if (out.client < 0 || out.client >= static_cast<int>(m_clients.size())) continue;
    Client& client = *m_clients[static_cast<std::size_t>(out.client)];
    if (!client.open) continue;
    if (!out.bytes.empty()) SendAll(client.fd, out.bytes);
    client.lastTraffic = now;
    if (out.close) CloseLocked(client);
    if (out.reset) ResetLocked(client);
  }
}

// Shuts the socket both ways but keeps the fd until the destructor; open false drops the client
// from polling.
void FakeXmlBlasterServer::CloseLocked(Client& client) {
  if (!client.open) return;
  client.open = false;
  ::shutdown(client.fd, SHUT_RDWR);
  m_changed.notify_all();
}

void FakeXmlBlasterServer::ResetLocked(Client& client) {
  if (!client.open) return;
  client.open = false;
  // Closing with a zero linger time sends RST instead of FIN.
  const linger abort{1, 0};
  ::setsockopt(client.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(client.fd);
  client.fd = -1;
  m_changed.notify_all();
}

// A negative client means the latest accepted one; with no clients this gives -1, which Flush
// drops.
int FakeXmlBlasterServer::ResolveClientLocked(int client) const {
  return client >= 0 ? client : static_cast<int>(m_clients.size()) - 1;
}

// An empty handler removes the override, so the default or security reply applies again.
void FakeXmlBlasterServer::SetHandler(const std::string& methodName, Handler handler) {
  std::lock_guard lock(m_mutex);
  if (handler) {
    m_handlers[methodName] = std::move(handler);
  } else {
    m_handlers.erase(methodName);
  }
}

void FakeXmlBlasterServer::SetSessionId(const std::string& sessionId) {
  std::lock_guard lock(m_mutex);
  m_sessionId = sessionId;
}

std::string FakeXmlBlasterServer::SessionId() const {
  std::lock_guard lock(m_mutex);
  return m_sessionId;
}

// Keyed by the query as KeyQuery extracts it, that is the oid or the XPath text.
void FakeXmlBlasterServer::SetGetReply(const std::string& oidOrQuery, std::vector<FakeUnit> units) {
  std::lock_guard lock(m_mutex);
  m_getReplies[oidOrQuery] = std::move(units);
}

void FakeXmlBlasterServer::SetGetContent(const std::string& oid, const std::string& content) {
  SetGetReply(oid,
              {FakeUnit{"<key oid='" + xb::EscapeXmlAttribute(oid) + "'/>", content, "<qos/>"}});
}

std::vector<FakeMessage> FakeXmlBlasterServer::Messages() const {
  std::lock_guard lock(m_mutex);
  return m_messages;
}

std::vector<FakeMessage> FakeXmlBlasterServer::Messages(const std::string& methodName) const {
  std::lock_guard lock(m_mutex);
  std::vector<FakeMessage> selected;
  for (const FakeMessage& message : m_messages) {
    if (message.methodName == methodName) selected.push_back(message);
  }
  return selected;
}

void FakeXmlBlasterServer::ClearMessages() {
  std::lock_guard lock(m_mutex);
  m_messages.clear();
}

// The predicate runs under m_mutex on every notify, which comes from new messages, accepts and
// closes.
bool FakeXmlBlasterServer::WaitFor(
    const std::function<bool(const std::vector<FakeMessage>&)>& predicate,
    std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return predicate(m_messages); });
}

bool FakeXmlBlasterServer::WaitForMessages(const std::string& methodName, std::size_t count,
                                           std::chrono::milliseconds timeout) {
  return WaitFor(
      [&](const std::vector<FakeMessage>& messages) {
        std::size_t found = 0;
        for (const FakeMessage& message : messages) {
          if (message.methodName == methodName) ++found;
        }
        return found >= count;
      },
      timeout);
}

int FakeXmlBlasterServer::AcceptedClients() const {
  std::lock_guard lock(m_mutex);
  return static_cast<int>(m_clients.size());
}

int FakeXmlBlasterServer::OpenClients() const {
  std::lock_guard lock(m_mutex);
  int open = 0;
  for (const auto& client : m_clients) open += client->open ? 1 : 0;
  return open;
}

// True at once when no client has ever connected.
bool FakeXmlBlasterServer::WaitForNoOpenClients(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] {
    for (const auto& client : m_clients) {
      if (client->open) return false;
    }
    return true;
  });
}

void FakeXmlBlasterServer::SendRaw(const std::string& bytes, int client) {
  int target;
  {
    std::lock_guard lock(m_mutex);
    target = ResolveClientLocked(client);
  }
  // Routed through Schedule so only the loop thread writes to client sockets.
  Schedule(Clock::now(), Outgoing{target, bytes, false});
}

std::string FakeXmlBlasterServer::Invoke(const std::string& methodName,
                                         const std::vector<FakeUnit>& units, int client) {
  std::string id;
  {
    std::lock_guard lock(m_mutex);
    // Ids come from a counter; the returned id lets a test match the client's reply.
    id = std::to_string(m_nextInvocationId++);
  }
  SendRaw(Encode('I', id, methodName, units), client);
  return id;
}

void FakeXmlBlasterServer::CloseClient(int client) {
  int target;
  {
    std::lock_guard lock(m_mutex);
    target = ResolveClientLocked(client);
  }
  // A scheduled shutdown-style close, not a reset, done by Flush on the loop thread.
  Schedule(Clock::now(), Outgoing{target, {}, true});
}

}  // namespace velquon::fakes
