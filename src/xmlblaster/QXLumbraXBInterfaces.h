#pragma once

// IXmlBlasterAccess: client access to one xmlBlaster server.

#include <memory>
#include <string>
#include <vector>

#include "xmlblaster/xbAccessTypes.h"
#include "xmlblaster/xbQosInterfaces.h"

namespace velquon::xb {

// Client access to one xmlBlaster server: requests that wait for their reply, and the
// server's own "update" and "ping" invocations delivered to the handlers.
// Thread-safety: requests from one thread (the main thread in the window); the handlers run
// where the transport dispatches (see ISocketCommAdapter).
class IXmlBlasterAccess {
 public:
  virtual ~IXmlBlasterAccess() = default;

  virtual bool GetConnected() const = 0;
  virtual std::shared_ptr<IConnectReturnQos> GetConnectReturnQos() const = 0;
  virtual void SetHost(const std::string& host) = 0;
  virtual void SetPort(int port) = 0;
  virtual std::string GetHost() const = 0;
  virtual int GetPort() const = 0;
  virtual TPingEvent GetPingHandler() const = 0;
  virtual TUpdateEvent GetUpdateHandler() const = 0;
  virtual void SetPingHandler(TPingEvent handler) = 0;
  virtual void SetUpdateHandler(TUpdateEvent handler) = 0;

  // Each raises XmlBlasterException on a server error, a time-out or a lost connection.
  virtual std::shared_ptr<IConnectReturnQos> Connect(const IConnectQos& qos) = 0;
  // Never raises for the server's answer or its absence; closes the transport.
  virtual void Disconnect(const IDisconnectQos& qos) = 0;
  virtual TMsgUnitList Get(const IGetKey& key, const IGetQos& qos) = 0;
  virtual TMsgUnitList Erase(const IEraseKey& key, const IEraseQos& qos) = 0;
  virtual std::shared_ptr<IPublishReturnQos> Publish(const TMsgUnit& unit) = 0;
  // Sends without waiting for an answer.
  virtual void PublishOneway(const TMsgUnitList& units) = 0;
  virtual std::shared_ptr<ISubscribeReturnQos> Subscribe(const ISubscribeKey& key,
                                                         const ISubscribeQos& qos) = 0;
  virtual std::vector<std::shared_ptr<IUnSubscribeReturnQos>> UnSubscribe(const IGetKey& key) = 0;
  virtual std::shared_ptr<IXmlConverter> GetConverter() const = 0;
};

}  // namespace velquon::xb
