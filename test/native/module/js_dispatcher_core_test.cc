// The dispatcher's Node-free core, consumed by a thread of the test instead of a JavaScript
// thread: posting order, many posters, closing with tasks queued, tasks that post tasks.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "module/js_dispatcher_core.h"

namespace voice {
namespace {

// Thrown by a test task to end its batch, as a task does whose environment is stopping.
struct StopBatch {};

// A dispatcher whose consumer is the thread that made it; Wake() counts and signals.
class TestDispatcher final : public JsThreadDispatcher {
 public:
  static std::shared_ptr<TestDispatcher> Make(bool open = true) {
    auto dispatcher = std::make_shared<TestDispatcher>();
    if (open) dispatcher->Open();
    return dispatcher;
  }

  // Runs one batch if a wake-up came; false when the dispatcher is not open.
  bool DrainOnce() {
    JsTaskList batch;
    if (!TakeBatch(&batch)) return false;
    RunBatch(&batch, [](JsTask* task) {
      try {
        task->Run();
      } catch (const StopBatch&) {
        return false;
      }
      return true;
    });
    return true;
  }

  // Drains until `done()` holds; each wait for a wake-up is bounded.
  template <class Done>
  bool DrainUntil(Done done) {
    for (int waits = 0; !done(); ++waits) {
      if (waits > 20000) return false;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_for(lock, std::chrono::milliseconds(1), [this] { return woken_; });
        woken_ = false;
      }
      if (!DrainOnce()) return false;
    }
    return true;
  }

  using JsThreadDispatcher::Close;
  using JsThreadDispatcher::Open;
  uint64_t Wakes() const { return wakes_.load(); }

 private:
  void Wake() override {
    wakes_.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
    wake_.notify_one();
  }

  std::atomic<uint64_t> wakes_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
};

// Counts the tasks made with a Probe among their captures and how many of them are gone, and
// on which thread the last one went.
struct Witness {
  std::atomic<int> made{0};
  std::atomic<int> gone{0};
  std::atomic<std::thread::id> thread{};
};

// A move-only capture that reports the end of the task holding it (moved-from copies do not
// count), so a task is seen to be destroyed exactly once.
struct Probe {
  Witness* witness;
  bool live = true;
  explicit Probe(Witness* w) : witness(w) { witness->made.fetch_add(1); }
  Probe(Probe&& other) noexcept : witness(other.witness) { other.live = false; }
  Probe(const Probe&) = delete;
  ~Probe() {
    if (!live) return;
    witness->thread.store(std::this_thread::get_id());
    witness->gone.fetch_add(1);
  }
};

template <class Fn>
void Post(const std::shared_ptr<TestDispatcher>& dispatcher, Fn&& fn) {
  PostToJsThread(JsDispatcherRef(dispatcher), std::forward<Fn>(fn));
}

TEST(JsDispatcherCore, RunsEachThreadsTasksInItsPostingOrderOnTheConsumer) {
  auto dispatcher = TestDispatcher::Make();
  constexpr int kThreads = 8;
  constexpr int kPerThread = 5000;
  std::vector<std::vector<int>> runs(kThreads);  // consumer thread only
  std::vector<int> order;                        // every task's thread, in running order
  std::atomic<int> off_consumer{0};
  const std::thread::id consumer = std::this_thread::get_id();
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        Post(dispatcher, [&, t, i] {
          if (std::this_thread::get_id() != consumer) off_consumer.fetch_add(1);
          runs[t].push_back(i);
          order.push_back(t);
        });
      }
    });
  }
  ASSERT_TRUE(
      dispatcher->DrainUntil([&] { return order.size() == size_t{kThreads} * kPerThread; }));
  for (std::thread& poster : posters) poster.join();
  EXPECT_EQ(off_consumer.load(), 0);
  std::vector<int> expected(kPerThread);
  for (int i = 0; i < kPerThread; ++i) expected[i] = i;
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(runs[t], expected) << "thread " << t;
  EXPECT_GE(dispatcher->BatchCount(), 1u);
  // Only a post that found the queue empty wakes the consumer: one per batch taken at most.
  EXPECT_GE(dispatcher->Wakes(), 1u);
  EXPECT_LE(dispatcher->Wakes(), dispatcher->BatchCount() + 1);
}

TEST(JsDispatcherCore, OnlyAPostThatFindsTheQueueEmptyWakesTheConsumer) {
  auto dispatcher = TestDispatcher::Make();
  std::vector<int> ran;
  for (int i = 0; i < 3; ++i) Post(dispatcher, [&ran, i] { ran.push_back(i); });
  EXPECT_EQ(dispatcher->Wakes(), 1u);
  ASSERT_TRUE(dispatcher->DrainOnce());
  std::thread([&] {
    for (int i = 3; i < 5; ++i) Post(dispatcher, [&ran, i] { ran.push_back(i); });
  }).join();
  EXPECT_EQ(dispatcher->Wakes(), 2u);
  ASSERT_TRUE(dispatcher->DrainOnce());
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(dispatcher->BatchCount(), 2u);
}

