/*
 * Gives every key and QoS interface a concrete class that stores each property in a member with
 * its default and returns it by value. The queue, address and receive-option classes implement the
 * virtually inherited interface bases once. The combined classes (TCbQueueProperty,
 * TCallbackAddress, TGetQos, TSubscribeQos) join that implementation with the derived interface. A
 * TConnectQos builds its subject and callback queues when it is constructed and holds at most one
 * callback address. The key classes put one query text either into the oid or into the XPath
 * query.
 */
#pragma once

// The key and QoS classes TConnectQos … TEraseQos with TQueuePropertyBase, TCbQueueProperty,
// TAddressBase, TCallbackAddress.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "xmlblaster/xbQosInterfaces.h"

// The key and QoS value objects. Not thread-safe: filled and read by one thread at a time.

namespace velquon::xb {

// 18 lower-case letters ending in "_", followed by a braced GUID in every callback session id.
inline constexpr std::string_view kCallbackSessionIdPrefix = "velquoncallbackid_";

// IQueuePropertyBase is a virtual base that TCbQueueProperty shares with ICbQueueProperty, so
// these overrides serve both paths.
class TQueuePropertyBase : public virtual IQueuePropertyBase {
 public:
  std::string GetType() const override { return m_type; }
  void SetType(std::string value) override { m_type = std::move(value); }
  std::string GetVersion() const override { return m_version; }
  void SetVersion(std::string value) override { m_version = std::move(value); }
  int GetMaxEntries() const override { return m_maxEntries; }
  void SetMaxEntries(int value) override { m_maxEntries = value; }
  int GetMaxBytes() const override { return m_maxBytes; }
  void SetMaxBytes(int value) override { m_maxBytes = value; }
  int GetMaxEntriesCache() const override { return m_maxEntriesCache; }
  void SetMaxEntriesCache(int value) override { m_maxEntriesCache = value; }
  int GetMaxBytesCache() const override { return m_maxBytesCache; }
  void SetMaxBytesCache(int value) override { m_maxBytesCache = value; }
  std::string GetOnOverflow() const override { return m_onOverflow; }
  void SetOnOverflow(std::string value) override { m_onOverflow = std::move(value); }

 private:
  // Defaults that every queue starts with; TConnectQos sets only the relating tag and leaves these
  // as they are.
  std::string m_type = "CACHE";
  std::string m_version = "1.0";
  int m_maxEntries = 1000;
  int m_maxBytes = 10485760;
  int m_maxEntriesCache = 1000;
  int m_maxBytesCache = 2097152;
  std::string m_onOverflow = "deadMessage";
};

// Takes every queue setting from TQueuePropertyBase and adds only the relating tag. It is concrete
// only because both inheritance paths reach the same virtual IQueuePropertyBase.
class TCbQueueProperty : public TQueuePropertyBase, public ICbQueueProperty {
 public:
  std::string GetRelating() const override { return m_relating; }
  void SetRelating(std::string value) override { m_relating = std::move(value); }

 private:
  // Empty until set; MakeQueue fills it with "subject" or "callback".
  std::string m_relating;
};

// Follows the same pattern as TQueuePropertyBase, for IAddressBase.
class TAddressBase : public virtual IAddressBase {
 public:
  std::string GetType() const override { return m_type; }
  void SetType(std::string value) override { m_type = std::move(value); }
  std::string GetAddress() const override { return m_address; }
  void SetAddress(std::string value) override { m_address = std::move(value); }
  int GetPingInterval() const override { return m_pingInterval; }
  void SetPingInterval(int value) override { m_pingInterval = value; }

 private:
  std::string m_type = "SOCKET";
  std::string m_address;
  int m_pingInterval = 1000;
};

// Gets a new session id at construction: kCallbackSessionIdPrefix and a braced GUID.
class TCallbackAddress : public TAddressBase, public ICallbackAddress {
 public:
  // Every construction calls the GUID generator, so two addresses get different ids; a copy keeps
  // the id of its source.
  TCallbackAddress();
  std::string GetSessionId() const override { return m_sessionId; }
  void SetSessionId(std::string value) override { m_sessionId = std::move(value); }

 private:
  std::string m_sessionId;
};

// The queues are created in the constructor and never replaced; only their settings change,
// through the returned pointers.
class TConnectQos : public IConnectQos {
 public:
  // User and password are stored as given; the session name stays empty.
  TConnectQos(std::string user, std::string password);

