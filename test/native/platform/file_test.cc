// Files by UTF-8 path: open, measure and remove, also for names outside ASCII; files written
// whole through a descriptor.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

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

#if !defined(_WIN32)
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
