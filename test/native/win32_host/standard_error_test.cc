// Standard error on Windows: a console gets the text in UTF-16 whatever its code page; a file
// or a pipe gets the bytes unchanged. What a real console shows is checked under a terminal by
// test/wine/.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/common/x_internal.h"

#include "platform/x_platform.h"

namespace {

// Points the runtime's descriptor 2 at a duplicate of `handle` while the object lives.
class StandardErrorTo {
 public:
  explicit StandardErrorTo(HANDLE handle) : saved_(_dup(2)) {
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    const int file = _open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_BINARY);
    _dup2(file, 2);
    _close(file);
  }
  ~StandardErrorTo() {
    _dup2(saved_, 2);
    _close(saved_);
  }
  StandardErrorTo(const StandardErrorTo&) = delete;
  StandardErrorTo& operator=(const StandardErrorTo&) = delete;

 private:
  int saved_;
};

// UTF-8 text with a byte that is not UTF-8, as a log line could carry from outside.
const std::string kLine = "[Veltrane][INFO][Test] \xE6\x9E\x84\xE9\x80\xA0 \xC3\xA9 \xFF end\n";

TEST(StandardError, AFileGetsTheExactBytes) {
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  const std::wstring path = std::wstring(dir) + L"x_standard_error.txt";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  {
    StandardErrorTo redirect(file);
    EXPECT_EQ(XWriteStandardError(kLine.data(), kLine.size()), 1);
    EXPECT_EQ(XWriteStandardErrorText("second\n"), 1);
  }
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  char bytes[256];
  DWORD read = 0;
  ReadFile(file, bytes, sizeof bytes, &read, nullptr);
  CloseHandle(file);
  DeleteFileW(path.c_str());
  EXPECT_EQ(std::string(bytes, read), kLine + "second\n");
}

TEST(StandardError, APipeGetsTheExactBytes) {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 4096));
  {
    StandardErrorTo redirect(writeEnd);
    EXPECT_EQ(XWriteStandardError(kLine.data(), kLine.size()), 1);
  }
  CloseHandle(writeEnd);
  std::string bytes;
  char piece[256];
  DWORD read = 0;
  while (ReadFile(readEnd, piece, sizeof piece, &read, nullptr) && read > 0)
    bytes.append(piece, read);
  CloseHandle(readEnd);
  EXPECT_EQ(bytes, kLine);
}

// A console stand-in: the pipe's write end counts as a console, whose writes it records,
// taking at most `g_console_take` units per call.
HANDLE g_console_handle = nullptr;
DWORD g_console_take = 0xFFFFFFFF;
std::vector<std::wstring> g_console_writes;

BOOL WINAPI FakeIsConsole(HANDLE handle) { return handle == g_console_handle; }

BOOL WINAPI FakeWriteConsole(HANDLE, const wchar_t* units, DWORD count, DWORD* written) {
  *written = count < g_console_take ? count : g_console_take;
  g_console_writes.emplace_back(units, *written);
  return TRUE;
}

TEST(StandardError, AConsoleGetsTheTextInUtf16InOneWritePerLine) {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 4096));
  const XConsoleHooks fake = {FakeIsConsole, FakeWriteConsole};
  XSetConsoleHooks(&fake);
  // A line longer than any stack buffer the writer keeps: 5000 CJK characters.
  std::string long_line;
  for (int i = 0; i < 5000; ++i) long_line += "\xE4\xB8\xAD";
  long_line += "\n";
  {
    StandardErrorTo redirect(writeEnd);
    // The handle the runtime's descriptor 2 now holds is the console.
    g_console_handle = reinterpret_cast<HANDLE>(_get_osfhandle(2));
    g_console_writes.clear();
    EXPECT_EQ(XWriteStandardError(kLine.data(), kLine.size()), 1);
    EXPECT_EQ(XWriteStandardError(long_line.data(), long_line.size()), 1);
    EXPECT_EQ(g_console_writes,
              (std::vector<std::wstring>{L"[Veltrane][INFO][Test] \u6784\u9020 \u00E9 \uFFFD end\n",
                                         std::wstring(5000, L'\u4E2D') + L"\n"}));
    // A console that takes part of the text at a time gets the rest in further writes.
    g_console_writes.clear();
    g_console_take = 3;
    EXPECT_EQ(XWriteStandardErrorText("abcdefg\n"), 1);
    EXPECT_EQ(g_console_writes, (std::vector<std::wstring>{L"abc", L"def", L"g\n"}));
    g_console_take = 0xFFFFFFFF;
  }
  XSetConsoleHooks(nullptr);
  CloseHandle(writeEnd);
  // Nothing reached the handle as bytes.
  char piece[16];
  DWORD read = 0;
  EXPECT_FALSE(ReadFile(readEnd, piece, sizeof piece, &read, nullptr) && read > 0);
  CloseHandle(readEnd);
}

}  // namespace
