/*
 * Carries out ActiveMQ message operations over STOMP: it turns MESSAGE frames into message
 * records, builds SEND headers from records, and drives one connection per TAmqMessageClient. Open
 * installs callbacks that append each incoming MESSAGE frame to m_messages and each receipt id to
 * m_receipts. Browse, Send, Watch, WaitForReceipt and Close then pump the socket through ReadFrame
 * and consume those two lists, all on the caller's thread. Send checks and prebuilds every frame,
 * writes them in batches and awaits the receipt of the final frame. SendOverConnections splits a
 * copy count over threads that each open their own client, and Open must precede any operation.
 */
#include "adapters/AmqMessages.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "adapters/AdapterSupport.h"
#include "adapters/MessageFile.h"
#include "platform/DateTime.h"
#include "stomp/QXStompCustomClient.h"
#include "stompframe/QXStompFrame.h"
#include "transport/QXAdapterRegistry.h"
#include "transport/QXCommInterfaces.h"

namespace velquon::adapters {

namespace {

using Clock = std::chrono::steady_clock;

// How long Close waits for the broker to confirm a DISCONNECT.
constexpr auto kCloseGrace = std::chrono::milliseconds(200);

// Headers the broker or the JMS mapping writes on a MESSAGE; every other one is a property.
constexpr std::array<std::string_view, 21> kMessageHeaders = {"message-id",
                                                              "destination",
                                                              "timestamp",
                                                              "expires",
                                                              "priority",
                                                              "persistent",
                                                              "correlation-id",
                                                              "reply-to",
                                                              "type",
                                                              "redelivered",
                                                              "subscription",
                                                              "content-length",
                                                              "content-type",
                                                              "transformation",
                                                              "original-destination",
                                                              "JMSXGroupID",
                                                              "JMSXGroupSeq",
                                                              "JMSXUserID",
                                                              "ack",
                                                              "receipt",
                                                              "transaction"};

// Headers the broker assigns when a message arrives: dropped when a record is sent again.
constexpr std::array<std::string_view, 12> kAssignedHeaders = {
    "message-id",           "destination",    "timestamp", "expires", "redelivered",
    "subscription",         "content-length", "ack",       "receipt", "transaction",
    "original-destination", "JMSXUserID"};

// Linear search; the name tables hold at most 21 entries.
template <std::size_t N>
bool Contains(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Compares ASCII letters without regard to case by setting bit 0x20 on both characters, so
// "Content-Type" matches "content-type". Lengths are compared first, so std::equal never reads
// past the end of the reserved name.
bool IsReservedForProperties(std::string_view name) {
  for (std::string_view reserved : stomp::kStompReservedHeaders) {
    if (reserved.size() == name.size() &&
        std::equal(name.begin(), name.end(), reserved.begin(),
                   [](char a, char b) { return (a | 0x20) == (b | 0x20); }))
      return true;
  }
  return false;
}

// `what` names the kind of entry ("header" or "property") in the message only. The explicit
// lengths 4 and 3 make the string_views include the NUL, which a plain literal would cut off.
void CheckHeader(const char* what, const std::string& name, const std::string& value) {
  if (name.empty()) throw EUnsendableHeader(std::string("A ") + what + " has no name.");
  if (name.find_first_of(std::string_view(":\r\n\0", 4)) != std::string::npos)
    throw EUnsendableHeader(std::string("The ") + what + " name \"" + name +
                            "\" holds a ':', a line break or a NUL, which STOMP 1.0 cannot carry.");
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    throw EUnsendableHeader(std::string("The value of the ") + what + " \"" + name +
                            "\" holds a line break or a NUL, which STOMP 1.0 cannot carry.");
}

// Returns 0 for anything stoll rejects or only partly uses, so "12ab", "" and an out-of-range
// number all give 0, the record's value for an unknown timestamp.
std::int64_t ParseInt64(const std::string& text) {
  try {
    std::size_t used = 0;
    const long long value = std::stoll(text, &used);
    return used == text.size() ? value : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

// rfind with position 0 is a starts-with test. For example, ("orders", false) gives
// "/queue/orders", while "/topic/prices" is returned as given whatever `topic` says.
std::string StompDestination(const std::string& name, bool topic) {
  if (name.rfind("/queue/", 0) == 0 || name.rfind("/topic/", 0) == 0) return name;
  return (topic ? "/topic/" : "/queue/") + name;
}

// The NUL check comes first, so a body holding a NUL goes as bytes without a UTF-8 scan.
bool IsTextBody(std::string_view body) {
  return body.find('\0') == std::string_view::npos && IsValidUtf8(body);
}

// Undoes STOMP 1.1 header escapes. "a\\cb" becomes "a:b", an unknown pair such as "\\x" stays as
// both characters, and a trailing lone backslash is kept. Text with no backslash is returned
// unchanged, skipping the rebuild.
static std::string Unescape11(const std::string& text) {
  if (text.find('\\') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    // Pre-increment moves past the backslash so that the escape letter is consumed and not copied
    // again on the next pass.
    switch (text[++i]) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 'c':
        out += ':';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        out += '\\';
        out += text[i];
        break;  // not an escape: kept as it came
    }
  }
  return out;
}

// Each header's name and value are moved out of `item` because nothing reads `item` after its
// branch.
TBrokerMessage MessageFromFrame(const stomp::IStompFrame& frame, bool escaped) {
  TBrokerMessage message;
  message.Body = frame.GetBody();
  for (auto& item : frame.GetHeaders()) {
    if (escaped) {
      item.Name = Unescape11(item.Name);
      item.Value = Unescape11(item.Value);
    }
    // These three fill the record's own fields; the subscription id means nothing later.
    if (item.Name == "message-id") {
      message.Id = std::move(item.Value);
    } else if (item.Name == "destination") {
      message.Destination = std::move(item.Value);
    } else if (item.Name == "timestamp") {
      // A missing or malformed timestamp leaves 0.
      message.Timestamp = ParseInt64(item.Value);
    } else if (item.Name == "subscription") {
      continue;
    } else if (Contains(kMessageHeaders, item.Name)) {
      message.Headers.emplace_back(std::move(item.Name), std::move(item.Value));
    } else {
      message.Properties.emplace_back(std::move(item.Name), std::move(item.Value));
    }
  }
  return message;
}

// Record headers go first, then properties, then "expires". "destination", "receipt" and
// "content-length" are all in kAssignedHeaders, so a record can never override the ones
// SendFrameText writes itself.
stomp::TStompHeaders SendHeaders(const TBrokerMessage& message, const TSendOptions& options) {
  stomp::TStompHeaders headers;
  for (const auto& [name, value] : message.Headers) {
    // A header with an empty value is skipped rather than sent, whereas an empty property value is
    // still sent.
    if (Contains(kAssignedHeaders, name) || value.empty()) continue;
    CheckHeader("header", name, value);
    headers.push_back({name, value});
  }
  for (const auto& [name, value] : message.Properties) {
    CheckHeader("property", name, value);
    // The reserved-name check runs after CheckHeader, so an empty or malformed name is reported as
    // such first.
    if (IsReservedForProperties(name))
      throw EUnsendableHeader("The property \"" + name +
                              "\" is named like a header the STOMP layer writes itself.");
    headers.push_back({name, value});
  }
  if (options.TimeToLive.count() > 0) {
    // The expiry is absolute: with now at 1,000,000 ms and a time to live of 5,000 ms the header
    // is "1005000".
    const std::int64_t now = platform::UtcDateTimeToUnixMs(platform::NowUtc());
    headers.push_back({"expires", std::to_string(now + options.TimeToLive.count())});
  }
  return headers;
}

TAmqMessageClient::TAmqMessageClient(TAmqEndpoint endpoint) : m_endpoint(std::move(endpoint)) {}

TAmqMessageClient::~TAmqMessageClient() {
  Close();
}

void TAmqMessageClient::Open(bool stomp11) {
  // This is set before the callbacks are installed because the CONNECT lambda reads it when the
  // transport connects.
  m_stomp11 = stomp11;
  m_client = std::make_unique<stomp::TQXStompCustomClient>();
  m_client->SetOwnedCommAdapter(transport::CreateDefaultAdapter(m_client.get()));
  m_client->SetHost(m_endpoint.Host);
  m_client->SetPort(m_endpoint.Port);
  m_client->SetLogin(m_endpoint.Username);
  m_client->SetPasscode(m_endpoint.Password);
  // Both callbacks capture `this`. They are safe only because m_client, which holds them, is reset
  // in Close before the object dies.
  m_client->SetOnMessage([this](stomp::TQXStompCustomClient*, const stomp::IStompFramePtr& frame) {
    m_messages.push_back(frame);
  });
  m_client->SetOnReceipt([this](stomp::TQXStompCustomClient*, const stomp::IStompFramePtr& frame) {
    m_receipts.push_back(frame->GetHeader("receipt-id"));
  });
  const std::string where = m_endpoint.Host + ":" + std::to_string(m_endpoint.Port);
  try {
    // As TQXStompCustomClient::Connect, with a CONNECT frame that may ask for STOMP 1.1.
    stomp::TQXStompCustomClient* client = m_client.get();
    transport::IStompCommAdapter& transport = *client->GetCommAdapter();
    // The CONNECT frame is built here, not by the client, so that "accept-version" and "host" can
    // be added for STOMP 1.1.
    transport.SetOnConnected([client, this](void*) {
      stomp::TQXStompFrame connect;
      connect.SetCommand("CONNECT");
      if (m_stomp11) {
        connect.SetHeader("accept-version", "1.0,1.1");
        connect.SetHeader("host", m_endpoint.Host);
      }
      connect.SetHeader("login", m_endpoint.Username);
      connect.SetHeader("passcode", m_endpoint.Password);
      client->Transmit(connect);
    });
    // Raw frame text goes to the client's parser, which dispatches MESSAGE and RECEIPT frames to
    // the callbacks set above.
    transport.SetOnFrame([client](transport::IStompCommAdapter* sender, const std::string& text) {
      client->StompDataAvailable(sender, text);
    });
    transport.Connect();
  } catch (const stomp::EQXStompServerErrorMessage& e) {
    m_client.reset();
    throw EBrokerConnectError("The broker at " + where + " refused the login: " + e.Message());
  } catch (const std::exception& e) {
    m_client.reset();
    throw EBrokerConnectError("Cannot connect to " + where + ": " + e.what());
  }
  // Connect returning without a login answer still leaves the client unconnected, which is
  // reported as no answer.
  if (!m_client->Connected()) {
    m_client.reset();
    throw EBrokerConnectError("The broker at " + where + " did not answer the login.");
  }
}

// Frames are read until the DISCONNECT receipt shows up in m_receipts or 200 ms pass. Any error is
// swallowed because the socket is dropped either way.
void TAmqMessageClient::Close() {
  if (!m_client) return;
  try {
    if (m_client->Connected()) {
      // The broker answers a DISCONNECT's receipt once it has taken every frame before it, so
      // the socket may close then, not after the transport's fixed grace; a broker that does
      // not answer gets that grace.
      const std::string receipt = "velquon-close-" + std::to_string(++m_nextId);
      stomp::TQXStompFrame disconnect;
      disconnect.SetCommand("DISCONNECT");
      disconnect.SetHeader("receipt", receipt);
      m_client->Transmit(disconnect);
      const auto deadline = Clock::now() + kCloseGrace;
      for (auto now = Clock::now();
           now < deadline &&
           std::find(m_receipts.begin(), m_receipts.end(), receipt) == m_receipts.end();
           now = Clock::now()) {
        // ceil keeps a remaining 0.4 ms as a 1 ms wait instead of a 0 ms one.
        ReadFrame(
            static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count()));
      }
    }
  } catch (const std::exception&) {
    // The connection is going away either way.
  }
  m_client.reset();  // closes the socket
}

// Whatever frames arrive are delivered through the Open callbacks into m_messages and m_receipts.
void TAmqMessageClient::ReadFrame(int timeoutMs) {
  m_client->GetCommAdapter()->ReceiveFrame(timeoutMs);
}

TBrowseResult TAmqMessageClient::Browse(const std::string& queue, std::size_t max,
                                        const TMessageOperationProgress& progress) {
  TBrowseResult result;
  const std::string id = "velquon-browse-" + std::to_string(++m_nextId);
  // Frames left from an earlier operation must not be counted as browsed messages.
  m_messages.clear();
  m_client->Subscribe(StompDestination(queue, false) + "?browser=true", false, id);
  auto lastFrame = Clock::now();
  bool ended = false;
  while (!ended) {
    if (m_messages.empty()) {
      ReadFrame(200);
      if (m_messages.empty()) {
        // The timer restarts at each read that delivered frames, so only 10 s with no MESSAGE
        // frame at all fails, however long the whole browse takes.
        if (Clock::now() - lastFrame > std::chrono::milliseconds(kFrameTimeoutMs))
          throw EBrokerTimedOut("The broker stopped sending the queue's messages.");
        continue;
      }
      lastFrame = Clock::now();
    }
    for (const auto& frame : m_messages) {
      if (frame->GetHeader("browser") == "end") {
        ended = true;
        break;
      }
      // The cap is tested before a message is added, so the extra frame proves more remain. With
      // max 2 and three messages, the third frame sets MoreRemain; with exactly two, the "end"
      // frame arrives instead and MoreRemain stays false.
      if (result.Messages.size() == max) {
        result.MoreRemain = true;
        ended = true;
        break;
      }
      // Headers are unescaped only when the connection asked for STOMP 1.1.
      result.Messages.push_back(MessageFromFrame(*frame, m_stomp11));
      if (progress && !progress(result.Messages.size())) {
        result.Cancelled = true;
        ended = true;
        break;
      }
    }
    // Frames after a break in this batch are discarded with the rest.
    m_messages.clear();
  }
  m_client->Unsubscribe(id);
  return result;
}

void TAmqMessageClient::WaitForReceipt(const std::string& receipt) {
  // This is an overall limit of six frame time-outs (60 s), not a limit per read.
  const auto deadline = Clock::now() + std::chrono::milliseconds(kFrameTimeoutMs) * 6;
  while (std::find(m_receipts.begin(), m_receipts.end(), receipt) == m_receipts.end()) {
    if (Clock::now() > deadline)
      throw EBrokerTimedOut("The broker did not confirm the messages sent.");
    ReadFrame(200);
  }
}

namespace {

// The SEND frame's wire text, as TQXStompCustomClient::Send builds it.
std::string SendFrameText(const std::string& destination, const TBrokerMessage& message,
                          const stomp::TStompHeaders& headers, bool text,
                          std::string_view receipt) {
  stomp::TQXStompFrame frame;
  frame.SetCommand("SEND");
  frame.SetHeader("destination", destination);
  frame.SetHeader("receipt", receipt);
  if (!text) frame.SetHeader("content-length", std::to_string(message.Body.size()));
  frame.SetBody(message.Body);
  for (const auto& header : headers) frame.SetHeader(header.Name, header.Value);
  return frame.Output();
}

// Frames are written in batches of about this many bytes: one system call and a few TCP
// segments carry hundreds of small messages.
constexpr std::size_t kSendBatchBytes = 64 * 1024;

}  // namespace

std::size_t TAmqMessageClient::Send(const std::string& destination,
                                    const TBrokerMessageList& messages, const TSendOptions& options,
                                    const TMessageOperationProgress& progress) {
  // Every frame is checked and built once, before anything is written: a refused header
  // sends nothing, and a large count costs no rebuilding.
  const std::string target = StompDestination(destination, options.Topic);
  const std::string receipt = "velquon-send-" + std::to_string(++m_nextId);
  std::vector<std::string> frames;
  frames.reserve(messages.size());
  for (const auto& message : messages)
    frames.push_back(SendFrameText(target, message, SendHeaders(message, options),
                                   IsTextBody(message.Body), {}));
  // With 3 messages and Count 2, total is 6 and the sixth frame written is lastFrame. An empty
  // list or a Count of 0 returns here, before messages.back() and frames.front() would touch an
  // empty vector.
  const std::size_t total = messages.size() * options.Count;
  if (total == 0) return 0;
  // The very last frame asks for a receipt.
  const std::string lastFrame =
      SendFrameText(target, messages.back(), SendHeaders(messages.back(), options),
                    IsTextBody(messages.back().Body), receipt);

  transport::IStompCommAdapter& transport = *m_client->GetCommAdapter();
  std::string batch;
  // A batch is flushed only once it reaches 64 KiB, so it can exceed that by one frame; the
  // reserve covers that.
  batch.reserve(kSendBatchBytes + frames.front().size());
  std::size_t sent = 0;    // written to the socket
  std::size_t queued = 0;  // in the batch
  // `sent` counts only frames whose write succeeded, and queued frames move into it only after
  // transport.Send returns.
  auto flush = [&] {
    if (batch.empty()) return;
    try {
      transport.Send(batch);
    } catch (const platform::ESocketError&) {
      // ActiveMQ answers a refused send with an ERROR frame and closes: show its reason.
      ReadFrame(1000);
      throw;
    }
    sent += queued;
    queued = 0;
    batch.clear();
  };
  bool stopped = false;
  for (std::size_t round = 0; round < options.Count && !stopped; ++round) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const std::size_t index = sent + queued;
      // Progress is never asked before the final frame, so once the loop reaches it the
      // receipt-bearing frame is always queued. Progress reports frames written, not frames
      // queued.
      if (index + 1 < total && progress && !progress(sent)) {
        stopped = true;
        break;
      }
      batch += index + 1 == total ? lastFrame : frames[i];
      ++queued;
      if (batch.size() >= kSendBatchBytes) flush();
    }
  }
  flush();
  // After a stop the frames written reach the broker ahead of the DISCONNECT; a full run
  // waits for the last one's receipt, so the count returned was taken by the broker.
  if (stopped) return sent;
  WaitForReceipt(receipt);
  if (progress) progress(sent);
  return sent;
}

std::size_t SendOverConnections(const TAmqEndpoint& endpoint, const std::string& destination,
                                const TBrokerMessage& message, const TSendOptions& options,
                                const TMessageOperationProgress& progress) {
  // The headers are built only to raise EUnsendableHeader, and the result is discarded.
  SendHeaders(message, options);  // a refused header opens no connection
  const std::size_t connections =
      std::clamp<std::size_t>(std::min(options.Connections, options.Count), 1, kMaxSendConnections);
  // Done is polled by the caller while the worker runs. Sent and Error are read only after the
  // join.
  struct TShare {
    std::thread Thread;
    std::atomic<std::size_t> Done{0};
    std::size_t Sent = 0;
    std::exception_ptr Error;
  };
  // The vector is sized once and never grows, so the references threads take to shares[i] stay
  // valid.
  std::vector<TShare> shares(connections);
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t running = connections;
  const TBrokerMessageList messages{message};
  for (std::size_t i = 0; i < connections; ++i) {
    TSendOptions share = options;
    share.Connections = 1;
    // Remainder copies go to the first threads: Count 10 over 4 gives shares 3, 3, 2, 2.
    share.Count = options.Count / connections + (i < options.Count % connections ? 1 : 0);
    // `share` and `i` are copied per thread. The other captures are locals that are referenced,
    // which is sound only because every started thread is joined before this function leaves.
    auto work = [&, share, i] {
      TShare& mine = shares[i];
      try {
        TAmqMessageClient client(endpoint);
        client.Open();
        mine.Sent = client.Send(destination, messages, share, [&](std::size_t done) {
          mine.Done.store(done, std::memory_order_relaxed);
          // A stop set by the caller or by another thread's error reaches this client at its next
          // progress call.
          return !stop.load(std::memory_order_relaxed);
        });
        mine.Done.store(mine.Sent, std::memory_order_relaxed);
      } catch (...) {
        mine.Error = std::current_exception();
        stop = true;
      }
      // The decrement is made under the mutex so that the caller's wait cannot miss it between its
      // check and its sleep.
      const std::lock_guard lock(mutex);
      --running;
      ended.notify_one();
    };
    try {
      shares[i].Thread = std::thread(work);
    } catch (...) {  // no thread to be had: the ones started end before the error goes up
      stop = true;
      // The thread at index i was never started, so only those before it are joined.
      for (std::size_t j = 0; j < i; ++j) shares[j].Thread.join();
      throw;
    }
  }
  auto done = [&] {
    std::size_t sum = 0;
    for (const TShare& share : shares) sum += share.Done.load(std::memory_order_relaxed);
    return sum;
  };
  for (std::unique_lock lock(mutex); running > 0;) {
    // The timed wait lets progress be reported about every 50 ms even while no thread ends.
    ended.wait_for(lock, std::chrono::milliseconds(50));
    if (progress && !stop) {
      // The lock is released around the callback so that finishing workers are not blocked on it.
      lock.unlock();
      if (!progress(done())) stop = true;
      lock.lock();
    }
  }
  for (TShare& share : shares) share.Thread.join();
  std::size_t sent = 0;
  for (const TShare& share : shares) {
    // The error rethrown is the one with the lowest share index, not necessarily the earliest in
    // time.
    if (share.Error) std::rethrow_exception(share.Error);
    sent += share.Sent;
  }
  if (progress) progress(sent);
  return sent;
}

TWatchEnd TAmqMessageClient::Watch(const std::string& topic, const TMessageCallback& onMessage,
                                   const TWatchOptions& options) {
  const std::string id = "velquon-watch-" + std::to_string(++m_nextId);
  m_messages.clear();
  m_client->Subscribe(StompDestination(topic, true), false, id);
  const auto start = Clock::now();
  while (true) {
    // Stop and timeout are checked before each 100 ms read, so a set flag ends the watch within
    // about that time plus the callbacks' run time.
    if (options.Stop && options.Stop->load()) return TWatchEnd::Stopped;
    if (options.Timeout.count() > 0 && Clock::now() - start >= options.Timeout)
      return TWatchEnd::TimedOut;
    ReadFrame(100);
    // The frames are moved out before any callback runs. clear() then puts the moved-from vector
    // into a known empty state.
    auto frames = std::move(m_messages);
    m_messages.clear();
    for (const auto& frame : frames) {
      // Headers are not unescaped here, whatever version Open requested.
      if (!onMessage(MessageFromFrame(*frame))) {
        m_client->Unsubscribe(id);
        return TWatchEnd::Finished;
      }
    }
  }
}

}  // namespace velquon::adapters