  std::string GetUser() const override { return m_user; }
  void SetUser(std::string value) override { m_user = std::move(value); }
  std::string GetPassword() const override { return m_password; }
  void SetPassword(std::string value) override { m_password = std::move(value); }
  std::string GetSessionName() const override { return m_sessionName; }
  void SetSessionName(std::string value) override { m_sessionName = std::move(value); }
  int GetSessionTimeout() const override { return m_sessionTimeout; }
  void SetSessionTimeout(int value) override { m_sessionTimeout = value; }
  int GetMaxSessions() const override { return m_maxSessions; }
  void SetMaxSessions(int value) override { m_maxSessions = value; }
  bool GetPersistent() const override { return m_persistent; }
  void SetPersistent(bool value) override { m_persistent = value; }
  std::shared_ptr<ICbQueueProperty> GetSubjectQueue() const override { return m_subjectQueue; }
  std::shared_ptr<ICbQueueProperty> GetCallbackQueue() const override { return m_callbackQueue; }
  // Replaces any earlier address; passing an empty pointer removes it and the count drops to 0.
  void AddCallbackAddress(std::shared_ptr<ICallbackAddress> address) override {
    m_callbackAddress = std::move(address);
  }
  int GetCallbackAddressCount() const override { return m_callbackAddress ? 1 : 0; }
  // The index is ignored: GetCallbackAddress(0) and GetCallbackAddress(3) return the same address.
  std::shared_ptr<ICallbackAddress> GetCallbackAddress(int /*index*/) const override {
    return m_callbackAddress;
  }

 private:
  std::string m_user;
  std::string m_password;
  std::string m_sessionName;
  // 86400000 milliseconds, which is 24 hours.
  int m_sessionTimeout = 86400000;
  int m_maxSessions = 10;
  bool m_persistent = false;
  std::shared_ptr<ICbQueueProperty> m_subjectQueue;
  std::shared_ptr<ICbQueueProperty> m_callbackQueue;
  std::shared_ptr<ICallbackAddress> m_callbackAddress;
};

// Filled by the converter from the connect reply; m_reconnected is false until it is set.
class TConnectReturnQos : public IConnectReturnQos {
 public:
  std::string GetSessionId() const override { return m_sessionId; }
  void SetSessionId(std::string value) override { m_sessionId = std::move(value); }
  bool GetReconnected() const override { return m_reconnected; }
  void SetReconnected(bool value) override { m_reconnected = value; }

 private:
  std::string m_sessionId;
  bool m_reconnected = false;
};

class TDisconnectQos : public IDisconnectQos {
 public:
  bool GetDeleteSubjectQueue() const override { return m_deleteSubjectQueue; }
  void SetDeleteSubjectQueue(bool value) override { m_deleteSubjectQueue = value; }
  bool GetClearSessions() const override { return m_clearSessions; }
  void SetClearSessions(bool value) override { m_clearSessions = value; }

 private:
  bool m_deleteSubjectQueue = false;
  bool m_clearSessions = false;
};

// `query` is the XPath query when isXPath, else the oid.
class TGetKey : public IGetKey {
 public:
  // TGetKey("//key", true) stores "//key" as the XPath query and leaves the oid empty.
  TGetKey(const std::string& query, bool isXPath);

  bool GetIsXPath() const override { return m_isXPath; }
  // Flips only the flag. The query stays in the field it was in, so after SetIsXPath(true) on an
  // oid key, set the XPath query as well.
  void SetIsXPath(bool value) override { m_isXPath = value; }
  std::string GetXPathQuery() const override { return m_xpathQuery; }
  void SetXPathQuery(std::string value) override { m_xpathQuery = std::move(value); }
  std::string GetOid() const override { return m_oid; }
  void SetOid(std::string value) override { m_oid = std::move(value); }

 private:
  bool m_isXPath;
  std::string m_xpathQuery;
  std::string m_oid;
};

// Implements the shared receive options once, for both TGetQos and TSubscribeQos.
class TReceiveQos : public virtual IReceiveQos {
 public:
  bool GetContent() const override { return m_content; }
  void SetContent(bool value) override { m_content = value; }
  int GetHistoryEntries() const override { return m_historyEntries; }
  void SetHistoryEntries(int value) override { m_historyEntries = value; }
  bool GetNewestFirst() const override { return m_newestFirst; }
  void SetNewestFirst(bool value) override { m_newestFirst = value; }

 private:
  bool m_content = true;
  // With newest first, 1 asks only for the latest history entry.
  int m_historyEntries = 1;
  bool m_newestFirst = true;
};

// TReceiveQos supplies every IReceiveQos method through the shared virtual base, and IGetQos adds
// none, so this class needs no body.
class TGetQos : public TReceiveQos, public IGetQos {};

class TPublishKey : public IPublishKey {
 public:
  // Default construction leaves the oid empty.
  TPublishKey() = default;
  explicit TPublishKey(std::string oid) : m_oid(std::move(oid)) {}

