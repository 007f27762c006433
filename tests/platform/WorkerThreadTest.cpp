/*
 * Exercises the WorkerThread life cycle through a subclass whose Run counts passes and may call a
 * callback, and whose exception handler counts errors and decides whether the loop goes on. Tests
 * watch the loop only through atomic counters, polled by WaitUntil or PassesSettle, so no test
 * depends on exact timing. They show that a thread never runs before its first Start and that Stop
 * either pauses it or ends it, by stop mode. TerminateAndWaitFor ends it from any state and may be
 * called again. An exception ends the loop unless the handler keeps it, and a join on the main
 * thread still serves calls the worker sends there.
 */
#include "platform/WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/Exception.h"
#include "platform/MainThread.h"

namespace velquon::platform {
namespace {

using namespace std::chrono_literals;

// Runs `pass` on every Run(); counts passes.
class TestThread : public WorkerThread {
 public:
  explicit TestThread(bool createSuspended = true, std::function<void()> pass = {})
      : WorkerThread(createSuspended), m_pass(std::move(pass)) {}
  // Ending the thread here, in the derived destructor, means Run cannot still be using m_pass or
  // the counters while they are destroyed.
  ~TestThread() override { TerminateAndWaitFor(); }

  // Atomic because the worker writes these and the test thread reads them.
  std::atomic<int> passes{0};
  std::atomic<bool> keepAfterError{false};
  std::atomic<int> errorsSeen{0};

 protected:
  void Run() override {
    ++passes;
    if (m_pass) m_pass();
    // The sleep stops the loop from spinning while tests poll the counters.
    std::this_thread::sleep_for(1ms);
  }
  bool HandleRunException(const std::exception& /*error*/) override {
    ++errorsSeen;
    // False ends the loop, as in ExceptionInRunEndsTheThreadQuietly. True keeps it going, as in
    // HandleRunExceptionCanKeepTheLoopGoing.
    return keepAfterError.load();
  }

