/*
 * Checks the exact SOAP text the clients write and how they read answers, using a generic HTTPS
 * test server that returns one canned reply and records every request. Answer and FaultAnswer
 * build response envelopes. kEnvelopeStart, kSignedHeader and kEnvelopeEnd assemble the exact
 * request expected after SignLikeTheVector adds fixed headers. The tests cover the request body of
 * each operation and its escaping, the one-request lifetime of headers, result and body parsing,
 * the mapping of faults and unusable answers to exceptions, transport errors, and endpoint and CA
 * settings taken from the environment.
 */
#include "sqs/QueueService.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "sqs/QXAWSFunc.h"
#include "support/https/HttpsTestServer.h"
#include "support/https/TestCertificates.h"

namespace velquon::sqs {
namespace {

using test::HttpReply;
using test::HttpRequest;
using ::testing::HasSubstr;

// The opening Envelope tag is left unclosed, so either kSignedHeader, which adds the aws namespace
// and closes it, or a bare ">" for an unsigned request can follow.
const std::string kEnvelopeStart = R"(<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope )"
                                   R"(xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" )"
                                   R"(xmlns:sqs="http://queue.amazonaws.com/doc/2008-01-01/")";
// Must match the values and the order that SignLikeTheVector adds, since the request body is
// compared byte for byte.
const std::string kSignedHeader =
    R"( xmlns:aws="http://security.amazonaws.com/doc/2007-01-01/"><soapenv:Header>)"
    R"(<aws:AWSAccessKeyId>AKIDEXAMPLE</aws:AWSAccessKeyId>)"
    R"(<aws:Timestamp>2008-02-10T23:59:59Z</aws:Timestamp>)"
    R"(<aws:Signature>zCr/axMGp+uA7waTEVPpwm0VUqI=</aws:Signature></soapenv:Header>)";
const std::string kEnvelopeEnd = "</soapenv:Body></soapenv:Envelope>";

// A response envelope around `inner`, the way the service writes it (default namespace).
std::string Answer(const std::string& operation, const std::string& inner) {
  return R"(<?xml version="1.0"?><soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body>)"
         "<" +
         operation + R"(Response xmlns="http://queue.amazonaws.com/doc/2008-01-01/">)" + inner +
         "<ResponseMetadata><RequestId>rid-1</RequestId></ResponseMetadata></" + operation +
         "Response>" + kEnvelopeEnd;
}

// `code` and `text` are inserted without escaping. The detail carries RequestId "rid-9" in its own
// namespace, so tests can tell a fault's id from a normal response's.
std::string FaultAnswer(const std::string& code, const std::string& text) {
  return R"(<?xml version="1.0"?><soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body><soapenv:Fault>)"
         "<faultcode>" +
         code + "</faultcode><faultstring>" + text +
         R"(</faultstring><detail><aws:RequestId xmlns:aws="http://webservices.amazon.com/AWSFault/2005-15-09">rid-9</aws:RequestId></detail>)"
         "</soapenv:Fault>" +
         kEnvelopeEnd;
}

// Answers every request with a canned reply and keeps the last request.
class QueueServiceTest : public ::testing::Test {
 protected:
  // The handler runs on the server's thread, so it records the request and copies m_reply under
  // the same mutex that Reply and LastRequest use.
  void SetUp() override {
    m_server = std::make_unique<test::HttpsTestServer>(m_certs.CertFile(), m_certs.KeyFile(),
                                                       [this](const HttpRequest& request) {
                                                         std::lock_guard lock(m_mutex);
                                                         m_requests.push_back(request);
                                                         return m_reply;
                                                       });
    m_server->Start();
    platform::HttpsOptions options;
    options.CaFile = m_certs.CaFile();
    // The total timeout makes a hung exchange fail the test instead of blocking it.
    options.TotalTimeoutMs = 10000;
    // The service endpoint has path "/" and the queue endpoint "/123/q1";
    // WritesExactEnvelopePerOperation checks these paths.
    m_service = std::make_unique<QueueServicePortType>(m_server->BaseUrl() + "/", options);
    m_queue = std::make_unique<MessageQueuePortType>(m_server->BaseUrl() + "/123/q1", options);
  }
  void TearDown() override { m_server->Stop(); }

