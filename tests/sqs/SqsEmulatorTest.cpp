// The JSON client against a real SQS emulator on 127.0.0.1, started by scripts/sqs-emulator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "sqs/QXSqsBody.h"
#include "sqs/QXSqsJsonClient.h"
#include "support/SqsEmulator.h"

namespace velquon::sqs {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::SizeIs;

// Passes the endpoint file path from the compile-time macro to the test support lookup. An empty
// result means no emulator was found, and SetUp turns that into a failing assertion.
std::string EmulatorEndpoint() {
  return testsupport::SqsEmulatorEndpoint(VELQUON_SQS_EMULATOR_ENDPOINT_FILE);
}

class SqsEmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string endpoint = EmulatorEndpoint();
    // ASSERT_FALSE returns from SetUp before m_client is made. m_created is still empty then, so
    // TearDown's loop never touches the null client.
    ASSERT_FALSE(endpoint.empty())
        << "No SQS emulator: start it with scripts/sqs-emulator start (or set "
           "VELQUON_SQS_EMULATOR_URL)";
    TSqsJsonSettings settings;
    settings.Region = "us-east-1";
    settings.Endpoint = endpoint;
    settings.Credentials = {"AKIDLOCAL", "local-secret", ""};
    // Each request may take up to 20000 ms in total before the client gives up.
    settings.Http.TotalTimeoutMs = 20000;
    m_client = std::make_unique<TSqsJsonClient>(settings);
  }
  // Deletes every queue a test left in m_created. Errors are swallowed so that a delete that fails
  // cannot hide the test's own result.
  void TearDown() override {
    for (const std::string& url : m_created) {
      try {
        m_client->DeleteQueue(url);
      } catch (const std::exception&) {
      }
    }
  }

  // The unique name keeps runs from colliding on the shared emulator. The URL is recorded before
  // it is returned, so TearDown removes the queue even if a later assertion fails.
  std::string Create(const std::string& base,
                     const std::map<std::string, std::string>& attrs = {}) {
    const std::string name = testsupport::UniqueEmulatorQueueName(base);
    m_created.push_back(m_client->CreateQueue(name, attrs));
    return m_created.back();
  }

  // Counts are approximate, as on the service: a message just sent may show a moment later.
  std::string SettledCount(const std::string& url, const std::string& expected) {
    std::string count;
    // Polls up to 50 times, 20 ms apart, for about one second in all. It returns the last count
    // seen even when that never matched, so the caller's EXPECT_EQ prints the real value.
    for (int attempt = 0; attempt < 50; ++attempt) {
      count = m_client->GetQueueAttributes(url).at("ApproximateNumberOfMessages");
      if (count == expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return count;
  }

  std::unique_ptr<TSqsJsonClient> m_client;
  std::vector<std::string> m_created;
};

TEST_F(SqsEmulatorTest, ListInspectSendBrowsePurgeDelete) {
  const std::string url = Create("velquon-life");
  EXPECT_THAT(m_client->ListQueues("velquon-life"), Contains(url));

  // The two empty strings stay blank for a standard queue; the FIFO test fills those positions
  // with "g1" and "d1".
  TSqsSendRequest send{"caf\xC3\xA9 \xE2\x82\xAC\t<&>", {}, "", "", {}};
  // One attribute per data type. The binary value is built with an explicit length of 2 because a
  // plain literal would stop at its leading NUL.
  send.Attributes = {{"Kind", "String", "demo", ""},
                     {"Size", "Number", "7", ""},
                     {"Raw", "Binary", "", std::string("\x00\xFE", 2)}};
  const TSqsSendResult sent = m_client->SendMessage(url, send);
  EXPECT_FALSE(sent.MessageId.empty());

  std::vector<TSqsSendRequest> batch;
  // Twelve entries is more than the service's ten-entry batch limit. The loop only checks that
  // each returned result is Ok.
  for (int i = 0; i < 12; ++i) batch.push_back({"batch " + std::to_string(i), {}, "", "", {}});
  for (const TSqsBatchResult& r : m_client->SendMessageBatch(url, batch)) {
    EXPECT_TRUE(r.Ok) << r.Code << " " << r.Message;
  }

  // The expected 13 is the single message plus the 12 batch messages.
  EXPECT_EQ(SettledCount(url, "13"), "13");
  const auto attributes = m_client->GetQueueAttributes(url);
  for (const char* name : {"ApproximateNumberOfMessagesNotVisible", "CreatedTimestamp",
                           "VisibilityTimeout", "MessageRetentionPeriod", "DelaySeconds"}) {
    EXPECT_TRUE(attributes.contains(name)) << name;
  }

  // Peeks with visibility time-out 0 leave every message on the queue.
  const std::vector<TSqsMessage> peek = m_client->ReceiveMessage(url, 10, 0);
  ASSERT_FALSE(peek.empty());
  bool sawFirst = false;
  for (const TSqsMessage& m : peek) {
    if (m.MessageId != sent.MessageId) continue;
    sawFirst = true;
    EXPECT_EQ(m.Body, send.Body);
    EXPECT_TRUE(m.Attributes.contains("ApproximateReceiveCount"));
    // ASSERT stops here on a wrong count, so the loop below cannot skip checks without notice.
    ASSERT_THAT(m.MessageAttributes, SizeIs(3));
    for (const TSqsMessageAttribute& a : m.MessageAttributes) {
      if (a.Name == "Raw") {
        EXPECT_EQ(a.BinaryValue, std::string("\x00\xFE", 2));
      } else if (a.Name == "Size") {
        EXPECT_EQ(a.StringValue, "7");
      }
    }
  }
  EXPECT_TRUE(sawFirst);
  // A second settled count of 13 shows that the zero-time-out peek removed nothing.
  EXPECT_EQ(SettledCount(url, "13"), "13");

  // A 30 s visibility time-out keeps this message hidden, and its receipt handle valid, while
  // DeleteMessage runs.
  const std::vector<TSqsMessage> one = m_client->ReceiveMessage(url, 1, 30);
  ASSERT_THAT(one, SizeIs(1));
  m_client->DeleteMessage(url, one[0].ReceiptHandle);
  // The emulator, like the service, takes up to 60 s to purge and refuses a second purge meanwhile.
  m_client->PurgeQueue(url);
  try {
    m_client->PurgeQueue(url);
    ADD_FAILURE() << "second purge accepted";
  } catch (const ESqsJsonError& e) {
    EXPECT_EQ(e.Type(), "PurgeQueueInProgress");
  }
  m_client->DeleteQueue(url);
  // The queue is already deleted, so m_created is cleared to stop TearDown deleting it a second
  // time.
  m_created.clear();
  EXPECT_THAT(m_client->ListQueues("velquon-life"), ::testing::Not(Contains(url)));
  // Every request in this test, including the refused purge, went over a single connection.
  EXPECT_EQ(m_client->ConnectionsOpened(), 1);
}

TEST_F(SqsEmulatorTest, FifoQueueTakesGroupAndDeduplication) {
  const std::string url = Create("velquon-jobs.fifo", {{"FifoQueue", "true"}});
  const TSqsSendResult sent = m_client->SendMessage(url, {"job", {}, "g1", "d1", {}});
  EXPECT_FALSE(sent.SequenceNumber.empty());
  // A send to a FIFO queue with a blank group and deduplication id is expected to fail with the
  // service's JSON error.
  EXPECT_THROW(m_client->SendMessage(url, {"job", {}, "", "", {}}), ESqsJsonError);
  EXPECT_EQ(m_client->GetQueueAttributes(url).at("FifoQueue"), "true");
}

TEST_F(SqsEmulatorTest, MissingQueueIsTheServicesError) {
  try {
    m_client->GetQueueUrl("velquon-no-such-queue");
    ADD_FAILURE() << "no error";
  } catch (const ESqsJsonError& e) {
    EXPECT_EQ(e.Type(), "QueueDoesNotExist");
    // A single error carries both the JSON error type and the matching query-protocol code.
    EXPECT_EQ(e.QueryError(), "AWS.SimpleQueueService.NonExistentQueue");
    EXPECT_THAT(e.Message(), HasSubstr("does not exist"));
  }
}

TEST_F(SqsEmulatorTest, RefusedBodiesNeverReachTheEmulator) {
  const std::string url = Create("velquon-refused");
  EXPECT_THROW(m_client->SendMessage(url, {std::string("a\0b", 3), {}, "", "", {}}),
               EMessageBodyRefused);
  EXPECT_THROW(m_client->SendMessage(url, {std::string(kMaxMessageBytes + 1, 'x'), {}, "", "", {}}),
               EMessageBodyRefused);
  // The count is read once, without SettledCount, because neither refused body was ever sent.
  EXPECT_EQ(m_client->GetQueueAttributes(url).at("ApproximateNumberOfMessages"), "0");
}

}  // namespace
}  // namespace velquon::sqs
