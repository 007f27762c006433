// The SQS adapter against the in-memory queue service over HTTPS on 127.0.0.1, and against a
// server that answers whatever a test prepares.

#include "adapters/LumbraSQSAdapter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/sqs/FakeSqsServer.h"
#include "platform/HttpsClient.h"
#include "platform/MemTable.h"
#include "support/Exceptions.h"
#include "support/https/HttpsTestServer.h"
#include "support/https/TestCertificates.h"
#include "support/net/LoopbackListener.h"

namespace velquon::adapters {
namespace {

using testsupport::MessageOf;

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Hex form of the MD5 digest through OpenSSL's one-shot EVP_Digest: each digest byte becomes two
// lowercase digits, so the 16-byte MD5 gives 32 characters. pair holds two digits plus the
// terminator snprintf writes. Tests compare this with what the fake stored and with what a browse
// shows.
std::string Md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

// The names of the listed queues in list order, for ElementsAre checks; the tests below expect
// these names to be the queue URLs.
std::vector<std::string> Names(const TQueueList& queues) {
  std::vector<std::string> names;
  for (const auto& q : queues) names.push_back(q->GetName());
  return names;
}

// Rows of a table, each as its field values.
std::vector<std::vector<std::string>> Rows(const platform::TMemTable& table) {
  // One vector of field values per record, in field order, so a table can be compared whole,
  // values included, before and after a failed browse.
  std::vector<std::vector<std::string>> rows(table.RecordCount());
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t f = 0; f < table.Fields().size(); ++f) rows[r].push_back(table.Value(r, f));
  }
  return rows;
}

// Starts from the adapter's own SQS HTTPS defaults and replaces only the CA file, so the client
// accepts the test server's certificate while every other option stays as it is in use.
platform::HttpsOptions TrustingOptions(const std::string& caFile) {
  platform::HttpsOptions options = sqs::SqsHttpsOptions();
  options.CaFile = caFile;
  return options;
}

// Starts the fake service and builds the two clients that adapters share: the queue-service client
// points at the fake's endpoint, and the message-queue client starts with an empty endpoint that
// the adapter sets to a queue's URL before each queue request. TearDown stops the fake after every
// test.
class LumbraSQSAdapterTest : public ::testing::Test {
 protected:
  // Order matters here: the fake must be started before its endpoint and CA file are read, and
  // both clients must be in m_services before MakeSqs hands them to CreateAdapter.
  void SetUp() override {
    m_fake.Start();
    const platform::HttpsOptions options = TrustingOptions(m_fake.CaFile());
    m_services.QueueService =
        std::make_shared<sqs::QueueServicePortType>(m_fake.Endpoint(), options);
    m_services.MessageQueue = std::make_shared<sqs::MessageQueuePortType>("", options);
    m_adapter = MakeSqs(m_fake.Settings().AccessKeyId, m_fake.Settings().SecretKey);
  }
  void TearDown() override { m_fake.Stop(); }

  // Built the way the window builds it: through CreateAdapter with the shared clients.
  std::shared_ptr<TLumbraSQSAdapter> MakeSqs(const std::string& keyId, const std::string& key) {
    // The URL set here is not where requests go; every request goes out through the shared
    // clients, whose endpoints come from the fake. EXPECT_NE only records a failure, so a null
    // adapter is still returned to the caller.
    auto conn = NewConnection();
    conn->SetConnectionType("SQS");
    conn->SetUrl("https://queue.example/");
    conn->SetUsername(keyId);
    conn->SetPassword(key);
    CreateAdapter(*conn, m_services);
    auto adapter = std::dynamic_pointer_cast<TLumbraSQSAdapter>(conn->GetAdapter());
    EXPECT_NE(nullptr, adapter);
    return adapter;
  }

  // A queue named by the fake's URL for the given name, which is the form the adapter lists and
  // sends to.
  std::shared_ptr<IQueue> Queue(const std::string& name) {
    return std::make_shared<TQueue>(m_fake.QueueUrl(name));
  }

