/*
 * Checks TXmlConverter in both directions. Parameterized write cases build a QoS or key object in
 * a lambda and compare the converter's XML text exactly; each case runs twice on one converter to
 * show that the reused document gives the same text again. Key cases format one query four ways,
 * then re-parse each expected string with pugixml to prove the query cannot add elements and comes
 * back unchanged. The parse tests feed server answers in and check the parsed fields, the defaults
 * kept for absent or unreadable children, and that text which is not XML throws EXmlParseError.
 */
#include "xmlblaster/QXXmlConverter.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "xmlblaster/xbQosTypes.h"

namespace velquon::xb {
namespace {

// The subject queue element written when a connect QoS leaves every subject queue setting at its
// default.
const std::string kSubjectQueue =
    "<queue relating='subject' type='CACHE' version='1.0' maxEntries='1000' maxBytes='10485760' "
    "maxEntriesCache='1000' maxBytesCache='2097152' onOverflow='deadMessage'/>";

// The name doubles as the gtest test-name suffix, so it must hold only letters, digits and
// underscores.
struct WriteCase {
  const char* name;
  std::function<std::string(TXmlConverter&)> write;
  std::string expected;
};

// gtest finds this overload by argument-dependent lookup and prints only the name, instead of the
// raw bytes of a struct that holds a std::function.
void PrintTo(const WriteCase& c, std::ostream* os) {
  *os << c.name;
}

class QXXmlConverterWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(QXXmlConverterWriteTest, WritesElementsAttributesAndOrder) {
  TXmlConverter converter;
  // The first call writes into a fresh converter; the second into one that has already written, so
  // leftover state from the first call would show up as a difference.
  EXPECT_EQ(GetParam().expected, GetParam().write(converter));
  // The document is reused: a second call writes the same text again.
  EXPECT_EQ(GetParam().expected, GetParam().write(converter));
}

std::shared_ptr<TCallbackAddress> Callback(const std::string& address) {
  auto callback = std::make_shared<TCallbackAddress>();
  // The session id is fixed, which is why every expected callback element carries
  // sessionId='cbsid'.
  callback->SetSessionId("cbsid");
  callback->SetAddress(address);
  return callback;
}

// The lambda at the end turns each case's name into the test's name, for example
// QXXmlConverterWriteTest.WritesElementsAttributesAndOrder/ConnectQosDefaultsWithoutCallback.
INSTANTIATE_TEST_SUITE_P(
    Objects, QXXmlConverterWriteTest,
    ::testing::Values(
        WriteCase{"ConnectQosDefaultsWithoutCallback",
                  [](TXmlConverter& c) { return c.ConnectQosToXml(TConnectQos("joe", "secret")); },
                  "<qos><securityService type='htpasswd' version='1.0'><![CDATA[<user>joe</user>"
                  "<passwd>secret</passwd>]]></securityService>"
                  "<session name='' timeout='86400000' maxSessions='10'/>" +
                      kSubjectQueue +
                      "<queue relating='callback' maxEntries='1000' maxEntriesCache='1000'/>"
                      "</qos>"},
        WriteCase{"ConnectQosEveryOption",
                  [](TXmlConverter& c) {
                    // With every setter used, the persistent flag appears as a bare element after
                    // session. The callback queue stops being self-closing and wraps the callback
                    // element. That element carries type='SOCKET' although no type is set here.
                    TConnectQos qos("joe", "secret");
                    qos.SetSessionName("velquon");
                    qos.SetSessionTimeout(60000);
                    qos.SetMaxSessions(3);
                    qos.SetPersistent(true);
                    qos.GetSubjectQueue()->SetType("RAM");
                    qos.GetSubjectQueue()->SetVersion("2.0");
                    qos.GetSubjectQueue()->SetMaxEntries(7);
                    qos.GetSubjectQueue()->SetMaxBytes(8);
                    qos.GetSubjectQueue()->SetMaxEntriesCache(9);
                    qos.GetSubjectQueue()->SetMaxBytesCache(10);
                    qos.GetSubjectQueue()->SetOnOverflow("exception");
                    qos.GetCallbackQueue()->SetMaxEntries(11);
                    qos.GetCallbackQueue()->SetMaxEntriesCache(12);
                    auto callback = Callback("socket://localhost:7607");
                    callback->SetPingInterval(250);
                    qos.AddCallbackAddress(callback);
                    return c.ConnectQosToXml(qos);
                  },
                  "<qos><securityService type='htpasswd' version='1.0'><![CDATA[<user>joe</user>"
                  "<passwd>secret</passwd>]]></securityService>"
                  "<session name='velquon' timeout='60000' maxSessions='3'/><persistent/>"
                  "<queue relating='subject' type='RAM' version='2.0' maxEntries='7' maxBytes='8' "
                  "maxEntriesCache='9' maxBytesCache='10' onOverflow='exception'/>"
                  "<queue relating='callback' maxEntries='11' maxEntriesCache='12'>"
                  "<callback type='SOCKET' sessionId='cbsid' pingInterval='250'>"
                  "socket://localhost:7607</callback></queue></qos>"},
        WriteCase{"DisconnectQosDefaults",
                  [](TXmlConverter& c) { return c.DisconnectQosToXml(TDisconnectQos()); },
                  "<qos><deleteSubjectQueue>false</deleteSubjectQueue>"
                  "<clearSessions>false</clearSessions></qos>"},
        WriteCase{"DisconnectQosEveryOption",
                  [](TXmlConverter& c) {
                    // Both disconnect flags are always written as text elements; the defaults case
                    // shows them as false rather than left out.
                    TDisconnectQos qos;
                    qos.SetDeleteSubjectQueue(true);
                    qos.SetClearSessions(true);
                    return c.DisconnectQosToXml(qos);
                  },
                  "<qos><deleteSubjectQueue>true</deleteSubjectQueue>"
                  "<clearSessions>true</clearSessions></qos>"},
        WriteCase{"PublishKeyDefaults",
                  [](TXmlConverter& c) { return c.PublishKeyToXml(TPublishKey("Hello")); },
                  "<key oid='Hello' contentMime='text/xml'/>"},
        WriteCase{"PublishKeyEveryOption",
                  [](TXmlConverter& c) {
                    // The client tags go in verbatim, spaces included, as the content of the key.
                    // contentMimeExtended is written only because it is set here.
                    TPublishKey key("Hello");
                    key.SetContentMime("text/plain");
                    key.SetContentMimeExtended("1.0");
                    key.SetClientTags(" <org.acme><b id='1'/>x</org.acme> ");
                    return c.PublishKeyToXml(key);
                  },
                  "<key oid='Hello' contentMime='text/plain' contentMimeExtended='1.0'> "
                  "<org.acme><b id='1'/>x</org.acme> </key>"},
        WriteCase{"PublishKeyBlankClientTagsAddNothing",
                  [](TXmlConverter& c) {
                    TPublishKey key("Hello");
                    // Tags made only of whitespace count as none, so the key stays self-closing
                    // exactly as with the defaults.
                    key.SetClientTags(" \t ");
                    return c.PublishKeyToXml(key);
                  },
                  "<key oid='Hello' contentMime='text/xml'/>"},
        // The placeholder text inside an attribute is escaped, so it cannot be replaced.
        WriteCase{"PublishKeyPlaceholderInOidStaysInTheAttribute",
                  [](TXmlConverter& c) {
                    // The expected text escapes only '<' in the attribute and leaves '>' as it is;
                    // the real tags then still land once, as the key's content.
                    TPublishKey key("<clienttags></clienttags>");
                    key.SetClientTags("<t/>");
                    return c.PublishKeyToXml(key);
                  },
                  "<key oid='&lt;clienttags>&lt;/clienttags>' contentMime='text/xml'><t/></key>"},
        WriteCase{"PublishQosDefaultsWriteABareRoot",
                  [](TXmlConverter& c) { return c.PublishQosToXml(TPublishQos()); }, "<qos/>"},
        WriteCase{"PublishQosPersistentOnly",
                  [](TXmlConverter& c) {
                    TPublishQos qos;
                    qos.SetPersistent(true);
                    return c.PublishQosToXml(qos);
                  },
                  "<qos><persistent/></qos>"},
        WriteCase{"PublishQosLifeTimeZero",
                  [](TXmlConverter& c) {
                    TPublishQos qos;
                    // A lifetime of 0 is still written, together with forceDestroy='false', so
                    // zero is kept apart from an unset lifetime.
                    qos.SetLifeTime(0);
                    return c.PublishQosToXml(qos);
                  },
                  "<qos><expiration lifeTime='0' forceDestroy='false'/></qos>"},
        WriteCase{"PublishQosEveryOption",
                  [](TXmlConverter& c) {
                    // The client property value is escaped as element text, so x<y becomes x&lt;y.
                    // A destination added by name gets queryType='EXACT' and no forceQueuing
                    // attribute; that attribute appears only on the destination where it is set.
                    TPublishQos qos;
                    qos.SetPriority(9);
                    qos.SetLifeTime(60000);
                    qos.SetForceDestroy(true);
                    qos.SetPersistent(true);
                    qos.SetForceUpdate(false);
                    qos.SetSubscribable(false);
                    qos.AddClientProperty("a", "1");
                    qos.AddClientProperty("b", "x<y");
                    qos.AddDestination("joe");
                    auto queued = std::make_shared<TP2PDestination>("jack/1");
                    queued->SetForceQueuing(true);
                    qos.AddDestination(queued);
                    return c.PublishQosToXml(qos);
                  },
                  "<qos><priority>9</priority><expiration lifeTime='60000' forceDestroy='true'/>"
                  "<persistent/><forceUpdate>false</forceUpdate>"
                  "<subscribable>false</subscribable>"
                  "<clientProperty name='a'>1</clientProperty>"
                  "<clientProperty name='b'>x&lt;y</clientProperty>"
                  "<destination queryType='EXACT'>joe</destination>"
                  "<destination queryType='EXACT' forceQueuing='true'>jack/1</destination>"
                  "</qos>"},
        WriteCase{"GetQosDefaultsWriteABareRoot",
                  [](TXmlConverter& c) { return c.GetQosToXml(TGetQos()); }, "<qos/>"},
        WriteCase{"GetQosWholeHistory",
                  [](TXmlConverter& c) {
                    TGetQos qos;
                    // A count of -1 is written as it stands, and the default newestFirst='true'
                    // comes with it.
                    qos.SetHistoryEntries(-1);
                    return c.GetQosToXml(qos);
                  },
                  "<qos><history numEntries='-1' newestFirst='true'/></qos>"},
        WriteCase{"GetQosEveryOption",
                  [](TXmlConverter& c) {
                    // No count is set here, yet changing newestFirst brings in a history element
                    // with the default numEntries='1'.
                    TGetQos qos;
                    qos.SetContent(false);
                    qos.SetNewestFirst(false);
                    return c.GetQosToXml(qos);
                  },
                  "<qos><content>false</content>"
                  "<history numEntries='1' newestFirst='false'/></qos>"},
        WriteCase{"SubscribeQosDefaultsWriteABareRoot",
                  [](TXmlConverter& c) { return c.SubscribeQosToXml(TSubscribeQos()); }, "<qos/>"},
        WriteCase{"SubscribeQosEveryOption",
                  [](TXmlConverter& c) {
                    // The subscription id is written twice, as the id attribute of subscribe and
                    // as an id element. Here persistent is a text element holding true, unlike the
                    // bare element of the publish QoS.
                    TSubscribeQos qos;
                    qos.SetSubscriptionId("__subId:7");
                    qos.SetPersistent(true);
                    qos.SetMeta(false);
                    qos.SetContent(false);
                    qos.SetMultiSubscribe(false);
                    qos.SetLocal(false);
                    qos.SetInitialUpdate(false);
                    qos.SetNotify(false);
                    qos.SetHistoryEntries(3);
                    return c.SubscribeQosToXml(qos);
                  },
                  "<qos><subscribe id='__subId:7'/><id>__subId:7</id>"
                  "<persistent>true</persistent><meta>false</meta><content>false</content>"
                  "<multiSubscribe>false</multiSubscribe><local>false</local>"
                  "<initialUpdate>false</initialUpdate><notify>false</notify>"
                  "<history numEntries='3' newestFirst='true'/></qos>"},
        WriteCase{"EraseQosDefaults", [](TXmlConverter& c) { return c.EraseQosToXml(TEraseQos()); },
                  "<qos><erase forceDestroy='false'/></qos>"},
        WriteCase{"EraseQosEveryOption",
                  [](TXmlConverter& c) {
                    TEraseQos qos;
                    // The history count is nested inside erase and, unlike get and subscribe,
                    // carries no newestFirst attribute.
                    qos.SetForceDestroy(true);
                    qos.SetHistoryEntries(-1);
                    return c.EraseQosToXml(qos);
                  },
                  "<qos><erase forceDestroy='true'><history numEntries='-1'/></erase></qos>"}),
    [](const ::testing::TestParamInfo<WriteCase>& tested) { return tested.param.name; });

// One query with its expected get, subscribe, unsubscribe and erase key text; isXPath chooses
// between an oid attribute and XPath content.
struct KeyCase {
  const char* name;
  std::string query;
  bool isXPath;
  std::string getKey;
  std::string subscribeKey;
  std::string unSubscribeKey;
  std::string eraseKey;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.name;
}

class QXXmlConverterKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(QXXmlConverterKeyTest, FormatsEachKeyWithTheQueryEscapedForItsPosition) {
  const KeyCase& c = GetParam();
  TXmlConverter converter;
  // Unsubscribe takes a TGetKey, yet its expected text differs from the get key's: the XPath form
  // drops the oid attribute.
  EXPECT_EQ(c.getKey, converter.GetKeyToXml(TGetKey(c.query, c.isXPath)));
  EXPECT_EQ(c.subscribeKey, converter.SubscribeKeyToXml(TSubscribeKey(c.query, c.isXPath)));
  EXPECT_EQ(c.unSubscribeKey, converter.UnSubscribeKeyToXml(TGetKey(c.query, c.isXPath)));
  EXPECT_EQ(c.eraseKey, converter.EraseKeyToXml(TEraseKey(c.query, c.isXPath)));