  std::string GetOid() const override { return m_oid; }
  void SetOid(std::string value) override { m_oid = std::move(value); }
  std::string GetContentMime() const override { return m_contentMime; }
  void SetContentMime(std::string value) override { m_contentMime = std::move(value); }
  std::string GetContentMimeExtended() const override { return m_contentMimeExtended; }
  void SetContentMimeExtended(std::string value) override {
    m_contentMimeExtended = std::move(value);
  }
  std::string GetClientTags() const override { return m_clientTags; }
  void SetClientTags(std::string value) override { m_clientTags = std::move(value); }

 private:
  std::string m_oid;
  // Written unless it is changed; the extended type starts empty.
  std::string m_contentMime = "text/xml";
  std::string m_contentMimeExtended;
  std::string m_clientTags;
};

// Force queuing is off for each new destination, including those that AddDestination(oid) creates.
class TP2PDestination : public IP2PDestination {
 public:
  // Declared explicit, so a string never becomes a destination without a visible construction.
  explicit TP2PDestination(std::string oid) : m_oid(std::move(oid)) {}

  std::string GetOid() const override { return m_oid; }
  void SetOid(std::string value) override { m_oid = std::move(value); }
  bool GetForceQueuing() const override { return m_forceQueuing; }
  void SetForceQueuing(bool value) override { m_forceQueuing = value; }

 private:
  std::string m_oid;
  bool m_forceQueuing = false;
};

// Defaults: priority 5, life time -1 (never expires), forced update and subscribable on,
// persistence off.
class TPublishQos : public IPublishQos {
 public:
  int GetPriority() const override { return m_priority; }
  void SetPriority(int value) override { m_priority = value; }
  int GetLifeTime() const override { return m_lifeTime; }
  void SetLifeTime(int value) override { m_lifeTime = value; }
  bool GetForceDestroy() const override { return m_forceDestroy; }
  void SetForceDestroy(bool value) override { m_forceDestroy = value; }
  bool GetForceUpdate() const override { return m_forceUpdate; }
  void SetForceUpdate(bool value) override { m_forceUpdate = value; }
  bool GetPersistent() const override { return m_persistent; }
  void SetPersistent(bool value) override { m_persistent = value; }
  bool GetSubscribable() const override { return m_subscribable; }
  void SetSubscribable(bool value) override { m_subscribable = value; }
  // Derived, not stored: SetLifeTime(0) alone makes the QoS volatile, and a later
  // SetForceDestroy(true) makes it not volatile again.
  bool GetVolatile() const override { return m_lifeTime == 0 && !m_forceDestroy; }
  // true: life time 0, no forced destroy. false on a volatile QoS: back to "never expires".
  void SetVolatile(bool value) override;
  void AddClientProperty(const std::string& name, const std::string& value) override;
  const TClientProperties& GetClientProperties() const override { return m_clientProperties; }
  // Destinations keep the order they are added in, and the same oid may be added twice.
  void AddDestination(std::shared_ptr<IP2PDestination> destination) override {
    m_destinations.push_back(std::move(destination));
  }
  void AddDestination(const std::string& oid) override {
    m_destinations.push_back(std::make_shared<TP2PDestination>(oid));
  }
  const TP2PDestinations& GetDestinations() const override { return m_destinations; }

 private:
  int m_priority = 5;
  int m_lifeTime = -1;
  bool m_forceDestroy = false;
  bool m_forceUpdate = true;
  bool m_persistent = false;
  bool m_subscribable = true;
  // Name/value pairs in the order they are added; AddClientProperty keeps the names unique without
  // regard to case.
  TClientProperties m_clientProperties;
  TP2PDestinations m_destinations;
};

// Starts at date-time 0, which the interface reads as "no timestamp given".
class TPublishReturnQos : public IPublishReturnQos {
 public:
  TDateTime GetRcvTimestamp() const override { return m_rcvTimestamp; }
  void SetRcvTimestamp(TDateTime value) override { m_rcvTimestamp = value; }

 private:
  TDateTime m_rcvTimestamp = 0;
};

// Same layout and constructor rule as TGetKey.
class TSubscribeKey : public ISubscribeKey {
 public:
  TSubscribeKey(const std::string& query, bool isXPath);

  bool GetIsXPath() const override { return m_isXPath; }
  void SetIsXPath(bool value) override { m_isXPath = value; }
  std::string GetXPathQuery() const override { return m_xpathQuery; }
  void SetXPathQuery(std::string value) override { m_xpathQuery = std::move(value); }
  std::string GetOid() const override { return m_oid; }
  void SetOid(std::string value) override { m_oid = std::move(value); }