  // The SOAPAction header of every request the fake recorded, in arrival order, with its
  // surrounding quotes kept.
  std::vector<std::string> SoapActions() {
    std::vector<std::string> actions;
    for (const auto& r : m_fake.Requests()) actions.push_back(r.SoapAction);
    return actions;
  }

  test::FakeSqsServer m_fake;
  TAdapterServices m_services;
  std::shared_ptr<TLumbraSQSAdapter> m_adapter;
};

// None of these calls needs the service: they return fixed text or do nothing, and the fake must
// have seen no request. Auth carries the key id that MakeSqs passed in.
TEST_F(LumbraSQSAdapterTest, OffersOnlyQueueOperations) {
  EXPECT_EQ("Amazon Simple Queue Service", m_adapter->GetDisplayName());
  EXPECT_EQ("No help available for Amazon Simple Queue Service", m_adapter->GetHelp());
  EXPECT_EQ("", m_adapter->GetVersion());
  EXPECT_EQ("", m_adapter->ExecuteCommand("list"));
  auto queue = Queue("q");
  m_adapter->ReadQueueInfo(queue);
  EXPECT_EQ("", queue->GetInfo());
  m_adapter->Disconnect();
  EXPECT_THAT(m_fake.Requests(), IsEmpty());
  EXPECT_EQ(m_fake.Settings().AccessKeyId, m_adapter->Auth().AWSAccessKeyId);
}

// Only a key id made up entirely of blanks or control characters is refused; a placeholder text
// and an id with spaces around it both pass. SetUsername stores the id unchanged, so " AKID "
// keeps its spaces.
TEST_F(LumbraSQSAdapterTest, ConnectRefusesOnlyABlankKeyId) {
  const struct {
    const char* keyId;
    bool refused;
  } cases[] = {{"", true},
               {" ", true},
               {"\t\r\n \x01", true},
               {"(Your AWSAccessKeyId)", false},
               {" AKID ", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyId);
    m_adapter->SetUsername(c.keyId);
    EXPECT_EQ(c.keyId, m_adapter->Auth().AWSAccessKeyId);
    EXPECT_EQ(c.refused ? "AWS Registration Key is missing." : "<no exception>",
              MessageOf([&] { m_adapter->Connect(); }));
  }
  // Connect only checks the key id locally, so no case, refused or not, reaches the fake.
  EXPECT_THAT(m_fake.Requests(), IsEmpty());  // connecting sends nothing
}

// Each Refresh sends one ListQueues, including the first one on an empty service, and replaces the
// list with the queue URLs in the order the fake created them, which is not sorted order ("orders"
// comes before "audit"). This adapter never fills the client, topic or server-info lists.
TEST_F(LumbraSQSAdapterTest, RefreshListsTheQueueUrlsInOrder) {
  m_adapter->Refresh();
  EXPECT_THAT(m_adapter->GetQueues(), IsEmpty());
  for (const char* name : {"orders", "audit", "zeta"}) m_fake.AddQueue(name);
  m_adapter->Refresh();
  EXPECT_THAT(
      Names(m_adapter->GetQueues()),
      ElementsAre(m_fake.QueueUrl("orders"), m_fake.QueueUrl("audit"), m_fake.QueueUrl("zeta")));
  m_adapter->Refresh();  // replaces, does not append
  EXPECT_EQ(3u, m_adapter->GetQueues().size());
  EXPECT_THAT(m_adapter->GetClients(), IsEmpty());
  EXPECT_THAT(m_adapter->GetTopics(), IsEmpty());
  EXPECT_THAT(m_adapter->GetServerInfo(), IsEmpty());
  EXPECT_THAT(SoapActions(), ElementsAre("\"ListQueues\"", "\"ListQueues\"", "\"ListQueues\""));
}

