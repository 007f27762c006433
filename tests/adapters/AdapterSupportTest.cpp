#include "adapters/AdapterSupport.h"

#include <gtest/gtest.h>

#include "platform/MemTable.h"

namespace velquon::adapters {
namespace {

// An adapter that overrides only what a test names.
class TNamedAdapter : public TAdapterSupport {
 public:
  explicit TNamedAdapter(std::string name) : m_name(std::move(name)) {}
  std::string GetDisplayName() override { return m_name; }
  void Fill() {
    m_clients.push_back(std::make_shared<TClient>("c1"));
    m_queues.push_back(std::make_shared<TQueue>("q1"));
    m_topics.push_back(std::make_shared<TTopic>("t1"));
    m_serverInfo.push_back("Version=1");
  }
  const std::string& Url() const { return m_url; }
  const std::string& User() const { return m_username; }
  const std::string& Pass() const { return m_password; }

 private:
  std::string m_name;
};

TEST(ConnectionAdapter, NewConnectionIsEmpty) {
  auto conn = NewConnection();
  EXPECT_EQ("", conn->GetConnectionType());
  EXPECT_EQ("", conn->GetUrl());
  EXPECT_EQ("", conn->GetUsername());
  EXPECT_EQ("", conn->GetPassword());
  EXPECT_EQ(nullptr, conn->GetAdapter());
}

TEST(ConnectionAdapter, HoldersTellQueueFromTopic) {
  std::shared_ptr<IInterface> queue = std::make_shared<TQueue>("q");
  std::shared_ptr<IInterface> topic = std::make_shared<TTopic>("t");
  std::shared_ptr<IInterface> client = std::make_shared<TClient>("c");
  std::shared_ptr<IInterface> conn = NewConnection();
  EXPECT_NE(nullptr, std::dynamic_pointer_cast<IQueue>(queue));
  EXPECT_EQ(nullptr, std::dynamic_pointer_cast<ITopic>(queue));
  EXPECT_NE(nullptr, std::dynamic_pointer_cast<IDestination>(queue));
  EXPECT_NE(nullptr, std::dynamic_pointer_cast<ITopic>(topic));
  EXPECT_EQ(nullptr, std::dynamic_pointer_cast<IQueue>(topic));
  EXPECT_NE(nullptr, std::dynamic_pointer_cast<IClient>(client));
  EXPECT_EQ(nullptr, std::dynamic_pointer_cast<IDestination>(client));
  EXPECT_NE(nullptr, std::dynamic_pointer_cast<IConnection>(conn));
  EXPECT_EQ(nullptr, std::dynamic_pointer_cast<IClient>(conn));
  auto dest = std::dynamic_pointer_cast<IDestination>(queue);
  dest->SetData("d");
  dest->SetInfo("a=1\r\nb=2");
  EXPECT_EQ("q", dest->GetName());
  EXPECT_EQ("d", dest->GetData());
  EXPECT_EQ("a=1\r\nb=2", dest->GetInfo());
}

TEST(AdapterSupport, HelpOfAnEmptyDisplayNameKeepsTrailingBlank) {
  TNamedAdapter unnamed("");
  EXPECT_EQ("No help available for ", unnamed.GetHelp());
  TNamedAdapter named("Amazon Simple Queue Service");
  EXPECT_EQ("No help available for Amazon Simple Queue Service", named.GetHelp());
}

TEST(AdapterSupport, BaseOperationsDoNothing) {
  TAdapterSupport base;
  EXPECT_EQ("", base.GetDisplayName());
  EXPECT_EQ("", base.GetVersion());
  EXPECT_EQ("", base.ExecuteCommand("list"));
  auto queue = std::make_shared<TQueue>("q");
  auto topic = std::make_shared<TTopic>("t");
  auto client = std::make_shared<TClient>("c");
  base.Connect();
  base.ReadClientInfo(client);
  base.ReadQueueInfo(queue);
  base.ReadTopicInfo(topic);
  platform::TMemTable table;
  base.BrowseQueue(queue, table);
  base.BrowseTopic(topic, table);
  base.CreateQueue("");
  base.DeleteQueue(queue);
  base.Reserved("a", "b");
  base.SendMessage(queue, "body");
  base.Disconnect();
  EXPECT_EQ("", queue->GetInfo());
  EXPECT_EQ("", client->GetInfo());
  EXPECT_EQ("", topic->GetInfo());
}

TEST(AdapterSupport, BaseRefreshEmptiesOnlyTheQueueList) {
  TNamedAdapter adapter("x");
  adapter.Fill();
  const TQueueList& queues = adapter.GetQueues();  // the adapter's own list
  adapter.Refresh();
  EXPECT_TRUE(queues.empty());
  EXPECT_EQ(1u, adapter.GetClients().size());
  EXPECT_EQ(1u, adapter.GetTopics().size());
  EXPECT_EQ(1u, adapter.GetServerInfo().size());
}

struct CreateCase {
  const char* type;
  bool known;
  bool urlPassed;
};

class CreateAdapterTest : public ::testing::TestWithParam<CreateCase> {};

TEST_P(CreateAdapterTest, BuildsByExactTypeCode) {
  const CreateCase& c = GetParam();
  auto conn = NewConnection();
  conn->SetConnectionType(c.type);
  conn->SetUrl("10.0.0.1");
  conn->SetUsername("joe");
  conn->SetPassword("secret");
  auto previous = std::make_shared<TNamedAdapter>("previous");
  conn->SetAdapter(previous);
  std::weak_ptr<TNamedAdapter> built;
  TAdapterMaker maker = [&](const std::string& type,
                            const TAdapterServices&) -> std::shared_ptr<TAdapterSupport> {
    if (type != "AMQ" && type != "SQS" && type != "XB") return nullptr;
    auto adapter = std::make_shared<TNamedAdapter>(type);
    built = adapter;
    return adapter;
  };
  if (!c.known) {
    try {
      CreateAdapter(*conn, {}, maker);
      FAIL() << "no error for " << c.type;
    } catch (const platform::Exception& e) {
      EXPECT_EQ("Unknown Connection Type", e.Message());
    }
    EXPECT_EQ(previous, conn->GetAdapter());
    return;
  }
  CreateAdapter(*conn, {}, maker);
  auto adapter = built.lock();
  ASSERT_NE(nullptr, adapter);
  EXPECT_EQ(adapter, conn->GetAdapter());
  EXPECT_EQ(c.urlPassed ? "10.0.0.1" : "", adapter->Url());
  EXPECT_EQ("joe", adapter->User());
  EXPECT_EQ("secret", adapter->Pass());
  EXPECT_EQ(1, previous.use_count());  // the registration let go of the old adapter
}

INSTANTIATE_TEST_SUITE_P(
    Codes, CreateAdapterTest,
    ::testing::Values(CreateCase{"AMQ", true, true}, CreateCase{"SQS", true, false},
                      CreateCase{"XB", true, true}, CreateCase{"amq", false, false},
                      CreateCase{"", false, false}, CreateCase{"XB ", false, false}));

TEST(CreateAdapter, CodesWithoutABuiltAdapterAreUnknown) {
  // The default maker only knows the adapters linked into this program.
  for (const char* type : {"amq", "JMS", ""}) {
    SCOPED_TRACE(type);
    auto conn = NewConnection();
    conn->SetConnectionType(type);
    EXPECT_THROW(CreateAdapter(*conn, {}), EUnknownConnectionType);
    EXPECT_EQ(nullptr, conn->GetAdapter());
  }
}

}  // namespace
}  // namespace velquon::adapters