  // Every canned reply is labelled text/xml, whatever its status.
  void Reply(int status, std::string body) {
    std::lock_guard lock(m_mutex);
    m_reply = {status, {{"Content-Type", "text/xml"}}, std::move(body)};
  }
  // Returns a default request with an empty Method when nothing arrived;
  // TransportErrorsPassUnchanged relies on this.
  HttpRequest LastRequest() {
    std::lock_guard lock(m_mutex);
    return m_requests.empty() ? HttpRequest{} : m_requests.back();
  }
  // Adds fixed header values instead of computing a signature, so the request text is the same on
  // every run.
  void SignLikeTheVector(TSoapClient& client) {
    client.AddOutHeader(AWSAccessKeyId("AKIDEXAMPLE"));
    client.AddOutHeader(Timestamp("2008-02-10T23:59:59Z"));
    client.AddOutHeader(Signature("zCr/axMGp+uA7waTEVPpwm0VUqI="));
  }

  test::TestCertificates m_certs;
  std::unique_ptr<test::HttpsTestServer> m_server;
  std::unique_ptr<QueueServicePortType> m_service;
  std::unique_ptr<MessageQueuePortType> m_queue;
  std::mutex m_mutex;
  HttpReply m_reply;
  std::vector<HttpRequest> m_requests;
};

TEST_F(QueueServiceTest, WritesExactEnvelopePerOperation) {
  struct Case {
    const char* name;
    bool queueService;
    std::function<void(QueueServicePortType&, MessageQueuePortType&)> call;
    std::string answer;
    std::string body;  // expected content of soapenv:Body
  };
  // Two CreateQueue cases show that nullopt omits DefaultVisibilityTimeout and that <, & and > in
  // a name are escaped. The empty ListQueues prefix and ReceiveMessage({}) write no child
  // elements. The empty second attribute name is left out.
  const Case cases[] = {
      {"CreateQueue", true, [](auto& s, auto&) { s.CreateQueue("q1", 0); },
       "<CreateQueueResult><QueueUrl>u</QueueUrl></CreateQueueResult>",
       "<sqs:CreateQueue><sqs:QueueName>q1</sqs:QueueName>"
       "<sqs:DefaultVisibilityTimeout>0</sqs:DefaultVisibilityTimeout></sqs:CreateQueue>"},
      {"CreateQueue", true, [](auto& s, auto&) { s.CreateQueue("q<&>", std::nullopt); },
       "<CreateQueueResult><QueueUrl>u</QueueUrl></CreateQueueResult>",
       "<sqs:CreateQueue><sqs:QueueName>q&lt;&amp;&gt;</sqs:QueueName></sqs:CreateQueue>"},
      {"ListQueues", true, [](auto& s, auto&) { s.ListQueues(""); }, "<ListQueuesResult/>",
       "<sqs:ListQueues/>"},
      {"ListQueues", true, [](auto& s, auto&) { s.ListQueues("ab"); }, "<ListQueuesResult/>",
       "<sqs:ListQueues><sqs:QueueNamePrefix>ab</sqs:QueueNamePrefix></sqs:ListQueues>"},
      {"SendMessage", false, [](auto&, auto& q) { q.SendMessage({"a\r\nb\rc\td \"'</x>&#13;"}); },
       "<SendMessageResult><MessageId>m</MessageId><MD5OfMessageBody>d</MD5OfMessageBody>"
       "</SendMessageResult>",
       "<sqs:SendMessage><sqs:MessageBody>a&#13;\nb&#13;c\td \"'&lt;/x&gt;&amp;#13;"
       "</sqs:MessageBody></sqs:SendMessage>"},
      {"ReceiveMessage", false,
       [](auto&, auto& q) {
         q.ReceiveMessage({10, 0});
       },
       "<ReceiveMessageResult/>",
       "<sqs:ReceiveMessage><sqs:MaxNumberOfMessages>10</sqs:MaxNumberOfMessages>"
       "<sqs:VisibilityTimeout>0</sqs:VisibilityTimeout></sqs:ReceiveMessage>"},
      {"ReceiveMessage", false, [](auto&, auto& q) { q.ReceiveMessage({}); },
       "<ReceiveMessageResult/>", "<sqs:ReceiveMessage/>"},
      {"DeleteQueue", false, [](auto&, auto& q) { q.DeleteQueue({}); }, "", "<sqs:DeleteQueue/>"},
      {"DeleteMessage", false, [](auto&, auto& q) { q.DeleteMessage({"rh"}); }, "",
       "<sqs:DeleteMessage><sqs:ReceiptHandle>rh</sqs:ReceiptHandle></sqs:DeleteMessage>"},
      {"GetQueueAttributes", false,
       [](auto&, auto& q) {
         q.GetQueueAttributes({"All", ""});
       },
       "<GetQueueAttributesResult/>",
       "<sqs:GetQueueAttributes><sqs:AttributeName>All</sqs:AttributeName>"
       "</sqs:GetQueueAttributes>"},
      {"SetQueueAttributes", false,
       [](auto&, auto& q) {
         q.SetQueueAttributes({{{"VisibilityTimeout", "5"}}});
       },
       "",
       "<sqs:SetQueueAttributes><sqs:Attribute><sqs:Name>VisibilityTimeout</sqs:Name>"
       "<sqs:Value>5</sqs:Value></sqs:Attribute></sqs:SetQueueAttributes>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Reply(200, Answer(c.name, c.answer));
    // The cast gives both branches of the conditional one type, TSoapClient.
    SignLikeTheVector(c.queueService ? static_cast<TSoapClient&>(*m_service) : *m_queue);
    ASSERT_NO_THROW(c.call(*m_service, *m_queue));
    const HttpRequest request = LastRequest();
    EXPECT_EQ("POST", request.Method);
    EXPECT_EQ(c.queueService ? "/" : "/123/q1", request.Path);
    EXPECT_EQ("text/xml; charset=utf-8", request.Header("Content-Type"));
    // Both clients send SOAPAction as the operation name in double quotes.
    EXPECT_EQ("\"" + std::string(c.name) + "\"", request.Header("SOAPAction"));
    // The whole body is compared, so the namespace declarations and element order are fixed.
    EXPECT_EQ(kEnvelopeStart + kSignedHeader + "<soapenv:Body>" + c.body + kEnvelopeEnd,
              request.Body);
  }
}

TEST_F(QueueServiceTest, HeadersGoWithTheNextRequestOnly) {
  Reply(200, Answer("ListQueues", "<ListQueuesResult/>"));
  SignLikeTheVector(*m_service);
  // Sending consumes the headers, so OutHeaders is empty afterwards and the next request has no
  // Header element.
  m_service->ListQueues("");
  EXPECT_THAT(LastRequest().Body, HasSubstr("<soapenv:Header>"));
  EXPECT_TRUE(m_service->OutHeaders().empty());
  m_service->ListQueues("");
  // With no headers, kEnvelopeStart is closed with a bare ">".
  EXPECT_EQ(kEnvelopeStart + "><soapenv:Body><sqs:ListQueues/>" + kEnvelopeEnd, LastRequest().Body);

  // Also after a failing request.
  Reply(500, FaultAnswer("aws:Client.X", "no"));
  SignLikeTheVector(*m_service);
  EXPECT_THROW(m_service->ListQueues(""), ESoapFault);
  EXPECT_TRUE(m_service->OutHeaders().empty());
}

TEST_F(QueueServiceTest, ReadsResponses) {
  Reply(200, Answer("CreateQueue",
                    "<CreateQueueResult><QueueUrl>https://h/1/q</QueueUrl>"
                    "</CreateQueueResult>"));
  const CreateQueueResponse created = m_service->CreateQueue("q", 0);
  EXPECT_EQ("https://h/1/q", created.CreateQueueResult.QueueUrl);
  EXPECT_EQ("rid-1", created.ResponseMetadata.RequestId);

  // The whitespace text between QueueUrl elements is ignored; only the two URLs are read.
  Reply(200, Answer("ListQueues",
                    "<ListQueuesResult>\n  <QueueUrl>https://h/1/a</QueueUrl>\n"
                    "  <QueueUrl>https://h/1/b</QueueUrl>\n</ListQueuesResult>"));
  EXPECT_EQ((std::vector<std::string>{"https://h/1/a", "https://h/1/b"}),
            m_service->ListQueues("").ListQueuesResult);

  Reply(200, Answer("SendMessage",
                    "<SendMessageResult><MessageId>id-1</MessageId>"
                    "<MD5OfMessageBody>abc</MD5OfMessageBody></SendMessageResult>"));
  const SendMessageResponse sent = m_queue->SendMessage({"x"});
  EXPECT_EQ("id-1", sent.SendMessageResult.MessageId);
  EXPECT_EQ("abc", sent.SendMessageResult.MD5OfMessageBody);

  Reply(200, Answer("GetQueueAttributes",
                    "<GetQueueAttributesResult><Attribute><Name>VisibilityTimeout</Name>"
                    "<Value>30</Value></Attribute></GetQueueAttributesResult>"));
  const auto attributes = m_queue->GetQueueAttributes({}).GetQueueAttributesResult;
  ASSERT_EQ(1u, attributes.size());
  // The attribute's name is read into the field Name_.
  EXPECT_EQ("VisibilityTimeout", attributes[0].Name_);
  EXPECT_EQ("30", attributes[0].Value);

  // An empty result still returns the response metadata.
  Reply(200, Answer("DeleteQueue", ""));
  EXPECT_EQ("rid-1", m_queue->DeleteQueue({}).ResponseMetadata.RequestId);
}

TEST_F(QueueServiceTest, ReadsMessagesWithTheirExactBodies) {
  // Prefixed service namespace this time; bodies with CR reference, CDATA, blanks only.
  Reply(
      200,
      R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>)"
      R"(<q:ReceiveMessageResponse xmlns:q="http://queue.amazonaws.com/doc/2008-01-01/"><q:ReceiveMessageResult>)"
      "<q:Message><q:MessageId>m1</q:MessageId><q:ReceiptHandle>r1</q:ReceiptHandle>"
      "<q:MD5OfBody>d1</q:MD5OfBody><q:Body>a&#13;\r\nb&lt;</q:Body></q:Message>"
      "<q:Message><q:MessageId>m2</q:MessageId><q:ReceiptHandle>r2</q:ReceiptHandle>"
      "<q:MD5OfBody>d2</q:MD5OfBody><q:Body>x<![CDATA[<y>]]>z</q:Body></q:Message>"
      "<q:Message><q:MessageId>m3</q:MessageId><q:ReceiptHandle>r3</q:ReceiptHandle>"
      "<q:MD5OfBody>d3</q:MD5OfBody><q:Body>  </q:Body></q:Message>"
      "</q:ReceiveMessageResult></q:ReceiveMessageResponse></s:Body></s:Envelope>");
  // Element names are matched by namespace, not prefix, since this reply uses "q:". The first body
  // reads as "a", a CR from the reference, an LF from the raw CR LF, then "b<". The second joins
  // CDATA with the text around it, and the third keeps its blanks untrimmed.
  const auto messages = m_queue->ReceiveMessage({10, 0}).ReceiveMessageResult;
  ASSERT_EQ(3u, messages.size());
  EXPECT_EQ("m1", messages[0].MessageId);
  EXPECT_EQ("r1", messages[0].ReceiptHandle);
  EXPECT_EQ("d1", messages[0].MD5OfBody);
  EXPECT_EQ("a\r\nb<", messages[0].Body);  // raw CR LF read as LF, the reference kept as CR
  EXPECT_EQ("x<y>z", messages[1].Body);
  EXPECT_EQ("  ", messages[2].Body);
}

TEST_F(QueueServiceTest, EmptyListsAreEmpty) {
  // Both the self-closing and the whitespace-only forms count as no queues.
  for (const char* result : {"<ListQueuesResult/>", "<ListQueuesResult>\n</ListQueuesResult>"}) {
    SCOPED_TRACE(result);
    Reply(200, Answer("ListQueues", result));
    EXPECT_TRUE(m_service->ListQueues("").ListQueuesResult.empty());
  }
  Reply(200, Answer("ReceiveMessage", "<ReceiveMessageResult></ReceiveMessageResult>"));
  EXPECT_TRUE(m_queue->ReceiveMessage({10, 0}).ReceiveMessageResult.empty());
}

TEST_F(QueueServiceTest, FaultReachesCallerWithItsText) {
  struct Case {
    int status;
    std::string code;
    std::string text;
    std::string message;
  };
  // what() is the fault string, or the fault code when the string is empty, or a fixed sentence
  // when both are empty. A fault is raised even with status 200. FaultCode keeps its prefix, and
  // RequestId comes from the detail.
  const Case cases[] = {
      {500, "aws:Client.AWS.SimpleQueueService.NonExistentQueue",
       "The specified queue does not exist for this wsdl version.",
       "The specified queue does not exist for this wsdl version."},
      {200, "aws:Client.RequestExpired", "Request has expired.", "Request has expired."},
      {500, "aws:Server.InternalError", "", "aws:Server.InternalError"},
      {400, "", "", "The service answered with a SOAP fault."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Reply(c.status, FaultAnswer(c.code, c.text));
    try {
      m_queue->DeleteQueue({});
      ADD_FAILURE() << "no fault raised";
    } catch (const ESoapFault& e) {
      EXPECT_EQ(c.message, e.what());
      EXPECT_EQ(c.code, e.FaultCode());
      EXPECT_EQ("rid-9", e.RequestId());
    }
  }
}

// Answers that are not the expected SOAP response raise ESoapError, never a silent success.
TEST_F(QueueServiceTest, UnusableAnswersRaiseSoapError) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string message;
  };
  // A well-formed SendMessage answer, used here whole, truncated, and with status 500.
  const std::string good =
      Answer("SendMessage",
             "<SendMessageResult><MessageId>m</MessageId><MD5OfMessageBody>d</MD5OfMessageBody>"
             "</SendMessageResult>");
  // Bodies that are not a SOAP 1.1 envelope with a Body are "not a valid SOAP response". A valid
  // envelope lacking the expected response, result or MessageId names the missing part. A non-200
  // status without a fault reports the status even when the body is a good response.
  const Case cases[] = {
      {"empty body", 200, "", "not a valid SOAP response"},
      {"not XML", 200, "hello", "not a valid SOAP response"},
      {"truncated", 200, good.substr(0, good.size() / 2), "not a valid SOAP response"},
      {"HTML", 200, "<html><body>hi</body></html>", "not a valid SOAP response"},
      {"envelope without body", 200,
       R"(<e:Envelope xmlns:e="http://schemas.xmlsoap.org/soap/envelope/"/>)",
       "not a valid SOAP response"},
      {"wrong envelope namespace", 200,
       R"(<e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope"><e:Body/></e:Envelope>)",
       "not a valid SOAP response"},
      {"other operation's response", 200, Answer("ListQueues", "<ListQueuesResult/>"),
       "SendMessageResponse is missing"},
      {"response in another namespace", 200,
       R"(<e:Envelope xmlns:e="http://schemas.xmlsoap.org/soap/envelope/"><e:Body>)"
       R"(<SendMessageResponse xmlns="urn:other"/></e:Body></e:Envelope>)",
       "SendMessageResponse is missing"},
      {"result missing", 200, Answer("SendMessage", ""), "SendMessageResult is missing"},
      {"message id missing", 200,
       Answer("SendMessage",
              "<SendMessageResult><MD5OfMessageBody>d</MD5OfMessageBody>"
              "</SendMessageResult>"),
       "MessageId is missing"},
      {"HTTP 503 page", 503, "<html>busy</html>", "HTTP status 503."},
      {"HTTP 404 empty", 404, "", "HTTP status 404."},
      {"HTTP 500 without fault", 500, good, "HTTP status 500."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply(c.status, c.body);
    try {
      m_queue->SendMessage({"x"});
      ADD_FAILURE() << "no error raised";
    } catch (const ESoapFault& e) {
      ADD_FAILURE() << "not a fault: " << e.what();
    } catch (const ESoapError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
  // A message without a Body element must raise an error, not be read as an empty body.
  Reply(200, Answer("ReceiveMessage",
                    "<ReceiveMessageResult><Message><MessageId>m</MessageId>"
                    "<ReceiptHandle>r</ReceiptHandle><MD5OfBody>d</MD5OfBody></Message>"
                    "</ReceiveMessageResult>"));
  EXPECT_THROW(m_queue->ReceiveMessage({10, 0}), ESoapError);
}

TEST_F(QueueServiceTest, TransportErrorsPassUnchanged) {
  // Plain http to the HTTPS server fails as EHttpError, not as a SOAP error.
  m_queue->SetEndpoint("http://127.0.0.1:" + std::to_string(m_server->Port()) + "/123/q1");
  EXPECT_THROW(m_queue->DeleteQueue({}), platform::EHttpError);
  m_queue->SetEndpoint(m_server->BaseUrl() + "/123/q1");
  // Empty options drop the test CA, so the server's certificate cannot be verified and the error
  // names it.
  m_queue->SetOptions({});  // system store only: the test CA is not trusted
  try {
    m_queue->DeleteQueue({});
    ADD_FAILURE() << "untrusted server accepted";
  } catch (const platform::EHttpError& e) {
    EXPECT_THAT(e.what(), HasSubstr("certificate"));
  }
  // Neither failing attempt reached the request handler.
  EXPECT_TRUE(LastRequest().Method.empty());  // nothing reached the server
}

TEST(QueueServiceSettingsTest, EndpointAndCaFileComeFromTheEnvironment) {
  // The variables are cleared first so the defaults are checked, and cleared again at the end so
  // later tests see the defaults.
  unsetenv("VELQUON_SQS_ENDPOINT");
  unsetenv("VELQUON_SQS_CA_FILE");
  EXPECT_EQ("https://queue.amazonaws.com/", QueueServiceEndpoint());
  EXPECT_EQ("", SqsHttpsOptions().CaFile);
  EXPECT_EQ("https://queue.amazonaws.com/", QueueServicePortType().Endpoint());

  setenv("VELQUON_SQS_ENDPOINT", "https://127.0.0.1:4443/", 1);
  setenv("VELQUON_SQS_CA_FILE", "/tmp/ca.pem", 1);
  // Default-constructed clients read the endpoint and CA file from the environment at
  // construction, so setenv's overwrite flag 1 takes effect for them.
  EXPECT_EQ("https://127.0.0.1:4443/", QueueServicePortType().Endpoint());
  EXPECT_EQ("/tmp/ca.pem", MessageQueuePortType().Options().CaFile);
  // Both timeouts are set to positive values regardless of the environment.
  EXPECT_GT(SqsHttpsOptions().ConnectTimeoutMs, 0);
  EXPECT_GT(SqsHttpsOptions().TotalTimeoutMs, 0);
  unsetenv("VELQUON_SQS_ENDPOINT");
  unsetenv("VELQUON_SQS_CA_FILE");
}

}  // namespace
}  // namespace velquon::sqs