// CreateQueue does not touch the local list, and DeleteQueue does not shrink it either; only
// Refresh rebuilds it. The four requests are two creates, one list and one delete. A create goes
// to "/" on the queue-service client, while the delete goes to the queue's own path,
// /account/orders.
TEST_F(LumbraSQSAdapterTest, CreateAndDeleteQueues) {
  m_adapter->CreateQueue("orders");
  m_adapter->CreateQueue("audit");
  EXPECT_THAT(m_fake.QueueNames(), ElementsAre("orders", "audit"));
  EXPECT_THAT(m_adapter->GetQueues(), IsEmpty());  // listed by the next Refresh only
  m_adapter->Refresh();
  ASSERT_EQ(2u, m_adapter->GetQueues().size());

  m_adapter->DeleteQueue(m_adapter->GetQueues()[0]);
  EXPECT_THAT(m_fake.QueueNames(), ElementsAre("audit"));
  EXPECT_EQ(2u, m_adapter->GetQueues().size());
  const auto requests = m_fake.Requests();
  ASSERT_EQ(4u, requests.size());
  EXPECT_EQ("/", requests[0].Path);
  EXPECT_EQ("\"CreateQueue\"", requests[0].SoapAction);
  // The queue-service request carries the default visibility time-out 0.
  EXPECT_THAT(requests[0].Body, HasSubstr("DefaultVisibilityTimeout>0<"));
  EXPECT_EQ("/" + m_fake.Settings().Account + "/orders", requests[3].Path);
  EXPECT_EQ("\"DeleteQueue\"", requests[3].SoapAction);
}

// Bodies with CRLF line ends, XML markup, an escaped entity, a CDATA end marker and non-ASCII
// bytes must arrive byte for byte. The stored MD5 must match the digest of the original bytes,
// which shows no escaping altered the body on its way.
TEST_F(LumbraSQSAdapterTest, SendsBodiesUnchanged) {
  m_fake.AddQueue("q");
  const std::vector<std::string> bodies = {"one", "a\r\nb\r\n", "<x a=\"1\">&amp; ]]>",
                                           "\xc3\xa4\xe2\x82\xac"};
  for (const auto& body : bodies) m_adapter->SendMessage(Queue("q"), body);
  const auto stored = m_fake.Messages("q");
  ASSERT_EQ(bodies.size(), stored.size());
  for (size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bodies[i], stored[i].Body);
    EXPECT_EQ(Md5Hex(bodies[i]), stored[i].Md5);
  }
}

// A list with a body the service cannot carry sends nothing, not the messages before it.
TEST_F(LumbraSQSAdapterTest, SendMessagesChecksEveryBodyFirst) {
  m_fake.AddQueue("q");
  TBrokerMessage good;
  good.Body = "fine";
  TBrokerMessage binary;
  // An embedded NUL byte; the length 3 is given explicitly because the char* constructor would
  // stop at the NUL.
  binary.Body = std::string("a\0b", 3);
  // The good record comes first in the list, so an empty queue afterwards shows that the whole
  // list is checked before any request is sent.
  EXPECT_THROW(m_adapter->SendMessages(m_fake.QueueUrl("q"), {good, binary}, {}, {}),
               platform::Exception);
  EXPECT_TRUE(m_fake.Messages("q").empty());
}

