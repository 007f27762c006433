#include "platform/MainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Exception.h"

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

}  // namespace
}  // namespace velquon::platform
