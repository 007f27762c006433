/*
 * Drives TSqsJsonClient against an in-process fake SQS server that answers the JSON protocol and
 * refuses any request whose signature it cannot recompute. Each fixture test gets a fresh fake
 * started in SetUp and stopped in TearDown. Settings points the client at it with the fake's
 * region, keys and CA file, and cuts retry delays to milliseconds. The tests cover the queue life
 * cycle over one connection, paging, batching and FIFO parameters. They also cover session tokens
 * and how refusals, throttling and unusable replies become ESqsJsonError messages. The rest cover
 * body checks made before sending, endpoint and region rules, and a peer that drops the
 * connection.
 */
#include "sqs/QXSqsJsonClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "fakes/sqs/FakeSqsJsonServer.h"
#include "sqs/QXSqsBody.h"
#include "support/net/LoopbackListener.h"

namespace velquon::sqs {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;

// The JSON client against the fake, which recomputes every signature from the request it got.
class SqsJsonClientTest : public ::testing::Test {
 protected:
  void SetUp() override { m_fake.Start(); }
  void TearDown() override { m_fake.Stop(); }

  // The fake's own region, keys and CA file make its signature check pass. Retry delays of 1 to 4
  // ms keep the throttling test fast.
  TSqsJsonSettings Settings() const {
    TSqsJsonSettings settings;
    settings.Region = m_fake.Settings().Region;
    settings.Endpoint = m_fake.Endpoint();
    settings.Credentials = {m_fake.Settings().AccessKeyId, m_fake.Settings().SecretKey, ""};
    settings.Http.CaFile = m_fake.CaFile();
    settings.Http.ConnectTimeoutMs = 5000;
    settings.Http.TotalTimeoutMs = 20000;
    settings.RetryBaseDelay = std::chrono::milliseconds(1);
    settings.RetryMaxDelay = std::chrono::milliseconds(4);
    return settings;
  }

  // Returns the caught error so tests can check its type, status and message. If nothing throws,
  // the test fails and an empty error is returned so the caller can go on.
  template <typename Call>
  ESqsJsonError ErrorOf(Call call) {
    try {
      call();
    } catch (const ESqsJsonError& e) {
      return e;
    }
    ADD_FAILURE() << "no ESqsJsonError";
    return ESqsJsonError("");
  }

