/*
 * Exercises the JSON-protocol "Amazon SQS" adapter against an in-process fake service that checks
 * request signatures. SetUp starts the fake and fills a connection registration with the fake's
 * endpoint, credentials and region. Each test may change that registration first, then calls
 * Build, which creates the adapter from it through CreateAdapter and gives it HTTPS options that
 * trust the fake's certificate authority. Tests then Connect and drive queue listing, queue info,
 * single and batched sends, browsing, deleting and purging. They check the results both through
 * the adapter and through what the fake recorded or stored.
 */
#include "adapters/LumbraSQSJsonAdapter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "adapters/AdapterSupport.h"
#include "adapters/MessageFile.h"
#include "fakes/sqs/FakeSqsJsonServer.h"
#include "platform/MemTable.h"

namespace velquon::adapters {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The "Amazon SQS" adapter built from a registration, against the signature-checking fake.
class SqsJsonAdapterTest : public ::testing::Test {
 protected:
  // The adapter is not built here, so each test can change the registration before calling Build.
  void SetUp() override {
    m_fake.Start();
    m_conn = NewConnection();
    m_conn->SetConnectionType(std::string(kConnTypeSQSJSON));
    m_conn->SetUrl(m_fake.Endpoint());
    m_conn->SetUsername(m_fake.Settings().AccessKeyId);
    m_conn->SetPassword(m_fake.Settings().SecretKey);
    m_conn->SetRegion(m_fake.Settings().Region);
  }
  void TearDown() override { m_fake.Stop(); }

  // CreateAdapter reads the registration, so Build must come after any change to m_conn. The
  // adapter belongs to the connection and stays valid while m_conn holds it, and the HTTPS options
  // are set before Connect.
  TLumbraSQSJsonAdapter& Build() {
    CreateAdapter(*m_conn, {});
    auto* adapter = dynamic_cast<TLumbraSQSJsonAdapter*>(m_conn->GetAdapter().get());
    platform::HttpsOptions options;
    options.CaFile = m_fake.CaFile();
    options.TotalTimeoutMs = 20000;
    adapter->SetHttpsOptions(options);
    return *adapter;
  }

  // The listed queue whose name is the fake's URL for the given name, or null if no such queue is
  // listed.
  std::shared_ptr<IQueue> QueueNamed(TLumbraSQSJsonAdapter& adapter, const std::string& name) {
    for (const auto& q : adapter.GetQueues()) {
      if (q->GetName() == m_fake.QueueUrl(name)) return q;
    }
    return nullptr;
  }

  // The values of one field, found by name, in row order.
  std::vector<std::string> Column(const platform::TMemTable& table, const std::string& field) {
    std::vector<std::string> values;
    const int index = table.FieldIndex(field);
    for (size_t row = 0; row < table.RecordCount(); ++row) {
      values.push_back(table.Value(row, static_cast<size_t>(index)));
    }
    return values;
  }