// Twelve messages are sent, but one receive returns at most ten, and the rows follow the fake's
// stored order. The browse defines four fields: ID (25), Body (200), Handle (25) and MD5 (50).
// Values longer than their field are cut to its size.
TEST_F(LumbraSQSAdapterTest, BrowseShowsUpToTenMessagesAndLeavesThem) {
  m_fake.AddQueue("q");
  std::vector<std::string> bodies;
  for (int i = 0; i < 12; ++i) bodies.push_back("message " + std::to_string(i));
  // 150 + 100 = 250 characters; the 200-character Body field shows the 150 x's followed by the
  // first 50 y's.
  bodies[1] = std::string(150, 'x') + std::string(100, 'y');  // longer than the Body field
  for (const auto& body : bodies) m_adapter->SendMessage(Queue("q"), body);

  platform::TMemTable table;
  // The second pass must show the same ten rows again. This works because the receive uses a
  // visibility time-out of 0, so the messages are receivable again at once and none are deleted.
  for (int pass = 0; pass < 2; ++pass) {  // a second browse replaces the rows
    SCOPED_TRACE(pass);
    m_adapter->BrowseQueue(Queue("q"), table);
    ASSERT_TRUE(table.Active());
    ASSERT_EQ(4u, table.Fields().size());
    const struct {
      const char* name;
      size_t size;
      int width;
    } fields[] = {{"ID", 25, 10}, {"Body", 200, 50}, {"Handle", 25, 15}, {"MD5", 50, 15}};
    for (size_t f = 0; f < 4; ++f) {
      EXPECT_EQ(fields[f].name, table.Fields()[f].Name);
      EXPECT_EQ(fields[f].size, table.Fields()[f].Size);
      EXPECT_EQ(fields[f].width, table.Fields()[f].DisplayWidth);
    }
    const auto stored = m_fake.Messages("q");
    ASSERT_EQ(12u, stored.size());  // nothing deleted
    ASSERT_EQ(10u, table.RecordCount());
    for (size_t r = 0; r < 10; ++r) {
      SCOPED_TRACE(r);
      // IDs and receipt handles are cut to the 25 characters of their fields, while the 32-digit
      // MD5 fits its 50-character field whole.
      EXPECT_EQ(stored[r].MessageId.substr(0, 25), table.Value(r, 0));
      EXPECT_EQ(bodies[r].substr(0, 200), table.Value(r, 1));
      EXPECT_EQ(stored[r].ReceiptHandle.substr(0, 25), table.Value(r, 2));
      EXPECT_EQ(Md5Hex(bodies[r]), table.Value(r, 3));
    }
  }
  const auto requests = m_fake.Requests();
  // The last request is the second browse's receive; its body must ask for ten messages and for a
  // visibility time-out of 0.
  EXPECT_THAT(requests.back().Body, HasSubstr("MaxNumberOfMessages>10<"));
  EXPECT_THAT(requests.back().Body, HasSubstr("VisibilityTimeout>0<"));
}

// A browse drops the table's earlier fields and rows even when the queue is empty, leaving the
// four browse fields with no records, so the old "Content" field is gone and FieldIndex gives -1.
TEST_F(LumbraSQSAdapterTest, BrowseOfAnEmptyQueueRedefinesAnEmptyTable) {
  m_fake.AddQueue("q");
  platform::TMemTable table;
  table.AddField("Content", 10, 5);
  table.Open();
  table.Append();
  table.SetFieldValue("Content", "old");
  table.Post();
  m_adapter->BrowseQueue(Queue("q"), table);
  EXPECT_EQ(0u, table.RecordCount());
  EXPECT_EQ(4u, table.Fields().size());
  EXPECT_EQ(-1, table.FieldIndex("Content"));
}

// A browse of a queue the fake does not know throws the service's text. The table must stay open,
// with the same fields and the same row values as before, so the old rows stay until a receive
// succeeds.
TEST_F(LumbraSQSAdapterTest, FailedReceiveKeepsTheTable) {
  m_fake.AddQueue("q");
  m_adapter->SendMessage(Queue("q"), "kept");
  platform::TMemTable table;
  m_adapter->BrowseQueue(Queue("q"), table);
  const auto before = Rows(table);
  ASSERT_EQ(1u, before.size());

  EXPECT_EQ("The specified queue does not exist for this wsdl version.",
            MessageOf([&] { m_adapter->BrowseQueue(Queue("gone"), table); }));
  EXPECT_TRUE(table.Active());
  EXPECT_EQ(before, Rows(table));
  EXPECT_EQ(4u, table.Fields().size());
}

TEST_F(LumbraSQSAdapterTest, PlainHttpQueueUrlIsRequestedOverHttps) {
  m_fake.AddQueue("q");
  std::string url = m_fake.QueueUrl("q");
  ASSERT_THAT(url, StartsWith("https:"));
  // Replaces the six characters "https:" with "http:", giving the plain-HTTP form of the same URL.
  url.replace(0, 6, "http:");
  auto queue = std::make_shared<TQueue>(url);
  // The send still reaches the fake over TLS, because the adapter changes the scheme when it sets
  // the message-queue endpoint. The shared client's endpoint afterwards is the https URL, while
  // the TQueue keeps the http name it was given.
  m_adapter->SendMessage(queue, "over tls");
  EXPECT_EQ(m_fake.QueueUrl("q"), m_services.MessageQueue->Endpoint());
  ASSERT_EQ(1u, m_fake.Messages("q").size());
  platform::TMemTable table;
  m_adapter->BrowseQueue(queue, table);
  EXPECT_EQ(1u, table.RecordCount());
  EXPECT_EQ(url, queue->GetName());  // the queue keeps its name
}