  test::FakeSqsJsonServer m_fake;
};

TEST_F(SqsJsonClientTest, QueueLifeCycleOverOneConnection) {
  TSqsJsonClient client(Settings());
  const std::string url = client.CreateQueue("orders");
  EXPECT_EQ(url, m_fake.QueueUrl("orders"));
  EXPECT_EQ(client.GetQueueUrl("orders"), url);
  EXPECT_THAT(client.ListQueues(), ElementsAre(url));
  EXPECT_TRUE(client.ListQueues("zzz").empty());

  // Fields are set by position: the body comes first, the third field is the group id and the
  // fourth the deduplication id, as FifoNeedsGroupAndDeduplication shows. The body holds a
  // multi-byte character, so it must travel as UTF-8.
  TSqsSendRequest send{"hello \xE2\x82\xAC", std::nullopt, "", "", {}};
  // Each attribute row is name, data type, string value and binary value; the binary value holds
  // NUL and 0xFF bytes.
  send.Attributes = {{"Kind", "String", "greeting", ""},
                     {"Count", "Number", "42", ""},
                     {"Raw", "Binary", "", std::string("\x00\x01\xFF", 3)}};
  const TSqsSendResult sent = client.SendMessage(url, send);
  EXPECT_FALSE(sent.MessageId.empty());

  const std::map<std::string, std::string> attributes = client.GetQueueAttributes(url);
  EXPECT_EQ(attributes.at("ApproximateNumberOfMessages"), "1");
  EXPECT_TRUE(attributes.contains("CreatedTimestamp"));

  // A peek with visibility time-out 0 leaves the message visible and counts the receive.
  for (int round = 1; round <= 2; ++round) {
    const std::vector<TSqsMessage> got = client.ReceiveMessage(url, 10, 0);
    ASSERT_THAT(got, SizeIs(1));
    EXPECT_EQ(got[0].Body, send.Body);
    EXPECT_EQ(got[0].MessageId, sent.MessageId);
    // Each receive raises ApproximateReceiveCount by one, so round 1 reads "1" and round 2 reads
    // "2".
    EXPECT_EQ(got[0].Attributes.at("ApproximateReceiveCount"), std::to_string(round));
    ASSERT_THAT(got[0].MessageAttributes, SizeIs(3));  // by name: Count, Kind, Raw
    EXPECT_EQ(got[0].MessageAttributes[0].StringValue, "42");
    EXPECT_EQ(got[0].MessageAttributes[1].DataType, "String");
    EXPECT_EQ(got[0].MessageAttributes[2].BinaryValue, std::string("\x00\x01\xFF", 3));
  }
  // Receiving again gives a current receipt handle, which DeleteMessage needs.
  const std::vector<TSqsMessage> got = client.ReceiveMessage(url, 1, 0);
  client.DeleteMessage(url, got.at(0).ReceiptHandle);
  EXPECT_TRUE(m_fake.Messages("orders").empty());

  client.SendMessage(url, {"again", std::nullopt, "", "", {}});
  client.PurgeQueue(url);
  EXPECT_TRUE(m_fake.Messages("orders").empty());
  client.DeleteQueue(url);
  EXPECT_TRUE(client.ListQueues().empty());
  // All the calls above reused the first connection.
  EXPECT_EQ(client.ConnectionsOpened(), 1);
}

TEST_F(SqsJsonClientTest, RequestsAreJson10WithTheirTarget) {
  TSqsJsonClient client(Settings());
  client.ListQueues();
  const auto requests = m_fake.Requests();
  ASSERT_THAT(requests, SizeIs(1));
  EXPECT_EQ(requests[0].Target, "AmazonSQS.ListQueues");
  // A ListQueues without a prefix sends only MaxResults.
  EXPECT_EQ(requests[0].Body, R"({"MaxResults":1000})");
}

TEST_F(SqsJsonClientTest, ListQueuesFollowsNextToken) {
  test::FakeSqsJsonServer::Options options;
  options.PageSize = 2;
  // A second fake with pages of two; the fixture's fake stays unused here.
  test::FakeSqsJsonServer paged(options);
  paged.Start();
  for (const char* name : {"a1", "a2", "b1", "a3", "a4"}) paged.AddQueue(name);
  TSqsJsonSettings settings = Settings();
  settings.Endpoint = paged.Endpoint();
  settings.Http.CaFile = paged.CaFile();
  TSqsJsonClient client(settings);
  EXPECT_THAT(client.ListQueues(), SizeIs(5));
  EXPECT_THAT(client.ListQueues("a"), ElementsAre(paged.QueueUrl("a1"), paged.QueueUrl("a2"),
                                                  paged.QueueUrl("a3"), paged.QueueUrl("a4")));
  // The full listing of five queues takes pages of 2+2+1, three requests. The four queues starting
  // with "a" take 2+2, two more.
  EXPECT_EQ(paged.Requests().size(), 5u);  // 3 pages, then 2 (pages are cut by position)
}

TEST_F(SqsJsonClientTest, BatchesOfTenWithOneResultPerMessage) {
  m_fake.AddQueue("bulk");
  TSqsJsonClient client(Settings());
  std::vector<TSqsSendRequest> requests;
  for (int i = 0; i < 25; ++i) requests.push_back({"m" + std::to_string(i), {}, "", "", {}});
  // 25 messages go out as batches of 10, 10 and 5, so three requests. There is one result per
  // message, and the fake stores them in send order.
  const auto results = client.SendMessageBatch(m_fake.QueueUrl("bulk"), requests);
  ASSERT_THAT(results, SizeIs(25));
  for (const auto& r : results) EXPECT_TRUE(r.Ok) << r.Message;
  EXPECT_EQ(m_fake.Requests().size(), 3u);
  const auto stored = m_fake.Messages("bulk");
  ASSERT_THAT(stored, SizeIs(25));
  EXPECT_EQ(stored[24].Body, "m24");
}

TEST_F(SqsJsonClientTest, FifoNeedsGroupAndDeduplication) {
  TSqsJsonClient client(Settings());
  // A FIFO queue refuses a send without group and deduplication ids with MissingParameter.
  const std::string url = client.CreateQueue("jobs.fifo", {{"FifoQueue", "true"}});
  EXPECT_EQ(ErrorOf([&] {
              client.SendMessage(url, {"x", {}, "", "", {}});
            }).Type(),
            "MissingParameter");
  const TSqsSendResult sent = client.SendMessage(url, {"x", {}, "group-1", "dedup-1", {}});
  EXPECT_FALSE(sent.SequenceNumber.empty());
  const auto stored = m_fake.Messages("jobs.fifo");
  ASSERT_THAT(stored, SizeIs(1));
  EXPECT_EQ(stored[0].GroupId, "group-1");
  EXPECT_EQ(stored[0].DeduplicationId, "dedup-1");
}

TEST_F(SqsJsonClientTest, SessionTokenIsSignedAndSent) {
  test::FakeSqsJsonServer::Options options;
  options.SessionToken = "session/token+value==";
  test::FakeSqsJsonServer withToken(options);
  withToken.Start();
  TSqsJsonSettings settings = Settings();
  settings.Endpoint = withToken.Endpoint();
  settings.Http.CaFile = withToken.CaFile();
  settings.Credentials = {options.AccessKeyId, options.SecretKey, ""};
  // The fake expects a token, so the same keys without one are refused as an unknown client.
  EXPECT_EQ(ErrorOf([&] { TSqsJsonClient(settings).ListQueues(); }).Type(), "InvalidClientTokenId");
  settings.Credentials.SessionToken = options.SessionToken;
  EXPECT_NO_THROW(TSqsJsonClient(settings).ListQueues());
}

// Each refusal names the service's code and message, and says what to check.
TEST_F(SqsJsonClientTest, RefusalsCarryCodeMessageAndHint) {
  struct Case {
    std::function<void(TSqsJsonSettings&)> Change;
    std::string Type;
    std::string Text;
  };
  // Each case changes one setting. A different region changes the credential scope, so the
  // signature no longer matches and the hint mentions the scope.
  const std::vector<Case> cases = {
      {[](TSqsJsonSettings& s) { s.Credentials.SecretAccessKey = "wrong"; },
       "SignatureDoesNotMatch", "computer's clock"},
      {[](TSqsJsonSettings& s) { s.Credentials.AccessKeyId = "AKIDOTHER"; }, "InvalidClientTokenId",
       "Check the access key id"},
      {[](TSqsJsonSettings& s) { s.Region = "us-west-2"; }, "SignatureDoesNotMatch", "scoped"},
  };
  for (const Case& c : cases) {
    TSqsJsonSettings settings = Settings();
    c.Change(settings);
    TSqsJsonClient client(settings);
    const ESqsJsonError error = ErrorOf([&] { client.ListQueues(); });
    EXPECT_EQ(error.Type(), c.Type);
    EXPECT_EQ(error.HttpStatus(), 400);
    EXPECT_THAT(error.Message(), HasSubstr(c.Text));
  }
}

TEST_F(SqsJsonClientTest, SkewedClockIsRefusedWithClockHint) {
  // The fake's clock runs 20 minutes ahead, which it refuses as an expired signature.
  m_fake.SetClockOffset(std::chrono::minutes(20));
  TSqsJsonClient client(Settings());
  const ESqsJsonError error = ErrorOf([&] { client.ListQueues(); });
  EXPECT_THAT(error.Message(), HasSubstr("Signature expired"));
  EXPECT_THAT(error.Message(), HasSubstr("clock"));
}

TEST_F(SqsJsonClientTest, MissingQueueNamesTheQueryErrorCode) {
  TSqsJsonClient client(Settings());
  const ESqsJsonError error = ErrorOf([&] {
    client.SendMessage(m_fake.QueueUrl("nope"), {"x", {}, "", "", {}});
  });
  EXPECT_EQ(error.Type(), "QueueDoesNotExist");
  EXPECT_EQ(error.QueryError(), "AWS.SimpleQueueService.NonExistentQueue");
  // The message joins the service's text with both the JSON error type and the query error code in
  // parentheses.
  EXPECT_EQ(error.Message(),
            "The specified queue does not exist. (QueueDoesNotExist, "
            "AWS.SimpleQueueService.NonExistentQueue)");
}

TEST_F(SqsJsonClientTest, ThrottlingIsRetriedWithBoundedBackOff) {
  m_fake.AddQueue("q");
  TSqsJsonClient client(Settings());
  std::vector<std::chrono::milliseconds> waits;
  client.SetRetryObserver([&waits](int, std::chrono::milliseconds delay, const std::string& why) {
    waits.push_back(delay);
    EXPECT_THAT(why, HasSubstr("ThrottlingException"));
  });
  // Two throttled replies are retried after 1 and 2 ms, and the third attempt succeeds. The delay
  // doubles from RetryBaseDelay.
  m_fake.ThrottleNext(2);
  EXPECT_NO_THROW(client.SendMessage(m_fake.QueueUrl("q"), {"x", {}, "", "", {}}));
  EXPECT_THAT(waits, ElementsAre(std::chrono::milliseconds(1), std::chrono::milliseconds(2)));
  EXPECT_THAT(m_fake.Messages("q"), SizeIs(1));

  waits.clear();
  // Endless throttling uses up all four attempts. The three waits double to 1, 2 and 4 ms, where
  // the last reaches RetryMaxDelay.
  m_fake.ThrottleNext(100);
  const ESqsJsonError error = ErrorOf([&] {
    client.SendMessage(m_fake.QueueUrl("q"), {"y", {}, "", "", {}});
  });
  EXPECT_THAT(error.Message(), HasSubstr("kept throttling"));
  EXPECT_THAT(error.Message(), HasSubstr("tried 4 times"));
  EXPECT_THAT(waits, ElementsAre(std::chrono::milliseconds(1), std::chrono::milliseconds(2),
                                 std::chrono::milliseconds(4)));
  // Clears the throttles the second round left unused.
  m_fake.ThrottleNext(0);
}

TEST_F(SqsJsonClientTest, UnusableAnswersFailClearly) {
  m_fake.AddQueue("q");
  TSqsJsonClient client(Settings());
  // ReplyNext makes the fake answer the next request with this reply: status, headers and body.
  m_fake.ReplyNext({500, {{"Content-Type", "text/html"}}, "<html>Internal error</html>"});
  EXPECT_THAT(ErrorOf([&] { client.ListQueues(); }).Message(),
              HasSubstr("HTTP status 500 and no readable error: <html>"));
  m_fake.ReplyNext({200, {}, "not json"});
  EXPECT_THAT(ErrorOf([&] { client.ListQueues(); }).Message(), HasSubstr("not a JSON object"));
  // The canned MD5 cannot match the sent body, so the client rejects the answer as a checksum
  // failure.
  m_fake.ReplyNext({200, {}, R"({"MessageId":"m-1","MD5OfMessageBody":"0123"})"});
  EXPECT_THAT(ErrorOf([&] {
                client.SendMessage(m_fake.QueueUrl("q"), {"x", {}, "", "", {}});
              }).Message(),
              HasSubstr("checksum"));
  // The connection still serves the next request.
  EXPECT_NO_THROW(client.ListQueues());
}

TEST_F(SqsJsonClientTest, BadBodiesAreRefusedBeforeSending) {
  m_fake.AddQueue("q");
  TSqsJsonClient client(Settings());
  // Each body pairs with a phrase the refusal must contain: empty, NUL, a control character,
  // U+FFFF, a cut-short UTF-8 sequence, and one byte over kMaxMessageBytes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "empty"},
      {std::string("a\0b", 3), "NUL character"},
      {"\x01", "U+0001"},
      {"\xEF\xBF\xBF", "U+FFFF"},
      {"\xE2\x82", "not valid UTF-8"},
      {std::string(kMaxMessageBytes + 1, 'x'), "at most 1048576 bytes"},
  };
  for (const auto& [body, why] : cases) {
    try {
      client.SendMessage(m_fake.QueueUrl("q"), {body, {}, "", "", {}});
      ADD_FAILURE() << "sent";
    } catch (const EMessageBodyRefused& e) {
      EXPECT_THAT(e.Message(), HasSubstr(why));
    }
  }
  // One bad entry stops the whole batch before anything goes out.
  EXPECT_THROW(client.SendMessageBatch(m_fake.QueueUrl("q"),
                                       {{"ok", {}, "", "", {}}, {"bad\x02", {}, "", "", {}}}),
               EMessageBodyRefused);
  // Neither the single sends nor the batch reached the fake.
  EXPECT_TRUE(m_fake.Requests().empty());
  // The largest body the service takes goes through.
  EXPECT_NO_THROW(client.SendMessage(m_fake.QueueUrl("q"),
                                     {std::string(kMaxMessageBytes, 'x'), {}, "", "", {}}));
}