TEST(JsDispatcherCore, RunsTasksOfEverySizeInOneBatchInPostingOrder) {
  auto dispatcher = TestDispatcher::Make();
  std::vector<int> ran;
  struct Large {
    char bytes[4 * kJsTaskBlockSize];
  };
  for (int i = 0; i < 1000; ++i) {
    if (i % 3 == 0) {
      Post(dispatcher, [&ran, i, large = Large{}] {
        (void)large;
        ran.push_back(i);
      });
    } else {
      Post(dispatcher, [&ran, i] { ran.push_back(i); });
    }
  }
  EXPECT_TRUE(ran.empty());
  ASSERT_TRUE(dispatcher->DrainOnce());
  ASSERT_EQ(ran.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(ran[i], i);
  EXPECT_EQ(dispatcher->BatchCount(), 1u);
}

TEST(JsDispatcherCore, TaskPostedByARunningTaskRunsInALaterBatch) {
  auto dispatcher = TestDispatcher::Make();
  std::vector<std::pair<char, uint64_t>> ran;
  Post(dispatcher, [&] {
    ran.emplace_back('a', dispatcher->BatchCount());
    Post(dispatcher, [&] {
      ran.emplace_back('c', dispatcher->BatchCount());
      Post(dispatcher, [&] { ran.emplace_back('d', dispatcher->BatchCount()); });
    });
  });
  Post(dispatcher, [&] { ran.emplace_back('b', dispatcher->BatchCount()); });
  ASSERT_TRUE(dispatcher->DrainUntil([&] { return ran.size() == 4; }));
  const std::vector<std::pair<char, uint64_t>> expected = {{'a', 1}, {'b', 1}, {'c', 2}, {'d', 3}};
  EXPECT_EQ(ran, expected);
}

TEST(JsDispatcherCore, PostsBeforeOpeningOrAfterClosingAreDestroyedOnThePostingThreadUnrun) {
  auto dispatcher = TestDispatcher::Make(false);
  Witness witness;
  std::atomic<int> ran{0};
  auto post_from_thread = [&] {
    std::thread::id poster_thread;
    std::thread poster([&] {
      poster_thread = std::this_thread::get_id();
      Post(dispatcher, [&ran, probe = Probe(&witness)] { ran.fetch_add(1); });
    });
    poster.join();
    EXPECT_EQ(witness.thread.load(), poster_thread);
  };
  post_from_thread();  // not open yet
  EXPECT_EQ(witness.gone.load(), 1);
  EXPECT_FALSE(dispatcher->DrainOnce());

  dispatcher->Open();
  EXPECT_TRUE(dispatcher->Close());
  post_from_thread();  // closed
  EXPECT_EQ(witness.gone.load(), 2);
  EXPECT_FALSE(dispatcher->DrainOnce());
  dispatcher->Open();  // closing is final
  EXPECT_FALSE(dispatcher->DrainOnce());
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(dispatcher->Wakes(), 0u);
}

TEST(JsDispatcherCore, PostsToNoDispatcherAreDestroyedAtOnce) {
  Witness witness;
  bool ran = false;
  PostToJsThread(JsDispatcherRef(), [&ran, probe = Probe(&witness)] { ran = true; });
  EXPECT_EQ(witness.gone.load(), 1);
  EXPECT_FALSE(ran);
}

TEST(JsDispatcherCore,
     ClosingDestroysQueuedTasksUnrunOnTheClosingThreadAndASecondCloseDoesNothing) {
  auto dispatcher = TestDispatcher::Make();
  Witness witness;
  std::atomic<int> ran{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < 100; ++i)
        Post(dispatcher, [&ran, probe = Probe(&witness)] { ran.fetch_add(1); });
    });
  }
  for (std::thread& poster : posters) poster.join();
  EXPECT_EQ(witness.gone.load(), 0);
  EXPECT_TRUE(dispatcher->Close());
  EXPECT_EQ(witness.gone.load(), 400);
  EXPECT_EQ(witness.thread.load(), std::this_thread::get_id());
  EXPECT_FALSE(dispatcher->Close());
  EXPECT_FALSE(dispatcher->DrainOnce());
  EXPECT_EQ(ran.load(), 0);
  EXPECT_TRUE(dispatcher->IsClosed());
}

TEST(JsDispatcherCore, ATaskThatClosesOrEndsItsBatchLeavesTheRestDestroyedUnrun) {
  struct Case {
    const char* name;
    bool close;  // the second task closes the dispatcher, else it ends its batch
  };
  for (const Case& c : {Case{"close", true}, Case{"end batch", false}}) {
    SCOPED_TRACE(c.name);
    auto dispatcher = TestDispatcher::Make();
    Witness witness;
    std::vector<int> ran;
    Post(dispatcher, [&] { ran.push_back(1); });
    Post(dispatcher, [&, close = c.close] {
      ran.push_back(2);
      if (close) {
        dispatcher->Close();
      } else {
        throw StopBatch();
      }
    });
    Post(dispatcher, [&ran, probe = Probe(&witness)] { ran.push_back(3); });
    EXPECT_TRUE(dispatcher->DrainOnce());
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(witness.gone.load(), 1);
    // A batch that ended leaves the dispatcher working; a closed one stays closed.
    Post(dispatcher, [&] { ran.push_back(4); });
    EXPECT_EQ(dispatcher->DrainOnce(), !c.close);
    EXPECT_EQ(ran, c.close ? (std::vector<int>{1, 2}) : (std::vector<int>{1, 2, 4}));
  }
}