TEST_F(LumbraSQSAdapterTest, SetQueueEndpointChangesTheFirstHttpOnly) {
  const struct {
    const char* url;
    const char* endpoint;
  } cases[] = {
      {"http://sqs.example/1/q", "https://sqs.example/1/q"},
      {"http://sqs.example/1/http:q", "https://sqs.example/1/http:q"},
      {"https://sqs.example/1/http:q", "https://sqs.example/1/http:q"},
      {"HTTP://sqs.example/1/q", "HTTP://sqs.example/1/q"},
      {"sqs.example/http://x/http:y", "sqs.example/https://x/http:y"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    m_adapter->SetQueueEndpoint(c.url);
    EXPECT_EQ(c.endpoint, m_services.MessageQueue->Endpoint());
  }
}

// Every refusal carries the fake's own text. A wrong secret gives a signature mismatch and leaves
// an empty list. The placeholder key id passes Connect's local check but is unknown to the
// service. An empty queue name is refused by the service, not by the adapter. Unknown queues give
// the service's text for create, delete and send alike.
TEST_F(LumbraSQSAdapterTest, RefusalsReachTheCallerWithTheServiceText) {
  m_fake.AddQueue("q");
  m_adapter->Refresh();
  ASSERT_EQ(1u, m_adapter->GetQueues().size());

  auto wrongKey = MakeSqs(m_fake.Settings().AccessKeyId, "not-the-key");
  EXPECT_THAT(MessageOf([&] { wrongKey->Refresh(); }),
              StartsWith("The request signature we calculated does not match"));
  EXPECT_THAT(wrongKey->GetQueues(), IsEmpty());

  auto placeholder = MakeSqs("(Your AWSAccessKeyId)", "(Your SecretAccessKey)");
  placeholder->Connect();
  EXPECT_EQ("The AWS Access Key Id you provided does not exist in our records.",
            MessageOf([&] { placeholder->Refresh(); }));

  EXPECT_EQ("Value () for parameter QueueName is invalid.",
            MessageOf([&] { m_adapter->CreateQueue(""); }));
  EXPECT_EQ("The specified queue does not exist for this wsdl version.",
            MessageOf([&] { m_adapter->DeleteQueue(Queue("gone")); }));
  EXPECT_EQ("The specified queue does not exist for this wsdl version.",
            MessageOf([&] { m_adapter->SendMessage(Queue("gone"), "x"); }));

  // A refused listing empties the list it was refilling.
  m_fake.SetClockOffset(std::chrono::hours(1));
  // With the fake's clock an hour ahead, the request counts as expired, and the list that held one
  // queue is now empty, not left as it was.
  EXPECT_THAT(MessageOf([&] { m_adapter->Refresh(); }), StartsWith("Request has expired."));
  EXPECT_THAT(m_adapter->GetQueues(), IsEmpty());
}

// Every adapter signs with its own key, although all send through the same two clients.
TEST_F(LumbraSQSAdapterTest, AdaptersShareTheClientsButNotTheirKeys) {
  // Both adapters use the same key id with different secrets. Because m_adapter still signs
  // correctly after the other adapter has used the shared clients, the signing state is kept per
  // adapter, not in the clients.
  m_fake.AddQueue("q");
  auto other = MakeSqs(m_fake.Settings().AccessKeyId, "other-key");
  m_adapter->Refresh();
  EXPECT_ANY_THROW(other->Refresh());
  m_adapter->SendMessage(Queue("q"), "still signed right");
  EXPECT_EQ(1u, m_fake.Messages("q").size());
  EXPECT_NE(m_adapter->Auth().Signature, other->Auth().Signature);
}

// Built with null clients: Connect still succeeds, because it checks only the key id, and every
// request then throws the same text. The failed browse never opens the table.
TEST(LumbraSQSAdapterWithoutClients, RequestsFailWithATextInsteadOfCrashing) {
  TLumbraSQSAdapter adapter(nullptr, nullptr);
  adapter.SetUsername("AKID");
  adapter.Connect();
  const std::string missing = "The Amazon SQS service client is not available.";
  EXPECT_EQ(missing, MessageOf([&] { adapter.Refresh(); }));
  EXPECT_EQ(missing, MessageOf([&] { adapter.CreateQueue("q"); }));
  auto queue = std::make_shared<TQueue>("https://127.0.0.1:1/1/q");
  EXPECT_EQ(missing, MessageOf([&] { adapter.DeleteQueue(queue); }));
  EXPECT_EQ(missing, MessageOf([&] { adapter.SendMessage(queue, "x"); }));
  platform::TMemTable table;
  EXPECT_EQ(missing, MessageOf([&] { adapter.BrowseQueue(queue, table); }));
  EXPECT_FALSE(table.Active());
}

// ---------------------------------------------------------------- answers the service never gives

const char kEnvelopeHead[] =
    R"(<?xml version="1.0"?><soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body>)";
const char kEnvelopeTail[] = "</soapenv:Body></soapenv:Envelope>";

// Wraps the given XML in a SOAP envelope and body.
std::string Envelope(const std::string& inner) {
  return kEnvelopeHead + inner + kEnvelopeTail;
}

// A ReceiveMessageResponse holding the given Message elements and a request id, inside an
// envelope.
std::string ReceiveAnswer(const std::string& messages) {
  return Envelope(
      R"(<ReceiveMessageResponse xmlns="http://queue.amazonaws.com/doc/2008-01-01/"><ReceiveMessageResult>)" +
      messages +
      "</ReceiveMessageResult><ResponseMetadata><RequestId>r</RequestId></ResponseMetadata>"
      "</ReceiveMessageResponse>");
}

// A well-formed answer with two complete messages. It is the good answer every bad-answer test
// starts from, and cut in half it becomes the truncated case.
const std::string kTwoMessages = ReceiveAnswer(
    "<Message><MessageId>m1</MessageId><ReceiptHandle>h1</ReceiptHandle>"
    "<MD5OfBody>d1</MD5OfBody><Body>b1</Body></Message>"
    "<Message><MessageId>m2</MessageId><ReceiptHandle>h2</ReceiptHandle>"
    "<MD5OfBody>d2</MD5OfBody><Body>b2</Body></Message>");

// One bad reply: name names the test instance, status and body are what the server answers, and
// error is the exact text the caller must get.
struct BadAnswer {
  const char* name;
  int status;
  std::string body;
  std::string error;  // the text the caller gets
};

// gtest prints a parameter through this overload, so failures show only the case name rather than
// the whole reply body.
void PrintTo(const BadAnswer& answer, std::ostream* os) {
  *os << answer.name;
}

// A local HTTPS server answers every request with m_reply. The mutex guards m_reply because the
// server's handler runs on its own thread while the test thread changes the reply through Answer.
// The adapter is built directly with a queue-service client at the server's base URL and an empty
// message-queue client.
class LumbraSQSAdapterBadAnswerTest : public ::testing::TestWithParam<BadAnswer> {
 protected:
  void SetUp() override {
    m_server = std::make_unique<test::HttpsTestServer>(m_certs.CertFile(), m_certs.KeyFile(),
                                                       [this](const test::HttpRequest&) {
                                                         std::lock_guard lock(m_mutex);
                                                         return m_reply;
                                                       });
    m_server->Start();
    const platform::HttpsOptions options = TrustingOptions(m_certs.CaFile());
    m_adapter = std::make_unique<TLumbraSQSAdapter>(
        std::make_shared<sqs::QueueServicePortType>(m_server->BaseUrl() + "/", options),
        std::make_shared<sqs::MessageQueuePortType>("", options));
    m_adapter->SetUsername("AKID");
    m_adapter->SetPassword("key");
  }
  void TearDown() override { m_server->Stop(); }

  // Sets the reply for all following requests, always with a text/xml content type.
  void Answer(int status, std::string body) {
    std::lock_guard lock(m_mutex);
    m_reply = {status, {{"Content-Type", "text/xml"}}, std::move(body)};
  }

  test::TestCertificates m_certs;
  std::mutex m_mutex;
  test::HttpReply m_reply;
  std::unique_ptr<test::HttpsTestServer> m_server;
  std::unique_ptr<TLumbraSQSAdapter> m_adapter;
};

// A good browse first fills two rows; then the bad reply makes the next browse throw the expected
// text while the rows stay unchanged. Because the server now gives the same bad reply to every
// request, refresh, send, delete and create must all throw too, and the refresh must leave the
// queue list empty.
TEST_P(LumbraSQSAdapterBadAnswerTest, ErrorTextReachesTheCallerAndTheTableStays) {
  const BadAnswer& bad = GetParam();
  auto queue = std::make_shared<TQueue>(m_server->BaseUrl() + "/1/q");
  platform::TMemTable table;
  Answer(200, kTwoMessages);
  m_adapter->BrowseQueue(queue, table);
  const auto before = Rows(table);
  ASSERT_EQ(2u, before.size());

  Answer(bad.status, bad.body);
  EXPECT_EQ(bad.error, MessageOf([&] { m_adapter->BrowseQueue(queue, table); }));
  EXPECT_EQ(before, Rows(table));
  EXPECT_TRUE(table.Active());
  // The other requests fail the same way, with a text and without effect.
  EXPECT_ANY_THROW(m_adapter->Refresh());
  EXPECT_THAT(m_adapter->GetQueues(), IsEmpty());
  EXPECT_ANY_THROW(m_adapter->SendMessage(queue, "x"));
  EXPECT_ANY_THROW(m_adapter->DeleteQueue(queue));
  EXPECT_ANY_THROW(m_adapter->CreateQueue("q"));
}

// The prefix of every malformed-answer error; the parser's or checker's own reason follows it.
const std::string kMalformed = "The service's answer is not a valid SOAP response: ";

// Cases: XML cut off mid-element, text that is not XML, an empty body, XML without a SOAP
// envelope, an envelope with the wrong response element, a message without a Body, and error
// statuses. A non-SOAP error page gives only the status. A SOAP fault gives its faultstring with
// the entities unescaped, whatever the status.
INSTANTIATE_TEST_SUITE_P(
    Answers, LumbraSQSAdapterBadAnswerTest,
    ::testing::Values(
        BadAnswer{"Truncated", 200, kTwoMessages.substr(0, kTwoMessages.size() / 2),
                  kMalformed + "Start-end tags mismatch"},
        BadAnswer{"NotXml", 200, "queue list: none", kMalformed + "No document element found"},
        BadAnswer{"Empty", 200, "", kMalformed + "No document element found"},
        BadAnswer{"NotSoap", 200, "<html><body>hello</body></html>",
                  kMalformed + "no SOAP envelope."},
        BadAnswer{
            "WrongResponse", 200,
            Envelope(
                R"(<SendMessageResponse xmlns="http://queue.amazonaws.com/doc/2008-01-01/"/>)"),
            kMalformed + "element ReceiveMessageResponse is missing."},
        BadAnswer{"MessageWithoutBody", 200,
                  ReceiveAnswer("<Message><MessageId>m</MessageId><ReceiptHandle>h</ReceiptHandle>"
                                "<MD5OfBody>d</MD5OfBody></Message>"),
                  kMalformed + "element Body is missing."},
        BadAnswer{"GatewayPage", 502, "<html><body>Bad Gateway</body></html>",
                  "The service answered with HTTP status 502."},
        BadAnswer{"NotFound", 404, "", "The service answered with HTTP status 404."},
        BadAnswer{"Fault", 500,
                  Envelope("<soapenv:Fault><faultcode>aws:Client.Throttled</faultcode>"
                           "<faultstring>Rate exceeded &lt;slow down&gt;</faultstring>"
                           "</soapenv:Fault>"),
                  "Rate exceeded <slow down>"}),
    [](const ::testing::TestParamInfo<BadAnswer>& answer) {
      // Test names are built from each case's name, so the names must be unique and usable as
      // identifiers.
      return std::string(answer.param.name);
    });

// ---------------------------------------------------------------- transport failures

TEST(LumbraSQSAdapterTransportTest, UntrustedCertificateIsRefused) {
  // A real fake service with one queue; the test expects it to receive nothing, because the
  // handshake fails before any request is sent.
  test::FakeSqsServer fake;
  fake.Start();
  fake.AddQueue("q");
  // The system store alone does not know the fake's authority.
  platform::HttpsOptions options = sqs::SqsHttpsOptions();
  // With no CA file, the client has only the system store, which does not hold the fake's
  // authority.
  options.CaFile.clear();
  TLumbraSQSAdapter adapter(std::make_shared<sqs::QueueServicePortType>(fake.Endpoint(), options),
                            std::make_shared<sqs::MessageQueuePortType>("", options));
  adapter.SetUsername(fake.Settings().AccessKeyId);
  adapter.SetPassword(fake.Settings().SecretKey);
  // Refresh, send and browse all fail at the handshake, and the error text mentions the
  // certificate. No request is recorded, nothing is stored, and the browse never opens the table.
  EXPECT_THAT(MessageOf([&] { adapter.Refresh(); }), HasSubstr("certificate"));
  platform::TMemTable table;
  auto queue = std::make_shared<TQueue>(fake.QueueUrl("q"));
  EXPECT_THAT(MessageOf([&] { adapter.SendMessage(queue, "x"); }), HasSubstr("certificate"));
  EXPECT_THAT(MessageOf([&] { adapter.BrowseQueue(queue, table); }), HasSubstr("certificate"));
  EXPECT_FALSE(table.Active());
  EXPECT_THAT(fake.Requests(), IsEmpty());
  EXPECT_THAT(fake.Messages("q"), IsEmpty());
}

// A listening socket that nobody accepts from: the TLS handshake never gets an answer.
class SilentListener {
 public:
  // The HTTPS URL of the listening port, ending in "/", for use as a queue-service endpoint.
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(m_listener.Port()) + "/"; }

 private:
  // The port stays open for as long as this object lives.
  test::TLoopbackListener m_listener;
};

// With a total time-out of 1000 ms, the refresh against a server that never answers must fail with
// a time-out text ("imed out" matches both "Timed out" and "timed out"). The 800 ms to 5 s window
// allows for scheduling slack, while still showing that the wait neither ends early nor runs far
// past the time-out.
TEST(LumbraSQSAdapterTransportTest, SilentServerEndsWithTheTimeOut) {
  SilentListener silent;
  platform::HttpsOptions options = sqs::SqsHttpsOptions();
  options.TotalTimeoutMs = 1000;
  TLumbraSQSAdapter adapter(std::make_shared<sqs::QueueServicePortType>(silent.Url(), options),
                            std::make_shared<sqs::MessageQueuePortType>("", options));
  adapter.SetUsername("AKID");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(MessageOf([&] { adapter.Refresh(); }), HasSubstr("imed out"));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(800));
  EXPECT_LE(took, std::chrono::seconds(5));
}

TEST(LumbraSQSAdapterTransportTest, RefusedConnectionGivesTheTransportText) {
  std::string url;
  {
    // The listener is destroyed at the end of this block, so connecting to its port is refused.
    SilentListener closed;  // a port that was free a moment ago
    url = closed.Url();
  }
  // Both clients use default options; the connection fails before TLS, so no CA file is needed.
  TLumbraSQSAdapter adapter(std::make_shared<sqs::QueueServicePortType>(url),
                            std::make_shared<sqs::MessageQueuePortType>());
  adapter.SetUsername("AKID");
  EXPECT_ANY_THROW(adapter.Refresh());
  platform::TMemTable table;
  EXPECT_NE("",
            MessageOf([&] { adapter.BrowseQueue(std::make_shared<TQueue>(url + "1/q"), table); }));
  EXPECT_FALSE(table.Active());
}

}  // namespace
}  // namespace velquon::adapters
