// Files by UTF-8 path on Windows: paths past MAX_PATH with "." and ".." and either slash, and
// handles that child processes do not inherit.
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/x_platform.h"

namespace {

// The UTF-8 form of a wide path.
std::string Utf8(const std::wstring& wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &text[0], n, nullptr, nullptr);
  text.resize(static_cast<size_t>(n - 1));
  return text;
}

bool Inheritable(HANDLE handle) {
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) && (flags & HANDLE_FLAG_INHERIT) != 0;
}

class LongFolder : public ::testing::Test {
 protected:
  // <temp>\x_long_<name>\<parts of 60 units> up to about 280 units, made in the extended-length
  // form as Node's fs makes it.
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    root_ = std::wstring(temp) + L"x_long_" + std::to_wstring(GetCurrentProcessId());
    folder_ = root_;
    CreateDirectoryW((L"\\\\?\\" + folder_).c_str(), nullptr);
    while (folder_.size() < 280) {
      folder_ += L"\\\u58f0\u7eb9-" + std::wstring(57, L'x');
      ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + folder_).c_str(), nullptr)) << GetLastError();
    }
  }
  void TearDown() override {
    for (std::wstring dir = folder_; dir.size() >= root_.size(); dir.resize(dir.rfind(L'\\'))) {
      RemoveDirectoryW((L"\\\\?\\" + dir).c_str());
    }
  }
  std::wstring root_;
  std::wstring folder_;
};

TEST_F(LongFolder, FilesPastMaxPathAreMadeMeasuredAndRemovedByAnyFormOfTheirPath) {
  const std::string folder = Utf8(folder_);
  XFileStat record;
  ASSERT_EQ(StatFileUtf8(folder.c_str(), &record), 0);
  EXPECT_TRUE(XFileStatIsDirectory(&record));

  // The same file by its plain path, with "." and "..", and with forward slashes.
  const std::string file = folder + "\\\xE5\xBD\x95\xE9\x9F\xB3.wav";
  std::string dotted = folder + "\\.\\..\\" + Utf8(folder_.substr(folder_.rfind(L'\\') + 1)) +
                       "\\\xE5\xBD\x95\xE9\x9F\xB3.wav";
  std::string forward = file;
  for (char& c : forward) c = c == '\\' ? '/' : c;
  FILE* stream = OpenFileUtf8(dotted.c_str(), "wb");
  ASSERT_NE(stream, nullptr) << errno;
  EXPECT_FALSE(Inheritable(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)))));
  ASSERT_EQ(fwrite("abcde", 1, 5, stream), 5u);
  ASSERT_EQ(fclose(stream), 0);
  ASSERT_EQ(StatFileUtf8(forward.c_str(), &record), 0);
  EXPECT_EQ(record.st_size, 5);
  EXPECT_FALSE(XFileStatIsDirectory(&record));

  const int descriptor = XFileCreateUtf8(forward.c_str());
  ASSERT_GE(descriptor, 0);
  EXPECT_FALSE(Inheritable(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor))));
  EXPECT_EQ(XFileWrite(descriptor, "xy", 2), 2u);
  EXPECT_EQ(XFileClose(descriptor), 0);

  stream = OpenFileUtf8(file.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  char bytes[8];
  EXPECT_EQ(fread(bytes, 1, sizeof bytes, stream), 2u);
  fclose(stream);
  EXPECT_EQ(std::string(bytes, 2), "xy");

  EXPECT_EQ(RemoveFileUtf8(dotted.c_str()), 0);
  errno = 0;
  EXPECT_EQ(StatFileUtf8(file.c_str(), &record), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