TEST(JsDispatcherCore, EveryTaskRunsOrIsDestroyedExactlyOnceWhenClosedWhilePostersRun) {
  auto dispatcher = TestDispatcher::Make();
  Witness witness;
  std::atomic<int> ran{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 20000; ++i)
        Post(dispatcher, [&ran, probe = Probe(&witness)] { ran.fetch_add(1); });
    });
  }
  go = true;
  ASSERT_TRUE(dispatcher->DrainUntil([&] { return ran.load() >= 10000; }));
  dispatcher->Close();
  for (std::thread& poster : posters) poster.join();
  EXPECT_EQ(witness.made.load(), 80000);
  EXPECT_EQ(witness.gone.load(), 80000);
  EXPECT_GE(ran.load(), 10000);
  EXPECT_LE(ran.load(), 80000);
}

TEST(JsDispatcherCore, PostsRacingCloseEndExactlyOnceRoundAfterRound) {
  // Posters keep posting while the consumer drains once and closes, so that posts land on
  // both sides of the close: queued and destroyed by it, or refused after it.
  constexpr int kRounds = 200;
  constexpr int kThreads = 4;
  constexpr int kPosts = 300;
  Witness witness;
  std::atomic<int> ran{0};
  for (int round = 0; round < kRounds; ++round) {
    auto dispatcher = TestDispatcher::Make();
    const int made_before = witness.made.load();
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
      posters.emplace_back([&] {
        for (int i = 0; i < kPosts; ++i)
          Post(dispatcher, [&ran, probe = Probe(&witness)] { ran.fetch_add(1); });
      });
    }
    while (witness.made.load() - made_before < kPosts) std::this_thread::yield();
    dispatcher->DrainOnce();
    dispatcher->Close();
    for (std::thread& poster : posters) poster.join();
    ASSERT_EQ(witness.gone.load(), witness.made.load()) << "round " << round;
  }
  EXPECT_EQ(witness.made.load(), kRounds * kThreads * kPosts);
  EXPECT_GT(ran.load(), 0);
}

TEST(JsDispatcherCore, ABatchWaitsForALinkNotStoredYetRatherThanEndingThere) {
  // The batch's last task was queued, but the poster of the second has yet to link the first
  // to it, as between a poster's exchange and its link store.
  std::vector<int> ran;
  auto make = [&ran](int i) {
    return new JsFunctionTask<std::function<void()>, false>([&ran, i] { ran.push_back(i); });
  };
  JsTask* tasks[] = {make(0), make(1), make(2)};
  JsTaskLinks::Of(tasks[1])->next.store(JsTaskLinks::Of(tasks[2]));
  std::atomic<bool> consuming{false};
  std::thread consumer([&] {
    JsTaskList batch;
    batch.Reset(JsTaskLinks::Of(tasks[0]), JsTaskLinks::Of(tasks[2]));
    consuming = true;
    while (JsTask* task = batch.PopFront()) {
      task->Run();
      DestroyJsTask(task);
    }
  });
  while (!consuming.load()) std::this_thread::yield();
  JsTaskLinks::Of(tasks[0])->next.store(JsTaskLinks::Of(tasks[1]), std::memory_order_release);
  consumer.join();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
}

TEST(JsDispatcherCore, OnlyTheConsumerWhileOpenCountsAsTheJsThread) {
  auto dispatcher = TestDispatcher::Make();
  EXPECT_TRUE(IsRunningJsThreadOf(dispatcher.get()));
  bool elsewhere = true;
  std::thread([&] { elsewhere = IsRunningJsThreadOf(dispatcher.get()); }).join();
  EXPECT_FALSE(elsewhere);
  EXPECT_FALSE(IsRunningJsThreadOf(nullptr));
  dispatcher->Close();
  EXPECT_FALSE(IsRunningJsThreadOf(dispatcher.get()));
}

TEST(JsDispatcherCore, PostingThreadsThatComeAndGoKeepWorking) {
  // Each short-lived thread takes task blocks into a cache of its own, which goes when the
  // thread ends; the consumer keeps reusing what comes back.
  auto dispatcher = TestDispatcher::Make();
  int ran = 0;
  for (int round = 0; round < 50; ++round) {
    std::thread([&] {
      for (int i = 0; i < 200; ++i) Post(dispatcher, [&ran] { ++ran; });
    }).join();
    ASSERT_TRUE(dispatcher->DrainUntil([&] { return ran == (round + 1) * 200; }));
  }
  EXPECT_EQ(ran, 50 * 200);
}

}  // namespace
}  // namespace voice
