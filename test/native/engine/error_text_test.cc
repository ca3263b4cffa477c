#include "native/error_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "engine_contract/engine_interfaces.h"
#include "platform/x_platform.h"

namespace {

using voice::HResultName;
using voice::LastErrorText;

// Each code is the engine interface's named constant (the system's own on Windows), and its
// name is the constant's.
#define NAMED(code) \
  { code, #code }

TEST(HResultName, NamesEveryKnownCode) {
  const struct {
    HRESULT code;
    const char* name;
  } cases[] = {
      NAMED(S_OK),          NAMED(S_FALSE),      NAMED(E_UNEXPECTED),  NAMED(E_NOTIMPL),
      NAMED(E_OUTOFMEMORY), NAMED(E_INVALIDARG), NAMED(E_NOINTERFACE), NAMED(E_POINTER),
      NAMED(E_HANDLE),      NAMED(E_ABORT),      NAMED(E_FAIL),        NAMED(E_ACCESSDENIED),
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(HResultName(c.code), c.name) << std::hex << static_cast<uint32_t>(c.code);
  }
}

TEST(HResultName, GivesUnknownForEveryOtherCode) {
  for (uint32_t code : {0x00000002u, 0x80004006u, static_cast<uint32_t>(CLASS_E_NOAGGREGATION),
                        0xFFFFFFFFu, 0x7FFFFFFFu}) {
    EXPECT_STREQ(HResultName(static_cast<int32_t>(code)), "UNKNOWN") << std::hex << code;
  }
}

TEST(LastErrorText, ShowsTheCodeInDecimalAndHex) {
  // A fresh thread has no loader message pending, so the text is exact.
  std::string text;
  std::thread([&text] {
    XSetLastError(126);
    text = LastErrorText();
  }).join();
  EXPECT_EQ(text, "GetLastError()=126 (0x0000007E)");
}

TEST(LastErrorText, EachThreadReadsItsOwnCode) {
  std::atomic<int> ready{0};
  std::string texts[2];
  const uint32_t codes[2] = {5, 0xC0000005u};
  auto run = [&](int i) {
    XSetLastError(codes[i]);
    // Both threads have set their code before either reads it.
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    const char* text = LastErrorText();
    ++ready;
    while (ready.load() < 4) std::this_thread::yield();
    texts[i] = text;  // Still this thread's text after the other has written its own.
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  EXPECT_EQ(texts[0], "GetLastError()=5 (0x00000005)");
  EXPECT_EQ(texts[1], "GetLastError()=3221225477 (0xC0000005)");
}

}  // namespace
