// Files by UTF-8 path: open, measure and remove, also for names outside ASCII; files written
// whole through a descriptor.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include "platform/x_platform.h"

namespace {

namespace fs = std::filesystem;

class FileByUtf8Path : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / (std::string("x_file_") + test->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Utf8Path(const std::string& name) const { return dir_.u8string() + "/" + name; }

  fs::path dir_;
};

TEST_F(FileByUtf8Path, NonAsciiNameIsWrittenMeasuredAndRemoved) {
  // "声纹 é.silk": the system must see these characters, not the bytes in a code page.
  const std::string name = "\xE5\xA3\xB0\xE7\xBA\xB9 \xC3\xA9.silk";
  const std::string path = Utf8Path(name);
  FILE* file = OpenFileUtf8(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(fwrite("abcde", 1, 5, file), 5u);
  ASSERT_EQ(fclose(file), 0);
  EXPECT_TRUE(fs::exists(dir_ / fs::u8path(name)));

  XFileStat st;
  ASSERT_EQ(StatFileUtf8(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 5);
  EXPECT_EQ(RemoveFileUtf8(path.c_str()), 0);
  EXPECT_FALSE(fs::exists(dir_ / fs::u8path(name)));
  EXPECT_EQ(StatFileUtf8(path.c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
}

// Text that is not UTF-8, and empty text, name no file: every call fails with ENOENT.
TEST_F(FileByUtf8Path, TextThatIsNotUtf8OrEmptyFailsWithEnoent) {
  for (const std::string& path : {Utf8Path("bad\xFF"), std::string()}) {
    SCOPED_TRACE(path);
    XFileStat st;
    errno = 0;
    EXPECT_EQ(OpenFileUtf8(path.c_str(), "wb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(StatFileUtf8(path.c_str(), &st), -1);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(RemoveFileUtf8(path.c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(XFileCreateUtf8(path.c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
  }
  EXPECT_TRUE(fs::is_empty(dir_));
  const std::string good = Utf8Path("good");
  errno = 0;
  EXPECT_EQ(OpenFileUtf8(good.c_str(), "w\xFF"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

// A created file is truncated when it exists, holds exactly what was written, raw bytes (no
// line-end translation), and keeps its name while open.
TEST_F(FileByUtf8Path, CreatedFileHoldsTheWrittenBytesAndReplacesAnOldOne) {
  const std::string name = "\xE5\xA3\xB0\xE7\xBA\xB9.silk";
  const std::string path = Utf8Path(name);
  const std::string last = "x\ny\r\n";
  for (const std::string& bytes : {std::string("a longer first content\n"), last}) {
    const int file = XFileCreateUtf8(path.c_str());
    ASSERT_GE(file, 0);
    EXPECT_EQ(XFileWrite(file, bytes.data(), bytes.size()), bytes.size());
    EXPECT_EQ(XFileIsNamed(file), 1);
    ASSERT_EQ(XFileClose(file), 0);
    XFileStat st;
    ASSERT_EQ(StatFileUtf8(path.c_str(), &st), 0);
    EXPECT_EQ(static_cast<size_t>(st.st_size), bytes.size());
  }
  FILE* file = OpenFileUtf8(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  char read[16] = {};
  EXPECT_EQ(fread(read, 1, sizeof read, file), last.size());
  fclose(file);
  EXPECT_EQ(std::string(read, last.size()), last);
}

// Each fopen mode on an existing file of "abcdef": what it reads, and what the file holds once
// "XY" has been written at the start (the position after the open) and the stream closed.
TEST_F(FileByUtf8Path, EachModeKeepsTruncatesOrAppendsAsFopenDoes) {
  struct Case {
    const char* mode;
    const char* read;  // what the first read gives; null: no read
    const char* held;
  };
  const Case cases[] = {
      {"rb", "abcdef", "abcdef"}, {"r+b", nullptr, "XYcdef"},  {"wb", nullptr, "XY"},
      {"w+b", "", "XY"},          {"ab", nullptr, "abcdefXY"}, {"a+b", nullptr, "abcdefXY"},
  };
  const std::string path = Utf8Path("modes");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    { std::ofstream(dir_ / "modes", std::ios::binary) << "abcdef"; }
    FILE* file = OpenFileUtf8(path.c_str(), c.mode);
    ASSERT_NE(file, nullptr) << errno;
    if (c.read != nullptr) {
      char bytes[16] = {};
      EXPECT_EQ(std::string(bytes, fread(bytes, 1, sizeof bytes, file)), c.read);
    }
    if (c.mode[0] != 'r' || c.mode[1] == '+') EXPECT_EQ(fwrite("XY", 1, 2, file), 2u);
    ASSERT_EQ(fclose(file), 0);
    std::ifstream held(dir_ / "modes", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(held), {}), c.held);
  }
  // Reading or updating a file that is not there creates nothing.
  const std::string missing = Utf8Path("missing");
  for (const char* mode : {"rb", "r+b"}) {
    errno = 0;
    EXPECT_EQ(OpenFileUtf8(missing.c_str(), mode), nullptr) << mode;
    EXPECT_EQ(errno, ENOENT) << mode;
  }
  const std::string in_missing_folder = Utf8Path("no/such/file");
  errno = 0;
  EXPECT_EQ(OpenFileUtf8(in_missing_folder.c_str(), "wb"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(XFileCreateUtf8(in_missing_folder.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(FileByUtf8Path, SizeOfAnOpenStreamIsItsFileSize) {
  const std::string path = Utf8Path("sized");
  FILE* file = OpenFileUtf8(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  uint64_t size = 99;
  ASSERT_EQ(XFileSizeOf(file, &size), 0);
  EXPECT_EQ(size, 0u);
  ASSERT_EQ(fwrite("abcdefg", 1, 7, file), 7u);
  ASSERT_EQ(fflush(file), 0);
  ASSERT_EQ(XFileSizeOf(file, &size), 0);
  EXPECT_EQ(size, 7u);
  fclose(file);
  EXPECT_EQ(XFileSizeOf(nullptr, &size), -1);
}

#if !defined(_WIN32)
// What a name in a shared folder may be instead of a regular file: a symbolic link to a file
// elsewhere, a FIFO, a folder, a device. Writes never go through a final link; nothing but a
// regular file is opened, and no open waits (a FIFO without its other end would block it).
TEST_F(FileByUtf8Path, OnlyRegularFilesOpenAndWritesNeverFollowAFinalLink) {
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  const std::string victim = (outside / "victim").string();
  { std::ofstream(victim) << "keep"; }
  fs::create_symlink(victim, dir_ / "link");
  ASSERT_EQ(mkfifo(Utf8Path("fifo").c_str(), 0600), 0);
  fs::create_directories(dir_ / "folder");

  struct Case {
    std::string path;
    int write_errno;   // of OpenFileUtf8 "wb" and "ab", and XFileCreateUtf8
    int update_errno;  // of OpenFileUtf8 "r+b", which a FIFO's open cannot refuse by itself
    int read_errno;    // of OpenFileUtf8 "rb"; 0: opens
  };
  const Case cases[] = {
      {Utf8Path("link"), ELOOP, ELOOP, 0},
      {Utf8Path("fifo"), ENXIO, EINVAL, EINVAL},
      {Utf8Path("folder"), EISDIR, EISDIR, EISDIR},
      {"/dev/null", EINVAL, EINVAL, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    for (const char* mode : {"wb", "ab", "r+b"}) {
      SCOPED_TRACE(mode);
      errno = 0;
      EXPECT_EQ(OpenFileUtf8(c.path.c_str(), mode), nullptr);
      EXPECT_EQ(errno, mode[0] == 'r' ? c.update_errno : c.write_errno);
    }
    errno = 0;
    EXPECT_EQ(XFileCreateUtf8(c.path.c_str()), -1);
    EXPECT_EQ(errno, c.write_errno);
    errno = 0;
    FILE* read = OpenFileUtf8(c.path.c_str(), "rb");
    EXPECT_EQ(read != nullptr, c.read_errno == 0);
    if (read != nullptr)
      fclose(read);
    else
      EXPECT_EQ(errno, c.read_errno);
  }
  std::ifstream kept(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
  EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
}

#else
// A device name is no file to write or read.
TEST_F(FileByUtf8Path, DevicesAreRefused) {
  for (const char* mode : {"wb", "rb"}) {
    errno = 0;
    EXPECT_EQ(OpenFileUtf8("NUL", mode), nullptr) << mode;
    EXPECT_EQ(errno, EINVAL) << mode;
  }
  errno = 0;
  EXPECT_EQ(XFileCreateUtf8("NUL"), -1);
  EXPECT_EQ(errno, EINVAL);
}
#endif

#if !defined(_WIN32)
// Files we open are not inherited by child processes and are in blocking mode.
TEST_F(FileByUtf8Path, OpenedFilesCloseOnExecAndBlock) {
  const std::string path = Utf8Path("flags");
  const int created = XFileCreateUtf8(path.c_str());
  ASSERT_GE(created, 0);
  FILE* written = OpenFileUtf8(path.c_str(), "ab");
  FILE* read = OpenFileUtf8(path.c_str(), "rb");
  ASSERT_NE(written, nullptr);
  ASSERT_NE(read, nullptr);
  for (int fd : {created, fileno(written), fileno(read)}) {
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << fd;
  }
  fclose(read);
  fclose(written);
  XFileClose(created);
}

// Windows removes no file that is open without delete sharing.
TEST_F(FileByUtf8Path, FileRemovedWhileOpenHasNoName) {
  const std::string path = Utf8Path("gone");
  const int file = XFileCreateUtf8(path.c_str());
  ASSERT_GE(file, 0);
  ASSERT_EQ(RemoveFileUtf8(path.c_str()), 0);
  EXPECT_EQ(XFileIsNamed(file), 0);
  EXPECT_EQ(XFileClose(file), 0);
}
#endif

}  // namespace
