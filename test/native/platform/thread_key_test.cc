// Thread keys: one value per thread, and the destructor for what an ending thread leaves.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/x_platform.h"

namespace {

// Checks per-thread values and the loader's error text. Thread values are small integers cast to
// pointers and never dereferenced, so the destructor can count them and add them up. The worker
// threads are joined before the two counters are read, because the destructor runs while a thread
// ends.
std::atomic<int> g_destroyed{0};
std::atomic<intptr_t> g_destroyed_sum{0};

void CountDestroyed(void* value) {
  g_destroyed.fetch_add(1);
  g_destroyed_sum.fetch_add(reinterpret_cast<intptr_t>(value));
}

void* Value(intptr_t n) { return reinterpret_cast<void*>(n); }

TEST(ThreadKey, HoldsOneValuePerThreadAndHandsWhatAThreadLeavesToTheDestructor) {
  const XHandle key = XThreadKeyCreate(CountDestroyed);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(XThreadKeyGet(key), nullptr);
  ASSERT_EQ(XThreadKeySet(key, Value(1)), 1);
  g_destroyed = 0;
  g_destroyed_sum = 0;
  // Starts as a non-null value, so the null expected later must come from the new thread's own
  // read and not from the main thread's 1.
  void* seen_at_start = Value(-1);
  std::thread([&] {
    seen_at_start = XThreadKeyGet(key);
    XThreadKeySet(key, Value(20));
  }).join();
  std::thread([&] { XThreadKeySet(key, Value(300)); }).join();
  std::thread([] {}).join();  // left nothing: not destroyed
  EXPECT_EQ(seen_at_start, nullptr);
  EXPECT_EQ(g_destroyed.load(), 2);
  // 20 + 300: the sum shows which values were handed over, and that the living main thread's 1 was
  // not among them.
  EXPECT_EQ(g_destroyed_sum.load(), 320);
  EXPECT_EQ(XThreadKeyGet(key), Value(1));
  // Leaves nothing for the destructor when the main thread ends.
  XThreadKeySet(key, nullptr);
}

TEST(ThreadKey, KeysAreIndependentAndANullKeyHoldsNothing) {
  const XHandle a = XThreadKeyCreate(nullptr);
  const XHandle b = XThreadKeyCreate(nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  XThreadKeySet(a, Value(7));
  EXPECT_EQ(XThreadKeyGet(a), Value(7));
  EXPECT_EQ(XThreadKeyGet(b), nullptr);
  EXPECT_EQ(XThreadKeySet(nullptr, Value(7)), 0);
  EXPECT_EQ(XThreadKeyGet(nullptr), nullptr);
}

TEST(LoaderMessage, IsWhatTheLoaderLastReportedAndReadingItClearsIt) {
  XHandle module = XLoadLibrary(XW("no-such-library-here.so"));
  EXPECT_EQ(module, nullptr);
#if defined(_WIN32)
  EXPECT_EQ(XLoaderMessage(), nullptr);
#else
  const char* message = XLoaderMessage();
  ASSERT_NE(message, nullptr);
  // Looks only for the file name, since the rest of the wording belongs to the system's loader.
  EXPECT_NE(std::string(message).find("no-such-library-here.so"), std::string::npos) << message;
  EXPECT_EQ(XLoaderMessage(), nullptr);
#endif
}

}  // namespace
