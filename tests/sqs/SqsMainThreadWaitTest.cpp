// The JSON client's waits on the window's main thread: queued main-thread work runs while a
// request waits, and a cancel ends the wait.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/HttpsClient.h"
#include "platform/MainThread.h"
#include "sqs/QXSqsJsonClient.h"
#include "support/https/HttpsTestServer.h"
#include "support/https/TestCertificates.h"

namespace velquon::sqs {
namespace {

using ::testing::HasSubstr;

// Answers ListQueues only once released, so a request stays in flight as long as a test wants.
class StallingServer {
 public:
  StallingServer()
      : m_server(m_certs.CertFile(), m_certs.KeyFile(), [this](const test::HttpRequest&) {
          std::unique_lock lock(m_mutex);
          ++m_arrived;
          m_changed.notify_all();
          // Bounded so that a broken test cannot hang Stop(); the tests release long before.
          m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_released; });
          return test::HttpReply{200,
                                 {{"Content-Type", "application/x-amz-json-1.0"}},
                                 R"({"QueueUrls":["https://127.0.0.1/1/q"]})"};
        }) {
    m_server.Start();
  }
  ~StallingServer() {
    Release();
    m_server.Stop();
  }
  void Release() {
    std::lock_guard lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
  }
  bool WaitForArrival() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_arrived > 0; });
  }
  std::string Endpoint() const { return m_server.BaseUrl() + "/"; }
  const std::string& CaFile() const { return m_certs.CaFile(); }

 private:
  test::TestCertificates m_certs;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_arrived = 0;
  bool m_released = false;
  test::HttpsTestServer m_server;
};

class SqsMainThreadWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::IsMainThread());
    platform::SetMainThreadWaitSlice(20);
    platform::ResetMainThreadWaitCancel();
    TSqsJsonSettings settings;
    settings.Region = "eu-west-1";
    settings.Endpoint = m_server.Endpoint();
    settings.Credentials = {"AKIDEXAMPLE", "secret", ""};
    settings.Http.CaFile = m_server.CaFile();
    settings.Http.TotalTimeoutMs = 60000;
    m_client = std::make_unique<TSqsJsonClient>(settings);
  }
  void TearDown() override {
    if (m_worker.joinable()) m_worker.join();
    platform::SetMainThreadWaitSlice(0);
    platform::ResetMainThreadWaitCancel();
  }
  // Hands `work` to the main thread from a worker, once the request has reached the server.
  void OnMainThreadDuringTheRequest(std::function<void()> work) {
    m_worker = std::thread([this, work = std::move(work)] {
      if (m_server.WaitForArrival()) platform::InvokeOnMainThreadAndWait(work);
    });
  }

  StallingServer m_server;
  std::unique_ptr<TSqsJsonClient> m_client;
  std::thread m_worker;
};

// The server answers only after work handed to the main thread has run: the request completes
// only if its wait served that work. A request made again from that work is refused, not nested.
TEST_F(SqsMainThreadWaitTest, QueuedWorkRunsWhileARequestWaits) {
  bool ran = false;
  std::string nested;
  OnMainThreadDuringTheRequest([&] {
    ran = true;
    try {
      m_client->ListQueues();
    } catch (const platform::EHttpError& e) {
      nested = e.Message();
    }
    m_server.Release();
  });
  EXPECT_EQ(m_client->ListQueues(), std::vector<std::string>{"https://127.0.0.1/1/q"});
  EXPECT_TRUE(ran);
  EXPECT_THAT(nested, HasSubstr("busy with another request"));
  EXPECT_EQ(m_client->ListQueues().size(), 1u);  // the client stays usable
}

// A cancel during the wait ends the request with EWaitCancelled; the next request works.
TEST_F(SqsMainThreadWaitTest, CancelEndsTheWait) {
  OnMainThreadDuringTheRequest([] { platform::CancelMainThreadWait(); });
  EXPECT_THROW(m_client->ListQueues(), platform::EWaitCancelled);
  m_worker.join();
  platform::ResetMainThreadWaitCancel();
  m_server.Release();
  EXPECT_EQ(m_client->ListQueues().size(), 1u);
}

}  // namespace
}  // namespace velquon::sqs
