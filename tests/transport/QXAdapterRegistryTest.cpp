/*
 * Tests the process-wide adapter registry and fresh TQXAdapterRegistry instances: the default
 * class, refusals, index bounds, and the base adapter's built-in behaviour. The global-registry
 * tests expect exactly one class, TQXCommAdapterIndy, at index 0. They leave it that way, since a
 * refused registration and a refused default change must not alter it. TNullAdapter overrides
 * every member with nothing, so only the base class's own behaviour shows.
 */
#include "transport/QXAdapterRegistry.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/Exception.h"
#include "stompframe/QXStompTypes.h"
#include "support/Exceptions.h"
#include "transport/QXCommAdapterIndy.h"

namespace velquon::transport {
namespace {

using testsupport::MessageOf;

// A transport that provides nothing: shows the base class's behaviour.
class TNullAdapter : public TQXCommAdapter {
 public:
  explicit TNullAdapter(void* owner) : TQXCommAdapter(owner, "TNullAdapter") {}
  void SetPort(int) override {}
  int GetPort() const override { return 0; }
  void SetHost(std::string) override {}
  std::string GetHost() const override { return {}; }
  void Connect() override {}
  void Disconnect() override {}
  void Send(std::string_view) override {}
  bool Connected() const override { return false; }
  std::string GetName() const override { return "TNullAdapter"; }
  void ReceiveFrame(int) override {}
};

// Registry entry pairing a class name with a factory that builds a TNullAdapter for the given
// owner.
TQXCommAdapterClass NullClass(std::string name = "TNullAdapter") {
  return {std::move(name), [](void* owner) { return std::make_unique<TNullAdapter>(owner); }};
}

TEST(AdapterRegistry, StartsWithTcpTransportAsDefault) {
  ASSERT_EQ(1, AdapterClassCount());
  EXPECT_EQ("TQXCommAdapterIndy", AdapterRegistry().AdapterClassName(0));
  EXPECT_EQ(0, AdapterRegistry().DefaultAdapterIndex());
  int owner = 0;
  const auto adapter = CreateDefaultAdapter(&owner);
  EXPECT_EQ("TQXCommAdapterIndy", adapter->GetName());
  EXPECT_EQ(&owner, adapter->Owner());
  EXPECT_NE(nullptr, dynamic_cast<TQXCommAdapterIndy*>(adapter.get()));
}

// The lowercase name is not found, so class lookup is case-sensitive, and the failed change keeps
// default index 0.
TEST(AdapterRegistry, RefusesSecondRegistrationAndUnknownDefault) {
  EXPECT_EQ("Adapter class TQXCommAdapterIndy is already registered",
            MessageOf<platform::Exception>([] { RegisterCommAdapterIndy(AdapterRegistry()); }));
  EXPECT_EQ(1, AdapterClassCount());
  EXPECT_EQ("Adapter class tqxcommadapterindy not found",
            MessageOf<platform::Exception>([] { SetDefaultAdapterClass("tqxcommadapterindy"); }));
  EXPECT_EQ(0, AdapterRegistry().DefaultAdapterIndex());
}

// With no classes the default index is -1. Each operation fails with the same message, whatever
// index or name it is given.
TEST(AdapterRegistry, EmptyRegistryRefusesEveryOperationNeedingAClass) {
  TQXAdapterRegistry registry;
  EXPECT_EQ(0, registry.AdapterClassCount());
  EXPECT_EQ(-1, registry.DefaultAdapterIndex());
  const std::function<void()> operations[] = {
      [&] { registry.CreateDefaultAdapter(nullptr); },
      [&] { registry.CreateAdapter(nullptr, 0); },
      [&] { registry.SetDefaultAdapterClass("TQXCommAdapterIndy"); },
  };
  for (const auto& operation : operations) {
    EXPECT_EQ("No adapter classes registered", MessageOf<platform::Exception>(operation));
  }
}

// Indices follow registration order (Indy 0, TNullAdapter 1), and the first registered class stays
// default until SetDefaultAdapterClass picks another. Both 2, equal to the count, and -1 are
// rejected, and the index is named in the message.
TEST(AdapterRegistry, FirstClassIsDefaultUntilAnotherIsChosen) {
  TQXAdapterRegistry registry;
  RegisterCommAdapterIndy(registry);
  registry.RegisterAdapterClass(NullClass());
  EXPECT_EQ(2, registry.AdapterClassCount());
  EXPECT_EQ("TQXCommAdapterIndy", registry.CreateDefaultAdapter(nullptr)->GetName());

  registry.SetDefaultAdapterClass("TNullAdapter");
  EXPECT_EQ(1, registry.DefaultAdapterIndex());
  EXPECT_EQ("TNullAdapter", registry.CreateDefaultAdapter(nullptr)->GetName());
  EXPECT_EQ("TQXCommAdapterIndy", registry.CreateAdapter(nullptr, 0)->GetName());
  EXPECT_EQ("List index out of bounds (2)",
            MessageOf<platform::Exception>([&] { registry.CreateAdapter(nullptr, 2); }));
  EXPECT_EQ("List index out of bounds (-1)",
            MessageOf<platform::Exception>([&] { registry.CreateAdapter(nullptr, -1); }));
}

// Only Receive throws. DataAvailable reports true, the listening calls return quietly, both
// callbacks start unset, and dispatching on the receiving thread is on by default.
TEST(CommAdapterBase, ProvidesNoReceiveAndNoListening) {
  TNullAdapter adapter(nullptr);
  try {
    adapter.Receive();
    FAIL() << "no exception";
  } catch (const stomp::EQXFeatureNotImplemented& e) {
    EXPECT_EQ("Feature not implemented", e.Message());
  }
  EXPECT_TRUE(adapter.DataAvailable());
  adapter.StartListening();
  adapter.StopListening();
  EXPECT_FALSE(adapter.GetOnFrame());
  EXPECT_FALSE(adapter.GetOnConnected());
  EXPECT_TRUE(adapter.GetDispatchInThread());  // tests are console programs
}

}  // namespace
}  // namespace velquon::transport
