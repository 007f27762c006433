#pragma once

// TQXMessageConsumer: one subscription, delivering to a listener or to Receive.

#include <memory>
#include <string>

#include "messaging/QXAMQInterfaces.h"
#include "messaging/QXJMSInterfaces.h"
#include "messaging/QXJMSTypes.h"

namespace velquon::messaging {

class TQXJMSSession;

// One STOMP subscription. Messages reach a listener on the thread the transport hands frames
// to (main thread in the window, receive thread in console programs) or a caller of Receive
// on the caller's thread. The session reference does not keep the session alive.
// Not thread-safe otherwise.
class TQXMessageConsumer : public IMessageConsumer, public IConsumerIdentity {
 public:
  // Creates the consumer, registers it with the session and starts it when the session's
  // connection is started. The SUBSCRIBE frame is the session's business.
  static std::shared_ptr<TQXMessageConsumer> Create(const std::shared_ptr<TQXJMSSession>& session,
                                                    std::unique_ptr<TQXConsumerID> consumerId,
                                                    TDestinationRef destination,
                                                    std::string selector, bool noLocal,
                                                    std::shared_ptr<IMessageListener> listener);
  TQXMessageConsumer(std::weak_ptr<TQXJMSSession> session,
                     std::unique_ptr<TQXConsumerID> consumerId, TDestinationRef destination,
                     std::string selector, bool noLocal,
                     std::shared_ptr<IMessageListener> listener);

  std::shared_ptr<IMessageListener> GetMessageListener() const override { return m_listener; }
  void SetMessageListener(std::shared_ptr<IMessageListener> listener) override;
  std::string GetMessageSelector() const override { return m_messageSelector; }
  TMessageRef Receive() override;
  TMessageRef Receive(std::int32_t timeout) override;
  void Close() override;
  void DispatchMessage(const TMessageRef& message) override;
  void Dispose() override {}
  void Start() override;
  void Stop() override;

  const TQXConsumerID& GetConsumerID() const override { return *m_consumerId; }
  const TDestinationRef& GetDestination() const { return m_destination; }
  bool GetNoLocal() const { return m_noLocal; }
  bool GetClosed() const { return m_closed; }
  bool GetStarted() const { return m_started; }

 private:
  void CheckClosed() const;
  std::shared_ptr<TQXJMSSession> Session() const;
  TMessageRef Transform(const TMessageRef& message);

  std::shared_ptr<IMessageListener> m_listener;
  TDestinationRef m_destination;
  std::unique_ptr<TQXConsumerID> m_consumerId;
  std::weak_ptr<TQXJMSSession> m_session;
  std::string m_messageSelector;
  TMessageTransformerRef m_transformer;
  bool m_noLocal = false;
  bool m_closed = false;
  bool m_started = false;
};

}  // namespace velquon::messaging