  test::FakeSqsJsonServer m_fake;
  std::shared_ptr<IConnection> m_conn;
};

TEST_F(SqsJsonAdapterTest, ListInspectSendBrowsePurgeDelete) {
  TLumbraSQSJsonAdapter& adapter = Build();
  EXPECT_EQ(adapter.GetDisplayName(), "Amazon SQS");
  adapter.Connect();
  adapter.CreateQueue("orders");
  adapter.CreateQueue("jobs.fifo");
  adapter.Refresh();
  ASSERT_EQ(adapter.GetQueues().size(), 2u);
  const auto orders = QueueNamed(adapter, "orders");
  const auto jobs = QueueNamed(adapter, "jobs.fifo");
  ASSERT_TRUE(orders && jobs);

  adapter.SendMessage(orders, "first");
  adapter.SendMessage(jobs, "job");  // a FIFO queue gets a group and a deduplication id
  EXPECT_EQ(m_fake.Messages("jobs.fifo").at(0).GroupId, "default");
  std::vector<sqs::TSqsSendRequest> many;
  // Fourteen more messages on top of "first" make 15 in orders.
  for (int i = 0; i < 14; ++i) many.push_back({"m" + std::to_string(i), {}, "", "", {}});
  adapter.SendBatch(orders->GetName(), many);
  EXPECT_EQ(m_fake.Messages("orders").size(), 15u);

  adapter.ReadQueueInfo(orders);
  // The info text is CRLF-separated name=value lines, starting with the queue URL and then the
  // message count.
  EXPECT_THAT(orders->GetInfo(), StartsWith("QueueUrl=" + m_fake.QueueUrl("orders") +
                                            "\r\nApproximateNumberOfMessages=15\r\n"));
  adapter.ReadQueueInfo(jobs);
  EXPECT_THAT(jobs->GetInfo(), HasSubstr("\r\nFifoQueue=true"));

  platform::TMemTable table;
  adapter.BrowseQueue(orders, table);
  const std::vector<std::string> ids = Column(table, "ID");
  // At least ten rows, each with its own ID.
  EXPECT_GE(ids.size(), 10u);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(Column(table, "Body").at(0), "first");
  EXPECT_EQ(m_fake.Messages("orders").size(), 15u);  // a browse leaves the messages
  const std::string count = Column(table, "Receives").at(0);
  adapter.BrowseQueue(orders, table);
  // Every browse is a receive: the counts rise (by one per receive call that saw the message).
  EXPECT_GT(std::stoi(Column(table, "Receives").at(0)), std::stoi(count));

  // A failing receive leaves the rows shown.
  const size_t rows = table.RecordCount();
  // Only the fake's next reply is a 500; the browse must throw while the row count stays as it
  // was.
  m_fake.ReplyNext({500, {}, "broken"});
  EXPECT_THROW(adapter.BrowseQueue(orders, table), platform::Exception);
  EXPECT_EQ(table.RecordCount(), rows);

  // The Handle column holds a receipt handle that deletes one message, taking the queue from 15 to
  // 14.
  adapter.DeleteMessage(orders->GetName(), Column(table, "Handle").at(0));
  EXPECT_EQ(m_fake.Messages("orders").size(), 14u);
  adapter.PurgeQueue(orders->GetName());
  EXPECT_TRUE(m_fake.Messages("orders").empty());
  // Deleting jobs.fifo and refreshing leaves orders as the only queue.
  adapter.DeleteQueue(jobs);
  adapter.Refresh();
  EXPECT_EQ(adapter.GetQueues().size(), 1u);
}

// Each case breaks one setting: a blank key id, an empty region, or plain HTTP to a non-local
// host. Connect must throw a text containing the expected words. Afterwards the fake must have
// received nothing, because these checks are made locally.
TEST_F(SqsJsonAdapterTest, ConnectRefusesSettingsThatCannotWork) {
  struct Case {
    std::function<void(IConnection&)> Change;
    std::string Text;
  };
  const std::vector<Case> cases = {
      {[](IConnection& c) { c.SetUsername(" \t"); }, "AWS Access Key Id is missing."},
      {[](IConnection& c) { c.SetRegion(""); }, "is not a valid AWS region name"},
      {[](IConnection& c) { c.SetUrl("http://sqs.us-east-1.amazonaws.com/"); },
       "allowed only for this computer"},
  };
  for (const Case& c : cases) {
    c.Change(*m_conn);
    TLumbraSQSJsonAdapter& adapter = Build();
    try {
      adapter.Connect();
      ADD_FAILURE() << c.Text;
    } catch (const platform::Exception& e) {
      EXPECT_THAT(e.Message(), HasSubstr(c.Text));
    }
    // Rebuilds the registration with valid settings, so the next case changes only its own
    // setting.
    SetUp();
  }
  EXPECT_TRUE(m_fake.Requests().empty());
}

// A wrong secret together with a session token. The single request sent must carry the token in
// X-Amz-Security-Token. The error must carry the service's code and a hint about the clock, and
// the list must stay empty.
TEST_F(SqsJsonAdapterTest, SessionTokenAndWrongKeyReachTheService) {
  m_conn->SetPassword("wrong-secret");
  m_conn->SetSessionToken("tok");
  TLumbraSQSJsonAdapter& adapter = Build();
  adapter.Connect();
  try {
    adapter.Refresh();
    ADD_FAILURE() << "no error";
  } catch (const platform::Exception& e) {
    EXPECT_THAT(e.Message(), HasSubstr("SignatureDoesNotMatch"));
    EXPECT_THAT(e.Message(), HasSubstr("clock"));
  }
  ASSERT_EQ(m_fake.Requests().size(), 1u);
  // An HttpRequest used only for its Header lookup on the recorded headers.
  test::HttpRequest first;
  first.Headers = m_fake.Requests()[0].Headers;
  EXPECT_EQ(first.Header("X-Amz-Security-Token"), "tok");
  EXPECT_TRUE(adapter.GetQueues().empty());
}

// A queue the fake does not know; the error text must contain the service's own message.
TEST_F(SqsJsonAdapterTest, UnknownQueueIsTheServicesMessage) {
  TLumbraSQSJsonAdapter& adapter = Build();
  adapter.Connect();
  const auto gone = std::make_shared<TQueue>(m_fake.QueueUrl("gone"));
  try {
    adapter.SendMessage(gone, "x");
    ADD_FAILURE() << "no error";
  } catch (const platform::Exception& e) {
    EXPECT_THAT(e.Message(), HasSubstr("The specified queue does not exist."));
  }
}

// Message records: properties become typed message attributes and come back the same; copies
// go in batches of ten; a browse keeps the whole receipt handle, which deletes the message.
TEST_F(SqsJsonAdapterTest, MessageOperationsSendBrowseAndPurge) {
  TLumbraSQSJsonAdapter& adapter = Build();
  adapter.Connect();
  m_fake.AddQueue("orders");
  const std::string url = m_fake.QueueUrl("orders");

  TBrokerMessage record;
  record.Body = "hello";
  record.Headers = {
      {"DataType.count", "Number"}, {"DataType.blob", "Binary"}, {"md5", "ignored on send"}};
  record.Properties = {{"colour", "blue"}, {"count", "42"}, {"blob", Base64Encode("\x01\x02")}};
  std::vector<std::size_t> progress;
  TSendOptions options;
  options.Count = 23;
  // The callback gets the number sent so far: 0 before the first batch, then a count after each
  // batch of up to ten, so 23 gives 0, 10, 20, 23. Returning true lets the send go on.
  const std::size_t sent = adapter.SendMessages(url, {record}, options, [&](std::size_t done) {
    progress.push_back(done);
    return true;
  });
  EXPECT_EQ(sent, 23u);
  EXPECT_EQ(m_fake.Messages("orders").size(), 23u);
  EXPECT_EQ(progress, (std::vector<std::size_t>{0, 10, 20, 23}));
  std::size_t batches = 0;
  // 23 copies in batches of ten make three SendMessageBatch requests.
  for (const auto& request : m_fake.Requests())
    batches += request.Target == "AmazonSQS.SendMessageBatch";
  EXPECT_EQ(batches, 3u);

  const TBrowseResult browsed = adapter.BrowseMessages(url, 5, {});
  ASSERT_EQ(browsed.Messages.size(), 5u);
  EXPECT_TRUE(browsed.MoreRemain);
  EXPECT_FALSE(browsed.Cancelled);
  const TBrokerMessage& first = browsed.Messages[0];
  EXPECT_EQ(first.Id, m_fake.Messages("orders")[0].MessageId);
  EXPECT_EQ(first.Destination, url);
  EXPECT_GT(first.Timestamp, 0);
  EXPECT_EQ(first.Body, "hello");
  // A message received once shows a receive count of 1, and the md5 header carries the body digest
  // as the service reports it.
  EXPECT_EQ(first.Header("ApproximateReceiveCount"), "1");
  EXPECT_EQ(first.Header("md5"), "5d41402abc4b2a76b9719d911017c592");
  EXPECT_EQ(first.Property("colour"), "blue");
  EXPECT_EQ(first.Property("count"), "42");
  EXPECT_EQ(first.Header("DataType.count"), "Number");
  EXPECT_EQ(Base64Decode(first.Property("blob")), "\x01\x02");
  // The plain property colour comes back without a DataType header, while count keeps Number.
  EXPECT_EQ(first.Header("DataType.colour"), "");

  // What was browsed goes out again as it came (an export and import).
  options.Count = 1;
  // The browsed message, with its received headers, is sent back as a record; its attributes keep
  // their Binary and Number types.
  adapter.SendMessages(url, {first}, options, {});
  const auto again = m_fake.Messages("orders").back();
  EXPECT_EQ(again.Body, "hello");
  EXPECT_THAT(again.AttributesJson, HasSubstr("\"DataType\":\"Binary\""));
  EXPECT_THAT(again.AttributesJson, HasSubstr("\"DataType\":\"Number\""));

  // The whole handle deletes the message.
  adapter.DeleteMessage(url, first.Header("receipt-handle"));
  // After the resend the queue held 24; deleting by the full handle brings it back to 23.
  EXPECT_EQ(m_fake.Messages("orders").size(), 23u);

  // A cap the queue does not reach leaves nothing unread; a stopped browse says so.
  const TBrowseResult stopped = adapter.BrowseMessages(url, 100, [](std::size_t) { return false; });
  EXPECT_TRUE(stopped.Cancelled);
  EXPECT_EQ(stopped.Messages.size(), 10u);

  adapter.PurgeQueue(url);
  EXPECT_TRUE(m_fake.Messages("orders").empty());
  // After the purge a browse finds nothing, and MoreRemain is false.
  const TBrowseResult empty = adapter.BrowseMessages(url, 100, {});
  EXPECT_TRUE(empty.Messages.empty());
  EXPECT_FALSE(empty.MoreRemain);
}

// A FIFO queue: the record's group, and a deduplication id of its own for every copy (the
// service would drop a repeated one while reporting it sent).
TEST_F(SqsJsonAdapterTest, FifoCopiesEachGetTheirOwnDeduplicationId) {
  TLumbraSQSJsonAdapter& adapter = Build();
  adapter.Connect();
  m_fake.AddQueue("jobs.fifo", {{"FifoQueue", "true"}});
  const std::string url = m_fake.QueueUrl("jobs.fifo");
  TBrokerMessage record;
  record.Body = "job";
  record.Headers = {{"MessageGroupId", "g1"}, {"MessageDeduplicationId", "d1"}};
  TSendOptions options;
  options.Count = 3;
  // Three copies each get a deduplication id of their own while sharing group g1. A single send
  // keeps the record's own d1, so four distinct ids are stored.
  EXPECT_EQ(adapter.SendMessages(url, {record}, options, {}), 3u);
  options.Count = 1;
  EXPECT_EQ(adapter.SendMessages(url, {record}, options, {}), 1u);
  const auto messages = m_fake.Messages("jobs.fifo");
  ASSERT_EQ(messages.size(), 4u);
  std::set<std::string> ids;
  for (const auto& m : messages) {
    EXPECT_EQ(m.GroupId, "g1");
    ids.insert(m.DeduplicationId);
  }
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(messages[3].DeduplicationId, "d1");  // sent once: the record's own id
  // The same id again is dropped by the service while reported sent.
  EXPECT_EQ(adapter.SendMessages(url, {record}, options, {}), 1u);
  EXPECT_EQ(m_fake.Messages("jobs.fifo").size(), 4u);
}

// A message record with the given body, headers and properties.
TBrokerMessage Record(std::string body, TNameValueList headers = {},
                      TNameValueList properties = {}) {
  TBrokerMessage message;
  message.Headers = std::move(headers);
  message.Properties = std::move(properties);
  message.Body = std::move(body);
  return message;
}

// Each case is refused before sending, with a text naming the reason: a send to a topic, a time to
// live, a DelaySeconds of 901 (outside the accepted range), a Binary property that is not valid
// Base64, and a body containing a NUL byte.
TEST_F(SqsJsonAdapterTest, MessageOperationsRefuseWhatCannotGoOut) {
  TLumbraSQSJsonAdapter& adapter = Build();
  adapter.Connect();
  m_fake.AddQueue("orders");
  const std::string url = m_fake.QueueUrl("orders");
  struct Case {
    TBrokerMessage Record;
    TSendOptions Options;
    std::string Text;
  };
  TSendOptions topic;
  topic.Topic = true;
  TSendOptions ttl;
  ttl.TimeToLive = std::chrono::milliseconds(1000);
  const std::vector<Case> cases = {
      {Record("x"), topic, "Amazon SQS does not offer sending to a topic."},
      {Record("x"), ttl, "does not offer a time to live"},
      {Record("x", {{"DelaySeconds", "901"}}), {}, "DelaySeconds must be"},
      {Record("x", {{"DataType.b", "Binary"}}, {{"b", "not base64!"}}), {}, "written in Base64"},
      {Record(std::string("a\0b", 3)), {}, "NUL"},
  };
  for (const Case& c : cases) {
    try {
      adapter.SendMessages(url, {c.Record}, c.Options, {});
      ADD_FAILURE() << c.Text;
    } catch (const platform::Exception& e) {
      EXPECT_THAT(e.Message(), HasSubstr(c.Text));
    }
  }
  // A body SQS cannot carry, in the second batch of a list, refuses the list before any goes.
  TBrokerMessageList list(10, Record("fine"));
  list.push_back(Record("\xFF\xFE binary"));
  EXPECT_THROW(adapter.SendMessages(url, list, {}, {}), platform::Exception);
  EXPECT_TRUE(m_fake.Messages("orders").empty());
  // This adapter does not offer watching a topic, and says so with EOperationNotOffered.
  EXPECT_THROW(adapter.WatchTopic("t", {}, {}), EOperationNotOffered);
}

// A refused batch entry: the error says how many went out.
TEST_F(SqsJsonAdapterTest, RefusedBatchEntrySaysHowManyWereSent) {
  TLumbraSQSJsonAdapter& adapter = Build();
  adapter.Connect();
  m_fake.AddQueue("orders");
  // The next batch answer reports one of the two copies sent and one failed. The error must report
  // the failure count, the service's message and code, and how many were sent.
  m_fake.ReplyNext({200,
                    {{"Content-Type", "application/x-amz-json-1.0"}},
                    R"({"Successful":[{"Id":"0","MessageId":"m0",)"
                    R"("MD5OfMessageBody":"9dd4e461268c8034f5c8564e155c67a6"}],)"
                    R"("Failed":[{"Id":"1","Code":"InternalError","Message":"try later",)"
                    R"("SenderFault":false}]})"});
  TSendOptions options;
  options.Count = 2;
  try {
    adapter.SendMessages(m_fake.QueueUrl("orders"), {Record("x")}, options, {});
    ADD_FAILURE() << "no error";
  } catch (const platform::Exception& e) {
    EXPECT_THAT(e.Message(), HasSubstr("1 of 2 messages of a batch were not sent: try later "
                                       "(InternalError); 1 of 2 sent."));
  }
}

}  // namespace
}  // namespace velquon::adapters
