#include "platform/MainThread.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/Exception.h"
#include "platform/TcpClient.h"
#include "support/net/LoopbackListener.h"

namespace velquon::platform {
namespace {

using namespace std::chrono_literals;

// Pumps the main-thread queue until `done` holds; false after about 5 s.
template <typename Pred>
bool PumpUntil(Pred done) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ProcessPendingEvents();
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(MainThreadTest, TestsRunOnTheMainThread) {
  EXPECT_TRUE(IsMainThread());
}

TEST(MainThreadTest, RunsInlineOnTheMainThread) {
  std::thread::id ranOn;
  InvokeOnMainThreadAndWait([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(std::this_thread::get_id(), ranOn);
}

TEST(MainThreadTest, WorkerBlocksUntilTheMainThreadPumps) {
  std::atomic<bool> returned{false};
  std::thread::id ranOn;
  std::thread worker([&] {
    EXPECT_FALSE(IsMainThread());
    InvokeOnMainThreadAndWait([&] { ranOn = std::this_thread::get_id(); });
    returned = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned.load()) << "the worker returned before the main thread pumped";
  EXPECT_TRUE(PumpUntil([&] { return returned.load(); }));
  worker.join();
  EXPECT_EQ(std::this_thread::get_id(), ranOn);
}

TEST(MainThreadTest, ExceptionTravelsBackToTheWorker) {
  std::string caught;
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    try {
      InvokeOnMainThreadAndWait([] { throw ESocketError("boom"); });
    } catch (const ESocketError& error) {
      caught = error.what();
    }
    returned = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return returned.load(); }));
  worker.join();
  EXPECT_EQ("boom", caught);
}

TEST(MainThreadTest, PumpingOnAWorkerRunsNothing) {
  std::atomic<bool> ran{false};
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    InvokeOnMainThreadAndWait([&] { ran = true; });
    returned = true;
  });
  std::this_thread::sleep_for(20ms);
  std::thread other([] { ProcessPendingEvents(); });
  other.join();
  EXPECT_FALSE(ran.load());
  EXPECT_TRUE(PumpUntil([&] { return returned.load(); }));
  waiter.join();
  EXPECT_TRUE(ran.load());
}

TEST(MainThreadTest, InstalledDispatcherServesWorkersUntilRemoved) {
  struct CountingDispatcher : IMainThreadDispatcher {
    std::atomic<int> invokes{0};
    std::atomic<int> pumps{0};
    void InvokeAndWait(const std::function<void()>& fn) override {
      ++invokes;
      fn();
    }
    void ProcessPendingEvents() override { ++pumps; }
  };
  auto dispatcher = std::make_shared<CountingDispatcher>();
  InstallMainThreadDispatcher(dispatcher);
  std::thread([] { InvokeOnMainThreadAndWait([] {}); }).join();
  ProcessPendingEvents();
  InstallMainThreadDispatcher(nullptr);
  EXPECT_EQ(1, dispatcher->invokes.load());
  EXPECT_EQ(1, dispatcher->pumps.load());

  // The default queue is back.
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    InvokeOnMainThreadAndWait([] {});
    returned = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return returned.load(); }));
  worker.join();
  EXPECT_EQ(1, dispatcher->invokes.load());
}

