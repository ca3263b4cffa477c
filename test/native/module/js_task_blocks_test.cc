// Task blocks as AddressSanitizer sees them: a carved block is usable to its last byte and
// not past it, and a block given back is not usable at all. Skipped without AddressSanitizer.
#include <gtest/gtest.h>

#include "module/js_dispatcher.h"
#include "module/js_task_blocks.h"

#if defined(__SANITIZE_ADDRESS__)
#define VOICE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOICE_TEST_ASAN 1
#endif
#endif
#if VOICE_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace voice {
namespace {

TEST(TaskBlocks, OnlyTheBytesOfACarvedBlockAreUsable) {
#if VOICE_TEST_ASAN
  JsBlockCarver carver;
  char* first = static_cast<char*>(carver.Carve());
  char* second = static_cast<char*>(carver.Carve());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  for (char* block : {first, second}) {
    EXPECT_EQ(__asan_region_is_poisoned(block, kJsTaskBlockSize), nullptr);
    EXPECT_TRUE(__asan_address_is_poisoned(block + kJsTaskBlockSize));
  }
  FreeJsTaskBlock(first);
  EXPECT_EQ(__asan_region_is_poisoned(first, kJsTaskBlockSize), first);
  EXPECT_EQ(__asan_region_is_poisoned(second, kJsTaskBlockSize), nullptr);
  FreeJsTaskBlock(second);
#else
  GTEST_SKIP() << "built without AddressSanitizer";
#endif
}

}  // namespace
}  // namespace voice