TEST(SqsJsonEndpointTest, EndpointRules) {
  TSqsJsonSettings settings;
  settings.Region = "eu-central-1";
  // With no Endpoint set, the URL is built from the region.
  EXPECT_EQ(ResolveEndpoint(settings), "https://sqs.eu-central-1.amazonaws.com/");
  settings.Endpoint = "http://127.0.0.1:9324/";
  EXPECT_EQ(ResolveEndpoint(settings), "http://127.0.0.1:9324/");
  settings.Endpoint = "http://localhost:4566";
  EXPECT_NO_THROW(ResolveEndpoint(settings));
  // Plain http is accepted only for the loopback hosts shown above. It is refused for the service
  // host and for a private address, as are other schemes, a missing host and a missing scheme.
  for (const char* bad : {"http://sqs.eu-central-1.amazonaws.com/", "http://10.1.2.3:9324/",
                          "ftp://127.0.0.1/", "https://", "sqs.example.com"}) {
    settings.Endpoint = bad;
    EXPECT_THROW(ResolveEndpoint(settings), ESqsJsonError) << bad;
  }
  settings.Endpoint.clear();
  // The region must be non-empty and lower case, with no spaces or slashes.
  for (const char* bad : {"", "EU-WEST-1", "eu west 1", "eu-west-1/../x"}) {
    settings.Region = bad;
    EXPECT_THROW(ResolveEndpoint(settings), ESqsJsonError) << bad;
  }
}

// A peer that takes the request and closes without answering: a clear transport error, no hang.
TEST(SqsJsonTransportTest, DroppedConnectionFailsClearly) {
  test::TLoopbackListener listener;
  std::thread peer([&listener] {
    // Accept failing returns at once, so the join below still completes.
    const int fd = listener.Accept();
    if (fd < 0) return;
    char buffer[512];
    [[maybe_unused]] const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
  });
  TSqsJsonSettings settings;
  settings.Region = "us-east-1";
  settings.Endpoint = "http://127.0.0.1:" + std::to_string(listener.Port()) + "/";
  settings.Credentials = {"AKID", "secret", ""};
  // The long total timeout means the failure must come from the closed connection, not from a
  // timeout.
  settings.Http.TotalTimeoutMs = 20000;
  TSqsJsonClient client(settings);
  try {
    client.ListQueues();
    ADD_FAILURE() << "no error";
  } catch (const platform::EHttpError& e) {
    // Transport failures come as EHttpError rather than ESqsJsonError. The message names the
    // operation and the endpoint.
    EXPECT_THAT(e.Message(), HasSubstr("The request ListQueues to http://127.0.0.1:"));
  }
  peer.join();
}

}  // namespace
}  // namespace velquon::sqs