 private:
  std::function<void()> m_pass;
};

template <typename Pred>
bool WaitUntil(Pred done) {
  // A five-second deadline makes a broken thread fail the test instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A pass count that no longer grows: the loop is paused or has ended.
bool PassesSettle(const TestThread& thread) {
  // -1 never equals a real count, so the first sample cannot count as settled. Two equal samples
  // 20 ms apart mean settled. After 500 samples, about ten seconds, it gives up.
  int last = -1;
  for (int i = 0; i < 500; ++i) {
    const int now = thread.passes.load();
    if (now == last) return true;
    last = now;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(WorkerThreadTest, CreatedSuspendedRunsNothingBeforeStart) {
  TestThread thread;
  EXPECT_TRUE(thread.Stopped());
  EXPECT_EQ(WorkerThread::StopMode::Suspend, thread.GetStopMode());
  // This gives a loop that started too early time to make a pass before the zero count is checked.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(0, thread.passes.load());
  thread.Start();
  EXPECT_TRUE(WaitUntil([&] { return thread.passes.load() > 0; }));
  EXPECT_FALSE(thread.Stopped());
  EXPECT_FALSE(thread.Finished());
}

TEST(WorkerThreadTest, NotSuspendedStillWaitsForTheFirstStart) {
  TestThread thread(false);
  EXPECT_TRUE(thread.Stopped());
  thread.Start();
  EXPECT_TRUE(WaitUntil([&] { return thread.passes.load() > 0; }));
}

TEST(WorkerThreadTest, StopInSuspendModePausesAndStartResumes) {
  TestThread thread;
  thread.Start();
  ASSERT_TRUE(WaitUntil([&] { return thread.passes.load() > 0; }));
  thread.Stop();
  EXPECT_TRUE(thread.Stopped());
  // The count is read only once it stops growing. A pass already under way at Stop then cannot
  // satisfy the later check that passes grow after resuming.
  ASSERT_TRUE(PassesSettle(thread));
  EXPECT_FALSE(thread.Finished());
  EXPECT_FALSE(thread.TerminateRequested());
  const int paused = thread.passes.load();
  thread.Start();
  EXPECT_TRUE(WaitUntil([&] { return thread.passes.load() > paused; }));
}

TEST(WorkerThreadTest, StopInTerminateModeEndsTheThreadForGood) {
  TestThread thread;
  thread.SetStopMode(WorkerThread::StopMode::Terminate);
  thread.Start();
  ASSERT_TRUE(WaitUntil([&] { return thread.passes.load() > 0; }));
  thread.Stop();
  EXPECT_TRUE(WaitUntil([&] { return thread.Finished(); }));
  EXPECT_TRUE(thread.TerminateRequested());
  const int final = thread.passes.load();
  thread.Start();  // cannot run again
  // This gives a wrongly restarted loop time to show itself in the count.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(final, thread.passes.load());
  EXPECT_TRUE(thread.Stopped());
}

TEST(WorkerThreadTest, TerminateAndWaitForEndsRunningPausedAndNeverStartedThreads) {
  for (int state = 0; state < 3; ++state) {
    SCOPED_TRACE(state == 0 ? "never started" : state == 1 ? "running" : "paused");
    TestThread thread;
    if (state > 0) {
      thread.Start();
      ASSERT_TRUE(WaitUntil([&] { return thread.passes.load() > 0; }));
    }
    if (state == 2) thread.Stop();
    thread.TerminateAndWaitFor();
    EXPECT_TRUE(thread.Finished());
    EXPECT_TRUE(thread.Stopped());
    if (state == 0) {
      EXPECT_EQ(0, thread.passes.load());
    }
    // A second call on a thread that has already finished must return and change nothing.
    thread.TerminateAndWaitFor();  // idempotent
  }
}

TEST(WorkerThreadTest, ExceptionInRunEndsTheThreadQuietly) {
  // The first pass throws, and keepAfterError is false. So there is exactly one pass and one
  // handled error, and the loop ends with terminate requested.
  TestThread thread(true, [] { throw EConnClosedGracefully(); });
  thread.Start();
  EXPECT_TRUE(WaitUntil([&] { return thread.Finished(); }));
  EXPECT_EQ(1, thread.passes.load());
  EXPECT_EQ(1, thread.errorsSeen.load());
  EXPECT_TRUE(thread.TerminateRequested());
}

TEST(WorkerThreadTest, HandleRunExceptionCanKeepTheLoopGoing) {
  TestThread thread(true, [] { throw EReadTimeout(); });
  thread.keepAfterError = true;
  thread.Start();
  // Three errors mean the loop went round again at least twice after the handler returned true.
  EXPECT_TRUE(WaitUntil([&] { return thread.errorsSeen.load() >= 3; }));
  EXPECT_FALSE(thread.Finished());
}

// The join on the main thread must serve a worker that waits for the main thread;
// otherwise both wait for each other forever.
TEST(WorkerThreadTest, JoinOnTheMainThreadServesAWorkerWaitingForIt) {
  ASSERT_TRUE(IsMainThread());
  std::atomic<int> servedOnMain{0};
  // Each pass blocks until the main thread runs the callback. While the test waits in
  // TerminateAndWaitFor, only that join can run it.
  TestThread thread(true, [&] {
    InvokeOnMainThreadAndWait([&] {
      if (IsMainThread()) ++servedOnMain;
    });
  });
  thread.Start();
  std::this_thread::sleep_for(20ms);
  thread.TerminateAndWaitFor();
  EXPECT_TRUE(thread.Finished());
  // Equal counts mean every pass, including one under way when terminate came, was served on the
  // main thread.
  EXPECT_EQ(thread.passes.load(), servedOnMain.load());
}

TEST(WorkerThreadTest, TerminateAndWaitForFromAnotherThread) {
  TestThread thread;
  thread.Start();
  ASSERT_TRUE(WaitUntil([&] { return thread.passes.load() > 0; }));
  // The helper thread is joined at once, so Finished is checked only after its TerminateAndWaitFor
  // has returned.
  std::thread([&] { thread.TerminateAndWaitFor(); }).join();
  EXPECT_TRUE(thread.Finished());
}

}  // namespace
}  // namespace velquon::platform