// A waiter sleeps until its condition may have changed, not for a fixed step: a wake-up (even
// one that came before the wait) or work queued by a worker ends the sleep. The minute-long
// limits are never reached when it works.
TEST(MainThreadTest, WaitingEndsOnAWakeUpOrQueuedWork) {
  const auto start = std::chrono::steady_clock::now();
  WakeMainThread();
  WaitForMainThreadWork(60000);

  std::atomic<bool> ran{false};
  std::thread worker([&] { InvokeOnMainThreadAndWait([&] { ran = true; }); });
  while (!ran.load()) {
    WaitForMainThreadWork(60000);
    ProcessPendingEvents();
  }
  worker.join();

  std::thread waker([] {
    std::this_thread::sleep_for(20ms);
    WakeMainThread();
  });
  WaitForMainThreadWork(60000);
  waker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(MainThreadTest, ConsoleApplicationByDefault) {
  EXPECT_TRUE(IsConsoleApplication());
  SetConsoleApplication(false);
  EXPECT_FALSE(IsConsoleApplication());
  SetConsoleApplication(true);
  EXPECT_TRUE(IsConsoleApplication());
}

// ---- Main-thread waits on sockets ----

// A main-thread socket wait in slices, as the window sets it up; restored afterwards.
class MainThreadWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMainThreadWaitSlice(10);
    ResetMainThreadWaitCancel();
  }
  void TearDown() override {
    SetMainThreadWaitSlice(0);
    ResetMainThreadWaitCancel();
    if (m_peer >= 0) ::close(m_peer);
    if (m_worker.joinable()) {
      // A worker still waiting for the main thread is released before it is joined.
      PumpUntil([&] { return m_workerDone.load(); });
      m_worker.join();
    }
  }

  // Connects `client` to the listener and accepts the server side.
  void Connect(TcpClient& client) {
    client.SetHost("127.0.0.1");
    client.SetPort(m_listener.Port());
    client.SetReadTimeout(20000);  // far beyond what a passing test needs
    client.Connect();
    m_peer = m_listener.Accept();
    ASSERT_GE(m_peer, 0);
  }

  // On a worker: hands `fn` to the main thread, then sends `reply` from the server side.
  void HandOverThenReply(std::function<void()> fn, std::string reply) {
    m_worker = std::thread([this, fn = std::move(fn), reply = std::move(reply)] {
      InvokeOnMainThreadAndWait(fn);
      if (!reply.empty()) ::send(m_peer, reply.data(), reply.size(), MSG_NOSIGNAL);
      m_workerDone = true;
    });
  }

  test::TLoopbackListener m_listener;
  int m_peer = -1;
  std::thread m_worker;
  std::atomic<bool> m_workerDone{false};
};

// A main thread blocked in a socket read used to run no queued work: the window froze, and
// a hand-over the reply depended on could only time out.
TEST_F(MainThreadWaitTest, ASocketReadServesQueuedMainThreadWork) {
  TcpClient client;
  ASSERT_NO_FATAL_FAILURE(Connect(client));
  bool ranOnMain = false;
  HandOverThenReply([&] { ranOnMain = IsMainThread(); }, "hello\n");
  EXPECT_EQ("hello", client.ReadLn("\n"));
  EXPECT_FALSE(client.ReadLnTimedOut());
  EXPECT_TRUE(ranOnMain);
}

TEST_F(MainThreadWaitTest, AnExactReadServesQueuedMainThreadWork) {
  TcpClient client;
  ASSERT_NO_FATAL_FAILURE(Connect(client));
  bool ran = false;
  HandOverThenReply([&] { ran = true; }, "abcd");
  EXPECT_EQ("abcd", client.ReadBytes(4));
  EXPECT_TRUE(ran);
}

// Esc in the window: the wait gives up at once instead of running into its time-out.
TEST_F(MainThreadWaitTest, ACancelledReadRaisesAndTheConnectionReadsOn) {
  TcpClient client;
  ASSERT_NO_FATAL_FAILURE(Connect(client));
  HandOverThenReply([] { CancelMainThreadWait(); }, "");
  EXPECT_THROW(client.ReadLn("\n"), EWaitCancelled);
  EXPECT_TRUE(MainThreadWaitCancelRequested());
  ResetMainThreadWaitCancel();
  ::send(m_peer, "late\n", 5, MSG_NOSIGNAL);
  EXPECT_EQ("late", client.ReadLn("\n"));
}

TEST_F(MainThreadWaitTest, WorkersAndConsoleProgramsWaitInOnePiece) {
  SetMainThreadWaitSlice(0);
  EXPECT_EQ(0, MainThreadWaitSlice());
  SetMainThreadWaitSlice(-5);
  EXPECT_EQ(0, MainThreadWaitSlice());
  // Off the main thread a cancel request is never raised by the wait.
  CancelMainThreadWait();
  std::thread([] { EXPECT_NO_THROW(ServeMainThreadDuringWait()); }).join();
  EXPECT_THROW(ServeMainThreadDuringWait(), EWaitCancelled);
}

}  // namespace
}  // namespace velquon::platform
