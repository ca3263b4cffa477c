#include "native/error_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/x_platform.h"

namespace {

using voice::HResultName;
using voice::LastErrorText;

TEST(HResultName, NamesEveryKnownCode) {
  const struct {
    uint32_t code;
    const char* name;
  } cases[] = {
      {0x00000000u, "S_OK"},          {0x00000001u, "S_FALSE"},
      {0x8000FFFFu, "E_UNEXPECTED"},  {0x80004001u, "E_NOTIMPL"},
      {0x8007000Eu, "E_OUTOFMEMORY"}, {0x80070057u, "E_INVALIDARG"},
      {0x80004002u, "E_NOINTERFACE"}, {0x80004003u, "E_POINTER"},
      {0x80070006u, "E_HANDLE"},      {0x80004004u, "E_ABORT"},
      {0x80004005u, "E_FAIL"},        {0x80070005u, "E_ACCESSDENIED"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(HResultName(static_cast<int32_t>(c.code)), c.name) << std::hex << c.code;
  }
}

TEST(HResultName, GivesUnknownForEveryOtherCode) {
  for (uint32_t code : {0x00000002u, 0x80004006u, 0x80040110u, 0xFFFFFFFFu, 0x7FFFFFFFu}) {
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