 private:
  bool m_isXPath;
  std::string m_xpathQuery;
  std::string m_oid;
};

// Defaults are the server's own, so a default QoS writes a bare root.
class TSubscribeQos : public TReceiveQos, public ISubscribeQos {
 public:
  std::string GetSubscriptionId() const override { return m_subscriptionId; }
  void SetSubscriptionId(std::string value) override { m_subscriptionId = std::move(value); }
  bool GetMeta() const override { return m_meta; }
  void SetMeta(bool value) override { m_meta = value; }
  bool GetPersistent() const override { return m_persistent; }
  void SetPersistent(bool value) override { m_persistent = value; }
  bool GetMultiSubscribe() const override { return m_multiSubscribe; }
  void SetMultiSubscribe(bool value) override { m_multiSubscribe = value; }
  bool GetLocal() const override { return m_local; }
  void SetLocal(bool value) override { m_local = value; }
  bool GetInitialUpdate() const override { return m_initialUpdate; }
  void SetInitialUpdate(bool value) override { m_initialUpdate = value; }
  bool GetNotify() const override { return m_notify; }
  void SetNotify(bool value) override { m_notify = value; }

 private:
  std::string m_subscriptionId;
  // All these flags start on except persistence; the receive options come from TReceiveQos.
  bool m_meta = true;
  bool m_persistent = false;
  bool m_multiSubscribe = true;
  bool m_local = true;
  bool m_initialUpdate = true;
  bool m_notify = true;
};

// Filled by the converter from a subscribe reply; TUnSubscribeReturnQos is filled the same way
// from each unsubscribe reply.
class TSubscribeReturnQos : public ISubscribeReturnQos {
 public:
  std::string GetSubscriptionId() const override { return m_subscriptionId; }
  void SetSubscriptionId(std::string value) override { m_subscriptionId = std::move(value); }

 private:
  std::string m_subscriptionId;
};

class TUnSubscribeReturnQos : public IUnSubscribeReturnQos {
 public:
  std::string GetSubscriptionId() const override { return m_subscriptionId; }
  void SetSubscriptionId(std::string value) override { m_subscriptionId = std::move(value); }

 private:
  std::string m_subscriptionId;
};

// Filled from an update's QoS by ParseUpdateQos; priority defaults to 5, life time to 0, and the
// timestamp to 0 until it is set.
class TUpdateQos : public IUpdateQos {
 public:
  std::string GetSender() const override { return m_sender; }
  void SetSender(std::string value) override { m_sender = std::move(value); }
  std::uint8_t GetPriority() const override { return m_priority; }
  void SetPriority(std::uint8_t value) override { m_priority = value; }
  int GetLifeTime() const override { return m_lifeTime; }
  void SetLifeTime(int value) override { m_lifeTime = value; }
  bool GetForceDestroy() const override { return m_forceDestroy; }
  void SetForceDestroy(bool value) override { m_forceDestroy = value; }
  TDateTime GetRcvTimestamp() const override { return m_rcvTimestamp; }
  void SetRcvTimestamp(TDateTime value) override { m_rcvTimestamp = value; }

 private:
  std::string m_sender;
  // A single byte, so it holds priorities 0 to 255 only.
  std::uint8_t m_priority = 5;
  int m_lifeTime = 0;
  bool m_forceDestroy = false;
  TDateTime m_rcvTimestamp = 0;
};

// `query` is the XPath query when isXPath, else the oid.
class TEraseKey : public IEraseKey {
 public:
  TEraseKey(const std::string& query, bool isXPath);

  std::string GetOid() const override { return m_oid; }
  void SetOid(std::string value) override { m_oid = std::move(value); }
  bool GetIsXPath() const override { return m_isXPath; }
  void SetIsXPath(bool value) override { m_isXPath = value; }
  std::string GetXPathQuery() const override { return m_xpathQuery; }
  void SetXPathQuery(std::string value) override { m_xpathQuery = std::move(value); }

 private:
  // The members are declared oid first, unlike TGetKey, and the constructor's initializer list
  // follows this order.
  std::string m_oid;
  bool m_isXPath;
  std::string m_xpathQuery;
};

// History entries default to 1 and forced destroy is off.
class TEraseQos : public IEraseQos {
 public:
  bool GetForceDestroy() const override { return m_forceDestroy; }
  void SetForceDestroy(bool value) override { m_forceDestroy = value; }
  int GetHistoryEntries() const override { return m_historyEntries; }
  void SetHistoryEntries(int value) override { m_historyEntries = value; }

 private:
  bool m_forceDestroy = false;
  int m_historyEntries = 1;
};

}  // namespace velquon::xb
