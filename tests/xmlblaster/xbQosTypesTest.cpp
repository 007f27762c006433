/*
 * Builds each connect, callback, key, receive and publish settings type and checks its defaults
 * and update rules through its getters. Connect settings hold subject and callback queue settings
 * and at most one callback address. Publish settings hold client properties, a volatile flag tied
 * to lifetime and force-destroy, and an ordered list of destinations.
 */
#include "xmlblaster/xbQosTypes.h"

#include <gtest/gtest.h>

#include <regex>

namespace velquon::xb {
namespace {

TEST(xbQosTypesTest, ConnectQosDefaults) {
  TConnectQos qos("joe", "secret");
  EXPECT_EQ("joe", qos.GetUser());
  EXPECT_EQ("secret", qos.GetPassword());
  EXPECT_EQ("", qos.GetSessionName());
  EXPECT_EQ(86400000, qos.GetSessionTimeout());
  EXPECT_EQ(10, qos.GetMaxSessions());
  EXPECT_FALSE(qos.GetPersistent());
  EXPECT_EQ("subject", qos.GetSubjectQueue()->GetRelating());
  EXPECT_EQ("callback", qos.GetCallbackQueue()->GetRelating());
  EXPECT_EQ(0, qos.GetCallbackAddressCount());
  // With no callback address added, the count is zero and index 0 yields nullptr rather than
  // throwing.
  EXPECT_EQ(nullptr, qos.GetCallbackAddress(0));

  const auto& queue = *qos.GetSubjectQueue();
  EXPECT_EQ("CACHE", queue.GetType());
  EXPECT_EQ("1.0", queue.GetVersion());
  EXPECT_EQ(1000, queue.GetMaxEntries());
  EXPECT_EQ(10485760, queue.GetMaxBytes());
  EXPECT_EQ(1000, queue.GetMaxEntriesCache());
  EXPECT_EQ(2097152, queue.GetMaxBytesCache());
  EXPECT_EQ("deadMessage", queue.GetOnOverflow());
}

TEST(xbQosTypesTest, CallbackAddressGetsAPrefixedGuidSessionId) {
  TCallbackAddress first;
  TCallbackAddress second;
  EXPECT_EQ("SOCKET", first.GetType());
  EXPECT_EQ("", first.GetAddress());
  EXPECT_EQ(1000, first.GetPingInterval());

  ASSERT_EQ(18u, kCallbackSessionIdPrefix.size());
  EXPECT_TRUE(std::regex_match(std::string(kCallbackSessionIdPrefix), std::regex("[a-z]{17}_")));
  const std::string id = first.GetSessionId();
  // 56 is the 18-character prefix plus a braced upper-case GUID of 38 characters: 32 hex digits, 4
  // hyphens and 2 braces.
  EXPECT_EQ(56u, id.size());
  EXPECT_EQ(kCallbackSessionIdPrefix, id.substr(0, 18));
  EXPECT_TRUE(std::regex_match(
      id.substr(18), std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})")))
      << id;
  // Two addresses built one after the other must not share a session id, so each instance carries
  // its own.
  EXPECT_NE(first.GetSessionId(), second.GetSessionId());
}

TEST(xbQosTypesTest, ConnectQosKeepsAtMostOneCallbackAddress) {
  TConnectQos qos("joe", "secret");
  auto first = std::make_shared<TCallbackAddress>();
  auto second = std::make_shared<TCallbackAddress>();
  qos.AddCallbackAddress(first);
  // The second add replaces the first instead of appending, and that one address is returned even
  // for index 5, past the end.
  qos.AddCallbackAddress(second);
  EXPECT_EQ(1, qos.GetCallbackAddressCount());
  EXPECT_EQ(second, qos.GetCallbackAddress(0));
  EXPECT_EQ(second, qos.GetCallbackAddress(5));
}

TEST(xbQosTypesTest, KeysTakeTheQueryAsOidOrXPath) {
  // The flag decides whether the query string is stored as the oid or as the XPath query; the
  // other one stays empty.
  TGetKey oid("topic", false);
  EXPECT_FALSE(oid.GetIsXPath());
  EXPECT_EQ("topic", oid.GetOid());
  EXPECT_EQ("", oid.GetXPathQuery());

  TGetKey xpath("//key", true);
  EXPECT_TRUE(xpath.GetIsXPath());
  EXPECT_EQ("", xpath.GetOid());
  EXPECT_EQ("//key", xpath.GetXPathQuery());
}

TEST(xbQosTypesTest, ReceiveAndPublishDefaults) {
  TGetQos get;
  EXPECT_TRUE(get.GetContent());
  EXPECT_EQ(1, get.GetHistoryEntries());
  EXPECT_TRUE(get.GetNewestFirst());

  TPublishKey key;
  EXPECT_EQ("", key.GetOid());
  EXPECT_EQ("text/xml", key.GetContentMime());
  EXPECT_EQ("", key.GetContentMimeExtended());
  EXPECT_EQ("", key.GetClientTags());

  TPublishQos qos;
  EXPECT_EQ(5, qos.GetPriority());
  EXPECT_EQ(-1, qos.GetLifeTime());
  EXPECT_FALSE(qos.GetForceDestroy());
  EXPECT_TRUE(qos.GetForceUpdate());
  EXPECT_FALSE(qos.GetPersistent());
  EXPECT_TRUE(qos.GetSubscribable());
  EXPECT_FALSE(qos.GetVolatile());
  EXPECT_TRUE(qos.GetClientProperties().empty());
  EXPECT_TRUE(qos.GetDestinations().empty());

  TUpdateQos update;
  EXPECT_EQ(5, update.GetPriority());
  // Update settings default to a lifetime of 0, while publish settings above default to -1.
  EXPECT_EQ(0, update.GetLifeTime());
}

TEST(xbQosTypesTest, ClientPropertiesReplaceByNameIgnoringCaseAndEmptyValueRemoves) {
  TPublishQos qos;
  qos.AddClientProperty("Color", "red");
  qos.AddClientProperty("size", "2");
  // "COLOR" matches the earlier "Color" regardless of case, so the value becomes blue while the
  // first spelling and its place in the list are kept; "gone" with an empty value is never added.
  qos.AddClientProperty("COLOR", "blue");
  qos.AddClientProperty("gone", "");
  EXPECT_EQ((TClientProperties{{"Color", "blue"}, {"size", "2"}}), qos.GetClientProperties());

  // An empty value for an existing name removes that entry, again matching names
  // case-insensitively.
  qos.AddClientProperty("color", "");
  EXPECT_EQ((TClientProperties{{"size", "2"}}), qos.GetClientProperties());
}

TEST(xbQosTypesTest, VolatileMeansLifeTimeZeroWithoutForcedDestroy) {
  TPublishQos qos;
  qos.SetLifeTime(10);
  qos.SetForceDestroy(true);
  qos.SetVolatile(true);
  EXPECT_EQ(0, qos.GetLifeTime());
  EXPECT_FALSE(qos.GetForceDestroy());
  EXPECT_TRUE(qos.GetVolatile());

  // Turning volatile off resets the lifetime of 0 to -1, but a lifetime of 500 set afterwards is
  // left as it is when volatile is cleared again.
  qos.SetVolatile(false);
  EXPECT_EQ(-1, qos.GetLifeTime());
  EXPECT_FALSE(qos.GetVolatile());

  qos.SetLifeTime(500);
  qos.SetVolatile(false);
  EXPECT_EQ(500, qos.GetLifeTime());
}

TEST(xbQosTypesTest, DestinationsKeepOrderWhetherAddedByOidOrObject) {
  TPublishQos qos;
  // A destination added by oid becomes a new destination object with force-queuing off, while one
  // added as an object is kept as the same shared pointer; both keep call order.
  qos.AddDestination("a");
  auto b = std::make_shared<TP2PDestination>("b");
  qos.AddDestination(b);
  ASSERT_EQ(2u, qos.GetDestinations().size());
  EXPECT_EQ("a", qos.GetDestinations()[0]->GetOid());
  EXPECT_FALSE(qos.GetDestinations()[0]->GetForceQueuing());
  EXPECT_EQ(b, qos.GetDestinations()[1]);
}

}  // namespace
}  // namespace velquon::xb
