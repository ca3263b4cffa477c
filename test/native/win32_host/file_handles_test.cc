// Files by UTF-8 path on Windows: paths past MAX_PATH with "." and ".." and either slash,
// handles that child processes do not inherit, and names that are no file of ours to write: a
// final symbolic link or junction, a pipe.
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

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

// A folder of its own under the temporary folder, removed with what it holds.
class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = std::wstring(temp) + L"x_open_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
              std::wstring(test->name(), test->name() + strlen(test->name()));
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr)) << GetLastError();
  }
  void TearDown() override { RemoveTree(folder_); }
  // Removes a folder and what it holds; a link or junction goes, not what it leads to.
  static void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = folder + L"\\" + name;
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
          DeleteFileW(path.c_str());
        else if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
          RemoveDirectoryW(path.c_str());
        else
          RemoveTree(path);
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
  }
  std::wstring Path(const wchar_t* name) const { return folder_ + L"\\" + name; }
  std::string Utf8Path(const wchar_t* name) const { return Utf8(Path(name)); }

  std::wstring folder_;
};

void WriteWhole(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

std::string ReadWhole(const std::wstring& path) {
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<none>";
  char bytes[64];
  DWORD got = 0;
  ReadFile(file, bytes, sizeof bytes, &got, nullptr);
  CloseHandle(file);
  return std::string(bytes, got);
}

bool IsReparsePoint(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A junction (a folder's mount point) at `path` to the folder `target`; false where the file
// system cannot hold one.
bool MakeJunction(const std::wstring& path, const std::wstring& target) {
  if (!CreateDirectoryW(path.c_str(), nullptr)) return false;
  HANDLE folder = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  const std::wstring substitute = L"\\??\\" + target;
  const USHORT bytes = static_cast<USHORT>(substitute.size() * sizeof(wchar_t));
  // Tag, data length, reserved; then the mount point's offsets and lengths and its two names
  // (the substitute and an empty print name), each with a terminator.
  std::vector<char> buffer(8 + 8 + bytes + 2 + 2, 0);
  char* at = buffer.data();
  *reinterpret_cast<DWORD*>(at) = IO_REPARSE_TAG_MOUNT_POINT;
  *reinterpret_cast<USHORT*>(at + 4) = static_cast<USHORT>(buffer.size() - 8);
  USHORT* names = reinterpret_cast<USHORT*>(at + 8);
  names[0] = 0;
  names[1] = bytes;
  names[2] = static_cast<USHORT>(bytes + 2);
  names[3] = 0;
  memcpy(at + 16, substitute.data(), bytes);
  DWORD returned = 0;
  const BOOL made =
      DeviceIoControl(folder, 0x000900A4 /* FSCTL_SET_REPARSE_POINT */, buffer.data(),
                      static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  CloseHandle(folder);
  return made && IsReparsePoint(path);
}

// A name planted where a file is to be written: a link to a file elsewhere, a link to a file
// that is not there (which a write through it would create), a junction to a folder. No way of
// writing goes through it, the place it leads to keeps its bytes (or stays absent), and the
// link stays. A read through a link to a file follows it, as on POSIX.
TEST_F(TempFolder, AFinalLinkIsNeverWrittenThrough) {
  ASSERT_TRUE(CreateDirectoryW(Path(L"outside").c_str(), nullptr));
  WriteWhole(Path(L"outside\\victim"), "keep me");
  WriteWhole(Path(L"outside\\in_folder"), "keep me too");
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  struct Case {
    const wchar_t* name;
    bool made;
    int write_errno;
    const wchar_t* kept;  // a file behind the link and what it holds afterwards
    const char* bytes;
  };
  const Case cases[] = {
      {L"link",
       CreateSymbolicLinkW(Path(L"link").c_str(), Path(L"outside\\victim").c_str(),
                           kUnprivileged) &&
           IsReparsePoint(Path(L"link")),
       EINVAL, L"outside\\victim", "keep me"},
      {L"dangling",
       CreateSymbolicLinkW(Path(L"dangling").c_str(), Path(L"outside\\absent").c_str(),
                           kUnprivileged) &&
           IsReparsePoint(Path(L"dangling")),
       EINVAL, L"outside\\absent", "<none>"},
      {L"junction", MakeJunction(Path(L"junction"), Path(L"outside")), EACCES,
       L"outside\\in_folder", "keep me too"},
  };
  int made = 0;
  for (const Case& c : cases) {
    if (!c.made) {
      std::printf(
          "no %ls can be made here (CreateSymbolicLinkW or FSCTL_SET_REPARSE_POINT): not tested\n",
          c.name);
      continue;
    }
    ++made;
    SCOPED_TRACE(Utf8(c.name));
    const std::string path = Utf8Path(c.name);
    for (const char* mode : {"wb", "w+b", "ab", "r+b"}) {
      errno = 0;
      FILE* stream = OpenFileUtf8(path.c_str(), mode);
      EXPECT_EQ(stream, nullptr) << mode;
      if (stream != nullptr) fclose(stream);
      EXPECT_EQ(errno, c.write_errno) << mode;
    }
    errno = 0;
    EXPECT_EQ(XFileCreateUtf8(path.c_str()), -1);
    EXPECT_EQ(errno, c.write_errno);
    EXPECT_EQ(ReadWhole(Path(c.kept)), c.bytes);
    EXPECT_TRUE(IsReparsePoint(Path(c.name)));
  }
  if (cases[0].made) {
    FILE* read = OpenFileUtf8(Utf8Path(L"link").c_str(), "rb");
    ASSERT_NE(read, nullptr) << errno;
    char bytes[16] = {};
    EXPECT_EQ(std::string(bytes, fread(bytes, 1, sizeof bytes, read)), "keep me");
    fclose(read);
  }
  if (made == 0) GTEST_SKIP() << "this file system makes neither symbolic links nor junctions";
}

// A pipe is no file: opening one by name fails at once for reading and writing.
TEST_F(TempFolder, APipeIsRefused) {
  const std::wstring name = L"\\\\.\\pipe\\x_open_" + std::to_wstring(GetCurrentProcessId());
  const std::string path = Utf8(name);
  // Each open takes a listening instance of the pipe of its own.
  const auto opened_errno = [&](const std::function<bool()>& open) {
    HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                     PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    EXPECT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
    errno = 0;
    const bool failed = !open();
    CloseHandle(server);
    return failed ? errno : 0;
  };
  for (const char* mode : {"wb", "rb"}) {
    EXPECT_EQ(opened_errno([&] { return OpenFileUtf8(path.c_str(), mode) != nullptr; }), EINVAL)
        << mode;
  }
  EXPECT_EQ(opened_errno([&] { return XFileCreateUtf8(path.c_str()) >= 0; }), EINVAL);
}

// A child started with handle inheritance while our files are open holds none of them: once
// closed here, each can be renamed while the child still lives.
TEST_F(TempFolder, AChildThatInheritsHandlesHoldsNoneOfOurs) {
  WriteWhole(Path(L"read.wav"), "RIFF");
  FILE* written = OpenFileUtf8(Utf8Path(L"written.wav").c_str(), "wb");
  FILE* appended = OpenFileUtf8(Utf8Path(L"appended.silk").c_str(), "ab");
  FILE* read = OpenFileUtf8(Utf8Path(L"read.wav").c_str(), "rb");
  const int created = XFileCreateUtf8(Utf8Path(L"chunk_0000.silk").c_str());
  ASSERT_NE(written, nullptr);
  ASSERT_NE(appended, nullptr);
  ASSERT_NE(read, nullptr);
  ASSERT_GE(created, 0);

  // The unit executable itself, suspended: it never runs, but holds what it inherited.
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_list_tests";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child = {};
  ASSERT_TRUE(CreateProcessW(self, &command[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                             nullptr, &startup, &child))
      << GetLastError();
  fclose(written);
  fclose(appended);
  fclose(read);
  XFileClose(created);
  for (const wchar_t* name : {L"written.wav", L"appended.silk", L"read.wav", L"chunk_0000.silk"}) {
    EXPECT_TRUE(MoveFileExW(Path(name).c_str(), (Path(name) + L".done").c_str(), 0))
        << Utf8(name) << ": " << GetLastError();
  }
  TerminateProcess(child.hProcess, 0);
  WaitForSingleObject(child.hProcess, 10000);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
}

}  // namespace
