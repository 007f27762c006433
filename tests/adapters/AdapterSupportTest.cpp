/*
 * Tests the default behaviour of TAdapterSupport and the pieces around it. That covers the
 * connection holder, which interfaces the queue, topic, client and connection holders implement,
 * receipt-handle lookup and name=value parsing. The last tests check how CreateAdapter and
 * MakeAdapter choose an adapter from a type code and what CreateAdapter passes to it.
 * TNamedAdapter is a subclass that sets a display name, fills the inherited lists and exposes the
 * inherited URL and credentials that CreateAdapter sets.
 */
#include "adapters/AdapterSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "adapters/LumbraAMQAdapter.h"
#include "adapters/LumbraSQSAdapter.h"
#include "adapters/LumbraXBAdapter.h"
#include "platform/MemTable.h"

namespace velquon::adapters {
namespace {

// An adapter that overrides only what a test names.
class TNamedAdapter : public TAdapterSupport {
 public:
  explicit TNamedAdapter(std::string name) : m_name(std::move(name)) {}
  std::string GetDisplayName() override { return m_name; }
  // Puts one entry in each list so a test can see which lists Refresh empties and which it leaves
  // alone.
  void Fill() {
    m_clients.push_back(std::make_shared<TClient>("c1"));
    m_queues.push_back(std::make_shared<TQueue>("q1"));
    m_topics.push_back(std::make_shared<TTopic>("t1"));
    m_serverInfo.push_back("Version=1");
  }
  // These read inherited fields, which lets a test check what CreateAdapter handed to the adapter.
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

// dynamic_pointer_cast shows which interfaces each holder implements. A queue is a destination but
// not a topic, a topic is not a queue, and a client is not a destination.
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
  // Info is stored as given, CRLF separators included.
  dest->SetData("d");
  dest->SetInfo("a=1\r\nb=2");
  EXPECT_EQ("q", dest->GetName());
  EXPECT_EQ("d", dest->GetData());
  EXPECT_EQ("a=1\r\nb=2", dest->GetInfo());
}

// GetHelp appends the display name to a fixed prefix, so an empty name leaves the prefix's
// trailing blank.
TEST(AdapterSupport, HelpOfAnEmptyDisplayNameKeepsTrailingBlank) {
  TNamedAdapter unnamed("");
  EXPECT_EQ("No help available for ", unnamed.GetHelp());
  TNamedAdapter named("Amazon Simple Queue Service");
  EXPECT_EQ("No help available for Amazon Simple Queue Service", named.GetHelp());
}

// Every base operation is a no-op: no info is written into the holders and no fields are added to
// the table.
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
  EXPECT_TRUE(table.Fields().empty());
}

TEST(AdapterSupport, DeletingASingleMessageIsNotOfferedByDefault) {
  TAdapterSupport base;
  try {
    base.DeleteMessage("q", {});
    FAIL() << "no exception";
  } catch (const EOperationNotOffered& e) {
    EXPECT_STREQ("This broker does not offer deleting a single message.", e.what());
  }
}

// Without a receipt-handle header the error names the message Id. With one, the header's value
// comes back exactly as stored, symbols included, and other headers such as md5 are passed over.
TEST(AdapterSupport, AReceiptHandleIsRequiredToDeleteByIt) {
  TBrokerMessage message;
  message.Id = "m-1";
  try {
    RequireReceiptHandle(message);
    FAIL() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_STREQ("The message m-1 has no receipt handle: browse the queue again to delete it.",
                 e.what());
  }
  message.Headers = {{"md5", "x"}, {"receipt-handle", "h+/="}};
  EXPECT_EQ("h+/=", RequireReceiptHandle(message));
}

// The split is at the first '=', so "a=b=c" gives value "b=c". An empty value is accepted, but an
// empty name or a missing '=' gives nullopt.
TEST(BrokerMessage, NameValueSplitsAtTheFirstEquals) {
  using TPair = std::pair<std::string, std::string>;
  EXPECT_EQ(TPair("a", "b=c"), ParseNameValue("a=b=c"));
  EXPECT_EQ(TPair("a", ""), ParseNameValue("a="));
  EXPECT_EQ(std::nullopt, ParseNameValue("=b"));
  EXPECT_EQ(std::nullopt, ParseNameValue("ab"));
  EXPECT_EQ(std::nullopt, ParseNameValue(""));
}

TEST(AdapterSupport, BaseRefreshEmptiesOnlyTheQueueList) {
  TNamedAdapter adapter("x");
  adapter.Fill();
  // The reference is taken before Refresh, so the check sees the adapter's own list object after
  // Refresh, not a copy.
  const TQueueList& queues = adapter.GetQueues();  // the adapter's own list
  adapter.Refresh();
  EXPECT_TRUE(queues.empty());
  EXPECT_EQ(1u, adapter.GetClients().size());
  EXPECT_EQ(1u, adapter.GetTopics().size());
  EXPECT_EQ(1u, adapter.GetServerInfo().size());
}

enum class TBuilt { None, AMQ, SQS, XB };

struct CreateCase {
  const char* type;
  TBuilt built;
};

// Each concrete adapter type is tried in turn. A null pointer or any other type gives None.
TBuilt KindOf(const std::shared_ptr<IMQAdapter>& adapter) {
  if (std::dynamic_pointer_cast<TLumbraAMQAdapter>(adapter)) return TBuilt::AMQ;
  if (std::dynamic_pointer_cast<TLumbraSQSAdapter>(adapter)) return TBuilt::SQS;
  if (std::dynamic_pointer_cast<TLumbraXBAdapter>(adapter)) return TBuilt::XB;
  return TBuilt::None;
}

class CreateAdapterTest : public ::testing::TestWithParam<CreateCase> {};

// The product's maker decides: type codes compare exactly, so "amq" or "XB " build nothing
// and the registration keeps the adapter it had.
TEST_P(CreateAdapterTest, BuildsTheAdapterOfTheExactTypeCode) {
  const CreateCase& c = GetParam();
  const TAdapterServices services = MakeAdapterServices();
  // MakeAdapter is checked on its own first, then CreateAdapter is checked on a connection that
  // already holds an adapter.
  EXPECT_EQ(c.built, KindOf(MakeAdapter(c.type, services)));

  auto conn = NewConnection();
  conn->SetConnectionType(c.type);
  auto previous = std::make_shared<TNamedAdapter>("previous");
  conn->SetAdapter(previous);
  if (c.built == TBuilt::None) {
    try {
      CreateAdapter(*conn, services);
      FAIL() << "no error for " << c.type;
    } catch (const EUnknownConnectionType& e) {
      EXPECT_EQ("Unknown Connection Type", e.Message());
    }
    // A failed CreateAdapter leaves the connection's earlier adapter in place.
    EXPECT_EQ(previous, conn->GetAdapter());
    return;
  }
  CreateAdapter(*conn, services);
  EXPECT_EQ(c.built, KindOf(conn->GetAdapter()));
  // A use count of 1 means only this test's local pointer still owns the earlier adapter.
  EXPECT_EQ(1, previous.use_count());  // the registration let go of the old adapter
}

// The cases cover the three known codes and near misses: lower case, an unknown code, an empty
// code and a trailing blank.
INSTANTIATE_TEST_SUITE_P(
    Codes, CreateAdapterTest,
    ::testing::Values(CreateCase{"AMQ", TBuilt::AMQ}, CreateCase{"SQS", TBuilt::SQS},
                      CreateCase{"XB", TBuilt::XB}, CreateCase{"amq", TBuilt::None},
                      CreateCase{"JMS", TBuilt::None}, CreateCase{"", TBuilt::None},
                      CreateCase{"XB ", TBuilt::None}));

// What CreateAdapter hands to whatever adapter the maker builds: the URL (except for SQS,
// whose endpoint is shared), the user name and the password.
TEST(CreateAdapter, HandsOverUrlExceptForSqsAndTheCredentials) {
  for (const auto& [type, urlPassed] : {std::pair{"AMQ", true}, {"SQS", false}, {"XB", true}}) {
    SCOPED_TRACE(type);
    auto conn = NewConnection();
    conn->SetConnectionType(type);
    conn->SetUrl("10.0.0.1");
    conn->SetUsername("joe");
    conn->SetPassword("secret");
    std::shared_ptr<TNamedAdapter> built;
    // This overload takes the maker as a lambda and empty services. The lambda records the adapter
    // it builds so the test can read what CreateAdapter set on it.
    CreateAdapter(*conn, {}, [&](const std::string& code, const TAdapterServices&) {
      built = std::make_shared<TNamedAdapter>(code);
      return built;
    });
    ASSERT_NE(nullptr, built);
    EXPECT_EQ(built, conn->GetAdapter());
    // For SQS the URL arrives empty even though the connection has one set.
    EXPECT_EQ(urlPassed ? "10.0.0.1" : "", built->Url());
    EXPECT_EQ("joe", built->User());
    EXPECT_EQ("secret", built->Pass());
  }
}

}  // namespace
}  // namespace velquon::adapters
