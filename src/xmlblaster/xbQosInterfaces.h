/*
 * Declares the abstract key and QoS objects for each xmlBlaster request (connect, disconnect, get,
 * publish, subscribe, unsubscribe, erase), the answer objects that replies are parsed into, and
 * IXmlConverter, which writes requests as XML and builds answers from reply XML. A caller fills a
 * request object through its setters and hands it to the converter, and each Parse method returns
 * an answer object behind a shared_ptr. The shared parts (queue settings, addresses, receive
 * options) are separate bases inherited virtually, so one concrete class can implement such a base
 * once and still satisfy every derived interface.
 */
#pragma once

// The key and QoS interfaces (IConnectQos … IEraseQos, the queue and address properties) and
// IXmlConverter.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/DateTime.h"

// Key and QoS objects of xmlBlaster requests and answers, and the converter that writes and
// reads their XML. Value objects: not thread-safe, used by one thread at a time.

namespace velquon::xb {

using platform::TDateTime;

// Settings of one server-side queue; TQueuePropertyBase holds the storage and the defaults.
class IQueuePropertyBase {
 public:
  virtual ~IQueuePropertyBase() = default;
  virtual std::string GetType() const = 0;
  virtual void SetType(std::string value) = 0;
  virtual std::string GetVersion() const = 0;
  virtual void SetVersion(std::string value) = 0;
  virtual int GetMaxEntries() const = 0;
  virtual void SetMaxEntries(int value) = 0;
  virtual int GetMaxBytes() const = 0;
  virtual void SetMaxBytes(int value) = 0;
  virtual int GetMaxEntriesCache() const = 0;
  virtual void SetMaxEntriesCache(int value) = 0;
  virtual int GetMaxBytesCache() const = 0;
  virtual void SetMaxBytesCache(int value) = 0;
  virtual std::string GetOnOverflow() const = 0;
  virtual void SetOnOverflow(std::string value) = 0;
};

// Virtual inheritance lets TCbQueueProperty join TQueuePropertyBase and this interface over one
// shared IQueuePropertyBase, so the base's overrides count here too; with plain inheritance that
// class would stay abstract.
class ICbQueueProperty : public virtual IQueuePropertyBase {
 public:
  // TConnectQos sets this to "subject" or "callback" when it creates its two queues.
  virtual std::string GetRelating() const = 0;
  virtual void SetRelating(std::string value) = 0;
};

// Where the server reaches the client; TAddressBase defaults the type to "SOCKET".
class IAddressBase {
 public:
  virtual ~IAddressBase() = default;
  virtual std::string GetType() const = 0;
  virtual void SetType(std::string value) = 0;
  virtual std::string GetAddress() const = 0;
  virtual void SetAddress(std::string value) = 0;
  virtual int GetPingInterval() const = 0;
  virtual void SetPingInterval(int value) = 0;
};

// Virtual for the same reason as ICbQueueProperty: TCallbackAddress takes its address getters and
// setters from TAddressBase.
class ICallbackAddress : public virtual IAddressBase {
 public:
  // TCallbackAddress starts with a generated id, and setting one replaces it.
  virtual std::string GetSessionId() const = 0;
  virtual void SetSessionId(std::string value) = 0;
};

// Login data of a connect request, with its own subject and callback queue settings and at most
// one callback address.
class IConnectQos {
 public:
  virtual ~IConnectQos() = default;
  virtual std::string GetUser() const = 0;
  virtual void SetUser(std::string value) = 0;
  virtual std::string GetPassword() const = 0;
  virtual void SetPassword(std::string value) = 0;
  virtual std::string GetSessionName() const = 0;
  virtual void SetSessionName(std::string value) = 0;
  // Milliseconds.
  virtual int GetSessionTimeout() const = 0;
  virtual void SetSessionTimeout(int value) = 0;
  virtual int GetMaxSessions() const = 0;
  virtual void SetMaxSessions(int value) = 0;
  virtual bool GetPersistent() const = 0;
  virtual void SetPersistent(bool value) = 0;
  // The concrete QoS hands out its own queue objects, so edits made through the returned pointer
  // change the request itself.
  virtual std::shared_ptr<ICbQueueProperty> GetSubjectQueue() const = 0;
  virtual std::shared_ptr<ICbQueueProperty> GetCallbackQueue() const = 0;
  // At most one address: adding replaces the previous one.
  virtual void AddCallbackAddress(std::shared_ptr<ICallbackAddress> address) = 0;
  // 0 or 1, because only one address is held.
  virtual int GetCallbackAddressCount() const = 0;
  // The one address whatever the index; empty when none was added.
  virtual std::shared_ptr<ICallbackAddress> GetCallbackAddress(int index) const = 0;
};

// Built by IXmlConverter::ParseConnectReturnQos from the server's connect reply.
class IConnectReturnQos {
 public:
  virtual ~IConnectReturnQos() = default;
  virtual std::string GetSessionId() const = 0;
  virtual void SetSessionId(std::string value) = 0;
  virtual bool GetReconnected() const = 0;
  virtual void SetReconnected(bool value) = 0;
};

// In TDisconnectQos both flags default to false.
class IDisconnectQos {
 public:
  virtual ~IDisconnectQos() = default;
  virtual bool GetDeleteSubjectQueue() const = 0;
  virtual void SetDeleteSubjectQueue(bool value) = 0;
  virtual bool GetClearSessions() const = 0;
  virtual void SetClearSessions(bool value) = 0;
};

// Also serves as the unsubscribe key.
class IGetKey {
 public:
  virtual ~IGetKey() = default;
  // Chooses which of XPathQuery and Oid applies; TGetKey's constructor leaves the other field
  // empty.
  virtual bool GetIsXPath() const = 0;
  virtual void SetIsXPath(bool value) = 0;
  virtual std::string GetXPathQuery() const = 0;
  virtual void SetXPathQuery(std::string value) = 0;
  virtual std::string GetOid() const = 0;
  virtual void SetOid(std::string value) = 0;
};

// Options shared by get and subscribe QoS. It is inherited virtually, so TGetQos and TSubscribeQos
// can both reuse TReceiveQos for it.
class IReceiveQos {
 public:
  virtual ~IReceiveQos() = default;
  virtual bool GetContent() const = 0;
  virtual void SetContent(bool value) = 0;
  // -1: the whole history.
  virtual int GetHistoryEntries() const = 0;
  virtual void SetHistoryEntries(int value) = 0;
  virtual bool GetNewestFirst() const = 0;
  virtual void SetNewestFirst(bool value) = 0;
};

// Adds nothing to IReceiveQos; it gives get requests their own type, which is the type GetQosToXml
// takes.
class IGetQos : public virtual IReceiveQos {};

// Key of a published message; TPublishKey defaults the content MIME type to "text/xml".
class IPublishKey {
 public:
  virtual ~IPublishKey() = default;
  virtual std::string GetOid() const = 0;
  virtual void SetOid(std::string value) = 0;
  virtual std::string GetContentMime() const = 0;
  virtual void SetContentMime(std::string value) = 0;
  virtual std::string GetContentMimeExtended() const = 0;
  virtual void SetContentMimeExtended(std::string value) = 0;
  // A raw XML fragment written as the content of the key's "clienttags" element.
  virtual std::string GetClientTags() const = 0;
  virtual void SetClientTags(std::string value) = 0;
};

// A point-to-point receiver named by oid; force queuing stays false unless it is set.
class IP2PDestination {
 public:
  virtual ~IP2PDestination() = default;
  virtual std::string GetOid() const = 0;
  virtual void SetOid(std::string value) = 0;
  virtual bool GetForceQueuing() const = 0;
  virtual void SetForceQueuing(bool value) = 0;
};

using TClientProperties = std::vector<std::pair<std::string, std::string>>;
using TP2PDestinations = std::vector<std::shared_ptr<IP2PDestination>>;

// Delivery options of a publish. The life time and the forced destroy flag together decide the
// volatile state.
class IPublishQos {
 public:
  virtual ~IPublishQos() = default;
  virtual int GetPriority() const = 0;
  virtual void SetPriority(int value) = 0;
  // Milliseconds; -1: never expires.
  virtual int GetLifeTime() const = 0;
  virtual void SetLifeTime(int value) = 0;
  virtual bool GetForceDestroy() const = 0;
  virtual void SetForceDestroy(bool value) = 0;
  virtual bool GetForceUpdate() const = 0;
  virtual void SetForceUpdate(bool value) = 0;
  virtual bool GetPersistent() const = 0;
  virtual void SetPersistent(bool value) = 0;
  virtual bool GetSubscribable() const = 0;
  virtual void SetSubscribable(bool value) = 0;
  // Volatile: life time 0 and no forced destroy.
  virtual bool GetVolatile() const = 0;
  virtual void SetVolatile(bool value) = 0;
  // An existing name (compared without regard to case) gets the new value; an empty value
  // removes the name.
  virtual void AddClientProperty(const std::string& name, const std::string& value) = 0;
  virtual const TClientProperties& GetClientProperties() const = 0;
  // Destinations are kept in the order they are added, with no check for duplicates; the string
  // overload wraps the oid in a new TP2PDestination.
  virtual void AddDestination(std::shared_ptr<IP2PDestination> destination) = 0;
  virtual void AddDestination(const std::string& oid) = 0;
  virtual const TP2PDestinations& GetDestinations() const = 0;
};

// Built by ParsePublishReturnQos from a publish reply.
class IPublishReturnQos {
 public:
  virtual ~IPublishReturnQos() = default;
  // Whole seconds of Unix time as a date-time, no time-zone shift; 0 when not given.
  virtual TDateTime GetRcvTimestamp() const = 0;
  virtual void SetRcvTimestamp(TDateTime value) = 0;
};

// Has the same fields as IGetKey, but is a separate type for subscribe requests.
class ISubscribeKey {
 public:
  virtual ~ISubscribeKey() = default;
  virtual bool GetIsXPath() const = 0;
  virtual void SetIsXPath(bool value) = 0;
  virtual std::string GetXPathQuery() const = 0;
  virtual void SetXPathQuery(std::string value) = 0;
  virtual std::string GetOid() const = 0;
  virtual void SetOid(std::string value) = 0;
};

// Subscribe options added on top of the shared receive options.
class ISubscribeQos : public virtual IReceiveQos {
 public:
  // Empty in a new TSubscribeQos.
  virtual std::string GetSubscriptionId() const = 0;
  virtual void SetSubscriptionId(std::string value) = 0;
  virtual bool GetMeta() const = 0;
  virtual void SetMeta(bool value) = 0;
  virtual bool GetPersistent() const = 0;
  virtual void SetPersistent(bool value) = 0;
  virtual bool GetMultiSubscribe() const = 0;
  virtual void SetMultiSubscribe(bool value) = 0;
  virtual bool GetLocal() const = 0;
  virtual void SetLocal(bool value) = 0;
  virtual bool GetInitialUpdate() const = 0;
  virtual void SetInitialUpdate(bool value) = 0;
  virtual bool GetNotify() const = 0;
  virtual void SetNotify(bool value) = 0;
};

// Parsed from a subscribe reply; it carries the subscription id read from that reply.
class ISubscribeReturnQos {
 public:
  virtual ~ISubscribeReturnQos() = default;
  virtual std::string GetSubscriptionId() const = 0;
  virtual void SetSubscriptionId(std::string value) = 0;
};

// Parsed from an unsubscribe reply; the protocol handler's UnSubscribe returns a vector of these.
class IUnSubscribeReturnQos {
 public:
  virtual ~IUnSubscribeReturnQos() = default;
  virtual std::string GetSubscriptionId() const = 0;
  virtual void SetSubscriptionId(std::string value) = 0;
};

// QoS of a message the server pushes, built by ParseUpdateQos. The priority is a single byte here,
// unlike the int used by IPublishQos.
class IUpdateQos {
 public:
  virtual ~IUpdateQos() = default;
  virtual std::string GetSender() const = 0;
  virtual void SetSender(std::string value) = 0;
  virtual std::uint8_t GetPriority() const = 0;
  virtual void SetPriority(std::uint8_t value) = 0;
  virtual int GetLifeTime() const = 0;
  virtual void SetLifeTime(int value) = 0;
  virtual bool GetForceDestroy() const = 0;
  virtual void SetForceDestroy(bool value) = 0;
  virtual TDateTime GetRcvTimestamp() const = 0;
  virtual void SetRcvTimestamp(TDateTime value) = 0;
};

// Selects what an erase removes: by oid, or by XPath query when IsXPath is set.
class IEraseKey {
 public:
  virtual ~IEraseKey() = default;
  virtual std::string GetOid() const = 0;
  virtual void SetOid(std::string value) = 0;
  virtual bool GetIsXPath() const = 0;
  virtual void SetIsXPath(bool value) = 0;
  virtual std::string GetXPathQuery() const = 0;
  virtual void SetXPathQuery(std::string value) = 0;
};

// TEraseQos starts with forced destroy off and history entries set to 1.
class IEraseQos {
 public:
  virtual ~IEraseQos() = default;
  virtual bool GetForceDestroy() const = 0;
  virtual void SetForceDestroy(bool value) = 0;
  virtual int GetHistoryEntries() const = 0;
  virtual void SetHistoryEntries(int value) = 0;
};

// Writes request objects as XML and parses the server's QoS answers. Holds one reusable
// document: one converter serves one thread.
class IXmlConverter {
 public:
  virtual ~IXmlConverter() = default;
  virtual std::string ConnectQosToXml(const IConnectQos& qos) = 0;
  virtual std::shared_ptr<IConnectReturnQos> ParseConnectReturnQos(const std::string& xml) = 0;
  virtual std::string DisconnectQosToXml(const IDisconnectQos& qos) = 0;
  virtual std::string PublishKeyToXml(const IPublishKey& key) = 0;
  virtual std::string PublishQosToXml(const IPublishQos& qos) = 0;
  virtual std::shared_ptr<IPublishReturnQos> ParsePublishReturnQos(const std::string& xml) = 0;
  virtual std::string SubscribeKeyToXml(const ISubscribeKey& key) = 0;
  virtual std::string SubscribeQosToXml(const ISubscribeQos& qos) = 0;
  virtual std::shared_ptr<ISubscribeReturnQos> ParseSubscribeReturnQos(const std::string& xml) = 0;
  virtual std::string UnSubscribeKeyToXml(const IGetKey& key) = 0;
  virtual std::shared_ptr<IUnSubscribeReturnQos> ParseUnSubscribeReturnQos(
      const std::string& xml) = 0;
  // Get and unsubscribe keys share IGetKey, but each request has its own writer.
  virtual std::string GetKeyToXml(const IGetKey& key) = 0;
  virtual std::string GetQosToXml(const IGetQos& qos) = 0;
  virtual std::shared_ptr<IUpdateQos> ParseUpdateQos(const std::string& xml) = 0;
  virtual std::string EraseKeyToXml(const IEraseKey& key) = 0;
  virtual std::string EraseQosToXml(const IEraseQos& qos) = 0;
};

}  // namespace velquon::xb