  // Whatever the query holds, each key stays one well-formed key element that gives the
  // query back unchanged.
  for (const std::string& key : {c.getKey, c.subscribeKey, c.unSubscribeKey, c.eraseKey}) {
    SCOPED_TRACE(key);
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(key.c_str()));
    const pugi::xml_node root = document.document_element();
    EXPECT_STREQ("key", root.name());
    // A first child that is an element would mean that text from the query had become markup.
    EXPECT_FALSE(root.first_child().type() == pugi::node_element);
    if (c.isXPath) {
      // An XPath query must come back as the key's text, an oid as the value of its oid attribute,
      // both after the parser has undone the escapes.
      EXPECT_EQ(c.query, root.text().get());
    } else {
      EXPECT_EQ(c.query, root.attribute("oid").value());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, QXXmlConverterKeyTest,
    ::testing::Values(
        KeyCase{"Oid", "__cmd:?uptime", false, "<key oid='__cmd:?uptime' />",
                "<key oid='__cmd:?uptime' />", "<key oid='__cmd:?uptime' />",
                "<key oid='__cmd:?uptime'/>"},
        KeyCase{"XPath", "//key[@oid='a']", true,
                "<key oid='' queryType='XPATH'>//key[@oid='a']</key>",
                "<key oid='' queryType='XPATH'>//key[@oid='a']</key>",
                "<key queryType='XPATH'>//key[@oid='a']</key>",
                "<key queryType='XPATH'>//key[@oid='a']</key>"},
        KeyCase{"OidWithQuotesAndMarkup", "it's \"<b>\" & co", false,
                "<key oid='it&apos;s &quot;&lt;b>&quot; &amp; co' />",
                "<key oid='it&apos;s &quot;&lt;b>&quot; &amp; co' />",
                "<key oid='it&apos;s &quot;&lt;b>&quot; &amp; co' />",
                "<key oid='it&apos;s &quot;&lt;b>&quot; &amp; co'/>"},
        KeyCase{"OidThatWouldCloseTheKey", "x'/><key oid='y", false,
                "<key oid='x&apos;/>&lt;key oid=&apos;y' />",
                "<key oid='x&apos;/>&lt;key oid=&apos;y' />",
                "<key oid='x&apos;/>&lt;key oid=&apos;y' />",
                "<key oid='x&apos;/>&lt;key oid=&apos;y'/>"},
        KeyCase{"XPathWithMarkup", "a</key><key>b & ]]>", true,
                "<key oid='' queryType='XPATH'>a&lt;/key>&lt;key>b &amp; ]]&gt;</key>",
                "<key oid='' queryType='XPATH'>a&lt;/key>&lt;key>b &amp; ]]&gt;</key>",
                "<key queryType='XPATH'>a&lt;/key>&lt;key>b &amp; ]]&gt;</key>",
                "<key queryType='XPATH'>a&lt;/key>&lt;key>b &amp; ]]&gt;</key>"},
        // A parser reads these as spaces in an attribute, CR as LF in content.
        KeyCase{"OidWithTabAndLineBreaks", "a\tb\nc\r\nd", false,
                "<key oid='a&#9;b&#10;c&#13;&#10;d' />", "<key oid='a&#9;b&#10;c&#13;&#10;d' />",
                "<key oid='a&#9;b&#10;c&#13;&#10;d' />", "<key oid='a&#9;b&#10;c&#13;&#10;d'/>"},
        KeyCase{"XPathWithLineBreaks", "a\r\nb\rc\td", true,
                "<key oid='' queryType='XPATH'>a&#13;\nb&#13;c\td</key>",
                "<key oid='' queryType='XPATH'>a&#13;\nb&#13;c\td</key>",
                "<key queryType='XPATH'>a&#13;\nb&#13;c\td</key>",
                "<key queryType='XPATH'>a&#13;\nb&#13;c\td</key>"}),
    [](const ::testing::TestParamInfo<KeyCase>& tested) { return tested.param.name; });

// The server parses the text of the credentials' CDATA section as XML: user name and password
// must come back from that parse unchanged, and a "]]>" in them must not end the section.
TEST(QXXmlConverterTest, CredentialsSurviveTheServersParseOfTheCdataText) {
  // The cases cover ']]>' inside a value, bare markup characters, text that already looks like
  // entities, quotes and a space, and a 70000-character password.
  const std::vector<std::pair<std::string, std::string>> credentials = {
      {"a]]><x/>", "p]]>]]>q"},
      {"jo&e", "p&ss<word>"},
      {"&amp;", "&lt;;"},
      {"x\"'y z", std::string(70000, 'w')}};
  TXmlConverter converter;
  for (const auto& [user, password] : credentials) {
    SCOPED_TRACE(user);
    TConnectQos qos(user, password);
    const std::string xml = converter.ConnectQosToXml(qos);

    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(xml.c_str())) << xml;
    const pugi::xml_node security = document.document_element().child("securityService");
    std::string text;
    // A ']]>' in the credentials forces the text into several CDATA sections. Each child must be
    // CDATA, and joining their values gives the full text the server would see.
    for (const pugi::xml_node part : security.children()) {
      EXPECT_EQ(pugi::node_cdata, part.type()) << xml;
      text += part.value();
    }
    // An <x/> child of qos would mean the ']]>' in the user name ended the section early.
    EXPECT_FALSE(document.document_element().child("x")) << xml;

    pugi::xml_document inner;
    // The CDATA text holds two sibling elements, user and passwd, so it is wrapped in one root
    // before the second parse; that parse undoes escapes, so '&amp;' must arrive written as
    // '&amp;amp;'.
    ASSERT_TRUE(inner.load_string(("<c>" + text + "</c>").c_str())) << text;
    EXPECT_EQ(user, inner.child("c").child("user").text().get());
    EXPECT_EQ(password, inner.child("c").child("passwd").text().get());
  }
}

TEST(QXXmlConverterTest, ParsesConnectReturnQos) {
  TXmlConverter converter;
  auto qos = converter.ParseConnectReturnQos(
      "<qos><securityService type='htpasswd'/><session name='/node/x/client/joe/1' "
      "sessionId='sessionId:127.0.0.1-1'/><reconnected>true</reconnected></qos>");
  EXPECT_EQ("sessionId:127.0.0.1-1", qos->GetSessionId());
  EXPECT_TRUE(qos->GetReconnected());

  // Only the text true counts as reconnected, so yes gives false; with no session child the
  // session id stays empty.
  auto other = converter.ParseConnectReturnQos("<qos><reconnected>yes</reconnected></qos>");
  EXPECT_EQ("", other->GetSessionId());
  EXPECT_FALSE(other->GetReconnected());
}

TEST(QXXmlConverterTest, ParsesSubscriptionIdsOfSubscribeAndUnSubscribeAnswers) {
  TXmlConverter converter;
  const std::string xml = "<qos><subscribe id='__subId:3'/><subscribe id='second'/></qos>";
  // With two subscribe elements, both parse methods take the first one's id.
  EXPECT_EQ("__subId:3", converter.ParseSubscribeReturnQos(xml)->GetSubscriptionId());
  EXPECT_EQ("__subId:3", converter.ParseUnSubscribeReturnQos(xml)->GetSubscriptionId());
}

TEST(QXXmlConverterTest, ParsesPublishReturnTimestampDroppingTheFraction) {
  TXmlConverter converter;
  // 1.5 s after 1970-01-01: Unix second 1.
  auto qos = converter.ParsePublishReturnQos(
      "<qos><key oid='t'/><rcvTimestamp nanos='1500000000'/></qos>");
  // The result counts days: the base 25569.0 that a nanos value of 0 maps to, plus whole seconds
  // over 86400. 1500000000 nanos is 1.5 s, and the fraction is cut off, giving 25569 + 1/86400.
  EXPECT_DOUBLE_EQ(25569.0 + 1.0 / 86400.0, qos->GetRcvTimestamp());

  qos = converter.ParsePublishReturnQos("<qos><rcvTimestamp nanos='1797318000999999999'/></qos>");
  // 1797318000999999999 nanos is nearly 1797318001 s, yet the fraction is dropped and 1797318000 s
  // is used; the value needs 64-bit parsing.
  EXPECT_DOUBLE_EQ(25569.0 + 1797318000.0 / 86400.0, qos->GetRcvTimestamp());

  // A present but unreadable value counts as 0 nanos: the Unix epoch, not "no time".
  qos = converter.ParsePublishReturnQos("<qos><rcvTimestamp nanos='soon'/></qos>");
  EXPECT_DOUBLE_EQ(25569.0, qos->GetRcvTimestamp());
}

TEST(QXXmlConverterTest, ParsesUpdateQos) {
  TXmlConverter converter;
  auto qos = converter.ParseUpdateQos(
      "<qos><sender>/node/heron/client/joe/-2</sender><priority>9</priority>"
      "<expiration lifeTime='129595811' forceDestroy='true'/>"
      "<rcvTimestamp nanos='2000000000'>2</rcvTimestamp></qos>");
  EXPECT_EQ("/node/heron/client/joe/-2", qos->GetSender());
  EXPECT_EQ(9, qos->GetPriority());
  EXPECT_EQ(129595811, qos->GetLifeTime());
  EXPECT_TRUE(qos->GetForceDestroy());
  // 2000000000 nanos is 2 s, giving 25569 + 2/86400.
  EXPECT_DOUBLE_EQ(25569.0 + 2.0 / 86400.0, qos->GetRcvTimestamp());
}

// An answer in which the fields the parsers look for are missing or unreadable.
struct MissingCase {
  const char* name;
  std::string xml;
};

void PrintTo(const MissingCase& c, std::ostream* os) {
  *os << c.name;
}

class QXXmlConverterMissingTest : public ::testing::TestWithParam<MissingCase> {};

// Children that are absent or unreadable leave every parsed field at its initial value.
TEST_P(QXXmlConverterMissingTest, ParsersKeepDefaults) {
  TXmlConverter converter;
  const std::string& xml = GetParam().xml;

  auto connect = converter.ParseConnectReturnQos(xml);
  EXPECT_EQ("", connect->GetSessionId());
  EXPECT_FALSE(connect->GetReconnected());
  // An absent rcvTimestamp gives 0.0, unlike an unreadable one, which gives the base 25569.0.
  EXPECT_EQ(0.0, converter.ParsePublishReturnQos(xml)->GetRcvTimestamp());
  EXPECT_EQ("", converter.ParseSubscribeReturnQos(xml)->GetSubscriptionId());
  EXPECT_EQ("", converter.ParseUnSubscribeReturnQos(xml)->GetSubscriptionId());
  auto update = converter.ParseUpdateQos(xml);
  EXPECT_EQ("", update->GetSender());
  // The update priority starts at 5 and stays 5 whenever no readable priority in range is found.
  EXPECT_EQ(5, update->GetPriority());
  EXPECT_EQ(0, update->GetLifeTime());
  EXPECT_FALSE(update->GetForceDestroy());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, QXXmlConverterMissingTest,
    ::testing::Values(MissingCase{"BareRoot", "<qos/>"},
                      MissingCase{
                          "OnlyGrandchildren",
                          "<qos><x><session sessionId='s'/><sender>s</sender>"
                          "<subscribe id='i'/><rcvTimestamp nanos='5000000000'/></x></qos>"},
                      MissingCase{"UnreadableNumbers",
                                  "<qos><priority>high</priority><expiration lifeTime='long'/>"
                                  "</qos>"},
                      MissingCase{"PriorityOutOfByteRange", "<qos><priority>300</priority></qos>"}),
    [](const ::testing::TestParamInfo<MissingCase>& tested) { return tested.param.name; });

TEST(QXXmlConverterTest, TextThatIsNotXmlRaisesTheParseError) {
  TXmlConverter converter;
  // The inputs are empty text, an unclosed root, plain text and mismatched tags; each must throw
  // from both parsers rather than yield defaults.
  for (const std::string xml : {"", "<qos>", "not xml", "<qos><a></b></qos>"}) {
    SCOPED_TRACE(xml);
    EXPECT_THROW(converter.ParseConnectReturnQos(xml), EXmlParseError);
    EXPECT_THROW(converter.ParseUpdateQos(xml), EXmlParseError);
  }
  // The converter stays usable after a failed parse.
  EXPECT_EQ("s",
            converter.ParseConnectReturnQos("<qos><session sessionId='s'/></qos>")->GetSessionId());
}

}  // namespace
}  // namespace velquon::xb
