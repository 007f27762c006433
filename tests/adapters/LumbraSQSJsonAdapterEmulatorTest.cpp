// The "Amazon SQS" adapter's message operations against a real SQS emulator on 127.0.0.1,
// started by scripts/sqs-emulator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "adapters/LumbraSQSJsonAdapter.h"
#include "adapters/MessageFile.h"
#include "platform/SystemInfo.h"
#include "support/SqsEmulator.h"

namespace velquon::adapters {
namespace {

// The emulator endpoint read through the support helper from the file named by the build; an empty
// result means no emulator is running.
std::string EmulatorEndpoint() {
  return testsupport::SqsEmulatorEndpoint(VELQUON_SQS_EMULATOR_ENDPOINT_FILE);
}

class SqsJsonAdapterEmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string endpoint = EmulatorEndpoint();
    // A failing ASSERT in SetUp stops the test before any request is made, with instructions for
    // starting the emulator.
    ASSERT_FALSE(endpoint.empty())
        << "No SQS emulator: start it with scripts/sqs-emulator start (or set "
           "VELQUON_SQS_EMULATOR_URL)";
    // Test credentials and region for the local emulator. The 20-second total time-out bounds
    // every request, and Connect runs before each test.
    m_adapter.SetUrl(endpoint);
    m_adapter.SetUsername("AKIDLOCAL");
    m_adapter.SetPassword("local-secret");
    m_adapter.SetRegion("us-east-1");
    platform::HttpsOptions options;
    options.TotalTimeoutMs = 20000;
    m_adapter.SetHttpsOptions(options);
    m_adapter.Connect();
  }
  void TearDown() override {
    // Deletes every queue this test created, ignoring errors, so that one failed deletion does not
    // stop the others or mask the test's own failure.
    for (const std::string& url : m_created) {
      try {
        m_adapter.Client()->DeleteQueue(url);
      } catch (const std::exception&) {
      }
    }
  }

  std::string Create(const std::string& base,
                     const std::map<std::string, std::string>& attrs = {}) {
    // A unique queue name derived from base, so repeated runs against a long-lived emulator do not
    // collide. The created URL is recorded so TearDown can delete the queue.
    const std::string name = testsupport::UniqueEmulatorQueueName(base);
    m_created.push_back(m_adapter.Client()->CreateQueue(name, attrs));
    return m_created.back();
  }

  // Counts are approximate, as on the service: a message just sent may show a moment later.
  std::string SettledCount(const std::string& url, const std::string& expected) {
    std::string count;
    // Polls up to 50 times, 20 ms apart (about one second in all), and returns the last count
    // seen, so a mismatch shows the real count in the failure message.
    for (int attempt = 0; attempt < 50; ++attempt) {
      count = m_adapter.Client()->GetQueueAttributes(url).at("ApproximateNumberOfMessages");
      if (count == expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return count;
  }

  TLumbraSQSJsonAdapter m_adapter;
  std::vector<std::string> m_created;
};

TEST_F(SqsJsonAdapterEmulatorTest, SendCopiesBrowseDeleteAndPurge) {
  // One record is sent as twelve copies. It has a Number property and a Binary property (the
  // latter passed as Base64), each typed by its DataType header.
  const std::string url = Create("velquon-adapter");
  TBrokerMessage record;
  record.Body = "caf\xC3\xA9";
  record.Headers = {{"DataType.size", "Number"}, {"DataType.raw", "Binary"}};
  record.Properties = {
      {"kind", "demo"}, {"size", "7"}, {"raw", Base64Encode(std::string("\x00\xFE", 2))}};
  TSendOptions options;
  options.Count = 12;
  EXPECT_EQ(m_adapter.SendMessages(url, {record}, options, {}), 12u);
  EXPECT_EQ(SettledCount(url, "12"), "12");

  // A cap of 5 on a queue of 12 gives five distinct messages and MoreRemain. Each message must
  // come back with the same body, typed properties, its destination, a timestamp, a receipt handle
  // and a receive count.
  const TBrowseResult browsed = m_adapter.BrowseMessages(url, 5, {});
  ASSERT_EQ(browsed.Messages.size(), 5u);
  EXPECT_TRUE(browsed.MoreRemain);
  std::set<std::string> ids;
  for (const TBrokerMessage& m : browsed.Messages) {
    ids.insert(m.Id);
    EXPECT_EQ(m.Body, record.Body);
    EXPECT_EQ(m.Destination, url);
    EXPECT_GT(m.Timestamp, 0);
    EXPECT_EQ(m.Property("kind"), "demo");
    EXPECT_EQ(m.Property("size"), "7");
    EXPECT_EQ(m.Header("DataType.size"), "Number");
    EXPECT_EQ(Base64Decode(m.Property("raw")), std::string("\x00\xFE", 2));
    EXPECT_FALSE(m.Header("receipt-handle").empty());
    EXPECT_FALSE(m.Header("ApproximateReceiveCount").empty());
  }
  EXPECT_EQ(ids.size(), 5u);
  // The count is still 12 after browsing, so a browse does not delete messages.
  EXPECT_EQ(SettledCount(url, "12"), "12");  // a browse leaves the messages

  // The receipt handle from the browse deletes exactly one message, so the count settles at 11.
  m_adapter.DeleteMessage(url, browsed.Messages[0].Header("receipt-handle"));
  EXPECT_EQ(SettledCount(url, "11"), "11");
  EXPECT_NO_THROW(m_adapter.PurgeQueue(url));
}

// The emulator, like the service, drops a repeated deduplication id within five minutes while
// reporting it sent: every copy must carry its own.
TEST_F(SqsJsonAdapterEmulatorTest, FifoCopiesAllArrive) {
  // A FIFO queue with a group id and a deduplication id on the record; all three copies must
  // settle in the queue, and the first browsed message must keep the group.
  const std::string url = Create("velquon-adapter.fifo", {{"FifoQueue", "true"}});
  TBrokerMessage record;
  record.Body = "job";
  record.Headers = {{"MessageGroupId", "g1"}, {"MessageDeduplicationId", "d1"}};
  TSendOptions options;
  options.Count = 3;
  EXPECT_EQ(m_adapter.SendMessages(url, {record}, options, {}), 3u);
  EXPECT_EQ(SettledCount(url, "3"), "3");
  const TBrowseResult browsed = m_adapter.BrowseMessages(url, 10, {});
  ASSERT_FALSE(browsed.Messages.empty());
  EXPECT_EQ(browsed.Messages[0].Header("MessageGroupId"), "g1");
}

}  // namespace
}  // namespace velquon::adapters
