#include "adapters/LumbraSQSJsonAdapter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "adapters/AdapterSupport.h"
#include "fakes/sqs/FakeSqsJsonServer.h"
#include "platform/MemTable.h"

namespace velquon::adapters {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The "Amazon SQS" adapter built from a registration, against the signature-checking fake.
class SqsJsonAdapterTest : public ::testing::Test {
 protected:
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

  TLumbraSQSJsonAdapter& Build() {
    CreateAdapter(*m_conn, {});
    auto* adapter = dynamic_cast<TLumbraSQSJsonAdapter*>(m_conn->GetAdapter().get());
    platform::HttpsOptions options;
    options.CaFile = m_fake.CaFile();
    options.TotalTimeoutMs = 20000;
    adapter->SetHttpsOptions(options);
    return *adapter;
  }

  std::shared_ptr<IQueue> QueueNamed(TLumbraSQSJsonAdapter& adapter, const std::string& name) {
    for (const auto& q : adapter.GetQueues()) {
      if (q->GetName() == m_fake.QueueUrl(name)) return q;
    }
    return nullptr;
  }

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
  for (int i = 0; i < 14; ++i) many.push_back({"m" + std::to_string(i), {}, "", "", {}});
  adapter.SendBatch(orders->GetName(), many);
  EXPECT_EQ(m_fake.Messages("orders").size(), 15u);

  adapter.ReadQueueInfo(orders);
  EXPECT_THAT(orders->GetInfo(), StartsWith("QueueUrl=" + m_fake.QueueUrl("orders") +
                                            "\r\nApproximateNumberOfMessages=15\r\n"));
  adapter.ReadQueueInfo(jobs);
  EXPECT_THAT(jobs->GetInfo(), HasSubstr("\r\nFifoQueue=true"));

  platform::TMemTable table;
  adapter.BrowseQueue(orders, table);
  const std::vector<std::string> ids = Column(table, "ID");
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
  m_fake.ReplyNext({500, {}, "broken"});
  EXPECT_THROW(adapter.BrowseQueue(orders, table), platform::Exception);
  EXPECT_EQ(table.RecordCount(), rows);

  adapter.DeleteMessage(orders->GetName(), Column(table, "Handle").at(0));
  EXPECT_EQ(m_fake.Messages("orders").size(), 14u);
  adapter.PurgeQueue(orders->GetName());
  EXPECT_TRUE(m_fake.Messages("orders").empty());
  adapter.DeleteQueue(jobs);
  adapter.Refresh();
  EXPECT_EQ(adapter.GetQueues().size(), 1u);
}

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
    SetUp();
  }
  EXPECT_TRUE(m_fake.Requests().empty());
}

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
  test::HttpRequest first;
  first.Headers = m_fake.Requests()[0].Headers;
  EXPECT_EQ(first.Header("X-Amz-Security-Token"), "tok");
  EXPECT_TRUE(adapter.GetQueues().empty());
}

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

}  // namespace
}  // namespace velquon::adapters
