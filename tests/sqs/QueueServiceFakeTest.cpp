/*
 * Runs the queue-service and per-queue clients end to end against an in-process fake SQS server
 * that the clients reach over HTTPS, trusting the fake's CA file. Before each call the fixture
 * sets the global CurrentOperation, points the queue client at the named queue's URL when needed,
 * and then signs with PrepareHeaders. That order matters because the signature covers the
 * operation. Tests compare what the clients return with what the fake recorded, such as stored
 * messages, received requests and connection counts. They also check local refusals, service
 * faults, clock skew and how http versus https queue URLs are handled.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/sqs/FakeSqsServer.h"
#include "sqs/QXAWSFunc.h"
#include "sqs/QXSqsBody.h"
#include "sqs/QueueService.h"
#include "support/Exceptions.h"

namespace velquon::sqs {
namespace {

using testsupport::MessageOf;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The client against the in-memory service, signing every request as the adapter does.
class QueueServiceFakeTest : public ::testing::Test {
 protected:
  // The fake is started before its endpoint, CA file and credentials are handed to the clients and
  // the auth header.
  void SetUp() override {
    m_fake.Start();
    platform::HttpsOptions options = SqsHttpsOptions();
    options.CaFile = m_fake.CaFile();
    m_service = std::make_unique<QueueServicePortType>(m_fake.Endpoint(), options);
    // The queue client starts with an empty endpoint; Queue() sets it to a named queue's URL
    // before each use.
    m_queue = std::make_unique<MessageQueuePortType>("", options);
    m_auth.AWSAccessKeyId = m_fake.Settings().AccessKeyId;
    m_key = m_fake.Settings().SecretKey;
  }
  void TearDown() override { m_fake.Stop(); }

  // Sets the operation before signing, since PrepareHeaders signs for CurrentOperation; the
  // prepared headers serve one request, so every call goes through here or Queue() again.
  QueueServicePortType& Service(const std::string& operation) {
    CurrentOperation = operation;
    PrepareHeaders(*m_service, m_auth, m_key);
    return *m_service;
  }
  // The endpoint is set before signing, so each call can target a different queue with fresh
  // headers.
  MessageQueuePortType& Queue(const std::string& operation, const std::string& name) {
    CurrentOperation = operation;
    m_queue->SetEndpoint(m_fake.QueueUrl(name));
    PrepareHeaders(*m_queue, m_auth, m_key);
    return *m_queue;
  }

  test::FakeSqsServer m_fake;
  std::unique_ptr<QueueServicePortType> m_service;
  std::unique_ptr<MessageQueuePortType> m_queue;
  // Tests change m_auth and m_key to provoke refusals and restore them afterwards, so each check
  // isolates one cause.
  TAuth m_auth;
  std::string m_key;
};

TEST_F(QueueServiceFakeTest, CreateListSendReceiveDelete) {
  // A freshly started fake has no queues.
  EXPECT_TRUE(Service("ListQueues").ListQueues("").ListQueuesResult.empty());

  // A default visibility of 0 is sent explicitly, while nullopt for "beta" leaves the element out;
  // both must be accepted.
  const CreateQueueResponse created = Service("CreateQueue").CreateQueue("alpha", 0);
  EXPECT_EQ(m_fake.QueueUrl("alpha"), created.CreateQueueResult.QueueUrl);
  EXPECT_FALSE(created.ResponseMetadata.RequestId.empty());
  Service("CreateQueue").CreateQueue("beta", std::nullopt);
  // ElementsAre also checks order: queues are listed in creation order, and the prefix "b" keeps
  // only "beta".
  EXPECT_THAT(Service("ListQueues").ListQueues("").ListQueuesResult,
              ElementsAre(m_fake.QueueUrl("alpha"), m_fake.QueueUrl("beta")));
  EXPECT_THAT(Service("ListQueues").ListQueues("b").ListQueuesResult,
              ElementsAre(m_fake.QueueUrl("beta")));

  // The bodies cover mixed CR/LF line ends, leading and trailing blanks, XML markup and entity
  // text, and non-ASCII bytes, all of which must arrive byte for byte.
  const std::vector<std::string> bodies = {"plain", "cr\rlf\ncrlf\r\nend", "  spaced  ",
                                           "<xml attr=\"1\"> & ]]> &#13;", "\xc3\xa4\xe2\x82\xac"};
  std::vector<std::string> md5s;
  for (const std::string& body : bodies) {
    const SendMessageResponse sent = Queue("SendMessage", "alpha").SendMessage({body});
    EXPECT_FALSE(sent.SendMessageResult.MessageId.empty());
    md5s.push_back(sent.SendMessageResult.MD5OfMessageBody);
  }
  // The test checks the fake's stored copy, not only the round trip, so a client that alters
  // bodies on send and undoes it on receive would still fail here.
  const auto stored = m_fake.Messages("alpha");
  ASSERT_EQ(bodies.size(), stored.size());
  for (size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bodies[i], stored[i].Body);  // arrived unchanged, CR included
    EXPECT_EQ(stored[i].Md5, md5s[i]);
  }

  // With visibility 0 the same messages come back on every receive.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    const auto received =
        Queue("ReceiveMessage", "alpha").ReceiveMessage({10, 0}).ReceiveMessageResult;
    ASSERT_EQ(bodies.size(), received.size());
    for (size_t i = 0; i < bodies.size(); ++i) {
      EXPECT_EQ(bodies[i], received[i].Body);
      EXPECT_EQ(md5s[i], received[i].MD5OfBody);
      EXPECT_EQ(stored[i].MessageId, received[i].MessageId);
      EXPECT_FALSE(received[i].ReceiptHandle.empty());
    }
  }
  // MaxNumberOfMessages 2 caps the result at 2 of the 5 stored messages.
  EXPECT_EQ(2u,
            Queue("ReceiveMessage", "alpha").ReceiveMessage({2, 0}).ReceiveMessageResult.size());
  EXPECT_TRUE(Queue("ReceiveMessage", "beta").ReceiveMessage({10, 0}).ReceiveMessageResult.empty());

  // Only "alpha" is deleted; "beta" must remain listed.
  Queue("DeleteQueue", "alpha").DeleteQueue({});
  EXPECT_THAT(Service("ListQueues").ListQueues("").ListQueuesResult,
              ElementsAre(m_fake.QueueUrl("beta")));
}

// Eight requests go through two clients, and each client opens one connection. Calling SetEndpoint
// four times with the same URL in Queue() does not force a reconnect.
TEST_F(QueueServiceFakeTest, ConsecutiveRequestsShareOneConnection) {
  m_fake.AddQueue("alpha");
  for (int i = 0; i < 4; ++i) Service("ListQueues").ListQueues("");
  for (int i = 0; i < 4; ++i) Queue("SendMessage", "alpha").SendMessage({"m"});
  EXPECT_EQ(m_service->ConnectionsOpened(), 1);
  EXPECT_EQ(m_queue->ConnectionsOpened(), 1);
}

// A NUL would cut the body at the NUL and the rest be lost; other characters XML 1.0 forbids
// would make the request malformed. Both are refused before anything is sent.
TEST_F(QueueServiceFakeTest, BodiesXmlCannotCarryAreRefusedBeforeSending) {
  m_fake.AddQueue("alpha");
  // The request count is taken first to prove that refused bodies never reach the fake.
  const size_t before = m_fake.Requests().size();
  // The NUL case needs the explicit length 8, because construction from a plain C string would
  // stop at the NUL. "cut" is 3 bytes, so the NUL sits at byte 3.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string("cut\0here", 8), "NUL character (at byte 3)"},
      {"bell\x07", "U+0007"},
      {"\xEF\xBF\xBE", "U+FFFE"},
      {"\xED\xA0\x80", "not valid UTF-8"},
      {"\xC0\x80", "not valid UTF-8"},
      {"\xFF", "not valid UTF-8"}};
  for (const auto& [body, why] : cases) {
    try {
      Queue("SendMessage", "alpha").SendMessage({body});
      // Reached only if SendMessage did not throw.
      ADD_FAILURE() << "sent: " << body;
    } catch (const EMessageBodyRefused& e) {
      EXPECT_THAT(e.Message(), HasSubstr(why));
      EXPECT_THAT(e.Message(), HasSubstr("not sent"));
    }
  }
  // No request was recorded and no message was stored, so every case was refused locally.
  EXPECT_EQ(m_fake.Requests().size(), before);
  EXPECT_TRUE(m_fake.Messages("alpha").empty());
  // Tab, LF, CR and characters beyond U+FFFF pass.
  Queue("SendMessage", "alpha").SendMessage({"\t\n\r \xF0\x9F\x98\x80 \xEE\x80\x80"});
  // Only the one acceptable body from the line above was stored.
  EXPECT_EQ(m_fake.Messages("alpha").size(), 1u);
}

// The service client posts to "/", and the queue client posts to its queue URL's path. SOAPAction
// carries the operation name in double quotes.
TEST_F(QueueServiceFakeTest, RequestsCarryTheirOperationAsSoapAction) {
  m_fake.AddQueue("q");
  Service("ListQueues").ListQueues("");
  Queue("SendMessage", "q").SendMessage({"x"});
  const auto requests = m_fake.Requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ("/", requests[0].Path);
  EXPECT_EQ("\"ListQueues\"", requests[0].SoapAction);
  EXPECT_EQ("/123456789012/q", requests[1].Path);
  EXPECT_EQ("\"SendMessage\"", requests[1].SoapAction);
  EXPECT_EQ("text/xml; charset=utf-8", requests[1].ContentType);
}

TEST_F(QueueServiceFakeTest, RefusalsReachTheCallerAsFaultText) {
  m_fake.AddQueue("q");
  EXPECT_EQ("The specified queue does not exist for this wsdl version.",
            MessageOf<ESoapFault>([&] { Queue("SendMessage", "nope").SendMessage({"x"}); }));
  EXPECT_EQ("The specified queue does not exist for this wsdl version.",
            MessageOf<ESoapFault>([&] { Queue("DeleteQueue", "nope").DeleteQueue({}); }));
  EXPECT_THAT(MessageOf<ESoapFault>([&] { Service("CreateQueue").CreateQueue("bad name!", 0); }),
              HasSubstr("QueueName is invalid"));

  // A wrong secret yields a signature mismatch; the real key is restored before the next case.
  m_key = "wrong-secret";
  EXPECT_THAT(MessageOf<ESoapFault>([&] { Service("ListQueues").ListQueues(""); }),
              StartsWith("The request signature we calculated does not match"));
  m_key = m_fake.Settings().SecretKey;

  // An unknown access key id is refused before the signature is considered.
  m_auth.AWSAccessKeyId = "(Your AWSAccessKeyId)";
  EXPECT_EQ("The AWS Access Key Id you provided does not exist in our records.",
            MessageOf<ESoapFault>([&] { Service("ListQueues").ListQueues(""); }));
  m_auth.AWSAccessKeyId = m_fake.Settings().AccessKeyId;

  // The signature covers the operation: one prepared for another operation is refused.
  CurrentOperation = "ListQueues";
  m_queue->SetEndpoint(m_fake.QueueUrl("q"));
  PrepareHeaders(*m_queue, m_auth, m_key);
  // Headers signed for ListQueues are sent with SendMessage, and the service refuses them.
  EXPECT_THAT(MessageOf<ESoapFault>([&] { m_queue->SendMessage({"x"}); }), HasSubstr("signature"));

  // Unsigned.
  EXPECT_EQ("Request must contain AWSAccessKeyId or X.509 certificate.",
            MessageOf<ESoapFault>([&] { m_service->ListQueues(""); }));
  // None of the refused requests stored a message.
  EXPECT_TRUE(m_fake.Messages("q").empty());
}

// A 16-minute clock offset is refused and 14 minutes is accepted, so the fake's allowed skew lies
// between the two.
TEST_F(QueueServiceFakeTest, ExpiredRequestIsRefused) {
  m_fake.SetClockOffset(std::chrono::minutes(16));
  EXPECT_THAT(MessageOf<ESoapFault>([&] { Service("ListQueues").ListQueues(""); }),
              StartsWith("Request has expired."));
  m_fake.SetClockOffset(std::chrono::minutes(14));
  EXPECT_NO_THROW(Service("ListQueues").ListQueues(""));
}

TEST_F(QueueServiceFakeTest, InjectedFaultAnswersTheNextRequestOnly) {
  // The injected fault answers exactly one request; the next identical call succeeds.
  m_fake.FaultNext("Server.InternalError", "We encountered an internal error.");
  EXPECT_EQ("We encountered an internal error.",
            MessageOf<ESoapFault>([&] { Service("ListQueues").ListQueues(""); }));
  EXPECT_NO_THROW(Service("ListQueues").ListQueues(""));
}

// The fake reports queue URLs with an http scheme. The client refuses them, and the same URL works
// once its scheme is https.
TEST(QueueServiceFakeHttpUrlsTest, ReportedHttpUrlsServeOnceSwitchedToHttps) {
  test::FakeSqsServer::Options settings;
  settings.HttpQueueUrls = true;
  test::FakeSqsServer fake(settings);
  fake.Start();
  platform::HttpsOptions options = SqsHttpsOptions();
  options.CaFile = fake.CaFile();
  QueueServicePortType service(fake.Endpoint(), options);
  TAuth auth;
  auth.AWSAccessKeyId = settings.AccessKeyId;
  // Without the fixture, this test sets the operation and signs by hand.
  CurrentOperation = "CreateQueue";
  PrepareHeaders(service, auth, settings.SecretKey);
  std::string url = service.CreateQueue("q", 0).CreateQueueResult.QueueUrl;
  EXPECT_THAT(url, StartsWith("http://127.0.0.1:"));

  MessageQueuePortType queue(url, options);
  CurrentOperation = "SendMessage";
  PrepareHeaders(queue, auth, settings.SecretKey);
  // The http URL fails in the transport layer with EHttpError, not as a SOAP fault.
  EXPECT_THROW(queue.SendMessage({"x"}), platform::EHttpError);
  queue.SetEndpoint(url.replace(0, 5, "https:"));
  PrepareHeaders(queue, auth, settings.SecretKey);
  // The second attempt is signed again and stores exactly one message.
  EXPECT_NO_THROW(queue.SendMessage({"x"}));
  EXPECT_EQ(1u, fake.Messages("q").size());
}

TEST_F(QueueServiceFakeTest, PlainHttpQueueUrlIsNeverUsed) {
  m_fake.AddQueue("q");
  CurrentOperation = "SendMessage";
  std::string url = m_fake.QueueUrl("q");
  // replace(0, 6, "http:") turns the leading "https:" into "http:", leaving host, port and path as
  // they were.
  url.replace(0, 6, "http:");
  m_queue->SetEndpoint(url);
  PrepareHeaders(*m_queue, m_auth, m_key);
  EXPECT_THROW(m_queue->SendMessage({"x"}), platform::EHttpError);
  // The fake recorded no request at all.
  EXPECT_TRUE(m_fake.Requests().empty());
}

}  // namespace
}  // namespace velquon::sqs
